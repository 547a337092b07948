// Weakened play. A level below full strength searches four candidate lines or more (two or three just
// below full strength) to a depth of one more than the level, and then plays the line that wins a random
// contest: each candidate gets its score, a random push up to the level's weakness times the spread of
// the candidates, and a reward for being worse than the best in proportion to the weakness (120 at level
// 0, falling to 0 at full strength; the sums are in 1/128). Low levels thus pick nearly at random among
// the plausible moves, high levels only stray when the alternatives are close.
#include "search/skill.h"

#include <cmath>


namespace {

// Measured ratings of the levels (tools/calibrate ladder, 100 games per step at 1 s + 0.01 s), anchored
// so that full strength is SkillEloMax. UCI_Elo is mapped to a fractional level by linear interpolation
// between these points.
constexpr int CalibratedLevels = 11;
constexpr double CalibLevel[CalibratedLevels] = {0, 1, 3, 4, 6, 8, 10, 13, 16, 18, 20};
constexpr double CalibElo[CalibratedLevels] = {1193, 1434, 1703, 1898, 2362, 2562, 2689, 2763, 2848, 2999, 3190};

// A small, fast generator with a full 64-bit state; the seed mixing makes neighbouring seeds and game
// numbers give unrelated streams.
uint64_t splitmix64(uint64_t* state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

void reseed(SkillRandom* rng) { rng->state = (uint64_t(rng->seed) << 32) ^ rng->game ^ 0x5DEECE66Dull; }

}  // namespace

double skill_level_for_elo(int elo) {
  if (elo <= CalibElo[0]) return CalibLevel[0];
  for (int i = 1; i < CalibratedLevels; i++)
    if (elo < CalibElo[i])
      return CalibLevel[i - 1] +
             (CalibLevel[i] - CalibLevel[i - 1]) * (elo - CalibElo[i - 1]) / (CalibElo[i] - CalibElo[i - 1]);
  return SkillFullStrength;
}

int skill_elo_for_level(double level) {
  if (level <= CalibLevel[0]) return int(CalibElo[0]);
  for (int i = 1; i < CalibratedLevels; i++)
    if (level < CalibLevel[i])
      return int(std::lround(CalibElo[i - 1] + (CalibElo[i] - CalibElo[i - 1]) * (level - CalibLevel[i - 1]) /
                                                   (CalibLevel[i] - CalibLevel[i - 1])));
  return int(CalibElo[CalibratedLevels - 1]);
}

double skill_level_from_options(int skillLevel, int limitStrength, int elo) {
  return limitStrength ? skill_level_for_elo(elo) : double(skillLevel);
}

void skill_set_seed(SkillRandom* rng, uint32_t seed) {
  rng->seed = seed;
  rng->game = 0;
  reseed(rng);
}

void skill_new_game(SkillRandom* rng) {
  rng->game++;
  reseed(rng);
}

void skill_start_search(SkillState* sk, SkillRandom* rng, double level) {
  sk->active = level < SkillFullStrength;
  sk->pick = MOVE_NONE;
  if (!sk->active) return;
  sk->level = level < 0 ? 0 : level;
  sk->depth = 1 + int(sk->level);
  sk->lines = SkillMinLines;
  for (const SkillTopLines& t : SkillFewerLines)
    if (sk->level >= t.fromLevel) sk->lines = t.lines;
  // The draws come from the game's stream in a fixed number per search, so that the same game replays
  // the same choices whatever the timing of the searches.
  for (uint32_t& d : sk->draws) d = uint32_t(splitmix64(&rng->state) >> 32);
}

int skill_lines(const SkillState* sk, int multiPV, int rootMoveCount) {
  if (skill_active(sk) && multiPV < sk->lines) multiPV = sk->lines;
  return multiPV < rootMoveCount ? multiPV : rootMoveCount;
}

int skill_choose(const RootMove* moves, int count, double level, const uint32_t* draws) {
  // The weakness fades to nothing towards full strength (as the square root of the distance to it), so
  // that the levels near the top differ from it by small steps rather than by the gap of a random choice.
  const double weakness = 120.0 * std::sqrt((SkillFullStrength - level) / SkillFullStrength);
  const int top = moves[0].score;
  int spread = top - moves[count - 1].score;
  if (spread > PawnValueMg) spread = PawnValueMg;

  int best = 0;
  double bestValue = -1e18;
  for (int i = 0; i < count; i++) {
    double push = weakness * double(draws[i]) / 4294967296.0;  // uniform in [0, weakness)
    double value = moves[i].score + (weakness * (top - moves[i].score) + spread * push) / 128.0;
    if (value > bestValue) bestValue = value, best = i;
  }
  return best;
}

bool skill_iteration_done(SkillState* sk, const RootMoves* rm, int depth, int lines) {
  if (depth > sk->depth) return true;
  sk->pick = rm->move[skill_choose(rm->move, lines, sk->level, sk->draws)].pv[0];
  return depth >= sk->depth;
}

void skill_apply(const SkillState* sk, RootMoves* rm) {
  if (!sk->pick) return;
  for (int i = 0; i < rm->size; i++)
    if (rm->move[i].pv[0] == sk->pick) {
      RootMove chosen = rm->move[i];
      for (int j = i; j > 0; j--) rm->move[j] = rm->move[j - 1];
      rm->move[0] = chosen;
      return;
    }
}
