// The static evaluation: a score for the side to move from material, placement, pawn structure,
// mobility, king safety, threats, passed pawns and specialised endgame knowledge.
#pragma once

#include <cstddef>

#include "position/position.h"

Value evaluate(Position* pos);

// Byte sizes of the per-thread pawn and material hash tables. The thread pool allocates them
// zero-filled, on the thread's own NUMA node, and stores them in pos->pawnTable and pos->materialTable.
size_t pawn_table_bytes();
size_t material_table_bytes();
