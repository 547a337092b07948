// "perft", "bench" and "genfens" run on the main search thread while the loop goes on reading: "stop", a new
// command and "quit" end them, "isready" is answered at once. Through the binary; these suites also run
// under ThreadSanitizer, where a reported race ends the engine with a non-zero code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/uci_driver.h"

namespace {

void start_ready(UciDriver* e) {
  ASSERT_TRUE(start_engine(e));
  e->send("isready");
  ASSERT_TRUE(e->expect("readyok", ReplyTimeoutMs));
}

// Reads lines until one starting with each prefix has arrived, in any order; all lines read go to *lines.
bool expect_all(UciDriver* e, std::vector<std::string> prefixes, std::vector<std::string>* lines) {
  std::string line;
  while (!prefixes.empty()) {
    if (!e->read_line(&line, ReplyTimeoutMs)) return false;
    lines->push_back(line);
    for (size_t i = 0; i < prefixes.size(); i++)
      if (line.rfind(prefixes[i], 0) == 0) {
        prefixes.erase(prefixes.begin() + long(i));
        break;
      }
  }
  return true;
}

bool has_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& l : lines)
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}

}  // namespace

// "perft 40" (cut to the deepest depth the move buffer allows) would not end in anyone's lifetime.
TEST(ThreadedLongCommands, PerftAnswersIsreadyAndEndsOnStopNewCommandsAndQuit) {
  UciDriver e;
  start_ready(&e);
  e.send("perft 40");
  e.send("isready");
  std::vector<std::string> lines;
  ASSERT_TRUE(e.expect("readyok", ReplyTimeoutMs, nullptr, &lines));
  EXPECT_FALSE(has_prefix(lines, "info string Perft stopped."));

  // Stopped: one notice, no totals, and the loop kept answering.
  e.send("stop");
  e.send("isready");
  lines.clear();
  ASSERT_TRUE(expect_all(&e, {"info string Perft stopped.", "readyok"}, &lines));
  EXPECT_TRUE(e.silent("Nodes searched", 300));
  EXPECT_FALSE(has_prefix(lines, "Nodes searched"));

  // A new perft, bench or go stops the running perft and waits for it; its own count is whole.
  e.send("perft 40");
  e.send("perft 3");
  lines.clear();
  ASSERT_TRUE(e.expect("info string Perft stopped.", ReplyTimeoutMs, nullptr, &lines));
  ASSERT_TRUE(e.expect("Nodes searched  : ", ReplyTimeoutMs, nullptr, &lines));
  EXPECT_TRUE(has_prefix(lines, "e2e4: 600"));
  e.send("perft 40");
  e.send("bench 16 1 1 current depth");
  ASSERT_TRUE(e.expect("info string Perft stopped.", ReplyTimeoutMs));
  ASSERT_TRUE(e.expect("Nodes searched  : ", ReplyTimeoutMs));
  e.send("perft 40");
  e.send("go depth 3");
  ASSERT_TRUE(e.expect("info string Perft stopped.", ReplyTimeoutMs));
  ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs));

  e.send("perft 40");
  e.send("quit");
  EXPECT_EQ(e.wait_exit(ReplyTimeoutMs), 0);
}

// The first bench position to depth 40 would take hours; the helper thread (where the engine runs one)
// searches under the job too.
TEST(ThreadedLongCommands, BenchAnswersIsreadyAndEndsOnStopNewCommandsAndQuit) {
  UciDriver e;
  start_ready(&e);
  const std::string bench40 = "bench 16 " + std::to_string(engine_threads(2)) + " 40";
  e.send(bench40);
  e.send("isready");
  std::vector<std::string> lines;
  ASSERT_TRUE(e.expect("readyok", ReplyTimeoutMs, nullptr, &lines));
  EXPECT_FALSE(has_prefix(lines, "bestmove"));

  // The current search prints its move, the other positions are skipped, and no totals are printed.
  // Depth 5 may already have been reported before "readyok".
  if (!has_prefix(lines, "info depth 5 ")) {
    ASSERT_TRUE(e.expect("info depth 5 ", ReplyTimeoutMs));
  }
  e.send("stop");
  lines.clear();
  ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs, nullptr, &lines));
  ASSERT_TRUE(e.expect("info string Bench stopped after 0 of 37 positions; no totals.", ReplyTimeoutMs, nullptr, &lines));
  EXPECT_TRUE(e.silent("Nodes searched", 300));
  EXPECT_FALSE(has_prefix(lines, "Position: 2/37"));

  e.send(bench40);
  e.send("perft 2");
  ASSERT_TRUE(e.expect("info string Bench stopped after 0 of 37 positions; no totals.", ReplyTimeoutMs));
  ASSERT_TRUE(e.expect("Nodes searched  : 400", ReplyTimeoutMs));
  e.send(bench40);
  e.send("go depth 2");
  ASSERT_TRUE(e.expect("info string Bench stopped", ReplyTimeoutMs));
  ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs));

  e.send(bench40);
  e.send("quit");
  ASSERT_TRUE(e.expect("info string Bench stopped", ReplyTimeoutMs));
  EXPECT_EQ(e.wait_exit(ReplyTimeoutMs), 0);
}

// A million positions would take many minutes: the loop answers meanwhile, "stop" ends the list with a
// notice of how far it came, a new command waits for that end, and "quit" exits.
TEST(ThreadedLongCommands, GenfensAnswersIsreadyAndEndsOnStopNewCommandsAndQuit) {
  UciDriver e;
  start_ready(&e);
  e.send("genfens 1000000 seed 1 book None");
  ASSERT_TRUE(e.expect("info string genfens ", ReplyTimeoutMs));
  e.send("isready");
  std::vector<std::string> lines;
  ASSERT_TRUE(e.expect("readyok", ReplyTimeoutMs, nullptr, &lines));
  e.send("stop");
  std::string notice;
  ASSERT_TRUE(e.expect("info string genfens stopped after ", ReplyTimeoutMs, &notice));
  EXPECT_NE(notice.find(" of 1000000 positions"), std::string::npos) << notice;
  e.send("isready");
  ASSERT_TRUE(e.expect("readyok", ReplyTimeoutMs));

  e.send("genfens 1000000 seed 2 book None");
  e.send("go depth 2");
  ASSERT_TRUE(e.expect("info string genfens stopped after ", ReplyTimeoutMs));
  ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs));

  e.send("genfens 1000000 seed 3 book None");
  e.send("quit");
  ASSERT_TRUE(e.expect("info string genfens stopped after ", ReplyTimeoutMs));
  EXPECT_EQ(e.wait_exit(ReplyTimeoutMs), 0);
}

// The end of input does not cut a running perft or bench short: a piped "perft 4" still gives its count.
TEST(ThreadedLongCommands, EndOfInputLetsTheRunningCommandFinish) {
  const std::string bench = "bench 16 " + std::to_string(engine_threads(2)) + " 6 current depth";
  for (const std::string& command : {std::string("perft 4"), bench}) {
    SCOPED_TRACE(command);
    UciDriver e;
    ASSERT_TRUE(start_engine(&e));
    e.send(command);
    e.close_input();
    std::string line;
    ASSERT_TRUE(e.expect("Nodes searched  : ", ReplyTimeoutMs, &line));
    if (command[0] == 'p') {
      EXPECT_EQ(line, "Nodes searched  : 197281");
    }
    EXPECT_EQ(e.wait_exit(ReplyTimeoutMs), 0);
  }
}
