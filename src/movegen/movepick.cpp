// Stage sequences of the move picker: table move, captures by victim with losing ones held back,
// killers and counter move, quiets by history, then the losing captures; and the evasion, quiescence
// and ProbCut sequences.
#include "movegen/movepick.h"

#include "movegen/movegen.h"

namespace {

// Captures by victim value; among equal victims the one nearer our own side first.
void score_captures(const Position* pos) {
  Stack* st = pos->st;
  Color us = pos->sideToMove;
  for (ExtMove* m = st->cur; m < st->endMoves; m++) {
    Square to = to_sq(m->move);
    m->value = PieceValue[MG][pos->board[to]] - 200 * relative_rank_of(us, to);
  }
}

// All captures before all quiet evasions: most valuable victim, then least valuable attacker.
void score_evasions(const Position* pos) {
  Stack* st = pos->st;
  Color us = pos->sideToMove;
  for (ExtMove* m = st->cur; m < st->endMoves; m++) {
    Move move = m->move;
    Square to = to_sq(move);
    Piece pc = moved_piece(pos, move);
    if (is_capture(pos, move))
      m->value = PieceValue[MG][pos->board[to]] - type_of(pc) + (1 << 28);
    else
      m->value = pos->history[pc][to] + pos->fromTo[us][from_to(move)];
  }
}

// Stable: moves of equal value keep their generation order.
void insertion_sort(ExtMove* begin, ExtMove* end) {
  for (ExtMove* p = begin + 1; p < end; p++) {
    ExtMove tmp = *p;
    ExtMove* q = p;
    for (; q != begin && (q - 1)->value < tmp.value; q--) *q = *(q - 1);
    *q = tmp;
  }
}

// Moves with a positive value to the front; returns the end of that part.
ExtMove* partition_positive(ExtMove* first, ExtMove* last) {
  for (;;) {
    while (first < last && first->value > 0) first++;
    if (first == last) return first;
    last--;
    while (last != first && last->value <= 0) last--;
    if (last == first) return first;
    ExtMove tmp = *first;
    *first = *last;
    *last = tmp;
    first++;
  }
}

// Swaps the first best move to cur and returns it, advancing cur.
Move pick_best(Stack* st) {
  ExtMove* best = st->cur;
  for (ExtMove* p = st->cur + 1; p < st->endMoves; p++)
    if (p->value > best->value) best = p;
  ExtMove tmp = *st->cur;
  *st->cur = *best;
  *best = tmp;
  return (st->cur++)->move;
}

bool valid_quiet_candidate(const Position* pos, Move m, Move ttMove) {
  return m && m != ttMove && is_pseudo_legal(pos, m) && !is_capture(pos, m);
}

ExtMove* list_start(const Position* pos) { return (pos->st - 1)->endMoves; }

}  // namespace

void mp_init(const Position* pos, Move ttMove, Depth depth) {
  Stack* st = pos->st;
  Square prevSq = to_sq((st - 1)->currentMove);
  st->depth = depth;
  st->countermove = pos->counterMoves[pos->board[prevSq]][prevSq];
  st->stage = checkers(pos) ? EVASION_TT : MAIN_TT;
  st->ttMove = ttMove && is_pseudo_legal(pos, ttMove) ? ttMove : MOVE_NONE;
  if (!st->ttMove) st->stage++;
}

void mp_init_q(const Position* pos, Move ttMove, Depth depth, Square recaptureSquare) {
  Stack* st = pos->st;
  if (checkers(pos)) {
    st->stage = EVASION_TT;
  } else if (depth > DEPTH_QS_NO_CHECKS) {
    st->stage = QSEARCH_WITH_CHECKS_TT;
  } else if (depth > DEPTH_QS_RECAPTURES) {
    st->stage = QSEARCH_NO_CHECKS_TT;
  } else {
    // Deep in the quiescence search only recaptures are looked at; the table move plays no part.
    st->stage = RECAPTURES_INIT;
    st->recaptureSquare = uint8_t(recaptureSquare);
    return;
  }
  st->ttMove = ttMove && is_pseudo_legal(pos, ttMove) ? ttMove : MOVE_NONE;
  if (!st->ttMove) st->stage++;
}

void mp_init_pc(const Position* pos, Move ttMove, Value threshold) {
  Stack* st = pos->st;
  st->stage = PROBCUT_TT;
  st->threshold = threshold;
  st->ttMove = ttMove && is_pseudo_legal(pos, ttMove) && is_capture(pos, ttMove) && see_test(pos, ttMove, threshold)
                   ? ttMove
                   : MOVE_NONE;
  if (!st->ttMove) st->stage++;
}

void score_quiets(const Position* pos) {
  Stack* st = pos->st;
  Color us = pos->sideToMove;
  // A missing slice (null move, plies before the root) reads the never-written slice of piece 0 on a1.
  const PieceToHistory* empty = &(*pos->counterMoveHistory)[0];
  const PieceToHistory* cm = (st - 1)->cmhTable ? (st - 1)->cmhTable : empty;
  const PieceToHistory* fm = (st - 2)->cmhTable ? (st - 2)->cmhTable : empty;
  const PieceToHistory* f2 = (st - 4)->cmhTable ? (st - 4)->cmhTable : empty;
  for (ExtMove* m = st->cur; m < st->endMoves; m++) {
    Move move = m->move;
    Square to = to_sq(move);
    Piece pc = moved_piece(pos, move);
    m->value = pos->history[pc][to] + cmh_read(cm, pc, to) + cmh_read(fm, pc, to) + cmh_read(f2, pc, to) +
               pos->fromTo[us][from_to(move)];
  }
}

Move next_move(const Position* pos) {
  Stack* st = pos->st;
  Move move;

  switch (st->stage) {
    case MAIN_TT:
    case EVASION_TT:
    case QSEARCH_WITH_CHECKS_TT:
    case QSEARCH_NO_CHECKS_TT:
    case PROBCUT_TT:
      st->stage++;
      // A child searched now starts its own list where this ply's list starts.
      st->endMoves = list_start(pos);
      return st->ttMove;

    case CAPTURES_INIT:
      st->endBadCaptures = st->cur = list_start(pos);
      st->endMoves = generate_captures(pos, st->cur);
      score_captures(pos);
      st->stage++;
      [[fallthrough]];

    case GOOD_CAPTURES:
      while (st->cur < st->endMoves) {
        move = pick_best(st);
        if (move == st->ttMove) continue;
        if (see_test(pos, move, 0)) return move;
        // Losing captures wait until after the quiet moves.
        (st->endBadCaptures++)->move = move;
      }
      st->stage++;
      move = st->killers[0];
      if (valid_quiet_candidate(pos, move, st->ttMove)) return move;
      [[fallthrough]];

    case KILLERS:
      st->stage++;
      move = st->killers[1];
      if (valid_quiet_candidate(pos, move, st->ttMove)) return move;
      [[fallthrough]];

    case COUNTERMOVE:
      st->stage++;
      move = st->countermove;
      if (valid_quiet_candidate(pos, move, st->ttMove) && move != st->killers[0] && move != st->killers[1])
        return move;
      [[fallthrough]];

    case QUIET_INIT:
      st->cur = st->endBadCaptures;
      st->endMoves = generate_quiets(pos, st->cur);
      score_quiets(pos);
      if (st->depth >= 3) {
        insertion_sort(st->cur, st->endMoves);
      } else {
        // At shallow depth only the promising quiets are worth sorting.
        insertion_sort(st->cur, partition_positive(st->cur, st->endMoves));
      }
      st->stage = QUIET;
      [[fallthrough]];

    case QUIET:
      while (st->cur < st->endMoves) {
        move = (st->cur++)->move;
        if (move != st->ttMove && move != st->killers[0] && move != st->killers[1] && move != st->countermove)
          return move;
      }
      st->stage++;
      st->cur = list_start(pos);
      [[fallthrough]];

    case BAD_CAPTURES:
      if (st->cur < st->endBadCaptures) return (st->cur++)->move;
      return MOVE_NONE;

    case EVASION_INIT:
      st->cur = list_start(pos);
      st->endMoves = generate_evasions(pos, st->cur);
      score_evasions(pos);
      st->stage = REMAINING;
      goto remaining;

    case QCAPTURES_CHECKS_INIT:
      st->cur = list_start(pos);
      st->endMoves = generate_captures(pos, st->cur);
      score_captures(pos);
      st->stage++;
      [[fallthrough]];

    case QCAPTURES_CHECKS:
      while (st->cur < st->endMoves) {
        move = pick_best(st);
        if (move != st->ttMove) return move;
      }
      st->cur = list_start(pos);
      st->endMoves = generate_quiet_checks(pos, st->cur);
      st->stage++;
      [[fallthrough]];

    case QCHECKS:
      while (st->cur < st->endMoves) {
        move = (st->cur++)->move;
        if (move != st->ttMove) return move;
      }
      return MOVE_NONE;

    case QCAPTURES_NO_CHECKS_INIT:
      st->cur = list_start(pos);
      st->endMoves = generate_captures(pos, st->cur);
      score_captures(pos);
      st->stage = REMAINING;
      [[fallthrough]];

    case REMAINING:
    remaining:
      while (st->cur < st->endMoves) {
        move = pick_best(st);
        if (move != st->ttMove) return move;
      }
      return MOVE_NONE;

    case RECAPTURES_INIT:
      st->cur = list_start(pos);
      st->endMoves = generate_captures(pos, st->cur);
      score_captures(pos);
      st->stage++;
      [[fallthrough]];

    case RECAPTURES:
      while (st->cur < st->endMoves) {
        move = pick_best(st);
        if (to_sq(move) == st->recaptureSquare) return move;
      }
      return MOVE_NONE;

    case PROBCUT_INIT:
      st->cur = list_start(pos);
      st->endMoves = generate_captures(pos, st->cur);
      score_captures(pos);
      st->stage++;
      [[fallthrough]];

    case PROBCUT_CAPTURES:
      while (st->cur < st->endMoves) {
        move = pick_best(st);
        if (move != st->ttMove && see_test(pos, move, st->threshold)) return move;
      }
      return MOVE_NONE;

    default:
      return MOVE_NONE;
  }
}
