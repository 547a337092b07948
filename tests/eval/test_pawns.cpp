// Pawn structure: the Connected table, each pawn's verdict (isolated, backward, unsupported,
// connected, doubled, lever, passed) and the per-file facts of the pawn entry.
#include <gtest/gtest.h>

#include "eval/pawns.h"
#include "support/eval_tables.h"

namespace {

Score S(int mg, int eg) { return make_score(mg, eg); }

}  // namespace

TEST(Pawns, ConnectedTableHasTheDocumentedValues) {
  // [opposed][phalanx][support] rows, relative ranks 2..7.
  const Score expected[8][6] = {
      {S(8, -2), S(19, 0), S(13, 3), S(71, 35), S(94, 70), S(169, 169)},
      {S(12, -3), S(28, 0), S(19, 4), S(106, 53), S(141, 105), S(253, 253)},
      {S(13, -3), S(16, 0), S(42, 10), S(82, 41), S(131, 98), S(246, 246)},
      {S(19, -4), S(24, 0), S(63, 15), S(123, 61), S(196, 147), S(369, 369)},
      {S(4, -1), S(9, 0), S(6, 1), S(35, 17), S(47, 35), S(84, 84)},
      {S(6, -1), S(13, 0), S(9, 2), S(52, 26), S(70, 52), S(126, 126)},
      {S(6, -1), S(8, 0), S(21, 5), S(41, 20), S(65, 48), S(123, 123)},
      {S(9, -2), S(12, 0), S(31, 7), S(61, 30), S(97, 72), S(184, 184)}};
  for (int row = 0; row < 8; row++)
    for (Rank r = RANK_2; r <= RANK_7; r++)
      EXPECT_EQ(Connected[row >> 2][(row >> 1) & 1][row & 1][r], expected[row][r - 1]) << "row " << row << " rank " << r + 1;
  for (int row = 0; row < 8; row++) {
    EXPECT_EQ(Connected[row >> 2][(row >> 1) & 1][row & 1][RANK_1], 0);
    EXPECT_EQ(Connected[row >> 2][(row >> 1) & 1][row & 1][RANK_8], 0);
  }
}

TEST(Pawns, StructureScoresAndPassedPawns) {
  struct Case {
    const char* fen;
    Score white, black;
    Bitboard passedWhite, passedBlack;
    const char* why;
  } cases[] = {
      {"4k3/7p/8/8/8/8/P7/4K3 w - - 0 1", S(-45, -40), S(-45, -40), sq_bb(SQ_A2), sq_bb(SQ_H7), "lone isolated passers"},
      // e3 is isolated and doubled and not passed; e4 is isolated and passed.
      {"4k3/8/8/8/4P3/4P3/8/4K3 w - - 0 1", S(-108, -118), 0, sq_bb(SQ_E4), 0, "doubled pawns"},
      // d4 levers e5: never backward, supported by c3 (13, 3), not passed. c3 is unsupported.
      {"4k3/8/8/4p3/3P4/2P5/8/4K3 w - - 0 1", S(-4, -5), S(-45, -40), sq_bb(SQ_C3), 0, "lever"},
      // d3 behind e4 cannot step to d4 under c5: backward (56, 33); e4 is supported by d3 (13, 3).
      {"4k3/8/8/2p5/4P3/3P4/8/4K3 w - - 0 1", S(-43, -30), S(-45, -40), sq_bb(SQ_E4), 0, "backward pawn"},
      // d4 with two supporters takes the support column (19, 4); c3 and e3 are unsupported.
      {"4k3/8/8/8/3P4/2P1P3/8/4K3 w - - 0 1", S(-15, -12), 0, sq_bb(SQ_D4) | sq_bb(SQ_C3) | sq_bb(SQ_E3), 0,
       "two supporters"},
      // A phalanx without support: (42, 10) - (17, 8) each.
      {"4k3/8/8/8/3PP3/8/8/4K3 w - - 0 1", S(50, 4), 0, sq_bb(SQ_D4) | sq_bb(SQ_E4), 0, "phalanx"},
      // e5 on its fifth rank is never backward and is supported by d4 (71, 35); d4 cannot step up
      // to the rank of e5 under c6: backward (56, 33).
      {"4k3/8/2p5/4P3/3P4/8/8/4K3 b - - 0 1", S(15, 2), S(-45, -40), sq_bb(SQ_E5), 0, "fifth rank"},
  };
  for (const Case& c : cases) {
    EvalPosition ep = make_eval_position(c.fen);
    const PawnEntry* e = pawn_probe(ep.pos(), ep.pawns());
    EXPECT_EQ(pawn_side_score(ep.pos(), WHITE), c.white) << c.why;
    EXPECT_EQ(pawn_side_score(ep.pos(), BLACK), c.black) << c.why;
    EXPECT_EQ(e->pawnScore, c.white - c.black) << c.why;
    EXPECT_EQ(e->passedPawns[WHITE], c.passedWhite) << c.why;
    EXPECT_EQ(e->passedPawns[BLACK], c.passedBlack) << c.why;
  }
}

TEST(Pawns, EntryFactsAndProbe) {
  EvalPosition none = make_eval_position("4k3/8/8/8/8/8/8/R3K3 w - - 0 1");
  const PawnEntry* e = pawn_probe(none.pos(), none.pawns());
  EXPECT_EQ(e->semiopenFiles[WHITE], 0xFF);
  EXPECT_EQ(e->semiopenFiles[BLACK], 0xFF);
  EXPECT_EQ(e->asymmetry, 0);
  EXPECT_EQ(e->openFiles, 8);
  EXPECT_EQ(e->pawnScore, 0);

  EvalPosition start = make_eval_position(StartFEN);
  e = pawn_probe(start.pos(), start.pawns());
  EXPECT_EQ(e->key, start.pos()->st->pawnKey);
  EXPECT_EQ(e->kingSquares[WHITE], SQ_NONE);
  EXPECT_EQ(e->semiopenFiles[WHITE], 0);
  EXPECT_EQ(e->openFiles, 0);
  EXPECT_EQ(e->pawnsOnSquares[WHITE][0], 4);
  EXPECT_EQ(e->pawnsOnSquares[WHITE][1], 4);
  EXPECT_EQ(e->pawnAttacksSpan[BLACK], ~(rank_mask(RANK_7) | rank_mask(RANK_8)));
  // The same pawns give the same entry back without a refill.
  EXPECT_EQ(pawn_probe(start.pos(), start.pawns()), e);

  // Half-open files: White lacks e, Black lacks d and e. Dark squares have an even file + rank.
  EvalPosition open = make_eval_position("4k3/ppp2ppp/8/8/8/8/PPPP1PPP/4K3 w - - 0 1");
  e = pawn_probe(open.pos(), open.pawns());
  EXPECT_EQ(e->semiopenFiles[WHITE], 1 << FILE_E);
  EXPECT_EQ(e->semiopenFiles[BLACK], (1 << FILE_D) | (1 << FILE_E));
  EXPECT_EQ(e->asymmetry, 1);
  EXPECT_EQ(e->openFiles, 1);
  EXPECT_EQ(e->pawnsOnSquares[WHITE][1], 4);  // b2, d2, f2, h2
  EXPECT_EQ(e->pawnsOnSquares[WHITE][0], 3);
}
