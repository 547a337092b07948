// Replacement, ageing and the keep rules of the transposition table, on a 1 MB table; its sizes and
// its memory, ordinary or in large pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "search/tt.h"
#include "support/run_engine.h"
#include "support/uci_driver.h"

namespace {

struct TTTest : testing::Test {
  TranspositionTable tt{};
  void SetUp() override {
    TtAllocation how;
    ASSERT_TRUE(tt_allocate(&tt, 1, false, &how));
    tt.generation8 = 0;
  }
  void TearDown() override { tt_free(&tt); }
};

// Keys that share cluster 7 and differ in their check bits.
Key key_in_cluster(uint16_t check) { return (Key(check) << 48) | 7; }

}  // namespace

TEST_F(TTTest, SizeIsTheLargestPowerOfTwoThatFits) {
  EXPECT_EQ(tt_cluster_count(1), 32768u);
  EXPECT_EQ(tt_cluster_count(16), uint64_t(1) << 19);
  EXPECT_EQ(tt_cluster_count(100), uint64_t(1) << 21);
  EXPECT_EQ(tt.mask + 1, 32768u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(tt.table) % 64, 0u);
}

TEST_F(TTTest, EmptyTableAndZeroCheckBits) {
  bool found = true;
  TTEntry* tte = tt_probe(&tt, key_in_cluster(0x1234), &found);
  EXPECT_FALSE(found);
  EXPECT_EQ(tte, &tt.table[7].entry[0]);

  // A key whose upper 16 bits are zero stores an entry that reads as empty: never found.
  Key zeroCheck = 7;
  tte = tt_probe(&tt, zeroCheck, &found);
  tte_save(&tt, tte, zeroCheck, 100, BOUND_EXACT, 10, make_move(SQ_E2, SQ_E4), 5);
  tte = tt_probe(&tt, zeroCheck, &found);
  EXPECT_FALSE(found);
  EXPECT_EQ(tte, &tt.table[7].entry[0]);
}

TEST_F(TTTest, ReplacementPrefersShallowAndOldEntries) {
  bool found;
  // Equal worth everywhere: the first entry of the cluster goes.
  for (uint16_t c = 1; c <= 3; c++) tte_save(&tt, tt_probe(&tt, key_in_cluster(c), &found), key_in_cluster(c), 0, BOUND_EXACT, 5, 0, 0);
  EXPECT_EQ(tt_probe(&tt, key_in_cluster(9), &found), &tt.table[7].entry[0]);
  EXPECT_FALSE(found);

  // Two searches old at depth 20 (worth 4) goes before current entries of depth 5 (worth 5).
  tt_clear(&tt);
  tte_save(&tt, tt_probe(&tt, key_in_cluster(1), &found), key_in_cluster(1), 0, BOUND_EXACT, 20, 0, 0);
  tt_new_search(&tt);
  tt_new_search(&tt);
  tte_save(&tt, tt_probe(&tt, key_in_cluster(2), &found), key_in_cluster(2), 0, BOUND_EXACT, 5, 0, 0);
  tte_save(&tt, tt_probe(&tt, key_in_cluster(3), &found), key_in_cluster(3), 0, BOUND_EXACT, 5, 0, 0);
  EXPECT_EQ(tt_probe(&tt, key_in_cluster(9), &found), &tt.table[7].entry[0]);

  // A hit refreshes the entry's generation and keeps its bound.
  TTEntry* old = tt_probe(&tt, key_in_cluster(1), &found);
  ASSERT_TRUE(found);
  EXPECT_EQ(old->genBound8, tt.generation8 | BOUND_EXACT);
  EXPECT_EQ(tt_probe(&tt, key_in_cluster(9), &found), &tt.table[7].entry[1]);
}

TEST_F(TTTest, GenerationWrapsAfter64Searches) {
  bool found;
  tte_save(&tt, tt_probe(&tt, key_in_cluster(1), &found), key_in_cluster(1), 0, BOUND_LOWER, 3, 0, 0);
  uint8_t start = tt.generation8;
  for (int i = 0; i < 64; i++) tt_new_search(&tt);
  EXPECT_EQ(tt.generation8, start);
  // The entry counts as current again, for replacement as for the fill figure.
  EXPECT_EQ(tt.table[7].entry[0].genBound8 & 0xFC, tt.generation8);
}

TEST_F(TTTest, KeepRulesOfAStore) {
  bool found;
  Key k = key_in_cluster(42);
  Move m = make_move(SQ_G1, SQ_F3);
  tte_save(&tt, tt_probe(&tt, k, &found), k, 50, BOUND_LOWER, 12, m, 7);

  // No move given: the known move survives, the rest is overwritten.
  TTEntry* tte = tt_probe(&tt, k, &found);
  ASSERT_TRUE(found);
  tte_save(&tt, tte, k, 60, BOUND_LOWER, 10, MOVE_NONE, 8);
  EXPECT_EQ(tte_move(tte), m);
  EXPECT_EQ(tte_value(tte), 60);

  // More than 3 plies shallower and not exact: only a new move is taken.
  Move m2 = make_move(SQ_B1, SQ_C3);
  tte_save(&tt, tte, k, 70, BOUND_UPPER, 6, m2, 9);
  EXPECT_EQ(tte_move(tte), m2);
  EXPECT_EQ(tte_value(tte), 60);
  EXPECT_EQ(tte_depth(tte), 10);
  EXPECT_EQ(tte_bound(tte), BOUND_LOWER);

  // An exact result always lands.
  tte_save(&tt, tte, k, 80, BOUND_EXACT, 1, MOVE_NONE, 9);
  EXPECT_EQ(tte_value(tte), 80);
  EXPECT_EQ(tte_depth(tte), 1);
  EXPECT_EQ(tte_move(tte), m2);

  // A static-evaluation store overwrites the same position only below depth -2.
  tte_save(&tt, tte, k, VALUE_NONE, BOUND_NONE, DEPTH_NONE, MOVE_NONE, 33);
  EXPECT_EQ(tte_value(tte), 80);
}

TEST_F(TTTest, HashfullCountsCurrentEntriesOfTheFirstClusters) {
  // Every search advances the generation before it stores anything.
  tt_new_search(&tt);
  EXPECT_EQ(tt_hashfull(&tt), 0);
  bool found;
  for (Key idx = 0; idx < 400; idx++)
    for (uint16_t c = 1; c <= 3; c++) {
      Key k = (Key(c) << 48) | idx;
      tte_save(&tt, tt_probe(&tt, k, &found), k, 0, BOUND_EXACT, 1, 0, 0);
    }
  EXPECT_EQ(tt_hashfull(&tt), 999);
  tt_new_search(&tt);
  EXPECT_EQ(tt_hashfull(&tt), 0);
  tt_clear(&tt);
  EXPECT_EQ(tt_hashfull(&tt), 0);
}

TEST(TTValues, MateScoresAreStoredRelativeToTheNode) {
  struct Case {
    Value v;
    int ply;
    Value stored;
  } cases[] = {
      {VALUE_MATE - 10, 4, VALUE_MATE - 6},
      {-VALUE_MATE + 10, 4, -VALUE_MATE + 6},
      {VALUE_MATE_IN_MAX_PLY - 1, 9, VALUE_MATE_IN_MAX_PLY - 1},
      {123, 9, 123},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_to_tt(c.v, c.ply), c.stored);
    EXPECT_EQ(value_from_tt(c.stored, c.ply), c.v);
  }
  EXPECT_EQ(value_from_tt(VALUE_NONE, 7), VALUE_NONE);
}

namespace {

bool all_zero(const void* mem, size_t size) {
  auto* p = static_cast<const unsigned char*>(mem);
  return std::all_of(p, p + size, [](unsigned char b) { return b == 0; });
}

// Writes the whole allocation and reads it back: every byte the table claims must be mapped.
bool writable(void* mem, size_t size) {
  auto* p = static_cast<unsigned char*>(mem);
  for (size_t i = 0; i < size; i++) p[i] = static_cast<unsigned char>(i * 13 + 5);
  for (size_t i = 0; i < size; i++)
    if (p[i] != static_cast<unsigned char>(i * 13 + 5)) return false;
  return true;
}

struct AllocationCase {
  uint64_t mb;
  uint64_t clusters;
};
// 3 MiB fits 98304 clusters; the table keeps the largest power of two of them.
const AllocationCase AllocationCases[] = {{1, 32768}, {3, 65536}, {16, uint64_t(1) << 19}};

}  // namespace

TEST(TTAllocation, OrdinaryTableIsZeroedAndAPowerOfTwo) {
  TranspositionTable tt{};
  for (const AllocationCase& c : AllocationCases) {
    SCOPED_TRACE(c.mb);
    TtAllocation how = TtLargePages;
    ASSERT_TRUE(tt_allocate(&tt, c.mb, false, &how));
    EXPECT_EQ(how, TtOrdinaryPages);
    EXPECT_EQ(tt.mask + 1, c.clusters);
    EXPECT_EQ(tt.bytes, c.clusters * sizeof(TTCluster));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(tt.table) % 64, 0u);
    EXPECT_TRUE(all_zero(tt.table, tt.bytes));
    EXPECT_TRUE(writable(tt.table, tt.bytes));
  }
  tt_free(&tt);
  EXPECT_EQ(tt.mem, nullptr);
}

TEST(TTAllocation, LargePageTableIsWholeAlignedPagesOrAnAnnouncedFallback) {
  TranspositionTable tt{};
  size_t page = 0;
  bool available = large_pages_available(&page);
  for (const AllocationCase& c : AllocationCases) {
    SCOPED_TRACE(c.mb);
    TtAllocation how = TtOrdinaryPages;
    ASSERT_TRUE(tt_allocate(&tt, c.mb, true, &how));
    size_t bytes = c.clusters * sizeof(TTCluster);
    // The cluster count follows the size asked for, never the rounded allocation.
    EXPECT_EQ(tt.mask + 1, c.clusters);
    if (available) {
      EXPECT_EQ(how, TtLargePages);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(tt.table) % page, 0u);
      EXPECT_EQ(tt.bytes, (bytes + page - 1) / page * page);
    } else {
      EXPECT_EQ(how, TtLargePagesRefused);
      EXPECT_EQ(tt.bytes, bytes);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(tt.table) % 64, 0u);
    }
    EXPECT_TRUE(all_zero(tt.table, tt.bytes));
    EXPECT_TRUE(writable(tt.table, tt.bytes));
  }
  tt_free(&tt);
}

// A size the machine cannot give is refused with one line and the table in force kept (before the
// first table, one of the default size comes): the engine plays on. In the WebAssembly build, whose
// memory ends at 4 GiB, the option itself refuses it.
TEST(TTAllocation, ASizeThatCannotBeHadKeepsTheTableInForce) {
  // 1 TiB: beyond this machine's memory.
  EngineRun r = run_engine("isready\nsetoption name Hash value 64\nisready\nsetoption name Hash value 1048576\n"
                           "isready\nisready\ngo depth 6\n");
  EXPECT_EQ(r.exitCode, 0);
  const std::string refusal = "info string Failed to allocate 1048576MB for transposition table; keeping 64MB.\n";
  const size_t at = r.out.find(refusal);
  if (EngineIsWebAssembly) {
    EXPECT_EQ(r.err, "Option Hash: value \"1048576\" refused: outside 1 to 2047 MiB, the largest table this "
                     "build's memory can hold\n");
    EXPECT_EQ(at, std::string::npos) << r.out;
  } else {
    EXPECT_EQ(r.err, "");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(refusal, at + 1), std::string::npos) << "the wish is not tried again: " << r.out;
  }
  size_t ready = 0;
  for (size_t p = r.out.find("readyok"); p != std::string::npos; p = r.out.find("readyok", p + 1)) ready++;
  EXPECT_EQ(ready, 4u) << r.out;
  EXPECT_NE(r.out.find("bestmove "), std::string::npos) << r.out;

  if (EngineIsWebAssembly) return;
  r = run_engine("setoption name Hash value 1048576\nisready\ngo depth 4\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("info string Failed to allocate 1048576MB for transposition table; keeping 16MB.\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("bestmove "), std::string::npos) << r.out;
}

// The slices of a clear by several threads: in index order they cover the table exactly, each a run of
// whole 2 MiB blocks when the table has a block for every slice, their sizes at most one block apart.
TEST(TTAllocation, ClearSlicesCoverTheTableInOrder) {
  struct Case {
    uint64_t mb;
    int count;
  } cases[] = {{1, 1}, {1, 3}, {1, 128}, {64, 1}, {64, 7}, {64, 32}, {64, 33}, {64, 128}};
  TranspositionTable tt{};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mb) + " MiB, " + std::to_string(c.count) + " slices");
    TtAllocation how;
    ASSERT_TRUE(tt_allocate(&tt, c.mb, false, &how));
    uint64_t clusters = tt.mask + 1;
    auto* bytes = reinterpret_cast<unsigned char*>(tt.table);
    std::fill(bytes, bytes + clusters * sizeof(TTCluster), 0xA5);
    uint64_t block = (uint64_t(2) << 20) / sizeof(TTCluster);
    if (clusters < block * uint64_t(c.count)) block = 1;
    // Clearing slice k must extend the cleared prefix: the first 0xA5 byte moves forward.
    uint64_t end = 0, smallest = UINT64_MAX, largest = 0;
    for (int k = 0; k < c.count; k++) {
      tt_clear_slice(&tt, k, c.count);
      uint64_t begin = end;
      while (end < clusters && bytes[end * sizeof(TTCluster)] == 0) end++;
      ASSERT_GT(end, begin) << "slice " << k;
      EXPECT_EQ(end % block == 0 || end == clusters, true) << "slice " << k << " ends at cluster " << end;
      smallest = std::min(smallest, end - begin);
      largest = std::max(largest, end - begin);
    }
    EXPECT_EQ(end, clusters);
    EXPECT_LE(largest - smallest, block);
    EXPECT_TRUE(all_zero(tt.table, clusters * sizeof(TTCluster)));
    // Out-of-range requests clear nothing.
    std::fill(bytes, bytes + 64, 0xA5);
    tt_clear_slice(&tt, c.count, c.count);
    tt_clear_slice(&tt, -1, c.count);
    tt_clear_slice(&tt, 0, 0);
    EXPECT_EQ(bytes[0], 0xA5);
  }
  tt_free(&tt);
}

// Touching a new table stores one zero in every 4 KiB of it, through the same slices, and nothing else.
TEST(TTAllocation, TouchSlicesWriteOncePerPageAndNothingElse) {
  struct Case {
    uint64_t mb;
    int count;
  } cases[] = {{64, 1}, {64, 7}, {64, 128}, {1, 3}, {1, 100}};  // the last two split pages between slices
  TranspositionTable tt{};
  for (const Case& c : cases) {
    int count = c.count;
    SCOPED_TRACE(std::to_string(c.mb) + " MiB, " + std::to_string(count) + " slices");
    TtAllocation how;
    ASSERT_TRUE(tt_allocate(&tt, c.mb, false, &how));
    size_t size = (tt.mask + 1) * sizeof(TTCluster);
    auto* bytes = reinterpret_cast<unsigned char*>(tt.table);
    std::fill(bytes, bytes + size, 0xA5);
    for (int k = 0; k < count; k++) tt_touch_slice(&tt, k, count);
    size_t wrong = 0;
    for (size_t i = 0; i < size; i++) wrong += bytes[i] != (i % 4096 == 0 ? 0 : 0xA5);
    EXPECT_EQ(wrong, 0u);
  }
  tt_free(&tt);
}
