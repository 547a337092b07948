// Thinking-time budgets under the clock forms of "go".
#include <gtest/gtest.h>

#include "search/search.h"
#include "search/timeman.h"

namespace {

struct TimeTest : testing::Test {
  void SetUp() override {
    SearchOpts = SearchOptions{1, 0, 30, 20, 89, 0, 0, 1, 0};
    limits_clear(&Limits);
    Time = TimeManagement{};
  }
};

}  // namespace

TEST_F(TimeTest, BudgetsFromTheClock) {
  struct Case {
    int time, inc, movestogo, ply, ponder;
    int optimum, maximum;
  } cases[] = {
      {60000, 0, 0, 0, 0, 1277, 7909},
      {10000, 0, 40, 0, 0, 231, 1328},
      {1000, 0, 0, 0, 0, 20, 20},  // the move overhead eats the long horizons: the minimum remains
      {0, 0, 0, 0, 0, 20, 20},
      {60000, 0, 0, 0, 1, 1277 + 1277 / 4, 7909},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    limits_clear(&Limits);
    Limits.time[WHITE] = c.time;
    Limits.inc[WHITE] = c.inc;
    Limits.movestogo = c.movestogo;
    SearchOpts.ponder = c.ponder;
    time_init(WHITE, c.ply);
    EXPECT_EQ(Time.optimumTime, c.optimum);
    EXPECT_EQ(Time.maximumTime, c.maximum);
  }
}

TEST_F(TimeTest, IncrementsAndLateMovesGetMoreOfTheClock) {
  Limits.time[BLACK] = 60000;
  time_init(BLACK, 0);
  int early = Time.optimumTime;
  Limits.inc[BLACK] = 1000;
  time_init(BLACK, 0);
  EXPECT_GT(Time.optimumTime, early);
  EXPECT_LE(Time.optimumTime, Time.maximumTime);
  // Only the side to move's clock counts.
  limits_clear(&Limits);
  Limits.time[WHITE] = 60000;
  time_init(BLACK, 0);
  EXPECT_EQ(Time.optimumTime, 20);
}

TEST_F(TimeTest, NodesAsTime) {
  SearchOpts.nodestime = 1000;
  Limits.time[WHITE] = 60000;
  Limits.inc[WHITE] = 100;
  time_init(WHITE, 0);
  EXPECT_EQ(Time.availableNodes, 60000000);
  EXPECT_EQ(Limits.time[WHITE], 60000000);
  EXPECT_EQ(Limits.inc[WHITE], 100000);
  EXPECT_EQ(Limits.npmsec, 1000);
  EXPECT_GT(Time.optimumTime, 1000000);
  // Later searches of the game use what is left of the node budget, not the clock.
  Time.availableNodes = 5000000;
  limits_clear(&Limits);
  Limits.time[WHITE] = 60000;
  time_init(WHITE, 0);
  EXPECT_EQ(Limits.time[WHITE], 5000000);
}

TEST_F(TimeTest, TimeControlIsInForceOnlyWithoutOtherLimits) {
  EXPECT_TRUE(time_control_in_force());
  int LimitsType::*fields[] = {&LimitsType::movetime, &LimitsType::mate, &LimitsType::depth, &LimitsType::infinite};
  for (auto f : fields) {
    limits_clear(&Limits);
    Limits.*f = 1;
    EXPECT_FALSE(time_control_in_force());
  }
  limits_clear(&Limits);
  Limits.nodes = 1;
  EXPECT_FALSE(time_control_in_force());
}
