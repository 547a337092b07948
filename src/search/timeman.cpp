// How long to think: budgets from the clock, the periodic check and the between-iterations decision.
#include "search/timeman.h"

#include <cfloat>
#include <cmath>

#include "engine/threads.h"
#include "search/search.h"

TimeManagement Time;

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

bool time_control_in_force() {
  return !(Limits.movetime || Limits.mate || Limits.depth || Limits.nodes || Limits.infinite);
}

void time_init(Color us, int ply) {
  int minThinkingTime = SearchOpts.minThinkingTime;
  int moveOverhead = SearchOpts.moveOverhead;
  int slowMover = SearchOpts.slowMover;
  int npmsec = SearchOpts.nodestime;

  // Under "nodestime" every time below is a node count.
  if (npmsec) {
    if (!Time.availableNodes) Time.availableNodes = int64_t(npmsec) * Limits.time[us];
    Limits.time[us] = Time.availableNodes > INT32_MAX ? INT32_MAX : int(Time.availableNodes);
    Limits.inc[us] *= npmsec;
    Limits.npmsec = npmsec;
  }

  Time.startTime = Limits.startTime;
  int start = Limits.time[us] > minThinkingTime ? Limits.time[us] : minThinkingTime;
  Time.optimumTime = Time.maximumTime = start;

  int maxMTG = Limits.movestogo ? (Limits.movestogo < MoveHorizon ? Limits.movestogo : MoveHorizon) : MoveHorizon;

  // Try every number of moves to go up to the horizon and keep the tightest budget.
  for (int hypMTG = 1; hypMTG <= maxMTG; hypMTG++) {
    int64_t hypMyTime = int64_t(Limits.time[us]) + int64_t(Limits.inc[us]) * (hypMTG - 1) -
                        int64_t(moveOverhead) * (2 + (hypMTG < 40 ? hypMTG : 40));
    if (hypMyTime < 0) hypMyTime = 0;
    if (hypMyTime > INT32_MAX) hypMyTime = INT32_MAX;
    int t1 = minThinkingTime + time_remaining(int(hypMyTime), hypMTG, ply, slowMover, TimeOptimum);
    int t2 = minThinkingTime + time_remaining(int(hypMyTime), hypMTG, ply, slowMover, TimeMaximum);
    if (t1 < Time.optimumTime) Time.optimumTime = t1;
    if (t2 < Time.maximumTime) Time.maximumTime = t2;
  }

  if (SearchOpts.ponder) Time.optimumTime += Time.optimumTime / 4;
}

int time_elapsed() {
  return Limits.npmsec ? int(threads_nodes_searched()) : int(now_ms() - Time.startTime);
}

void check_time() {
  int elapsed = time_elapsed();

  // A ponder search never stops on time; the budgets apply once "ponderhit" arrives.
  if (Limits.ponder.load(std::memory_order_relaxed)) return;

  if ((time_control_in_force() && elapsed > Time.maximumTime - 10) ||
      (Limits.movetime && elapsed >= Limits.movetime) ||
      (Limits.nodes && int64_t(threads_nodes_searched()) >= Limits.nodes))
    set_stop(1);
}

void time_iteration_decision(const Position* pos, Value bestValue, Move easyMove) {
  if (search_stopped() || Signals.stopOnPonderhit.load(std::memory_order_relaxed)) return;

  int elapsed = time_elapsed();
  const RootMoves* rm = pos->rootMoves;

  // Think longer after a fail low or a falling score, shorter while the score climbs.
  int improvingFactor = 357 + 119 * mainThread.failedLow - 6 * (bestValue - mainThread.previousScore);
  improvingFactor = improvingFactor < 229 ? 229 : improvingFactor > 715 ? 715 : improvingFactor;
  double unstablePvFactor = 1 + mainThread.bestMoveChanges;

  bool doEasyMove = rm->move[0].pv[0] == easyMove && mainThread.bestMoveChanges < 0.03 &&
                    elapsed > Time.optimumTime * 5 / 44;

  bool stop = rm->size == 1 || elapsed > Time.optimumTime * unstablePvFactor * improvingFactor / 628;
  if (!stop) {
    mainThread.easyMovePlayed = doEasyMove;
    stop = doEasyMove;
  }
  if (!stop) return;

  // A ponder search goes on until "ponderhit" or "stop".
  if (Limits.ponder.load(std::memory_order_relaxed))
    set_stop_on_ponderhit(1);
  else
    set_stop(1);
}
