// A search worker of its own for tests, with its own counter-move history, evaluation tables, search
// context, transposition table and output (standard output), its board set to a FEN: nothing a test
// does to it reaches any engine.
#pragma once

#include <memory>

#include "search/search.h"
#include "support/eval_tables.h"
#include "support/fen.h"

struct TestWorker {
  std::unique_ptr<Worker> worker = std::make_unique<Worker>();
  std::unique_ptr<SearchContext> ctx = std::make_unique<SearchContext>();
  std::unique_ptr<CounterMoveHistory[]> cmh = std::make_unique<CounterMoveHistory[]>(1);
  EvalTables tables;
  TranspositionTable tt{};
  Output out;
  Worker* th() const { return worker.get(); }
  ~TestWorker() { tt_free(&tt); }
};

// The worker stands at the root of fen with its search entries prepared, as at the start of a search.
inline std::unique_ptr<TestWorker> make_worker(const char* fen) {
  auto tw = std::make_unique<TestWorker>();
  Worker* th = tw->th();
  auto tp = make_position(fen);
  worker_set_root(th, &tp->pos);
  th->hist.counterMoveHistory = tw->cmh.get();
  th->evalCaches = eval_caches_of(&tw->tables);
  th->ctx = tw->ctx.get();
  search_tables_update(&tw->ctx->derived, &tw->ctx->opts.params);
  TtAllocation how;
  tt_allocate(&tw->tt, 1, false, &how);
  tw->ctx->tt = &tw->tt;
  tw->ctx->out = &tw->out;
  th->tt = &tw->tt;
  tw->ctx->workers[0] = th;
  tw->ctx->numWorkers = 1;
  search_prepare_stack(th);
  return tw;
}
