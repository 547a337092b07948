// The main search (a PV and a zero-window variant) and the quiescence search (PV/zero-window, in check
// or not), with their pruning, reductions, extensions and history updates.
#include "search/search.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "eval/evaluate.h"
#include "movegen/movegen.h"
#include "movegen/movepick.h"
#include "platform/platform.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "tablebases/tbprobe.h"

void limits_clear(LimitsType* l) {
  l->time[WHITE] = l->time[BLACK] = 0;
  l->inc[WHITE] = l->inc[BLACK] = 0;
  l->npmsec = l->movestogo = l->depth = l->movetime = l->mate = l->infinite = l->ponder = 0;
  l->nodes = 0;
  l->startTime = 0;
  l->numSearchmoves = 0;
}

uint64_t search_nodes(const SearchContext* ctx) {
  uint64_t nodes = 0;
  for (int i = 0; i < ctx->numWorkers; i++) nodes += ctx->workers[i]->nodes.load(std::memory_order_relaxed);
  return nodes;
}

uint64_t search_tb_hits(const SearchContext* ctx) {
  uint64_t hits = 0;
  for (int i = 0; i < ctx->numWorkers; i++) hits += ctx->workers[i]->tbHits.load(std::memory_order_relaxed);
  return hits;
}

void search_tables_update(SearchTables* t, const SearchParams* p) {
  if (t->made && t->madeFrom == *p) return;
  // The factors are integers in thousandths; x / 1000.0 is exactly the double of the decimal x / 1000,
  // so the hand-tuned set gives the tables its real-valued formulas always gave.
  const double lmrFactor = p->lmrFactor / 1000.0;
  for (int imp = 0; imp <= 1; imp++)
    for (int d = 0; d < 64; d++)
      for (int mc = 0; mc < 64; mc++) {
        if (!d || !mc) {
          t->reductions[NonPV][imp][d][mc] = t->reductions[PV][imp][d][mc] = 0;
          continue;
        }
        int r = int(std::lround(lmrFactor * std::log(double(d)) * std::log(double(mc))));
        t->reductions[NonPV][imp][d][mc] = r;
        t->reductions[PV][imp][d][mc] = r > 1 ? r - 1 : 0;
        // Reduce more where the position is not getting better.
        if (!imp && r >= 2) t->reductions[NonPV][imp][d][mc] = r + 1;
      }
  const double exponent = p->fmcExponent / 1000.0, shift = p->fmcShiftImproving / 1000.0;
  for (int d = 0; d < 16; d++) {
    t->futilityMoveCounts[0][d] = int(p->fmcBase / 1000.0 + p->fmcFactor / 1000.0 * std::pow(d + 0.0, exponent));
    t->futilityMoveCounts[1][d] =
        int(p->fmcBaseImproving / 1000.0 + p->fmcFactorImproving / 1000.0 * std::pow(d + shift, exponent));
  }
  t->correction = p->corrPawnWeight || p->corrMaterialWeight || p->corrContinuationWeight;
  t->captureHistory = p->captureHistoryWeight || p->captureSeeHistoryDivisor;
  t->extended = t->correction || t->captureHistory || p->iirReduction || p->lmrTtCapture || p->qsQuietEvasions ||
                p->historyPruneDepth || p->futilityNodeImproving || p->probCutQsearch ||
                p->captureFutilityMargin || p->ttCutoffHistory || p->singularDoubleMargin || p->singularMultiCut ||
                p->singularNegativeExtension;
  t->madeFrom = *p;
  t->made = true;
}

namespace {

constexpr int stat_bonus(Depth d) { return d * d + 2 * d - 2; }
constexpr int stat_penalty(Depth d) { return d * d + 4 * d + 1; }

template <typename T>
constexpr T min_of(T a, T b) { return a < b ? a : b; }
template <typename T>
constexpr T max_of(T a, T b) { return a > b ? a : b; }

// A pawn push from the fifth rank on (promotions and en passant included) may change the game.
inline bool advanced_pawn_push(const Position* pos, Move m) {
  return type_of(moved_piece(pos, m)) == PAWN && relative_rank_of(pos->sideToMove, from_sq(m)) > RANK_4;
}

inline PieceToHistory* cmh_slice(const Worker* th, Piece pc, Square to) {
  return &(*th->hist.counterMoveHistory)[64 * pc + to];
}

// Every move a search thread makes counts as a node; the board's caches for the evaluation are
// warmed at once.
inline void play(Worker* th, Move m, bool givesCheck) {
  count_node(th);
  evaluate_prepare(&th->pos, &th->evalCaches);
  prefetch_eval_entries(&th->evalCaches, &th->pos, m);
  do_move(&th->pos, m, givesCheck);
}

// The slice index (64 x piece + destination) of the move that a ply's counter-move history slice
// belongs to; -1 for none (a null move, the plies before the root).
inline int slice_index(const Worker* th, const PieceToHistory* slice) {
  return slice ? int(slice - &(*th->hist.counterMoveHistory)[0]) : -1;
}

// The correction entries of the position at ss; cont is null after a null move or near the root.
struct CorrectionEntries {
  int16_t* pawn;
  int16_t* material;
  int16_t* cont;
};

inline CorrectionEntries correction_entries(Worker* th, const Stack* ss, bool withMoves) {
  const Position* pos = &th->pos;
  MoveHistory* h = &th->hist;
  const Color us = pos->sideToMove;
  const int prev = slice_index(th, (ss - 1)->cmhTable), prev2 = slice_index(th, (ss - 2)->cmhTable);
  return {&h->pawnCorrection[us][pos->st->pawnKey & (CorrectionTableSize - 1)],
          &h->materialCorrection[us][pos->st->materialKey & (CorrectionTableSize - 1)],
          withMoves && prev >= 0 && prev2 >= 0 ? &h->continuationCorrection[prev2][prev] : nullptr};
}

// The static evaluation moved by what earlier searches found it off by, kept clear of mate scores.
// Below its first ply the quiescence search keeps no counter-move slices: withMoves is false there.
inline Value corrected_eval(Worker* th, const Stack* ss, Value raw, bool withMoves) {
  const SearchParams& sp = th->ctx->opts.params;
  const CorrectionEntries e = correction_entries(th, ss, withMoves);
  const int sum = sp.corrPawnWeight * *e.pawn + sp.corrMaterialWeight * *e.material +
                  (e.cont ? sp.corrContinuationWeight * *e.cont : 0);
  const Value v = raw + sum / (128 * CorrectionGrain);
  return v < VALUE_MATED_IN_MAX_PLY + 1 ? VALUE_MATED_IN_MAX_PLY + 1
       : v > VALUE_MATE_IN_MAX_PLY - 1 ? VALUE_MATE_IN_MAX_PLY - 1 : v;
}

// Moves every table towards the difference the search found, more for deeper searches.
void correction_learn(Worker* th, const Stack* ss, Depth depth, Value diff) {
  const CorrectionEntries e = correction_entries(th, ss, true);
  int bonus = diff * depth * CorrectionGrain / 8;
  constexpr int MaxBonus = CorrectionLimit / 4;
  bonus = bonus < -MaxBonus ? -MaxBonus : bonus > MaxBonus ? MaxBonus : bonus;
  correction_update(e.pawn, bonus);
  correction_update(e.material, bonus);
  if (e.cont) correction_update(e.cont, bonus);
}

// A quiet move that did not hold loses history, as the moves tried before a cut-off do.
void penalize_quiet(Worker* th, Stack* ss, Move move, int penalty) {
  MoveHistory* h = &th->hist;
  const Piece pc = moved_piece(&th->pos, move);
  history_update(&h->fromTo[th->pos.sideToMove][from_to(move)], -penalty);
  history_update(&h->history[pc][to_sq(move)], -penalty);
  update_cm_stats(ss, pc, to_sq(move), -penalty);
}

// The best move, when a capture, gains; the captures tried before it lose.
void update_capture_stats(Worker* th, Move best, const Move* captures, int count, int bonus) {
  const Position* pos = &th->pos;
  if (is_capture_or_promotion(pos, best)) history_update(capture_history_entry(&th->hist, pos, best), bonus);
  for (int i = 0; i < count; i++) history_update(capture_history_entry(&th->hist, pos, captures[i]), -bonus);
}

void update_pv(Move* pv, Move move, const Move* childPv) {
  *pv++ = move;
  if (childPv)
    while (*childPv) *pv++ = *childPv++;
  *pv = MOVE_NONE;
}

constexpr int TimeCheckNodes = 4096;

// The clock is read only every few thousand nodes; whichever thread runs out of its count first
// makes all threads reload theirs and checks the limits.
inline void time_check_countdown(Worker* th) {
  SearchContext* ctx = th->ctx;
  if (th->resetCalls.load(std::memory_order_relaxed)) {
    th->resetCalls.store(0, std::memory_order_relaxed);
    th->callsCnt = ctx->limits.nodes ? int(min_of<int64_t>(ctx->limits.nodes / 1024, TimeCheckNodes)) : TimeCheckNodes;
  }
  if (--th->callsCnt <= 0) {
    for (int i = 0; i < ctx->numWorkers; i++) ctx->workers[i]->resetCalls.store(1, std::memory_order_relaxed);
    check_time(ctx);
    // Where the threads take turns on one (a web page's worker), the command loop gets its turn here.
    os_thread_yield();
  }
}

// nodeEval is the position's evaluation when the caller has it already (razoring searches its own node).
template <bool PvNode, bool InCheck, bool Ext>
Value qsearch(Worker* th, Stack* ss, Value alpha, Value beta, Depth depth, Value nodeEval = VALUE_NONE) {
  Position* pos = &th->pos;
  const TranspositionTable* tt = th->tt;
  Move pv[MAX_PLY + 1];
  Value oldAlpha = alpha;
  if (PvNode) {
    (ss + 1)->pv = pv;
    ss->pv[0] = MOVE_NONE;
  }

  const int ply = ss->ply;
  const Color us = pos->sideToMove;

  if (is_draw(pos, ss->moveList) || ply >= MAX_PLY)
    return ply >= MAX_PLY && !InCheck ? evaluate(pos, &th->evalCaches) : th->ctx->drawValue[us];

  // Checks are looked at only on the first quiescence ply; the table depth tells which kind of
  // quiescence search a stored result came from.
  const Depth ttDepth = InCheck || depth >= DEPTH_QS_CHECKS ? DEPTH_QS_CHECKS : DEPTH_QS_NO_CHECKS;

  // The evaluation runs while the table's cluster, fetched by the parent, is still on its way: most of
  // these nodes need it, and the wait for memory would otherwise stall them.
  const Value earlyEval = nodeEval != VALUE_NONE || InCheck || (ss - 1)->currentMove == MOVE_NULL
                              ? nodeEval
                              : evaluate(pos, &th->evalCaches);

  const Key posKey = pos->st->key;
  bool ttHit;
  TTEntry* tte = tt_probe(tt, posKey, &ttHit);
  Move ttMove = ttHit ? tte_move(tte) : MOVE_NONE;
  Value ttValue = ttHit ? value_from_tt(tte_value(tte), ply) : VALUE_NONE;

  if (!PvNode && ttHit && ttValue != VALUE_NONE && tte_depth(tte) >= ttDepth &&
      (tte_bound(tte) & (ttValue >= beta ? BOUND_LOWER : BOUND_UPPER)))
    return ttValue;

  // The table keeps the evaluation before its correction.
  Value bestValue, futilityBase, rawEval;
  const bool correct = Ext && th->ctx->derived.correction;
  if (InCheck) {
    rawEval = ss->staticEval = VALUE_NONE;
    bestValue = futilityBase = -VALUE_INFINITE;
  } else {
    if (ttHit) {
      Value e = tte_eval(tte);
      rawEval = e != VALUE_NONE ? e : earlyEval != VALUE_NONE ? earlyEval : evaluate(pos, &th->evalCaches);
      bestValue = ss->staticEval = correct ? corrected_eval(th, ss, rawEval, depth == DEPTH_ZERO) : rawEval;
      // The stored search value is a better guess than the static one when its bound allows it.
      if (ttValue != VALUE_NONE && (tte_bound(tte) & (ttValue > bestValue ? BOUND_LOWER : BOUND_UPPER)))
        bestValue = ttValue;
    } else if ((ss - 1)->currentMove == MOVE_NULL) {
      bestValue = ss->staticEval = rawEval = 2 * TempoBonus - (ss - 1)->staticEval;
    } else {
      rawEval = earlyEval;
      bestValue = ss->staticEval = correct ? corrected_eval(th, ss, rawEval, depth == DEPTH_ZERO) : rawEval;
    }

    // Stand pat: the side to move need not capture.
    if (bestValue >= beta) {
      if (!ttHit)
        tte_save(tt, tte, posKey, value_to_tt(bestValue, ply), BOUND_LOWER, DEPTH_NONE, MOVE_NONE, rawEval);
      return bestValue;
    }
    if (PvNode && bestValue > alpha) alpha = bestValue;
    futilityBase = bestValue + th->ctx->opts.params.qsFutilityMargin;
  }

  MovePicker mp;
  mp_init_q(&mp, pos, &th->hist, ss->moveList, ttMove, depth, to_sq((ss - 1)->currentMove));
  Move move, bestMove = MOVE_NONE;
  const int quietEvasionLimit = Ext && InCheck ? th->ctx->opts.params.qsQuietEvasions : 0;
  int quietEvasions = 0;

  while ((move = next_move<Ext>(&mp))) {
    (ss + 1)->moveList = mp.endMoves;
    bool givesCheck = gives_check(pos, pos->st, move);

    // Futility: a capture that cannot lift the score to alpha even with the victim's value is skipped.
    if (!InCheck && !givesCheck && futilityBase > -VALUE_KNOWN_WIN && !advanced_pawn_push(pos, move)) {
      Value futilityValue = futilityBase + PieceValue[EG][piece_on(pos, to_sq(move))];
      if (futilityValue <= alpha) {
        bestValue = max_of(bestValue, futilityValue);
        continue;
      }
      if (futilityBase <= alpha && !see_test(pos, move, 1)) {
        bestValue = max_of(bestValue, futilityBase);
        continue;
      }
    }

    // Losing captures are not searched; quiet evasions only until a first evasion has a value, so
    // that mates are still found.
    bool evasionPrunable = InCheck && bestValue > VALUE_MATED_IN_MAX_PLY && !is_capture(pos, move);
    if ((!InCheck || evasionPrunable) && type_of_move(move) != PROMOTION && !see_test(pos, move, 0)) continue;
    // Once the check is met, a few quiet evasions are enough: the rest come last and rarely help.
    if (Ext && evasionPrunable && quietEvasionLimit && quietEvasions++ >= quietEvasionLimit) continue;

    tt_prefetch(tt, key_after(pos, move));
    if (!is_legal(pos, move)) continue;

    ss->currentMove = move;
    play(th, move, givesCheck);
    Value value = givesCheck ? -qsearch<PvNode, true, Ext>(th, ss + 1, -beta, -alpha, depth - 1)
                             : -qsearch<PvNode, false, Ext>(th, ss + 1, -beta, -alpha, depth - 1);
    undo_move(pos, move);

    if (value > bestValue) {
      bestValue = value;
      if (value > alpha) {
        if (PvNode) update_pv(ss->pv, move, (ss + 1)->pv);
        if (PvNode && value < beta) {
          alpha = value;
          bestMove = move;
        } else {
          tte_save(tt, tte, posKey, value_to_tt(value, ply), BOUND_LOWER, ttDepth, move, rawEval);
          return value;
        }
      }
    }
  }

  if (InCheck && bestValue == -VALUE_INFINITE) return mated_in(ply);

  tte_save(tt, tte, posKey, value_to_tt(bestValue, ply), PvNode && bestValue > oldAlpha ? BOUND_EXACT : BOUND_UPPER,
           ttDepth, bestMove, rawEval);
  return bestValue;
}

template <bool PvNode, bool Ext>
Value search(Worker* th, Stack* ss, Value alpha, Value beta, Depth depth, bool cutNode) {
  const TranspositionTable* tt = th->tt;
  Position* pos = &th->pos;
  SearchContext* ctx = th->ctx;
  const SearchParams& sp = ctx->opts.params;
  const bool rootNode = PvNode && (ss - 1)->ply == 0;
  Move pv[MAX_PLY + 1];
  Move quietsSearched[64];
  Move capturesSearched[32];
  TTEntry* tte;
  Key posKey;
  Move ttMove, move, excludedMove, bestMove;
  Depth extension, newDepth;
  Value bestValue, value, ttValue, eval, rawEval;
  bool ttHit, inCheck, givesCheck, singularExtensionNode, improving;
  bool captureOrPromotion, doFullDepthSearch, moveCountPruning;
  Piece movedPiece;
  int moveCount, quietCount, captureCount = 0;
  const PieceToHistory *cmh, *fmh, *fmh2;

  const int ply = ss->ply;
  const Color us = pos->sideToMove;
  inCheck = checkers(pos);
  moveCount = quietCount = ss->moveCount = 0;
  ss->statScore = 0;
  bestValue = -VALUE_INFINITE;
  bestMove = MOVE_NONE;

  time_check_countdown(th);

  if (PvNode && th->selDepth < ply) th->selDepth = ply;

  if (!rootNode) {
    if (search_must_stop(th) || is_draw(pos, ss->moveList) || ply >= MAX_PLY)
      return ply >= MAX_PLY && !inCheck ? evaluate(pos, &th->evalCaches) : ctx->drawValue[us];

    // Mate-distance pruning: even a mate at the next ply cannot beat a shorter mate already found.
    alpha = max_of(mated_in(ply), alpha);
    beta = min_of(mate_in(ply + 1), beta);
    if (alpha >= beta) return alpha;
  }

  excludedMove = ss->excludedMove;
  (ss + 1)->excludedMove = MOVE_NONE;
  if (Ext && sp.singularDoubleMargin) (ss + 1)->doubleExtensions = ss->doubleExtensions;
  ss->cmhTable = nullptr;
  (ss + 2)->killers[0] = (ss + 2)->killers[1] = MOVE_NONE;
  const Square prevSq = to_sq((ss - 1)->currentMove);

  // The exclusion search of a singular extension works under another key.
  posKey = pos->st->key ^ Key(excludedMove);
  tte = tt_probe(tt, posKey, &ttHit);
  ttValue = ttHit ? value_from_tt(tte_value(tte), ply) : VALUE_NONE;
  ttMove = rootNode ? th->rootMoves.move[th->pvIdx].pv[0] : ttHit ? tte_move(tte) : MOVE_NONE;

  if (!PvNode && ttHit && ttValue != VALUE_NONE && tte_depth(tte) >= depth &&
      (tte_bound(tte) & (ttValue >= beta ? BOUND_LOWER : BOUND_UPPER))) {
    if (ttValue >= beta && ttMove) {
      if (!is_capture_or_promotion(pos, ttMove))
        update_stats(th, ss, ttMove, nullptr, 0, stat_bonus(depth));
      else if (Ext && sp.ttCutoffHistory && ctx->derived.captureHistory)
        history_update(capture_history_entry(&th->hist, pos, ttMove), stat_bonus(depth));
      // The previous move was refuted at once by the table move.
      if ((ss - 1)->moveCount == 1 && !captured_piece(pos))
        update_cm_stats(ss - 1, piece_on(pos, prevSq), prevSq, -stat_penalty(depth));
    } else if (Ext && sp.ttCutoffHistory && ttMove && ttValue < beta && !is_capture_or_promotion(pos, ttMove)) {
      // The table's best move of a node that failed low: worse than its history says.
      penalize_quiet(th, ss, ttMove, stat_penalty(depth));
    }
    return ttValue;
  }

  if (!rootNode && ctx->tb.cardinality) {
    int piecesCount = popcount(pieces(pos));
    if ((piecesCount < ctx->tb.cardinality || (piecesCount == ctx->tb.cardinality && depth >= ctx->tb.probeDepth)) &&
        !pos->st->rule50 && !pos->st->castlingRights) {
      int found;
      uint64_t movesMade = 0;
      int v = TB_probe_wdl(ctx->tables, pos, &found, &movesMade);
      th->nodes.store(th->nodes.load(std::memory_order_relaxed) + movesMade, std::memory_order_relaxed);
      if (found) {
        th->tbHits.store(th->tbHits.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        int drawScore = ctx->tb.useRule50 ? 1 : 0;
        value = v < -drawScore ? mated_in(ply) + MAX_PLY
              : v > drawScore ? mate_in(ply) - MAX_PLY
              : 2 * v * drawScore;
        tte_save(tt, tte, posKey, value_to_tt(value, ply), BOUND_EXACT, min_of(depth + 6, MAX_PLY - 1), MOVE_NONE,
                 VALUE_NONE);
        return value;
      }
    }
  }

  if (inCheck) {
    rawEval = ss->staticEval = VALUE_NONE;
    goto moves_loop;
  }
  // The table keeps the evaluation before its correction.
  if (ttHit) {
    Value e = tte_eval(tte);
    rawEval = e == VALUE_NONE ? evaluate(pos, &th->evalCaches) : e;
    eval = ss->staticEval = Ext && ctx->derived.correction ? corrected_eval(th, ss, rawEval, true) : rawEval;
    if (ttValue != VALUE_NONE && (tte_bound(tte) & (ttValue > eval ? BOUND_LOWER : BOUND_UPPER))) eval = ttValue;
  } else {
    // After a null move the evaluation is the parent's, seen from the other side, less two tempos.
    if ((ss - 1)->currentMove == MOVE_NULL) {
      eval = ss->staticEval = rawEval = 2 * TempoBonus - (ss - 1)->staticEval;
    } else {
      rawEval = evaluate(pos, &th->evalCaches);
      eval = ss->staticEval = Ext && ctx->derived.correction ? corrected_eval(th, ss, rawEval, true) : rawEval;
    }
    tte_save(tt, tte, posKey, VALUE_NONE, BOUND_NONE, DEPTH_NONE, MOVE_NONE, rawEval);
  }

  if (ss->skipEarlyPruning) goto moves_loop;

  // Razoring: far below alpha at shallow depth, trust the quiescence search.
  if (!PvNode && depth < 4) {
    const Value margin = depth <= 1 ? sp.razorMargin1 : depth == 2 ? sp.razorMargin2 : sp.razorMargin3;
    if (eval + margin <= alpha) {
      if (depth <= 1) return qsearch<false, false, Ext>(th, ss, alpha, alpha + 1, DEPTH_ZERO, rawEval);
      Value ralpha = alpha - margin;
      Value v = qsearch<false, false, Ext>(th, ss, ralpha, ralpha + 1, DEPTH_ZERO, rawEval);
      if (v <= ralpha) return v;
    }
  }

  // Futility pruning of the node: far enough above beta that no reply will bring it back; sooner while
  // the evaluation is rising.
  {
    Value margin = sp.futilityNodeMargin * depth;
    if (Ext && sp.futilityNodeImproving &&
        (ss->staticEval >= (ss - 2)->staticEval || (ss - 2)->staticEval == VALUE_NONE))
      margin -= sp.futilityNodeImproving;
    if (!rootNode && depth < sp.futilityNodeDepth && eval - margin >= beta && eval < VALUE_KNOWN_WIN &&
        non_pawn_material(pos, us))
      return eval;
  }

  // Null move: if passing still fails high, a real move will too. Zugzwang is rare with pieces on.
  if (!PvNode && eval >= beta &&
      (ss->staticEval >= beta - sp.nullMoveEvalMargin * (depth - sp.nullMoveEvalDepth) || depth >= 13) &&
      non_pawn_material(pos, us)) {
    Depth R = (sp.nullMoveBase + sp.nullMoveDepthFactor * depth) / 256 + min_of((eval - beta) / PawnValueMg, 3);

    ss->currentMove = MOVE_NULL;
    ss->cmhTable = nullptr;
    evaluate_prepare(pos, &th->evalCaches);
    do_null_move(pos);
    tt_prefetch(tt, pos->st->key);
    (ss + 1)->moveList = ss->moveList;
    (ss + 1)->skipEarlyPruning = 1;
    Value nullValue = depth - R < 1 ? -qsearch<false, false, Ext>(th, ss + 1, -beta, -beta + 1, DEPTH_ZERO)
                                    : -search<false, Ext>(th, ss + 1, -beta, -beta + 1, depth - R, !cutNode);
    (ss + 1)->skipEarlyPruning = 0;
    undo_null_move(pos);

    if (nullValue >= beta) {
      // An unproven mate from a null move is not returned as a mate.
      if (nullValue >= VALUE_MATE_IN_MAX_PLY) nullValue = beta;
      if (depth < 12 && std::abs(beta) < VALUE_KNOWN_WIN) return nullValue;

      // Deep down, verify with a reduced search without the null move.
      ss->skipEarlyPruning = 1;
      Value v = depth - R < 1 ? qsearch<false, false, Ext>(th, ss, beta - 1, beta, DEPTH_ZERO)
                              : search<false, Ext>(th, ss, beta - 1, beta, depth - R, false);
      ss->skipEarlyPruning = 0;
      if (v >= beta) return nullValue;
    }
  }

  // ProbCut: a good capture that beats beta by a margin at reduced depth will beat beta.
  if (!PvNode && depth >= sp.probCutDepth && std::abs(beta) < VALUE_MATE_IN_MAX_PLY) {
    Value rbeta = min_of<Value>(beta + sp.probCutMargin, VALUE_INFINITE);
    Depth rdepth = max_of(depth - sp.probCutReduction, 1);
    MovePicker mp;
    mp_init_pc(&mp, pos, ss->moveList, ttMove, rbeta - ss->staticEval);
    while ((move = next_move<Ext>(&mp))) {
      if (!is_legal(pos, move)) continue;
      (ss + 1)->moveList = mp.endMoves;
      ss->currentMove = move;
      ss->cmhTable = cmh_slice(th, moved_piece(pos, move), to_sq(move));
      givesCheck = gives_check(pos, pos->st, move);
      play(th, move, givesCheck);
      // A capture that does not hold even in the quiescence search is not searched deeper.
      value = Ext && sp.probCutQsearch
                  ? (givesCheck ? -qsearch<false, true, Ext>(th, ss + 1, -rbeta, -rbeta + 1, DEPTH_ZERO)
                                : -qsearch<false, false, Ext>(th, ss + 1, -rbeta, -rbeta + 1, DEPTH_ZERO))
                  : rbeta;
      if (value >= rbeta) value = -search<false, Ext>(th, ss + 1, -rbeta, -rbeta + 1, rdepth, !cutNode);
      undo_move(pos, move);
      if (value >= rbeta) return value;
    }
  }

  // Internal iterative reduction: a PV or cut node without a table move orders its moves poorly and
  // is likely to be searched again, so it is searched shallower now (instead of deepened first).
  if (Ext && sp.iirReduction) {
    if (!ttMove && !excludedMove && depth >= sp.iirDepth && (PvNode || cutNode))
      depth = max_of(depth - sp.iirReduction, 1);
  } else if (!ttMove && depth >= 6 && (PvNode || ss->staticEval + sp.iidMargin >= beta)) {
    // Internal iterative deepening: without a table move, find one with a shallower search.
    Depth d = (3 * depth) / 4 - 2;
    ss->skipEarlyPruning = 1;
    search<PvNode, Ext>(th, ss, alpha, beta, d, cutNode);
    ss->skipEarlyPruning = 0;
    tte = tt_probe(tt, posKey, &ttHit);
    ttMove = ttHit ? tte_move(tte) : MOVE_NONE;
  }

moves_loop:
  cmh = (ss - 1)->cmhTable;
  fmh = (ss - 2)->cmhTable;
  fmh2 = (ss - 4)->cmhTable;

  const PieceToHistory* conts[3] = {cmh, fmh, fmh2};
  MovePicker mp;
  mp_init(&mp, pos, &th->hist, ss->moveList, ttMove, depth, ss->killers, prevSq, conts);
  improving = ss->staticEval >= (ss - 2)->staticEval || (ss - 2)->staticEval == VALUE_NONE;
  const bool ttCapture = Ext && sp.lmrTtCapture && ttMove && is_capture_or_promotion(pos, ttMove);
  singularExtensionNode = !rootNode && depth >= sp.singularDepth && ttMove && !excludedMove &&
                          (tte_bound(tte) & BOUND_LOWER) && tte_depth(tte) >= depth - 3;
  // The rows of the move-count and reduction tables this node reads, by move number.
  const int* const futilityMoveCounts = ctx->derived.futilityMoveCounts[improving];
  const int* const reductions = ctx->derived.reductions[PvNode][improving][min_of(depth, 63)];

  while ((move = next_move<Ext>(&mp))) {
    if (move == excludedMove) continue;

    if (rootNode) {
      bool listed = false;
      for (int i = th->pvIdx; i < th->pvLast && !listed; i++) listed = th->rootMoves.move[i].pv[0] == move;
      if (!listed) continue;
    }

    ss->moveCount = ++moveCount;

    if (rootNode && th->threadIdx == 0 && time_elapsed(ctx) > VerboseInfoAfterMs && !out_silent(ctx->out)) {
      char buf[8];
      std::lock_guard<OsMutex> lock(ctx->ioMutex);
      out_printf(ctx->out, "info depth %d currmove %s currmovenumber %d\n", depth, uci_move(buf, move, pos->chess960),
                 th->pvIdx + moveCount);
      out_flush(ctx->out);
    }

    if (PvNode) (ss + 1)->pv = nullptr;

    extension = 0;
    captureOrPromotion = is_capture_or_promotion(pos, move);
    movedPiece = moved_piece(pos, move);
    givesCheck = gives_check(pos, pos->st, move);
    moveCountPruning = depth < 16 && moveCount >= futilityMoveCounts[depth];

    // The child's cluster is fetched while the move is still being weighed (a miss to memory takes
    // longer than making the move), except for the quiet moves that the move count is about to prune.
    if (!moveCountPruning || captureOrPromotion || givesCheck) tt_prefetch(tt, key_after(pos, move));

    if (givesCheck && !moveCountPruning && see_test(pos, move, 0)) {
      extension = 1;
    } else if (singularExtensionNode && move == ttMove && is_legal(pos, move)) {
      // Singular extension: the table move is extended when every other move fails low against a
      // bound a little below its value. The exclusion search has a picker of its own; ours has not
      // generated anything yet (the table move comes first), so both may start their lists alike.
      Value rBeta = max_of(ttValue - sp.singularMargin * depth, -VALUE_MATE);
      ss->excludedMove = move;
      ss->skipEarlyPruning = 1;
      value = search<false, Ext>(th, ss, rBeta - 1, rBeta, depth / 2, PvNode ? false : cutNode);
      ss->skipEarlyPruning = 0;
      ss->excludedMove = MOVE_NONE;
      if (value < rBeta) {
        extension = 1;
        // Far below: the table move is the only one, worth two plies while the line has few of those.
        if (Ext && sp.singularDoubleMargin && !PvNode && value < rBeta - sp.singularDoubleMargin &&
            ss->doubleExtensions < sp.singularDoubleLimit)
          extension = 2;
      } else if (Ext && sp.singularMultiCut && !PvNode && rBeta >= beta) {
        // Multi-cut: another move beats beta too, so this node fails high without searching on.
        return rBeta;
      } else if (Ext && sp.singularNegativeExtension && ttValue >= beta) {
        // Other moves hold too: the table move is searched a ply shallower.
        extension = -1;
      }
    }
    if (Ext && sp.singularDoubleMargin)
      (ss + 1)->doubleExtensions = uint8_t(ss->doubleExtensions + (extension == 2));

    newDepth = depth - 1 + extension;

    // Pruning at shallow depth, once a first move has a value.
    if (!rootNode && bestValue > VALUE_MATED_IN_MAX_PLY) {
      if (captureOrPromotion || givesCheck ||
          (advanced_pawn_push(pos, move) && non_pawn_material_total(pos) < 5000)) {
        // Futility of a capture: even its victim and a margin per ply leave the node below alpha.
        if (Ext && sp.captureFutilityMargin && captureOrPromotion && !givesCheck && !inCheck && depth < 7 &&
            type_of_move(move) != PROMOTION &&
            ss->staticEval + PieceValue[EG][piece_on(pos, to_sq(move))] + sp.captureFutilityMargin * depth <= alpha)
          continue;
        if (!extension && depth < 7) {
          Value threshold = -sp.seeCaptureMargin * depth;
          if (Ext && sp.captureSeeHistoryDivisor && captureOrPromotion)
            threshold -= capture_history_of(&th->hist, pos, move) / sp.captureSeeHistoryDivisor;
          if (!see_test(pos, move, threshold)) continue;
        }
      } else {
        if (moveCountPruning) continue;

        int lmrDepth = max_of(
            newDepth - reductions[min_of(moveCount, 63)], 0);
        Square to = to_sq(move);

        // Counter-move based pruning: every history of the move says it is bad.
        if (lmrDepth < 3 && (!cmh || cmh_read(cmh, movedPiece, to) < 0) &&
            (!fmh || cmh_read(fmh, movedPiece, to) < 0) &&
            (!fmh2 || cmh_read(fmh2, movedPiece, to) < 0 || (cmh && fmh)))
          continue;

        // History pruning: the two moves before say this reply is bad, by more the deeper the node.
        if (Ext && lmrDepth < sp.historyPruneDepth &&
            (cmh ? cmh_read(cmh, movedPiece, to) : 0) + (fmh ? cmh_read(fmh, movedPiece, to) : 0) <
                -sp.historyPruneMargin * depth)
          continue;

        // Futility pruning of the move.
        if (lmrDepth < sp.futilityMoveDepth && !inCheck &&
            ss->staticEval + sp.futilityMoveBase + sp.futilityMoveMargin * lmrDepth <= alpha)
          continue;

        if (lmrDepth < 8 && !extension && !see_test(pos, move, -sp.seeQuietMargin * lmrDepth * lmrDepth)) continue;
      }
    }

    // Root moves are legal by construction.
    if (!rootNode && !is_legal(pos, move)) {
      ss->moveCount = --moveCount;
      continue;
    }

    ss->currentMove = move;
    ss->cmhTable = cmh_slice(th, movedPiece, to_sq(move));
    (ss + 1)->moveList = mp.endMoves;
    play(th, move, givesCheck);

    // Late-move reduction: later moves are searched shallower first, and again at full depth only
    // when they beat alpha.
    if (depth >= 3 && moveCount > 1 && (!captureOrPromotion || moveCountPruning)) {
      int r = reductions[min_of(moveCount, 63)];
      if (captureOrPromotion) {
        if (r > 0) r--;
      } else {
        Square to = to_sq(move);
        if (!PvNode && cutNode)
          r += 2;
        // A move that takes a piece out of danger is reduced less.
        else if (type_of_move(move) == NORMAL && !see_test(pos, make_move(to, from_sq(move)), 0))
          r -= 2;

        // Behind a capture from the table the quiet moves are less likely to hold.
        if (Ext && sp.lmrTtCapture && ttCapture) r += sp.lmrTtCapture;

        ss->statScore = th->hist.history[movedPiece][to] + (cmh ? cmh_read(cmh, movedPiece, to) : 0) +
                        (fmh ? cmh_read(fmh, movedPiece, to) : 0) + (fmh2 ? cmh_read(fmh2, movedPiece, to) : 0) +
                        th->hist.fromTo[us][from_to(move)] - sp.lmrHistoryOffset;
        if (ss->statScore > 0 && (ss - 1)->statScore < 0) r -= 1;
        if (ss->statScore < 0 && (ss - 1)->statScore > 0) r += 1;
        r = max_of(r - ss->statScore / sp.lmrHistoryDivisor, 0);
      }
      Depth d = max_of(newDepth - r, 1);
      value = -search<false, Ext>(th, ss + 1, -(alpha + 1), -alpha, d, true);
      doFullDepthSearch = value > alpha && d != newDepth;
    } else {
      doFullDepthSearch = !PvNode || moveCount > 1;
    }

    if (doFullDepthSearch)
      value = newDepth >= 1 ? -search<false, Ext>(th, ss + 1, -(alpha + 1), -alpha, newDepth, !cutNode)
            : givesCheck    ? -qsearch<false, true, Ext>(th, ss + 1, -(alpha + 1), -alpha, DEPTH_ZERO)
                            : -qsearch<false, false, Ext>(th, ss + 1, -(alpha + 1), -alpha, DEPTH_ZERO);

    // A PV node searches its first move and every move that lands inside the window with the full window.
    if (PvNode && (moveCount == 1 || (value > alpha && (rootNode || value < beta)))) {
      (ss + 1)->pv = pv;
      (ss + 1)->pv[0] = MOVE_NONE;
      value = newDepth >= 1 ? -search<true, Ext>(th, ss + 1, -beta, -alpha, newDepth, false)
            : givesCheck    ? -qsearch<true, true, Ext>(th, ss + 1, -beta, -alpha, DEPTH_ZERO)
                            : -qsearch<true, false, Ext>(th, ss + 1, -beta, -alpha, DEPTH_ZERO);
    }

    undo_move(pos, move);

    // A stopped search returns nothing usable; the driver keeps the last completed iteration.
    if (search_must_stop(th)) return 0;

    if (rootNode) {
      RootMove* rm = th->rootMoves.move;
      while (rm->pv[0] != move) rm++;
      if (moveCount == 1 || value > alpha) {
        rm->score = value;
        rm->pvSize = 1;
        for (const Move* m = (ss + 1)->pv; m && *m && rm->pvSize < MAX_PLY; m++) rm->pv[rm->pvSize++] = *m;
        if (moveCount > 1 && th->threadIdx == 0) ctx->mainThread.bestMoveChanges += 1.0;
      } else {
        // Searched but not best: the stable sort leaves it behind the searched moves in its old place.
        rm->score = -VALUE_INFINITE;
      }
    }

    if (value > bestValue) {
      bestValue = value;
      if (value > alpha) {
        bestMove = move;
        if (PvNode && !rootNode) update_pv(ss->pv, move, (ss + 1)->pv);
        if (PvNode && value < beta)
          alpha = value;
        else
          break;
      }
    }

    if (move != bestMove && !captureOrPromotion && quietCount < 64) quietsSearched[quietCount++] = move;
    if (Ext && ctx->derived.captureHistory && move != bestMove && captureOrPromotion && captureCount < 32)
      capturesSearched[captureCount++] = move;
  }

  if (!moveCount) {
    bestValue = excludedMove ? alpha : inCheck ? mated_in(ply) : ctx->drawValue[us];
  } else if (bestMove) {
    if (!is_capture_or_promotion(pos, bestMove))
      update_stats(th, ss, bestMove, quietsSearched, quietCount, stat_bonus(depth));
    if (Ext && ctx->derived.captureHistory)
      update_capture_stats(th, bestMove, capturesSearched, captureCount, stat_bonus(depth));
    if ((ss - 1)->moveCount == 1 && !captured_piece(pos))
      update_cm_stats(ss - 1, piece_on(pos, prevSq), prevSq, -stat_penalty(depth));
  } else if (depth >= 3 && !captured_piece(pos) && move_is_ok((ss - 1)->currentMove)) {
    // Every reply failed low: the previous quiet move was good.
    update_cm_stats(ss - 1, piece_on(pos, prevSq), prevSq, stat_bonus(depth));
  }

  // A result that says how far the static evaluation was off: not in check, not decided by a capture,
  // and a bound that lies on the side of the evaluation it bounds.
  if (Ext && ctx->derived.correction && !inCheck && !excludedMove &&
      (!bestMove || !is_capture_or_promotion(pos, bestMove)) && !(bestValue >= beta && bestValue <= ss->staticEval) &&
      !(!bestMove && bestValue >= ss->staticEval))
    correction_learn(th, ss, depth, bestValue - ss->staticEval);

  // With corrections the table keeps the evaluation before them; without, the entry's own figure, which
  // a nested search of this node (IID, singular, verification) may have refreshed from the table.
  tte_save(tt, tte, posKey, value_to_tt(bestValue, ply),
           bestValue >= beta ? BOUND_LOWER : PvNode && bestMove ? BOUND_EXACT : BOUND_UPPER, depth, bestMove,
           Ext && ctx->derived.correction ? rawEval : ss->staticEval);
  return bestValue;
}

}  // namespace

// The network techniques are compiled into a search of their own, so that a set without any (the
// hand-tuned one) spends nothing on them.
Value search_PV(Worker* th, Stack* ss, Value alpha, Value beta, Depth depth) {
  return th->ctx->derived.extended ? search<true, true>(th, ss, alpha, beta, depth, false)
                                   : search<true, false>(th, ss, alpha, beta, depth, false);
}
Value search_NonPV(Worker* th, Stack* ss, Value alpha, Depth depth, bool cutNode) {
  return th->ctx->derived.extended ? search<false, true>(th, ss, alpha, alpha + 1, depth, cutNode)
                                   : search<false, false>(th, ss, alpha, alpha + 1, depth, cutNode);
}
Value qsearch_PV_false(Worker* th, Stack* ss, Value alpha, Value beta, Depth depth) {
  return th->ctx->derived.extended ? qsearch<true, false, true>(th, ss, alpha, beta, depth)
                                   : qsearch<true, false, false>(th, ss, alpha, beta, depth);
}
Value qsearch_PV_true(Worker* th, Stack* ss, Value alpha, Value beta, Depth depth) {
  return th->ctx->derived.extended ? qsearch<true, true, true>(th, ss, alpha, beta, depth)
                                   : qsearch<true, true, false>(th, ss, alpha, beta, depth);
}
Value qsearch_NonPV_false(Worker* th, Stack* ss, Value alpha, Depth depth) {
  return th->ctx->derived.extended ? qsearch<false, false, true>(th, ss, alpha, alpha + 1, depth)
                                   : qsearch<false, false, false>(th, ss, alpha, alpha + 1, depth);
}
Value qsearch_NonPV_true(Worker* th, Stack* ss, Value alpha, Depth depth) {
  return th->ctx->derived.extended ? qsearch<false, true, true>(th, ss, alpha, alpha + 1, depth)
                                   : qsearch<false, true, false>(th, ss, alpha, alpha + 1, depth);
}

void update_cm_stats(Stack* ss, Piece pc, Square s, int bonus) {
  if ((ss - 1)->cmhTable) cmh_update((ss - 1)->cmhTable, pc, s, bonus);
  if ((ss - 2)->cmhTable) cmh_update((ss - 2)->cmhTable, pc, s, bonus);
  if ((ss - 4)->cmhTable) cmh_update((ss - 4)->cmhTable, pc, s, bonus);
}

void update_stats(Worker* th, Stack* ss, Move move, const Move* quiets, int quietsCnt, int bonus) {
  const Position* pos = &th->pos;
  MoveHistory* h = &th->hist;
  if (ss->killers[0] != move) {
    ss->killers[1] = ss->killers[0];
    ss->killers[0] = move;
  }

  Color us = pos->sideToMove;
  Piece pc = moved_piece(pos, move);
  Square to = to_sq(move);
  history_update(&h->fromTo[us][from_to(move)], bonus);
  history_update(&h->history[pc][to], bonus);
  update_cm_stats(ss, pc, to, bonus);

  if ((ss - 1)->cmhTable) {
    Square prevSq = to_sq((ss - 1)->currentMove);
    h->counterMoves[piece_on(pos, prevSq)][prevSq] = move;
  }

  // The quiet moves tried before the best one did not cut off.
  for (int i = 0; i < quietsCnt; i++) {
    Piece qpc = moved_piece(pos, quiets[i]);
    Square qto = to_sq(quiets[i]);
    history_update(&h->fromTo[us][from_to(quiets[i])], -bonus);
    history_update(&h->history[qpc][qto], -bonus);
    update_cm_stats(ss, qpc, qto, -bonus);
  }
}
