// The built-in benchmark ("bench") and the move-path counter ("perft"), which runs through it.
#pragma once

#include <cstdint>

#include "position/position.h"

struct Engine;

// Arguments: hash MiB, threads, limit, position list ("default", "current" or a file), limit type.
// The list "current" is the engine's game position. Applies the settings and reads the list at once,
// then runs as a job of the main thread and returns: the run ends like a search
// (threads_wait_search_finished), and "stop" ends it early, without totals.
void benchmark(Engine* eng, const char* args);

// count plus the number of leaf positions exactly depth + 2 plies below pos; the move lists of the
// plies are generated from list on.
uint64_t perft_helper(Position* pos, ExtMove* list, int depth, uint64_t count);

// The 37 built-in benchmark positions.
extern const char* const BenchDefaults[37];
