// In-process perft over the engine's own driver, for move-generation tests.
#pragma once

#include <cstdint>

#include "engine/benchmark.h"
#include "movegen/movegen.h"
#include "support/fen.h"

inline uint64_t perft_count(const char* fen, int depth, bool chess960 = false) {
  auto tp = make_position(fen, chess960);
  Position* pos = &tp->pos;
  if (depth <= 0) return 1;
  if (depth == 1) return uint64_t(generate_legal(pos, tp->moves) - tp->moves);
  return perft_helper(pos, tp->moves, depth - 2, 0);
}
