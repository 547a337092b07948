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

// With several lines the search must still end once the best line proves the mate, and at the depth
// where the single-line search ends.
TEST(MateSearch, GoMateEndsWithSeveralLinesAsWithOne) {
  struct Case {
    const char* fen;
    int mate;
  } cases[] = {
      {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", 1},
      {"3k4/8/2K5/8/8/8/8/7R w - - 0 1", 2},
  };
  UciDriver e;
  ASSERT_TRUE(start_engine(&e));
  for (const Case& c : cases) {
    std::string singleDepth;
    for (int multiPV : {1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << c.fen << ", MultiPV " << multiPV);
      e.send("setoption name MultiPV value " + std::to_string(multiPV));
      e.send("ucinewgame");
      e.send(std::string("position fen ") + c.fen);
      e.send("go mate " + std::to_string(c.mate));
      std::vector<std::string> lines;
      std::string bestmove;
      if (!e.expect("bestmove ", ReplyTimeoutMs, &bestmove, &lines)) {
        e.send("stop");
        ADD_FAILURE() << "no bestmove before the timeout";
        ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs));
        continue;
      }
      std::string best;
      for (const std::string& l : lines)
        if (l.rfind("info depth", 0) == 0 && l.find(" multipv 1 ") != std::string::npos) best = l;
      EXPECT_NE(best.find(" score mate " + std::to_string(c.mate) + " "), std::string::npos) << best;
      EXPECT_EQ(best.substr(best.find(" pv ") + 4, 4), bestmove.substr(9, 4)) << best;
      std::string depth = best.substr(0, best.find(" seldepth"));
      if (multiPV == 1) singleDepth = depth;
      EXPECT_EQ(depth, singleDepth);
    }
  }
}
