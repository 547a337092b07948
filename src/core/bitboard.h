// Bitboard tables and slider attacks: every attack, line, distance and pawn-span question is a lookup.
// Slider attacks index dense per-square tables with a parallel bit extract of the occupancy.
#pragma once

#include <immintrin.h>

#include "core/types.h"

constexpr Bitboard DarkSquares = 0xAA55AA55AA55AA55ULL;
constexpr Bitboard FileABB = 0x0101010101010101ULL;
constexpr Bitboard FileHBB = FileABB << 7;
constexpr Bitboard Rank1BB = 0xFFULL;
constexpr Bitboard Rank8BB = Rank1BB << 56;
constexpr Bitboard rank_mask(Rank r) { return Rank1BB << (8 * r); }
constexpr Bitboard file_mask(File f) { return FileABB << f; }

extern Bitboard SquareBB[64];
extern Bitboard FileBB[8];
extern Bitboard RankBB[8];
extern Bitboard AdjacentFilesBB[8];
extern Bitboard InFrontBB[2][8];
extern Bitboard ForwardBB[2][64];
extern Bitboard PawnAttackSpan[2][64];
extern Bitboard PassedPawnMask[2][64];
extern int SquareDistance[64][64];
extern Bitboard DistanceRingBB[64][8];
extern Bitboard StepAttacksBB[16][64];
extern Bitboard PseudoAttacks[8][64];
extern Bitboard BetweenBB[64][64];
extern Bitboard LineBB[64][64];
extern Bitboard RookMasks[64];
extern Bitboard BishopMasks[64];
extern Bitboard* RookAttacks[64];
extern Bitboard* BishopAttacks[64];
extern Bitboard RookTable[102400];
extern Bitboard BishopTable[5248];
extern const int RookDeltas[4];
extern const int BishopDeltas[4];

// Fills every table above; part of the start-up sequence, before any position is set.
void bitboards_init();

inline int popcount(Bitboard b) { return __builtin_popcountll(b); }
inline Square lsb(Bitboard b) { return __builtin_ctzll(b); }
inline Square msb(Bitboard b) { return 63 ^ __builtin_clzll(b); }
inline Square pop_lsb(Bitboard* b) {
  Square s = lsb(*b);
  *b &= *b - 1;
  return s;
}
inline bool more_than_one(Bitboard b) { return b & (b - 1); }

inline Bitboard sq_bb(Square s) { return SquareBB[s]; }
inline Bitboard file_bb(Square s) { return FileBB[file_of(s)]; }
inline Bitboard rank_bb(Square s) { return RankBB[rank_of(s)]; }

inline int distance(Square a, Square b) { return SquareDistance[a][b]; }
inline int file_distance(Square a, Square b) {
  int d = file_of(a) - file_of(b);
  return d < 0 ? -d : d;
}
inline int rank_distance(Square a, Square b) {
  int d = rank_of(a) - rank_of(b);
  return d < 0 ? -d : d;
}

inline unsigned bmi2_index_rook(Square s, Bitboard occ) { return unsigned(_pext_u64(occ, RookMasks[s])); }
inline unsigned bmi2_index_bishop(Square s, Bitboard occ) { return unsigned(_pext_u64(occ, BishopMasks[s])); }

inline Bitboard attacks_bb_rook(Square s, Bitboard occ) { return RookAttacks[s][bmi2_index_rook(s, occ)]; }
inline Bitboard attacks_bb_bishop(Square s, Bitboard occ) { return BishopAttacks[s][bmi2_index_bishop(s, occ)]; }
inline Bitboard attacks_bb_queen(Square s, Bitboard occ) {
  return attacks_bb_rook(s, occ) | attacks_bb_bishop(s, occ);
}

// Attacks of a piece type (not pawns) from s with occupancy occ.
inline Bitboard attacks_bb(PieceType pt, Square s, Bitboard occ) {
  switch (pt) {
    case BISHOP: return attacks_bb_bishop(s, occ);
    case ROOK: return attacks_bb_rook(s, occ);
    case QUEEN: return attacks_bb_queen(s, occ);
    default: return StepAttacksBB[pt][s];
  }
}

inline Bitboard pawn_attacks_bb(Color c, Square s) { return StepAttacksBB[make_piece(c, PAWN)][s]; }

inline bool aligned(Square s1, Square s2, Square s3) { return LineBB[s1][s2] & sq_bb(s3); }

// Shift a whole set one step in a direction; squares falling off the board's edges are dropped.
enum : int { NORTH = 8, SOUTH = -8, EAST = 1, WEST = -1,
             NORTH_EAST = 9, NORTH_WEST = 7, SOUTH_EAST = -7, SOUTH_WEST = -9 };
template <int D>
constexpr Bitboard shift_bb(Bitboard b) {
  return D == NORTH ? b << 8
       : D == SOUTH ? b >> 8
       : D == EAST ? (b & ~FileHBB) << 1
       : D == WEST ? (b & ~FileABB) >> 1
       : D == NORTH_EAST ? (b & ~FileHBB) << 9
       : D == NORTH_WEST ? (b & ~FileABB) << 7
       : D == SOUTH_EAST ? (b & ~FileHBB) >> 7
       : D == SOUTH_WEST ? (b & ~FileABB) >> 9
       : 0;
}

// Squares attacked by all pawns of colour c in the set b.
template <Color C>
constexpr Bitboard pawn_attacks_set(Bitboard b) {
  return C == WHITE ? shift_bb<NORTH_WEST>(b) | shift_bb<NORTH_EAST>(b)
                    : shift_bb<SOUTH_WEST>(b) | shift_bb<SOUTH_EAST>(b);
}
