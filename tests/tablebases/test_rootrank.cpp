// Ranking the root moves by their tablebase results and the search-wide settings that come with it.
#include <gtest/gtest.h>

#include <cstring>

#include "movegen/movegen.h"
#include "support/tablebases.h"

namespace {

struct Ranked {
  std::vector<ExtMove> moves;
  TbSearchSettings tb;
  int rank_of(const char* uci) const {
    char buf[8];
    for (const ExtMove& m : moves)
      if (!std::strcmp(uci_move(buf, m.move, 0), uci)) return m.value;
    ADD_FAILURE() << "no move " << uci;
    return 0;
  }
};

// The root moves of tp's position, ranked; the list lives apart from the position's move buffer.
Ranked rank_root(TestPosition* tp, int probeLimit = 6, int use50 = 1, int probeDepth = 1) {
  ExtMove list[MAX_MOVES];
  int count = int(generate_legal(&tp->pos, list) - list);
  TbSearchSettings tb = TB_rank_root_moves(test_tables(), &tp->pos, list, count, probeLimit, use50, probeDepth);
  return Ranked{std::vector<ExtMove>(list, list + count), tb};
}

// The distance to zeroing of a root move, from the position after it.
int dtz_after(TestPosition* tp, const char* uci) {
  char text[8];
  std::strcpy(text, uci);
  ExtMove list[MAX_MOVES];
  ExtMove* end = generate_legal(&tp->pos, list);
  char buf[8];
  for (ExtMove* m = list; m < end; m++)
    if (!std::strcmp(uci_move(buf, m->move, 0), text)) {
      do_move(&tp->pos, m->move, gives_check(&tp->pos, tp->pos.st, m->move));
      int success;
      int d = TB_probe_dtz(test_tables(), &tp->pos, &success);
      undo_move(&tp->pos, m->move);
      EXPECT_NE(success, 0);
      return d < 0 ? 1 - d : d > 0 ? -d - 1 : 0;
    }
  ADD_FAILURE() << "no move " << uci;
  return 0;
}

class TablebaseRootRank : public testing::Test {
 protected:
  void SetUp() override { tb_init_quiet(tb_dir()); }
  void TearDown() override { TB_init(test_tables(), ""); }
};

}  // namespace

TEST_F(TablebaseRootRank, SafeWinsRankFirstAndHangingTheQueenDraws) {
  auto tp = make_position("8/8/8/4k3/8/8/8/KQ6 w - - 0 1");
  Ranked r = rank_root(tp.get());
  EXPECT_EQ(r.tb.rootInTB, 1);
  EXPECT_EQ(r.tb.cardinality, 0);  // distance ranks: nothing left for the search to probe
  EXPECT_EQ(r.moves.front().value, 1000);
  EXPECT_EQ(r.rank_of("b1e4"), 0);  // Kxe4
  EXPECT_EQ(r.rank_of("b1b5"), 1000);
  for (size_t i = 1; i < r.moves.size(); i++) EXPECT_GE(r.moves[i - 1].value, r.moves[i].value);
}

TEST_F(TablebaseRootRank, FiftyMoveCounterLowersLateWins) {
  // Qh8 mates: its distance counts as one ply, however the table stores it.
  auto at98 = make_position("k7/8/1K6/8/8/8/8/6Q1 w - - 98 80");
  EXPECT_EQ(rank_root(at98.get()).rank_of("g1g8"), 1000);
  auto at99 = make_position("k7/8/1K6/8/8/8/8/6Q1 w - - 99 80");
  EXPECT_EQ(rank_root(at99.get()).rank_of("g1g8"), 900);

  // With the counter at 90 a win ranks 1000 only while dtz + 90 stays within 99 plies.
  auto tp = make_position("8/8/8/4k3/8/8/8/KR6 w - - 90 60");
  Ranked r = rank_root(tp.get());
  int checked = 0;
  for (const char* mv : {"b1b5", "b1b4", "a1a2", "b1h1", "b1e1"}) {
    int dtz = dtz_after(tp.get(), mv);
    ASSERT_GT(dtz, 9) << mv;
    EXPECT_EQ(r.rank_of(mv), 1000 - (dtz + 90)) << mv;
    checked++;
  }
  EXPECT_EQ(checked, 5);
}

TEST_F(TablebaseRootRank, RepetitionBeforeTheRootCountsEveryWinAsLate) {
  auto tp = make_position("k7/8/1K6/8/8/8/8/6Q1 w - - 0 80");
  BoardState* root = tp->pos.st;
  root->pliesFromNull = 4;
  (root - 4)->key = root->key;
  Ranked r = rank_root(tp.get());
  EXPECT_EQ(r.rank_of("g1g8"), 999);
  EXPECT_EQ(r.rank_of("g1g2"), 1000 - dtz_after(tp.get(), "g1g2"));
}

TEST_F(TablebaseRootRank, LossesAndTheFiftyMoveRescue) {
  auto tp = make_position("8/8/8/4k3/8/8/8/KQ6 b - - 0 1");
  Ranked r = rank_root(tp.get());
  for (const ExtMove& m : r.moves) EXPECT_EQ(m.value, -1000);

  auto late = make_position("8/8/8/4k3/8/8/8/KQ6 b - - 90 60");
  Ranked lr = rank_root(late.get());
  for (const char* mv : {"e5d5", "e5e6", "e5f4"}) {
    int dtz = dtz_after(late.get(), mv);
    ASSERT_LT(dtz, 0);
    EXPECT_EQ(lr.rank_of(mv), -2 * dtz + 90 <= 99 ? -1000 : -1000 + (-dtz + 90)) << mv;
  }
}

TEST_F(TablebaseRootRank, MissingDistanceFilesFallBackToWdl) {
  ScratchDir dir("rootwdl");
  dir.copy_in("KQvK.rtbw");
  tb_init_quiet(dir.str().c_str());
  auto tp = make_position("8/8/8/4k3/8/8/8/KQ6 w - - 0 1");
  Ranked r = rank_root(tp.get(), 6, 1, 3);
  EXPECT_EQ(r.tb.rootInTB, 1);
  EXPECT_EQ(r.rank_of("b1b5"), 1000);
  EXPECT_EQ(r.rank_of("b1e4"), 0);
  EXPECT_EQ(r.moves.front().value, 1000);
  // A won root ranked by results only: the search keeps probing, up to the largest table.
  EXPECT_EQ(r.tb.cardinality, 3);
  EXPECT_EQ(r.tb.probeDepth, 0);
}

TEST_F(TablebaseRootRank, UnrankedRoots) {
  struct Case {
    const char* fen;
    int probeLimit;
  } cases[] = {
      {"r3k3/8/8/8/8/8/8/4K3 b q - 0 1", 6},        // castling rights remain
      {"8/8/8/4k3/8/8/8/KQ6 w - - 0 1", 2},          // more pieces than the probe limit
      {"8/8/8/4k3/8/8/PPPP4/K7 w - - 0 1", 6},       // no table for the material
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    auto tp = make_position(c.fen);
    ExtMove list[MAX_MOVES];
    int count = int(generate_legal(&tp->pos, list) - list);
    std::vector<Move> before;
    for (int i = 0; i < count; i++) before.push_back(list[i].move);
    EXPECT_EQ(TB_rank_root_moves(test_tables(), &tp->pos, list, count, c.probeLimit, 1, 1).rootInTB, 0);
    for (int i = 0; i < count; i++) {
      EXPECT_EQ(list[i].value, 0);
      EXPECT_EQ(list[i].move, before[size_t(i)]);
    }
  }
}

TEST_F(TablebaseRootRank, SettingsFollowTheOptions) {
  auto tp = make_position("r3k3/8/8/8/8/8/8/4K3 b q - 0 1");
  TbSearchSettings tb = rank_root(tp.get(), 4, 0, 7).tb;
  EXPECT_EQ(tb.cardinality, 4);
  EXPECT_EQ(tb.probeDepth, 7);
  EXPECT_EQ(tb.useRule50, 0);
  tb = rank_root(tp.get(), 6, 1, 7).tb;  // above the largest table
  EXPECT_EQ(tb.cardinality, 4);
  EXPECT_EQ(tb.probeDepth, 0);
  EXPECT_EQ(tb.useRule50, 1);

  // The fifty-move option reaches the search only; the ranks always count the rule.
  auto late = make_position("8/8/8/4k3/8/8/8/KR6 w - - 90 60");
  Ranked with = rank_root(late.get(), 6, 1, 1);
  Ranked without = rank_root(late.get(), 6, 0, 1);
  ASSERT_EQ(with.moves.size(), without.moves.size());
  for (size_t i = 0; i < with.moves.size(); i++) {
    EXPECT_EQ(with.moves[i].move, without.moves[i].move);
    EXPECT_EQ(with.moves[i].value, without.moves[i].value);
  }
}
