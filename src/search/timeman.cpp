// How long to think: budgets from the clock, the periodic check and the between-iterations decision.
#include "search/timeman.h"

#include <cfloat>
#include <cmath>

#include "search/search.h"

namespace {

constexpr int MoveHorizon = 50;
constexpr double MaxRatio = 7.09;
constexpr double StealRatio = 0.35;

// Moves early in the game matter more; the curve falls slowly from about ply 60 on. DBL_MIN keeps it
// from ever being 0.
double move_importance(int ply) {
  constexpr double XScale = 7.64, XShift = 58.4, Skew = 0.183;
  return std::pow(1 + std::exp((ply - XShift) / XScale), -Skew) + DBL_MIN;
}

}  // namespace

int time_remaining(int myTime, int movesToGo, int ply, int slowMover, int kind) {
  double maxRatio = kind == TimeOptimum ? 1 : MaxRatio;
  double stealRatio = kind == TimeOptimum ? 0 : StealRatio;
  double thisMoveImportance = move_importance(ply) * slowMover / 100;
  double otherMovesImportance = 0;
  for (int i = 1; i < movesToGo; i++) otherMovesImportance += move_importance(ply + 2 * i);
  double ratio1 = (maxRatio * thisMoveImportance) / (maxRatio * thisMoveImportance + otherMovesImportance);
  double ratio2 = (thisMoveImportance + stealRatio * otherMovesImportance) / (thisMoveImportance + otherMovesImportance);
  return int(myTime * (ratio1 < ratio2 ? ratio1 : ratio2));
}

bool time_control_in_force(const LimitsType* limits) {
  return !(limits->movetime || limits->mate || limits->depth || limits->nodes || limits->infinite);
}

void time_init(SearchContext* ctx, Color us, int ply) {
  LimitsType& limits = ctx->limits;
  TimeManagement& tm = ctx->time;
  int minThinkingTime = ctx->opts.minThinkingTime;
  int moveOverhead = ctx->opts.moveOverhead;
  int slowMover = ctx->opts.slowMover;
  int npmsec = ctx->opts.nodestime;

  // Under "nodestime" every time below is a node count.
  if (npmsec) {
    if (!tm.availableNodes) tm.availableNodes = int64_t(npmsec) * limits.time[us];
    limits.time[us] = tm.availableNodes > INT32_MAX ? INT32_MAX : int(tm.availableNodes);
    limits.inc[us] *= npmsec;
    limits.npmsec = npmsec;
  }

  tm.startTime = limits.startTime;
  int start = limits.time[us] > minThinkingTime ? limits.time[us] : minThinkingTime;
  tm.optimumTime = tm.maximumTime = start;

  int maxMTG = limits.movestogo ? (limits.movestogo < MoveHorizon ? limits.movestogo : MoveHorizon) : MoveHorizon;

  // Try every number of moves to go up to the horizon and keep the tightest budget.
  for (int hypMTG = 1; hypMTG <= maxMTG; hypMTG++) {
    int64_t hypMyTime = int64_t(limits.time[us]) + int64_t(limits.inc[us]) * (hypMTG - 1) -
                        int64_t(moveOverhead) * (2 + (hypMTG < 40 ? hypMTG : 40));
    if (hypMyTime < 0) hypMyTime = 0;
    if (hypMyTime > INT32_MAX) hypMyTime = INT32_MAX;
    int t1 = minThinkingTime + time_remaining(int(hypMyTime), hypMTG, ply, slowMover, TimeOptimum);
    int t2 = minThinkingTime + time_remaining(int(hypMyTime), hypMTG, ply, slowMover, TimeMaximum);
    if (t1 < tm.optimumTime) tm.optimumTime = t1;
    if (t2 < tm.maximumTime) tm.maximumTime = t2;
  }

  if (ctx->opts.ponder) tm.optimumTime += tm.optimumTime / 4;
}

int time_elapsed(const SearchContext* ctx) {
  return ctx->limits.npmsec ? int(search_nodes(ctx)) : int(now_ms() - ctx->time.startTime);
}

void check_time(SearchContext* ctx) {
  const LimitsType& limits = ctx->limits;
  int elapsed = time_elapsed(ctx);

  // A ponder search never stops on time; the budgets apply once "ponderhit" arrives.
  if (ctx->signals.ponder.load(std::memory_order_relaxed)) return;

  if ((time_control_in_force(&limits) && elapsed > ctx->time.maximumTime - 10) ||
      (limits.movetime && elapsed >= limits.movetime) ||
      (limits.nodes && int64_t(search_nodes(ctx)) >= limits.nodes))
    set_stop(ctx, 1);
}

void time_iteration_decision(Worker* th, Move easyMove) {
  SearchContext* ctx = th->ctx;
  const TimeManagement& tm = ctx->time;
  MainThreadRecord& mainThread = ctx->mainThread;
  if (search_stopped(ctx) || ctx->signals.stopOnPonderhit.load(std::memory_order_relaxed)) return;

  int elapsed = time_elapsed(ctx);
  const RootMoves* rm = &th->rootMoves;
  // The best line's score, as the last search's (previousScore) was: with several lines the last one
  // searched is not the best.
  const Value bestValue = rm->move[0].score;

  // Think longer after a fail low or a falling score, shorter while the score climbs.
  int improvingFactor = 357 + 119 * mainThread.failedLow - 6 * (bestValue - mainThread.previousScore);
  improvingFactor = improvingFactor < 229 ? 229 : improvingFactor > 715 ? 715 : improvingFactor;
  double unstablePvFactor = 1 + mainThread.bestMoveChanges;

  bool doEasyMove = rm->move[0].pv[0] == easyMove && mainThread.bestMoveChanges < 0.03 &&
                    elapsed > tm.optimumTime * 5 / 44;

  bool stop = rm->size == 1 || elapsed > tm.optimumTime * unstablePvFactor * improvingFactor / 628;
  if (!stop) {
    mainThread.easyMovePlayed = doEasyMove;
    stop = doEasyMove;
  }
  if (!stop) return;

  // A ponder search goes on until "ponderhit" or "stop".
  if (ctx->signals.ponder.load(std::memory_order_relaxed))
    set_stop_on_ponderhit(ctx, 1);
  else
    set_stop(ctx, 1);
}
