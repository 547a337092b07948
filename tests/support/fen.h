// A position built from a FEN for tests, with its own state stack and move buffer.
#pragma once

#include <memory>
#include <vector>

#include "position/position.h"

struct TestPosition {
  Position pos{};
  Stack stack[STACK_SIZE]{};
  ExtMove moves[MOVE_BUFFER_SIZE]{};
};

// The root is entry 5 of the stack so that the entries before it exist, as in the engine.
inline std::unique_ptr<TestPosition> make_position(const char* fen, bool chess960 = false) {
  auto tp = std::make_unique<TestPosition>();
  tp->pos.stack = tp->stack;
  tp->pos.moveList = tp->moves;
  tp->pos.st = &tp->stack[5];
  pos_set(&tp->pos, fen, chess960);
  tp->stack[4].endMoves = tp->moves;
  return tp;
}

inline constexpr const char* StartFEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
