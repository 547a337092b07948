// The king-and-pawn bitbase against classic positions, and against a second, independent solution of
// the whole ending built from the engine's own move generator and the rules of chess.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "eval/bitbase.h"
#include "movegen/movegen.h"
#include "support/fen.h"
#include "support/material_fen.h"

namespace {

struct KpkCase {
  const char* what;
  Square whiteKing, pawn, blackKing;
  Color side;
  bool win;
};

TEST(Bitbase, ClassicPositions) {
  const KpkCase cases[] = {
      {"c8 is out of the black king's reach", SQ_D7, SQ_C7, SQ_A7, WHITE, true},
      {"the black king takes the undefended pawn", SQ_H1, SQ_D4, SQ_E4, BLACK, false},
      {"rook pawn, defending king in the corner, white to move", SQ_B4, SQ_A4, SQ_A8, WHITE, false},
      {"rook pawn, defending king in the corner, black to move", SQ_B4, SQ_A4, SQ_A8, BLACK, false},
      {"rook pawn, pushing to the seventh only stalemates", SQ_B6, SQ_A6, SQ_A8, WHITE, false},
      {"king on the sixth in front of the pawn wins, white to move", SQ_D6, SQ_D5, SQ_D8, WHITE, true},
      {"king on the sixth in front of the pawn wins, black to move", SQ_D6, SQ_D5, SQ_D8, BLACK, true},
      {"the defender holds the opposition", SQ_D4, SQ_D3, SQ_D6, WHITE, false},
      {"the attacker holds the opposition", SQ_D4, SQ_D3, SQ_D6, BLACK, true},
      {"inside the square of the pawn, black to move", SQ_H1, SQ_B4, SQ_G7, BLACK, false},
      {"outside the square of the pawn, black to move", SQ_H1, SQ_B4, SQ_H7, BLACK, true},
      {"inside the square of the pawn, white to move", SQ_H1, SQ_B4, SQ_F7, WHITE, false},
      {"outside the square of the pawn, white to move", SQ_H1, SQ_B4, SQ_G7, WHITE, true},
      {"the double push outruns the king", SQ_H1, SQ_B2, SQ_H7, WHITE, true},
      {"kings side by side is no position", SQ_D5, SQ_B2, SQ_E5, WHITE, false},
      {"the pawn may not give check with white to move", SQ_H1, SQ_C5, SQ_D6, WHITE, false},
  };
  for (const KpkCase& c : cases)
    EXPECT_EQ(bitbases_probe(c.whiteKing, c.pawn, c.blackKing, c.side) != 0, c.win) << c.what;
}

// The ending as a game graph. Every placement of white king, white pawn (files a-d, ranks 2-7) and
// black king with either side to move is a node; its edges are the legal moves the generator finds.
// Moves that leave the ending (a capture of the pawn, a promotion) end in a known result instead.
constexpr int Terminal = -1;

struct Edge {
  int node;  // successor node, or Terminal
  bool win;  // result of a terminal edge
};

struct KpkGraph {
  std::vector<bool> valid;
  std::vector<std::vector<Edge>> edges;
  std::vector<bool> win;  // the solved result, least fixed point of "White can force a win"
};

int node_of(Square wk, Square pawn, Square bk, Color side) {
  int pawnIdx = file_of(pawn) + 4 * (rank_of(pawn) - RANK_2);
  return ((pawnIdx * 64 + wk) * 64 + bk) * 2 + side;
}
constexpr int NodeCount = 24 * 64 * 64 * 2;

std::string kpk_fen(Square wk, Square pawn, Square bk, Color side) {
  char board[64];
  for (char& c : board) c = 0;
  board[wk] = 'K';
  board[pawn] = 'P';
  board[bk] = 'k';
  return board_fen(board, side);
}

// A promotion to a queen or rook wins unless it stalemates or the new piece is taken at once; a mate
// wins; anything else (a minor piece) cannot force mate.
bool promotion_wins(Position* pos, Square promoSquare, PieceType promoted) {
  ExtMove replies[MAX_MOVES];
  ExtMove* end = generate_legal(pos, replies);
  if (end == replies) return checkers(pos) != 0;
  if (promoted != QUEEN && promoted != ROOK) return false;
  for (ExtMove* m = replies; m != end; ++m)
    if (to_sq(m->move) == promoSquare) return false;
  return true;
}

std::unique_ptr<KpkGraph> build_graph() {
  auto g = std::make_unique<KpkGraph>();
  g->valid.assign(NodeCount, false);
  g->edges.resize(NodeCount);
  auto tp = std::make_unique<TestPosition>();
  Position* pos = &tp->pos;

  for (Square pawn = SQ_A2; pawn <= SQ_H7; ++pawn) {
    if (file_of(pawn) > FILE_D) continue;
    for (Square wk = SQ_A1; wk <= SQ_H8; ++wk)
      for (Square bk = SQ_A1; bk <= SQ_H8; ++bk)
        for (Color side : {WHITE, BLACK}) {
          if (wk == bk || wk == pawn || bk == pawn) continue;
          std::string fen = kpk_fen(wk, pawn, bk, side);
          if (fen_error(fen.c_str(), 0)) continue;
          int node = node_of(wk, pawn, bk, side);
          g->valid[node] = true;

          pos->st = &tp->states[5];
          pos_set(pos, fen.c_str(), 0);
          ExtMove list[MAX_MOVES];
          ExtMove* end = generate_legal(pos, list);
          for (ExtMove* m = list; m != end; ++m) {
            Move move = m->move;
            Square to = to_sq(move);
            if (to == pawn) {  // the black king takes the pawn
              g->edges[node].push_back({Terminal, false});
              continue;
            }
            do_move(pos, move, gives_check(pos, pos->st, move));
            if (type_of_move(move) == PROMOTION)
              g->edges[node].push_back({Terminal, promotion_wins(pos, to, promotion_type(move))});
            else
              g->edges[node].push_back({node_of(king_square(pos, WHITE), square_of(pos, WHITE, PAWN),
                                                king_square(pos, BLACK), pos->sideToMove),
                                        false});
            undo_move(pos, move);
          }
        }
  }

  // Win iff White to move has a winning move, or Black to move has moves and all of them lose.
  // Each round extends the wins by one ply (computed from the previous round only), so the
  // iteration stops at the smallest solution: cycles of moves never count as wins.
  std::vector<bool> win(NodeCount, false);
  for (bool changed = true; changed;) {
    changed = false;
    std::vector<bool> next = win;
    for (int n = 0; n < NodeCount; ++n) {
      if (!g->valid[n] || win[n]) continue;
      bool whiteToMove = (n & 1) == WHITE;
      bool result = !whiteToMove && !g->edges[n].empty();
      for (const Edge& e : g->edges[n]) {
        bool w = e.node == Terminal ? e.win : bool(win[e.node]);
        if (whiteToMove && w) result = true;
        if (!whiteToMove && !w) result = false;
      }
      if (result) next[n] = changed = true;
    }
    win.swap(next);
  }
  g->win = win;
  return g;
}

class BitbaseGraph : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { graph = build_graph().release(); }
  static void TearDownTestSuite() {
    delete graph;
    graph = nullptr;
  }
  static KpkGraph* graph;

  template <typename F>
  static void for_each_node(F f) {
    for (Square pawn = SQ_A2; pawn <= SQ_H7; ++pawn) {
      if (file_of(pawn) > FILE_D) continue;
      for (Square wk = SQ_A1; wk <= SQ_H8; ++wk)
        for (Square bk = SQ_A1; bk <= SQ_H8; ++bk)
          for (Color side : {WHITE, BLACK}) f(wk, pawn, bk, side, node_of(wk, pawn, bk, side));
    }
  }
};
KpkGraph* BitbaseGraph::graph = nullptr;

// Every valid entry agrees with one ply of minimax over the bitbase's own entries for its successors.
TEST_F(BitbaseGraph, EveryEntryIsConsistentWithItsSuccessors) {
  int mismatches = 0;
  for_each_node([&](Square wk, Square pawn, Square bk, Color side, int n) {
    if (!graph->valid[n]) return;
    bool whiteToMove = side == WHITE;
    bool best = !whiteToMove && !graph->edges[n].empty();
    for (const Edge& e : graph->edges[n]) {
      bool w = e.win;
      if (e.node != Terminal) {
        Square swk = (e.node >> 7) & 63, sbk = (e.node >> 1) & 63;
        Square spawn = make_square((e.node >> 13) % 4, (e.node >> 13) / 4 + RANK_2);
        w = bitbases_probe(swk, spawn, sbk, e.node & 1) != 0;
      }
      best = whiteToMove ? (best || w) : (best && w);
    }
    if ((bitbases_probe(wk, pawn, bk, side) != 0) != best && ++mismatches <= 5)
      ADD_FAILURE() << kpk_fen(wk, pawn, bk, side) << " reads " << bitbases_probe(wk, pawn, bk, side);
  });
  EXPECT_EQ(mismatches, 0);
}

// The bitbase equals the independent solution everywhere (impossible placements read as draws), and
// the number of won positions for each side to move is what both solutions find.
TEST_F(BitbaseGraph, MatchesIndependentSolution) {
  int wins[2] = {0, 0}, solvedWins[2] = {0, 0}, mismatches = 0;
  for_each_node([&](Square wk, Square pawn, Square bk, Color side, int n) {
    bool probed = bitbases_probe(wk, pawn, bk, side) != 0;
    wins[side] += probed;
    solvedWins[side] += graph->win[n];
    if (probed != graph->win[n] && ++mismatches <= 5)
      ADD_FAILURE() << kpk_fen(wk, pawn, bk, side) << (graph->valid[n] ? "" : " (impossible)") << " reads "
                    << probed;
  });
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(wins[WHITE], solvedWins[WHITE]);
  EXPECT_EQ(wins[BLACK], solvedWins[BLACK]);
  EXPECT_EQ(wins[WHITE], 62480);
  EXPECT_EQ(wins[BLACK], 48802);
}

}  // namespace
