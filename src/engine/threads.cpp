// Thread pool: creation and ending of search threads, the hand-shakes between the command loop, the
// main search thread and the helper threads, the best-thread vote and the "bestmove" line.
//
// Hand-shakes. A thread waits for work on its auto-reset start event. Whoever hands it a search marks
// it busy first; the thread clears busy when the search is done and then signals its auto-reset done
// event, so waiting for a thread that was never started returns at once. A thread has one waiter at a
// time: the main thread for the helpers during a search, the loop otherwise. A ponder or infinite
// search whose main thread finishes early parks it on the same start event with the context's
// signals.sleeping set; "stop" and "ponderhit" wake it. The loop raises stop before it takes
// signals.lock and the main thread tests stop under that lock before it parks, so no wake-up is lost.
//
// Jobs. Besides searches a thread runs jobs handed to it the same way (marked busy, woken on the start
// event): a slice of the table to clear, or a long command of the loop on the main thread. A command
// job owns the main thread as a search would and may run searches itself (job_search), starting and
// awaiting the helpers exactly as the main thread's own search does.
#include "engine/threads.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/numa.h"
#include "eval/evaluate.h"
#include "eval/nnue.h"
#include "movegen/movegen.h"
#include "search/skill.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "search/wdl.h"
#include "tablebases/tbprobe.h"

struct ThreadControl {
  OsThread handle;
  Event startEvent;
  Event doneEvent;
  std::atomic<bool> busy{false};
  bool exit = false;
  ThreadJob job = nullptr;  // set by whoever wakes the thread for a job; cleared by the thread
  void* jobArg = nullptr;
};

ThreadPool Threads;

namespace {

// Whether the work the loop last gave the main thread is a command job (loop thread only).
bool mainRunsJob = false;

// The option values of the searches a job runs, taken when the job started; the job draws its
// weakening from its own copy of the generator, which the loop may reseed meanwhile.
SearchOptions jobSearchOptions;
SkillRandom jobSkillRng;

// Every table of a thread, and each node's counter-move-history table, comes from here: zero-filled,
// and on the calling thread's node when the pool is bound to nodes.
constexpr size_t ThreadMemoryAlign = 64;

void* thread_memory_alloc(size_t size) {
  void* mem;
  if (Threads.numaEnabled) {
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
  if (Threads.numaEnabled)
    numa_free(mem, size);
  else
    ::operator delete(mem, std::align_val_t(ThreadMemoryAlign));
}

void thread_start_search(int idx) {
  ThreadControl* ctl = Threads.control[idx];
  ctl->busy.store(true);
  event_signal(&ctl->startEvent);
}

void wait_until_idle(ThreadControl* ctl) {
  // A done signal nobody waited for (the thread was found idle without waiting) ends one wait early;
  // the test of busy then sends the waiter back to wait for the real one.
  while (ctl->busy.load(std::memory_order_acquire)) event_wait(&ctl->doneEvent);
}

void thread_search_done(int idx) {
  ThreadControl* ctl = Threads.control[idx];
  ctl->busy.store(false, std::memory_order_release);
  event_signal(&ctl->doneEvent);
}

void main_thread_search(Worker* th) {
  SearchContext* ctx = th->ctx;
  Position* pos = &th->pos;
  Color us = pos->sideToMove;
  RootMoves* rm = &th->rootMoves;

  time_init(ctx, us, pos->gamePly);

  int contempt = ctx->opts.contempt * PawnValueEg / 100;
  ctx->drawValue[us] = -contempt;
  ctx->drawValue[opposite(us)] = contempt;

  if (!rm->size) {
    // Mated or stalemated: nothing to search.
    Value v = checkers(pos) ? -VALUE_MATE : VALUE_DRAW;
    rm->size = 1;
    rm->move[0].pv[0] = MOVE_NONE;
    rm->move[0].pvSize = 1;
    rm->move[0].score = rm->move[0].previousScore = v;
    char score[24], wdl[32] = "";
    if (ctx->opts.showWDL) wdl_format(wdl, sizeof wdl, v, 0, true);  // mated or stalemated: certain
    std::lock_guard<OsMutex> lock(ctx->ioMutex);
    std::printf("info depth 0 score %s%s\n", uci_value(score, v), wdl);
    std::fflush(stdout);
  } else {
    for (int i = 1; i < ctx->numWorkers; i++) thread_start_search(i);
    thread_search(th);
  }

  if (ctx->limits.npmsec) ctx->time.availableNodes += ctx->limits.inc[us] - int64_t(search_nodes(ctx));

  // A ponder or infinite search may not print its move before "ponderhit" or "stop".
  {
    std::unique_lock<OsMutex> lock(ctx->signals.lock);
    if (!search_stopped(ctx) && (ctx->signals.ponder.load() || ctx->limits.infinite)) {
      ctx->signals.sleeping = 1;
      lock.unlock();
      event_wait(&Threads.control[0]->startEvent);
    }
  }

  set_stop(ctx, 1);
  for (int i = 1; i < ctx->numWorkers; i++) wait_until_idle(Threads.control[i]);

  // Play the move of the thread that got furthest with the best score, unless the result must be the
  // main thread's (MultiPV, a depth limit, an easy move).
  Worker* best = th;
  if (!ctx->mainThread.easyMovePlayed && ctx->opts.multiPV == 1 && !ctx->limits.depth && rm->move[0].pv[0]) {
    for (int i = 1; i < ctx->numWorkers; i++) {
      Worker* other = ctx->workers[i];
      if (other->completedDepth - best->completedDepth >= 0 &&
          other->rootMoves.move[0].score - best->rootMoves.move[0].score > 0)
        best = other;
    }
  }
  // A weakened search plays the main thread's chosen line.
  if (skill_active(&ctx->skill)) best = th, skill_apply(&ctx->skill, rm);
  RootMove* bestRm = &best->rootMoves.move[0];
  ctx->mainThread.previousScore = bestRm->score;

  std::lock_guard<OsMutex> lock(ctx->ioMutex);
  if (best != th) uci_print_pv(best, best->completedDepth, -VALUE_INFINITE, VALUE_INFINITE);

  char line[64], move[8];
  int n = std::snprintf(line, sizeof line, "bestmove %s", uci_move(move, bestRm->pv[0], pos->chess960));
  if (bestRm->pvSize > 1 || (bestRm->pv[0] && extract_ponder_from_tt(bestRm, th)))
    std::snprintf(line + n, sizeof line - n, " ponder %s", uci_move(move, bestRm->pv[1], pos->chess960));
  // Raised before the line goes out, so that whatever a GUI sends after it finds the search winding down.
  ctx->moveSent.store(true, std::memory_order_release);
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void thread_init(void* arg) {
  int idx = int(reinterpret_cast<intptr_t>(arg));
  // Bind first: every table below is then allocated on the thread's own node. Unbound threads all
  // belong to node 0.
  int node = Threads.numaEnabled ? numa_bind_search_thread(idx) : 0;
  if (node >= Threads.numCmhTables) {
    int grown = node + 16;
    CounterMoveHistory** tables = new (std::nothrow) CounterMoveHistory*[grown]();
    if (!tables) {
      std::fprintf(stderr, "Failed to allocate the counter-move-history index.\n");
      std::exit(1);
    }
    for (int i = 0; i < Threads.numCmhTables; i++) tables[i] = Threads.cmhTables[i];
    delete[] Threads.cmhTables;
    Threads.cmhTables = tables;
    Threads.numCmhTables = grown;
  }
  if (!Threads.cmhTables[node])
    Threads.cmhTables[node] = static_cast<CounterMoveHistory*>(thread_memory_alloc(sizeof(CounterMoveHistory)));

  Worker* th = new (thread_memory_alloc(sizeof(Worker))) Worker;
  ThreadControl* ctl = new (std::nothrow) ThreadControl;
  if (!ctl || !event_create(&ctl->startEvent) || !event_create(&ctl->doneEvent)) {
    std::fprintf(stderr, "Failed to allocate a search thread.\n");
    std::exit(1);
  }
  th->evalCaches.pawnTable = static_cast<PawnEntry*>(thread_memory_alloc(pawn_table_bytes()));
  th->evalCaches.materialTable = static_cast<MaterialEntry*>(thread_memory_alloc(material_table_bytes()));
  th->pos.st = &th->states[0];
  th->threadIdx = idx;
  th->hist.counterMoveHistory = Threads.cmhTables[node];
  th->resetCalls.store(0, std::memory_order_seq_cst);
  th->callsCnt = 0;
  th->selDepth = 0;
  th->ctx = &Threads.ctx;
  Threads.control[idx] = ctl;
  Threads.ctx.workers[idx] = th;
  th->evalCaches.nnueAccumulators =
      new (thread_memory_alloc(STATE_STACK_SIZE * sizeof(NnueAccumulator))) NnueAccumulator[STATE_STACK_SIZE]();
  th->evalCaches.nnueStates = th->states;
  th->evalCaches.nnueRefresh = new (thread_memory_alloc(sizeof(NnueRefreshCache))) NnueRefreshCache();
  event_signal(&Threads.initEvent);

  for (;;) {
    event_wait(&ctl->startEvent);
    if (ctl->exit) return;
    if (ThreadJob job = ctl->job) {
      ctl->job = nullptr;
      job(idx, ctl->jobArg);
    } else if (idx) {
      thread_search(th);
    } else {
      main_thread_search(th);
    }
    thread_search_done(idx);
  }
}

void thread_destroy(int idx) {
  Worker* th = Threads.ctx.workers[idx];
  ThreadControl* ctl = Threads.control[idx];
  ctl->exit = true;
  event_signal(&ctl->startEvent);
  os_thread_join(&ctl->handle);
  os_thread_close(&ctl->handle);
  event_destroy(&ctl->startEvent);
  event_destroy(&ctl->doneEvent);
  delete ctl;
  thread_memory_free(th->evalCaches.pawnTable, pawn_table_bytes());
  thread_memory_free(th->evalCaches.materialTable, material_table_bytes());
  thread_memory_free(th->evalCaches.nnueAccumulators, STATE_STACK_SIZE * sizeof(NnueAccumulator));
  thread_memory_free(th->evalCaches.nnueRefresh, sizeof(NnueRefreshCache));
  th->~Worker();
  thread_memory_free(th, sizeof(Worker));
  Threads.ctx.workers[idx] = nullptr;
  Threads.control[idx] = nullptr;
}

void thread_create(int idx) {
  OsThread handle;
  if (!os_thread_start(&handle, thread_init, reinterpret_cast<void*>(intptr_t(idx)))) {
    std::fprintf(stderr, "Failed to start a search thread.\n");
    std::exit(1);
  }
  event_wait(&Threads.initEvent);
  Threads.control[idx]->handle = handle;
}

}  // namespace

void threads_set_number(int n, bool numa) {
  int& count = Threads.ctx.numWorkers;
  if (count == 0) Threads.numaEnabled = numa;
  if (n > 0 && !Threads.initEvent.handle && !event_create(&Threads.initEvent)) {
    std::fprintf(stderr, "Failed to create the thread start-up event.\n");
    std::exit(1);
  }
  // A thread counts once its worker is registered, so that a search never reads a missing worker.
  while (count < n) {
    thread_create(count);
    count++;
  }
  while (count > n) {
    count--;
    thread_destroy(count);
  }
  if (n == 0) {
    for (int i = 0; i < Threads.numCmhTables; i++)
      if (Threads.cmhTables[i]) thread_memory_free(Threads.cmhTables[i], sizeof(CounterMoveHistory));
    delete[] Threads.cmhTables;
    Threads.cmhTables = nullptr;
    Threads.numCmhTables = 0;
    Threads.ctx.signals.searching = 0;
    if (Threads.initEvent.handle) event_destroy(&Threads.initEvent);
  }
}

void threads_wait_search_finished() {
  SignalsType* signals = &Threads.ctx.signals;
  if (!signals->searching || !threads_count()) return;
  wait_until_idle(Threads.control[0]);
  signals->searching = 0;
}

bool thread_main_idle() {
  if (!Threads.ctx.signals.searching || !threads_count()) return true;
  if (!Threads.control[0]->busy.load(std::memory_order_acquire)) return true;
  // A search that has printed its move is only winding down: a GUI may send what follows "bestmove" at
  // once, and it must act as after the search. A job prints moves of its own searches and goes on.
  if (!mainRunsJob && Threads.ctx.moveSent.load(std::memory_order_acquire)) {
    threads_wait_search_finished();
    return true;
  }
  return false;
}

namespace {

// Gives every thread the root of a search from root: its own copy of the board, the root moves and the
// few earlier positions the repetition test needs. Runs while every thread is idle, or on the main
// thread inside a job (the helpers are idle then too).
void prepare_search(const Position* root, const LimitsType* limits, const SearchOptions* opts,
                    SkillRandom* skillRng) {
  SearchContext* ctx = &Threads.ctx;
  set_stop(ctx, 0);
  set_stop_on_ponderhit(ctx, 0);
  ctx->limits = *limits;
  ctx->opts = *opts;
  ctx->signals.ponder.store(limits->ponder);
  ctx->moveSent.store(false, std::memory_order_relaxed);

  // The root moves are generated and ranked on the main thread's board, which then is the root.
  Worker* main = ctx->workers[0];
  worker_set_root(main, root);
  Position* pos = &main->pos;

  ExtMove list[MAX_MOVES];
  ExtMove* end = generate_legal(pos, list);
  int count = 0;
  for (ExtMove* m = list; m < end; m++) {
    bool wanted = !limits->numSearchmoves;
    for (int i = 0; i < limits->numSearchmoves && !wanted; i++) wanted = limits->searchmoves[i] == m->move;
    if (wanted) list[count++].move = m->move;
  }

  ctx->tb = TB_rank_root_moves(pos, list, count, opts->tbProbeLimit, opts->tb50MoveRule, opts->tbProbeDepth);
  skill_start_search(&ctx->skill, skillRng, opts->skillLevel);

  for (int i = 0; i < ctx->numWorkers; i++) {
    Worker* th = ctx->workers[i];
    th->nodes.store(0, std::memory_order_relaxed);
    th->tbHits.store(0, std::memory_order_relaxed);
    th->selDepth = th->rootDepth = 0;
    th->evalCaches.network = opts->network;
    th->rootMoves.size = count;
    for (int j = 0; j < count; j++) {
      RootMove* rm = &th->rootMoves.move[j];
      rm->pvSize = 1;
      rm->pv[0] = list[j].move;
      rm->score = rm->previousScore = -VALUE_INFINITE;
      rm->tbRank = list[j].value;
    }
    if (i) worker_set_root(th, pos);
  }
  if (ctx->tb.rootInTB) main->tbHits.store(uint64_t(count), std::memory_order_relaxed);
  // The helpers compare the depth limit with the main thread's depth, which starts from 0 again.
  ctx->mainRootDepth.store(0, std::memory_order_relaxed);
}

void clear_tt_slice_job(int idx, void* arg) { tt_clear_slice(idx, *static_cast<const int*>(arg)); }
void touch_tt_slice_job(int idx, void* arg) { tt_touch_slice(idx, *static_cast<const int*>(arg)); }

// Runs job(i, &count) on each of the count threads of the pool at once and waits for all of them.
void run_on_every_thread(ThreadJob job) {
  int count = threads_count();
  for (int i = 0; i < count; i++) thread_run_job(i, job, &count);
  for (int i = 0; i < count; i++) thread_wait_idle(i);
}

}  // namespace

void start_thinking(const Position* root, const LimitsType* limits, const SearchOptions* opts) {
  threads_wait_search_finished();
  prepare_search(root, limits, opts, &SkillRng);
  mainRunsJob = false;
  Threads.ctx.signals.searching = 1;
  thread_start_search(0);
}

void thread_run_job(int idx, ThreadJob job, void* arg) {
  ThreadControl* ctl = Threads.control[idx];
  ctl->job = job;
  ctl->jobArg = arg;
  thread_start_search(idx);
}

void thread_wait_idle(int idx) { wait_until_idle(Threads.control[idx]); }

void threads_start_job(ThreadJob job, void* arg, const SearchOptions* opts) {
  threads_wait_search_finished();
  jobSearchOptions = *opts;
  jobSkillRng = SkillRng;
  Threads.jobCancelled.store(false, std::memory_order_seq_cst);
  mainRunsJob = true;
  Threads.ctx.signals.searching = 1;
  thread_run_job(0, job, arg);
}

bool threads_job_running() { return Threads.ctx.signals.searching && mainRunsJob; }

void job_search(const Position* pos, const LimitsType* limits) {
  prepare_search(pos, limits, &jobSearchOptions, &jobSkillRng);
  // A "stop" that came before the stop flag was lowered above is not lost: it raised jobCancelled
  // first, and the flag is lowered before jobCancelled is read here.
  if (Threads.jobCancelled.load(std::memory_order_seq_cst)) set_stop(&Threads.ctx, 1);
  main_thread_search(thread_worker(0));
}

void threads_clear_tt() {
  if (threads_count())
    run_on_every_thread(clear_tt_slice_job);
  else
    tt_clear();
}

void threads_touch_new_tt() {
  if (threads_count())
    run_on_every_thread(touch_tt_slice_job);
  else
    tt_touch_slice(0, 1);
}

void threads_stop() {
  SearchContext* ctx = &Threads.ctx;
  if (!ctx->signals.searching) return;
  Threads.jobCancelled.store(true, std::memory_order_seq_cst);
  set_stop(ctx, 1);
  std::lock_guard<OsMutex> lock(ctx->signals.lock);
  if (ctx->signals.sleeping) event_signal(&Threads.control[0]->startEvent);
  ctx->signals.sleeping = 0;
}

void threads_ponderhit() {
  SearchContext* ctx = &Threads.ctx;
  ctx->signals.ponder.store(0);
  if (ctx->signals.stopOnPonderhit.load()) set_stop(ctx, 1);
  std::lock_guard<OsMutex> lock(ctx->signals.lock);
  if (ctx->signals.sleeping) {
    set_stop(ctx, 1);
    event_signal(&Threads.control[0]->startEvent);
    ctx->signals.sleeping = 0;
  }
}

void threads_stop_and_wait() {
  threads_stop();
  threads_wait_search_finished();
}

void search_clear() {
  threads_clear_tt();
  for (int i = 0; i < Threads.numCmhTables; i++)
    if (Threads.cmhTables[i]) std::memset(static_cast<void*>(Threads.cmhTables[i]), 0, sizeof(CounterMoveHistory));
  for (int i = 0; i < threads_count(); i++) worker_clear_history(thread_worker(i));
  Threads.ctx.mainThread.previousScore = VALUE_INFINITE;
}

void threads_new_game() {
  search_clear();
  Threads.ctx.time.availableNodes = 0;
}

// The move made here counts as a node of the search that just ended, like every move the thread makes.
bool extract_ponder_from_tt(RootMove* rm, Worker* th) {
  Position* pos = &th->pos;
  if (!rm->pv[0]) return false;
  count_node(th);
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
