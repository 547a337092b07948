// Endgame evaluation and scaling functions on positions whose results were worked out by hand, and
// the symmetry every one of them must keep under colour and file mirroring.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "eval/endgame.h"
#include "support/fen.h"

namespace {

enum : int {
  KPK = 1, KNNK, KBNK, KRKP, KRKB, KRKN, KQKP, KQKR, KXK,
  KNPK, KNPKB, KRPKR, KRPKB, KBPKB, KBPKN, KBPPKB, KRPPKRP, KBPsK, KQKRPs, KPsK, KPKP
};

struct EndgameCase {
  const char* fen;
  int func;
  Color strongSide;
  int expected;
};

int run(const EndgameCase& c) {
  auto tp = make_position(c.fen);
  return endgame_funcs[c.func](&tp->pos, c.strongSide);
}

// Values from the side to move's point of view.
const EndgameCase EvaluationCases[] = {
    // Bare king: 2513 + edge 100 (h8) + closeness 40 (distance 5), plus the known-win bonus.
    {"7k/8/8/8/8/2K5/8/3Q4 w - - 0 1", KXK, WHITE, 12653},
    {"7k/8/8/8/8/2K5/8/3Q4 b - - 0 1", KXK, WHITE, -12653},
    {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", KXK, WHITE, 0},  // stalemate
    // Black rook: 1285 + edge 70 (e1) + closeness 60 (distance 4) + 10000, White to move.
    {"8/8/8/3k4/8/8/r7/4K3 w - - 0 1", KXK, BLACK, -11415},
    // Two bishops on one colour cannot mate: 1628 + 100 + 60 and no bonus; on both colours they can.
    {"k7/8/8/8/4K3/4B3/8/2B5 w - - 0 1", KXK, WHITE, 1788},
    {"k7/8/8/8/4K3/8/8/2BB4 w - - 0 1", KXK, WHITE, 11788},
    // Knight, bishop and pawn: 1567 + 248 + 100 + 60 + 10000.
    {"7k/8/8/8/3K4/8/7P/1NB5 w - - 0 1", KXK, WHITE, 11975},
    // Nine queens: far beyond the bound just below the mate scores.
    {"7k/8/8/Q7/Q7/Q7/Q7/KQQQQQ2 w - - 0 1", KXK, WHITE, VALUE_MATE_IN_MAX_PLY - 1},

    // Dark bishop, king in the h8 corner: 10000 + closeness 100 + corner 200.
    {"7k/8/5K2/8/8/8/8/2B1N3 w - - 0 1", KBNK, WHITE, 10300},
    // Light bishop: the h8 corner is the wrong one and scores as h1 (130).
    {"7k/8/5K2/8/8/8/8/3BN3 b - - 0 1", KBNK, WHITE, -10230},

    // King on the sixth in front of the pawn: 10000 + 248 + rank index 4.
    {"3k4/8/3K4/3P4/8/8/8/8 w - - 0 1", KPK, WHITE, 10252},
    // The same with Black's e-pawn: normalised to the position above.
    {"8/8/8/8/4p3/4k3/8/4K3 b - - 0 1", KPK, BLACK, 10252},
    {"8/8/3k4/8/3K4/3P4/8/8 w - - 0 1", KPK, WHITE, 0},       // the defender has the opposition
    {"8/8/3k4/8/3K4/3P4/8/8 b - - 0 1", KPK, WHITE, -10250},  // the attacker has it

    // The rook's king in front of the pawn: 1371 - distance 3.
    {"7k/R7/8/8/4p3/8/8/4K3 w - - 0 1", KRKP, WHITE, 1368},
    // Black rook, the defending king too far: 1371 - distance(a2, c4) in Black's view.
    {"6r1/k7/8/2P5/8/8/8/7K w - - 0 1", KRKP, BLACK, -1369},
    // Defending king beside its pawn on the third: 80 - 8 x 5.
    {"7K/8/8/8/8/2kp4/8/R7 w - - 0 1", KRKP, WHITE, 40},
    // The same idea with the attacking king at distance 3: only when the defender is to move...
    {"8/8/6K1/8/8/2kp4/8/R7 b - - 0 1", KRKP, WHITE, -56},
    // ...otherwise the race term: 200 - 8 x (4 - 1 - 2).
    {"8/8/6K1/8/8/2kp4/8/R7 w - - 0 1", KRKP, WHITE, 192},
    // Race term with the defending king behind its pawn: 200 - 8 x (3 - 2 - 3).
    {"8/8/5K2/3k4/3p4/8/8/7R b - - 0 1", KRKP, WHITE, -216},

    {"4k3/8/8/8/8/8/1K6/4B2r w - - 0 1", KRKB, BLACK, -70},  // edge value of b2
    {"8/6k1/8/8/8/2n5/8/R3K3 w - - 0 1", KRKN, WHITE, 130},  // edge 70 + knight 4 away 60

    // Bishop-file pawn on the seventh with its king beside it: only the closeness 80 (distance 3).
    {"8/7Q/8/4K3/8/8/1kp5/8 w - - 0 1", KQKP, WHITE, 80},
    // A centre pawn gives no such chance: 80 + 2400.
    {"8/8/7Q/4K3/8/8/2kp4/8 b - - 0 1", KQKP, WHITE, -2480},

    // 1277 + edge 100 (a8) + closeness 100 (distance 2).
    {"k7/8/2K5/8/8/8/8/3Q3r b - - 0 1", KQKR, WHITE, -1477},

    {"8/8/8/4k3/8/8/8/1NN1K3 w - - 0 1", KNNK, WHITE, 0},
    {"8/8/8/4k3/8/8/8/1NN1K3 b - - 0 1", KNNK, WHITE, 0},
};

// Scale factors in 1/64 units, ScaleNone where no rule applies.
const EndgameCase ScalingCases[] = {
    // Black's h-pawn on h2 normalises to a7, the defending king on g1 to b8.
    {"8/8/8/8/3k4/8/7p/n5K1 w - - 0 1", KNPK, BLACK, ScaleDraw},
    {"8/P1k5/8/8/8/8/8/K1N5 b - - 0 1", KNPK, WHITE, ScaleNone},

    // The bishop stops the pawn: the factor is the defending king's distance to it.
    {"7k/8/8/4P3/8/8/b7/4K1N1 w - - 0 1", KNPKB, WHITE, 3},
    {"7k/8/8/3NP3/8/8/b7/4K3 w - - 0 1", KNPKB, WHITE, ScaleNone},  // the knight blocks the diagonal

    // Defending rook on its third rank, king on the queening square.
    {"3k4/8/r7/3P4/3K4/8/8/7R w - - 0 1", KRPKR, WHITE, ScaleDraw},
    // Pawn on the sixth, the defending rook on the first rank.
    {"2k5/8/2P5/2K5/8/8/1R6/7r w - - 0 1", KRPKR, WHITE, ScaleDraw},
    // ...or three files away, which holds only when the attacker is not to move.
    {"2k5/5r2/2P5/2K5/8/8/1R6/8 b - - 0 1", KRPKR, WHITE, ScaleDraw},
    {"2k5/5r2/2P5/2K5/8/8/1R6/8 w - - 0 1", KRPKR, WHITE, ScaleNone},
    // Pawn on the seventh, king on the queening square, rook on the first rank.
    {"2k5/2P5/8/4K3/8/8/7R/r7 w - - 0 1", KRPKR, WHITE, ScaleDraw},
    {"2k5/2P5/3K4/8/8/8/7R/r7 b - - 0 1", KRPKR, WHITE, ScaleDraw},
    {"2k5/2P5/3K4/8/8/8/7R/r7 w - - 0 1", KRPKR, WHITE, ScaleNone},
    // Rook in front of the a-pawn, rook behind it from below, king on g7.
    {"R7/P5k1/8/8/8/8/r7/1K6 w - - 0 1", KRPKR, WHITE, ScaleDraw},
    // The defending king blocks the pawn and the attacking king is far.
    {"r7/8/8/3k4/3P4/8/8/4R2K w - - 0 1", KRPKR, WHITE, ScaleDraw},
    // Pawn on the seventh, rook behind it: 128 - 2 x distance(d6, c8).
    {"8/2P5/3K3k/r7/8/8/8/2R5 w - - 0 1", KRPKR, WHITE, 124},
    // Rook behind the pawn, the king wins the race only with the move: 128 - 8 x 3 - 2 x 3.
    {"7k/r7/8/2PK4/8/8/8/2R5 w - - 0 1", KRPKR, WHITE, 98},
    {"7k/r7/8/2PK4/8/8/8/2R5 b - - 0 1", KRPKR, WHITE, ScaleNone},
    // Pawn on its own half, the defending king on its file or beside it: 10, or 24 - 2 x 3.
    {"1r6/3k4/7K/8/3P4/8/8/R7 w - - 0 1", KRPKR, WHITE, 10},
    {"1r6/4k3/7K/8/3P4/8/8/R7 b - - 0 1", KRPKR, WHITE, 18},

    // Rook pawn on the fifth on the bishop's colour: 24 with the king near the corner...
    {"1k6/2b5/8/P7/8/4K3/8/7R w - - 0 1", KRPKB, WHITE, 24},
    // ...48 when it is shut in on the queening square by the king two squares below.
    {"k7/2b5/K7/P7/8/8/8/7R w - - 0 1", KRPKB, WHITE, 48},
    {"1k6/3b4/8/P7/8/4K3/8/7R w - - 0 1", KRPKB, WHITE, ScaleNone},  // bishop of the other colour
    // Pawn on the sixth, the bishop eyes the square in front from three files away.
    {"6k1/8/7P/8/4b3/2K5/8/R7 w - - 0 1", KRPKB, WHITE, 8},
    {"1k6/2b5/8/1P6/8/4K3/8/7R w - - 0 1", KRPKB, WHITE, ScaleNone},  // not a rook pawn

    // The defending king blocks the pawn.
    {"5b2/8/3k4/8/3P4/8/8/2B1K3 w - - 0 1", KBPKB, WHITE, ScaleDraw},
    {"k4b2/8/8/8/3P4/8/8/2B1K3 w - - 0 1", KBPKB, WHITE, ScaleNone},  // bishops of one colour
    // Bishops of opposite colours: a pawn on the fifth, the king in the path, the bishop on it.
    {"4b2k/8/8/3P4/8/8/8/2B1K3 w - - 0 1", KBPKB, WHITE, ScaleDraw},
    {"3k4/8/3P4/8/8/8/b7/2B1K3 w - - 0 1", KBPKB, WHITE, ScaleDraw},
    {"7k/8/3P4/8/b7/8/8/2B1K3 w - - 0 1", KBPKB, WHITE, ScaleDraw},
    {"7k/8/2KP4/8/b7/8/8/2B5 w - - 0 1", KBPKB, WHITE, ScaleNone},  // the king blocks the diagonal
    {"4b2k/8/3P4/8/8/8/8/2B1K3 w - - 0 1", KBPKB, WHITE, ScaleNone},  // bishop too close to the pawn

    {"4k3/8/n7/8/4P3/8/8/2B1K3 w - - 0 1", KBPKN, WHITE, ScaleDraw},
    {"8/4k3/n7/8/4P3/8/8/2B1K3 w - - 0 1", KBPKN, WHITE, ScaleNone},  // on the bishop's colour, too far up

    // Pawns on one file, the king in front on the other colour than the bishop.
    {"8/3k4/8/3P4/3P4/7b/8/2B1K3 w - - 0 1", KBPPKB, WHITE, ScaleDraw},
    {"3k4/8/8/3P4/3P4/7b/8/2B1K3 w - - 0 1", KBPPKB, WHITE, ScaleNone},
    // Adjacent files: the king on the square in front, the bishop covering the other blocking square.
    {"8/3k4/3P4/2P5/b7/8/8/2B1K3 w - - 0 1", KBPPKB, WHITE, ScaleDraw},
    {"6b1/3k4/3P4/2P5/8/8/8/2B1K3 w - - 0 1", KBPPKB, WHITE, ScaleNone},
    // The king on the other blocking square, the bishop in front of the leading pawn.
    {"8/3b4/2kP4/2P5/8/8/8/2B1K3 w - - 0 1", KBPPKB, WHITE, ScaleDraw},
    {"8/3k4/8/1P2P3/8/7b/8/2B1K3 w - - 0 1", KBPPKB, WHITE, ScaleNone},  // files too far apart

    // No passed pawn, the king in front: factor of the fifth rank.
    {"r7/5k2/5p2/5P2/4P3/8/8/R5K1 w - - 0 1", KRPPKRP, WHITE, 21},
    {"r7/5k2/7p/5P2/4P3/8/8/R5K1 w - - 0 1", KRPPKRP, WHITE, ScaleNone},  // both pawns passed

    // Rook pawns and a bishop that does not cover a8, the king beside it.
    {"8/1k6/8/P7/P7/8/8/2B1K3 w - - 0 1", KBPsK, WHITE, ScaleDraw},
    {"8/1k6/8/P7/P7/8/8/3BK3 w - - 0 1", KBPsK, WHITE, ScaleNone},
    // Knight-file pawns blocked on b7: the rearmost defending pawn is the one on b7, not b3.
    {"2k5/1p6/1P6/1P6/8/1p6/8/2B1K3 w - - 0 1", KBPsK, WHITE, ScaleDraw},
    {"3k4/1p6/1PK5/1P6/8/8/8/2B5 w - - 0 1", KBPsK, WHITE, ScaleNone},  // the attacking king is closer

    // Rook on its third rank guarded by a pawn beside the king.
    {"6k1/6p1/5r2/8/8/4K3/8/Q7 w - - 0 1", KQKRPs, WHITE, ScaleDraw},
    {"6k1/4p3/5r2/8/8/4K3/8/Q7 w - - 0 1", KQKRPs, WHITE, ScaleNone},

    {"8/8/8/1k6/8/P7/P7/7K w - - 0 1", KPsK, WHITE, ScaleDraw},
    {"8/8/8/1k6/8/P7/P6P/7K w - - 0 1", KPsK, WHITE, ScaleNone},  // a- and h-pawns together
    {"8/8/8/8/8/Pk6/P7/7K b - - 0 1", KPsK, WHITE, ScaleNone},    // a pawn beside the king

    // One pawn each: what the bitbase says with the defending pawn taken off.
    {"8/7p/3k4/8/3K4/3P4/8/8 w - - 0 1", KPKP, WHITE, ScaleDraw},
    {"8/7p/3k4/8/3K4/3P4/8/8 b - - 0 1", KPKP, WHITE, ScaleNone},
    {"8/7p/3k4/3P4/8/8/8/7K w - - 0 1", KPKP, WHITE, ScaleNone},  // too far advanced to trust
    {"k7/7p/P7/8/1K6/8/8/8 w - - 0 1", KPKP, WHITE, ScaleDraw},   // a rook pawn is still probed
};

TEST(Endgame, EvaluationFunctions) {
  for (const EndgameCase& c : EvaluationCases) EXPECT_EQ(run(c), c.expected) << c.fen;
}

TEST(Endgame, ScalingFunctions) {
  for (const EndgameCase& c : ScalingCases) EXPECT_EQ(run(c), c.expected) << c.fen;
}

// The board of a FEN with the ranks mirrored and the colours exchanged, and/or the files mirrored.
std::string transform(const char* fen, bool flipColours, bool mirrorFiles) {
  char board[64] = {};
  const char* p = fen;
  for (int r = RANK_8, f = FILE_A; *p && *p != ' '; ++p) {
    if (*p == '/') {
      --r;
      f = FILE_A;
    } else if (*p >= '1' && *p <= '8') {
      f += *p - '0';
    } else {
      board[make_square(f++, r)] = *p;
    }
  }
  char stm = p[1];
  std::string out;
  for (int r = RANK_8; r >= RANK_1; --r) {
    int empty = 0;
    for (int f = FILE_A; f <= FILE_H; ++f) {
      int sf = mirrorFiles ? 7 - f : f, sr = flipColours ? 7 - r : r;
      char c = board[make_square(sf, sr)];
      if (!c) {
        ++empty;
        continue;
      }
      if (empty) out += char('0' + empty);
      empty = 0;
      out += flipColours ? char(c ^ 0x20) : c;  // ASCII case swap
    }
    if (empty) out += char('0' + empty);
    if (r) out += '/';
  }
  out += (flipColours ? (stm == 'w' ? " b" : " w") : (stm == 'w' ? " w" : " b"));
  out += " - - 0 1";
  return out;
}

// Every function knows nothing of colour or wing: the mirrored positions give the same result.
TEST(Endgame, ColourAndFileMirrorsAgree) {
  const std::span<const EndgameCase> tables[] = {EvaluationCases, ScalingCases};
  for (std::span<const EndgameCase> table : tables)
    for (const EndgameCase& c : table) {
      for (int t = 1; t < 4; ++t) {
        bool flip = t & 1, mirror = t & 2;
        std::string fen = transform(c.fen, flip, mirror);
        EndgameCase m{fen.c_str(), c.func, flip ? opposite(c.strongSide) : c.strongSide, c.expected};
        EXPECT_EQ(run(m), c.expected) << c.fen << " as " << fen;
      }
    }
}

}  // namespace
