// Zobrist keys and the additive material signature.
#include "position/position.h"

Zobrist zob;

// Bits 0-7 count all pieces, one 4-bit field per kind of piece from bit 8, and the top 16 bits carry
// per-piece hash words that spread signatures over the material hash table.
const Key mat_key[16] = {
    0,
    0x5CED000000000101ULL, 0xE173000000001001ULL, 0xD64D000000010001ULL,
    0xAB88000000100001ULL, 0x680B000001000001ULL, 0x0000000000000001ULL,
    0, 0,
    0xF219000010000001ULL, 0xBB14000100000001ULL, 0x58DF001000000001ULL,
    0xA15F010000000001ULL, 0x7C94100000000001ULL, 0x0000000000000001ULL,
    0};

namespace {

// xorshift64*: the keys, and with them every node count, are the same in every run.
uint64_t prng_state;

uint64_t prng_rand() {
  uint64_t s = prng_state;
  s ^= s >> 12;
  s ^= s << 25;
  s ^= s >> 27;
  prng_state = s;
  return s * 2685821657736338717ULL;
}

}  // namespace

void zobrist_init() {
  prng_state = 1070372;
  zob = Zobrist{};
  for (Color c = WHITE; c <= BLACK; c++)
    for (PieceType pt = PAWN; pt <= KING; pt++)
      for (Square s = SQ_A1; s <= SQ_H8; s++) zob.psq[make_piece(c, pt)][s] = prng_rand();
  for (File f = FILE_A; f <= FILE_H; f++) zob.enpassant[f] = prng_rand();
  for (int cr = 0; cr < 16; cr++) {
    for (int b = 0; b < 4; b++) {
      if (!(cr & (1 << b))) continue;
      Key k = zob.castling[1 << b];
      zob.castling[cr] ^= k ? k : prng_rand();
    }
  }
  zob.side = prng_rand();
  zob.noPawns = prng_rand();
}
