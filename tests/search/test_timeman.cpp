// Thinking-time budgets under the clock forms of "go", and the stop decision between iterations.
#include <gtest/gtest.h>

#include <memory>

#include "search/search.h"
#include "search/timeman.h"
#include "support/worker.h"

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

// Between iterations the stop decision weighs the best line's score against the last search's. With
// several lines the last line searched (here far below the best) must not count as a falling score,
// which would make the search think twice as long. Under "nodestime" the elapsed time is the node
// count, so the cases sit on either side of the budgets exactly.
TEST(TimeDecision, WeighsTheBestLineNotTheLastOne) {
  struct Case {
    Value previous, best, last;
    uint64_t elapsed;
    bool stops;
  } cases[] = {
      {100, 100, -500, 800, true},   // steady best line: 1000 * 357 / 628 = 568 is the budget
      {100, 100, -500, 500, false},
      {300, 100, 90, 800, false},    // falling best line: 1000 * 715 / 628 = 1138
      {300, 100, 90, 1200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsed);
    auto tw = make_worker("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3");
    Worker* th = tw->th();
    SearchContext* ctx = tw->ctx.get();
    limits_clear(&ctx->limits);
    ctx->limits.npmsec = 1;
    ctx->time.optimumTime = 1000;
    ctx->mainThread = {0, 0, 0.0, c.previous};
    th->rootMoves.size = 2;
    th->rootMoves.move[0].pv[0] = make_move(SQ_F1, SQ_B5);
    th->rootMoves.move[0].score = c.best;
    th->rootMoves.move[1].pv[0] = make_move(SQ_D2, SQ_D4);
    th->rootMoves.move[1].score = c.last;
    th->nodes.store(c.elapsed);
    time_iteration_decision(th, MOVE_NONE);
    EXPECT_EQ(search_stopped(ctx), c.stops);
  }
}
