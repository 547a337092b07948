// Discovering tables: the fixed list of names, the directories of the path, the registry by material
// signature, and what happens to a table whose file has gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "support/tablebases.h"
#include "tablebases/tbcore.h"

namespace {

// The return type copies the text out of the local buffer; at most TB_PIECES piece letters plus
// the "v" and the terminator have to fit in it.
std::string name_at(int i) {
  char buf[16];
  tb_table_name(i, buf);
  return buf;
}

class TablebaseRegistry : public testing::Test {
 protected:
  // The tables behind test_tables() are shared between tests, so what one test registered is
  // dropped before the next.
  void TearDown() override { TB_init(test_tables(), ""); }
};

}  // namespace

TEST(TablebaseNames, FiveHundredTenNamesInFamilyOrder) {
  // The indices are running sums of the family sizes for five piece kinds: 5 of KxvK, 15 of KxvKy,
  // 15 of KxxvK, 75 of KxxvKy, 35 of KxxxvK, 120 of KxxvKxx, 175 of KxxxvKy and 70 of KxxxxvK. So
  // KQQvKQ stands at 5 + 15 + 15 = 35, and the total is 510.
  struct Boundary {
    int index;
    const char* name;
  } boundaries[] = {
      {0, "KQvK"},     {4, "KPvK"},     {5, "KQvKQ"},     {19, "KPvKP"},    {20, "KQQvK"},
      {35, "KQQvKQ"},  {110, "KQQQvK"}, {145, "KQQvKQQ"}, {265, "KQQQvKQ"}, {440, "KQQQQvK"},
      {509, "KPPPPvK"},
  };
  for (const Boundary& b : boundaries) EXPECT_EQ(name_at(b.index), b.name) << b.index;

  std::set<std::string> distinct;
  int pawnless = 0;
  for (int i = 0; i < TB_NAME_COUNT; i++) {
    std::string n = name_at(i);
    distinct.insert(n);
    pawnless += n.find('P') == std::string::npos;
    size_t v = n.find('v');
    ASSERT_NE(v, std::string::npos);
    // The index of "v" is the piece count before it: KQQvKQ gives 3 against 6 - 3 - 1 = 2.
    EXPECT_GE(v, n.size() - v - 1) << n;  // the side with more pieces comes first
    EXPECT_LE(n.size() - 1, size_t(TB_PIECES)) << n;
  }
  EXPECT_EQ(distinct.size(), size_t(TB_NAME_COUNT));
  // Exactly the registry's capacities, so no directory can overflow them.
  EXPECT_EQ(pawnless, TBMAX_PIECE);
  EXPECT_EQ(TB_NAME_COUNT - pawnless, TBMAX_PAWN);
}

// Every table and its colour-swapped signature fit their hash buckets, so registering a complete set
// of tables can never run out of slots.
TEST(TablebaseNames, EverySignatureFitsItsBucket) {
  std::map<Key, int> bucketUse;
  for (int i = 0; i < TB_NAME_COUNT; i++) {
    std::string n = name_at(i);
    Key key = tb_name_key(n), swapped = tb_name_key(n, true);
    // The top TB_HASHBITS bits of the key choose the bucket.
    bucketUse[key >> (64 - TB_HASHBITS)]++;
    // With equal sides, as in KRvKR, both keys are the same and take a single slot; counting it
    // twice would overstate the bucket.
    if (swapped != key) bucketUse[swapped >> (64 - TB_HASHBITS)]++;
  }
  int fullest = 0;
  for (auto [bucket, use] : bucketUse) fullest = std::max(fullest, use);
  EXPECT_LE(fullest, HSHMAX);
}

TEST_F(TablebaseRegistry, PathsAndTheirEmptyNames) {
  ScratchDir a("path-a"), b("path-b"), c("path-c");
  a.copy_in("KQvK.rtbw");
  b.copy_in("KRvK.rtbw");
  c.copy_in("KRPvK.rtbw");
  std::string A = a.str(), B = b.str(), C = c.str();
  struct Case {
    std::string path;
    int found;
    int maxCardinality;
  } cases[] = {
      {A + ";" + B + ";" + C, 3, 4},
      {";" + A + ";;" + B + ";" + C + ";", 3, 4},
      {A, 1, 3},
      {A + ";" + B, 2, 3},
      {"<empty>", 0, 0},
      {"", 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    // Initialising again replaces the previous set: after the three directories, A alone must
    // report one table and three pieces, with nothing left over from KRPvK.
    EXPECT_EQ(tb_init_quiet(k.path.c_str()), k.found);
    EXPECT_EQ(TB_max_cardinality(test_tables()), k.maxCardinality);
  }
}

TEST_F(TablebaseRegistry, FirstDirectoryHoldingAFileWins) {
  ScratchDir good("first-good"), bad("first-bad");
  good.copy_in("KQvK.rtbw");
  // Same name, wrong contents.
  std::filesystem::copy_file(std::filesystem::path(tb_dir()) / "KRvK.rtbw", bad.path / "KQvK.rtbw");
  auto tp = make_position("8/8/8/4k3/8/8/8/KQ6 w - - 0 1");
  int success;

  tb_init_quiet((good.str() + ";" + bad.str()).c_str());
  // Capturing starts after the initialisation, so the text compared is what the probe itself
  // prints.
  testing::internal::CaptureStderr();
  EXPECT_EQ(TB_probe_wdl(test_tables(), &tp->pos, &success), 2);
  EXPECT_EQ(success, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // With the order reversed, the wrong file is still registered by its name; its contents are
  // rejected only at the probe, which does not go on to the good copy in the second directory.
  tb_init_quiet((bad.str() + ";" + good.str()).c_str());
  testing::internal::CaptureStderr();
  TB_probe_wdl(test_tables(), &tp->pos, &success);
  EXPECT_EQ(success, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Corrupted table.\n");
}

TEST_F(TablebaseRegistry, SymmetricTablesHaveOneSignature) {
  tb_init_quiet(tb_dir());
  // 35 is the full set of up to four pieces, 5 + 15 + 15 names. A second pass that kept the
  // earlier entries would count differently.
  EXPECT_EQ(tb_init_quiet(tb_dir()), 35);  // re-initialising is clean
  auto krkr = make_position("r7/8/3k4/8/8/3K4/8/7R w - - 0 1");
  TbHashEntry* e = tb_hash_find(test_tables(), krkr->pos.st->materialKey);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->table->symmetric);
  // Counting slots by table pointer over the whole hash would also find a second entry filed under
  // another key.
  int slots = 0;
  for (auto& bucket : test_tables()->hash)
    for (TbHashEntry& s : bucket) slots += s.table == e->table;
  EXPECT_EQ(slots, 1);

  // The queen-against-rook table serves both colourings.
  auto white = make_position("8/8/8/3k4/8/5r2/8/KQ6 w - - 0 1");
  auto black = make_position("kq6/8/5R2/8/3K4/8/8/8 b - - 0 1");
  TbHashEntry* w = tb_hash_find(test_tables(), white->pos.st->materialKey);
  TbHashEntry* b = tb_hash_find(test_tables(), black->pos.st->materialKey);
  ASSERT_TRUE(w && b);
  // Two signatures mean two hash entries, but both point to one table.
  EXPECT_NE(w, b);
  EXPECT_EQ(w->table, b->table);
  int ws, bs;
  EXPECT_EQ(TB_probe_wdl(test_tables(), &white->pos, &ws), 2);
  // The result is from the side to move, so Black, holding the queen here, also gets 2.
  EXPECT_EQ(TB_probe_wdl(test_tables(), &black->pos, &bs), 2);
  EXPECT_EQ(ws, 1);
  EXPECT_EQ(bs, 1);
}

TEST_F(TablebaseRegistry, EmptyPathReleasesEverything) {
  tb_init_quiet(tb_dir());
  auto tp = make_position("8/8/8/4k3/8/8/8/KQ6 w - - 0 1");
  int success;
  // A distance probe fills a cache entry first; without it the check for empty entries below would
  // prove nothing.
  TB_probe_dtz(test_tables(), &tp->pos, &success);
  ASSERT_NE(success, 0);
  EXPECT_EQ(tb_init_quiet("<empty>"), 0);
  EXPECT_EQ(TB_max_cardinality(test_tables()), 0);
  EXPECT_EQ(test_tables()->numPiece + test_tables()->numPawn, 0);
  for (const DtzCacheEntry& d : test_tables()->dtz) EXPECT_FALSE(d.table);
  TB_probe_wdl(test_tables(), &tp->pos, &success);
  EXPECT_EQ(success, 0);
}

TEST_F(TablebaseRegistry, VanishedFileIsReportedOnce) {
  ScratchDir dir("vanished");
  dir.copy_in("KQvK.rtbw");
  tb_init_quiet(dir.str().c_str());
  // The file goes after registration but before the first probe, which is when it is opened.
  std::filesystem::remove(dir.path / "KQvK.rtbw");
  auto tp = make_position("8/8/8/4k3/8/8/8/KQ6 w - - 0 1");
  int success;
  testing::internal::CaptureStderr();
  TB_probe_wdl(test_tables(), &tp->pos, &success);
  EXPECT_EQ(success, 0);
  // The capture spans both probes, so the exact comparison below fails if the second one prints
  // the message again.
  TB_probe_wdl(test_tables(), &tp->pos, &success);
  EXPECT_EQ(success, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not find KQvK.rtbw");
}
