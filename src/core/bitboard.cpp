// Start-up construction of the bitboard tables, including the dense slider tables (indexed by bit
// extract, or in builds without it by magic multipliers from a seeded search, tools/magics).
#include "core/bitboard.h"

#include <initializer_list>

// These tables have static storage and so start zeroed. The |= fills below rely on that, and
// entries never written keep 0 as their meaning: SquareDistance of a square to itself, and
// BetweenBB and LineBB of two squares that share no rank, file or diagonal.
Bitboard SquareBB[64];
Bitboard FileBB[8];
Bitboard RankBB[8];
Bitboard AdjacentFilesBB[8];
// Indexed by colour, then rank: all ranks ahead of that rank as the colour moves, the rank itself
// excluded.
Bitboard InFrontBB[2][8];
Bitboard ForwardBB[2][64];
Bitboard PawnAttackSpan[2][64];
Bitboard PassedPawnMask[2][64];
int SquareDistance[64][64];
// The second index is distance minus one, so the eight neighbours of a central square are in ring
// 0. The largest distance is 7, so ring 7 stays empty.
Bitboard DistanceRingBB[64][8];
Bitboard StepAttacksBB[16][64];
Bitboard PseudoAttacks[8][64];
Bitboard BetweenBB[64][64];
Bitboard LineBB[64][64];
Bitboard RookMasks[64];
Bitboard BishopMasks[64];
Bitboard* RookAttacks[64];
Bitboard* BishopAttacks[64];
// The exact sum of the block sizes: 4 corners of 4096 entries, 24 other edge squares of 2048 and
// 36 inner squares of 1024 make 102400. A change to the masks changes this sum.
Bitboard RookTable[102400];
Bitboard BishopTable[5248];
// Steps in square numbers, where one file is 1 and one rank is 8.
const int RookDeltas[4] = {8, 1, -8, -1};
const int BishopDeltas[4] = {9, -7, -9, 7};
SliderMagic RookMagics[64];
SliderMagic BishopMagics[64];

namespace {

#if !VIREO_PEXT
// Magic multipliers, one per square, printed by tools/magics/find_magics.cpp (a seeded search).
const Bitboard RookMagicNumbers[64] = {
    0x1080004008801020ULL, 0x0840092002c03000ULL, 0x1900200010400900ULL, 0x0880100008000480ULL,
    0x4200100420080200ULL, 0x8100020100080400ULL, 0x0200040110886200ULL, 0x0200008040220411ULL,
    0x0404800084400220ULL, 0x0000401000402000ULL, 0x0086001081220440ULL, 0x0408800800100280ULL,
    0x000a001201040820ULL, 0x8848800200840080ULL, 0x4001000100040200ULL, 0x0442000102105084ULL,
    0x9080010020804100ULL, 0x0040404000201009ULL, 0x0000808010002009ULL, 0x2200090021d00100ULL,
    0x0008008008040080ULL, 0x0004004002010040ULL, 0x0011040008015042ULL, 0x00000a0001768104ULL,
    0x0000800080204009ULL, 0x2010004140002001ULL, 0x9800200280100080ULL, 0x1000100080080080ULL,
    0x0442000a00049020ULL, 0x2100040080020080ULL, 0x0800120400900148ULL, 0x0010040a00128541ULL,
    0x2800804000800030ULL, 0x1010002000400041ULL, 0x4000200011004100ULL, 0x0610008410800800ULL,
    0x0400802402800800ULL, 0xc100020080800400ULL, 0x0002000802000401ULL, 0x0182085882000401ULL,
    0x0220204000808000ULL, 0x2860100040024022ULL, 0x0001002004110040ULL, 0x99101042000a0020ULL,
    0x0004080004008080ULL, 0x0010040002008080ULL, 0x2012004881020004ULL, 0x8300842444820011ULL,
    0x0088403882010200ULL, 0x0820400080210100ULL, 0x0110910040a00300ULL, 0x0801100280080480ULL,
    0x0242009008200600ULL, 0x1002000489500200ULL, 0x0040800200010080ULL, 0x0091800041000080ULL,
    0x0000209300488001ULL, 0x04c1002414824001ULL, 0x020020000b001041ULL, 0x7000100004200901ULL,
    0x8002002004100802ULL, 0x30010002084c0007ULL, 0x0888221800813004ULL, 0x4000002840840112ULL,
};
const Bitboard BishopMagicNumbers[64] = {
    0x2048017020910100ULL, 0x0044410424008008ULL, 0x040828a400900000ULL, 0x8002209200022000ULL,
    0x0002021000540002ULL, 0x0021018840000000ULL, 0x00009e8420204002ULL, 0x00a0920110084480ULL,
    0x4003062018010110ULL, 0x0221046812004e09ULL, 0x01e11002958912a0ULL, 0x0000044410804000ULL,
    0x0000821210000080ULL, 0x080201102210a800ULL, 0x0080040411045004ULL, 0x00704a1842021000ULL,
    0x1005061070322800ULL, 0x0018001010410444ULL, 0x0010000800401420ULL, 0x2204002844000800ULL,
    0x2052020412022280ULL, 0x000a020101008208ULL, 0x0040400201042000ULL, 0x03e1082040480410ULL,
    0x1004200004208414ULL, 0x08700400984808c8ULL, 0x0088080004004410ULL, 0x008c0240140100a2ULL,
    0x0008840001822000ULL, 0x0050088001080100ULL, 0x98140840040a2200ULL, 0x3002020900210110ULL,
    0x1004040640206000ULL, 0x1090909000840400ULL, 0x9002444810100020ULL, 0x4000020080080080ULL,
    0x0028020400011010ULL, 0x0290808300020100ULL, 0x8010020882004410ULL, 0x0604010040082c20ULL,
    0x20040104c0801008ULL, 0x6004208424001050ULL, 0x1002840041000800ULL, 0x0200042018000102ULL,
    0xa8002000a0821c00ULL, 0x0040080802201910ULL, 0x0222620444000100ULL, 0x0002080041020088ULL,
    0x1500820110401050ULL, 0x0000492090100080ULL, 0x0900410041100000ULL, 0x0302000420880000ULL,
    0x0010501202020020ULL, 0x0008200490049040ULL, 0x0462080214a40120ULL, 0x2421310102008100ULL,
    0x2400420080884060ULL, 0x0800804406184208ULL, 0x0b0080124a084400ULL, 0x082e082300840412ULL,
    0x6051049040082200ULL, 0xc610211002102101ULL, 0x0000048808010433ULL, 0x0010200804405440ULL,
};
#endif

// Ray walk used only while building the tables; a ray stops after the first occupied square.
Bitboard sliding_attack(const int deltas[4], Square s, Bitboard occ) {
  Bitboard attack = 0;
  for (int i = 0; i < 4; i++) {
    int d = deltas[i];
    // The distance test stops a ray that wraps round the board edge: from H1 (7) a step of 1 gives
    // 8, which is a valid square, A2, but 7 away. SquareDistance must therefore be filled before
    // the first call.
    for (Square t = s + d; is_ok_square(t) && SquareDistance[t][t - d] == 1; t += d) {
      attack |= SquareBB[t];
      // The blocker was added before this test, so the set includes the first occupied square,
      // whichever side owns it.
      if (occ & SquareBB[t]) break;
    }
  }
  return attack;
}

// Fills one slider type. Each square's block holds 2^popcount(mask) entries, blocks follow each other
// without gaps; with the bit extract an occupancy's entry is pext(occ, mask), otherwise the magic index.
void init_sliders(Bitboard table[], Bitboard* attacks[], Bitboard masks[], SliderMagic magics[], const int deltas[4]) {
  // 4096 is the largest block, 2^12 for a rook in a corner. Both arrays are scratch space reused
  // for each square.
  static Bitboard occupancy[4096], reference[4096];
  Bitboard* write = table;
  for (Square s = SQ_A1; s <= SQ_H8; s++) {
    attacks[s] = write;
    // Edge squares never block anything beyond them, unless s itself lies on that edge line.
    Bitboard edges = ((RankBB[RANK_1] | RankBB[RANK_8]) & ~RankBB[rank_of(s)]) |
                     ((FileBB[FILE_A] | FileBB[FILE_H]) & ~FileBB[file_of(s)]);
    // For a rook on A1 the edges are rank 8 and file H, which leaves A2-A7 and B1-G1: 12 bits,
    // hence 4096 entries.
    Bitboard mask = masks[s] = sliding_attack(deltas, s, 0) & ~edges;
    int size = 0;
    Bitboard b = 0;
    do {
      occupancy[size] = b;
      reference[size++] = sliding_attack(deltas, s, b);
      // Steps to the next subset of mask, in increasing order, and returns to 0 after the full
      // mask. With mask 0b101 the values are 0, 1, 4, 5, then 0 again. The test stands at the end
      // of the loop so that the empty occupancy is recorded too.
      b = (b - mask) & mask;
    } while (b);
    magics[s].mask = mask;
    magics[s].attacks = write;
#if VIREO_PEXT
    // The extract maps the subsets of mask one-to-one onto 0 to size - 1, so each entry is written
    // exactly once.
    for (int i = 0; i < size; i++) write[_pext_u64(occupancy[i], mask)] = reference[i];
    magics[s].magic = 0;
    magics[s].shift = 0;
#else
    // The array's address tells which piece is being built, so callers must pass RookMagics itself
    // for rooks.
    magics[s].magic = (magics == RookMagics ? RookMagicNumbers : BishopMagicNumbers)[s];
    // Keeps only the top popcount(mask) bits of the product: 12 mask bits give a shift of 52 and
    // indices below 4096.
    magics[s].shift = 64 - unsigned(popcount(mask));
    // Occupancies with equal attack sets may share an entry. Two different sets must never do so,
    // or the later write would replace the earlier one. magic_index reads mask, magic and shift,
    // so they are set first.
    for (int i = 0; i < size; i++) write[magic_index(magics[s], occupancy[i])] = reference[i];
#endif
    write += size;
  }
}

}  // namespace

// The order matters: the square, file and rank sets come first, then the distances, which the step
// and slider fills use to detect wrapping, and last the tables derived from slider lookups.
void bitboards_init() {
  for (Square s = SQ_A1; s <= SQ_H8; s++) SquareBB[s] = 1ULL << s;
  for (File f = FILE_A; f <= FILE_H; f++) FileBB[f] = f > FILE_A ? FileBB[f - 1] << 1 : FileABB;
  for (Rank r = RANK_1; r <= RANK_8; r++) RankBB[r] = r > RANK_1 ? RankBB[r - 1] << 8 : Rank1BB;
  for (File f = FILE_A; f <= FILE_H; f++)
    AdjacentFilesBB[f] = (f > FILE_A ? FileBB[f - 1] : 0) | (f < FILE_H ? FileBB[f + 1] : 0);

  InFrontBB[BLACK][RANK_1] = 0;
  // Black's set grows by one rank per step, and White's is the complement of Black's set for the
  // next rank. For the third rank (index 2), Black gets 0xFFFF and White everything from the
  // fourth rank up.
  for (Rank r = RANK_1; r < RANK_8; r++) {
    InFrontBB[BLACK][r + 1] = InFrontBB[BLACK][r] | RankBB[r];
    InFrontBB[WHITE][r] = ~InFrontBB[BLACK][r + 1];
  }
  InFrontBB[WHITE][RANK_8] = 0;

  for (Color c = WHITE; c <= BLACK; c++)
    for (Square s = SQ_A1; s <= SQ_H8; s++) {
      ForwardBB[c][s] = InFrontBB[c][rank_of(s)] & FileBB[file_of(s)];
      PawnAttackSpan[c][s] = InFrontBB[c][rank_of(s)] & AdjacentFilesBB[file_of(s)];
      PassedPawnMask[c][s] = InFrontBB[c][rank_of(s)] & (FileBB[file_of(s)] | AdjacentFilesBB[file_of(s)]);
    }

  for (Square s1 = SQ_A1; s1 <= SQ_H8; s1++)
    for (Square s2 = SQ_A1; s2 <= SQ_H8; s2++)
      if (s1 != s2) {
        int fd = file_of(s1) > file_of(s2) ? file_of(s1) - file_of(s2) : file_of(s2) - file_of(s1);
        int rd = rank_of(s1) > rank_of(s2) ? rank_of(s1) - rank_of(s2) : rank_of(s2) - rank_of(s1);
        // The larger of the two differences is the number of king moves between the squares.
        int d = fd > rd ? fd : rd;
        SquareDistance[s1][s2] = d;
        DistanceRingBB[s1][d - 1] |= SquareBB[s2];
      }

  // Rows are indexed by piece type and end at the first 0; the ninth column guarantees one after
  // eight steps. Sliders have empty rows.
  static const int steps[7][9] = {
      {}, {7, 9}, {17, 15, 10, 6, -6, -10, -15, -17}, {}, {}, {}, {9, 7, -7, -9, 8, 1, -1, -8}};
  for (Color c = WHITE; c <= BLACK; c++)
    for (PieceType pt = PAWN; pt <= KING; pt++)
      for (Square s = SQ_A1; s <= SQ_H8; s++)
        for (int i = 0; steps[pt][i]; i++) {
          // Negating the steps turns the pawn's forward captures round for Black; the knight and
          // king sets are symmetric and do not change.
          Square to = s + (c == WHITE ? steps[pt][i] : -steps[pt][i]);
          // Rejects wrapped steps: a knight on H1 (7) plus 10 gives B3 (17), 6 files away.
          if (is_ok_square(to) && SquareDistance[s][to] <= 2)
            StepAttacksBB[make_piece(c, pt)][s] |= SquareBB[to];
        }

  init_sliders(RookTable, RookAttacks, RookMasks, RookMagics, RookDeltas);
  init_sliders(BishopTable, BishopAttacks, BishopMasks, BishopMagics, BishopDeltas);

  for (Square s1 = SQ_A1; s1 <= SQ_H8; s1++) {
    PseudoAttacks[BISHOP][s1] = attacks_bb_bishop(s1, 0);
    PseudoAttacks[ROOK][s1] = attacks_bb_rook(s1, 0);
    PseudoAttacks[QUEEN][s1] = PseudoAttacks[BISHOP][s1] | PseudoAttacks[ROOK][s1];

    for (PieceType pt : {BISHOP, ROOK})
      for (Square s2 = SQ_A1; s2 <= SQ_H8; s2++) {
        if (!(PseudoAttacks[pt][s1] & SquareBB[s2])) continue;
        // Neither square attacks itself, so the intersection lacks both ends and they are added
        // back. The result runs from edge to edge, beyond both squares.
        LineBB[s1][s2] = (attacks_bb(pt, s1, 0) & attacks_bb(pt, s2, 0)) | SquareBB[s1] | SquareBB[s2];
        // Each square blocks the other's ray, so only the squares strictly between remain: A2 and
        // A3 for A1 and A4, none for neighbours.
        BetweenBB[s1][s2] = attacks_bb(pt, s1, SquareBB[s2]) & attacks_bb(pt, s2, SquareBB[s1]);
      }
  }
}
