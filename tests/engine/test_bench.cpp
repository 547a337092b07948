// "bench": the node count is a fingerprint of the search and must not vary between runs with one
// thread; position files are checked line by line like any other outside FEN.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "support/run_engine.h"
#include "support/scratch.h"
#include "support/uci_driver.h"

namespace {

// Runs the engine with the arguments and returns the "Nodes searched" figure (-1 if absent).
long long bench_nodes(const std::vector<std::string>& args, std::vector<std::string>* lines = nullptr) {
  UciDriver e;
  if (!start_engine(&e, args)) return -1;
  std::string line;
  long long nodes = -1;
  while (e.read_line(&line, 4 * ReplyTimeoutMs)) {
    if (lines) lines->push_back(line);
    if (line.rfind("Nodes searched  : ", 0) == 0) nodes = std::stoll(line.substr(18));
  }
  e.wait_exit(ReplyTimeoutMs);
  return nodes;
}

}  // namespace

// The node count of this short bench is the search's fingerprint. It is pinned so that every build
// (release, sanitizers) must reproduce it; a change of search or evaluation that alters it on purpose
// updates it here and in the commit's "Bench:" line.
constexpr long long ShortBenchNodes = 133639;

TEST(BenchCommand, SameNodeCountOnEveryRunAndEveryBuild) {
  long long first = bench_nodes({"bench", "16", "1", "7"});
  long long second = bench_nodes({"bench", "16", "1", "7"});
  EXPECT_EQ(first, ShortBenchNodes);
  EXPECT_EQ(first, second);
}

TEST(BenchCommand, FileLinesAreCheckedAndTheRunGoesOn) {
  std::vector<std::string> lines;
  EXPECT_EQ(bench_nodes({"bench", "8", "1", "5", "/no/such/file", "depth"}, &lines), -1);
  bool reported = false;
  for (const std::string& l : lines) reported = reported || l == "Unable to open file /no/such/file";
  EXPECT_TRUE(reported);

  if (EngineIsWebAssembly) GTEST_SKIP() << "the rest reads a position file: " << EngineSeesNoFiles;
  std::string path = scratch_name("vireo_bench") + ".fen";
  const char text[] =
      "6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1\n"
      "8/8/8/8/8/8/8/8 w - - 0 1\n"
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";  // no line end on the last line
  {
    std::ofstream f(path, std::ios::binary);
    ASSERT_TRUE(f << text);
  }

  lines.clear();
  long long nodes = bench_nodes({"bench", "8", "1", "5", path, "depth"}, &lines);
  std::remove(path.c_str());
  EXPECT_GT(nodes, 0);
  int bestmoves = 0, invalid = 0;
  for (const std::string& l : lines) {
    bestmoves += l.rfind("bestmove ", 0) == 0;
    if (l.rfind("info string Invalid FEN: ", 0) == 0) {
      invalid++;
      EXPECT_NE(l.find("(line 2)"), std::string::npos) << l;
    }
  }
  EXPECT_EQ(bestmoves, 2);
  EXPECT_EQ(invalid, 1);
}

TEST(BenchCommand, LimitTypes) {
  struct Case {
    const char* limit;
    const char* type;
  } cases[] = {{"3000", "nodes"}, {"50", "time"}, {"3", "depth"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::vector<std::string> lines;
    long long nodes = bench_nodes({"bench", "4", "1", c.limit, "current", c.type}, &lines);
    EXPECT_GT(nodes, 0);
    if (std::string(c.type) == "nodes") {
      EXPECT_LT(nodes, 3100);  // checked every 3000 / 1024 nodes
    }
  }
}

TEST(BenchCommand, LargePagesChangeNoNodeCount) {
  // "bench" applies the settings itself, so the table it searches with follows "LargePages".
  // Two depth-7 benches: under the sanitizers on a busy machine they outlast the default 20 s guard.
  EngineRun on = run_engine("bench 16 1 7\n", {}, 120000);
  EngineRun off = run_engine("setoption name LargePages value false\nbench 16 1 7\n", {}, 120000);
  ASSERT_EQ(on.exitCode, 0);
  ASSERT_EQ(off.exitCode, 0);
  auto nodes = [](const std::string& report) {
    size_t at = report.find("Nodes searched  : ");
    return at == std::string::npos ? -1LL : std::stoll(report.substr(at + 18));
  };
  EXPECT_GT(nodes(on.err), 0) << on.err;
  EXPECT_EQ(nodes(on.err), nodes(off.err));
  EXPECT_EQ(off.out.find("large pages"), std::string::npos) << off.out;
  if (large_pages_available(nullptr)) {
    EXPECT_NE(on.out.find("info string Transposition table allocated using large pages.\n"), std::string::npos)
        << on.out;
  }
}
