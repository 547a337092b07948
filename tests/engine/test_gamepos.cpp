// The game position's history ring: what the repetition test can see of the positions before the root.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/engine_shell.h"

namespace {

Position* set_position(CapturedEngine* e, const std::string& args) {
  e->command("position " + args);
  return &e->eng->game.pos;
}

}  // namespace

TEST(GameHistory, OnlyPositionsThatAlreadyRepeatedKeepTheirKeys) {
  CapturedEngine e;
  // The start position occurred once before the root: its key is cleared, so returning to it in the
  // search is no draw.
  const Key start = set_position(&e, "startpos")->st->key;
  Position* pos = set_position(&e, "startpos moves g1f3 g8f6 f3g1");
  ASSERT_EQ(pos->st->pliesFromNull, 3);
  for (int k = 1; k <= 3; k++) EXPECT_EQ((pos->st - k)->key, 0u) << k;

  // After a full knight round trip the start position has occurred twice before the root: the later
  // occurrence keeps its key (the oldest one, with nothing further back to match, loses it), so a
  // third occurrence inside the search is a draw.
  pos = set_position(&e, "startpos moves g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1");
  ASSERT_EQ(pos->st->pliesFromNull, 7);
  EXPECT_EQ((pos->st - 3)->key, start);
  EXPECT_EQ((pos->st - 7)->key, 0u);
  EXPECT_NE((pos->st - 1)->key, 0u);
  EXPECT_EQ((pos->st - 4)->key, 0u);
}

TEST(GameHistory, RepetitionsAcrossTheRingWrapAreStillSeen) {
  CapturedEngine e;
  // 101 knight shuffles push the history around the ring of 100 slots.
  std::string moves = "startpos moves";
  for (int i = 0; i < 26; i++) moves += " g1f3 g8f6 f3g1 f6g8";
  moves += " g1f3 g8f6 f3g1";
  Position* pos = set_position(&e, moves);
  ASSERT_EQ(pos->st->pliesFromNull, 99);
  // The current position repeated many times; it stands 4, 8, ... plies back, across the wrap, and
  // keeps its key wherever an older occurrence lies within the 99 plies.
  for (int k = 4; k <= 92; k += 4) EXPECT_EQ((pos->st - k)->key, pos->st->key) << k;
  EXPECT_EQ((pos->st - 96)->key, 0u);
  // The root itself: a return to it four plies later inside the search is a repetition.
  EXPECT_TRUE(is_repetition(pos));
}

// "position fen" and "d" with counters past their fields: the fifty-move counter stops at 100 and the
// move number at the last one the game ply holds; neither wraps to a small number.
TEST(GameHistory, CountersPastTheirFieldsStopAtTheirLast) {
  CapturedEngine e;
  e.command("position fen 8/8/8/4k3/8/8/8/KQ6 w - - 300 40000");
  EXPECT_EQ(e.eng->game.pos.st->rule50, 100);
  EXPECT_NE(e.command("d").find("Fen: 8/8/8/4k3/8/8/8/KQ6 w - - 100 32768\n"), std::string::npos);
  // Moves count on from there.
  e.command("position fen 8/8/8/4k3/8/8/8/KQ6 w - - 300 40000 moves b1b2");
  EXPECT_EQ(e.eng->game.pos.st->rule50, 101);
}
