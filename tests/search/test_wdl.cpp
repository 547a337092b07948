// The win/draw/loss odds printed with "UCI_ShowWDL": always a whole of 1000, certain for mates and
// tablebase results, and ordered the way scores are.
#include <gtest/gtest.h>

#include "search/wdl.h"
#include "support/fen.h"

TEST(Wdl, OddsAreAWholeAndFollowTheScore) {
  for (int material : {0, 10, 30, 50, 78, 90}) {
    WdlOdds previous{0, 0, 1000};
    for (Value v = -3000; v <= 3000; v += 25) {
      SCOPED_TRACE(testing::Message() << "material " << material << " score " << v);
      WdlOdds o = wdl_odds(v, material, false);
      EXPECT_EQ(o.win + o.draw + o.loss, 1000);
      EXPECT_GE(o.win, 0);
      EXPECT_GE(o.draw, 0);
      EXPECT_GE(o.loss, 0);
      EXPECT_GE(o.win, previous.win);
      EXPECT_LE(o.loss, previous.loss);
      // The other side's view of the same score is the mirror image.
      WdlOdds m = wdl_odds(Value(-v), material, false);
      EXPECT_EQ(m.win, o.loss);
      EXPECT_EQ(m.loss, o.win);
      previous = o;
    }
  }
  // An even position is mostly drawn and a big advantage mostly won.
  WdlOdds even = wdl_odds(0, 40, false);
  EXPECT_GT(even.draw, even.win);
  EXPECT_GT(wdl_odds(2000, 40, false).win, 950);
}

TEST(Wdl, MatesAndTablebaseResultsAreCertain) {
  const Value maxCp = VALUE_MATE - MAX_PLY - 1;
  struct Case {
    Value v;
    bool tb;
    WdlOdds expected;
  } cases[] = {
      {VALUE_MATE - 1, false, {1000, 0, 0}},  {VALUE_MATE - 40, false, {1000, 0, 0}},
      {-VALUE_MATE + 2, false, {0, 0, 1000}}, {-VALUE_MATE + 60, false, {0, 0, 1000}},
      {maxCp, true, {1000, 0, 0}},            {-maxCp, true, {0, 0, 1000}},
      {VALUE_DRAW, true, {0, 1000, 0}},       {99, true, {0, 1000, 0}},  // a win the fifty-move rule spoils
      {-99, true, {0, 1000, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    WdlOdds o = wdl_odds(c.v, 20, c.tb);
    EXPECT_EQ(o.win, c.expected.win);
    EXPECT_EQ(o.draw, c.expected.draw);
    EXPECT_EQ(o.loss, c.expected.loss);
  }
  char buf[32];
  EXPECT_EQ(wdl_format(buf, sizeof buf, VALUE_DRAW, 3, true), 13);
  EXPECT_STREQ(buf, " wdl 0 1000 0");
}

TEST(Wdl, MaterialCountsBothSides) {
  EXPECT_EQ(wdl_material(&make_position(StartFEN)->pos), 78);
  EXPECT_EQ(wdl_material(&make_position("4k3/8/8/8/8/8/4P3/R3K2R w KQ - 0 1")->pos), 11);
  EXPECT_EQ(wdl_material(&make_position("4k3/8/8/8/8/8/8/4K3 w - - 0 1")->pos), 0);
}

// The fitted model at a few scores (half a pawn, one and a half, three) and amounts of material: a change
// of the coefficients must be a deliberate refit.
TEST(Wdl, FittedModelValues) {
  struct Case {
    int pawnsTimes100;
    int material;
    WdlOdds expected;
  } cases[] = {
      {50, 0, {12, 987, 1}},    {150, 0, {106, 894, 0}},  {300, 0, {785, 215, 0}},
      {50, 20, {141, 850, 9}},  {150, 20, {743, 256, 1}}, {300, 20, {995, 5, 0}},
      {50, 40, {328, 616, 56}}, {150, 40, {801, 192, 7}}, {300, 40, {990, 10, 0}},
      {50, 78, {417, 384, 199}}, {150, 78, {673, 248, 79}}, {300, 78, {910, 73, 17}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pawnsTimes100 << " cp, material " << c.material);
    WdlOdds o = wdl_odds(Value(c.pawnsTimes100 * PawnValueEg / 100), c.material, false);
    EXPECT_EQ(o.win, c.expected.win);
    EXPECT_EQ(o.draw, c.expected.draw);
    EXPECT_EQ(o.loss, c.expected.loss);
  }
}
