// Win/draw knowledge of king and pawn against king, one bit per position, computed at start-up.
// Positions are probed normalised: the side with the pawn plays White and the pawn is on files a-d.
#pragma once

#include "core/types.h"

// Builds the table by retrograde iteration; part of the start-up sequence, before any search.
void bitbases_init();

// Nonzero when the position (white king, white pawn on files a-d and ranks 2-7, black king, side to
// move) is a win for White; draws and impossible placements read as zero.
int bitbases_probe(Square whiteKing, Square pawn, Square blackKing, Color side);
