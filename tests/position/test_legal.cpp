// Legality, pseudo-legality and the gives-check test, each against an independent recomputation.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/benchmark.h"
#include "movegen/movegen.h"
#include "support/fen.h"

namespace {

std::vector<Move> legal_moves(const Position* pos) {
  ExtMove list[MAX_MOVES];
  ExtMove* end = generate_legal(pos, list);
  std::vector<Move> v;
  for (ExtMove* m = list; m < end; m++) v.push_back(m->move);
  return v;
}

std::vector<Move> pseudo_moves(const Position* pos) {
  ExtMove list[MAX_MOVES];
  ExtMove* end = checkers(pos) ? generate_evasions(pos, list) : generate_non_evasions(pos, list);
  std::vector<Move> v;
  for (ExtMove* m = list; m < end; m++) v.push_back(m->move);
  return v;
}

std::vector<std::string> texts(const Position* pos, const std::vector<Move>& moves) {
  std::vector<std::string> v;
  char buf[8];
  for (Move m : moves) v.push_back(uci_move(buf, m, pos->chess960));
  std::sort(v.begin(), v.end());
  return v;
}

// Positions from the bench list and random walks from them.
std::vector<std::string> sample_fens(int walksPerStart, int plies) {
  std::mt19937 rng(7);
  std::vector<std::string> fens;
  for (const char* f : BenchDefaults) {
    fens.push_back(f);
    for (int w = 0; w < walksPerStart; w++) {
      auto tp = make_position(f);
      Position* pos = &tp->pos;
      for (int p = 0; p < plies; p++) {
        std::vector<Move> moves = legal_moves(pos);
        if (moves.empty()) break;
        Move m = moves[rng() % moves.size()];
        do_move(pos, m, gives_check(pos, pos->st, m));
        char buf[128];
        pos_fen(pos, buf);
        fens.push_back(buf);
      }
    }
  }
  return fens;
}

}  // namespace

// The gives-check answer before a move equals the checkers found after it; a pseudo-legal move is legal
// exactly when it leaves the own king unattacked.
TEST(Legality, CheckAndLegalityAgreeWithTheResultingPosition) {
  for (const std::string& fen : sample_fens(3, 40)) {
    auto tp = make_position(fen.c_str());
    Position* pos = &tp->pos;
    Color us = pos->sideToMove;
    for (Move m : pseudo_moves(pos)) {
      bool legal = is_legal(pos, m);
      bool check = gives_check(pos, pos->st, m);
      do_move(pos, m, true);
      bool kingSafe = !(attackers_to(pos, king_square(pos, us)) & pieces_c(pos, opposite(us)));
      bool checks = pos->st->checkersBB != 0;
      undo_move(pos, m);
      char buf[8];
      // Castling squares are checked at generation; the rest must agree exactly.
      if (type_of_move(m) != CASTLING) {
        ASSERT_EQ(legal, kingSafe) << fen << " " << uci_move(buf, m, 0);
      }
      if (legal) {
        ASSERT_EQ(check, checks) << fen << " " << uci_move(buf, m, 0);
      }
    }
  }
}

// Every 16-bit code that a generator of some position could have produced (promotion bits only on
// promotions, promotions only from the mover's seventh rank) is pseudo-legal exactly when the generators
// of this position produce it.
TEST(Legality, PseudoLegalityMatchesGenerationForEveryMoveCode) {
  std::vector<std::string> fens = sample_fens(1, 30);
  fens.resize(std::min<size_t>(fens.size(), 120));
  fens.push_back("rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3");
  fens.push_back("4k3/8/8/8/8/5n2/8/R3K2R w KQ - 0 1");   // knight check
  fens.push_back("4k3/8/8/1b6/8/8/8/R3K2R w KQ - 0 1");   // bishop check along the diagonal
  fens.push_back("4k3/8/8/8/1b6/3n4/8/R3K2R w KQ - 0 1");  // double check
  for (const std::string& fen : fens) {
    auto tp = make_position(fen.c_str());
    Position* pos = &tp->pos;
    std::vector<Move> gen = pseudo_moves(pos);
    std::sort(gen.begin(), gen.end());
    for (uint32_t m = 0; m < 65536; m++) {
      if (type_of_move(m) != PROMOTION && (m & 0x3000)) continue;
      if (type_of_move(m) == PROMOTION && relative_rank_of(pos->sideToMove, from_sq(m)) != RANK_7) continue;
      bool expected = std::binary_search(gen.begin(), gen.end(), m);
      // In check, a king step is pseudo-legal only onto a safe square; evasion generation leaves that
      // test to the legality check.
      if (expected && checkers(pos) && from_sq(m) == king_square(pos, pos->sideToMove)) expected = is_legal(pos, m);
      ASSERT_EQ(is_pseudo_legal(pos, m), expected) << fen << " code " << m;
    }
  }
}

TEST(Legality, PinsEnPassantAndChecks) {
  struct { const char* fen; const char* move; bool legal; } cases[] = {
      {"4k3/8/8/8/4r3/8/4N3/4K3 w - - 0 1", "e2c3", false},   // a pinned knight cannot move
      {"4k3/8/8/8/4r3/8/4R3/4K3 w - - 0 1", "e2e3", true},    // a pinned rook moves along the pin
      {"4k3/8/8/8/4r3/8/4R3/4K3 w - - 0 1", "e2e4", true},    // ... and may take the pinner
      {"4k3/8/8/8/4r3/8/4R3/4K3 w - - 0 1", "e2d2", false},
      {"8/8/8/KPp4r/8/8/8/4k3 w - c6 0 1", "b5c6", false},    // en passant uncovering the rank
      {"8/8/8/1Pp4r/8/K7/8/4k3 w - c6 0 1", "b5c6", true},
      {"8/8/8/8/k2pP2R/8/8/4K3 b - e3 0 1", "d4e3", false},
  };
  for (auto c : cases) {
    auto tp = make_position(c.fen);
    std::vector<std::string> legal = texts(&tp->pos, legal_moves(&tp->pos));
    EXPECT_EQ(std::binary_search(legal.begin(), legal.end(), c.move), c.legal) << c.fen << " " << c.move;
  }
}

TEST(Legality, PseudoLegalRejections) {
  auto start = make_position(StartFEN);
  Position* pos = &start->pos;
  EXPECT_FALSE(is_pseudo_legal(pos, MOVE_NONE));
  EXPECT_FALSE(is_pseudo_legal(pos, MOVE_NULL));
  EXPECT_FALSE(is_pseudo_legal(pos, make_move(SQ_E7, SQ_E5)));  // the opponent's pawn
  auto promo = make_position("4k3/1P6/8/8/8/8/8/4K3 w - - 0 1");
  EXPECT_FALSE(is_pseudo_legal(&promo->pos, make_move(SQ_B7, SQ_B8)));
  EXPECT_TRUE(is_pseudo_legal(&promo->pos, make_move(SQ_B7, SQ_B8, PROMOTION, QUEEN)));
  auto checked = make_position("4k3/8/8/8/8/5n2/8/R3K2R w KQ - 0 1");
  EXPECT_FALSE(is_pseudo_legal(&checked->pos, make_move(SQ_E1, SQ_H1, CASTLING)));
  EXPECT_FALSE(is_pseudo_legal(&checked->pos, make_move(SQ_A1, SQ_A8)));
  EXPECT_TRUE(is_pseudo_legal(&checked->pos, make_move(SQ_E1, SQ_E2)));
}

TEST(GivesCheck, SpecialMoves) {
  struct { const char* fen; bool chess960; const char* move; bool check; } cases[] = {
      {"4k3/8/8/8/8/8/3P4/2B1K3 w - - 0 1", false, "d2d3", false},  // bishop line stays closed
      {"4k3/8/4P3/8/8/8/8/B3K3 w - - 0 1", false, "a1d4", false},
      {"7k/8/8/8/8/8/1P6/B3K3 w - - 0 1", false, "b2b4", true},       // discovered by a pawn push
      {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", false, "e1g1", false},
      {"5k2/8/8/8/8/8/8/4K2R w K - 0 1", false, "e1g1", true},        // rook lands on the king's file
      {"8/8/8/8/8/8/8/4RK1k w E - 0 1", true, "f1e1", true},          // Chess960: the vacated e1 no longer blocks
      {"3k4/8/8/8/8/8/8/5RK1 w F - 0 1", true, "g1f1", true},         // a long-side rook on f1 lands on d1
      {"5k2/8/8/8/8/8/8/1KR5 w C - 0 1", true, "b1c1", true},         // a short-side rook on c1 lands on f1
      {"3k4/1P6/8/8/8/8/8/4K3 w - - 0 1", false, "b7b8q", true},
      {"3k4/1P6/8/8/8/8/8/4K3 w - - 0 1", false, "b7b8n", false},
      {"8/1P1k4/8/8/8/8/8/4K3 w - - 0 1", false, "b7b8n", true},
      {"8/1P1k4/8/8/8/8/8/4K3 w - - 0 1", false, "b7b8q", false},
      {"8/8/8/k1pP3R/8/8/8/4K3 w - c6 0 1", false, "d5c6", true},     // en passant opens the rank
  };
  for (auto c : cases) {
    auto tp = make_position(c.fen, c.chess960);
    Position* pos = &tp->pos;
    Move m = find_move(pos, c.move);
    ASSERT_NE(m, MOVE_NONE) << c.fen << " " << c.move;
    EXPECT_EQ(gives_check(pos, pos->st, m), c.check) << c.fen << " " << c.move;
  }
}
