// Thinking-time budgets under the clock forms of "go".
#include <gtest/gtest.h>

#include <memory>

#include "search/search.h"
#include "search/timeman.h"

namespace {

// Each test has a search context of its own, with the default options and no limits.
struct TimeTest : testing::Test {
  std::unique_ptr<SearchContext> ctx = std::make_unique<SearchContext>();
  LimitsType& limits = ctx->limits;
  void SetUp() override {
    ctx->opts = DefaultSearchOptions;
    limits_clear(&limits);
    ctx->time = TimeManagement{};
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
    limits_clear(&limits);
    limits.time[WHITE] = c.time;
    limits.inc[WHITE] = c.inc;
    limits.movestogo = c.movestogo;
    ctx->opts.ponder = c.ponder;
    time_init(ctx.get(), WHITE, c.ply);
    EXPECT_EQ(ctx->time.optimumTime, c.optimum);
    EXPECT_EQ(ctx->time.maximumTime, c.maximum);
  }
}

TEST_F(TimeTest, IncrementsAndLateMovesGetMoreOfTheClock) {
  limits.time[BLACK] = 60000;
  time_init(ctx.get(), BLACK, 0);
  int early = ctx->time.optimumTime;
  limits.inc[BLACK] = 1000;
  time_init(ctx.get(), BLACK, 0);
  EXPECT_GT(ctx->time.optimumTime, early);
  EXPECT_LE(ctx->time.optimumTime, ctx->time.maximumTime);
  // Only the side to move's clock counts.
  limits_clear(&limits);
  limits.time[WHITE] = 60000;
  time_init(ctx.get(), BLACK, 0);
  EXPECT_EQ(ctx->time.optimumTime, 20);
}

TEST_F(TimeTest, NodesAsTime) {
  ctx->opts.nodestime = 1000;
  limits.time[WHITE] = 60000;
  limits.inc[WHITE] = 100;
  time_init(ctx.get(), WHITE, 0);
  EXPECT_EQ(ctx->time.availableNodes, 60000000);
  EXPECT_EQ(limits.time[WHITE], 60000000);
  EXPECT_EQ(limits.inc[WHITE], 100000);
  EXPECT_EQ(limits.npmsec, 1000);
  EXPECT_GT(ctx->time.optimumTime, 1000000);
  // Later searches of the game use what is left of the node budget, not the clock.
  ctx->time.availableNodes = 5000000;
  limits_clear(&limits);
  limits.time[WHITE] = 60000;
  time_init(ctx.get(), WHITE, 0);
  EXPECT_EQ(limits.time[WHITE], 5000000);
}

TEST_F(TimeTest, TimeControlIsInForceOnlyWithoutOtherLimits) {
  EXPECT_TRUE(time_control_in_force(&limits));
  int LimitsType::*fields[] = {&LimitsType::movetime, &LimitsType::mate, &LimitsType::depth, &LimitsType::infinite};
  for (auto f : fields) {
    limits_clear(&limits);
    limits.*f = 1;
    EXPECT_FALSE(time_control_in_force(&limits));
  }
  limits_clear(&limits);
  limits.nodes = 1;
  EXPECT_FALSE(time_control_in_force(&limits));
}
