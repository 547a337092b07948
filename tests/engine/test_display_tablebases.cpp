// The tablebase lines of "d": shown only for positions the registered tables can cover.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/uci.h"
#include "support/tablebases.h"

namespace {

std::string display(const char* positionArgs) {
  char args[256];
  std::snprintf(args, sizeof args, "%s", positionArgs);
  cmd_position(args);
  testing::internal::CaptureStdout();
  cmd_display();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(DisplayTablebases, ProbeLinesFollowTheCheckers) {
  game_init();
  tb_init_quiet(tb_dir());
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
  TB_init("");
  out = display("fen 8/8/8/4k3/8/8/8/KQ6 b - - 0 1");
  EXPECT_EQ(out.find("Tablebases"), std::string::npos);
  game_free();
}
