// Specialised knowledge of particular material configurations: evaluation functions that replace the
// whole evaluation, and scaling functions that set the scale factor of the endgame half.
#pragma once

#include "position/position.h"

// Evaluation functions return a Value from the side to move's point of view (no tempo); scaling
// functions return a scale factor in 1/64 units, or ScaleNone when their rule does not apply.
using EndgameFunc = int (*)(const Position* pos, Color strongSide);

// Indices used by the material entry: 1..9 evaluation functions, 10..21 scaling functions, 0 none.
constexpr int NumEndgameFuncs = 22;
extern const EndgameFunc endgame_funcs[NumEndgameFuncs];
