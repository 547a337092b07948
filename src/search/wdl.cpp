// The win/draw/loss model. The chance to win with a score of x centipawns is a logistic curve
// 1 / (1 + exp(-(x - a) / b)), the chance to lose is the same curve at -x, the draw takes the rest. The
// midpoint a and the width b are cubic polynomials in the material on the board, so that a pawn up means
// more in an endgame than in the middlegame. The coefficients come from tools/wdl/fit.py.
#include "search/wdl.h"

#include <cmath>
#include <cstdio>

namespace {

// Fitted by tools/wdl/fit.py; t = material / 78.
constexpr double MidpointCoeff[4] = {243.332, -787.407, 1249.228, -623.298};
constexpr double WidthCoeff[4] = {43.765, -89.815, 239.658, -99.127};

double poly(const double* c, double t) { return ((c[3] * t + c[2]) * t + c[1]) * t + c[0]; }

}  // namespace

int wdl_material(const Position* pos) {
  return popcount(pieces_p(pos, PAWN)) + 3 * popcount(pieces_pp(pos, KNIGHT, BISHOP)) +
         5 * popcount(pieces_p(pos, ROOK)) + 9 * popcount(pieces_p(pos, QUEEN));
}

WdlOdds wdl_odds(Value v, int material, bool tbScore) {
  const Value maxCp = VALUE_MATE - MAX_PLY - 1;  // the largest score that is not a mate
  if (v > maxCp || (tbScore && v == maxCp)) return {1000, 0, 0};
  if (v < -maxCp || (tbScore && v == -maxCp)) return {0, 0, 1000};
  if (tbScore) return {0, 1000, 0};

  double t = (material < 0 ? 0 : material > 78 ? 78 : material) / 78.0;
  double a = poly(MidpointCoeff, t), b = poly(WidthCoeff, t);
  if (b < 1) b = 1;
  double x = v * 100.0 / double(PawnValueEg);
  int win = int(std::lround(1000.0 / (1.0 + std::exp(-(x - a) / b))));
  int loss = int(std::lround(1000.0 / (1.0 + std::exp(-(-x - a) / b))));
  // With a negative midpoint both curves could claim more than the whole; the draw never goes below 0.
  if (win + loss > 1000) {
    if (v >= 0) win = 1000 - loss;
    else loss = 1000 - win;
  }
  return {win, 1000 - win - loss, loss};
}

int wdl_format(char* buf, size_t size, Value v, int material, bool tbScore) {
  WdlOdds o = wdl_odds(v, material, tbScore);
  int n = std::snprintf(buf, size, " wdl %d %d %d", o.win, o.draw, o.loss);
  return n < 0 ? 0 : n;
}
