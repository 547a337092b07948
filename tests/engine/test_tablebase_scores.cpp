// The score and the win/draw/loss odds of a tablebase root as a GUI reads them: a position the
// fifty-move rule has already drawn is a draw in both, whichever side has the material.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tablebases.h"
#include "support/uci_driver.h"

TEST(TablebaseScores, ScoreAndOddsAgreeOnceTheFiftyMoveRuleHasRunOut) {
  if (EngineIsWebAssembly) GTEST_SKIP() << EngineSeesNoFiles;
  struct Case {
    const char* fen;
    bool rule50;
    const char* expected;  // in the last info line
  } cases[] = {
      // Every move but a capture or a pawn move (there is none) reaches the hundredth ply.
      {"8/8/4k3/8/2R5/3K4/8/8 w - - 100 150", true, " score cp 0 wdl 0 1000 0 "},
      {"8/8/4k3/8/2R5/3K4/8/8 w - - 99 150", true, " score cp 0 wdl 0 1000 0 "},
      {"8/8/4k3/8/2R5/3K4/8/8 b - - 100 150", true, " score cp 0 wdl 0 1000 0 "},
      // Without the rule, or with the counter at zero, the rook wins.
      {"8/8/4k3/8/2R5/3K4/8/8 w - - 100 150", false, " wdl 1000 0 0 "},
      {"8/8/4k3/8/2R5/3K4/8/8 w - - 0 150", true, " wdl 1000 0 0 "},
      {"8/8/4k3/8/2R5/3K4/8/8 b - - 0 150", true, " wdl 0 0 1000 "},
  };
  ASSERT_TRUE(std::filesystem::exists(std::string(tb_dir()) + "/KRvK.rtbz")) << tb_dir();
  UciDriver e;
  ASSERT_TRUE(start_engine(&e));
  e.send("setoption name UCI_ShowWDL value true");
  e.send(std::string("setoption name NebulaPath value ") + tb_dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    e.send(std::string("setoption name Nebula50MoveRule value ") + (c.rule50 ? "true" : "false"));
    e.send(std::string("position fen ") + c.fen);
    e.send("go depth 6");
    std::vector<std::string> lines;
    ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs, nullptr, &lines));
    std::string last;
    for (const std::string& l : lines)
      if (l.rfind("info depth", 0) == 0) last = l;
    EXPECT_NE(last.find(c.expected), std::string::npos) << last;
  }
}
