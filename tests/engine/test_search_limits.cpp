// Limits and stops through the protocol: a node-limited search is the same whatever ran before it in
// the process, and a search stopped (or limited) before its first iteration ends still plays a move it
// has searched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/uci_driver.h"

namespace {

struct Outcome {
  std::string lastInfo;  // the last "info depth" line, without its timing fields
  std::string bestmove;
};

// The fields of an info line that depend on the clock.
std::string without_timing(const std::string& line) {
  std::string out;
  size_t pos = 0;
  while (pos < line.size()) {
    size_t end = line.find(' ', pos);
    if (end == std::string::npos) end = line.size();
    std::string word = line.substr(pos, end - pos);
    if (word == "nps" || word == "time" || word == "hashfull") {
      pos = line.find(' ', end + 1);
      pos = pos == std::string::npos ? line.size() : pos + 1;
      continue;
    }
    out += (out.empty() ? "" : " ") + word;
    pos = end + 1;
  }
  return out;
}

Outcome search(UciDriver* e, const std::string& position, const std::string& go) {
  e->send("ucinewgame");
  e->send(position);
  e->send(go);
  Outcome o;
  std::vector<std::string> lines;
  EXPECT_TRUE(e->expect("bestmove ", ReplyTimeoutMs, &o.bestmove, &lines)) << go;
  for (const std::string& l : lines)
    if (l.rfind("info depth", 0) == 0) o.lastInfo = without_timing(l);
  return o;
}

}  // namespace

TEST(SearchLimits, NodeLimitedSearchDoesNotDependOnTheSearchesBeforeIt) {
  const std::string positions[] = {
      "position startpos",
      "position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
  };
  for (const std::string& position : positions) {
    SCOPED_TRACE(position);
    UciDriver fresh;
    ASSERT_TRUE(start_engine(&fresh));
    Outcome first = search(&fresh, position, "go nodes 30000");
    ASSERT_NE(first.lastInfo.find(" nodes "), std::string::npos) << first.lastInfo;

    UciDriver used;
    ASSERT_TRUE(start_engine(&used));
    search(&used, "position fen 8/8/8/4k3/8/8/8/KQ6 w - - 0 1", "go nodes 7777");
    search(&used, "position startpos moves e2e4", "go depth 7");
    for (int round = 0; round < 3; round++) {
      Outcome again = search(&used, position, "go nodes 30000");
      EXPECT_EQ(again.lastInfo, first.lastInfo) << "round " << round;
      EXPECT_EQ(again.bestmove, first.bestmove) << "round " << round;
    }
  }
}

TEST(SearchLimits, FirstIterationEndsBeforeAStopOrALimitIsHonoured) {
  // Rxd5 wins the queen; the move generator lists quiet rook moves first.
  const std::string position = "position fen 4k3/8/8/3q4/8/8/8/3RK3 w - - 0 1";
  UciDriver e;
  ASSERT_TRUE(start_engine(&e));
  for (const char* go : {"go nodes 1", "go movetime 1"}) {
    Outcome o = search(&e, position, go);
    EXPECT_EQ(o.bestmove.substr(0, 13), "bestmove d1d5") << go;
    EXPECT_NE(o.lastInfo.find(" pv d1d5"), std::string::npos) << go << ": " << o.lastInfo;
  }
  // "stop" right behind "go" reaches the engine before the search has begun, or during its first
  // iteration; either way the move played is one that iteration chose.
  for (int round = 0; round < 10; round++) {
    for (const char* go : {"go infinite", "go ponder wtime 1000 btime 1000"}) {
      e.send("ucinewgame");
      e.send(position);
      e.send(std::string(go) + "\nstop");
      std::string line;
      std::vector<std::string> before;
      ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs, &line, &before));
      EXPECT_EQ(line.substr(0, 13), "bestmove d1d5") << go << ", round " << round;
      bool searched = false;
      for (const std::string& l : before) searched |= l.rfind("info depth", 0) == 0 && l.find(" pv d1d5") != std::string::npos;
      EXPECT_TRUE(searched) << go << ", round " << round;
    }
  }
}
