// Making and ending an engine, and the calls its owners search through.
#include "engine/engine.h"

#include <cstdio>
#include <new>

#include "core/clock.h"
#include "engine/numa.h"
#include "engine/uci.h"

Engine* engine_create(const EngineSetup& setup) {
  Engine* eng = new (std::nothrow) Engine();
  if (!eng) return nullptr;
  eng->out.silent = setup.quiet;
  eng->tuning = setup.tuning;
  eng->out.sink = setup.sink;
  eng->out.sinkArg = setup.sinkArg;
  eng->tables = TB_create();
  if (!eng->tables) {
    delete eng;
    return nullptr;
  }
  eng->tableEvaluation = -1;
  eng->numaAvailable = numa_discover(setup.numaRoot, &eng->numa, &eng->out);
  eng->pool.ctx.tt = &eng->tt;
  eng->pool.ctx.tables = eng->tables;
  eng->pool.ctx.out = &eng->out;
  eng->pool.numa = &eng->numa;
  // The main thread exists before any setting is in force, so it starts unbound; once NUMA is enabled
  // the first application of the settings recreates it on its node.
  threads_set_number(&eng->pool, 1, false);
  game_init(eng);
  options_init(eng);
  return eng;
}

void engine_destroy(Engine* eng) {
  if (!eng) return;
  threads_stop_and_wait(&eng->pool);
  threads_set_number(&eng->pool, 0, false);
  TB_destroy(eng->tables);
  numa_free_topology(&eng->numa);
  nnue_network_free(eng->fileNetwork);
  tt_free(&eng->tt);
  out_close_log(&eng->out);
  delete eng;
}

void engine_start_search(Engine* eng, const LimitsType* limits) {
  SearchOptions opts = search_options(eng);
  prepare_evaluation(eng, &opts);
  start_thinking(&eng->pool, &eng->game.pos, limits, &opts, &eng->skillRng);
}

SearchResult engine_search(Engine* eng, const LimitsType* limits) {
  threads_stop_and_wait(&eng->pool);
  run_pending_work(eng);
  process_delayed_settings(eng);
  LimitsType l = *limits;
  l.startTime = now_ms();
  engine_start_search(eng, &l);
  threads_wait_search_finished(&eng->pool);
  return eng->pool.ctx.result;
}
