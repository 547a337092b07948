// A position built from a FEN for tests, with its own state entries and move buffer.
#pragma once

#include <memory>
#include <vector>

#include "position/position.h"

constexpr int TestMoveBufferSize = 10000;

struct TestPosition {
  Position pos{};
  BoardState states[STATE_STACK_SIZE]{};
  ExtMove moves[TestMoveBufferSize]{};
};

// The root is entry 5 of the state array so that the entries before it exist, as in the engine.
inline std::unique_ptr<TestPosition> make_position(const char* fen, bool chess960 = false) {
  auto tp = std::make_unique<TestPosition>();
  tp->pos.st = &tp->states[5];
  pos_set(&tp->pos, fen, chess960);
  return tp;
}

inline constexpr const char* StartFEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

#include <string>

#include "movegen/movegen.h"

// The legal move whose coordinate text is text (castling in the position's own notation), or MOVE_NONE.
inline Move find_move(const Position* pos, const std::string& text) {
  ExtMove list[MAX_MOVES];
  ExtMove* end = generate_legal(pos, list);
  char buf[8];
  for (ExtMove* m = list; m < end; m++)
    if (text == uci_move(buf, m->move, pos->chess960)) return m->move;
  return MOVE_NONE;
}

inline bool is_legal_move(const Position* pos, Move move) {
  ExtMove list[MAX_MOVES];
  ExtMove* end = generate_legal(pos, list);
  for (ExtMove* m = list; m < end; m++)
    if (m->move == move) return true;
  return false;
}

inline std::string fen_of(const Position* pos) {
  char buf[128];
  pos_fen(pos, buf);
  return buf;
}
