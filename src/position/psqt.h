// Piece values and piece-square tables: material plus placement for every piece on every square.
// do_move keeps their sum incrementally in each state entry.
#pragma once

#include "core/types.h"

extern Score psqt[16][64];

// Fills PieceValue's black half, NonPawnPieceValue and psqt; part of the start-up sequence.
void psqt_init();
