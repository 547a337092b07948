// The search: principal-variation alpha-beta with quiescence search, iterative deepening with
// aspiration windows and MultiPV, root-move bookkeeping and the "info" lines; the search worker that
// one search thread runs it on, and the context that the workers of one search share.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/clock.h"
#include "eval/evaluate.h"
#include "movegen/movegen.h"
#include "movegen/movepick.h"
#include "platform/platform.h"
#include "position/position.h"
#include "search/output.h"
#include "search/params.h"
#include "search/rootmoves.h"
#include "search/skill.h"
#include "search/tt.h"
#include "tablebases/tbprobe.h"

// What "go" asked for; 0 means the limit is absent.
struct LimitsType {
  int time[2];
  int inc[2];
  int npmsec;
  int movestogo;
  int depth;
  int movetime;
  int mate;
  int infinite;
  int ponder;
  int64_t nodes;
  TimePoint startTime;
  int numSearchmoves;
  Move searchmoves[MAX_MOVES];
};
void limits_clear(LimitsType* limits);

// The stop flags and the ponder flag are read at every node by every thread; each write is a full
// barrier. searching and sleeping belong to the command loop and the main thread and are guarded as
// described in threads.cpp.
struct SignalsType {
  std::atomic<uint8_t> stop;
  std::atomic<uint8_t> stopOnPonderhit;
  std::atomic<int> ponder;  // the search is a ponder search until "ponderhit" clears it
  int searching;
  int sleeping;
  OsMutex lock;
};

// Option values a search uses, taken when it starts so that a "setoption" during the search cannot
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
  int tbProbeLimit;
  int tbProbeDepth;
  int showWDL;
  double skillLevel;  // SkillFullStrength, or the weaker level asked for
  const NnueNetwork* network;  // evaluates the search; null for the hand-tuned evaluation
  SearchParams params;         // the search constants of that evaluation
};
constexpr SearchOptions DefaultSearchOptions = {1, 0, 30, 20, 89, 0, 0, 1, 6, 1, 0, SkillFullStrength, nullptr,
                                                HandTunedSearchParams};

// The tables a search derives from its constants, and the set they were made from.
struct SearchTables {
  int reductions[2][2][64][64];    // [PV][improving][depth][move number]
  int futilityMoveCounts[2][16];   // [improving][depth]
  bool correction;                 // some correction weight is not 0
  bool extended;                   // some network technique is on: the search that has them runs
  bool captureHistory;             // the capture history is used, so it is kept
  SearchParams madeFrom;
  bool made = false;
};
// Makes the tables from params unless they were made from the same set already.
void search_tables_update(SearchTables* tables, const SearchParams* params);

// State of the main thread kept across iterations and searches.
struct MainThreadRecord {
  int easyMovePlayed;
  int failedLow;
  double bestMoveChanges;
  int previousScore;
};

// A best move whose third PV move stayed the same over several iterations may be played early.
struct EasyMoveRecord {
  int stableCnt;
  Key expectedPosKey;
  Move pv[3];
};

// The budgets of the current move under a clock.
struct TimeManagement {
  TimePoint startTime;
  int optimumTime;
  int maximumTime;
  int64_t availableNodes;  // node budget of the game under "nodestime"; 0 until the first search
};

struct Worker;

// The outcome of a search as its "bestmove" line gives it, for the owner of the engine.
struct SearchResult {
  Move bestMove;
  Move ponder;   // none when there is no move to ponder on
  Value score;   // of the best move, for the side to move
  int depth;     // completed depth of the thread whose move was played
};

// What the workers of one search share. The thread pool owns it; limits and options are written only
// while no search runs, the signals and the main thread's records as their comments say.
struct SearchContext {
  LimitsType limits;
  SignalsType signals;
  SearchOptions opts = DefaultSearchOptions;
  MainThreadRecord mainThread = {0, 0, 0.0, VALUE_INFINITE};
  EasyMoveRecord easyMove;
  TimeManagement time;
  TbSearchSettings tb;  // what the tablebases allow this search, from the root's ranking
  SearchTables derived;  // made from opts.params before the search starts
  SkillState skill;     // this search's weakening; the main thread alone touches it during the search
  Value drawValue[2];  // the score of a draw for each colour, from the "Contempt" option
  std::atomic<int> mainRootDepth;  // the main thread's iteration depth, read by the others for the depth limit
  std::atomic<bool> moveSent;  // the main thread has printed this search's "bestmove" line
  OsMutex ioMutex;  // every line the search threads print is printed while holding this
  Worker* workers[MAX_THREADS];  // index 0 is the main thread
  int numWorkers;
  // The engine's own table, tablebases and output; they outlive every search.
  TranspositionTable* tt;
  TbRegistry* tables;
  Output* out;
  SearchResult result;  // written by the main thread before it prints "bestmove"
};

// One entry per ply of the search.
struct Stack {
  Move* pv;
  PieceToHistory* cmhTable;
  ExtMove* moveList;  // where this ply's moves begin in the move buffer (the parent's list end)
  uint8_t ply;
  uint8_t skipEarlyPruning;
  uint8_t doubleExtensions;  // double extensions on the line to this ply (kept only when they are used)
  Move currentMove;
  Move excludedMove;
  Move killers[2];
  Value staticEval;
  int statScore;
  int moveCount;
};

// The node at the root reads entries up to four plies before it; children reach two plies past the
// last ply.
constexpr int SearchStackRoot = 5;
constexpr int SEARCH_STACK_SIZE = SearchStackRoot + MAX_PLY + 3;
constexpr int MOVE_BUFFER_SIZE = 10000;

// Everything one search thread owns. Its board is a copy of the root; the state entries before the
// root are the positions the repetition test may look back on.
struct Worker {
  Position pos;
  BoardState states[STATE_STACK_SIZE];
  Stack stack[SEARCH_STACK_SIZE];
  ExtMove moveBuffer[MOVE_BUFFER_SIZE];
  MoveHistory hist;
  EvalCaches evalCaches;
  RootMoves rootMoves;
  std::atomic<uint64_t> nodes;   // moves made by this thread in the current search
  std::atomic<uint64_t> tbHits;
  int pvIdx, pvLast;
  int selDepth, rootDepth, completedDepth;
  int threadIdx;
  std::atomic<uint8_t> resetCalls;
  int callsCnt;
  SearchContext* ctx;
  const TranspositionTable* tt;  // ctx->tt, one load nearer to the probes
};

inline bool search_stopped(const SearchContext* ctx) { return ctx->signals.stop.load(std::memory_order_relaxed); }
inline void set_stop(SearchContext* ctx, uint8_t v) { ctx->signals.stop.store(v, std::memory_order_seq_cst); }
inline void set_stop_on_ponderhit(SearchContext* ctx, uint8_t v) {
  ctx->signals.stopOnPonderhit.store(v, std::memory_order_seq_cst);
}

// Counted by the thread that makes the move; read by every thread.
inline void count_node(Worker* th) { th->nodes.store(th->nodes.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
uint64_t search_nodes(const SearchContext* ctx);
uint64_t search_tb_hits(const SearchContext* ctx);

enum : int { NonPV = 0, PV = 1 };

// The main thread prints the current move and the PVs of failed aspiration searches only once the
// search has run this long, so that short searches print just one line per iteration.
constexpr int VerboseInfoAfterMs = 3000;

// A draw by the fifty-move rule or by repetition. Checkmate takes precedence over the fifty-move rule;
// the test for a legal move generates from list on.
inline bool is_draw(const Position* pos, ExtMove* list) {
  if (pos->st->rule50 > 99) return !checkers(pos) || generate_legal(pos, list) != list;
  return is_repetition(pos);
}

Value search_PV(Worker* th, Stack* ss, Value alpha, Value beta, Depth depth);
Value search_NonPV(Worker* th, Stack* ss, Value alpha, Depth depth, bool cutNode);
Value qsearch_PV_false(Worker* th, Stack* ss, Value alpha, Value beta, Depth depth);
Value qsearch_PV_true(Worker* th, Stack* ss, Value alpha, Value beta, Depth depth);
Value qsearch_NonPV_false(Worker* th, Stack* ss, Value alpha, Depth depth);
Value qsearch_NonPV_true(Worker* th, Stack* ss, Value alpha, Depth depth);

// History updates after a cut-off: reward a quiet best move, punish the quiets tried before it.
void update_stats(Worker* th, Stack* ss, Move move, const Move* quiets, int quietsCnt, int bonus);
void update_cm_stats(Stack* ss, Piece pc, Square s, int bonus);

// Iterative deepening of one thread over its root moves.
void thread_search(Worker* th);
// Prepares the search entries around the root the way thread_search does (the search also relies on it).
void search_prepare_stack(Worker* th);
// The search entry of the root.
inline Stack* search_root_stack(Worker* th) { return &th->stack[SearchStackRoot]; }

// Makes th's board the root position pos with the history entries the repetition test needs.
void worker_set_root(Worker* th, const Position* pos);
// Forgets the histories and counter moves (the shared counter-move history is its owner's to clear).
void worker_clear_history(Worker* th);

// The "info ... pv" lines of every MultiPV line; the caller holds the context's ioMutex.
void uci_print_pv(Worker* th, int depth, Value alpha, Value beta);
// "cp N" or "mate N"; buf must hold at least 24 bytes.
char* uci_value(char* buf, Value v);
// Insertion sort by score, highest first; equal scores keep their order.
void stable_sort(RootMove* moves, int count);
