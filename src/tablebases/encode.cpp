// Turning a placement of a table's pieces into the index of its value: the symmetry folds, the
// numbering of king pairs and leading groups, and the combinatorial numbering of the other groups.
#include <utility>

#include "tablebases/tbcore.h"

namespace {

constexpr int file_of_sq(int s) { return s & 7; }
constexpr int rank_of_sq(int s) { return s >> 3; }
constexpr int imin(int a, int b) { return a < b ? a : b; }

constexpr TbIndexTables build_index_tables() {
  TbIndexTables t{};

  // The six squares off the long diagonal come first, so a triangle number of 6 or more means a
  // square on it. The king-pair table below and the first case of encode_piece (6 * 3906 = 23436)
  // depend on this order.
  constexpr int TriangleOrder[10] = {SQ_B1, SQ_C1, SQ_D1, SQ_C2, SQ_D2, SQ_D3, SQ_A1, SQ_B2, SQ_C3, SQ_D4};
  for (int s = 0; s < 64; s++) {
    int f = file_of_sq(s), r = rank_of_sq(s);
    t.offdiag[s] = f == r ? 0 : f > r ? -1 : 1;
    t.flipdiag[s] = uint8_t(8 * f + r);
    // Fold into files a-d, ranks 1-4, then below the long diagonal.
    int ff = f > 3 ? 7 - f : f, rr = r > 3 ? 7 - r : r;
    if (rr > ff) std::swap(ff, rr);
    for (int i = 0; i < 10; i++)
      if (TriangleOrder[i] == 8 * rr + ff) t.triangle[s] = uint8_t(i);
    t.diag[s] = uint8_t(f == r ? f : f + r == 7 ? 8 + r : 0);
    t.flap[s] = uint8_t(r >= 1 && r <= 6 ? 6 * imin(f, 7 - f) + r - 1 : 0);
    // Numbers the 48 pawn squares downwards from the edge files to the centre: a2 is 47, h2 46, a3
    // 45, b2 35, e7 0. Ranks 1 and 8 get a filler 0.
    t.ptwist[s] = uint8_t(r < 1 || r > 6 ? 0 : f <= 3 ? 47 - 12 * f - 2 * (r - 1) : 46 - 12 * (7 - f) - 2 * (r - 1));
  }
  int below = 0;
  for (int s = 0; s < 64; s++) {
    int f = file_of_sq(s), r = rank_of_sq(s);
    // The 28 squares below the diagonal take 0..27 and the diagonal 28..35; a square above it
    // later shares the number of its mirror image.
    if (f > r) t.lower[s] = uint8_t(below++);
    else if (f == r) t.lower[s] = uint8_t(28 + f);
  }
  for (int s = 0; s < 64; s++)
    if (rank_of_sq(s) > file_of_sq(s)) t.lower[s] = t.lower[t.flipdiag[s]];
  for (int i = 0; i < 24; i++) t.invflap[i] = uint8_t(8 * (i % 6 + 1) + i / 6);
  constexpr uint8_t FileToFile[8] = {0, 1, 2, 3, 3, 2, 1, 0};
  for (int f = 0; f < 8; f++) t.file_to_file[f] = FileToFile[f];

  // Two kings, the first folded into the triangle: adjacent placements do not exist, and with the first
  // king on the diagonal the second is kept on or below it; second-king diagonal squares come last.
  int mainCount = 0, diagCount = 441;
  for (int i = 0; i < 10; i++) {
    int k = TriangleOrder[i];
    for (int s = 0; s < 64; s++) {
      int df = file_of_sq(s) - file_of_sq(k), dr = rank_of_sq(s) - rank_of_sq(k);
      bool near = df >= -1 && df <= 1 && dr >= -1 && dr <= 1;
      if (near || (i >= 6 && rank_of_sq(s) > file_of_sq(s))) t.KK_idx[i][s] = -1;
      else if (i >= 6 && rank_of_sq(s) == file_of_sq(s)) t.KK_idx[i][s] = int16_t(diagCount++);
      else t.KK_idx[i][s] = int16_t(mainCount++);
    }
  }

  for (int k = 0; k < 5; k++)
    for (int n = 0; n < 64; n++) {
      uint64_t c = 0;
      if (n >= k + 1) {
        // binomial[k][n] is n choose k + 1, and 0 when n is too small. Each division is exact
        // because the running product is itself a binomial: for k = 1, n = 5 it goes 5, then 5 * 4
        // / 2 = 10.
        c = 1;
        for (int j = 0; j <= k; j++) c = c * uint64_t(n - j) / uint64_t(j + 1);
      }
      t.binomial[k][n] = c;
    }

  for (int k = 0; k < 5; k++)
    for (int f = 0; f < 4; f++) {
      // The sum restarts for each file, since every file has its own index range. With two leading
      // pawns (k = 1), a2 leaves 47 squares of lower ptwist for the other, so a3 starts at 47, and
      // file a totals 47 + 45 + 43 + 41 + 39 + 37 = 252.
      uint64_t sum = 0;
      for (int j = 6 * f; j < 6 * f + 6; j++) {
        t.pawnidx[k][j] = sum;
        sum += k == 0 ? 1 : t.binomial[k - 1][t.ptwist[t.invflap[j]]];
      }
      t.pfactor[k][f] = sum;
    }
  return t;
}

// Orders a group's squares ascending (at most five of them).
void sort_squares(int* p, int n) {
  for (int i = 1; i < n; i++)
    for (int j = i; j > 0 && p[j - 1] > p[j]; j--) std::swap(p[j - 1], p[j]);
}

// Combinatorial number of the groups from position start on: each group's squares are counted among
// the squares not taken by the pieces before it.
uint64_t encode_groups(int num, int start, const uint8_t* groupSize, int* p, const uint64_t* factors,
                       uint64_t idx) {
  for (int i = start; i < num;) {
    int g = groupSize[i];
    sort_squares(p + i, g);
    uint64_t s = 0;
    // Needs the ascending order made above, as the weight depends on the position within the
    // group. With earlier pieces on 10 and 20, a single piece on 15 has one of them below it and
    // counts as 14.
    for (int m = i; m < i + g; m++) {
      int c = 0;
      for (int l = 0; l < i; l++) c += p[m] > p[l];
      s += TbIdx.binomial[m - i][p[m] - c];
    }
    idx += s * factors[i];
    i += g;
  }
  return idx;
}

}  // namespace

// A constexpr variable alone would have internal linkage; this earlier extern declaration makes
// the table visible to other translation units.
extern const TbIndexTables TbIdx;
constexpr TbIndexTables TbIdx = build_index_tables();

// Stores each group's size at its first position and leaves 0 elsewhere, so loops can step by
// groupSize[i]. With encType 2, the order king, king, rook, rook gives 2, 0, 2, 0.
void set_norm_piece(const uint8_t* pieceOrder, int num, int encType, uint8_t* groupSize) {
  for (int i = 0; i < TB_PIECES; i++) groupSize[i] = 0;
  int lead = encType == 0 ? 3 : encType == 2 ? 2 : encType - 1;
  groupSize[0] = uint8_t(lead);
  for (int i = lead; i < num;) {
    int j = i + 1;
    while (j < num && pieceOrder[j] == pieceOrder[i]) j++;
    groupSize[i] = uint8_t(j - i);
    i = j;
  }
}

void set_norm_pawn(const uint8_t* pieceOrder, int num, const uint8_t* pawnCount, uint8_t* groupSize) {
  for (int i = 0; i < TB_PIECES; i++) groupSize[i] = 0;
  int i = groupSize[0] = pawnCount[0];
  if (pawnCount[1]) {
    groupSize[i] = pawnCount[1];
    i += pawnCount[1];
  }
  while (i < num) {
    int j = i + 1;
    while (j < num && pieceOrder[j] == pieceOrder[i]) j++;
    groupSize[i] = uint8_t(j - i);
    i = j;
  }
}

// Builds a mixed-radix number: a group's factor is the product of the sizes of those ranked before
// it, and the final product is the table size. order is the leading group's rank. With order 1 and
// a pair on the 62 remaining squares, the pair gets factor 1 and the leading group 62 * 61 / 2 =
// 1891.
uint64_t calc_factors_piece(uint64_t* factors, int num, int order, const uint8_t* groupSize, int encType) {
  uint64_t f = 1;
  int i = groupSize[0], n = 64 - i;
  for (int k = 0; i < num || k == order; k++) {
    if (k == order) {
      factors[0] = f;
      f *= pivfac[encType];
    } else {
      factors[i] = f;
      f *= TbIdx.binomial[groupSize[i] - 1][n];
      n -= groupSize[i];
      i += groupSize[i];
    }
  }
  return f;
}

uint64_t calc_factors_pawn(uint64_t* factors, int num, int order, int order2, const uint8_t* groupSize,
                           int file) {
  int lead = groupSize[0];
  int i = lead;
  // An order2 of 15 means there is no second pawn group. Otherwise that group is skipped here and
  // takes its factor at rank order2, counted over the 48 pawn squares less the leading pawns.
  if (order2 < 15) i += groupSize[lead];
  int n = 64 - i;
  uint64_t f = 1;
  for (int k = 0; i < num || k == order || k == order2; k++) {
    if (k == order) {
      factors[0] = f;
      f *= TbIdx.pfactor[lead - 1][file];
    } else if (k == order2) {
      factors[lead] = f;
      f *= TbIdx.binomial[groupSize[lead] - 1][48 - lead];
    } else {
      factors[i] = f;
      f *= TbIdx.binomial[groupSize[i] - 1][n];
      n -= groupSize[i];
      i += groupSize[i];
    }
  }
  return f;
}

// Rewrites p in place. Every reflection is applied to all pieces, so their relation to each other
// is kept.
uint64_t encode_piece(int num, int encType, const uint8_t* groupSize, int* p, const uint64_t* factors) {
  // Fold the first piece into a1-d4 by mirroring; the other pieces follow it.
  if (p[0] & 4)
    for (int i = 0; i < num; i++) p[i] ^= 7;
  if (p[0] & 32)
    for (int i = 0; i < num; i++) p[i] ^= 56;

  // The first leading piece off the diagonal decides whether the board is reflected, so that it
  // ends up below: a1, a2 becomes a1, b1. If none is off it, the board stays as it is.
  int limit = encType == 0 ? 3 : 2;
  int i = 0;
  while (i < limit && !TbIdx.offdiag[p[i]]) i++;
  if (i < limit && TbIdx.offdiag[p[i]] > 0)
    for (int k = 0; k < num; k++) p[k] = TbIdx.flipdiag[p[k]];

  uint64_t idx;
  if (encType == 0) {
    // a and b close the gaps left by earlier pieces, giving 63 and then 62 choices. The cases
    // below fill consecutive ranges, by which piece first leaves the diagonal: b1, a1, c1 has a =
    // 0, b = 2 and index 0.
    int a = p[1] > p[0];
    int b = (p[2] > p[0]) + (p[2] > p[1]);
    if (TbIdx.offdiag[p[0]])
      idx = uint64_t(TbIdx.triangle[p[0]]) * 3906 + uint64_t(p[1] - a) * 62 + uint64_t(p[2] - b);
    else if (TbIdx.offdiag[p[1]])
      idx = 23436 + uint64_t(TbIdx.diag[p[0]]) * 1736 + uint64_t(TbIdx.lower[p[1]]) * 62 + uint64_t(p[2] - b);
    else if (TbIdx.offdiag[p[2]])
      idx = 30380 + uint64_t(TbIdx.diag[p[0]]) * 196 + uint64_t(TbIdx.diag[p[1]] - a) * 28 + TbIdx.lower[p[2]];
    else
      idx = 31164 + uint64_t(TbIdx.diag[p[0]]) * 42 + uint64_t(TbIdx.diag[p[1]] - a) * 6 +
            uint64_t(TbIdx.diag[p[2]] - b);
    i = 3;
  } else if (encType == 1) {
    int b = (p[2] > p[0]) + (p[2] > p[1]);
    int64_t k = TbIdx.KK_idx[TbIdx.triangle[p[0]]][p[1]];
    int64_t v;
    if (k < 441) {
      v = k + 441 * int64_t(p[2] - b);
    } else {
      // Both kings are on the diagonal here. As k starts at 441, the range begins at 26901 + 441 =
      // 27342 = 441 * 62, just past the other case.
      v = 26901 + k + 21 * int64_t(TbIdx.lower[p[2]]);
      if (!TbIdx.offdiag[p[2]]) v -= 21 * b;
    }
    idx = uint64_t(v);
    i = 3;
  } else {
    idx = uint64_t(int64_t(TbIdx.KK_idx[TbIdx.triangle[p[0]]][p[1]]));
    i = 2;
  }
  idx *= factors[0];
  return encode_groups(num, i, groupSize, p, factors, idx);
}

// p[0] must already be the leading pawn: it is mirrored to files a-d but never reordered, and
// pawnidx counts the others as having lower ptwist values.
uint64_t encode_pawn(int num, const uint8_t* pawnCount, const uint8_t* groupSize, int* p,
                     const uint64_t* factors) {
  if (p[0] & 4)
    for (int i = 0; i < num; i++) p[i] ^= 7;

  int lead = pawnCount[0];
  for (int i = 1; i < lead; i++)
    for (int j = i + 1; j < lead; j++)
      if (TbIdx.ptwist[p[i]] < TbIdx.ptwist[p[j]]) std::swap(p[i], p[j]);

  uint64_t idx = TbIdx.pawnidx[lead - 1][TbIdx.flap[p[0]]];
  // The pawns after the first are now in descending ptwist order, so the last one gets the
  // smallest binomial. For a2 and a3 the result is 0 + 45, below the 47 where a3 as leader starts.
  for (int i = lead - 1; i > 0; i--) idx += TbIdx.binomial[lead - 1 - i][TbIdx.ptwist[p[i]]];
  idx *= factors[0];

  int i = lead;
  if (pawnCount[1]) {
    int g = pawnCount[1];
    sort_squares(p + i, g);
    uint64_t s = 0;
    for (int m = i; m < i + g; m++) {
      int c = 0;
      for (int l = 0; l < i; l++) c += p[m] > p[l];
      // The 8 removes rank 1, where no pawn stands. With a leading pawn on a2 (8), a pawn on b2
      // (9) counts as 9 - 1 - 8 = 0.
      s += TbIdx.binomial[m - i][p[m] - c - 8];
    }
    idx += s * factors[i];
    i += g;
  }
  return encode_groups(num, i, groupSize, p, factors, idx);
}
