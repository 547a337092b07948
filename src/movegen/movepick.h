// The move picker hands the search one pseudo-legal move at a time in cut-off order, generating only
// when needed into the caller's part of the move buffer. Also the history statistics it orders by.
#pragma once

#include "core/relaxed.h"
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

constexpr int CorrectionTableSize = 16384;
// Correction entries stay within +-CorrectionLimit, in 1/CorrectionGrain of a score unit.
constexpr int CorrectionLimit = 16384;
constexpr int CorrectionGrain = 64;

inline void correction_update(int16_t* v, int bonus) {
  int b = bonus < 0 ? -bonus : bonus;
  *v = int16_t(*v + bonus - *v * b / CorrectionLimit);
}

// The history statistics one search thread orders its quiet moves by; the counter-move history is
// shared by the threads of a NUMA node.
struct MoveHistory {
  int16_t history[16][64];    // [piece][destination], within +-32 x 324 as history_update keeps it
  int16_t fromTo[2][4096];    // [colour][origin and destination]
  Move counterMoves[16][64];  // [piece][destination] of the previous move
  CounterMoveHistory* counterMoveHistory;
  // How far searches found the static evaluation off, by the side to move and a key of the position:
  // its pawns, its material, and the two moves that led to it (each as piece and destination).
  int16_t pawnCorrection[2][CorrectionTableSize];
  int16_t materialCorrection[2][CorrectionTableSize];
  int16_t continuationCorrection[16 * 64][16 * 64];
  int captureHistory[16][64][8];  // [piece][destination][type of the captured piece]
  int captureOrderWeight;         // in 1/128, the capture history's share in the capture order (0: none)
  bool learnedTablesUsed;  // a search has used the corrections or the capture history since the last clear
};

// The state of one node's move sequence. Moves are generated from list on; the node's children take
// the buffer from endMoves on.
struct MovePicker {
  const Position* pos;
  const MoveHistory* hist;
  const Move* killers;                // the node's two killers, read when their stage comes
  const PieceToHistory* conts[3];     // counter-move history slices of the moves 1, 2 and 4 plies back
  ExtMove* list;
  ExtMove* cur;
  ExtMove* endMoves;
  ExtMove* endBadCaptures;
  Move ttMove;
  Move countermove;
  Depth depth;
  Value threshold;
  uint8_t stage;
  uint8_t recaptureSquare;
};

// Picker set-up for a node of the main search (conts may hold null slices: before the root and after
// a null move), of the quiescence search and for ProbCut.
void mp_init(MovePicker* mp, const Position* pos, const MoveHistory* hist, ExtMove* list, Move ttMove, Depth depth,
             const Move* killers, Square prevSq, const PieceToHistory* const conts[3]);
void mp_init_q(MovePicker* mp, const Position* pos, const MoveHistory* hist, ExtMove* list, Move ttMove, Depth depth,
               Square recaptureSquare);
void mp_init_pc(MovePicker* mp, const Position* pos, ExtMove* list, Move ttMove, Value threshold);

// Every stage of next_move but the sorted quiet moves. CaptureHistory: the capture order may read the
// capture history (the search with the network's techniques); without it the table is never looked at.
template <bool CaptureHistory>
Move next_move_staged(MovePicker* mp);
extern template Move next_move_staged<false>(MovePicker*);
extern template Move next_move_staged<true>(MovePicker*);

// The next sorted quiet move not handed out before it (as table move, killer or counter move), or
// MOVE_NONE at the end of the list.
inline Move next_new_quiet(MovePicker* mp) {
  while (mp->cur < mp->endMoves) {
    Move move = (mp->cur++)->move;
    if (move != mp->ttMove && move != mp->killers[0] && move != mp->killers[1] && move != mp->countermove)
      return move;
  }
  return MOVE_NONE;
}

// The next move of the sequence, or MOVE_NONE once it is exhausted (and on every later call). Most
// calls hand out a sorted quiet move; that step is inline, the others are next_move_staged's.
template <bool CaptureHistory = false>
inline Move next_move(MovePicker* mp) {
  if (mp->stage == QUIET)
    if (Move move = next_new_quiet(mp)) return move;
  return next_move_staged<CaptureHistory>(mp);
}

// Scores the quiet moves between cur and endMoves by their history statistics.
void score_quiets(MovePicker* mp);

// History entries move towards 32 x bonus and stay within +-32 x D; a bonus of 324 or more is ignored.
constexpr int HistoryBonusLimit = 324;
constexpr int HistoryDivisor = 324;
constexpr int CounterMoveHistoryDivisor = 936;
static_assert(32 * HistoryDivisor <= INT16_MAX && 32 * CounterMoveHistoryDivisor <= INT16_MAX,
              "the quiet histories' 16-bit entries must hold their bound");

template <typename Entry>
inline void history_update(Entry* v, int bonus) {
  int b = bonus < 0 ? -bonus : bonus;
  if (b >= HistoryBonusLimit) return;
  *v = Entry(*v - *v * b / HistoryDivisor + 32 * bonus);
}

// The capture history entry of a capture (or a promotion, whose victim may be none) on pos.
inline int* capture_history_entry(MoveHistory* h, const Position* pos, Move m) {
  const Square to = to_sq(m);
  const PieceType victim = type_of_move(m) == ENPASSANT ? PAWN : type_of(Piece(pos->board[to]));
  return &h->captureHistory[moved_piece(pos, m)][to][victim];
}
inline int capture_history_of(const MoveHistory* h, const Position* pos, Move m) {
  return *capture_history_entry(const_cast<MoveHistory*>(h), pos, m);
}

// Counter-move histories are shared by all threads of a node and read and written without locks, as
// relaxed atomics; a lost update between the read and the write only changes move ordering. Every
// access goes through these two.
inline int cmh_read(const PieceToHistory* slice, Piece pc, Square to) {
  return RelaxedRef<int16_t>(const_cast<int16_t&>((*slice)[pc][to])).load(std::memory_order_relaxed);
}
inline void cmh_update(PieceToHistory* slice, Piece pc, Square to, int bonus) {
  int b = bonus < 0 ? -bonus : bonus;
  if (b >= HistoryBonusLimit) return;
  RelaxedRef<int16_t> entry((*slice)[pc][to]);
  int v = entry.load(std::memory_order_relaxed);
  entry.store(int16_t(v - v * b / CounterMoveHistoryDivisor + 32 * bonus), std::memory_order_relaxed);
}
