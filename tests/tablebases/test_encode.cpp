// Position indexing: the fold and numbering tables, symmetric placements sharing one index, and every
// placement landing inside its table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "tablebases/tbcore.h"

namespace {

// Distinct random squares; pawns (the first `pawns` entries) on ranks 2-7.
void random_squares(std::mt19937_64& rng, int num, int pawns, int* p) {
  for (int i = 0; i < num; i++) {
    bool clash;
    do {
      p[i] = int(rng() % 64);
      clash = i < pawns && (p[i] < 8 || p[i] >= 56);
      for (int j = 0; j < i; j++) clash |= p[j] == p[i];
    } while (clash);
  }
}

int mirror_lr(int s) { return s ^ 7; }
int mirror_tb(int s) { return s ^ 56; }

}  // namespace

TEST(TablebaseIndexTables, KingPairNumbering) {
  int valid = 0, largest = -1;
  for (auto& row : TbIdx.KK_idx)
    for (int16_t v : row)
      if (v >= 0) {
        valid++;
        largest = std::max(largest, int(v));
      }
  EXPECT_EQ(valid, 462);
  EXPECT_EQ(largest, 461);

  // First king on b1: its own and the neighbouring squares are missing, the rest count up in order.
  int next = 0;
  for (int s = 0; s < 64; s++) {
    bool near = s == SQ_A1 || s == SQ_B1 || s == SQ_C1 || s == SQ_A2 || s == SQ_B2 || s == SQ_C2;
    EXPECT_EQ(TbIdx.KK_idx[0][s], near ? -1 : next++) << s;
  }
  // First king on a1: the second king's diagonal squares come after all others.
  EXPECT_EQ(TbIdx.KK_idx[6][SQ_C3], 441);
  EXPECT_EQ(TbIdx.KK_idx[6][SQ_H8], 446);
  EXPECT_EQ(TbIdx.KK_idx[6][SQ_A8], -1);
}

TEST(TablebaseIndexTables, TriangleFoldsAllEightSymmetries) {
  const int order[10] = {SQ_B1, SQ_C1, SQ_D1, SQ_C2, SQ_D2, SQ_D3, SQ_A1, SQ_B2, SQ_C3, SQ_D4};
  for (int i = 0; i < 10; i++) EXPECT_EQ(TbIdx.triangle[order[i]], i);
  for (int s = 0; s < 64; s++) {
    int t = TbIdx.triangle[s];
    for (int image : {s ^ 7, s ^ 56, s ^ 63, int(TbIdx.flipdiag[s]), int(TbIdx.flipdiag[s ^ 7])})
      EXPECT_EQ(TbIdx.triangle[image], t) << s;
  }
  EXPECT_EQ(TbIdx.binomial[0][17], 17u);
  EXPECT_EQ(TbIdx.binomial[1][6], 15u);
  EXPECT_EQ(TbIdx.binomial[4][10], 252u);
  for (int f = 0; f < 4; f++) EXPECT_EQ(TbIdx.pfactor[0][f], 6u);
}

// Mirror images of a pawnless placement (left-right and top-bottom) share an index, and every index
// lies below the table size the factors give.
TEST(TablebaseIndexTables, PawnlessMirrorsShareAnIndex) {
  struct Layout {
    int num, encType;
    uint8_t order[TB_PIECES];
  } layouts[] = {
      {3, 0, {W_KING, B_KING, W_QUEEN}},
      {4, 0, {W_KING, W_ROOK, B_KING, B_KNIGHT}},
      {4, 2, {W_KING, B_KING, W_ROOK, W_ROOK}},
      {5, 2, {W_KING, B_KING, W_BISHOP, W_BISHOP, W_BISHOP}},
      {5, 0, {B_KING, W_KING, W_QUEEN, W_ROOK, W_ROOK}},
  };
  std::mt19937_64 rng(11);
  for (const Layout& l : layouts) {
    uint8_t groupSize[TB_PIECES];
    uint64_t factors[TB_PIECES] = {};
    set_norm_piece(l.order, l.num, l.encType, groupSize);
    uint64_t size = calc_factors_piece(factors, l.num, 0, groupSize, l.encType);
    for (int k = 0; k < 2000; k++) {
      int p[TB_PIECES], q[TB_PIECES], r[TB_PIECES];
      random_squares(rng, l.num, 0, p);
      // Two kings next to each other have no number.
      if (l.encType == 2 && std::abs((p[0] & 7) - (p[1] & 7)) <= 1 && std::abs((p[0] >> 3) - (p[1] >> 3)) <= 1) continue;
      for (int i = 0; i < l.num; i++) q[i] = mirror_lr(p[i]), r[i] = mirror_tb(p[i]);
      uint64_t a = encode_piece(l.num, l.encType, groupSize, p, factors);
      uint64_t b = encode_piece(l.num, l.encType, groupSize, q, factors);
      uint64_t c = encode_piece(l.num, l.encType, groupSize, r, factors);
      ASSERT_LT(a, size);
      ASSERT_EQ(a, b);
      ASSERT_EQ(a, c);
    }
  }
}

TEST(TablebaseIndexTables, PawnMirrorsShareAnIndex) {
  struct Layout {
    int num;
    uint8_t pawnCount[2];
    uint8_t order[TB_PIECES];
  } layouts[] = {
      {3, {1, 0}, {W_PAWN, W_KING, B_KING}},
      {4, {1, 1}, {W_PAWN, B_PAWN, W_KING, B_KING}},
      {5, {2, 0}, {W_PAWN, W_PAWN, W_ROOK, W_KING, B_KING}},
      {5, {1, 0}, {W_PAWN, W_KING, B_KING, W_ROOK, B_ROOK}},
  };
  std::mt19937_64 rng(13);
  for (const Layout& l : layouts) {
    int pawns = l.pawnCount[0] + l.pawnCount[1];
    for (int k = 0; k < 2000; k++) {
      int p[TB_PIECES], q[TB_PIECES];
      random_squares(rng, l.num, pawns, p);
      // As the probe does: the leading pawn nearest the edge first, which picks the pawn file.
      for (int i = 1; i < l.pawnCount[0]; i++)
        if (TbIdx.flap[p[i]] < TbIdx.flap[p[0]]) std::swap(p[0], p[i]);
      for (int i = 0; i < l.num; i++) q[i] = mirror_lr(p[i]);
      int file = TbIdx.file_to_file[p[0] & 7];
      uint8_t groupSize[TB_PIECES];
      uint64_t factors[TB_PIECES] = {};
      set_norm_pawn(l.order, l.num, l.pawnCount, groupSize);
      uint64_t size = calc_factors_pawn(factors, l.num, 0, l.pawnCount[1] ? 1 : 15, groupSize, file);
      uint64_t a = encode_pawn(l.num, l.pawnCount, groupSize, p, factors);
      uint64_t b = encode_pawn(l.num, l.pawnCount, groupSize, q, factors);
      ASSERT_LT(a, size);
      ASSERT_EQ(a, b);
    }
  }
}
