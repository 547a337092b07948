// The probes on the real table files: known results, the capture and en-passant rules, tables that
// hold one side to move, and the cache of distance-to-zero tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "movegen/movegen.h"
#include "support/parallel.h"
#include "support/tablebases.h"
#include "tablebases/tbcore.h"

namespace {

struct ProbeCase {
  const char* fen;
  int wdl, wdlSuccess;
  int dtz, dtzSuccess;  // dtzSuccess 9: only the sign of dtz is known
  const char* why;
};

constexpr int SignOnly = 9;

void expect_probes(const ProbeCase& c) {
  SCOPED_TRACE(std::string(c.fen) + ": " + c.why);
  auto tp = make_position(c.fen);
  int success;
  EXPECT_EQ(TB_probe_wdl(test_tables(), &tp->pos, &success), c.wdl);
  EXPECT_EQ(success, c.wdlSuccess);
  int dtz = TB_probe_dtz(test_tables(), &tp->pos, &success);
  if (c.dtzSuccess == SignOnly) {
    EXPECT_NE(success, 0);
    EXPECT_EQ((dtz > 0) - (dtz < 0), (c.dtz > 0) - (c.dtz < 0)) << "dtz " << dtz;
  } else {
    EXPECT_EQ(dtz, c.dtz);
    EXPECT_EQ(success, c.dtzSuccess);
  }
}

class TablebaseProbe : public testing::Test {
 protected:
  void SetUp() override { tb_init_quiet(tb_dir()); }
  void TearDown() override { TB_init(test_tables(), ""); }
};

}  // namespace

TEST_F(TablebaseProbe, KnownResults) {
  const ProbeCase cases[] = {
      {"8/8/8/4k3/8/8/8/KQ6 w - - 0 1", 2, 1, 1, SignOnly, "king and queen win"},
      {"8/8/8/4k3/8/8/8/KQ6 b - - 0 1", -2, 1, -1, SignOnly, "the bare king loses"},
      {"8/8/8/4k3/8/8/8/KR6 w - - 0 1", 2, 1, 1, SignOnly, "king and rook win"},
      {"8/8/8/4k3/8/8/8/KB6 w - - 0 1", 0, 1, 0, 1, "a lone bishop cannot mate"},
      {"8/8/3k4/8/8/2NN4/8/4K3 w - - 0 1", 0, 1, 0, 1, "two knights cannot force mate"},
      {"r7/8/3k4/8/8/3K4/8/7R w - - 0 1", 0, 1, 0, 1, "rook against rook"},
      {"7k/8/8/8/8/8/7P/7K w - - 0 1", 0, 1, 0, 1, "rook pawn with the king in the corner"},
      {"4k3/4P3/4K3/8/8/8/8/8 b - - 0 1", 0, 1, 0, 1, "stalemate"},
      // Kf6 Kd7 Kf7, a move, e8=Q: the pawn moves on the fifth ply at the earliest.
      {"4k3/4P3/4K3/8/8/8/8/8 w - - 0 1", 2, 1, 5, 1, "same pawn, white to move"},
      {"8/8/4K3/4P3/8/8/8/4k3 b - - 0 1", -2, 1, -1, SignOnly, "king in front of its pawn"},
      {"8/8/8/3k4/8/5r2/8/KQ6 w - - 0 1", 2, 1, 1, SignOnly, "queen against rook"},
  };
  for (const ProbeCase& c : cases) expect_probes(c);
}

TEST_F(TablebaseProbe, KnownFivePieceResults) {
  TB_REQUIRE_FIVE_PIECE(dir);
  tb_init_quiet(dir.c_str());
  const ProbeCase cases[] = {
      {"1K6/1P1k4/8/8/8/8/r7/2R5 w - - 0 1", 2, 1, 1, SignOnly, "the bridge-building rook ending"},
      {"4k3/8/r7/4PK2/8/8/8/7R b - - 0 1", 0, 1, 0, 1, "third-rank rook defence"},
  };
  for (const ProbeCase& c : cases) expect_probes(c);
}

TEST_F(TablebaseProbe, TwoBareKingsNeedNoTable) {
  TB_init(test_tables(), "");
  auto tp = make_position("8/8/8/8/8/8/8/K1k5 w - - 0 1");
  int success;
  EXPECT_EQ(TB_probe_wdl(test_tables(), &tp->pos, &success), 0);
  EXPECT_EQ(success, 1);
  EXPECT_EQ(TB_probe_dtz(test_tables(), &tp->pos, &success), 0);
  EXPECT_EQ(success, 1);
}

TEST_F(TablebaseProbe, MaterialWithoutTableFails) {
  auto tp = make_position("8/8/8/4k3/8/8/PPPP4/K7 w - - 0 1");
  int success;
  TB_probe_wdl(test_tables(), &tp->pos, &success);
  EXPECT_EQ(success, 0);
  TB_probe_dtz(test_tables(), &tp->pos, &success);
  EXPECT_EQ(success, 0);
}

TEST_F(TablebaseProbe, CapturesAndEnPassantOverrideTheTable) {
  const ProbeCase cases[] = {
      {"7K/1Qk5/8/8/8/8/8/8 b - - 0 1", 0, 1, 0, 1, "the hanging queen is taken: a draw, not the table's loss"},
      {"8/8/3k4/8/8/8/3r4/3KR3 w - - 0 1", 2, 2, 1, 2, "Kxd2 wins at once"},
      {"7k/8/8/3pP3/8/8/8/7K w - d6 0 1", 2, 2, 1, 2, "exd6 queens first"},
      {"7k/8/8/3pP3/8/8/8/7K w - - 0 1", 0, 1, 0, 1, "the same without the en-passant right"},
      {"8/8/8/Pp6/8/8/2k5/K7 w - b6 0 1", 2, 2, 1, 2, "axb6 turns a loss into a win"},
      {"8/8/k7/Pp6/8/8/8/4K3 w - b6 0 1", 0, 2, 0, 2, "axb6 Kxb6 saves the draw"},
      {"8/8/k7/Pp6/8/8/8/4K3 w - - 0 1", -2, 1, -1, SignOnly, "without it the b-pawn queens"},
      {"3k4/1K6/8/2Pp4/8/8/8/8 w - d6 0 1", 2, 1, 1, SignOnly, "c6 wins; cxd6 would not do better"},
  };
  for (const ProbeCase& c : cases) expect_probes(c);
}

TEST_F(TablebaseProbe, ZeroingWinsNeedNoDistanceFile) {
  ScratchDir dir("zeroing");
  for (const char* f : {"KRvKR.rtbw", "KRvK.rtbw", "KPvK.rtbw", "KQvK.rtbw"}) dir.copy_in(f);
  tb_init_quiet(dir.str().c_str());
  const ProbeCase cases[] = {
      {"8/8/3k4/8/8/8/3r4/3KR3 w - - 0 1", 2, 2, 1, 2, "the winning move captures"},
      {"8/8/8/8/8/3K4/4P3/4k3 w - - 0 1", 2, 1, 1, 1, "the winning move is e4"},
  };
  for (const ProbeCase& c : cases) expect_probes(c);
  // A quiet win needs the missing distance file.
  auto tp = make_position("8/8/8/4k3/8/8/8/KQ6 w - - 0 1");
  int success;
  TB_probe_dtz(test_tables(), &tp->pos, &success);
  EXPECT_EQ(success, 0);
}

// The queen ending's distance file holds white to move only; black's values come from one ply of search.
TEST_F(TablebaseProbe, OneSidedDistanceTableSearchesTheOtherSide) {
  auto tp = make_position("8/8/8/4k3/8/8/8/KQ6 b - - 0 1");
  int success;
  int dtz = TB_probe_dtz(test_tables(), &tp->pos, &success);
  ASSERT_NE(success, 0);
  ASSERT_TRUE(test_tables()->dtz[0].table);
  EXPECT_EQ(test_tables()->dtz[0].table->flags[0] & 1, 0);

  // The longest resistance over black's moves, each answered from the stored side.
  ExtMove moves[MAX_MOVES];
  ExtMove* end = generate_legal(&tp->pos, moves);
  int best = -1;
  for (ExtMove* m = moves; m < end; m++) {
    do_move(&tp->pos, m->move, gives_check(&tp->pos, tp->pos.st, m->move));
    int childSuccess;
    int d = TB_probe_dtz(test_tables(), &tp->pos, &childSuccess);
    undo_move(&tp->pos, m->move);
    ASSERT_EQ(childSuccess, 1);
    ASSERT_GT(d, 0);
    best = std::min(best, -d - 1);
  }
  EXPECT_EQ(dtz, best);

  // Mated on the unstored side: no move to search, the result of being mated.
  auto mated = make_position("k7/1Q6/1K6/8/8/8/8/8 b - - 0 1");
  EXPECT_EQ(TB_probe_dtz(test_tables(), &mated->pos, &success), -1);
  EXPECT_EQ(success, -1);
}

// The cache holds 64 tables: filling it takes more distance files than the repository carries.
TEST_F(TablebaseProbe, DistanceCacheEvictsTheLeastRecentlyUsed) {
  TB_REQUIRE_FIVE_PIECE(dir);
  tb_init_quiet(dir.c_str());
  std::mt19937_64 rng(5);
  // A position of each of 65 tables whose distance comes from that table's own file (tables that
  // hold only draws never get there).
  std::vector<std::string> fens;
  for (const std::string& name : tb_files(".rtbz", dir)) {
    for (int attempt = 0; attempt < 2000 && fens.size() < 65; attempt++) {
      std::string fen = random_tb_fen(name, rng, false);
      auto tp = make_position(fen.c_str());
      int success;
      TB_probe_dtz(test_tables(), &tp->pos, &success);
      if (success && test_tables()->dtz[0].table && test_tables()->dtz[0].key1 == tp->pos.st->materialKey) {
        fens.push_back(fen);
        break;
      }
    }
  }
  ASSERT_EQ(fens.size(), 65u);
  tb_init_quiet(dir.c_str());  // an empty cache
  std::vector<int> first;
  for (const std::string& fen : fens) {
    auto tp = make_position(fen.c_str());
    int success;
    first.push_back(TB_probe_dtz(test_tables(), &tp->pos, &success));
    ASSERT_NE(success, 0) << fen;
  }
  std::set<Key> cached;
  for (const DtzCacheEntry& e : test_tables()->dtz) cached.insert(e.key1);
  EXPECT_EQ(cached.size(), 64u);

  auto oldest = make_position(fens[0].c_str());
  Key key = oldest->pos.st->materialKey;
  for (const DtzCacheEntry& e : test_tables()->dtz) EXPECT_NE(e.key1, key);
  int success;
  EXPECT_EQ(TB_probe_dtz(test_tables(), &oldest->pos, &success), first[0]);
  EXPECT_NE(success, 0);
  EXPECT_EQ(test_tables()->dtz[0].key1, key);

  // Slots now hold fens[0], fens[64], fens[63], ..., fens[2]. A hit moves its slot to the front and
  // the slots before it one place back; the slots after it stay.
  auto key_of = [&](int i) { return make_position(fens[size_t(i)].c_str())->pos.st->materialKey; };
  ASSERT_EQ(test_tables()->dtz[55].key1, key_of(10));
  auto hit = make_position(fens[10].c_str());
  EXPECT_EQ(TB_probe_dtz(test_tables(), &hit->pos, &success), first[10]);
  EXPECT_EQ(test_tables()->dtz[0].key1, key_of(10));
  EXPECT_EQ(test_tables()->dtz[1].key1, key_of(0));
  EXPECT_EQ(test_tables()->dtz[2].key1, key_of(64));
  EXPECT_EQ(test_tables()->dtz[55].key1, key_of(11));
  EXPECT_EQ(test_tables()->dtz[56].key1, key_of(9));
  EXPECT_EQ(test_tables()->dtz[63].key1, key_of(2));
}

// Threads meeting unloaded tables at once: each table is mapped and decoded under the lock once, and
// every thread reads what a single thread reads.
TEST(ThreadedTablebaseProbe, FirstLoadsFromManyThreads) {
  if (!ThreadsRunAtOnce) GTEST_SKIP() << ThreadsTakeTurns;
  std::mt19937_64 rng(37);
  std::vector<std::string> fens;
  for (const std::string& name : tb_files(".rtbw"))
    for (int i = 0; i < 6; i++) fens.push_back(random_tb_fen(name, rng, rng() & 1));

  auto probe_all = [&](size_t offset, std::vector<int>* out) {
    out->assign(fens.size(), 0);
    for (size_t k = 0; k < fens.size(); k++) {
      size_t i = (k + offset) % fens.size();
      auto tp = make_position(fens[i].c_str());
      int success;
      int v = TB_probe_wdl(test_tables(), &tp->pos, &success);
      (*out)[i] = 8 * v + success;
    }
  };
  tb_init_quiet(tb_dir());
  std::vector<int> reference;
  probe_all(0, &reference);

  tb_init_quiet(tb_dir());
  constexpr int Threads = 8;
  std::vector<std::vector<int>> results(Threads);
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; t++) threads.emplace_back(probe_all, size_t(t) * (t % 2 ? 0 : 7), &results[size_t(t)]);
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < Threads; t++) EXPECT_EQ(results[size_t(t)], reference) << "thread " << t;
  TB_init(test_tables(), "");
}
