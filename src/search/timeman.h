// Time management: the optimum and maximum thinking time of a move under a clock, the periodic time
// and node check inside the search, and the stop decision between iterations.
#pragma once

#include <cstdint>

#include "core/clock.h"
#include "position/position.h"
#include "search/search.h"

enum : int { TimeOptimum = 0, TimeMaximum = 1 };

// The share of myTime for the current move at game ply ply with movesToGo moves to the next control.
int time_remaining(int myTime, int movesToGo, int ply, int slowMover, int kind);
// Sets the context's time budgets from its limits and options for side us at game ply ply (may
// rewrite the limits' clock fields into nodes under "nodestime").
void time_init(SearchContext* ctx, Color us, int ply);
// Milliseconds since "go", or the nodes searched by all threads under "nodestime".
int time_elapsed(const SearchContext* ctx);
// True when no movetime, mate, depth, nodes or infinite limit is set.
bool time_control_in_force(const LimitsType* limits);
// The check run every few thousand nodes; may raise the stop signal.
void check_time(SearchContext* ctx);
// Whether th must end its search now that stop may be raised. The main thread first completes its
// first iteration, which takes well under a millisecond: until then it has no move but the first one
// generated.
inline bool search_must_stop(const Worker* th) {
  return search_stopped(th->ctx) && (th->completedDepth > 0 || th->threadIdx != 0);
}
// The main thread's decision after a completed iteration under time control, from the best line's score
// (its first root move's); may raise stop or stopOnPonderhit.
void time_iteration_decision(Worker* mainThread, Move easyMove);
