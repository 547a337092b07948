// The static exchange test with thresholds.
#include <gtest/gtest.h>

#include <string>

#include "movegen/movegen.h"
#include "support/fen.h"

TEST(See, ThresholdCases) {
  struct { const char* fen; const char* move; int threshold; bool result; } cases[] = {
      // Pawn takes a defended pawn: even exchange.
      {"4k3/8/3p4/4p3/3P4/8/8/4K3 w - - 0 1", "d4e5", 0, true},
      {"4k3/8/3p4/4p3/3P4/8/8/4K3 w - - 0 1", "d4e5", 1, false},
      // Queen takes a pawn defended by a pawn.
      {"4k3/8/3p4/4p3/8/8/8/4Q1K1 w - - 0 1", "e1e5", 0, false},
      {"4k3/8/3p4/4p3/8/8/8/4Q1K1 w - - 0 1", "e1e5", -2325, true},
      // An undefended piece is won outright, but never more than its value.
      {"4k3/8/8/4n3/8/8/8/4R1K1 w - - 0 1", "e1e5", 753, true},
      {"4k3/8/8/4n3/8/8/8/4R1K1 w - - 0 1", "e1e5", 754, false},
      // The only recapture is by a piece pinned to its king: it does not count.
      {"2k5/2n5/8/3p4/8/8/8/2R1K2B w - - 0 1", "h1d5", 0, true},
      {"2k5/2n5/8/3p4/8/8/8/4K2B w - - 0 1", "h1d5", 0, false},
      {"3qk3/4r3/8/4p3/5B2/8/8/4K3 w - - 0 1", "f4e5", 0, false},
      // X-ray: the rook behind the rook joins in.
      {"4k3/4r3/8/4p3/8/8/4R3/4R1K1 w - - 0 1", "e2e5", 0, true},
      // En passant and castling.
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", 188, true},
      {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", 0, true},
      {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", 1, false},
      // A king may take only an undefended piece.
      {"4k3/8/8/8/8/8/3p4/4K3 w - - 0 1", "e1d2", 0, true},
      {"4k3/8/8/8/8/8/3p4/4K3 w - - 0 1", "e1d2", 189, false},
  };
  for (auto c : cases) {
    auto tp = make_position(c.fen);
    Move m = find_move(&tp->pos, c.move);
    ASSERT_NE(m, MOVE_NONE) << c.fen << " " << c.move;
    EXPECT_EQ(see_test(&tp->pos, m, c.threshold), c.result) << c.fen << " " << c.move << " >= " << c.threshold;
  }
}
