// Cache hints issued by do_move for the per-thread pawn and material hash entries of the new position.
// Hints only: nothing depends on them for correctness.
#pragma once

#include "position/position.h"

// TODO(#3): point these at the pawn and material tables once the evaluation caches exist.
inline void prefetch_pawn_entry(const Position*, Key) {}
inline void prefetch_material_entry(const Position*, Key) {}
