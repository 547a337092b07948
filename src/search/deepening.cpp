// Iterative deepening with aspiration windows and MultiPV over a thread's root moves, the easy move,
// the depth pattern of the helper threads, and the "info" lines of the main thread.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "engine/threads.h"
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

constexpr size_t SearchFieldsBegin = offsetof(Stack, pv);
constexpr size_t SearchFieldsEnd = offsetof(Stack, moveCount) + sizeof(int);

void easy_move_clear() {
  EM.stableCnt = 0;
  EM.expectedPosKey = 0;
  EM.pv[0] = EM.pv[1] = EM.pv[2] = MOVE_NONE;
}

// Remembers the first three moves of the new PV; the key after two of them tells the next search
// whether the game followed it.
void easy_move_update(Position* pos, const Move* newPv) {
  EM.stableCnt = newPv[2] == EM.pv[2] ? EM.stableCnt + 1 : 0;
  if (newPv[0] != EM.pv[0] || newPv[1] != EM.pv[1] || newPv[2] != EM.pv[2]) {
    EM.pv[0] = newPv[0];
    EM.pv[1] = newPv[1];
    EM.pv[2] = newPv[2];
    do_move(pos, newPv[0], gives_check(pos, pos->st, newPv[0]));
    do_move(pos, newPv[1], gives_check(pos, pos->st, newPv[1]));
    EM.expectedPosKey = pos->st->key;
    undo_move(pos, newPv[1]);
    undo_move(pos, newPv[0]);
  }
}

void print_pv_locked(Position* pos, int depth, Value alpha, Value beta) {
  std::lock_guard<std::mutex> lock(io_mutex);
  uci_print_pv(pos, depth, alpha, beta);
}

}  // namespace

char* uci_value(char* buf, Value v) {
  if (v >= -VALUE_MATE + MAX_PLY + 1 && v <= VALUE_MATE - MAX_PLY - 1)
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

void uci_print_pv(Position* pos, int depth, Value alpha, Value beta) {
  int elapsed = time_elapsed() + 1;
  uint64_t nodes = threads_nodes_searched();
  uint64_t tbhits = threads_tb_hits();
  const RootMoves* rm = pos->rootMoves;
  int multiPV = SearchOpts.multiPV < rm->size ? SearchOpts.multiPV : rm->size;

  // One line is at most a few hundred bytes plus six per PV move; printed in one call so that no
  // other output lands inside it.
  char line[256 + 8 * MAX_PLY];
  char score[24], move[8];

  for (int i = 0; i < multiPV; i++) {
    bool updated = i <= pos->pvIdx;
    if (depth == 1 && !updated) continue;
    int d = updated ? depth : depth - 1;
    Value v = updated ? rm->move[i].score : rm->move[i].previousScore;

    bool tbScore = false;
    if (TB_RootInTB && v >= -VALUE_MATE + MAX_PLY + 1 && v <= VALUE_MATE - MAX_PLY - 1) {
      int r = rm->move[i].tbRank;
      int bound = SearchOpts.tb50MoveRule ? 900 : 1;
      v = r >= bound ? VALUE_MATE - MAX_PLY - 1
        : r > 0 ? (r - 800 > 3 ? r - 800 : 3) * PawnValueEg / 200
        : r == 0 ? VALUE_DRAW
        : r > -bound ? (r + 800 < -3 ? r + 800 : -3) * PawnValueEg / 200
        : -VALUE_MATE + MAX_PLY + 1;
      tbScore = true;
    }

    int n = std::snprintf(line, sizeof line, "info depth %d seldepth %d multipv %d score %s", d, pos->selDepth, i + 1,
                          uci_value(score, v));
    if (i == pos->pvIdx && !tbScore) {
      if (v >= beta) n += std::snprintf(line + n, sizeof line - n, " lowerbound");
      else if (v <= alpha) n += std::snprintf(line + n, sizeof line - n, " upperbound");
    }
    if (SearchOpts.showWDL) n += wdl_format(line + n, sizeof line - n, v, wdl_material(pos), tbScore);
    n += std::snprintf(line + n, sizeof line - n, " nodes %" PRIu64 " nps %" PRIu64, nodes,
                       nodes * 1000 / uint64_t(elapsed));
    if (elapsed > 1000) n += std::snprintf(line + n, sizeof line - n, " hashfull %d", tt_hashfull());
    n += std::snprintf(line + n, sizeof line - n, " tbhits %" PRIu64 " time %d pv", tbhits, elapsed);
    for (int j = 0; j < rm->move[i].pvSize && n < int(sizeof line) - 16; j++)
      n += std::snprintf(line + n, sizeof line - n, " %s", uci_move(move, rm->move[i].pv[j], pos->chess960));
    std::printf("%s\n", line);
  }
  std::fflush(stdout);
}

void search_prepare_stack(Position* pos) {
  Stack* ss = pos->st;
  for (int i = -5; i <= 2; i++)
    std::memset(reinterpret_cast<char*>(ss + i) + SearchFieldsBegin, 0, SearchFieldsEnd - SearchFieldsBegin);
  (ss - 1)->endMoves = pos->moveList;
  for (int i = 0; i < MAX_PLY; i++) {
    (ss + i)->ply = uint8_t(i + 1);
    (ss + i)->skipEarlyPruning = 0;
  }
}

void thread_search(Position* pos) {
  Stack* ss = pos->st;
  RootMoves* rm = pos->rootMoves;
  const bool isMain = pos->threadIdx == 0;
  Move easyMove = MOVE_NONE;

  search_prepare_stack(pos);
  pos->completedDepth = 0;

  if (isMain) {
    easyMove = EM.expectedPosKey == pos->st->key ? EM.pv[2] : MOVE_NONE;
    easy_move_clear();
    tt_new_search();
    mainThread.failedLow = 0;
    mainThread.easyMovePlayed = 0;
    mainThread.bestMoveChanges = 0.0;
  }

  Value bestValue = -VALUE_INFINITE, alpha = -VALUE_INFINITE, beta = VALUE_INFINITE, delta = -VALUE_INFINITE;
  int multiPV = skill_lines(&Skill, SearchOpts.multiPV, rm->size);

  while (++pos->rootDepth < MAX_PLY && !search_stopped()) {
    if (isMain) MainRootDepth.store(pos->rootDepth, std::memory_order_relaxed);
    if (Limits.depth && MainRootDepth.load(std::memory_order_relaxed) > Limits.depth) break;

    if (!isMain) {
      int row = (pos->threadIdx - 1) % HalfDensitySize;
      if (HalfDensity[row][(pos->rootDepth + pos->gamePly) % HalfDensityRowSize[row]]) continue;
    }

    if (isMain) {
      mainThread.bestMoveChanges *= 0.505;
      mainThread.failedLow = 0;
    }

    for (int i = 0; i < rm->size; i++) rm->move[i].previousScore = rm->move[i].score;

    int pvFirst = 0;
    pos->pvLast = 0;
    for (pos->pvIdx = 0; pos->pvIdx < multiPV && !search_stopped(); pos->pvIdx++) {
      // Lines are chosen within groups of moves of equal tablebase rank.
      if (pos->pvIdx == pos->pvLast) {
        pvFirst = pos->pvIdx;
        for (pos->pvLast = pvFirst + 1; pos->pvLast < rm->size; pos->pvLast++)
          if (rm->move[pos->pvLast].tbRank != rm->move[pvFirst].tbRank) break;
      }

      if (pos->rootDepth >= 5) {
        delta = 18;
        Value prev = rm->move[pos->pvIdx].previousScore;
        alpha = prev - delta > -VALUE_INFINITE ? prev - delta : -VALUE_INFINITE;
        beta = prev + delta < VALUE_INFINITE ? prev + delta : VALUE_INFINITE;
      }

      // Aspiration: widen the window on the failing side until the value fits.
      for (;;) {
        bestValue = search_PV(pos, ss, alpha, beta, pos->rootDepth);
        stable_sort(rm->move + pos->pvIdx, pos->pvLast - pos->pvIdx);
        if (search_stopped()) break;

        if (isMain && multiPV == 1 && (bestValue <= alpha || bestValue >= beta) && time_elapsed() > 3000)
          print_pv_locked(pos, pos->rootDepth, alpha, beta);

        if (bestValue <= alpha) {
          beta = (alpha + beta) / 2;
          alpha = bestValue - delta > -VALUE_INFINITE ? bestValue - delta : -VALUE_INFINITE;
          if (isMain) {
            mainThread.failedLow = 1;
            set_stop_on_ponderhit(0);
          }
        } else if (bestValue >= beta) {
          alpha = (alpha + beta) / 2;
          beta = bestValue + delta < VALUE_INFINITE ? bestValue + delta : VALUE_INFINITE;
        } else {
          break;
        }
        delta += delta / 4 + 5;
      }

      stable_sort(rm->move + pvFirst, pos->pvIdx - pvFirst + 1);

      if (isMain && (search_stopped() || pos->pvIdx + 1 == multiPV || time_elapsed() > 3000))
        print_pv_locked(pos, pos->rootDepth, alpha, beta);
    }

    if (!search_stopped()) pos->completedDepth = pos->rootDepth;

    if (!isMain) continue;

    // A weakened search chooses its move after every iteration and goes no deeper than its level.
    if (skill_active(&Skill) && !search_stopped() && skill_iteration_done(&Skill, rm, pos->rootDepth, multiPV))
      break;

    if (Limits.mate && bestValue >= VALUE_MATE_IN_MAX_PLY && VALUE_MATE - bestValue <= 2 * Limits.mate) set_stop(1);

    if (time_control_in_force()) {
      time_iteration_decision(pos, bestValue, easyMove);
      if (rm->move[0].pvSize > 2)
        easy_move_update(pos, rm->move[0].pv);
      else
        easy_move_clear();
    }
  }

  if (isMain && (EM.stableCnt < 6 || mainThread.easyMovePlayed)) easy_move_clear();
}
