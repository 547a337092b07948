// The pool of search threads: each parked between searches, each owning its position, stacks and
// tables; the start of a search from the loop's position and the hand-over of its result.
#pragma once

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

struct ThreadPool {
  Position* pos[MAX_THREADS];
  int numThreads;
  Event initEvent;
};
extern ThreadPool Threads;

// One counter-move-history table per NUMA node index (only node 0 while threads are not bound).
extern CounterMoveHistory** cmh_tables;
extern int num_cmh_tables;

// Creates the thread of index idx and returns once it has registered its record.
void thread_create(int idx);
// Makes the pool exactly n threads; 0 ends all of them.
void threads_set_number(int n);
// Starts a search from pos with the current Limits; returns at once.
void start_thinking(Position* pos);
void thread_wait_for_search_finished(Position* pos);
// True when the main thread has finished its search (or none was started).
bool thread_main_idle();
uint64_t threads_nodes_searched();
uint64_t threads_tb_hits();
// "stop": ends a running search (waking a main thread that finished a ponder or infinite search early).
void threads_stop();
// "ponderhit": the ponder search becomes a normal one under its clock.
void threads_ponderhit();
// Stops a running search as "stop" does and waits until it has printed its move.
void threads_stop_and_wait();
// Forgets everything learned by earlier searches: table, histories, the previous score.
void search_clear();
// Adds to rm a move to ponder on from the table; true when rm now has a second move.
bool extract_ponder_from_tt(RootMove* rm, Position* pos);

// Work other than a search for a pool thread: job(idx, arg) runs on thread idx, which must be idle;
// the call returns at once and thread_wait_idle(idx) waits until the job is done.
using ThreadJob = void (*)(int idx, void* arg);
void thread_run_job(int idx, ThreadJob job, void* arg);
void thread_wait_idle(int idx);

// Long commands ("bench", "perft") run as a job of the main thread so that the loop keeps reading.
// Such a job counts as a search: Signals.searching is set, "stop" and "quit" end it, "isready" is
// answered at once, and thread_wait_for_search_finished waits for it. The search options in force
// when it starts are the ones its searches use.
void threads_start_job(ThreadJob job, void* arg);
// Whether the running work of the main thread is such a job (and not a search).
bool threads_job_running();
// Raised by "stop" (and by everything that stops a search) for the running job; lowered when the
// next job starts. A relaxed load, cheap enough to poll inside a perft tree.
extern std::atomic<bool> JobCancelled;
inline bool job_cancelled() { return JobCancelled.load(std::memory_order_relaxed); }
// From a job of the main thread: one search from pos under the current Limits, as start_thinking runs
// it but on the calling thread; returns once its "bestmove" line is printed.
void job_search(Position* pos);

// Clears the transposition table with every thread of the pool at once, each one contiguous slice
// ("ucinewgame", "Clear Hash").
void threads_clear_tt();
// Touches every page of a table just allocated the same way, so that its pages are backed before the
// next search and, with NUMA binding on, on the nodes of the threads that bind to them.
void threads_touch_new_tt();
