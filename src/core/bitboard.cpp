// Start-up construction of the bitboard tables, including the dense slider tables indexed by pext.
#include "core/bitboard.h"

#include <initializer_list>

Bitboard SquareBB[64];
Bitboard FileBB[8];
Bitboard RankBB[8];
Bitboard AdjacentFilesBB[8];
Bitboard InFrontBB[2][8];
Bitboard ForwardBB[2][64];
Bitboard PawnAttackSpan[2][64];
Bitboard PassedPawnMask[2][64];
int SquareDistance[64][64];
Bitboard DistanceRingBB[64][8];
Bitboard StepAttacksBB[16][64];
Bitboard PseudoAttacks[8][64];
Bitboard BetweenBB[64][64];
Bitboard LineBB[64][64];
Bitboard RookMasks[64];
Bitboard BishopMasks[64];
Bitboard* RookAttacks[64];
Bitboard* BishopAttacks[64];
Bitboard RookTable[102400];
Bitboard BishopTable[5248];
const int RookDeltas[4] = {8, 1, -8, -1};
const int BishopDeltas[4] = {9, -7, -9, 7};

namespace {

// Ray walk used only while building the tables; a ray stops after the first occupied square.
Bitboard sliding_attack(const int deltas[4], Square s, Bitboard occ) {
  Bitboard attack = 0;
  for (int i = 0; i < 4; i++) {
    int d = deltas[i];
    for (Square t = s + d; is_ok_square(t) && SquareDistance[t][t - d] == 1; t += d) {
      attack |= SquareBB[t];
      if (occ & SquareBB[t]) break;
    }
  }
  return attack;
}

using IndexFn = unsigned (*)(Square, Bitboard);

void init_bmi2(Bitboard table[], Bitboard* attacks[], Bitboard masks[], const int deltas[4], IndexFn index) {
  Bitboard* write = table;
  for (Square s = SQ_A1; s <= SQ_H8; s++) {
    attacks[s] = write;
    // Edge squares never block anything beyond them, unless s itself lies on that edge line.
    Bitboard edges = ((RankBB[RANK_1] | RankBB[RANK_8]) & ~RankBB[rank_of(s)]) |
                     ((FileBB[FILE_A] | FileBB[FILE_H]) & ~FileBB[file_of(s)]);
    masks[s] = sliding_attack(deltas, s, 0) & ~edges;
    Bitboard b = 0;
    size_t size = 0;
    do {
      attacks[s][index(s, b)] = sliding_attack(deltas, s, b);
      size++;
      b = (b - masks[s]) & masks[s];
    } while (b);
    write += size;
  }
}

}  // namespace

void bitboards_init() {
  for (Square s = SQ_A1; s <= SQ_H8; s++) SquareBB[s] = 1ULL << s;
  for (File f = FILE_A; f <= FILE_H; f++) FileBB[f] = f > FILE_A ? FileBB[f - 1] << 1 : FileABB;
  for (Rank r = RANK_1; r <= RANK_8; r++) RankBB[r] = r > RANK_1 ? RankBB[r - 1] << 8 : Rank1BB;
  for (File f = FILE_A; f <= FILE_H; f++)
    AdjacentFilesBB[f] = (f > FILE_A ? FileBB[f - 1] : 0) | (f < FILE_H ? FileBB[f + 1] : 0);

  InFrontBB[BLACK][RANK_1] = 0;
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
        int d = fd > rd ? fd : rd;
        SquareDistance[s1][s2] = d;
        DistanceRingBB[s1][d - 1] |= SquareBB[s2];
      }

  static const int steps[7][9] = {
      {}, {7, 9}, {17, 15, 10, 6, -6, -10, -15, -17}, {}, {}, {}, {9, 7, -7, -9, 8, 1, -1, -8}};
  for (Color c = WHITE; c <= BLACK; c++)
    for (PieceType pt = PAWN; pt <= KING; pt++)
      for (Square s = SQ_A1; s <= SQ_H8; s++)
        for (int i = 0; steps[pt][i]; i++) {
          Square to = s + (c == WHITE ? steps[pt][i] : -steps[pt][i]);
          if (is_ok_square(to) && SquareDistance[s][to] <= 2)
            StepAttacksBB[make_piece(c, pt)][s] |= SquareBB[to];
        }

  init_bmi2(RookTable, RookAttacks, RookMasks, RookDeltas, bmi2_index_rook);
  init_bmi2(BishopTable, BishopAttacks, BishopMasks, BishopDeltas, bmi2_index_bishop);

  for (Square s1 = SQ_A1; s1 <= SQ_H8; s1++) {
    PseudoAttacks[BISHOP][s1] = attacks_bb_bishop(s1, 0);
    PseudoAttacks[ROOK][s1] = attacks_bb_rook(s1, 0);
    PseudoAttacks[QUEEN][s1] = PseudoAttacks[BISHOP][s1] | PseudoAttacks[ROOK][s1];

    for (PieceType pt : {BISHOP, ROOK})
      for (Square s2 = SQ_A1; s2 <= SQ_H8; s2++) {
        if (!(PseudoAttacks[pt][s1] & SquareBB[s2])) continue;
        LineBB[s1][s2] = (attacks_bb(pt, s1, 0) & attacks_bb(pt, s2, 0)) | SquareBB[s1] | SquareBB[s2];
        BetweenBB[s1][s2] = attacks_bb(pt, s1, SquareBB[s2]) & attacks_bb(pt, s2, SquareBB[s1]);
      }
  }
}
