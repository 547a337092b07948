// The tablebase lines of "d": shown only for positions the registered tables can cover.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "support/engine_shell.h"
#include "support/tablebases.h"
#include "support/uci_driver.h"

TEST(DisplayTablebases, ProbeLinesFollowTheCheckers) {
  CapturedEngine e;
  auto display = [&e](const std::string& positionArgs) {
    e.command("position " + positionArgs);
    return e.command("d");
  };
  e.command(std::string("setoption name NebulaPath value ") + tb_dir());
  std::string out = display("fen 8/8/8/4k3/8/8/8/KQ6 b - - 0 1");
  EXPECT_NE(out.find("\nCheckers: \nTablebases WDL:   -2 (1)\nTablebases DTZ:  "), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 1), "\n");

  // After Qe4+ the queen hangs: Kxe4 draws.
  out = display("fen 8/8/8/4k3/8/8/8/KQ6 w - - 0 1 moves b1e4");
  EXPECT_NE(out.find("Checkers: e4 \nTablebases WDL:    0 (1)\nTablebases DTZ:    0 (1)\n"), std::string::npos) << out;

  // Castling rights, more pieces than any table, or no table registered: no lines.
  for (const char* args : {"fen r3k3/8/8/8/8/8/8/4K3 w q - 0 1", "startpos"}) {
    out = display(args);
    EXPECT_EQ(out.find("Tablebases"), std::string::npos) << args;
  }
  e.command("setoption name NebulaPath value <empty>");
  out = display("fen 8/8/8/4k3/8/8/8/KQ6 b - - 0 1");
  EXPECT_EQ(out.find("Tablebases"), std::string::npos);
}

// Found by the command-loop fuzzer: "d" during a "bench" probed the distance tables from the loop
// thread while the bench ranked root moves with them on the main search thread; the unguarded cache
// lost a loaded table (a leak, and a race on the cache). While a bench runs "d" shows the board alone.
TEST(ThreadedDisplayTablebases, NoProbeLinesWhileABenchRuns) {
  if (EngineIsWebAssembly) GTEST_SKIP() << EngineSeesNoFiles;
  UciDriver e;
  ASSERT_TRUE(start_engine(&e));
  e.send(std::string("setoption name NebulaPath value ") + tb_dir());
  e.send("position fen 8/8/8/4k3/8/8/8/KR6 w - - 0 1");
  e.send("d");
  std::vector<std::string> before;
  ASSERT_TRUE(e.expect("Tablebases DTZ:", ReplyTimeoutMs));
  e.send("bench 16 1 20000 current time");  // one position for twenty seconds
  e.send("d");
  std::string line;
  ASSERT_TRUE(e.expect("Checkers:", ReplyTimeoutMs, &line));
  e.send("isready");
  ASSERT_TRUE(e.expect("readyok", ReplyTimeoutMs, nullptr, &before));
  for (const std::string& l : before) EXPECT_EQ(l.find("Tablebases"), std::string::npos) << l;
  e.send("stop");
  e.send("quit");
  EXPECT_EQ(e.wait_exit(ReplyTimeoutMs), 0);
}

// A "perft" runs on the main search thread; once it has printed its count, "d" finds it winding down
// and shows the probe lines (they used to be left out for a moment after the count, as if it ran).
TEST(ThreadedDisplayTablebases, ProbeLinesRightAfterAPerftHasCounted) {
  CapturedEngine e;
  e.command(std::string("setoption name NebulaPath value ") + tb_dir());
  e.command("position fen 8/8/8/4k3/8/8/8/KQ6 b - - 0 1");
  for (int i = 0; i < 200; i++) {
    e.command("perft 2");
    std::string err;
    while (err.find("Nodes searched") == std::string::npos) {
      err += e.take_err();
      std::this_thread::yield();
    }
    const std::string out = e.command("d");
    ASSERT_NE(out.find("Tablebases WDL:"), std::string::npos) << "after perft " << i + 1 << ":\n" << out;
  }
}
