// Multi-threaded searches, in process and through the binary; these suites also run under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "core/clock.h"
#include "engine/threads.h"
#include "movegen/movegen.h"
#include "search/tt.h"
#include "support/engine_shell.h"
#include "support/fen.h"
#include "support/parallel.h"
#include "support/uci_driver.h"

namespace {

// Every test drives the pool of an engine of its own.
struct ThreadedSearch : testing::Test {
  CapturedEngine e;
  Engine* eng = e.eng;
  ThreadPool* pool = &e.eng->pool;

  void SetUp() override { process_delayed_settings(eng); }
  void set_threads(int n) {
    settings_wish(eng, eng->wished.ttSize, n);
    process_delayed_settings(eng);
    ASSERT_EQ(threads_count(pool), n);
  }
  // Each search is started with limits of its own and the options as they stand.
  void start(Position* pos, LimitsType limits) {
    limits.startTime = now_ms();
    SearchOptions opts = search_options(eng);
    start_thinking(pool, pos, &limits, &opts, &eng->skillRng);
  }
  static LimitsType limits_with(int LimitsType::*field, int value) {
    LimitsType limits;
    limits_clear(&limits);
    limits.*field = value;
    return limits;
  }
  void wait() { threads_wait_search_finished(pool); }
  Worker* main_worker() const { return thread_worker(pool, 0); }
  static bool legal(Position* pos, Move m) { return is_legal_move(pos, m); }
};

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

TEST_F(ThreadedSearch, FourThreadsPlayLegalMovesAndFindTheMate) {
  set_threads(4);
  const char* fens[] = {StartFEN, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
                        "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 11"};
  for (const char* fen : fens) {
    SCOPED_TRACE(fen);
    auto tp = make_position(fen);
    // Deep enough that the search outlasts the helpers' wake-up on a loaded machine (at depth 9 the
    // start position took 4 ms and the main thread sometimes finished before any helper ran).
    start(&tp->pos, limits_with(&LimitsType::depth, 11));
    wait();
    EXPECT_EQ(main_worker()->completedDepth, 11);
    EXPECT_TRUE(legal(&tp->pos, main_worker()->rootMoves.move[0].pv[0]));
    // The helpers searched too (where threads take turns, a short search may end before their turn).
    if (ThreadsRunAtOnce) {
      EXPECT_GT(threads_nodes_searched(pool), main_worker()->nodes.load());
    }
  }

  auto tp = make_position("6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1");
  start(&tp->pos, limits_with(&LimitsType::mate, 1));
  wait();
  EXPECT_EQ(main_worker()->rootMoves.move[0].score, VALUE_MATE - 2);
  EXPECT_EQ(main_worker()->rootMoves.move[0].pv[0], make_move(SQ_A1, SQ_A8));
}

TEST_F(ThreadedSearch, StopAndPonderhitEndSearchesThatWouldNotEnd) {
  set_threads(3);
  auto tp = make_position(StartFEN);
  start(&tp->pos, limits_with(&LimitsType::infinite, 1));
  sleep_ms(200);
  EXPECT_FALSE(thread_main_idle(pool));
  threads_stop(pool);
  wait();
  EXPECT_EQ(pool->ctx.signals.searching, 0);

  // A ponder search that has run out of work sleeps until "ponderhit".
  auto mate = make_position("6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1");
  LimitsType ponder = limits_with(&LimitsType::ponder, 1);
  ponder.time[WHITE] = ponder.time[BLACK] = 100000;
  start(&mate->pos, ponder);
  sleep_ms(500);
  EXPECT_FALSE(thread_main_idle(pool));
  threads_ponderhit(pool);
  wait();
  EXPECT_EQ(main_worker()->rootMoves.move[0].pv[0], make_move(SQ_A1, SQ_A8));

  // A new search started while one runs: the running one is stopped and awaited first.
  start(&tp->pos, limits_with(&LimitsType::infinite, 1));
  sleep_ms(50);
  threads_stop_and_wait(pool);
  start(&tp->pos, limits_with(&LimitsType::depth, 4));
  wait();
  EXPECT_EQ(main_worker()->completedDepth, 4);
}

TEST_F(ThreadedSearch, PoolResizesAndClearsOnlyBetweenSearches) {
  set_threads(4);
  set_threads(1);
  EXPECT_EQ(threads_count(pool), 1);
  set_threads(2);

  auto tp = make_position(StartFEN);
  start(&tp->pos, limits_with(&LimitsType::infinite, 1));
  // Enough nodes that the sampled start of the table holds entries of this search, however slowly the
  // build runs (the first iterations take much longer under ThreadSanitizer).
  for (int waited = 0; threads_nodes_searched(pool) < 300000 && waited < 60000; waited += 10) sleep_ms(10);
  // A clear asked for during the search waits for its end.
  request_search_clear(eng, true);
  threads_stop(pool);
  wait();
  EXPECT_GT(tt_hashfull(&eng->tt), 0);
  run_pending_work(eng);
  EXPECT_EQ(tt_hashfull(&eng->tt), 0);
  for (int i = 0; i < threads_count(pool); i++) EXPECT_EQ(thread_worker(pool, i)->hist.history[W_KNIGHT][SQ_F3], 0);
}

// "ucinewgame" and "Clear Hash" clear the table with every thread of the pool, each its own slice, and
// a new table is cleared the same way as soon as it is allocated.
TEST_F(ThreadedSearch, TableClearedBySeveralThreadsHasEveryClusterEmpty) {
  const TranspositionTable* tt = &eng->tt;
  auto count_used = [tt] {
    uint64_t used = 0;
    static const TTCluster empty{};
    for (uint64_t i = 0; i <= tt->mask; i++) used += std::memcmp(&tt->table[i], &empty, sizeof empty) != 0;
    return used;
  };
  for (int threads : {3, 8}) {
    SCOPED_TRACE(threads);
    set_threads(threads);
    settings_wish(eng, threads == 3 ? 5 : 32, threads);  // 5 MiB: fewer 2 MiB blocks than threads
    process_delayed_settings(eng);
    EXPECT_EQ(count_used(), 0u);
    std::memset(static_cast<void*>(tt->table), 0x5A, (tt->mask + 1) * sizeof(TTCluster));
    threads_clear_tt(pool);
    EXPECT_EQ(count_used(), 0u);

    // Through "ucinewgame", after a search has filled part of the table.
    auto tp = make_position(StartFEN);
    start(&tp->pos, limits_with(&LimitsType::depth, 8));
    wait();
    EXPECT_GT(count_used(), 0u);
    request_search_clear(eng, true);
    EXPECT_EQ(count_used(), 0u);
  }
}

TEST(ThreadedUci, SearchCommandsWithFourThreads) {
  UciDriver e;
  ASSERT_TRUE(start_engine(&e));
  e.send("setoption name Threads value 4");
  e.send("isready");
  ASSERT_TRUE(e.expect("readyok", ReplyTimeoutMs));
  e.send("position startpos moves e2e4 e7e5");
  e.send("go depth 10");
  ASSERT_TRUE(e.expect("bestmove ", 4 * ReplyTimeoutMs));
  e.send("go wtime 2000 btime 2000 winc 20 binc 20");
  ASSERT_TRUE(e.expect("bestmove ", 4 * ReplyTimeoutMs));
  e.send("go infinite");
  e.send("setoption name Threads value 2");
  e.send("setoption name Hash value 8");
  e.send("isready");
  ASSERT_TRUE(e.expect("readyok", ReplyTimeoutMs));
  e.send("go ponder wtime 1000 btime 1000");  // stops the infinite search first
  ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs));
  e.send("ponderhit");
  ASSERT_TRUE(e.expect("bestmove ", 4 * ReplyTimeoutMs));
  e.send("go movetime 200");
  e.send("quit");
  ASSERT_TRUE(e.expect("bestmove ", 4 * ReplyTimeoutMs));
  // Under ThreadSanitizer a reported race ends the engine with a non-zero code.
  EXPECT_EQ(e.wait_exit(4 * ReplyTimeoutMs), 0);
}
