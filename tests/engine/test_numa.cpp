// NUMA when an engine starts and in its thread pool, on fake device trees (each test an engine of its
// own): which machines offer the "NUMA" option, which threads go to which node, what each bound thread
// prints, the per-node counter-move histories, and the recreation of every thread when the setting
// changes.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "engine/numa.h"
#include "engine/options.h"
#include "engine/startup.h"
#include "engine/threads.h"
#include "search/tt.h"
#include "support/engine_shell.h"
#include "support/fake_topology.h"
#include "support/fen.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> lines_starting(const std::string& text, const std::vector<std::string>& prefixes) {
  std::vector<std::string> kept;
  for (const std::string& line : lines_of(text))
    for (const std::string& p : prefixes)
      if (line.rfind(p, 0) == 0) {
        kept.push_back(line);
        break;
      }
  return kept;
}

bool contains_line(const std::string& text, const std::string& line) {
  for (const std::string& l : lines_of(text))
    if (l == line) return true;
  return false;
}

// Node 0 holds processors 0-7, node 1 processors 1000-1007, one physical core each. No machine this
// runs on has a processor 1000, so binding to node 1 is always refused; node 0 binds wherever this
// process may use one of processors 0-7.
void two_nodes_of_eight_cores(const FakeTree& tree) {
  tree.node(0, "0-7");
  tree.node(1, "1000-1007");
  tree.cpus(0, 7, [](int) { return 0; }, [](int k) { return k; });
  tree.cpus(1000, 1007, [](int) { return 1; }, [](int k) { return k - 1000; });
}

// What binding to each node of the tree gives on this machine, tried on a scratch thread.
std::vector<int> binding_results(const FakeTree& tree) {
  NumaTopology topo;
  if (!numa_read_topology(tree.root.c_str(), &topo, nullptr, 0)) return {};
  std::vector<int> codes(size_t(topo.numNodes));
  std::thread([&] {
    for (int n = 0; n < topo.numNodes; n++) codes[size_t(n)] = numa_bind_thread(&topo, n);
  }).join();
  numa_free_topology(&topo);
  return codes;
}

// The lines the pool must print when it creates threads 0 .. nodeOfThread.size() - 1.
std::vector<std::string> expected_binding_lines(const std::vector<int>& nodeOfThread, const std::vector<int>& codes) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < nodeOfThread.size(); i++) {
    int node = nodeOfThread[i];
    lines.push_back("info string Binding thread " + std::to_string(i) + " to node " + std::to_string(node) + ".");
    if (codes[size_t(node)]) lines.push_back("info string error code = " + std::to_string(codes[size_t(node)]));
  }
  return lines;
}

const std::vector<std::string> BindingPrefixes = {"info string Binding thread ", "info string error code = "};

// An engine made on a fake machine, its output captured; every test builds its own.
struct FakeMachine : testing::Test {
  static std::string apply_settings(CapturedEngine* e) {
    process_delayed_settings(e->eng);
    return e->take_out();
  }
  static std::string uci_option_lines(CapturedEngine* e) {
    options_print(e->eng);
    return e->take_out();
  }
  static void setoption(CapturedEngine* e, const char* text) {
    std::string copy = text;
    cmd_setoption(e->eng, copy.data());
  }
};

// The pool tests search with many threads and run under ThreadSanitizer too.
struct ThreadedFakeMachine : FakeMachine {};

struct UnusableCase {
  const char* name;
  std::function<void(const FakeTree&)> build;
  const char* messagePart;  // null: nothing may be reported
};

}  // namespace

TEST_F(FakeMachine, WithoutTwoUsableNodesNumaIsOffAndHidden) {
  auto zero = [](int) { return 0; };
  auto same = [](int k) { return k; };
  const UnusableCase cases[] = {
      {"one node of eight cores",
       [&](const FakeTree& t) {
         t.node(0, "0-7");
         t.cpus(0, 7, zero, same);
       },
       nullptr},
      {"one node and a node without processors",
       [&](const FakeTree& t) {
         t.node(0, "0-3");
         t.node(1, "");
         t.cpus(0, 3, zero, same);
       },
       nullptr},
      {"a kernel without NUMA", [](const FakeTree&) {}, nullptr},
      {"a malformed processor list",
       [&](const FakeTree& t) {
         two_nodes_of_eight_cores(t);
         t.write("node/node1/cpulist", "1000-x\n");
       },
       "malformed processor list"},
      {"a core identifier that is not a number",
       [&](const FakeTree& t) {
         two_nodes_of_eight_cores(t);
         t.write("cpu/cpu1003/topology/core_id", "three\n");
       },
       "not a number"},
      {"a listed processor without its topology",
       [&](const FakeTree& t) {
         two_nodes_of_eight_cores(t);
         t.write("node/node0/cpulist", "0-8\n");
       },
       "cannot read"},
      {"a file where the node directory belongs", [](const FakeTree& t) { t.write("node", "0\n"); }, "cannot read"},
  };
  for (const UnusableCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTree tree;
    c.build(tree);
    CapturedEngine e(tree.root.c_str());
    Engine* eng = e.eng;
    std::string err = e.take_err();
    std::string out = e.take_out();

    EXPECT_FALSE(eng->numaAvailable);
    EXPECT_EQ(eng->settings.numaEnabled, 0);
    EXPECT_EQ(eng->wished.numaEnabled, 0);
    EXPECT_EQ(out.find("NUMA"), std::string::npos) << out;
    if (c.messagePart) {
      ASSERT_EQ(lines_of(err).size(), 1u) << err;
      EXPECT_EQ(err.rfind("NUMA topology unusable, threads stay unbound: ", 0), 0u) << err;
      EXPECT_NE(err.find(c.messagePart), std::string::npos) << err;
      EXPECT_EQ(err.back(), '\n');
    } else {
      EXPECT_EQ(err, "");
    }
    EXPECT_EQ(uci_option_lines(&e).find("option name NUMA "), std::string::npos);
    setoption(&e, "name NUMA value on");
    EXPECT_EQ(eng->wished.numaEnabled, 0);

    // The pool works as on any single-node machine: nobody is bound.
    settings_wish(eng, eng->wished.ttSize, 3);
    out = apply_settings(&e);
    EXPECT_EQ(threads_count(&eng->pool), 3);
    EXPECT_TRUE(lines_starting(out, BindingPrefixes).empty()) << out;
    EXPECT_EQ(thread_worker(&eng->pool, 2)->hist.counterMoveHistory, eng->pool.cmhTables[0]);
  }
}

TEST_F(FakeMachine, TwoNodesOfferNumaAndRecreateTheMainThreadOnItsNode) {
  FakeTree tree;
  two_nodes_of_eight_cores(tree);
  std::vector<int> codes = binding_results(tree);
  ASSERT_EQ(codes.size(), 2u);

  CapturedEngine e(tree.root.c_str());
  Engine* eng = e.eng;
  std::string err = e.take_err();
  std::string out = e.take_out();
  EXPECT_EQ(err, "");
  EXPECT_TRUE(eng->numaAvailable);
  ASSERT_EQ(eng->numa.numNodes, 2);
  EXPECT_EQ(eng->numa.nodes[1].osNumber, 1);
  EXPECT_EQ(eng->numa.nodes[1].numPhysicalCores, 8);
  EXPECT_TRUE(contains_line(out, "info string NUMA enabled.")) << out;
  EXPECT_TRUE(contains_line(uci_option_lines(&e), "option name NUMA type string default all"));
  // The main thread was created before any setting was in force: unbound.
  EXPECT_EQ(threads_count(&eng->pool), 1);
  EXPECT_TRUE(lines_starting(out, BindingPrefixes).empty()) << out;
  EXPECT_EQ(eng->settings.numaEnabled, 0);
  EXPECT_EQ(eng->wished.numaEnabled, 1);

  out = apply_settings(&e);
  EXPECT_EQ(eng->settings.numaEnabled, 1);
  EXPECT_EQ(lines_starting(out, BindingPrefixes), expected_binding_lines({0}, codes)) << out;

  // Settings already in force bind nobody again.
  out = apply_settings(&e);
  EXPECT_TRUE(lines_starting(out, BindingPrefixes).empty()) << out;

  setoption(&e, "name NUMA value sideways");
  EXPECT_EQ(eng->wished.numaEnabled, 1);
}

TEST_F(ThreadedFakeMachine, TwentyThreadsFillNodeZeroThenNodeOneThenAlternate) {
  if (std::thread::hardware_concurrency() > 1000) GTEST_SKIP() << "processor 1000 exists here";
  FakeTree tree;
  two_nodes_of_eight_cores(tree);
  std::vector<int> codes = binding_results(tree);
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_NE(codes[1], 0) << "binding to a processor this machine lacks must fail";

  CapturedEngine e(tree.root.c_str());
  Engine* eng = e.eng;
  ThreadPool* pool = &eng->pool;
  setoption(&e, "name Threads value 20");
  e.take_out();
  std::string out = apply_settings(&e);

  const std::vector<int> nodeOfThread = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 1};
  EXPECT_EQ(lines_starting(out, BindingPrefixes), expected_binding_lines(nodeOfThread, codes)) << out;
  ASSERT_EQ(threads_count(pool), 20);

  // One counter-move history per node, shared by that node's threads.
  EXPECT_EQ(pool->numCmhTables, 16);
  ASSERT_NE(pool->cmhTables[0], nullptr);
  ASSERT_NE(pool->cmhTables[1], nullptr);
  EXPECT_NE(pool->cmhTables[0], pool->cmhTables[1]);
  for (int n = 2; n < pool->numCmhTables; n++) EXPECT_EQ(pool->cmhTables[n], nullptr) << n;
  for (int i = 0; i < 20; i++)
    EXPECT_EQ(thread_worker(pool, i)->hist.counterMoveHistory, pool->cmhTables[nodeOfThread[size_t(i)]]) << i;

  // The node-local records and tables carry a whole search, helpers included. On a loaded machine a
  // short search can end before any helper has run (2286 nodes at depth 6, all the main thread's), so
  // each retry goes a ply deeper until one has.
  LimitsType limits;
  limits_clear(&limits);
  bool helpersSearched = false;
  for (int depth = 6; depth <= 14 && !helpersSearched; depth++) {
    limits.depth = depth;
    engine_search(eng, &limits);
    e.take_out();
    EXPECT_EQ(thread_worker(pool, 0)->completedDepth, depth);
    helpersSearched = threads_nodes_searched(pool) > thread_worker(pool, 0)->nodes.load();
  }
  EXPECT_TRUE(helpersSearched);

  // Turning NUMA off recreates every thread unbound, on one shared history, and a fresh table.
  thread_worker(pool, 7)->hist.history[W_KNIGHT][SQ_F3] = 77;
  eng->tt.table[0].entry[0].key16 = 0xBEEF;
  setoption(&e, "name NUMA value off");
  out = e.take_out();
  EXPECT_EQ(out, "info string NUMA disabled.\n");
  out = apply_settings(&e);
  EXPECT_TRUE(lines_starting(out, BindingPrefixes).empty()) << out;
  ASSERT_EQ(threads_count(pool), 20);
  EXPECT_EQ(thread_worker(pool, 7)->hist.history[W_KNIGHT][SQ_F3], 0);
  EXPECT_EQ(eng->tt.table[0].entry[0].key16, 0);
  EXPECT_EQ(pool->cmhTables[1], nullptr);
  for (int i = 0; i < 20; i++) EXPECT_EQ(thread_worker(pool, i)->hist.counterMoveHistory, pool->cmhTables[0]) << i;

  // And back on: every thread is bound again, the main thread included.
  setoption(&e, "name NUMA value all");
  out = e.take_out();
  EXPECT_EQ(out, "info string NUMA enabled.\n");
  out = apply_settings(&e);
  EXPECT_EQ(lines_starting(out, BindingPrefixes), expected_binding_lines(nodeOfThread, codes)) << out;
}
