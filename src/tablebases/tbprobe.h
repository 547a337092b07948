// Endgame tablebases: discovery and mapping of table files, win/draw/loss and distance-to-zero probes,
// and the ranking of root moves by their tablebase results.
#pragma once

#include <cstdint>

#include "position/position.h"

// The tables of one engine; every function below takes the registry first.
struct TbRegistry;
// An empty registry (null when memory is short), and its release with every table it holds.
TbRegistry* TB_create();
void TB_destroy(TbRegistry* reg);
// Largest number of pieces (kings included) of any registered table; 0 when none is registered.
int TB_max_cardinality(const TbRegistry* reg);

// Search-wide settings, decided by TB_rank_root_moves at every search start.
struct TbSearchSettings {
  int cardinality;  // probe only positions with at most this many pieces; 0 disables probing
  int probeDepth;   // minimum remaining depth of a probe when the piece count equals cardinality
  int useRule50;    // the fifty-move rule is respected
  int rootInTB;     // the root moves carry tablebase ranks
};

// (Re)discovers the tables in the ";"-separated directories of path, releasing every earlier table, and
// returns how many it found. An empty path or "<empty>" registers nothing. Must not run while a search
// uses the tables.
int TB_init(TbRegistry* reg, const char* path);
// Releases every table (TB_init does it itself before rebuilding).
void TB_free(TbRegistry* reg);

// Win/draw/loss of the position (-2 .. 2) for the side to move; *success is 0 when the probe failed,
// 1 when it succeeded and 2 when the value is reached by a capture. The position must have no castling
// rights. When movesMade is given, the moves the probe makes are added to it (the search counts them
// as nodes).
int TB_probe_wdl(TbRegistry* reg, Position* pos, int* success, uint64_t* movesMade = nullptr);
// Distance to zeroing: 0 for a draw, positive for a win, negative for a loss, of magnitude 1 + the plies to
// the next capture or pawn move (101 + those plies where the fifty-move rule turns the result into a draw).
// *success as above, or -1 when the value came from a search of the other side's table: any non-zero
// flag is success. Only on the thread that ranks root moves.
int TB_probe_dtz(TbRegistry* reg, Position* pos, int* success);

// Ranks the root moves list[0..count) into their value fields and sorts them by rank, highest first,
// when the root qualifies; returns the search-wide settings that follow from the tablebase options.
TbSearchSettings TB_rank_root_moves(TbRegistry* reg, Position* pos, ExtMove* list, int count, int probeLimit,
                                    int use50MoveRule, int probeDepth);
