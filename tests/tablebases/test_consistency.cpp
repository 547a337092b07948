// Every table against its own children: for random positions of each table the WDL value must follow
// from one ply of minimax over the moves, and the DTZ value from the best continuation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "movegen/movegen.h"
#include "support/tablebases.h"

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

bool is_mate(Position* pos) {
  ExtMove replies[MAX_MOVES];
  return checkers(pos) && generate_legal(pos, replies) == replies;
}

// The side to move mates at once: a win found by one ply of search over the other side's table counts
// the mate as a quiet move (2), the stored tables count it as zeroing (1).
bool has_mate_in_one(Position* pos) {
  ExtMove moves[MAX_MOVES];
  ExtMove* end = generate_legal(pos, moves);
  for (ExtMove* m = moves; m < end; m++) {
    do_move(pos, m->move, gives_check(pos, pos->st, m->move));
    bool mate = is_mate(pos);
    undo_move(pos, m->move);
    if (mate) return true;
  }
  return false;
}

struct ConsistencyStats {
  int positions = 0;
  int cursed = 0;  // positions whose result the fifty-move rule changes
};

// Checks `count` random positions of one table. Zeroing moves (captures, pawn moves, and mates, which
// end the game) reset the fifty-move counter, so their children's values carry over exactly; a quiet
// move may shift a result by one class at the fifty-move boundary. Distances stored in moves instead
// of plies are exact to one ply.
void check_table(const std::string& dir, const std::string& name, int count, std::mt19937_64& rng,
                 ConsistencyStats* stats) {
  bool hasDtz = std::filesystem::exists(std::filesystem::path(dir) / (name + ".rtbz"));
  for (int k = 0; k < count; k++) {
    std::string fen = random_tb_fen(name, rng, rng() & 1);
    SCOPED_TRACE(fen);
    auto tp = make_position(fen.c_str());
    Position* pos = &tp->pos;

    int success, dtzSuccess;
    int wdl = TB_probe_wdl(test_tables(), pos, &success);
    ASSERT_NE(success, 0);
    int dtz = TB_probe_dtz(test_tables(), pos, &dtzSuccess);
    if (hasDtz) {
      ASSERT_NE(dtzSuccess, 0);
    }

    ExtMove moves[MAX_MOVES];
    ExtMove* end = generate_legal(pos, moves);
    int bestAny = end == moves ? (checkers(pos) ? -2 : 0) : -3;
    int bestZeroing = -3;
    int winDistance = 1 << 20;             // best distance of a quiet winning move
    int lossDistance = wdl == -2 ? -1 : -101;  // a zeroing move or being mated
    for (ExtMove* m = moves; m < end; m++) {
      Move mv = m->move;
      bool zeroing = is_capture(pos, mv) || type_of(moved_piece(pos, mv)) == PAWN;
      do_move(pos, mv, gives_check(pos, pos->st, mv));
      if (is_mate(pos)) zeroing = true;
      int childSuccess;
      int child = -TB_probe_wdl(test_tables(), pos, &childSuccess);
      ASSERT_NE(childSuccess, 0);
      int childDtz = 0, childDtzSuccess = 1;
      if (hasDtz && !zeroing) {
        childDtz = TB_probe_dtz(test_tables(), pos, &childDtzSuccess);
        if (childDtz == 2 && has_mate_in_one(pos)) childDtz = 1;
      }
      undo_move(pos, mv);
      ASSERT_NE(childDtzSuccess, 0);

      bestAny = std::max(bestAny, child);
      if (zeroing) {
        bestZeroing = std::max(bestZeroing, child);
        if (child == wdl && wdl > 0) winDistance = std::min(winDistance, wdl == 2 ? 1 : 101);
      } else if (childDtz < 0) {
        winDistance = std::min(winDistance, 1 - childDtz);
      } else {
        lossDistance = std::min(lossDistance, -childDtz - 1);
      }
    }

    EXPECT_EQ(sign(wdl), sign(bestAny));
    EXPECT_GE(wdl, bestZeroing);
    EXPECT_LE(std::abs(wdl - bestAny), 1);
    stats->positions++;
    stats->cursed += wdl == 1 || wdl == -1;
    if (!hasDtz) continue;
    int expected = wdl == 0 ? 0 : wdl > 0 ? winDistance : lossDistance;
    EXPECT_EQ(sign(dtz), sign(wdl));
    EXPECT_LE(std::abs(dtz - expected), 1) << "dtz " << dtz << " expected " << expected;
    if (::testing::Test::HasFailure()) return;
  }
}

// The tables of a folder, which must hold `tables` of them. With requireCursed, the positions must also
// have met results that the fifty-move rule changes.
void check_every_table(const std::string& dir, int tables, int perTable, uint64_t seed, bool requireCursed) {
  tb_init_quiet(dir.c_str());
  std::mt19937_64 rng(seed);
  ConsistencyStats stats;
  std::vector<std::string> names = tb_files(".rtbw", dir);
  ASSERT_EQ(names.size(), size_t(tables));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    check_table(dir, name, perTable, rng, &stats);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(stats.positions, perTable * tables);
  if (requireCursed) {
    EXPECT_GT(stats.cursed, 0);
  }
  TB_init(test_tables(), "");
}

}  // namespace

TEST(TablebaseConsistency, EveryTableAgreesWithOnePlyOfSearch) { check_every_table(tb_dir(), TbRepoTables, 24, 1, false); }

TEST(TablebaseConsistency, EveryFivePieceTableAgreesWithOnePlyOfSearch) {
  TB_REQUIRE_FIVE_PIECE(dir);
  check_every_table(dir, 81, 12, 1, false);
}

TEST(DeepTablebaseConsistency, EveryTableAgreesWithOnePlyOfSearch) {
  TB_REQUIRE_FIVE_PIECE(dir);
  check_every_table(dir, 81, 1000, 2, true);
}
