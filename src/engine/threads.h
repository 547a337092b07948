// The pool of search threads: each parked between searches, each owning its position, stacks and
// tables; the start of a search from the loop's position and the hand-over of its result.
#pragma once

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
