// Prints the slider magic multipliers compiled into the engine (src/core/bitboard.cpp).
// A seeded search: the same seed always gives the same table. Build and run:
//   g++ -O2 -std=c++20 -o /tmp/find_magics tools/magics/find_magics.cpp && /tmp/find_magics
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using Bitboard = uint64_t;

uint64_t next(uint64_t* s) {
  *s ^= *s >> 12;
  *s ^= *s << 25;
  *s ^= *s >> 27;
  return *s * 2685821657736338717ULL;
}

// Ray walk from s in the four directions; each ray ends on the first occupied square.
Bitboard attacks(int s, Bitboard occ, const int dirs[4][2]) {
  Bitboard b = 0;
  for (int i = 0; i < 4; i++)
    for (int f = s % 8 + dirs[i][0], r = s / 8 + dirs[i][1]; f >= 0 && f < 8 && r >= 0 && r < 8;
         f += dirs[i][0], r += dirs[i][1]) {
      b |= 1ULL << (8 * r + f);
      if (occ & (1ULL << (8 * r + f))) break;
    }
  return b;
}

// The relevant occupancy: the empty-board attacks without the board edges beyond the square's lines.
Bitboard mask_of(int s, const int dirs[4][2]) {
  Bitboard rank1 = 0xFF, rank8 = rank1 << 56, fileA = 0x0101010101010101ULL, fileH = fileA << 7;
  Bitboard edges = ((rank1 | rank8) & ~(rank1 << (8 * (s / 8)))) | ((fileA | fileH) & ~(fileA << (s % 8)));
  return attacks(s, 0, dirs) & ~edges;
}

void search(const char* name, const int dirs[4][2], uint64_t seed) {
  std::printf("const Bitboard %s[64] = {\n", name);
  std::vector<Bitboard> occ, ref, table(4096);
  std::vector<unsigned> epoch(4096, 0);
  unsigned attempt = 0;
  for (int s = 0; s < 64; s++) {
    Bitboard mask = mask_of(s, dirs);
    int bits = __builtin_popcountll(mask);
    occ.clear();
    ref.clear();
    Bitboard b = 0;
    do {
      occ.push_back(b);
      ref.push_back(attacks(s, b, dirs));
      b = (b - mask) & mask;
    } while (b);
    for (;;) {
      Bitboard magic = next(&seed) & next(&seed) & next(&seed);
      if (__builtin_popcountll((mask * magic) >> 56) < 6) continue;
      attempt++;
      size_t i = 0;
      for (; i < occ.size(); i++) {
        unsigned idx = unsigned(((occ[i] & mask) * magic) >> (64 - bits));
        if (epoch[idx] != attempt) {
          epoch[idx] = attempt;
          table[idx] = ref[i];
        } else if (table[idx] != ref[i]) {
          break;
        }
      }
      if (i == occ.size()) {
        std::printf("%s0x%016llxULL,%s", s % 4 ? " " : "    ", (unsigned long long)magic, s % 4 == 3 ? "\n" : "");
        break;
      }
    }
  }
  std::printf("};\n");
}

}  // namespace

int main() {
  const int rook[4][2] = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}};
  const int bishop[4][2] = {{1, 1}, {1, -1}, {-1, -1}, {-1, 1}};
  search("RookMagicNumbers", rook, 0x9E3779B97F4A7C15ULL);
  search("BishopMagicNumbers", bishop, 0xD1B54A32D192ED03ULL);
  return 0;
}
