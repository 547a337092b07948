// Thread pool: creation and ending of search threads, the hand-shakes between the command loop, the
// main search thread and the helper threads, the best-thread vote and the "bestmove" line.
//
// Hand-shakes. A thread waits for work on its auto-reset start event. Whoever hands it a search marks
// it busy first; the thread clears busy when the search is done, so waiting for a thread that was never
// started returns at once. A ponder or infinite search whose main thread finishes early parks it on the
// same start event with Signals.sleeping set; "stop" and "ponderhit" wake it. The loop raises stop
// before it takes Signals.lock and the main thread tests stop under that lock before it parks, so no
// wake-up is lost.
//
// Jobs. Besides searches a thread runs jobs handed to it the same way (marked busy, woken on the start
// event): a slice of the table to clear, or a long command of the loop on the main thread. A command
// job owns the main thread as a search would and may run searches itself (job_search), starting and
// awaiting the helpers exactly as the main thread's own search does.
#include "engine/threads.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "engine/numa.h"
#include "engine/options.h"
#include "eval/evaluate.h"
#include "eval/nnue.h"
#include "movegen/movegen.h"
#include "search/skill.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "search/wdl.h"
#include "tablebases/tbprobe.h"

struct ThreadControl {
  std::thread handle;
  Event startEvent;
  std::mutex doneMutex;
  std::condition_variable doneCv;
  bool busy = false;
  bool exit = false;
  ThreadJob job = nullptr;  // set by whoever wakes the thread for a job; cleared by the thread
  void* jobArg = nullptr;
};

ThreadPool Threads;
CounterMoveHistory** cmh_tables = nullptr;
int num_cmh_tables = 0;
std::atomic<bool> JobCancelled{false};

void event_signal(Event* e) {
  // Notify under the lock: the woken thread may destroy the event as soon as it can take the lock.
  std::lock_guard<std::mutex> lock(e->mutex);
  e->signalled = true;
  e->cv.notify_one();
}

void event_wait(Event* e) {
  std::unique_lock<std::mutex> lock(e->mutex);
  e->cv.wait(lock, [e] { return e->signalled; });
  e->signalled = false;
}

namespace {

// Whether the threads of the pool are bound to nodes and take their memory node-locally. Fixed while
// any thread lives: the NUMA setting changes only by ending every thread first, so each table is
// released by the allocator that gave it.
bool poolNumaEnabled = false;

// Whether the work the loop last gave the main thread is a command job (loop thread only).
bool mainRunsJob = false;

// What start_thinking reads from the options, read on the loop thread: a search run by a job uses the
// values in force when the job started, and draws its weakening from its own copy of the generator,
// which the loop may reseed meanwhile.
struct SearchStart {
  SearchOptions opts;
  double skillLevel;
  int tbProbeLimit, tb50MoveRule, tbProbeDepth;
};
SearchStart jobSearchStart;
SkillRandom jobSkillRng;

SearchStart read_search_start() {
  SearchStart s{};
  s.opts.multiPV = option_value(OPT_MULTIPV);
  s.opts.contempt = option_value(OPT_CONTEMPT);
  s.opts.moveOverhead = option_value(OPT_MOVE_OVERHEAD);
  s.opts.minThinkingTime = option_value(OPT_MIN_THINKING_TIME);
  s.opts.slowMover = option_value(OPT_SLOW_MOVER);
  s.opts.nodestime = option_value(OPT_NODESTIME);
  s.opts.ponder = option_value(OPT_PONDER);
  s.opts.tb50MoveRule = option_value(OPT_TB_50_MOVE_RULE);
  s.opts.showWDL = option_value(OPT_SHOW_WDL);
  s.skillLevel = skill_level_from_options(option_value(OPT_SKILL_LEVEL), option_value(OPT_LIMIT_STRENGTH),
                                          option_value(OPT_UCI_ELO));
  s.tbProbeLimit = option_value(OPT_TB_PROBE_LIMIT);
  s.tb50MoveRule = option_value(OPT_TB_50_MOVE_RULE);
  s.tbProbeDepth = option_value(OPT_TB_PROBE_DEPTH);
  return s;
}

// Every table of a thread, and each node's counter-move-history table, comes from here: zero-filled,
// and on the calling thread's node when the pool is bound to nodes.
constexpr size_t ThreadMemoryAlign = 64;

void* thread_memory_alloc(size_t size) {
  void* mem;
  if (poolNumaEnabled) {
    mem = numa_alloc(size);
  } else {
    size_t rounded = (size + ThreadMemoryAlign - 1) / ThreadMemoryAlign * ThreadMemoryAlign;
    mem = ::operator new(rounded ? rounded : ThreadMemoryAlign, std::align_val_t(ThreadMemoryAlign), std::nothrow);
    if (mem) std::memset(mem, 0, rounded);
  }
  if (!mem) {
    std::fprintf(stderr, "Failed to allocate %zu bytes for a search thread.\n", size);
    std::exit(1);
  }
  return mem;
}

void thread_memory_free(void* mem, size_t size) {
  if (poolNumaEnabled)
    numa_free(mem, size);
  else
    ::operator delete(mem, std::align_val_t(ThreadMemoryAlign));
}

void thread_start_search(Position* pos) {
  ThreadControl* ctl = pos->control;
  {
    std::lock_guard<std::mutex> lock(ctl->doneMutex);
    ctl->busy = true;
  }
  event_signal(&ctl->startEvent);
}

void wait_until_idle(ThreadControl* ctl) {
  std::unique_lock<std::mutex> lock(ctl->doneMutex);
  ctl->doneCv.wait(lock, [ctl] { return !ctl->busy; });
}

void thread_search_done(Position* pos) {
  ThreadControl* ctl = pos->control;
  {
    std::lock_guard<std::mutex> lock(ctl->doneMutex);
    ctl->busy = false;
  }
  ctl->doneCv.notify_all();
}

void main_thread_search(Position* pos) {
  Color us = pos->sideToMove;
  RootMoves* rm = pos->rootMoves;

  time_init(us, pos->gamePly);

  int contempt = SearchOpts.contempt * PawnValueEg / 100;
  DrawValue[us] = -contempt;
  DrawValue[opposite(us)] = contempt;

  if (!rm->size) {
    // Mated or stalemated: nothing to search.
    Value v = checkers(pos) ? -VALUE_MATE : VALUE_DRAW;
    rm->size = 1;
    rm->move[0].pv[0] = MOVE_NONE;
    rm->move[0].pvSize = 1;
    rm->move[0].score = rm->move[0].previousScore = v;
    char score[24], wdl[32] = "";
    if (SearchOpts.showWDL) wdl_format(wdl, sizeof wdl, v, 0, true);  // mated or stalemated: certain
    std::lock_guard<std::mutex> lock(io_mutex);
    std::printf("info depth 0 score %s%s\n", uci_value(score, v), wdl);
    std::fflush(stdout);
  } else {
    for (int i = 1; i < Threads.numThreads; i++) thread_start_search(Threads.pos[i]);
    thread_search(pos);
  }

  if (Limits.npmsec) Time.availableNodes += Limits.inc[us] - int64_t(threads_nodes_searched());

  // A ponder or infinite search may not print its move before "ponderhit" or "stop".
  {
    std::unique_lock<std::mutex> lock(Signals.lock);
    if (!search_stopped() && (Limits.ponder.load() || Limits.infinite)) {
      Signals.sleeping = 1;
      lock.unlock();
      event_wait(&pos->control->startEvent);
    }
  }

  set_stop(1);
  for (int i = 1; i < Threads.numThreads; i++) thread_wait_for_search_finished(Threads.pos[i]);

  // Play the move of the thread that got furthest with the best score, unless the result must be the
  // main thread's (MultiPV, a depth limit, an easy move).
  Position* best = pos;
  if (!mainThread.easyMovePlayed && SearchOpts.multiPV == 1 && !Limits.depth && rm->move[0].pv[0]) {
    for (int i = 1; i < Threads.numThreads; i++) {
      Position* th = Threads.pos[i];
      if (th->completedDepth - best->completedDepth >= 0 &&
          th->rootMoves->move[0].score - best->rootMoves->move[0].score > 0)
        best = th;
    }
  }
  // A weakened search plays the main thread's chosen line.
  if (skill_active(&Skill)) best = pos, skill_apply(&Skill, rm);
  RootMove* bestRm = &best->rootMoves->move[0];
  mainThread.previousScore = bestRm->score;

  std::lock_guard<std::mutex> lock(io_mutex);
  if (best != pos) uci_print_pv(best, best->completedDepth, -VALUE_INFINITE, VALUE_INFINITE);

  char line[64], move[8];
  int n = std::snprintf(line, sizeof line, "bestmove %s", uci_move(move, bestRm->pv[0], pos->chess960));
  if (bestRm->pvSize > 1 || (bestRm->pv[0] && extract_ponder_from_tt(bestRm, pos)))
    std::snprintf(line + n, sizeof line - n, " ponder %s", uci_move(move, bestRm->pv[1], pos->chess960));
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void thread_init(int idx) {
  // Bind first: every table below is then allocated on the thread's own node. Unbound threads all
  // belong to node 0.
  int node = poolNumaEnabled ? numa_bind_search_thread(idx) : 0;
  if (node >= num_cmh_tables) {
    int grown = node + 16;
    CounterMoveHistory** tables = new (std::nothrow) CounterMoveHistory*[grown]();
    if (!tables) {
      std::fprintf(stderr, "Failed to allocate the counter-move-history index.\n");
      std::exit(1);
    }
    for (int i = 0; i < num_cmh_tables; i++) tables[i] = cmh_tables[i];
    delete[] cmh_tables;
    cmh_tables = tables;
    num_cmh_tables = grown;
  }
  if (!cmh_tables[node])
    cmh_tables[node] = static_cast<CounterMoveHistory*>(thread_memory_alloc(sizeof(CounterMoveHistory)));

  Position* pos = new (thread_memory_alloc(sizeof(Position))) Position;
  ThreadControl* ctl = new (std::nothrow) ThreadControl;
  if (!ctl) {
    std::fprintf(stderr, "Failed to allocate a search thread.\n");
    std::exit(1);
  }
  pos->pawnTable = static_cast<PawnEntry*>(thread_memory_alloc(pawn_table_bytes()));
  pos->materialTable = static_cast<MaterialEntry*>(thread_memory_alloc(material_table_bytes()));
  pos->rootMoves = static_cast<RootMoves*>(thread_memory_alloc(sizeof(RootMoves)));
  pos->stack = static_cast<Stack*>(thread_memory_alloc(STACK_SIZE * sizeof(Stack)));
  pos->moveList = static_cast<ExtMove*>(thread_memory_alloc(MOVE_BUFFER_SIZE * sizeof(ExtMove)));
  pos->nnueStack = new (thread_memory_alloc(STACK_SIZE * sizeof(NnueAccumulator))) NnueAccumulator[STACK_SIZE]();
  pos->st = pos->stack + 5;
  pos->threadIdx = idx;
  pos->counterMoveHistory = cmh_tables[node];
  pos->resetCalls.store(0, std::memory_order_seq_cst);
  pos->callsCnt = 0;
  pos->selDepth = 0;
  pos->control = ctl;
  Threads.pos[idx] = pos;
  event_signal(&Threads.initEvent);

  for (;;) {
    event_wait(&ctl->startEvent);
    if (ctl->exit) return;
    if (ThreadJob job = ctl->job) {
      ctl->job = nullptr;
      job(idx, ctl->jobArg);
    } else if (idx) {
      thread_search(pos);
    } else {
      main_thread_search(pos);
    }
    thread_search_done(pos);
  }
}

void thread_destroy(int idx) {
  Position* pos = Threads.pos[idx];
  ThreadControl* ctl = pos->control;
  ctl->exit = true;
  event_signal(&ctl->startEvent);
  ctl->handle.join();
  delete ctl;
  thread_memory_free(pos->pawnTable, pawn_table_bytes());
  thread_memory_free(pos->materialTable, material_table_bytes());
  thread_memory_free(pos->rootMoves, sizeof(RootMoves));
  thread_memory_free(pos->stack, STACK_SIZE * sizeof(Stack));
  thread_memory_free(pos->moveList, MOVE_BUFFER_SIZE * sizeof(ExtMove));
  thread_memory_free(pos->nnueStack, STACK_SIZE * sizeof(NnueAccumulator));
  pos->~Position();
  thread_memory_free(pos, sizeof(Position));
  Threads.pos[idx] = nullptr;
}

}  // namespace

void thread_create(int idx) {
  std::thread handle(thread_init, idx);
  event_wait(&Threads.initEvent);
  Threads.pos[idx]->control->handle = std::move(handle);
}

void threads_set_number(int n) {
  if (Threads.numThreads == 0) poolNumaEnabled = settings.numaEnabled != 0;
  while (Threads.numThreads < n) thread_create(Threads.numThreads++);
  while (Threads.numThreads > n) thread_destroy(--Threads.numThreads);
  if (n == 0) {
    for (int i = 0; i < num_cmh_tables; i++)
      if (cmh_tables[i]) thread_memory_free(cmh_tables[i], sizeof(CounterMoveHistory));
    delete[] cmh_tables;
    cmh_tables = nullptr;
    num_cmh_tables = 0;
    Signals.searching = 0;
  }
}

void thread_wait_for_search_finished(Position* pos) {
  wait_until_idle(pos->control);
  if (pos == Threads.pos[0]) Signals.searching = 0;
}

bool thread_main_idle() {
  if (!Signals.searching || !Threads.numThreads) return true;
  ThreadControl* ctl = Threads.pos[0]->control;
  std::lock_guard<std::mutex> lock(ctl->doneMutex);
  return !ctl->busy;
}

uint64_t threads_nodes_searched() {
  uint64_t nodes = 0;
  for (int i = 0; i < Threads.numThreads; i++) nodes += Threads.pos[i]->nodes.load(std::memory_order_relaxed);
  return nodes;
}

uint64_t threads_tb_hits() {
  uint64_t hits = 0;
  for (int i = 0; i < Threads.numThreads; i++) hits += Threads.pos[i]->tbHits.load(std::memory_order_relaxed);
  return hits;
}

namespace {

// Gives every thread the root of a search from pos: its own copy of the board, the root moves and the
// few earlier positions the repetition test needs. Runs while every thread is idle, or on the main
// thread inside a job (the helpers are idle then too).
void prepare_search(Position* pos, const SearchStart& start, SkillRandom* skillRng) {
  set_stop(0);
  set_stop_on_ponderhit(0);

  ExtMove list[MAX_MOVES];
  ExtMove* end = generate_legal(pos, list);
  int count = 0;
  for (ExtMove* m = list; m < end; m++) {
    bool wanted = !Limits.numSearchmoves;
    for (int i = 0; i < Limits.numSearchmoves && !wanted; i++) wanted = Limits.searchmoves[i] == m->move;
    if (wanted) list[count++].move = m->move;
  }

  TB_rank_root_moves(pos, list, count, start.tbProbeLimit, start.tb50MoveRule, start.tbProbeDepth);

  SearchOpts = start.opts;
  skill_start_search(&Skill, skillRng, start.skillLevel);

  // Each thread gets the root, the root moves and the few earlier positions the repetition test needs.
  int m = pos->st->pliesFromNull > 5 ? pos->st->pliesFromNull : 5;
  if (m > 99) m = 99;
  const size_t boardBegin = offsetof(Position, byTypeBB), boardEnd = offsetof(Position, moveList);
  for (int i = 0; i < Threads.numThreads; i++) {
    Position* th = Threads.pos[i];
    th->nodes.store(0, std::memory_order_relaxed);
    th->tbHits.store(0, std::memory_order_relaxed);
    th->selDepth = th->rootDepth = 0;
    th->rootMoves->size = count;
    for (int j = 0; j < count; j++) {
      RootMove* rm = &th->rootMoves->move[j];
      rm->pvSize = 1;
      rm->pv[0] = list[j].move;
      rm->score = rm->previousScore = -VALUE_INFINITE;
      rm->tbRank = list[j].value;
    }
    std::memcpy(reinterpret_cast<char*>(th) + boardBegin, reinterpret_cast<const char*>(pos) + boardBegin,
                boardEnd - boardBegin);
    for (int k = 0; k <= m; k++) std::memcpy(&th->stack[k], pos->st - m + k, StackPositionPartSize);
    th->st = &th->stack[m];
    th->stack[m - 1].endMoves = th->moveList;
    pos_set_check_info(th);
  }
  if (TB_RootInTB) Threads.pos[0]->tbHits.store(uint64_t(count), std::memory_order_relaxed);
  // The helpers compare the depth limit with the main thread's depth, which starts from 0 again.
  MainRootDepth.store(0, std::memory_order_relaxed);
}

void clear_tt_slice_job(int idx, void* arg) { tt_clear_slice(idx, *static_cast<const int*>(arg)); }
void touch_tt_slice_job(int idx, void* arg) { tt_touch_slice(idx, *static_cast<const int*>(arg)); }

// Runs job(i, &count) on each of the count threads of the pool at once and waits for all of them.
void run_on_every_thread(ThreadJob job) {
  int count = Threads.numThreads;
  for (int i = 0; i < count; i++) thread_run_job(i, job, &count);
  for (int i = 0; i < count; i++) thread_wait_idle(i);
}

}  // namespace

void start_thinking(Position* pos) {
  if (Signals.searching) thread_wait_for_search_finished(Threads.pos[0]);
  prepare_search(pos, read_search_start(), &SkillRng);
  mainRunsJob = false;
  Signals.searching = 1;
  thread_start_search(Threads.pos[0]);
}

void thread_run_job(int idx, ThreadJob job, void* arg) {
  ThreadControl* ctl = Threads.pos[idx]->control;
  ctl->job = job;
  ctl->jobArg = arg;
  thread_start_search(Threads.pos[idx]);
}

void thread_wait_idle(int idx) { wait_until_idle(Threads.pos[idx]->control); }

void threads_start_job(ThreadJob job, void* arg) {
  if (Signals.searching) thread_wait_for_search_finished(Threads.pos[0]);
  jobSearchStart = read_search_start();
  jobSkillRng = SkillRng;
  JobCancelled.store(false, std::memory_order_seq_cst);
  mainRunsJob = true;
  Signals.searching = 1;
  thread_run_job(0, job, arg);
}

bool threads_job_running() { return Signals.searching && mainRunsJob; }

void job_search(Position* pos) {
  prepare_search(pos, jobSearchStart, &jobSkillRng);
  // A "stop" that came before the stop flag was lowered above is not lost: it raised JobCancelled
  // first, and the flag is lowered before JobCancelled is read here.
  if (JobCancelled.load(std::memory_order_seq_cst)) set_stop(1);
  main_thread_search(Threads.pos[0]);
}

void threads_clear_tt() {
  if (Threads.numThreads)
    run_on_every_thread(clear_tt_slice_job);
  else
    tt_clear();
}

void threads_touch_new_tt() {
  if (Threads.numThreads)
    run_on_every_thread(touch_tt_slice_job);
  else
    tt_touch_slice(0, 1);
}

void threads_stop() {
  if (!Signals.searching) return;
  JobCancelled.store(true, std::memory_order_seq_cst);
  set_stop(1);
  std::lock_guard<std::mutex> lock(Signals.lock);
  if (Signals.sleeping) event_signal(&Threads.pos[0]->control->startEvent);
  Signals.sleeping = 0;
}

void threads_ponderhit() {
  Limits.ponder.store(0);
  if (Signals.stopOnPonderhit.load()) set_stop(1);
  std::lock_guard<std::mutex> lock(Signals.lock);
  if (Signals.sleeping) {
    set_stop(1);
    event_signal(&Threads.pos[0]->control->startEvent);
    Signals.sleeping = 0;
  }
}

void threads_stop_and_wait() {
  threads_stop();
  if (Signals.searching) thread_wait_for_search_finished(Threads.pos[0]);
}

void search_clear() {
  threads_clear_tt();
  for (int i = 0; i < num_cmh_tables; i++)
    if (cmh_tables[i]) std::memset(static_cast<void*>(cmh_tables[i]), 0, sizeof(CounterMoveHistory));
  for (int i = 0; i < Threads.numThreads; i++) {
    Position* pos = Threads.pos[i];
    std::memset(pos->history, 0, sizeof(pos->history));
    std::memset(pos->counterMoves, 0, sizeof(pos->counterMoves));
    std::memset(pos->fromTo, 0, sizeof(pos->fromTo));
  }
  mainThread.previousScore = VALUE_INFINITE;
}

bool extract_ponder_from_tt(RootMove* rm, Position* pos) {
  if (!rm->pv[0]) return false;
  do_move(pos, rm->pv[0], gives_check(pos, pos->st, rm->pv[0]));
  bool found;
  TTEntry* tte = tt_probe(pos->st->key, &found);
  if (found) {
    // The table move may belong to another position with the same check bits.
    Move m = tte_move(tte);
    ExtMove list[MAX_MOVES];
    ExtMove* end = generate_legal(pos, list);
    for (ExtMove* e = list; e < end; e++)
      if (e->move == m) {
        rm->pv[rm->pvSize++] = m;
        break;
      }
  }
  undo_move(pos, rm->pv[0]);
  return rm->pvSize > 1;
}
