// The pool of search threads: each parked between searches, each running one search worker; the
// search context the pool owns, the start of a search from the loop's position and the hand-over of
// its result.
#pragma once

#include <atomic>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "position/position.h"
#include "search/search.h"

// An auto-reset event: a signal wakes one waiter, or the next one to wait, and is then consumed.
struct Event {
  std::mutex mutex;
  std::condition_variable cv;
  bool signalled = false;
};
void event_signal(Event* e);
void event_wait(Event* e);

struct ThreadControl;

// The workers are ctx.workers[0 .. ctx.numWorkers); index 0 is the main thread. cmhTables holds one
// counter-move-history table per NUMA node index (only node 0 while threads are not bound).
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
  std::atomic<bool> jobCancelled;
};
extern ThreadPool Threads;

inline int threads_count() { return Threads.ctx.numWorkers; }
inline Worker* thread_worker(int idx) { return Threads.ctx.workers[idx]; }

// Makes the pool exactly n threads; 0 ends all of them. numa tells whether the threads are bound to
// nodes; it takes effect only when the pool starts from no thread.
void threads_set_number(int n, bool numa);
// Starts a search from pos under limits and the option values opts; returns at once.
void start_thinking(const Position* pos, const LimitsType* limits, const SearchOptions* opts);
// Waits until the main thread has finished its search (at once when none runs).
void threads_wait_search_finished();
// True when the main thread has finished its search (or none was started).
bool thread_main_idle();
inline uint64_t threads_nodes_searched() { return search_nodes(&Threads.ctx); }
// "stop": ends a running search (waking a main thread that finished a ponder or infinite search early).
void threads_stop();
// "ponderhit": the ponder search becomes a normal one under its clock.
void threads_ponderhit();
// Stops a running search as "stop" does and waits until it has printed its move.
void threads_stop_and_wait();
// Forgets everything learned by earlier searches: table, histories, the previous score.
void search_clear();
// A new game: besides what search_clear forgets, the node budget of "nodestime" starts again.
void threads_new_game();
// Adds to rm a move to ponder on from the table; true when rm now has a second move.
bool extract_ponder_from_tt(RootMove* rm, Worker* th);

// Work other than a search for a pool thread: job(idx, arg) runs on thread idx, which must be idle;
// the call returns at once and thread_wait_idle(idx) waits until the job is done.
using ThreadJob = void (*)(int idx, void* arg);
void thread_run_job(int idx, ThreadJob job, void* arg);
void thread_wait_idle(int idx);

// Long commands ("bench", "perft") run as a job of the main thread so that the loop keeps reading.
// Such a job counts as a search: the context's signals.searching is set, "stop" and "quit" end it,
// "isready" is answered at once, and threads_wait_search_finished waits for it. opts are the option
// values its searches use.
void threads_start_job(ThreadJob job, void* arg, const SearchOptions* opts);
// Whether the running work of the main thread is such a job (and not a search).
bool threads_job_running();
// Raised by "stop" (and by everything that stops a search) for the running job; lowered when the
// next job starts. A relaxed load, cheap enough to poll inside a perft tree.
inline bool job_cancelled() { return Threads.jobCancelled.load(std::memory_order_relaxed); }
// From a job of the main thread: one search from pos under limits, as start_thinking runs it but on
// the calling thread; returns once its "bestmove" line is printed.
void job_search(const Position* pos, const LimitsType* limits);

// Clears the transposition table with every thread of the pool at once, each one contiguous slice
// ("ucinewgame", "Clear Hash").
void threads_clear_tt();
// Touches every page of a table just allocated the same way, so that its pages are backed before the
// next search and, with NUMA binding on, on the nodes of the threads that bind to them.
void threads_touch_new_tt();
