// Iterative deepening with aspiration windows and MultiPV over a thread's root moves, the easy move,
// the depth pattern of the helper threads, and the "info" lines of the main thread.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "search/search.h"
#include "search/skill.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "search/wdl.h"
#include "tablebases/tbprobe.h"

namespace {

// Helper threads skip depths by these cycles, so that the threads spread over several depths.
constexpr int HalfDensitySize = 20;
constexpr int HalfDensityRowSize[HalfDensitySize] = {2, 2, 4, 4, 4, 4, 6, 6, 6, 6, 6, 6, 8, 8, 8, 8, 8, 8, 8, 8};
constexpr int HalfDensity[HalfDensitySize][8] = {
    {0, 1},
    {1, 0},
    {0, 0, 1, 1},
    {0, 1, 1, 0},
    {1, 1, 0, 0},
    {1, 0, 0, 1},
    {0, 0, 0, 1, 1, 1},
    {0, 0, 1, 1, 1, 0},
    {0, 1, 1, 1, 0, 0},
    {1, 1, 1, 0, 0, 0},
    {1, 1, 0, 0, 0, 1},
    {1, 0, 0, 0, 1, 1},
    {0, 0, 0, 0, 1, 1, 1, 1},
    {0, 0, 0, 1, 1, 1, 1, 0},
    {0, 0, 1, 1, 1, 1, 0, 0},
    {0, 1, 1, 1, 1, 0, 0, 0},
    {1, 1, 1, 1, 0, 0, 0, 0},
    {1, 1, 1, 0, 0, 0, 0, 1},
    {1, 1, 0, 0, 0, 0, 1, 1},
    {1, 0, 0, 0, 0, 1, 1, 1},
};

void easy_move_clear(EasyMoveRecord* em) {
  em->stableCnt = 0;
  em->expectedPosKey = 0;
  em->pv[0] = em->pv[1] = em->pv[2] = MOVE_NONE;
}

// Remembers the first three moves of the new PV; the key after two of them tells the next search
// whether the game followed it.
// The two moves made here count as nodes like every move the thread makes.
void easy_move_update(Worker* th, const Move* newPv) {
  EasyMoveRecord* em = &th->ctx->easyMove;
  Position* pos = &th->pos;
  em->stableCnt = newPv[2] == em->pv[2] ? em->stableCnt + 1 : 0;
  if (newPv[0] != em->pv[0] || newPv[1] != em->pv[1] || newPv[2] != em->pv[2]) {
    em->pv[0] = newPv[0];
    em->pv[1] = newPv[1];
    em->pv[2] = newPv[2];
    count_node(th);
    do_move(pos, newPv[0], gives_check(pos, pos->st, newPv[0]));
    count_node(th);
    do_move(pos, newPv[1], gives_check(pos, pos->st, newPv[1]));
    em->expectedPosKey = pos->st->key;
    undo_move(pos, newPv[1]);
    undo_move(pos, newPv[0]);
  }
}

void print_pv_locked(Worker* th, int depth, Value alpha, Value beta) {
  std::lock_guard<OsMutex> lock(th->ctx->ioMutex);
  uci_print_pv(th, depth, alpha, beta);
}

// The largest score that is not a mate score; tablebase wins are reported just below it.
constexpr Value MaxNonMateValue = VALUE_MATE - MAX_PLY - 1;

}  // namespace

char* uci_value(char* buf, Value v) {
  if (v >= -MaxNonMateValue && v <= MaxNonMateValue)
    std::snprintf(buf, 24, "cp %d", v * 100 / PawnValueEg);
  else
    std::snprintf(buf, 24, "mate %d", v > 0 ? (VALUE_MATE - v + 1) / 2 : (-VALUE_MATE - v) / 2);
  return buf;
}

void stable_sort(RootMove* moves, int count) {
  for (int i = 1; i < count; i++) {
    if (moves[i].score <= moves[i - 1].score) continue;
    RootMove tmp = moves[i];
    int j = i;
    for (; j > 0 && moves[j - 1].score < tmp.score; j--) moves[j] = moves[j - 1];
    moves[j] = tmp;
  }
}

void uci_print_pv(Worker* th, int depth, Value alpha, Value beta) {
  const SearchContext* ctx = th->ctx;
  if (out_silent(ctx->out)) return;
  const Position* pos = &th->pos;
  int elapsed = time_elapsed(ctx) + 1;
  uint64_t nodes = search_nodes(ctx);
  uint64_t tbhits = search_tb_hits(ctx);
  const RootMoves* rm = &th->rootMoves;
  int multiPV = ctx->opts.multiPV < rm->size ? ctx->opts.multiPV : rm->size;

  // One line is at most a few hundred bytes plus six per PV move; printed in one call so that no
  // other output lands inside it.
  char line[256 + 8 * MAX_PLY];
  char score[24], move[8];

  for (int i = 0; i < multiPV; i++) {
    bool updated = i <= th->pvIdx;
    if (depth == 1 && !updated) continue;
    int d = updated ? depth : depth - 1;
    Value v = updated ? rm->move[i].score : rm->move[i].previousScore;

    bool tbScore = false;
    if (ctx->tb.rootInTB && v >= -MaxNonMateValue && v <= MaxNonMateValue) {
      int r = rm->move[i].tbRank;
      int bound = ctx->opts.tb50MoveRule ? 900 : 1;
      v = r >= bound ? MaxNonMateValue
        : r > 0 ? (r - 800 > 3 ? r - 800 : 3) * PawnValueEg / 200
        : r == 0 ? VALUE_DRAW
        : r > -bound ? (r + 800 < -3 ? r + 800 : -3) * PawnValueEg / 200
        : -MaxNonMateValue;
      tbScore = true;
    }

    int n = std::snprintf(line, sizeof line, "info depth %d seldepth %d multipv %d score %s", d, th->selDepth, i + 1,
                          uci_value(score, v));
    if (i == th->pvIdx && !tbScore) {
      if (v >= beta) n += std::snprintf(line + n, sizeof line - n, " lowerbound");
      else if (v <= alpha) n += std::snprintf(line + n, sizeof line - n, " upperbound");
    }
    if (ctx->opts.showWDL) n += wdl_format(line + n, sizeof line - n, v, wdl_material(pos), tbScore);
    n += std::snprintf(line + n, sizeof line - n, " nodes %" PRIu64 " nps %" PRIu64, nodes,
                       nodes * 1000 / uint64_t(elapsed));
    if (elapsed > 1000) n += std::snprintf(line + n, sizeof line - n, " hashfull %d", tt_hashfull(ctx->tt));
    n += std::snprintf(line + n, sizeof line - n, " tbhits %" PRIu64 " time %d pv", tbhits, elapsed);
    for (int j = 0; j < rm->move[i].pvSize && n < int(sizeof line) - 16; j++)
      n += std::snprintf(line + n, sizeof line - n, " %s", uci_move(move, rm->move[i].pv[j], pos->chess960));
    out_printf(ctx->out, "%s\n", line);
  }
  out_flush(ctx->out);
}

void search_prepare_stack(Worker* th) {
  Stack* ss = search_root_stack(th);
  for (int i = -SearchStackRoot; i <= 2; i++) ss[i] = Stack{};
  ss->moveList = th->moveBuffer;
  for (int i = 0; i < MAX_PLY; i++) {
    (ss + i)->ply = uint8_t(i + 1);
    (ss + i)->skipEarlyPruning = 0;
  }
}

void worker_set_root(Worker* th, const Position* pos) {
  // The root and the few earlier positions the repetition test needs.
  int m = pos->st->pliesFromNull > 5 ? pos->st->pliesFromNull : 5;
  if (m > 99) m = 99;
  th->pos = *pos;
  for (int k = 0; k <= m; k++) th->states[k] = *(pos->st - m + k);
  th->pos.st = &th->states[m];
  pos_set_check_info(&th->pos);
}

void worker_clear_history(Worker* th) {
  std::memset(th->hist.history, 0, sizeof(th->hist.history));
  std::memset(th->hist.counterMoves, 0, sizeof(th->hist.counterMoves));
  std::memset(th->hist.fromTo, 0, sizeof(th->hist.fromTo));
  // Tables no search has written are still clear.
  if (th->hist.learnedTablesUsed) {
    std::memset(th->hist.pawnCorrection, 0, sizeof(th->hist.pawnCorrection));
    std::memset(th->hist.materialCorrection, 0, sizeof(th->hist.materialCorrection));
    std::memset(th->hist.continuationCorrection, 0, sizeof(th->hist.continuationCorrection));
    std::memset(th->hist.captureHistory, 0, sizeof(th->hist.captureHistory));
    th->hist.learnedTablesUsed = false;
  }
}

void thread_search(Worker* th) {
  SearchContext* ctx = th->ctx;
  Position* pos = &th->pos;
  Stack* ss = search_root_stack(th);
  RootMoves* rm = &th->rootMoves;
  MainThreadRecord* mainThread = &ctx->mainThread;
  const SearchParams& sp = ctx->opts.params;
  EasyMoveRecord* em = &ctx->easyMove;
  const bool isMain = th->threadIdx == 0;
  Move easyMove = MOVE_NONE;

  search_prepare_stack(th);
  th->completedDepth = 0;
  if (ctx->derived.correction || ctx->derived.captureHistory) th->hist.learnedTablesUsed = true;
  th->hist.captureOrderWeight = ctx->opts.params.captureHistoryWeight;
  // A countdown left over from the last search would move the clock checks, and with them the node
  // count at which a node limit stops: every search starts as the first one of the process does.
  th->callsCnt = 0;
  th->resetCalls.store(0, std::memory_order_relaxed);

  if (isMain) {
    easyMove = em->expectedPosKey == pos->st->key ? em->pv[2] : MOVE_NONE;
    easy_move_clear(em);
    tt_new_search(ctx->tt);
    mainThread->failedLow = 0;
    mainThread->easyMovePlayed = 0;
    mainThread->bestMoveChanges = 0.0;
  }

  Value bestValue = -VALUE_INFINITE, alpha = -VALUE_INFINITE, beta = VALUE_INFINITE, delta = -VALUE_INFINITE;
  int multiPV = skill_lines(&ctx->skill, ctx->opts.multiPV, rm->size);

  while (++th->rootDepth < MAX_PLY && !search_must_stop(th)) {
    if (isMain) ctx->mainRootDepth.store(th->rootDepth, std::memory_order_relaxed);
    if (ctx->limits.depth && ctx->mainRootDepth.load(std::memory_order_relaxed) > ctx->limits.depth) break;

    if (!isMain) {
      int row = (th->threadIdx - 1) % HalfDensitySize;
      if (HalfDensity[row][(th->rootDepth + pos->gamePly) % HalfDensityRowSize[row]]) continue;
    }

    if (isMain) {
      mainThread->bestMoveChanges *= 0.505;
      mainThread->failedLow = 0;
    }

    for (int i = 0; i < rm->size; i++) rm->move[i].previousScore = rm->move[i].score;

    int pvFirst = 0;
    th->pvLast = 0;
    for (th->pvIdx = 0; th->pvIdx < multiPV && !search_must_stop(th); th->pvIdx++) {
      // Lines are chosen within groups of moves of equal tablebase rank.
      if (th->pvIdx == th->pvLast) {
        pvFirst = th->pvIdx;
        for (th->pvLast = pvFirst + 1; th->pvLast < rm->size; th->pvLast++)
          if (rm->move[th->pvLast].tbRank != rm->move[pvFirst].tbRank) break;
      }

      if (th->rootDepth >= sp.aspirationDepth) {
        delta = sp.aspirationDelta;
        Value prev = rm->move[th->pvIdx].previousScore;
        alpha = prev - delta > -VALUE_INFINITE ? prev - delta : -VALUE_INFINITE;
        beta = prev + delta < VALUE_INFINITE ? prev + delta : VALUE_INFINITE;
      }

      // Aspiration: widen the window on the failing side until the value fits. After a fail high the
      // move that failed high is likely best: its re-search may be shallower.
      int failedHigh = 0;
      for (;;) {
        int depth = th->rootDepth - failedHigh * sp.aspirationFailHighReduction;
        if (depth < th->rootDepth - 3) depth = th->rootDepth - 3;
        bestValue = search_PV(th, ss, alpha, beta, depth > 1 ? depth : 1);
        stable_sort(rm->move + th->pvIdx, th->pvLast - th->pvIdx);
        if (search_must_stop(th)) break;

        if (isMain && multiPV == 1 && (bestValue <= alpha || bestValue >= beta) &&
            time_elapsed(ctx) > VerboseInfoAfterMs)
          print_pv_locked(th, th->rootDepth, alpha, beta);

        if (bestValue <= alpha) {
          beta = (alpha + beta) / 2;
          alpha = bestValue - delta > -VALUE_INFINITE ? bestValue - delta : -VALUE_INFINITE;
          failedHigh = 0;
          if (isMain) {
            mainThread->failedLow = 1;
            set_stop_on_ponderhit(ctx, 0);
          }
        } else if (bestValue >= beta) {
          alpha = (alpha + beta) / 2;
          beta = bestValue + delta < VALUE_INFINITE ? bestValue + delta : VALUE_INFINITE;
          failedHigh++;
        } else {
          break;
        }
        delta += delta / sp.aspirationGrowthDivisor + sp.aspirationGrowthStep;
      }

      stable_sort(rm->move + pvFirst, th->pvIdx - pvFirst + 1);

      if (isMain && (search_must_stop(th) || th->pvIdx + 1 == multiPV || time_elapsed(ctx) > VerboseInfoAfterMs))
        print_pv_locked(th, th->rootDepth, alpha, beta);
    }

    if (!search_must_stop(th)) th->completedDepth = th->rootDepth;

    if (!isMain) continue;

    // A weakened search chooses its move after every iteration and goes no deeper than its level.
    if (skill_active(&ctx->skill) && !search_must_stop(th) &&
        skill_iteration_done(&ctx->skill, rm, th->rootDepth, multiPV))
      break;

    // With several lines bestValue is the last line's; the mate must be proved by the best one.
    Value best = rm->move[0].score;
    if (ctx->limits.mate && best >= VALUE_MATE_IN_MAX_PLY && VALUE_MATE - best <= 2 * ctx->limits.mate)
      set_stop(ctx, 1);

    if (time_control_in_force(&ctx->limits)) {
      time_iteration_decision(th, easyMove);
      if (rm->move[0].pvSize > 2)
        easy_move_update(th, rm->move[0].pv);
      else
        easy_move_clear(em);
    }
  }

  if (isMain && (em->stableCnt < 6 || mainThread->easyMovePlayed)) easy_move_clear(em);
}
