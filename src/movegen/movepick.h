// The move picker hands the search one pseudo-legal move at a time in cut-off order, generating only
// when needed; its state lives in the node's Stack entry. Also the history statistics it orders by.
#pragma once

#include "position/position.h"

enum PickerStage : uint8_t {
  MAIN_TT, CAPTURES_INIT, GOOD_CAPTURES, KILLERS, COUNTERMOVE, QUIET_INIT, QUIET, BAD_CAPTURES,
  EVASION_TT, EVASION_INIT,
  QSEARCH_WITH_CHECKS_TT, QCAPTURES_CHECKS_INIT, QCAPTURES_CHECKS, QCHECKS,
  QSEARCH_NO_CHECKS_TT, QCAPTURES_NO_CHECKS_INIT, REMAINING,
  RECAPTURES_INIT, RECAPTURES,
  PROBCUT_TT, PROBCUT_INIT, PROBCUT_CAPTURES,
};
static_assert(BAD_CAPTURES == 7 && EVASION_TT == 8 && REMAINING == 16 && PROBCUT_CAPTURES == 21);

// Picker set-up for a node of the main search, of the quiescence search and for ProbCut.
void mp_init(const Position* pos, Move ttMove, Depth depth);
void mp_init_q(const Position* pos, Move ttMove, Depth depth, Square recaptureSquare);
void mp_init_pc(const Position* pos, Move ttMove, Value threshold);

// The next move of the node's sequence, or MOVE_NONE once it is exhausted (and on every later call).
Move next_move(const Position* pos);

// Scores the quiet moves between the node's cur and endMoves by their history statistics.
void score_quiets(const Position* pos);

// History entries move towards 32 x bonus and stay within +-32 x D; a bonus of 324 or more is ignored.
constexpr int HistoryBonusLimit = 324;
constexpr int HistoryDivisor = 324;
constexpr int CounterMoveHistoryDivisor = 936;

inline void history_update(int* v, int bonus) {
  int b = bonus < 0 ? -bonus : bonus;
  if (b >= HistoryBonusLimit) return;
  *v = *v - *v * b / HistoryDivisor + 32 * bonus;
}

// Counter-move histories are shared by all threads of a node and read and written without locks;
// a lost or mixed update only changes move ordering. Every access goes through these two.
inline int cmh_read(const PieceToHistory* slice, Piece pc, Square to) { return (*slice)[pc][to]; }
inline void cmh_update(PieceToHistory* slice, Piece pc, Square to, int bonus) {
  int b = bonus < 0 ? -bonus : bonus;
  if (b >= HistoryBonusLimit) return;
  int v = (*slice)[pc][to];
  (*slice)[pc][to] = v - v * b / CounterMoveHistoryDivisor + 32 * bonus;
}
