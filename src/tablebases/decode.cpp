// Reading table files: the piece and pawn headers, the decoder of each value stream (pair dictionary
// and canonical prefix code), the value maps, and decompressing the value at an index. Every offset and
// length a file holds is checked against the file's size here, so that no lookup leaves the mapping.
#include <cstdlib>
#include <cstring>

#include "core/bytes.h"
#include "tablebases/tbcore.h"

namespace {

const uint8_t WdlMagic[4] = {0x71, 0xE8, 0x23, 0x5D};
const uint8_t DtzMagic[4] = {0xD7, 0x66, 0x0C, 0xA5};

// Big-endian bytes at base + pos .. pos + n - 1, those at or beyond avail read as zero; only a stream
// that runs off the end of the file gets here.
uint64_t read_be_clipped(const uint8_t* base, size_t pos, int n, size_t avail) {
  uint64_t v = 0;
  for (int i = 0; i < n; i++) v = v << 8 | (pos + i < avail ? base[pos + i] : 0);
  return v;
}

// A cursor over the file that refuses to step outside it.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos;
  bool ok;
};

const uint8_t* take(Reader* r, uint64_t n) {
  if (!r->ok || n > r->size - r->pos) {
    r->ok = false;
    return nullptr;
  }
  const uint8_t* p = r->data + r->pos;
  r->pos += size_t(n);
  return p;
}

void pad_to(Reader* r, size_t align) {
  size_t rem = r->pos % align;
  if (rem) take(r, align - rem);
}

struct AreaSizes {
  uint64_t index, size, data;
};

// Fills symLen of sym and its children. A symbol expands to at most 256 values, so a chain deeper than
// that (or a loop) can only come from a damaged file.
bool calc_symlen(PairsInfo* d, uint32_t sym, uint8_t* done, int depth) {
  if (done[sym]) return true;
  if (depth > 256) return false;
  const uint8_t* w = d->symPat + 3 * sym;
  uint32_t left = w[0] | uint32_t(w[1] & 0xF) << 8;
  uint32_t right = w[1] >> 4 | uint32_t(w[2]) << 4;
  if (right == 0xFFF) {
    d->symLen[sym] = 0;
  } else {
    if (left >= d->numSyms || right >= d->numSyms) return false;
    if (!calc_symlen(d, left, done, depth + 1) || !calc_symlen(d, right, done, depth + 1)) return false;
    uint32_t len = uint32_t(d->symLen[left]) + d->symLen[right] + 1;
    if (len > 255) return false;
    d->symLen[sym] = uint8_t(len);
  }
  done[sym] = 1;
  return true;
}

// Reads one decoder header at the cursor. A WDL decoder must only ever produce values 0..4.
PairsInfo* setup_pairs(Reader* r, uint64_t tableSize, AreaSizes* sizes, uint8_t* flags, bool wdl) {
  const uint8_t* h = take(r, 1);
  if (!h) return nullptr;
  *flags = h[0];
  *sizes = {0, 0, 0};

  if (h[0] & 0x80) {
    const uint8_t* v = take(r, 1);
    if (!v || (wdl && v[0] > 4)) return nullptr;
    PairsInfo* d = static_cast<PairsInfo*>(std::calloc(1, sizeof(PairsInfo)));
    if (!d) return nullptr;
    d->idxBits = 0;
    d->minLen = wdl ? v[0] : 0;
    d->tableSize = tableSize;
    return d;
  }

  const uint8_t* f = take(r, 9);
  if (!f) return nullptr;
  int blockSize = f[0], idxBits = f[1], extra = f[2];
  uint32_t realNumBlocks = read_le32(f + 3);
  int maxLen = f[7], minLen = f[8];
  // The refill of the bit buffer keeps at least 32 valid bits, so no code may be longer.
  if (minLen < 1 || maxLen < minLen || maxLen > 32 || idxBits < 1 || idxBits > 32 || blockSize > 32 ||
      realNumBlocks == 0 || tableSize == 0)
    return nullptr;
  int lengths = maxLen - minLen + 1;
  const uint8_t* offset = take(r, 2 * uint64_t(lengths));
  const uint8_t* n = take(r, 2);
  if (!n) return nullptr;
  uint32_t numSyms = read_le16(n);
  const uint8_t* symPat = take(r, 3 * uint64_t(numSyms));
  if (!symPat || numSyms == 0) return nullptr;
  if (numSyms & 1) take(r, 1);
  if (!r->ok) return nullptr;

  PairsInfo* d = static_cast<PairsInfo*>(std::calloc(1, sizeof(PairsInfo) + 2 * size_t(numSyms)));
  if (!d) return nullptr;
  d->symLen = reinterpret_cast<uint8_t*>(d + 1);
  uint8_t* done = d->symLen + numSyms;
  d->offset = offset;
  d->symPat = symPat;
  d->numSyms = numSyms;
  d->blockSize = blockSize;
  d->idxBits = idxBits;
  d->minLen = minLen;
  d->maxLen = maxLen;
  d->realNumBlocks = realNumBlocks;
  d->sizeEntries = realNumBlocks + uint32_t(extra);
  d->tableSize = tableSize;
  d->fileEnd = r->data + r->size;

  for (uint32_t s = 0; s < numSyms; s++) {
    if (!calc_symlen(d, s, done, 0)) {
      std::free(d);
      return nullptr;
    }
    const uint8_t* w = symPat + 3 * s;
    if (wdl && (w[1] >> 4 | uint32_t(w[2]) << 4) == 0xFFF && w[0] > 4) {
      std::free(d);
      return nullptr;
    }
  }

  d->base[lengths - 1] = 0;
  for (int i = lengths - 2; i >= 0; i--)
    d->base[i] = (d->base[i + 1] + read_le16(offset + 2 * i) - read_le16(offset + 2 * (i + 1))) / 2;
  for (int i = 0; i < lengths; i++) d->base[i] <<= 64 - (minLen + i);

  sizes->index = 6 * ((tableSize + (uint64_t(1) << idxBits) - 1) >> idxBits);
  sizes->size = 2 * uint64_t(d->sizeEntries);
  sizes->data = uint64_t(realNumBlocks) << blockSize;
  return d;
}

// Gives the stored areas of one decoder their place in the file.
bool place_areas(Reader* r, PairsInfo* const* pairs, const AreaSizes* sizes, int count, TbLayout* layout) {
  if (layout) layout->indexStart = r->pos;
  for (int i = 0; i < count; i++) {
    const uint8_t* p = take(r, sizes[i].index);
    if (pairs[i]) pairs[i]->indexTable = p;
  }
  if (layout) layout->sizeStart = r->pos;
  for (int i = 0; i < count; i++) {
    const uint8_t* p = take(r, sizes[i].size);
    if (pairs[i]) pairs[i]->sizeTable = p;
  }
  for (int i = 0; i < count; i++) {
    pad_to(r, 64);
    if (i == 0 && layout) layout->dataStart = r->pos;
    const uint8_t* p = take(r, sizes[i].data);
    if (pairs[i]) pairs[i]->blockData = p;
  }
  if (layout) layout->dataEnd = r->pos;
  return r->ok;
}

// A side's piece order must list exactly the table's pieces, equal pieces side by side (the probe
// lists the squares of one piece kind in one run), and for pawn tables the leading pawns first and
// the other colour's pawns next.
bool valid_order(const uint8_t* order, int num, const int* counts, int leadPawn, const uint8_t* pawnCount) {
  int seen[16] = {};
  for (int i = 0; i < num; i++) {
    int pc = order[i];
    if (i > 0 && pc != order[i - 1] && seen[pc]) return false;
    seen[pc]++;
  }
  for (int pc = 0; pc < 16; pc++)
    if (seen[pc] != counts[pc]) return false;
  if (leadPawn) {
    for (int i = 0; i < pawnCount[0]; i++)
      if (order[i] != leadPawn) return false;
    for (int i = pawnCount[0]; i < pawnCount[0] + pawnCount[1]; i++)
      if (order[i] != (leadPawn ^ 8)) return false;
  }
  return true;
}

// Every factor the index computation multiplies by must have been given a value.
bool factors_set(const uint64_t* factors, const uint8_t* groupSize, int num) {
  for (int i = 0; i < num; i += groupSize[i])
    if (!factors[i]) return false;
  return true;
}

int leading_pawn(const int* counts, const uint8_t* pawnCount) {
  return counts[W_PAWN] == pawnCount[0] ? W_PAWN : B_PAWN;
}

// The piece codes of a header: side 0 in the low nibbles, side 1 in the high ones.
void read_order(const uint8_t* codes, int num, uint8_t* side0, uint8_t* side1) {
  for (int i = 0; i < num; i++) {
    side0[i] = codes[i] & 0xF;
    if (side1) side1[i] = codes[i] >> 4;
  }
}

bool setup_coder_piece(TbCoder* c, const uint8_t* order, int lead, int num, int encType, const int* counts,
                       uint64_t* tableSize) {
  *c = TbCoder{};
  std::memcpy(c->pieceOrder, order, size_t(num));
  if (!valid_order(c->pieceOrder, num, counts, 0, nullptr)) return false;
  set_norm_piece(c->pieceOrder, num, encType, c->groupSize);
  *tableSize = calc_factors_piece(c->factors, num, lead, c->groupSize, encType);
  return factors_set(c->factors, c->groupSize, num);
}

bool setup_coder_pawn(TbCoder* c, const uint8_t* order, int lead, int lead2, int num, const uint8_t* pawnCount,
                      const int* counts, int file, uint64_t* tableSize) {
  *c = TbCoder{};
  std::memcpy(c->pieceOrder, order, size_t(num));
  if (!valid_order(c->pieceOrder, num, counts, leading_pawn(counts, pawnCount), pawnCount)) return false;
  set_norm_pawn(c->pieceOrder, num, pawnCount, c->groupSize);
  *tableSize = calc_factors_pawn(c->factors, num, lead, lead2, c->groupSize, file);
  return factors_set(c->factors, c->groupSize, num);
}

bool wdl_parse(WdlTable* t, const uint8_t* data, size_t size, TbLayout* layout) {
  Reader r{data, size, 0, true};
  const uint8_t* head = take(&r, 5);
  if (!head || std::memcmp(head, WdlMagic, 4)) return false;
  int split = head[4] & 1;
  int files = t->hasPawns && (head[4] & 2) ? 4 : 1;
  int sides = split ? 2 : 1;
  int num = t->num;
  if (num < 2 || num > TB_PIECES) return false;
  int counts[16];
  tb_material_counts(t->key, counts);
  uint64_t tableSize[4][2] = {};

  if (!t->hasPawns) {
    const uint8_t* h = take(&r, 1 + uint64_t(num));
    if (!h) return false;
    uint8_t order[2][TB_PIECES];
    read_order(h + 1, num, order[0], order[1]);
    for (int s = 0; s < sides; s++)
      if (!setup_coder_piece(&t->coder[0][s], order[s], s ? h[0] >> 4 : h[0] & 0xF, num, t->encType, counts,
                             &tableSize[0][s]))
        return false;
  } else {
    bool otherPawns = t->pawnCount[1] > 0;
    for (int f = 0; f < 4; f++) {
      const uint8_t* h = take(&r, 1 + uint64_t(otherPawns) + uint64_t(num));
      if (!h) return false;
      uint8_t order[2][TB_PIECES];
      read_order(h + 1 + otherPawns, num, order[0], order[1]);
      for (int s = 0; s < sides; s++) {
        int lead = s ? h[0] >> 4 : h[0] & 0xF;
        int lead2 = otherPawns ? (s ? h[1] >> 4 : h[1] & 0xF) : 15;
        if (!setup_coder_pawn(&t->coder[f][s], order[s], lead, lead2, num, t->pawnCount, counts, f,
                              &tableSize[f][s]))
          return false;
      }
    }
  }
  pad_to(&r, 2);
  if (layout) layout->headerEnd = r.pos;

  PairsInfo* pairs[8] = {};
  AreaSizes sizes[8];
  int count = 0;
  for (int f = 0; f < files; f++)
    for (int s = 0; s < sides; s++, count++) {
      uint8_t flags;
      pairs[count] = t->coder[f][s].pairs = setup_pairs(&r, tableSize[f][s], &sizes[count], &flags, true);
      if (!pairs[count]) return false;
    }
  if (layout) layout->decodersEnd = r.pos;
  return place_areas(&r, pairs, sizes, count, layout);
}

bool dtz_parse(DtzTable* t, const uint8_t* data, size_t size, TbLayout* layout) {
  Reader r{data, size, 0, true};
  const uint8_t* head = take(&r, 5);
  if (!head || std::memcmp(head, DtzMagic, 4)) return false;
  int files = t->hasPawns && (head[4] & 2) ? 4 : 1;
  int num = t->num;
  if (num < 2 || num > TB_PIECES) return false;
  int counts[16];
  tb_material_counts(t->key, counts);
  uint64_t tableSize[4] = {};

  if (!t->hasPawns) {
    const uint8_t* h = take(&r, 1 + uint64_t(num));
    if (!h) return false;
    uint8_t order[TB_PIECES];
    read_order(h + 1, num, order, nullptr);
    if (!setup_coder_piece(&t->coder[0], order, h[0] & 0xF, num, t->encType, counts, &tableSize[0]))
      return false;
  } else {
    bool otherPawns = t->pawnCount[1] > 0;
    for (int f = 0; f < 4; f++) {
      const uint8_t* h = take(&r, 1 + uint64_t(otherPawns) + uint64_t(num));
      if (!h) return false;
      uint8_t order[TB_PIECES];
      read_order(h + 1 + otherPawns, num, order, nullptr);
      if (!setup_coder_pawn(&t->coder[f], order, h[0] & 0xF, otherPawns ? h[1] & 0xF : 15, num, t->pawnCount,
                            counts, f, &tableSize[f]))
        return false;
    }
  }
  pad_to(&r, 2);
  if (layout) layout->headerEnd = r.pos;

  PairsInfo* pairs[4] = {};
  AreaSizes sizes[4];
  for (int f = 0; f < files; f++) {
    pairs[f] = t->coder[f].pairs = setup_pairs(&r, tableSize[f], &sizes[f], &t->flags[f], false);
    if (!pairs[f]) return false;
  }

  size_t mapBase = r.pos;
  t->valueMap = data + mapBase;
  for (int f = 0; f < files; f++) {
    if (!(t->flags[f] & 2)) continue;
    for (int m = 0; m < 4; m++) {
      const uint8_t* n = take(&r, 1);
      if (!n || !take(&r, n[0]) || r.pos - mapBase > 0xFFFF) return false;
      t->mapStart[f][m] = uint16_t(n - t->valueMap + 1);
      t->mapLen[f][m] = n[0];
    }
  }
  pad_to(&r, 2);
  if (layout) layout->decodersEnd = r.pos;
  return place_areas(&r, pairs, sizes, files, layout);
}

}  // namespace

void wdl_release_decoders(WdlTable* t) {
  for (auto& file : t->coder)
    for (TbCoder& c : file) {
      std::free(c.pairs);
      c.pairs = nullptr;
    }
}

void dtz_release_decoders(DtzTable* t) {
  for (TbCoder& c : t->coder) {
    std::free(c.pairs);
    c.pairs = nullptr;
  }
}

bool wdl_setup(WdlTable* t, const uint8_t* data, size_t size, TbLayout* layout) {
  if (wdl_parse(t, data, size, layout)) return true;
  wdl_release_decoders(t);
  return false;
}

bool dtz_setup(DtzTable* t, const uint8_t* data, size_t size, TbLayout* layout) {
  if (dtz_parse(t, data, size, layout)) return true;
  dtz_release_decoders(t);
  return false;
}

int decompress_pairs(const PairsInfo* d, uint64_t idx) {
  if (!d->idxBits) return d->minLen;
  if (idx >= d->tableSize) return -1;

  uint64_t mainIdx = idx >> d->idxBits;
  int64_t lit = int64_t(idx & ((uint64_t(1) << d->idxBits) - 1)) - (int64_t(1) << (d->idxBits - 1));
  const uint8_t* entry = d->indexTable + 6 * mainIdx;
  uint32_t block = read_le32(entry);
  lit += read_le16(entry + 4);
  if (block >= d->sizeEntries) return -1;

  // The index entry points into the middle of a run of blocks; walk to the block holding the value.
  if (lit < 0) {
    do {
      if (block == 0) return -1;
      block--;
      lit += int64_t(read_le16(d->sizeTable + 2 * size_t(block))) + 1;
    } while (lit < 0);
  } else {
    while (lit > int64_t(read_le16(d->sizeTable + 2 * size_t(block)))) {
      lit -= int64_t(read_le16(d->sizeTable + 2 * size_t(block))) + 1;
      if (++block >= d->sizeEntries) return -1;
    }
  }
  if (block >= d->realNumBlocks) return -1;

  // The bit stream is read through an offset from the start of the blocks; a stream that a damaged
  // table lets run past the end of the file reads zeros there.
  const uint8_t* blocks = d->blockData;
  size_t avail = size_t(d->fileEnd - blocks);
  size_t pos = size_t(block) << d->blockSize;
  uint64_t code = pos + 8 <= avail ? read_be64(blocks + pos) : read_be_clipped(blocks, pos, 8, avail);
  pos += 8;
  int bitCnt = 0;
  const uint8_t* symLen = d->symLen;
  uint32_t sym;
  for (;;) {
    int l = 0;
    while (code < d->base[l]) l++;
    int len = l + d->minLen;
    sym = read_le16(d->offset + 2 * l) + uint32_t((code - d->base[l]) >> (64 - len));
    if (sym >= d->numSyms) return -1;
    if (lit <= symLen[sym]) break;
    lit -= int64_t(symLen[sym]) + 1;
    code <<= len;
    bitCnt += len;
    if (bitCnt >= 32) {
      bitCnt -= 32;
      uint64_t next = pos + 4 <= avail ? read_be32(blocks + pos) : read_be_clipped(blocks, pos, 4, avail);
      pos += 4;
      code |= next << bitCnt;
    }
  }

  const uint8_t* pat = d->symPat;
  while (symLen[sym]) {
    const uint8_t* w = pat + 3 * sym;
    uint32_t left = w[0] | uint32_t(w[1] & 0xF) << 8;
    if (lit <= symLen[left]) {
      sym = left;
    } else {
      lit -= int64_t(symLen[left]) + 1;
      sym = w[1] >> 4 | uint32_t(w[2]) << 4;
    }
  }
  return pat[3 * sym];
}
