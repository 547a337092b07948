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

namespace {

// Every table of a thread, and each node's counter-move-history table, comes from here: zero-filled,
// and on the calling thread's node when the pool is bound to nodes.
constexpr size_t ThreadMemoryAlign = 64;

void* thread_memory_alloc(const ThreadPool* pool, size_t size) {
  void* mem;
  if (pool->numaEnabled) {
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

void thread_memory_free(const ThreadPool* pool, void* mem, size_t size) {
  if (pool->numaEnabled)
    numa_free(mem, size);
  else
    ::operator delete(mem, std::align_val_t(ThreadMemoryAlign));
}

void thread_start_search(ThreadPool* pool, int idx) {
  ThreadControl* ctl = pool->control[idx];
  ctl->busy.store(true);
  event_signal(&ctl->startEvent);
}

void wait_until_idle(ThreadControl* ctl) {
  // A done signal nobody waited for (the thread was found idle without waiting) ends one wait early;
  // the test of busy then sends the waiter back to wait for the real one.
  while (ctl->busy.load(std::memory_order_acquire)) event_wait(&ctl->doneEvent);
}

void thread_search_done(ThreadPool* pool, int idx) {
  ThreadControl* ctl = pool->control[idx];
  ctl->busy.store(false, std::memory_order_release);
  event_signal(&ctl->doneEvent);
}

void main_thread_search(ThreadPool* pool, Worker* th) {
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
    out_printf(ctx->out, "info depth 0 score %s%s\n", uci_value(score, v), wdl);
    out_flush(ctx->out);
  } else {
    for (int i = 1; i < ctx->numWorkers; i++) thread_start_search(pool, i);
    thread_search(th);
  }

  if (ctx->limits.npmsec) ctx->time.availableNodes += ctx->limits.inc[us] - int64_t(search_nodes(ctx));

  // A ponder or infinite search may not print its move before "ponderhit" or "stop".
  {
    std::unique_lock<OsMutex> lock(ctx->signals.lock);
    if (!search_stopped(ctx) && (ctx->signals.ponder.load() || ctx->limits.infinite)) {
      ctx->signals.sleeping = 1;
      lock.unlock();
      event_wait(&pool->control[0]->startEvent);
    }
  }

  set_stop(ctx, 1);
  for (int i = 1; i < ctx->numWorkers; i++) wait_until_idle(pool->control[i]);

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
  const bool ponder = bestRm->pvSize > 1 || (bestRm->pv[0] && extract_ponder_from_tt(bestRm, th));
  if (ponder) std::snprintf(line + n, sizeof line - n, " ponder %s", uci_move(move, bestRm->pv[1], pos->chess960));
  ctx->result = {bestRm->pv[0], ponder ? bestRm->pv[1] : MOVE_NONE, bestRm->score, best->completedDepth};
  // Raised before the line goes out, so that whatever a GUI sends after it finds the search winding down.
  ctx->moveSent.store(true, std::memory_order_release);
  out_printf(ctx->out, "%s\n", line);
  out_flush(ctx->out);
}

// What a new thread is told by its creator, who waits until the thread has taken it.
struct ThreadStart {
  ThreadPool* pool;
  int idx;
};

void thread_init(void* arg) {
  ThreadPool* pool = static_cast<ThreadStart*>(arg)->pool;
  const int idx = static_cast<ThreadStart*>(arg)->idx;
  // Bind first: every table below is then allocated on the thread's own node. Unbound threads all
  // belong to node 0.
  int node = pool->numaEnabled ? numa_bind_search_thread(pool->numa, idx, pool->ctx.out) : 0;
  if (node >= pool->numCmhTables) {
    int grown = node + 16;
    CounterMoveHistory** tables = new (std::nothrow) CounterMoveHistory*[grown]();
    if (!tables) {
      std::fprintf(stderr, "Failed to allocate the counter-move-history index.\n");
      std::exit(1);
    }
    for (int i = 0; i < pool->numCmhTables; i++) tables[i] = pool->cmhTables[i];
    delete[] pool->cmhTables;
    pool->cmhTables = tables;
    pool->numCmhTables = grown;
  }
  if (!pool->cmhTables[node])
    pool->cmhTables[node] = static_cast<CounterMoveHistory*>(thread_memory_alloc(pool, sizeof(CounterMoveHistory)));

  Worker* th = new (thread_memory_alloc(pool, sizeof(Worker))) Worker;
  ThreadControl* ctl = new (std::nothrow) ThreadControl;
  if (!ctl || !event_create(&ctl->startEvent) || !event_create(&ctl->doneEvent)) {
    std::fprintf(stderr, "Failed to allocate a search thread.\n");
    std::exit(1);
  }
  th->evalCaches.pawnTable = static_cast<PawnEntry*>(thread_memory_alloc(pool, pawn_table_bytes()));
  th->evalCaches.materialTable = static_cast<MaterialEntry*>(thread_memory_alloc(pool, material_table_bytes()));
  th->evalCaches.shelterTable = static_cast<ShelterEntry*>(thread_memory_alloc(pool, shelter_table_bytes()));
  th->pos.st = &th->states[0];
  th->threadIdx = idx;
  th->hist.counterMoveHistory = pool->cmhTables[node];
  th->resetCalls.store(0, std::memory_order_seq_cst);
  th->callsCnt = 0;
  th->selDepth = 0;
  th->ctx = &pool->ctx;
  th->tt = pool->ctx.tt;
  pool->control[idx] = ctl;
  pool->ctx.workers[idx] = th;
  th->evalCaches.nnueAccumulators = new (thread_memory_alloc(pool, STATE_STACK_SIZE * sizeof(NnueAccumulator)))
      NnueAccumulator[STATE_STACK_SIZE]();
  th->evalCaches.nnueStates = th->states;
  th->evalCaches.nnueRefresh = new (thread_memory_alloc(pool, sizeof(NnueRefreshCache))) NnueRefreshCache();
  event_signal(&pool->initEvent);

  for (;;) {
    event_wait(&ctl->startEvent);
    if (ctl->exit) return;
    if (ThreadJob job = ctl->job) {
      ctl->job = nullptr;
      job(pool, idx, ctl->jobArg);
    } else if (idx) {
      thread_search(th);
    } else {
      main_thread_search(pool, th);
    }
    thread_search_done(pool, idx);
  }
}

void thread_destroy(ThreadPool* pool, int idx) {
  Worker* th = pool->ctx.workers[idx];
  ThreadControl* ctl = pool->control[idx];
  ctl->exit = true;
  event_signal(&ctl->startEvent);
  os_thread_join(&ctl->handle);
  os_thread_close(&ctl->handle);
  event_destroy(&ctl->startEvent);
  event_destroy(&ctl->doneEvent);
  delete ctl;
  thread_memory_free(pool, th->evalCaches.pawnTable, pawn_table_bytes());
  thread_memory_free(pool, th->evalCaches.materialTable, material_table_bytes());
  thread_memory_free(pool, th->evalCaches.shelterTable, shelter_table_bytes());
  thread_memory_free(pool, th->evalCaches.nnueAccumulators, STATE_STACK_SIZE * sizeof(NnueAccumulator));
  thread_memory_free(pool, th->evalCaches.nnueRefresh, sizeof(NnueRefreshCache));
  th->~Worker();
  thread_memory_free(pool, th, sizeof(Worker));
  pool->ctx.workers[idx] = nullptr;
  pool->control[idx] = nullptr;
}

void thread_create(ThreadPool* pool, int idx) {
  OsThread handle;
  ThreadStart start = {pool, idx};
  if (!os_thread_start(&handle, thread_init, &start)) {
    std::fprintf(stderr, "Failed to start a search thread.\n");
    std::exit(1);
  }
  event_wait(&pool->initEvent);
  pool->control[idx]->handle = handle;
}

}  // namespace

void threads_set_number(ThreadPool* pool, int n, bool numa) {
  int& count = pool->ctx.numWorkers;
  if (count == 0) pool->numaEnabled = numa;
  if (n > 0 && !pool->initEvent.handle && !event_create(&pool->initEvent)) {
    std::fprintf(stderr, "Failed to create the thread start-up event.\n");
    std::exit(1);
  }
  // A thread counts once its worker is registered, so that a search never reads a missing worker.
  while (count < n) {
    thread_create(pool, count);
    count++;
  }
  while (count > n) {
    count--;
    thread_destroy(pool, count);
  }
  if (n == 0) {
    for (int i = 0; i < pool->numCmhTables; i++)
      if (pool->cmhTables[i]) thread_memory_free(pool, pool->cmhTables[i], sizeof(CounterMoveHistory));
    delete[] pool->cmhTables;
    pool->cmhTables = nullptr;
    pool->numCmhTables = 0;
    pool->ctx.signals.searching = 0;
    if (pool->initEvent.handle) event_destroy(&pool->initEvent);
  }
}

void threads_wait_search_finished(ThreadPool* pool) {
  SignalsType* signals = &pool->ctx.signals;
  if (!signals->searching || !threads_count(pool)) return;
  wait_until_idle(pool->control[0]);
  signals->searching = 0;
}

bool thread_main_idle(ThreadPool* pool) {
  if (!pool->ctx.signals.searching || !threads_count(pool)) return true;
  if (!pool->control[0]->busy.load(std::memory_order_acquire)) return true;
  // A search that has printed its move is only winding down: a GUI may send what follows "bestmove" at
  // once, and it must act as after the search. A job prints moves of its own searches and goes on, and
  // says when its last line is coming.
  const std::atomic<bool>& ending = pool->mainRunsJob ? pool->jobEnding : pool->ctx.moveSent;
  if (ending.load(std::memory_order_acquire)) {
    threads_wait_search_finished(pool);
    return true;
  }
  return false;
}

namespace {

// Gives every thread the root of a search from root: its own copy of the board, the root moves and the
// few earlier positions the repetition test needs. Runs while every thread is idle, or on the main
// thread inside a job (the helpers are idle then too).
void prepare_search(ThreadPool* pool, const Position* root, const LimitsType* limits, const SearchOptions* opts,
                    SkillRandom* skillRng) {
  SearchContext* ctx = &pool->ctx;
  set_stop(ctx, 0);
  set_stop_on_ponderhit(ctx, 0);
  ctx->limits = *limits;
  ctx->opts = *opts;
  // The search's constants come with the options; the tables made from them are remade only when the
  // set differs from the last search's.
  search_tables_update(&ctx->derived, &ctx->opts.params);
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

  ctx->tb = TB_rank_root_moves(ctx->tables, pos, list, count, opts->tbProbeLimit, opts->tb50MoveRule,
                               opts->tbProbeDepth);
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

void clear_tt_slice_job(ThreadPool* pool, int idx, void* arg) {
  tt_clear_slice(pool->ctx.tt, idx, *static_cast<const int*>(arg));
}
void touch_tt_slice_job(ThreadPool* pool, int idx, void* arg) {
  tt_touch_slice(pool->ctx.tt, idx, *static_cast<const int*>(arg));
}

// Runs job(pool, i, &count) on each of the count threads of the pool at once and waits for all of them.
void run_on_every_thread(ThreadPool* pool, ThreadJob job) {
  int count = threads_count(pool);
  for (int i = 0; i < count; i++) thread_run_job(pool, i, job, &count);
  for (int i = 0; i < count; i++) thread_wait_idle(pool, i);
}

}  // namespace

void start_thinking(ThreadPool* pool, const Position* root, const LimitsType* limits, const SearchOptions* opts,
                    SkillRandom* rng) {
  threads_wait_search_finished(pool);
  prepare_search(pool, root, limits, opts, rng);
  pool->mainRunsJob = false;
  pool->ctx.signals.searching = 1;
  thread_start_search(pool, 0);
}

void thread_run_job(ThreadPool* pool, int idx, ThreadJob job, void* arg) {
  ThreadControl* ctl = pool->control[idx];
  ctl->job = job;
  ctl->jobArg = arg;
  thread_start_search(pool, idx);
}

void thread_wait_idle(ThreadPool* pool, int idx) { wait_until_idle(pool->control[idx]); }

void threads_start_job(ThreadPool* pool, ThreadJob job, void* arg, const SearchOptions* opts, const SkillRandom* rng) {
  threads_wait_search_finished(pool);
  pool->jobSearchOptions = *opts;
  pool->jobSkillRng = *rng;
  pool->jobCancelled.store(false, std::memory_order_seq_cst);
  pool->jobEnding.store(false, std::memory_order_relaxed);
  pool->mainRunsJob = true;
  pool->ctx.signals.searching = 1;
  thread_run_job(pool, 0, job, arg);
}

bool threads_job_running(const ThreadPool* pool) { return pool->ctx.signals.searching && pool->mainRunsJob; }

void job_search(ThreadPool* pool, const Position* pos, const LimitsType* limits) {
  prepare_search(pool, pos, limits, &pool->jobSearchOptions, &pool->jobSkillRng);
  // A "stop" that came before the stop flag was lowered above is not lost: it raised jobCancelled
  // first, and the flag is lowered before jobCancelled is read here.
  if (pool->jobCancelled.load(std::memory_order_seq_cst)) set_stop(&pool->ctx, 1);
  main_thread_search(pool, thread_worker(pool, 0));
}

void threads_clear_tt(ThreadPool* pool) {
  if (threads_count(pool))
    run_on_every_thread(pool, clear_tt_slice_job);
  else
    tt_clear(pool->ctx.tt);
}

void threads_touch_new_tt(ThreadPool* pool) {
  if (threads_count(pool))
    run_on_every_thread(pool, touch_tt_slice_job);
  else
    tt_touch_slice(pool->ctx.tt, 0, 1);
}

void threads_stop(ThreadPool* pool) {
  SearchContext* ctx = &pool->ctx;
  if (!ctx->signals.searching) return;
  pool->jobCancelled.store(true, std::memory_order_seq_cst);
  set_stop(ctx, 1);
  std::lock_guard<OsMutex> lock(ctx->signals.lock);
  if (ctx->signals.sleeping) event_signal(&pool->control[0]->startEvent);
  ctx->signals.sleeping = 0;
}

void threads_ponderhit(ThreadPool* pool) {
  SearchContext* ctx = &pool->ctx;
  ctx->signals.ponder.store(0);
  if (ctx->signals.stopOnPonderhit.load()) set_stop(ctx, 1);
  std::lock_guard<OsMutex> lock(ctx->signals.lock);
  if (ctx->signals.sleeping) {
    set_stop(ctx, 1);
    event_signal(&pool->control[0]->startEvent);
    ctx->signals.sleeping = 0;
  }
}

void threads_stop_and_wait(ThreadPool* pool) {
  threads_stop(pool);
  threads_wait_search_finished(pool);
}

void search_clear(ThreadPool* pool) {
  threads_clear_tt(pool);
  for (int i = 0; i < pool->numCmhTables; i++)
    if (pool->cmhTables[i]) std::memset(static_cast<void*>(pool->cmhTables[i]), 0, sizeof(CounterMoveHistory));
  for (int i = 0; i < threads_count(pool); i++) worker_clear_history(thread_worker(pool, i));
  pool->ctx.mainThread.previousScore = VALUE_INFINITE;
}

void threads_new_game(ThreadPool* pool) {
  search_clear(pool);
  pool->ctx.time.availableNodes = 0;
}

// The move made here counts as a node of the search that just ended, like every move the thread makes.
bool extract_ponder_from_tt(RootMove* rm, Worker* th) {
  Position* pos = &th->pos;
  if (!rm->pv[0]) return false;
  count_node(th);
  do_move(pos, rm->pv[0], gives_check(pos, pos->st, rm->pv[0]));
  bool found;
  TTEntry* tte = tt_probe(th->tt, pos->st->key, &found);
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
