// The fixed order in which each generator writes its moves, and what each generator leaves out.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "movegen/movegen.h"
#include "support/fen.h"

namespace {

using Generator = ExtMove* (*)(const Position*, ExtMove*);

std::vector<std::string> run(const char* fen, Generator gen, bool chess960 = false) {
  auto tp = make_position(fen, chess960);
  ExtMove list[MAX_MOVES];
  ExtMove* end = gen(&tp->pos, list);
  std::vector<std::string> v;
  char buf[8];
  for (ExtMove* m = list; m < end; m++) v.push_back(uci_move(buf, m->move, chess960));
  return v;
}

using Moves = std::vector<std::string>;

bool contains(const Moves& v, const std::string& m) { return std::find(v.begin(), v.end(), m) != v.end(); }

}  // namespace

TEST(MoveOrder, StartPositionPawnsFirstByDestination) {
  Moves m = run(StartFEN, generate_non_evasions);
  Moves expected = {"a2a3", "b2b3", "c2c3", "d2d3", "e2e3", "f2f3", "g2g3", "h2h3", "a2a4", "b2b4", "c2c4",
                    "d2d4", "e2e4", "f2f4", "g2g4", "h2h4", "b1a3", "b1c3", "g1f3", "g1h3"};
  EXPECT_EQ(m, expected);
}

TEST(MoveOrder, PromotionsInEachGenerator) {
  const char* fen = "r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1";
  EXPECT_EQ(run(fen, generate_captures), (Moves{"b7a8q", "b7b8q"}));
  Moves quiets = run(fen, generate_quiets);
  EXPECT_EQ(Moves(quiets.begin(), quiets.begin() + 6), (Moves{"b7a8r", "b7a8b", "b7a8n", "b7b8r", "b7b8b", "b7b8n"}));
  Moves all = run(fen, generate_non_evasions);
  EXPECT_EQ(Moves(all.begin(), all.begin() + 8),
            (Moves{"b7a8q", "b7a8r", "b7a8b", "b7a8n", "b7b8q", "b7b8r", "b7b8b", "b7b8n"}));
}

TEST(MoveOrder, CapturesPawnsThenEnPassantThenPiecesThenKing) {
  EXPECT_EQ(run("4k3/8/8/2ppPp2/3P4/2n1n3/3KQ3/8 w - f6 0 1", generate_captures),
            (Moves{"d4c5", "e5f6", "e2e3", "d2c3", "d2e3"}));
}

TEST(Evasions, WhatIsAndIsNotOffered) {
  // Check along the rank: the king may not step back along it.
  Moves rank = run("8/8/8/r3K3/8/8/8/7k w - - 0 1", generate_evasions);
  EXPECT_FALSE(contains(rank, "e5f5"));
  EXPECT_TRUE(contains(rank, "e5e4"));
  // Double check: only king moves.
  auto doubleCheck = make_position("4k3/8/8/8/1b6/3n4/8/R3K2R w KQ - 0 1");
  ASSERT_TRUE(more_than_one(checkers(&doubleCheck->pos)));
  for (const std::string& m : run("4k3/8/8/8/1b6/3n4/8/R3K2R w KQ - 0 1", generate_evasions))
    EXPECT_EQ(m.substr(0, 2), "e1") << m;
  // A checking pawn that just made a double step can be taken en passant.
  Moves ep = run("8/8/8/3pP3/4K3/8/8/7k w - d6 0 1", generate_evasions);
  EXPECT_TRUE(contains(ep, "e5d6"));
}

TEST(Castling, ConditionsInStandardAndChess960) {
  // Not in check, not through an attacked square, not through an occupied path.
  EXPECT_TRUE(contains(run("4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", generate_quiets), "e1g1"));
  EXPECT_TRUE(contains(run("4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", generate_quiets), "e1c1"));
  EXPECT_FALSE(contains(run("4k3/8/8/8/8/8/8/R3KB1R w KQ - 0 1", generate_quiets), "e1g1"));
  EXPECT_FALSE(contains(run("4k3/8/8/8/8/8/5r2/R3K2R w KQ - 0 1", generate_quiets), "e1g1"));
  EXPECT_TRUE(contains(run("4k3/8/8/8/8/8/1r6/R3K2R w KQ - 0 1", generate_quiets), "e1c1"));  // b1 may be attacked
  EXPECT_TRUE(run("4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", generate_captures).empty());

  // Chess960: the castling rook was the only shield of c1 against the rook on a1.
  EXPECT_FALSE(contains(run("4k3/8/8/8/8/8/8/rR2K3 w B - 0 1", generate_quiets, true), "e1b1"));
  EXPECT_TRUE(contains(run("4k3/8/8/8/8/8/8/1R2K3 w B - 0 1", generate_quiets, true), "e1b1"));
  EXPECT_TRUE(contains(run("4k3/8/8/8/8/8/8/5KR1 w G - 0 1", generate_quiets, true), "f1g1"));
  // The squares the king crosses are those of its side: a long-side rook on f1 sends it from g1 across d1
  // to c1, a short-side rook on c1 from b1 across d1 to g1.
  EXPECT_TRUE(contains(run("4k3/8/8/8/8/8/8/5RK1 w F - 0 1", generate_quiets, true), "g1f1"));
  EXPECT_FALSE(contains(run("3rk3/8/8/8/8/8/8/5RK1 w F - 0 1", generate_quiets, true), "g1f1"));
  EXPECT_TRUE(contains(run("4k3/8/8/8/8/8/8/1KR5 w C - 0 1", generate_quiets, true), "b1c1"));
  EXPECT_FALSE(contains(run("4k1r1/8/8/8/8/8/8/1KR5 w C - 0 1", generate_quiets, true), "b1c1"));
}

TEST(QuietChecks, DirectDiscoveredAndCastlingChecks) {
  // Direct rook checks in ascending destination order, then castling that brings the rook to d1.
  EXPECT_EQ(run("3k4/8/8/8/8/8/8/R3K2N w Q - 0 1", generate_quiet_checks), (Moves{"a1d1", "a1a8", "e1c1"}));
  // Moving the knight that blocks the rook's file discovers check from every square it reaches.
  EXPECT_EQ(run("3k4/8/8/8/3N4/8/8/3RK3 w - - 0 1", generate_quiet_checks),
            (Moves{"d4c2", "d4e2", "d4b3", "d4f3", "d4b5", "d4f5", "d4c6", "d4e6"}));
}

// Every move a generator writes is pseudo-legal, and the union of captures and quiets is the
// non-evasion set.
TEST(Generators, CapturesPlusQuietsEqualNonEvasions) {
  const char* fens[] = {StartFEN, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                        "r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3"};
  for (const char* f : fens) {
    Moves a = run(f, generate_captures), b = run(f, generate_quiets), all = run(f, generate_non_evasions);
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(a, all) << f;
  }
}
