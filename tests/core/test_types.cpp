// Packed scores and move encodings.
#include <gtest/gtest.h>

#include "position/position.h"

// Pins down the packed encodings: two signed halves in one Score, the bit layout and text of
// moves, and the piece value tables. Extreme 16-bit values and negative halves show that neither
// half disturbs the other.
TEST(Score, HalvesSurviveThePackingWithBorrows) {
  struct { int mg, eg; } cases[] = {{-1, 0}, {5, -3}, {0, -1}, {-32768, 32767}, {32767, -32768}, {-200, -300}};
  for (auto c : cases) {
    Score s = make_score(c.mg, c.eg);
    EXPECT_EQ(mg_value(s), c.mg);
    EXPECT_EQ(eg_value(s), c.eg);
  }
  // By halves: -10 + 3 + 1 = -6 and 7 - 9 + 1 = -1.
  Score sum = make_score(-10, 7) + make_score(3, -9) - make_score(-1, -1);
  EXPECT_EQ(mg_value(sum), -6);
  EXPECT_EQ(eg_value(sum), -1);
}

TEST(Move, EncodingsAndText) {
  char buf[8];
  EXPECT_EQ(from_sq(MOVE_NULL), SQ_B1);
  EXPECT_EQ(to_sq(MOVE_NULL), SQ_B1);
  EXPECT_STREQ(uci_move(buf, MOVE_NULL, 0), "0000");
  EXPECT_STREQ(uci_move(buf, MOVE_NONE, 0), "(none)");

  Move castle = make_move(SQ_E1, SQ_H1, CASTLING);
  // Castling is stored as the king moving to its own rook's square: from 4 (E1), to 7 (H1). The
  // last argument of uci_move selects whether the text shows g1 or h1.
  EXPECT_EQ(castle, 0xC000u + 4 * 64 + 7);
  EXPECT_STREQ(uci_move(buf, castle, 0), "e1g1");
  EXPECT_STREQ(uci_move(buf, castle, 1), "e1h1");
  EXPECT_STREQ(uci_move(buf, make_move(SQ_E8, SQ_A8, CASTLING), 0), "e8c8");

  Move promo = make_move(SQ_B7, SQ_A8, PROMOTION, QUEEN);
  EXPECT_EQ(promo, 0x4000u + 0x3000u + 49 * 64 + 56);
  EXPECT_EQ(promotion_type(promo), QUEEN);
  EXPECT_STREQ(uci_move(buf, promo, 0), "b7a8q");
  EXPECT_STREQ(uci_move(buf, make_move(SQ_E2, SQ_E1, PROMOTION, KNIGHT), 0), "e2e1n");
}

TEST(PieceValue, BlackHalfAndNonPawnPacking) {
  EXPECT_EQ(PieceValue[MG][B_ROOK], PieceValue[MG][W_ROOK]);
  EXPECT_EQ(PieceValue[EG][B_QUEEN], QueenValueEg);
  EXPECT_EQ(PieceValue[EG][W_KING], 0);
  EXPECT_EQ(NonPawnPieceValue[W_BISHOP], uint32_t(BishopValueMg));
  // Black's value sits in the upper 16 bits, so one sum can carry both sides' totals.
  EXPECT_EQ(NonPawnPieceValue[B_BISHOP], uint32_t(BishopValueMg) << 16);
  EXPECT_EQ(NonPawnPieceValue[W_PAWN] | NonPawnPieceValue[B_KING] | NonPawnPieceValue[7] | NonPawnPieceValue[8], 0u);
}
