// Time management: the optimum and maximum thinking time of a move under a clock, the periodic time
// and node check inside the search, and the stop decision between iterations.
#pragma once

#include <cstdint>

#include "core/clock.h"
#include "position/position.h"

struct TimeManagement {
  TimePoint startTime;
  int optimumTime;
  int maximumTime;
  int64_t availableNodes;  // node budget of the game under "nodestime"; 0 until the first search
};
extern TimeManagement Time;

enum : int { TimeOptimum = 0, TimeMaximum = 1 };

// The share of myTime for the current move at game ply ply with movesToGo moves to the next control.
int time_remaining(int myTime, int movesToGo, int ply, int slowMover, int kind);
// Sets Time from Limits and the search options for side us at game ply ply (may rewrite Limits'
// clock fields into nodes under "nodestime").
void time_init(Color us, int ply);
// Milliseconds since "go", or the nodes searched by all threads under "nodestime".
int time_elapsed();
// True when no movetime, mate, depth, nodes or infinite limit is set.
bool time_control_in_force();
// The check run every few thousand nodes; may raise the stop signal.
void check_time();
// The decision after a completed iteration under time control; may raise stop or stopOnPonderhit.
void time_iteration_decision(const Position* pos, Value bestValue, Move easyMove);
