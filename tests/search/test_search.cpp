// The search's tables derived from its constants, history update bounds, score text, root-move
// ordering, the draw test and a whole search on a worker of its own.
#include <gtest/gtest.h>

#include <memory>

#include "core/clock.h"
#include "movegen/movepick.h"
#include "search/search.h"
#include "search/tt.h"
#include "support/worker.h"

TEST(SearchTables, ReductionsAndFutilityMoveCounts) {
  auto tables = std::make_unique<SearchTables>();
  search_tables_update(tables.get(), &HandTunedSearchParams);
  const auto& Reductions = tables->reductions;
  const auto& FutilityMoveCounts = tables->futilityMoveCounts;
  struct Case {
    int d, m, nonPvNotImproving, nonPvImproving, pv;
  } cases[] = {{8, 10, 3, 2, 1}, {63, 63, 10, 9, 8}, {3, 4, 1, 1, 0}, {1, 40, 0, 0, 0}, {40, 1, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d * 100 + c.m);
    EXPECT_EQ(Reductions[NonPV][0][c.d][c.m], c.nonPvNotImproving);
    EXPECT_EQ(Reductions[NonPV][1][c.d][c.m], c.nonPvImproving);
    EXPECT_EQ(Reductions[PV][0][c.d][c.m], c.pv);
    EXPECT_EQ(Reductions[PV][1][c.d][c.m], c.pv);
  }
  const int fmc0[16] = {2, 3, 5, 7, 11, 16, 21, 28, 35, 42, 51, 60, 70, 80, 91, 103};
  const int fmc1[16] = {3, 5, 8, 12, 18, 25, 33, 42, 52, 62, 74, 87, 101, 115, 131, 147};
  for (int d = 0; d < 16; d++) {
    EXPECT_EQ(FutilityMoveCounts[0][d], fmc0[d]) << d;
    EXPECT_EQ(FutilityMoveCounts[1][d], fmc1[d]) << d;
  }
}

// The tables are remade when the set differs from the one they were made from, and only then: a
// search that starts with the set of the last one does not recompute them.
TEST(SearchTables, RemadeOnlyForAnotherSet) {
  auto tables = std::make_unique<SearchTables>();
  search_tables_update(tables.get(), &HandTunedSearchParams);
  const int handTuned = tables->reductions[NonPV][0][20][20];
  tables->reductions[NonPV][0][20][20] = -1;
  search_tables_update(tables.get(), &HandTunedSearchParams);
  EXPECT_EQ(tables->reductions[NonPV][0][20][20], -1) << "same set: kept";

  SearchParams other = HandTunedSearchParams;
  other.lmrFactor = 800;
  other.fmcBase = 4000;
  search_tables_update(tables.get(), &other);
  EXPECT_GT(tables->reductions[NonPV][0][20][20], handTuned);
  EXPECT_EQ(tables->futilityMoveCounts[0][1], int(4.0 + 0.773));
  EXPECT_EQ(tables->madeFrom, other);
  search_tables_update(tables.get(), &HandTunedSearchParams);
  EXPECT_EQ(tables->reductions[NonPV][0][20][20], handTuned);
}

TEST(SearchOutput, ScoreText) {
  struct Case {
    Value v;
    const char* text;
  } cases[] = {
      {248, "cp 100"}, {-3, "cp -1"}, {1, "cp 0"}, {-1, "cp 0"}, {31871, "cp 12851"},
      {VALUE_MATE - 2, "mate 1"}, {-(VALUE_MATE - 3), "mate -1"},
      {-VALUE_MATE, "mate 0"}, {VALUE_MATE - 10, "mate 5"},
  };
  char buf[24];
  for (const Case& c : cases) EXPECT_STREQ(uci_value(buf, c.v), c.text) << c.v;
}

TEST(SearchOutput, StableSortKeepsEqualScoresInOrder) {
  RootMove moves[5] = {};
  const int scores[5] = {-VALUE_INFINITE, 40, -VALUE_INFINITE, 40, 90};
  for (int i = 0; i < 5; i++) moves[i].score = scores[i], moves[i].pv[0] = Move(i + 1);
  stable_sort(moves, 5);
  const Move order[5] = {5, 2, 4, 1, 3};
  for (int i = 0; i < 5; i++) EXPECT_EQ(moves[i].pv[0], order[i]) << i;
}

TEST(HistoryStats, UpdatesStayWithinBounds) {
  auto tw = make_worker("rnbqkb1r/pppppppp/5n2/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 1 2");
  Worker* th = tw->th();
  const MoveHistory* hist = &th->hist;
  CounterMoveHistory* cmh = tw->cmh.get();
  Stack* ss = search_root_stack(th);
  // The previous moves' slices exist, as after real moves.
  (ss - 1)->cmhTable = &cmh[0][64 * B_KNIGHT + SQ_F6];
  (ss - 1)->currentMove = make_move(SQ_G8, SQ_F6);
  (ss - 2)->cmhTable = &cmh[0][64 * W_PAWN + SQ_E4];

  Move best = make_move(SQ_G1, SQ_F3);
  Move quiets[2] = {make_move(SQ_B1, SQ_C3), make_move(SQ_D2, SQ_D4)};
  for (int i = 0; i < 2000; i++) update_stats(th, ss, best, quiets, 2, 17 * 17 + 2 * 17 - 2);
  int h = hist->history[W_KNIGHT][SQ_F3];
  int c = cmh[0][64 * B_KNIGHT + SQ_F6][W_KNIGHT][SQ_F3];
  EXPECT_GT(h, 0);
  EXPECT_LE(h, 32 * 324);
  EXPECT_GE(hist->history[W_KNIGHT][SQ_C3], -32 * 324);
  EXPECT_LE(c, 32 * 936);
  EXPECT_GE(cmh[0][64 * B_KNIGHT + SQ_F6][W_PAWN][SQ_D4], -32 * 936);
  EXPECT_EQ(ss->killers[0], best);
  EXPECT_EQ(hist->counterMoves[B_KNIGHT][SQ_F6], best);

  // A bonus of 324 or more leaves the tables alone but still records killer and counter move.
  Move other = make_move(SQ_E2, SQ_E4);
  update_stats(th, ss, other, nullptr, 0, 18 * 18 + 2 * 18 - 2);
  EXPECT_EQ(hist->history[W_PAWN][SQ_E4], 0);
  EXPECT_EQ(ss->killers[0], other);
  EXPECT_EQ(ss->killers[1], best);
  EXPECT_EQ(hist->counterMoves[B_KNIGHT][SQ_F6], other);
}

TEST(DrawTest, FiftyMovesUnlessMated) {
  struct { const char* fen; bool draw; } fifty[] = {
      {"7k/6Q1/6K1/8/8/8/8/8 b - - 100 80", false},  // mated: checkmate takes precedence
      {"R5k1/8/8/6K1/8/8/8/8 b - - 100 80", true},   // in check, but with a move
      {"7k/8/6K1/8/8/8/8/6R1 b - - 100 80", true},
      {"7k/8/6K1/8/8/8/8/6R1 w - - 99 80", false},
  };
  for (auto c : fifty) {
    auto tp = make_position(c.fen);
    EXPECT_EQ(is_draw(&tp->pos, tp->moves), c.draw) << c.fen;
  }
}

// The search runs on a worker, a context and a table of its own, without any engine: the test owns
// everything the search writes.
TEST(WorkerSearch, FindsTheMateOnAWorkerOfItsOwn) {
  auto tw = make_worker("6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1");
  Worker* th = tw->th();
  SearchContext* ctx = tw->ctx.get();
  ExtMove list[MAX_MOVES];
  ExtMove* end = generate_legal(&th->pos, list);
  th->rootMoves.size = int(end - list);
  for (int i = 0; i < th->rootMoves.size; i++) {
    RootMove* rm = &th->rootMoves.move[i];
    rm->pvSize = 1;
    rm->pv[0] = list[i].move;
    rm->score = rm->previousScore = -VALUE_INFINITE;
  }
  limits_clear(&ctx->limits);
  ctx->limits.depth = 4;
  ctx->time.startTime = now_ms();

  testing::internal::CaptureStdout();
  thread_search(th);
  std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(th->completedDepth, 4);
  EXPECT_EQ(th->rootMoves.move[0].pv[0], make_move(SQ_A1, SQ_A8));
  EXPECT_EQ(th->rootMoves.move[0].score, VALUE_MATE - 2);
  EXPECT_GT(th->nodes.load(), 0u);
  EXPECT_EQ(search_nodes(ctx), th->nodes.load());
  EXPECT_NE(out.find("info depth 4 seldepth "), std::string::npos) << out;
  EXPECT_NE(out.find(" score mate 1 "), std::string::npos) << out;
  // The board is back at the root.
  EXPECT_EQ(th->pos.st, &th->states[5]);
}
