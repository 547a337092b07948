// Limits through the protocol: a node-limited search is the same whatever ran before it in the process.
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
    ASSERT_TRUE(fresh.start());
    Outcome first = search(&fresh, position, "go nodes 30000");
    ASSERT_NE(first.lastInfo.find(" nodes "), std::string::npos) << first.lastInfo;

    UciDriver used;
    ASSERT_TRUE(used.start());
    search(&used, "position fen 8/8/8/4k3/8/8/8/KQ6 w - - 0 1", "go nodes 7777");
    search(&used, "position startpos moves e2e4", "go depth 7");
    for (int round = 0; round < 3; round++) {
      Outcome again = search(&used, position, "go nodes 30000");
      EXPECT_EQ(again.lastInfo, first.lastInfo) << "round " << round;
      EXPECT_EQ(again.bestmove, first.bestmove) << "round " << round;
    }
  }
}
