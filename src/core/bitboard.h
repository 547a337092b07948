// Bitboard tables and slider attacks: every attack, line, distance and pawn-span question is a lookup.
// Slider attacks index dense per-square tables, by bit extract where the build has it, else by magics.
#pragma once

// The instruction set is fixed when the engine is built: the compiler's target macros choose the
// slider index (parallel bit extract or multiply-and-shift) and the population count (instruction
// or a portable bit count). Both index schemes fill the same per-square blocks with the same sets.
#if defined(__BMI2__)
#define VIREO_PEXT 1
#include <immintrin.h>
#else
#define VIREO_PEXT 0
#endif
#if defined(__POPCNT__) || defined(__aarch64__) || defined(__wasm__)
#define VIREO_HW_POPCOUNT 1
#else
#define VIREO_HW_POPCOUNT 0
#endif

#include "core/types.h"

// The banner's name for the instruction set of this build (after the version).
#if defined(__wasm_simd128__) && defined(__EMSCRIPTEN_PTHREADS__)
constexpr const char* ArchSuffix = " WASM SIMD THREADS";
#elif defined(__wasm_simd128__)
constexpr const char* ArchSuffix = " WASM SIMD";
#elif defined(__wasm__)
constexpr const char* ArchSuffix = " WASM";
#elif defined(__aarch64__)
constexpr const char* ArchSuffix = " ARM64";
#elif VIREO_PEXT
constexpr const char* ArchSuffix = " 64 BMI2";
#elif VIREO_HW_POPCOUNT
constexpr const char* ArchSuffix = " 64 POPCNT";
#else
constexpr const char* ArchSuffix = " 64";
#endif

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

// Multiply-and-shift index of one square's block: ((occ & mask) * magic) >> shift gives a distinct
// index below 2^popcount(mask) for every occupancy that yields a distinct attack set. The multipliers
// come from a seeded search (tools/magics); the index is used only in builds without the bit extract.
struct SliderMagic {
  Bitboard mask;
  Bitboard magic;
  Bitboard* attacks;
  unsigned shift;
};
extern SliderMagic RookMagics[64];
extern SliderMagic BishopMagics[64];

// Fills every table above; part of the start-up sequence, before any position is set.
void bitboards_init();

#if VIREO_HW_POPCOUNT
inline int popcount(Bitboard b) { return __builtin_popcountll(b); }
#else
// Portable bit count (without -mpopcnt the builtin becomes a library call).
inline int popcount(Bitboard b) {
  b = b - ((b >> 1) & 0x5555555555555555ULL);
  b = (b & 0x3333333333333333ULL) + ((b >> 2) & 0x3333333333333333ULL);
  b = (b + (b >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return int((b * 0x0101010101010101ULL) >> 56);
}
#endif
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

#if VIREO_PEXT
inline unsigned slider_index_rook(Square s, Bitboard occ) { return unsigned(_pext_u64(occ, RookMasks[s])); }
inline unsigned slider_index_bishop(Square s, Bitboard occ) { return unsigned(_pext_u64(occ, BishopMasks[s])); }
inline Bitboard attacks_bb_rook(Square s, Bitboard occ) { return RookAttacks[s][slider_index_rook(s, occ)]; }
inline Bitboard attacks_bb_bishop(Square s, Bitboard occ) { return BishopAttacks[s][slider_index_bishop(s, occ)]; }
#else
inline unsigned magic_index(const SliderMagic& m, Bitboard occ) { return unsigned(((occ & m.mask) * m.magic) >> m.shift); }
inline unsigned slider_index_rook(Square s, Bitboard occ) { return magic_index(RookMagics[s], occ); }
inline unsigned slider_index_bishop(Square s, Bitboard occ) { return magic_index(BishopMagics[s], occ); }
inline Bitboard attacks_bb_rook(Square s, Bitboard occ) {
  const SliderMagic& m = RookMagics[s];
  return m.attacks[magic_index(m, occ)];
}
inline Bitboard attacks_bb_bishop(Square s, Bitboard occ) {
  const SliderMagic& m = BishopMagics[s];
  return m.attacks[magic_index(m, occ)];
}
#endif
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
