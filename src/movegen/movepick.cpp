// Stage sequences of the move picker: table move, captures by victim with losing ones held back,
// killers and counter move, quiets by history, then the losing captures; and the evasion, quiescence
// and ProbCut sequences.
#include "movegen/movepick.h"

#include "movegen/movegen.h"

namespace {

// Out of line, so that the capture scoring of a search without the capture history stays as small as
// it was.
[[gnu::noinline]] void add_capture_history(MovePicker* st) {
  for (ExtMove* m = st->cur; m < st->endMoves; m++)
    m->value += capture_history_of(st->hist, st->pos, m->move) * st->hist->captureOrderWeight / 128;
}

// Captures by victim value; among equal victims the one nearer our own side first. With a weight, how
// often the same capture cut off before counts too (not for ProbCut, whose picker has no tables, nor in
// a search that never keeps the table).
template <bool WithHistory>
void score_captures(MovePicker* st) {
  const Position* pos = st->pos;
  Color us = pos->sideToMove;
  for (ExtMove* m = st->cur; m < st->endMoves; m++) {
    Square to = to_sq(m->move);
    m->value = PieceValue[MG][pos->board[to]] - 200 * relative_rank_of(us, to);
  }
  if (WithHistory && st->hist->captureOrderWeight) add_capture_history(st);
}

// All captures before all quiet evasions: most valuable victim, then least valuable attacker.
void score_evasions(MovePicker* st) {
  const Position* pos = st->pos;
  const MoveHistory* h = st->hist;
  Color us = pos->sideToMove;
  for (ExtMove* m = st->cur; m < st->endMoves; m++) {
    Move move = m->move;
    Square to = to_sq(move);
    Piece pc = moved_piece(pos, move);
    // The offset of 1 << 28, or 268435456, lifts captures above the history sums, whose entries
    // history_update keeps within 32 * 324 = 10368. Subtracting the piece type puts a pawn's
    // capture ahead of a queen's when the victim is the same.
    if (is_capture(pos, move))
      m->value = PieceValue[MG][pos->board[to]] - type_of(pc) + (1 << 28);
    else
      m->value = h->history[pc][to] + h->fromTo[us][from_to(move)];
  }
}

// Stable: moves of equal value keep their generation order.
void insertion_sort(ExtMove* begin, ExtMove* end) {
  // Sorts in descending order. An empty range is fine, as begin + 1 is then already past end.
  for (ExtMove* p = begin + 1; p < end; p++) {
    ExtMove tmp = *p;
    ExtMove* q = p;
    // The strict comparison stops at an equal value; with <= the sort would no longer be stable.
    for (; q != begin && (q - 1)->value < tmp.value; q--) *q = *(q - 1);
    *q = tmp;
  }
}

// Moves with a positive value to the front; returns the end of that part.
ExtMove* partition_positive(ExtMove* first, ExtMove* last) {
  // Scans from both ends and swaps misplaced pairs: 5, -1, 3, 0 becomes 5, 3, -1, 0 and the
  // returned end lies after the 3. Zero counts as not positive. The swaps can change the order of
  // equal values, so the stable sort that follows does not restore generation order.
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

// Swaps the first best move to cur and returns it, advancing cur. The search for it has no branch
// but the loop's: which move leads changes too often to be guessed.
Move pick_best(MovePicker* st) {
  ExtMove* best = st->cur;
  int bestValue = best->value;
  for (ExtMove* p = st->cur + 1; p < st->endMoves; p++) {
    const bool better = p->value > bestValue;
    best = better ? p : best;
    bestValue = better ? p->value : bestValue;
  }
  ExtMove tmp = *st->cur;
  *st->cur = *best;
  *best = tmp;
  return (st->cur++)->move;
}

// Killers and counter moves were stored at other nodes and may not fit this position, hence the
// pseudo-legality test. Captures are refused because the capture stages deal with them.
bool valid_quiet_candidate(const Position* pos, Move m, Move ttMove) {
  return m && m != ttMove && is_pseudo_legal(pos, m) && !is_capture(pos, m);
}

}  // namespace

void mp_init(MovePicker* mp, const Position* pos, const MoveHistory* hist, ExtMove* list, Move ttMove, Depth depth,
             const Move* killers, Square prevSq, const PieceToHistory* const conts[3]) {
  mp->pos = pos;
  mp->hist = hist;
  mp->killers = killers;
  // A missing slice reads the never-written slice of piece 0 on a1.
  const PieceToHistory* empty = &(*hist->counterMoveHistory)[0];
  // Null slices are replaced here so that score_quiets can read all three without a test.
  for (int i = 0; i < 3; i++) mp->conts[i] = conts[i] ? conts[i] : empty;
  // With all pointers equal, every range is empty until a stage generates moves.
  mp->list = mp->cur = mp->endMoves = mp->endBadCaptures = list;
  mp->depth = depth;
  // Looked up by the piece now standing on prevSq, so the position must already include the
  // previous move.
  mp->countermove = hist->counterMoves[pos->board[prevSq]][prevSq];
  mp->stage = checkers(pos) ? EVASION_TT : MAIN_TT;
  mp->ttMove = ttMove && is_pseudo_legal(pos, ttMove) ? ttMove : MOVE_NONE;
  // Skips the table move stage when there is nothing to return. This relies on each _TT stage
  // being directly followed by its generating stage in PickerStage.
  if (!mp->ttMove) mp->stage++;
}

// Leaves killers, conts, countermove and depth unset; the stages entered from here do not read
// them.
void mp_init_q(MovePicker* mp, const Position* pos, const MoveHistory* hist, ExtMove* list, Move ttMove, Depth depth,
               Square recaptureSquare) {
  mp->pos = pos;
  mp->hist = hist;
  mp->list = mp->cur = mp->endMoves = mp->endBadCaptures = list;
  // Being in check comes before depth: all evasions are then tried, however deep the quiescence
  // search is.
  if (checkers(pos)) {
    mp->stage = EVASION_TT;
  } else if (depth > DEPTH_QS_NO_CHECKS) {
    mp->stage = QSEARCH_WITH_CHECKS_TT;
  } else if (depth > DEPTH_QS_RECAPTURES) {
    mp->stage = QSEARCH_NO_CHECKS_TT;
  } else {
    // Deep in the quiescence search only recaptures are looked at; the table move plays no part.
    mp->stage = RECAPTURES_INIT;
    mp->ttMove = MOVE_NONE;
    mp->recaptureSquare = uint8_t(recaptureSquare);
    // Returns before the step below, since this sequence has no table move stage and already
    // stands at its generating one.
    return;
  }
  mp->ttMove = ttMove && is_pseudo_legal(pos, ttMove) ? ttMove : MOVE_NONE;
  if (!mp->ttMove) mp->stage++;
}

// Sets neither hist nor the quiet move fields, as only captures are scored here. The stage is
// chosen without looking at checkers, so the caller must not be in check.
void mp_init_pc(MovePicker* mp, const Position* pos, ExtMove* list, Move ttMove, Value threshold) {
  mp->pos = pos;
  mp->list = mp->cur = mp->endMoves = mp->endBadCaptures = list;
  mp->stage = PROBCUT_TT;
  mp->threshold = threshold;
  // The table move has to pass the same exchange threshold that PROBCUT_CAPTURES applies to the
  // generated captures.
  mp->ttMove = ttMove && is_pseudo_legal(pos, ttMove) && is_capture(pos, ttMove) && see_test(pos, ttMove, threshold)
                   ? ttMove
                   : MOVE_NONE;
  if (!mp->ttMove) mp->stage++;
}

void score_quiets(MovePicker* st) {
  const Position* pos = st->pos;
  const MoveHistory* h = st->hist;
  Color us = pos->sideToMove;
  const PieceToHistory* cm = st->conts[0];
  const PieceToHistory* fm = st->conts[1];
  const PieceToHistory* f2 = st->conts[2];
  for (ExtMove* m = st->cur; m < st->endMoves; m++) {
    Move move = m->move;
    Square to = to_sq(move);
    Piece pc = moved_piece(pos, move);
    // Sums five statistics: piece and destination, the three continuation slices, and origin and
    // destination for the side to move.
    m->value = h->history[pc][to] + cmh_read(cm, pc, to) + cmh_read(fm, pc, to) + cmh_read(f2, pc, to) +
               h->fromTo[us][from_to(move)];
  }
}

template <bool CaptureHistory>
Move next_move_staged(MovePicker* st) {
  const Position* pos = st->pos;
  Move move;

  switch (st->stage) {
    case MAIN_TT:
    case EVASION_TT:
    case QSEARCH_WITH_CHECKS_TT:
    case QSEARCH_NO_CHECKS_TT:
    case PROBCUT_TT:
      st->stage++;
      // A child searched now starts its own list where this ply's list starts.
      st->endMoves = st->list;
      return st->ttMove;

    case CAPTURES_INIT:
      st->endBadCaptures = st->cur = st->list;
      st->endMoves = generate_captures(pos, st->cur);
      score_captures<CaptureHistory>(st);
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
      score_quiets(st);
      if (st->depth >= 3) {
        insertion_sort(st->cur, st->endMoves);
      } else {
        // At shallow depth only the promising quiets are worth sorting.
        insertion_sort(st->cur, partition_positive(st->cur, st->endMoves));
      }
      st->stage = QUIET;
      [[fallthrough]];

    case QUIET:
      if ((move = next_new_quiet(st))) return move;
      st->stage++;
      st->cur = st->list;
      [[fallthrough]];

    case BAD_CAPTURES:
      if (st->cur < st->endBadCaptures) return (st->cur++)->move;
      return MOVE_NONE;

    case EVASION_INIT:
      st->cur = st->list;
      st->endMoves = generate_evasions(pos, st->cur);
      score_evasions(st);
      st->stage = REMAINING;
      goto remaining;

    case QCAPTURES_CHECKS_INIT:
      st->cur = st->list;
      st->endMoves = generate_captures(pos, st->cur);
      score_captures<CaptureHistory>(st);
      st->stage++;
      [[fallthrough]];

    case QCAPTURES_CHECKS:
      while (st->cur < st->endMoves) {
        move = pick_best(st);
        if (move != st->ttMove) return move;
      }
      st->cur = st->list;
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
      st->cur = st->list;
      st->endMoves = generate_captures(pos, st->cur);
      score_captures<CaptureHistory>(st);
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
      st->cur = st->list;
      st->endMoves = generate_captures(pos, st->cur);
      score_captures<CaptureHistory>(st);
      st->stage++;
      [[fallthrough]];

    case RECAPTURES:
      while (st->cur < st->endMoves) {
        move = pick_best(st);
        if (to_sq(move) == st->recaptureSquare) return move;
      }
      return MOVE_NONE;

    case PROBCUT_INIT:
      st->cur = st->list;
      st->endMoves = generate_captures(pos, st->cur);
      score_captures<false>(st);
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

template Move next_move_staged<false>(MovePicker*);
template Move next_move_staged<true>(MovePicker*);
