// Engines as records: several in one process at once, each with its own table, threads, options and
// evaluation, searching exactly as an engine alone in its process does; and options changed under a
// running search, which only the next search sees.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/engine_shell.h"
#include "support/parallel.h"
#include "support/run_engine.h"
#include "support/scratch.h"
#include "support/tablebases.h"

namespace {

// The node total of a finished "bench" in a report on standard error.
std::string bench_nodes(const std::string& err) {
  const size_t at = err.find("Nodes searched  : ");
  if (at == std::string::npos) return "no total in: " + err;
  return err.substr(at + 18, err.find('\n', at) - at - 18);
}

struct EngineCase {
  std::string setup;  // option lines before the bench
  std::string bench;
};

}  // namespace

// Two single-threaded benchmarks with different table sizes and evaluations, and beside them a search
// on three threads, all in one process at the same time: each benchmark counts exactly the nodes of the
// same benchmark run by a process of its own. (Searches on several threads count nodes that vary from
// run to run, in one process as in several.)
TEST(ThreadedEngines, TwoEnginesInOneProcessCountAsSeparateProcesses) {
  if (!ThreadsRunAtOnce) GTEST_SKIP() << ThreadsTakeTurns;
  const EngineCase cases[] = {
      {"", "bench 16 1 9"},
      {"setoption name Use NNUE value true\nsetoption name Contempt value 20\n", "bench 64 1 9"},
  };
  std::string alone[2];
  for (int i = 0; i < 2; i++) {
    EngineRun r = run_engine(cases[i].setup + cases[i].bench + "\n", {}, 120000);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    alone[i] = bench_nodes(r.err);
  }
  ASSERT_NE(alone[0], alone[1]);

  CapturedEngine engines[2];
  CapturedEngine third;
  third.command("setoption name Threads value 3");
  third.command("setoption name Hash value 8");
  third.command("position startpos moves e2e4");
  // Everything the third engine prints is kept: its "bestmove" may come while any command runs.
  std::string out = third.command("go depth 30");
  for (int i = 0; i < 2; i++) {
    std::string setup = cases[i].setup;
    for (size_t at = 0; at < setup.size();) {
      const size_t end = setup.find('\n', at);
      engines[i].command(setup.substr(at, end - at));
      at = end + 1;
    }
  }
  std::thread runners[2];
  for (int i = 0; i < 2; i++)
    runners[i] = std::thread([&engines, &cases, i] {
      engines[i].command(cases[i].bench);
      threads_wait_search_finished(&engines[i].eng->pool);
    });
  for (std::thread& t : runners) t.join();
  out += third.command("stop");
  threads_wait_search_finished(&third.eng->pool);
  out += third.take_out();

  for (int i = 0; i < 2; i++) EXPECT_EQ(bench_nodes(engines[i].take_err()), alone[i]) << cases[i].bench;
  EXPECT_EQ(threads_count(&third.eng->pool), 3);
  EXPECT_NE(out.find("bestmove "), std::string::npos) << out;
  EXPECT_EQ(engines[0].eng->settings.ttSize, 16u);
  EXPECT_EQ(engines[1].eng->settings.ttSize, 64u);
  EXPECT_EQ(third.eng->settings.ttSize, 8u);
}

// Every option set while a search runs on several threads: nothing changes under the search (the
// ThreadSanitizer build checks that no option races a search thread), the search ends at "stop" as
// usual, and what the options asked for holds from the next search on.
TEST(ThreadedEngines, EveryOptionSetDuringASearchWaitsForTheNextOne) {
  EngineSetup tuning;
  tuning.tuning = true;
  CapturedEngine e(tuning);
  Engine* eng = e.eng;
  const std::string log = scratch_name("vireo_options_during_search") + ".log";
  // Three threads and then two, where the system runs as many at once.
  const int before = os_max_threads() < 3 ? os_max_threads() : 3, after = os_max_threads() < 2 ? os_max_threads() : 2;
  // The tuning options are set to their upper bounds.
  const std::string values[OPT_TUNE_FIRST] = {
      log,                                        // Debug Log File
      "37", std::to_string(after), "4", "", "true", "3", "12", "40", "30", "120", "0", "false",
      tb_dir(),                                   // NebulaPath
      "2", "false", "5", "false", "off", "true", "1800", "7", "true", "true",
      std::string(VIREO_SOURCE_DIR) + "/nets/vireo.nnue",  // EvalFile
      tb_dir(), "3", "true", "4",                 // the other names of the tablebase options
  };
  e.command("setoption name Threads value " + std::to_string(before));
  e.command("isready");
  e.command("go infinite");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int i = 0; i < OPT_COUNT; i++) {
    const Option& o = eng->options[i];
    if (o.type == OPT_TYPE_HIDDEN) continue;
    const std::string value = i >= OPT_TUNE_FIRST ? std::to_string(o.max) : values[i];
    e.command(std::string("setoption name ") + o.name + (o.type == OPT_TYPE_BUTTON ? "" : " value " + value));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Nothing of the running search changed: still three threads, the hand-tuned evaluation, one line.
  EXPECT_EQ(threads_count(&eng->pool), before);
  EXPECT_EQ(thread_worker(&eng->pool, before - 1)->evalCaches.network, nullptr);
  EXPECT_EQ(eng->pool.ctx.opts.multiPV, 1);
  EXPECT_EQ(eng->pool.ctx.opts.params, HandTunedSearchParams);
  EXPECT_EQ(eng->settings.ttSize, 16u);
  // The search may answer before "stop" returns: what the command printed counts too.
  std::string stopped = e.command("stop");
  threads_wait_search_finished(&eng->pool);
  stopped += e.take_out();
  EXPECT_NE(stopped.find("bestmove "), std::string::npos) << stopped;
  EXPECT_EQ(e.take_err(), "");

  // A short search may print everything before "go" returns: what the command printed counts too.
  std::string out = e.command("isready");
  out += e.command("go depth 4");
  threads_wait_search_finished(&eng->pool);
  out += e.take_out();
  EXPECT_NE(out.find("info string NNUE: loaded "), std::string::npos) << out;
  EXPECT_NE(out.find("multipv 3"), std::string::npos) << out;
  EXPECT_EQ(threads_count(&eng->pool), after);
  EXPECT_EQ(eng->settings.ttSize, 4u);
  EXPECT_NE(thread_worker(&eng->pool, after - 1)->evalCaches.network, nullptr);
  EXPECT_EQ(eng->pool.ctx.opts.contempt, 37);
  EXPECT_EQ(eng->pool.ctx.opts.tbProbeLimit, 4);
  // The network's search ran with the tuned constants and the tables made from them.
  const SearchParams tuned = network_search_params(eng);
  for (const SearchParamInfo& p : SearchParamTable) EXPECT_EQ(tuned.*p.field, p.max) << p.name;
  EXPECT_EQ(eng->pool.ctx.opts.params, tuned);
  EXPECT_EQ(eng->pool.ctx.derived.madeFrom, tuned);
  e.command("setoption name Debug Log File value");
  std::remove(log.c_str());
}
