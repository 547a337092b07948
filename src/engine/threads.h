// The pool of search threads: each parked between searches, each running one search worker; the
// search context the pool owns, the start of a search from the loop's position and the hand-over of
// its result.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"
#include "position/position.h"
#include "search/search.h"

struct ThreadControl;
struct ThreadPool;

// Work other than a search for a pool thread: job(pool, idx, arg) runs on thread idx.
using ThreadJob = void (*)(ThreadPool* pool, int idx, void* arg);

// The workers are ctx.workers[0 .. ctx.numWorkers); index 0 is the main thread. cmhTables holds one
// counter-move-history table per NUMA node index (only node 0 while threads are not bound). One engine
// owns one pool; its table, tablebases and output are reached through ctx.
struct ThreadPool {
  SearchContext ctx;
  ThreadControl* control[MAX_THREADS];
  Event initEvent;
  CounterMoveHistory** cmhTables;
  int numCmhTables;
  // Whether the threads are bound to nodes and take their memory node-locally. Fixed while any thread
  // lives: the NUMA setting changes only by ending every thread first, so each table is released by
  // the allocator that gave it.
  bool numaEnabled;
  const NumaTopology* numa;  // the nodes the threads bind to
  std::atomic<bool> jobCancelled;
  // Raised by a job before its last line, as a search raises moveSent before "bestmove": a command read
  // after that line finds the job winding down and waits for it.
  std::atomic<bool> jobEnding;
  // Whether the work the loop last gave the main thread is a command job (loop thread only).
  bool mainRunsJob;
  // The option values of the searches a job runs, taken when the job started; the job draws its
  // weakening from its own copy of the generator, which the loop may reseed meanwhile.
  SearchOptions jobSearchOptions;
  SkillRandom jobSkillRng;
};

inline int threads_count(const ThreadPool* pool) { return pool->ctx.numWorkers; }
inline Worker* thread_worker(const ThreadPool* pool, int idx) { return pool->ctx.workers[idx]; }

// Makes the pool exactly n threads; 0 ends all of them. numa tells whether the threads are bound to
// nodes; it takes effect only when the pool starts from no thread.
void threads_set_number(ThreadPool* pool, int n, bool numa);
// Starts a search from pos under limits and the option values opts, its weakening drawn from rng;
// returns at once.
void start_thinking(ThreadPool* pool, const Position* pos, const LimitsType* limits, const SearchOptions* opts,
                    SkillRandom* rng);
// Waits until the main thread has finished its search (at once when none runs).
void threads_wait_search_finished(ThreadPool* pool);
// True when the main thread has finished its search (or none was started). A search that has printed
// its "bestmove" line is waited for: it is only winding down.
bool thread_main_idle(ThreadPool* pool);
inline uint64_t threads_nodes_searched(const ThreadPool* pool) { return search_nodes(&pool->ctx); }
// "stop": ends a running search (waking a main thread that finished a ponder or infinite search early).
void threads_stop(ThreadPool* pool);
// "ponderhit": the ponder search becomes a normal one under its clock.
void threads_ponderhit(ThreadPool* pool);
// Stops a running search as "stop" does and waits until it has printed its move.
void threads_stop_and_wait(ThreadPool* pool);
// Forgets everything learned by earlier searches: table, histories, the previous score.
void search_clear(ThreadPool* pool);
// A new game: besides what search_clear forgets, the node budget of "nodestime" starts again.
void threads_new_game(ThreadPool* pool);
// Adds to rm a move to ponder on from the table; true when rm now has a second move.
bool extract_ponder_from_tt(RootMove* rm, Worker* th);

// job runs on thread idx, which must be idle; the call returns at once and thread_wait_idle(idx)
// waits until the job is done.
void thread_run_job(ThreadPool* pool, int idx, ThreadJob job, void* arg);
void thread_wait_idle(ThreadPool* pool, int idx);

// Long commands ("bench", "perft", "genfens") run as a job of the main thread so that the loop keeps
// reading. Such a job counts as a search: the context's signals.searching is set, "stop" and "quit" end
// it, "isready" is answered at once, and threads_wait_search_finished waits for it. opts are the option
// values its searches use, rng the generator they copy.
void threads_start_job(ThreadPool* pool, ThreadJob job, void* arg, const SearchOptions* opts, const SkillRandom* rng);
// Whether the running work of the main thread is such a job (and not a search).
bool threads_job_running(const ThreadPool* pool);
// Raised by "stop" (and by everything that stops a search) for the running job; lowered when the
// next job starts. A relaxed load, cheap enough to poll inside a perft tree. Where the threads take
// turns on one, the poll is also the command loop's turn, so that the "stop" can arrive at all.
inline bool job_cancelled(const ThreadPool* pool) {
  os_thread_yield();
  return pool->jobCancelled.load(std::memory_order_relaxed);
}
// Called by a job just before it prints its last line; from then on it touches nothing the loop uses.
inline void job_ending(ThreadPool* pool) { pool->jobEnding.store(true, std::memory_order_release); }
// From a job of the main thread: one search from pos under limits, as start_thinking runs it but on
// the calling thread; returns once its "bestmove" line is printed.
void job_search(ThreadPool* pool, const Position* pos, const LimitsType* limits);

// Clears the transposition table with every thread of the pool at once, each one contiguous slice
// ("ucinewgame", "Clear Hash").
void threads_clear_tt(ThreadPool* pool);
// Touches every page of a table just allocated the same way, so that its pages are backed before the
// next search and, with NUMA binding on, on the nodes of the threads that bind to them.
void threads_touch_new_tt(ThreadPool* pool);
