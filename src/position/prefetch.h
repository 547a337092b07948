// Cache hints issued by do_move for the per-thread pawn and material hash entries of the new position.
// Hints only: nothing depends on them for correctness.
#pragma once

#include <cstdint>

#include "eval/material.h"
#include "eval/pawns.h"
#include "position/position.h"

// The address is formed as an integer: a position without tables (a bare test position) must not
// do pointer arithmetic on a null pointer, and a prefetch of any address is harmless.
inline void prefetch_pawn_entry(const Position* pos, Key pawnKey) {
  uintptr_t at = reinterpret_cast<uintptr_t>(pos->pawnTable) + (pawnKey & (PawnTableSize - 1)) * sizeof(PawnEntry);
  __builtin_prefetch(reinterpret_cast<const void*>(at));
}
inline void prefetch_material_entry(const Position* pos, Key materialKey) {
  uintptr_t at = reinterpret_cast<uintptr_t>(pos->materialTable) + (materialKey >> 51) * sizeof(MaterialEntry);
  __builtin_prefetch(reinterpret_cast<const void*>(at));
}
