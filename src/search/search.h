// The search: principal-variation alpha-beta with quiescence search, iterative deepening with
// aspiration windows and MultiPV, root-move bookkeeping and the "info" lines; plus the limits and
// signals through which the command loop starts and stops it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/clock.h"
#include "position/position.h"

struct RootMove {
  int pvSize;
  int score;
  int previousScore;
  int tbRank;
  Move pv[MAX_PLY];
};

struct RootMoves {
  int size;
  RootMove move[MAX_MOVES];
};

// What "go" asked for; 0 means the limit is absent. Written only while no search runs, except ponder,
// which "ponderhit" clears under a running search.
struct LimitsType {
  int time[2];
  int inc[2];
  int npmsec;
  int movestogo;
  int depth;
  int movetime;
  int mate;
  int infinite;
  std::atomic<int> ponder;
  int64_t nodes;
  TimePoint startTime;
  int numSearchmoves;
  Move searchmoves[MAX_MOVES];
};
extern LimitsType Limits;
void limits_clear(LimitsType* limits);

// The stop flags are read at every node by every thread; each write is a full barrier. searching and
// sleeping belong to the command loop and the main thread and are guarded as described in threads.cpp.
struct SignalsType {
  std::atomic<uint8_t> stop;
  std::atomic<uint8_t> stopOnPonderhit;
  int searching;
  int sleeping;
  std::mutex lock;
};
extern SignalsType Signals;

inline bool search_stopped() { return Signals.stop.load(std::memory_order_relaxed); }
inline void set_stop(uint8_t v) { Signals.stop.store(v, std::memory_order_seq_cst); }
inline void set_stop_on_ponderhit(uint8_t v) { Signals.stopOnPonderhit.store(v, std::memory_order_seq_cst); }

// Option values a search uses, copied when it starts so that a "setoption" during the search cannot
// change them under it.
struct SearchOptions {
  int multiPV;
  int contempt;
  int moveOverhead;
  int minThinkingTime;
  int slowMover;
  int nodestime;
  int ponder;
  int tb50MoveRule;
  int showWDL;
};
extern SearchOptions SearchOpts;

// State of the main thread kept across iterations and searches.
struct MainThreadRecord {
  int easyMovePlayed;
  int failedLow;
  double bestMoveChanges;
  int previousScore;
};
extern MainThreadRecord mainThread;

// A best move whose third PV move stayed the same over several iterations may be played early.
struct EasyMoveRecord {
  int stableCnt;
  Key expectedPosKey;
  Move pv[3];
};
extern EasyMoveRecord EM;

enum : int { NonPV = 0, PV = 1 };
extern int Reductions[2][2][64][64];  // [PV][improving][depth][move number]
extern int FutilityMoveCounts[2][16];  // [improving][depth]
extern const int razor_margin[4];
// The score of a draw for each colour, from the "Contempt" option.
extern Value DrawValue[2];
// Every line the search threads print is printed while holding this.
extern std::mutex io_mutex;
// The main thread's iteration depth, read by the other threads for the depth limit.
extern std::atomic<int> MainRootDepth;

// Fills Reductions and FutilityMoveCounts; part of the start-up sequence.
void search_init();

Value search_PV(Position* pos, Stack* ss, Value alpha, Value beta, Depth depth);
Value search_NonPV(Position* pos, Stack* ss, Value alpha, Depth depth, bool cutNode);
Value qsearch_PV_false(Position* pos, Stack* ss, Value alpha, Value beta, Depth depth);
Value qsearch_PV_true(Position* pos, Stack* ss, Value alpha, Value beta, Depth depth);
Value qsearch_NonPV_false(Position* pos, Stack* ss, Value alpha, Depth depth);
Value qsearch_NonPV_true(Position* pos, Stack* ss, Value alpha, Depth depth);

// History updates after a cut-off: reward a quiet best move, punish the quiets tried before it.
void update_stats(Position* pos, Stack* ss, Move move, const Move* quiets, int quietsCnt, int bonus);
void update_cm_stats(Stack* ss, Piece pc, Square s, int bonus);

// Iterative deepening of one thread over its root moves.
void thread_search(Position* pos);
// Prepares the Stack entries around the root the way thread_search does (the search also relies on it).
void search_prepare_stack(Position* pos);

// The "info ... pv" lines of every MultiPV line; the caller holds io_mutex.
void uci_print_pv(Position* pos, int depth, Value alpha, Value beta);
// "cp N" or "mate N"; buf must hold at least 24 bytes.
char* uci_value(char* buf, Value v);
// Insertion sort by score, highest first; equal scores keep their order.
void stable_sort(RootMove* moves, int count);
