// Bitboard tables, and slider lookups against a plain ray walk for random occupancies.
#include <gtest/gtest.h>

#include <random>

#include "core/bitboard.h"

namespace {

// Checks the bitboard tables against slow recomputation or hand-written square sets. ray_attacks
// is the reference for both slider tests: it walks each direction to the board edge or the first
// occupied square, which still counts as attacked. The random tests use fixed seeds, so a failing
// case comes back on the next run. The table tests spell out their expected sets through
// squares().
Bitboard ray_attacks(Square s, Bitboard occ, const int (&dirs)[4][2]) {
  Bitboard b = 0;
  for (auto& d : dirs) {
    int f = file_of(s) + d[0], r = rank_of(s) + d[1];
    for (; f >= 0 && f < 8 && r >= 0 && r < 8; f += d[0], r += d[1]) {
      b |= sq_bb(make_square(f, r));
      if (occ & sq_bb(make_square(f, r))) break;
    }
  }
  return b;
}

const int RookDirs[4][2] = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}};
const int BishopDirs[4][2] = {{1, 1}, {1, -1}, {-1, -1}, {-1, 1}};

Bitboard squares(std::initializer_list<Square> list) {
  Bitboard b = 0;
  for (Square s : list) b |= sq_bb(s);
  return b;
}

}  // namespace

TEST(Bitboard, SliderLookupsMatchRayWalks) {
  std::mt19937_64 rng(42);
  for (int i = 0; i < 2000; i++) {
    // ANDing two random words sets each bit with chance 1/4, about 16 pieces, so rays of many
    // lengths occur.
    Bitboard occ = rng() & rng();
    Square s = Square(rng() % 64);
    ASSERT_EQ(attacks_bb_rook(s, occ), ray_attacks(s, occ, RookDirs));
    ASSERT_EQ(attacks_bb_bishop(s, occ), ray_attacks(s, occ, BishopDirs));
  }
}

// Every square with every subset of its relevant mask, each also with random pieces outside the mask
// (which must not change the result), against the ray walk: covers every table entry of whichever
// index scheme (bit extract or magics) this build uses.
TEST(Bitboard, EverySliderEntryMatchesRayWalk) {
  std::mt19937_64 rng(7);
  for (Square s = SQ_A1; s <= SQ_H8; s++)
    for (int bishop = 0; bishop < 2; bishop++) {
      Bitboard mask = bishop ? BishopMasks[s] : RookMasks[s];
      Bitboard b = 0;
      do {
        Bitboard noise = rng() & ~mask & ~sq_bb(s);
        for (Bitboard occ : {b, b | noise}) {
          Bitboard got = bishop ? attacks_bb_bishop(s, occ) : attacks_bb_rook(s, occ);
          ASSERT_EQ(got, ray_attacks(s, occ, bishop ? BishopDirs : RookDirs))
              << (bishop ? "bishop" : "rook") << " on square " << int(s) << " occupancy " << occ;
        }
        // Steps to the next subset of mask, wrapping to 0 after the full one. For mask 101 in
        // binary, b runs 000, 001, 100, 101, then 000 ends the loop; testing at the bottom lets
        // the empty subset be checked too.
        b = (b - mask) & mask;
      } while (b);
    }
}

TEST(Bitboard, PopcountAndBitScans) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 1000; i++) {
    Bitboard b = rng() & rng();
    int slow = 0;
    // Each step clears the lowest set bit, so the loop runs once per set bit.
    for (Bitboard x = b; x; x &= x - 1) slow++;
    ASSERT_EQ(popcount(b), slow) << b;
    if (b) {
      // Subtracting 1 clears the lowest set bit but keeps the higher ones, so a wrong, higher bit
      // would survive the AND: 1100 - 1 = 1011 lacks bit 2 but still has bit 3. Zero has no lowest
      // bit and is skipped.
      ASSERT_EQ(sq_bb(lsb(b)) & (b - 1), 0u);
    }
  }
  EXPECT_EQ(popcount(0), 0);
  EXPECT_EQ(popcount(~0ULL), 64);
  EXPECT_EQ(popcount(0x8000000000000001ULL), 2);
}

TEST(Bitboard, MasksAndTableSizes) {
  EXPECT_EQ(popcount(attacks_bb_rook(SQ_A1, 0)), 14);
  // A8 and H1 are left out because a piece on a ray's last square cannot change the attacks: 12
  // mask squares against 14 attacked.
  EXPECT_EQ(RookMasks[SQ_A1], squares({SQ_A2, SQ_A3, SQ_A4, SQ_A5, SQ_A6, SQ_A7, SQ_B1, SQ_C1, SQ_D1, SQ_E1, SQ_F1, SQ_G1}));
  EXPECT_EQ(popcount(BishopMasks[SQ_D4]), 9);
  // D4 has 9 relevant squares, hence 2^9 = 512 entries before the next square's block begins.
  EXPECT_EQ(BishopAttacks[SQ_D4 + 1] - BishopAttacks[SQ_D4], 512);
  // The dense blocks of all squares fill the tables exactly.
  size_t rook = 0, bishop = 0;
  for (Square s = SQ_A1; s <= SQ_H8; s++) rook += size_t(1) << popcount(RookMasks[s]), bishop += size_t(1) << popcount(BishopMasks[s]);
  EXPECT_EQ(rook, 102400u);
  EXPECT_EQ(bishop, 5248u);
}

TEST(Bitboard, LinesBetweenAndSteps) {
  EXPECT_EQ(BetweenBB[SQ_A1][SQ_H8], squares({SQ_B2, SQ_C3, SQ_D4, SQ_E5, SQ_F6, SQ_G7}));
  // Squares sharing no rank, file or diagonal give empty sets in both tables.
  EXPECT_EQ(BetweenBB[SQ_A1][SQ_B3], 0u);
  EXPECT_EQ(LineBB[SQ_A1][SQ_B3], 0u);
  EXPECT_EQ(BetweenBB[SQ_E4][SQ_E5], 0u);
  EXPECT_EQ(LineBB[SQ_C3][SQ_E5], squares({SQ_A1, SQ_B2, SQ_C3, SQ_D4, SQ_E5, SQ_F6, SQ_G7, SQ_H8}));
  EXPECT_EQ(LineBB[SQ_D4][SQ_D4], 0u);
  // Edge files must not wrap: a pawn on H2 attacks G3 alone.
  EXPECT_EQ(StepAttacksBB[W_PAWN][SQ_H2], sq_bb(SQ_G3));
  EXPECT_EQ(StepAttacksBB[B_PAWN][SQ_A7], sq_bb(SQ_B6));
  EXPECT_EQ(StepAttacksBB[W_KNIGHT][SQ_H1] & FileABB, 0u);
  EXPECT_EQ(StepAttacksBB[W_KNIGHT][SQ_H1], squares({SQ_F2, SQ_G3}));
  EXPECT_EQ(StepAttacksBB[B_KING][SQ_A8], squares({SQ_A7, SQ_B7, SQ_B8}));
  EXPECT_EQ(StepAttacksBB[W_BISHOP][SQ_D4] | StepAttacksBB[0][SQ_D4] | StepAttacksBB[15][SQ_D4], 0u);
}

TEST(Bitboard, SpansAndDistances) {
  EXPECT_EQ(InFrontBB[WHITE][RANK_8], 0u);
  EXPECT_EQ(InFrontBB[BLACK][RANK_1], 0u);
  EXPECT_EQ(InFrontBB[WHITE][RANK_1], ~Rank1BB);
  EXPECT_EQ(PassedPawnMask[WHITE][SQ_E5], squares({SQ_D6, SQ_E6, SQ_F6, SQ_D7, SQ_E7, SQ_F7, SQ_D8, SQ_E8, SQ_F8}));
  EXPECT_EQ(ForwardBB[BLACK][SQ_C3], squares({SQ_C2, SQ_C1}));
  EXPECT_EQ(PawnAttackSpan[WHITE][SQ_A6], squares({SQ_B7, SQ_B8}));
  EXPECT_EQ(AdjacentFilesBB[FILE_A], FileBB[FILE_B]);
  EXPECT_EQ(SquareDistance[SQ_A1][SQ_H8], 7);
  EXPECT_EQ(SquareDistance[SQ_E4][SQ_E4], 0);
  EXPECT_EQ(popcount(DistanceRingBB[SQ_E4][0]), 8);
  // Index i holds the squares at distance i + 1, so index 6 from A1 is distance 7, the far file
  // and rank, and index 7 is empty.
  EXPECT_EQ(DistanceRingBB[SQ_A1][6], (FileHBB | Rank8BB));
  EXPECT_EQ(DistanceRingBB[SQ_A1][7], 0u);
}
