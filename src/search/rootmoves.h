// The moves at the root of a search with their scores and principal variations; each search thread
// keeps its own list.
#pragma once

#include "core/types.h"

struct RootMove {
  int pvSize;
  int score;
  int previousScore;
  int tbRank;
  Move pv[MAX_PLY];
};

struct RootMoves {
  int size;
  RootMove move[MAX_MOVES];
};
