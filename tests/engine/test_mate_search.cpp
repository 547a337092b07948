// "go mate N" on positions with a forced mate in N moves must report exactly that mate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/uci_driver.h"

TEST(MateSearch, GoMateReportsTheShortestMate) {
  struct Case {
    const char* fen;
    int mate;
  } cases[] = {
      {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", 1},                     // back-rank mate
      {"3k4/8/2K5/8/8/8/8/7R w - - 0 1", 2},                        // the king takes the opposition first
      {"kbK5/pp6/1P6/8/8/8/8/R7 w - - 0 1", 2},                     // a quiet rook sacrifice
      {"r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 1", 2},
      {"r5rk/5p1p/5R2/4B3/8/8/7P/7K w - - 0 1", 3},
      {"8/8/8/8/8/k7/8/2K4Q w - - 0 1", 4},
      {"8/8/8/8/8/1k6/8/K6Q w - - 0 1", 5},
  };
  UciDriver e;
  ASSERT_TRUE(start_engine(&e));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    e.send(std::string("position fen ") + c.fen);
    e.send("go mate " + std::to_string(c.mate));
    std::vector<std::string> lines;
    ASSERT_TRUE(e.expect("bestmove ", 4 * ReplyTimeoutMs, nullptr, &lines));
    std::string last;
    for (const std::string& l : lines)
      if (l.rfind("info depth", 0) == 0 && l.find(" pv ") != std::string::npos) last = l;
    EXPECT_NE(last.find(" score mate " + std::to_string(c.mate) + " "), std::string::npos) << last;
  }
}
