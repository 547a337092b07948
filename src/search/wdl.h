// Win/draw/loss odds of a search score for "UCI_ShowWDL": a model of the score and the material on the
// board, fitted on the engine's own games (tools/wdl), printed per mille after the score of "info" lines.
#pragma once

#include <cstddef>

#include "position/position.h"

struct WdlOdds {
  int win, draw, loss;  // per mille, summing to 1000
};

// The material the model reads the game phase from: pawn 1, knight and bishop 3, rook 5, queen 9, both
// sides together (78 at the start).
int wdl_material(const Position* pos);

// The odds of the side a score belongs to. Mate scores are certain; tbScore marks a score that stands
// for a tablebase result, which is certain too (a win, a loss, or a draw for anything in between).
WdlOdds wdl_odds(Value v, int material, bool tbScore);

// Appends " wdl W D L" for the score to buf (of size bytes); returns the number of characters written.
int wdl_format(char* buf, size_t size, Value v, int material, bool tbScore);
