// Network loading and checking, the accumulators and their refresh cache, and the integer kernels' use.
// File format (version 4, little endian; written by the trainer in tools/train, described in docs/network.md):
// "VNUE", uint32 version, hidden, king buckets, output buckets, activation (0 clipped, 1 squared
// clipped), int32 qa, qb, scale, uint8 king bucket of each square of the king's half [32] (rank * 4 +
// file - 4, files e-h), int16 ftWeights[king buckets][768][hidden], int16 ftBias[hidden],
// int16 outWeights[buckets][2 * hidden], int32 outBias[buckets], uint32 CRC-32 of all bytes before it.
#include "eval/nnue.h"

#include <array>
#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/bytes.h"
#include "eval/evaluate.h"
#include "eval/nnue_kernels.h"


namespace {

// Every network read gets its own number, so that an accumulator computed with another network (or
// with none yet: number 0) is never taken for one of the network in use.
std::atomic<uint32_t> nextNetworkId{1};

// The embedded network, read once at start-up and fixed afterwards.
NnueNetwork embeddedNetwork;
bool embeddedUsable = false;
const char* embeddedWhy = "not read";

constexpr std::array<uint32_t, 256> CrcTable = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}();

// The CRC-32 of zlib and of most archive formats, so that any tool can check a file.
uint32_t crc32(const unsigned char* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) c = CrcTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

int16_t read_i16(const unsigned char* p) { return int16_t(read_le16(p)); }

constexpr size_t HeaderBytes = 68;
constexpr size_t LegacyHeaderBytesV1 = 28;  // version 2 adds the output buckets, version 3 the activation

uint32_t fnv1a(const unsigned char* p, size_t n) {
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x01000193u;
  return h;
}

const char* activation_note(const NnueNetwork* n) { return n->activation == NnueSquaredClipped ? " (squared)" : ""; }

// Calls f with the network's hidden size as a compile-time constant, so that the kernels' loops have a
// fixed length. The loader accepts no other sizes.
template <class F>
decltype(auto) with_hidden(int hidden, F&& f) {
  static_assert(std::size(NnueHiddenSizes) == 4);
  switch (hidden) {
    case 256:
      return f(std::integral_constant<int, 256>());
    case 512:
      return f(std::integral_constant<int, 512>());
    case 768:
      return f(std::integral_constant<int, 768>());
    default:
      return f(std::integral_constant<int, 1024>());
  }
}

// The squared activations' sum is in units of qa * qa * qb: one division by qa brings it to the bias's.
int32_t output_scalar(const NnueNetwork* n, const int16_t* us, const int16_t* them, int bucket) {
  const int16_t* w2 = n->outWeights + 2 * n->hidden * bucket;
  if (n->activation == NnueSquaredClipped)
    return nnue_kernels::output_squared_scalar(us, them, w2, n->hidden, n->qa) / n->qa + n->outBias[bucket];
  return nnue_kernels::output_scalar(us, them, w2, n->outBias[bucket], n->hidden, n->qa);
}
template <int H>
int32_t output(const NnueNetwork* n, const int16_t* us, const int16_t* them, int bucket) {
  const int16_t* w2 = n->outWeights + 2 * H * bucket;
  if (n->activation == NnueSquaredClipped)
    return nnue_kernels::output_squared<H>(us, them, w2, n->qa) / n->qa + n->outBias[bucket];
  return nnue_kernels::output<H>(us, them, w2, n->outBias[bucket], n->qa);
}

// One side's view worked out once for all the pieces it sees: nnue_feature(n, c, ksq, pc, s) is
// row + piece offset + (s ^ flip).
struct View {
  int flip, row;
  uint8_t id;  // nnue_view
  Color side;
  int feature(Piece pc, Square s) const { return row + ((color_of(pc) != side) * 6 + type_of(pc) - 1) * 64 + (s ^ flip); }
};
View view_of(const NnueNetwork* n, Color c, Square ksq) {
  const int flip = nnue_flip(n, c, ksq), bucket = n->kingBucket[ksq ^ flip];
  return {flip, bucket * NnueInputs, uint8_t(bucket * 2 + (flip & 7 ? 1 : 0)), c};
}

void stamp(const NnueNetwork* n, const Position* pos, const View view[2], NnueAccumulator* acc) {
  std::memcpy(acc->board, pos->board, 64);
  acc->key = pos->st->key;
  acc->networkId = n->id;
  acc->view[WHITE] = view[WHITE].id, acc->view[BLACK] = view[BLACK].id;
}

// Every piece's row: the reference the incremental updates must equal.
template <bool Scalar>
void refresh(const NnueNetwork* n, const Position* pos, NnueAccumulator* acc) {
  int features[2][32];
  int count = 0;
  const View view[2] = {view_of(n, WHITE, king_square(pos, WHITE)), view_of(n, BLACK, king_square(pos, BLACK))};
  for (Bitboard b = pieces(pos); b && count < 32;) {
    Square s = pop_lsb(&b);
    for (Color c : {WHITE, BLACK}) features[c][count] = view[c].feature(piece_on(pos, s), s);
    count++;
  }
  for (Color c : {WHITE, BLACK}) {
    if constexpr (Scalar)
      nnue_kernels::add_rows_scalar(acc->v[c], n->ftBias, n->ftWeights, features[c], count, nullptr, 0, n->hidden);
    else
      with_hidden(n->hidden, [&](auto h) {
        nnue_kernels::add_rows<h()>(acc->v[c], n->ftBias, n->ftWeights, features[c], count, nullptr, 0);
      });
  }
  stamp(n, pos, view, acc);
}

// Colour c's sums of pos into acc->v[c] from the refresh cache's entry of c's view: that entry's board
// brought to pos's by its differing squares, then copied out.
template <int H>
void refresh_from_cache(const NnueNetwork* n, const Position* pos, const View& view, NnueRefreshCache* cache,
                        NnueAccumulator* acc) {
  const Color c = view.side;
  NnueRefreshEntry* e = &cache->entry[c][view.id];
  if (e->networkId != n->id) {
    std::memcpy(e->v, n->ftBias, sizeof(int16_t) * H);
    std::memset(e->board, 0, 64);
    e->networkId = n->id;
  }
  int add[32], sub[32];
  int nadd = 0, nsub = 0;
  for (Bitboard m = nnue_kernels::changed_squares(e->board, pos->board); m;) {
    const Square s = pop_lsb(&m);
    const Piece was = e->board[s], now = pos->board[s];
    if (was) sub[nsub++] = view.feature(was, s);
    if (now) add[nadd++] = view.feature(now, s);
  }
  nnue_kernels::add_rows<H>(e->v, e->v, n->ftWeights, add, nadd, sub, nsub);
  std::memcpy(e->board, pos->board, 64);
  std::memcpy(acc->v[c], e->v, sizeof(int16_t) * H);
}

template <int H>
void refresh_cached(const NnueNetwork* n, const Position* pos, NnueRefreshCache* cache, NnueAccumulator* acc) {
  const View view[2] = {view_of(n, WHITE, king_square(pos, WHITE)), view_of(n, BLACK, king_square(pos, BLACK))};
  for (Color c : {WHITE, BLACK}) refresh_from_cache<H>(n, pos, view[c], cache, acc);
  stamp(n, pos, view, acc);
}

// Brings acc up to date from base (possibly acc itself) by the squares whose piece differs between
// base's board and pos's, a colour whose view changed from the refresh cache; false when more than a
// few squares differ (a rebuild from the cache is then cheaper), or a view changed and there is no cache.
constexpr int MaxChanges = 8;

template <int H>
bool update_from(const NnueNetwork* n, const Position* pos, const NnueAccumulator* base, NnueAccumulator* acc,
                 NnueRefreshCache* cache) {
  const View view[2] = {view_of(n, WHITE, king_square(pos, WHITE)), view_of(n, BLACK, king_square(pos, BLACK))};
  const bool same[2] = {base->view[WHITE] == view[WHITE].id, base->view[BLACK] == view[BLACK].id};
  if ((!same[WHITE] || !same[BLACK]) && !cache) return false;
  int add[2][MaxChanges], sub[2][MaxChanges];
  int nadd = 0, nsub = 0;
  for (Bitboard m = nnue_kernels::changed_squares(base->board, pos->board); m;) {
    const Square s = pop_lsb(&m);
    const Piece was = base->board[s], now = pos->board[s];
    if (was) {
      if (nsub == MaxChanges) return false;
      for (Color c : {WHITE, BLACK}) sub[c][nsub] = view[c].feature(was, s);
      nsub++;
    }
    if (now) {
      if (nadd == MaxChanges) return false;
      for (Color c : {WHITE, BLACK}) add[c][nadd] = view[c].feature(now, s);
      nadd++;
    }
  }
  const int16_t* w = n->ftWeights;
  if (same[WHITE] && same[BLACK]) {
    // A quiet move, a capture and castling have their own unrolled kernel for both colours at once.
    int16_t* const dst[2] = {acc->v[WHITE], acc->v[BLACK]};
    const int16_t* const src[2] = {base->v[WHITE], base->v[BLACK]};
    const int* const adds[2] = {add[WHITE], add[BLACK]};
    const int* const subs[2] = {sub[WHITE], sub[BLACK]};
    if (nadd == 1 && nsub == 1)
      nnue_kernels::add_rows_both<H, 1, 1>(dst, src, w, adds, subs);
    else if (nadd == 1 && nsub == 2)
      nnue_kernels::add_rows_both<H, 1, 2>(dst, src, w, adds, subs);
    else if (nadd == 2 && nsub == 2)
      nnue_kernels::add_rows_both<H, 2, 2>(dst, src, w, adds, subs);
    else
      for (Color c : {WHITE, BLACK}) nnue_kernels::add_rows<H>(acc->v[c], base->v[c], w, add[c], nadd, sub[c], nsub);
  } else {
    for (Color c : {WHITE, BLACK}) {
      if (same[c])
        nnue_kernels::add_rows<H>(acc->v[c], base->v[c], w, add[c], nadd, sub[c], nsub);
      else
        refresh_from_cache<H>(n, pos, view[c], cache, acc);
    }
  }
  stamp(n, pos, view, acc);
  return true;
}

NnueAccumulator* entry_of(const Position* pos, const EvalCaches* caches) {
  if (!caches || !caches->nnueAccumulators || !caches->nnueStates) return nullptr;
  const ptrdiff_t idx = pos->st - caches->nnueStates;
  return idx >= 0 && idx < STATE_STACK_SIZE ? &caches->nnueAccumulators[idx] : nullptr;
}

// The header fields a network file gives, whatever its version.
struct NetworkHeader {
  size_t bytes;  // where the first-layer weights start
  uint32_t hidden, kingBuckets, buckets, activation;
  int32_t qa, qb, scale;
};

// Version 4: hidden, king buckets, output buckets, activation, qa, qb, scale, then the king bucket layout.
bool read_header(const unsigned char* p, size_t size, NetworkHeader* h, const char** why) {
  if (size < HeaderBytes + 4) return *why = "file too short", false;
  *h = {HeaderBytes,
        read_le32(p + 8),
        read_le32(p + 12),
        read_le32(p + 16),
        read_le32(p + 20),
        int32_t(read_le32(p + 24)),
        int32_t(read_le32(p + 28)),
        int32_t(read_le32(p + 32))};
  return true;
}

// Versions 1-3: inputs, hidden, qa, qb, scale, from version 2 the output buckets, from version 3 the
// activation (clipped before it); no king buckets, no mirror, and an FNV-1a checksum.
bool read_legacy_header(const unsigned char* p, size_t size, uint32_t version, NetworkHeader* h, const char** why) {
  const size_t bytes = LegacyHeaderBytesV1 + 4 * (version - 1);
  if (size < bytes + 4) return *why = "file too short", false;
  if (read_le32(p + 8) != uint32_t(NnueInputs)) return *why = "unexpected number of inputs", false;
  *h = {bytes,
        read_le32(p + 12),
        1,
        version == 1 ? 1 : read_le32(p + LegacyHeaderBytesV1),
        version < 3 ? uint32_t(NnueClipped) : read_le32(p + LegacyHeaderBytesV1 + 4),
        int32_t(read_le32(p + 16)),
        int32_t(read_le32(p + 20)),
        int32_t(read_le32(p + 24))};
  return true;
}

bool is_hidden_size(uint32_t h) {
  for (int s : NnueHiddenSizes)
    if (h == uint32_t(s)) return true;
  return false;
}

}  // namespace

bool nnue_load(NnueNetwork* n, const void* data, size_t size, const char** why) {
  const auto* p = static_cast<const unsigned char*>(data);
  const char* dummy;
  if (!why) why = &dummy;
  if (!p || size < 12) return *why = "file too short", false;
  if (std::memcmp(p, "VNUE", 4)) return *why = "not a network file (bad magic)", false;
  const uint32_t version = read_le32(p + 4);
  if (version < 1 || version > NnueVersion) return *why = "unsupported version (this engine reads versions 1-4)", false;
  const bool early = version < NnueVersion;
  NetworkHeader h;
  if (!(early ? read_legacy_header(p, size, version, &h, why) : read_header(p, size, &h, why))) return false;
  const size_t header = h.bytes;
  const uint32_t hidden = h.hidden, kingBuckets = h.kingBuckets, buckets = h.buckets, activation = h.activation;
  const int32_t qa = h.qa, qb = h.qb, scale = h.scale;
  if (!is_hidden_size(hidden)) return *why = "unsupported hidden layer size (256, 512, 768 or 1024 read)", false;
  if (kingBuckets == 0 || kingBuckets > uint32_t(NnueMaxKingBuckets) ||
      kingBuckets * hidden > uint32_t(NnueMaxKingBucketsTimesHidden))
    return *why = "unsupported number of king buckets (1-16, at most 8192 / hidden)", false;
  if (buckets == 0 || buckets > uint32_t(NnueMaxBuckets)) return *why = "unsupported number of output buckets", false;
  if (activation != NnueClipped && activation != NnueSquaredClipped) return *why = "unknown activation", false;
  if (qa < 1 || qa > 255 || qb < 1 || scale < 1 || scale > 100000) return *why = "bad scale factors", false;
  if (!early)
    for (int i = 0; i < 32; i++)
      if (p[36 + i] >= kingBuckets) return *why = "king bucket layout names a bucket beyond the count", false;
  const bool squared = activation == NnueSquaredClipped;
  const size_t ftRows = size_t(kingBuckets) * NnueInputs;
  const size_t expected =
      header + 2 * (ftRows * hidden + hidden + 2 * size_t(hidden) * buckets) + 4 * size_t(buckets) + 4;
  if (size != expected) return *why = "size does not match the header", false;
  if ((early ? fnv1a(p, size - 4) : crc32(p, size - 4)) != read_le32(p + size - 4))
    return *why = "checksum mismatch", false;

  const unsigned char* q = p + header;
  for (size_t i = 0; i < ftRows * hidden; i++, q += 2) n->ftWeights[i] = read_i16(q);
  for (uint32_t i = 0; i < hidden; i++, q += 2) n->ftBias[i] = read_i16(q);
  // The output sum must fit 32 bits whatever the activations are; with squared activations each
  // activation times its weight must also fit 16 bits.
  int64_t worst[NnueMaxBuckets] = {};
  for (uint32_t b = 0; b < buckets; b++)
    for (uint32_t i = 0; i < 2 * hidden; i++, q += 2) {
      const int16_t w = read_i16(q);
      n->outWeights[2 * hidden * b + i] = w;
      if (squared && std::abs(int(w)) * qa > 32767) return *why = "output weights too large", false;
      worst[b] += int64_t(std::abs(int(w))) * qa * (squared ? qa : 1);
    }
  for (uint32_t b = 0; b < buckets; b++, q += 4) {
    n->outBias[b] = int32_t(read_le32(q));
    const int64_t limit = int64_t(1) << 31;
    if (worst[b] >= limit || worst[b] / (squared ? qa : 1) + std::abs(int64_t(n->outBias[b])) >= limit)
      return *why = "output weights too large", false;
  }
  static constexpr uint8_t OneBucket[32] = {};
  nnue_set_layout(n, early ? OneBucket : p + 36, !early);
  n->hidden = int(hidden), n->kingBuckets = int(kingBuckets), n->buckets = int(buckets);
  n->qa = qa, n->qb = qb, n->scale = scale;
  n->activation = NnueActivation(activation);
  n->checksum = read_le32(p + size - 4);
  n->id = nextNetworkId.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void nnue_set_layout(NnueNetwork* n, const uint8_t half[32], bool mirrored) {
  // The file gives the king's half (files e-h); the other half mirrors it.
  for (Square s = SQ_A1; s <= SQ_H8; ++s) {
    const int file = s & 4 ? (s & 7) : 7 - (s & 7);
    n->kingBucket[s] = half[4 * (s >> 3) + file - 4];
    n->mirrorFlip[s] = !mirrored || (s & 4) ? 0 : 7;
  }
}

namespace {

// A network that never mirrors (one king bucket) is written in the last format without king buckets,
// version 3: the one format that holds such a network.
bool writes_legacy(const NnueNetwork* n) { return n->mirrorFlip[SQ_A1] == 0; }
constexpr uint32_t LegacyWriteVersion = 3;
constexpr size_t LegacyHeaderBytesV3 = LegacyHeaderBytesV1 + 4 * (LegacyWriteVersion - 1);

}  // namespace

size_t nnue_file_bytes(const NnueNetwork* n) {
  const size_t h = size_t(n->hidden), ftRows = size_t(n->kingBuckets) * NnueInputs;
  return (writes_legacy(n) ? LegacyHeaderBytesV3 : HeaderBytes) + 2 * (ftRows * h + h + 2 * h * size_t(n->buckets)) +
         4 * size_t(n->buckets) + 4;
}

void nnue_write(const NnueNetwork* n, unsigned char* out) {
  unsigned char* q = out;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++) *q++ = uint8_t(v >> (8 * i));
  };
  auto put16 = [&](int16_t v) {
    *q++ = uint8_t(uint16_t(v));
    *q++ = uint8_t(uint16_t(v) >> 8);
  };
  std::memcpy(q, "VNUE", 4), q += 4;
  const bool legacy = writes_legacy(n);
  if (legacy) {
    for (uint32_t v : {LegacyWriteVersion, uint32_t(NnueInputs), uint32_t(n->hidden), uint32_t(n->qa),
                       uint32_t(n->qb), uint32_t(n->scale), uint32_t(n->buckets), uint32_t(n->activation)})
      put32(v);
  } else {
    for (uint32_t v : {NnueVersion, uint32_t(n->hidden), uint32_t(n->kingBuckets), uint32_t(n->buckets),
                       uint32_t(n->activation), uint32_t(n->qa), uint32_t(n->qb), uint32_t(n->scale)})
      put32(v);
    for (int i = 0; i < 32; i++) *q++ = n->kingBucket[8 * (i / 4) + 4 + i % 4];
  }
  const size_t ftRows = size_t(n->kingBuckets) * NnueInputs;
  for (size_t i = 0; i < ftRows * size_t(n->hidden); i++) put16(n->ftWeights[i]);
  for (int i = 0; i < n->hidden; i++) put16(n->ftBias[i]);
  for (int i = 0; i < 2 * n->hidden * n->buckets; i++) put16(n->outWeights[i]);
  for (int b = 0; b < n->buckets; b++) put32(uint32_t(n->outBias[b]));
  put32(legacy ? fnv1a(out, size_t(q - out)) : crc32(out, size_t(q - out)));
}

uint32_t nnue_crc32(const void* data, size_t size) { return crc32(static_cast<const unsigned char*>(data), size); }

void nnue_init() {
  embeddedWhy = nullptr;
  embeddedUsable = nnue_load(&embeddedNetwork, nnue_embedded_data(), nnue_embedded_size(), &embeddedWhy);
}

const NnueNetwork* nnue_embedded() { return embeddedUsable ? &embeddedNetwork : nullptr; }
const char* nnue_embedded_error() { return embeddedUsable ? "" : embeddedWhy; }

NnueNetwork* nnue_network_alloc() { return new (std::align_val_t(alignof(NnueNetwork)), std::nothrow) NnueNetwork; }
void nnue_network_free(NnueNetwork* n) { ::operator delete(n, std::align_val_t(alignof(NnueNetwork)), std::nothrow); }

void nnue_describe(const NnueNetwork* n, char* out, size_t outSize) {
  std::snprintf(out, outSize, "%d hidden%s, %d king buckets%s, %d output buckets, checksum %08x", n->hidden,
                activation_note(n), n->kingBuckets, n->mirrorFlip[SQ_A1] ? "" : " (not mirrored)", n->buckets,
                n->checksum);
}

const char* nnue_simd_name() { return nnue_kernels::SimdName; }

void nnue_refresh(const NnueNetwork* n, const Position* pos, NnueAccumulator* acc) { refresh<false>(n, pos, acc); }
void nnue_refresh_scalar(const NnueNetwork* n, const Position* pos, NnueAccumulator* acc) {
  refresh<true>(n, pos, acc);
}

int32_t nnue_output(const NnueNetwork* n, const NnueAccumulator* acc, Color stm, int bucket) {
  return with_hidden(n->hidden, [&](auto h) { return output<h()>(n, acc->v[stm], acc->v[opposite(stm)], bucket); });
}
int32_t nnue_output_scalar(const NnueNetwork* n, const NnueAccumulator* acc, Color stm, int bucket) {
  return output_scalar(n, acc->v[stm], acc->v[opposite(stm)], bucket);
}

bool nnue_update_incremental(Position* pos, const EvalCaches* caches) {
  NnueAccumulator* acc = entry_of(pos, caches);
  const NnueNetwork* n = caches ? caches->network : nullptr;
  if (!acc || !n) return false;
  return with_hidden(n->hidden, [&](auto h) {
    // The parent is usually one move away; an entry left by a sibling line is often close too.
    if (acc != caches->nnueAccumulators && acc[-1].networkId == n->id &&
        update_from<h()>(n, pos, &acc[-1], acc, caches->nnueRefresh))
      return true;
    return acc->networkId == n->id && update_from<h()>(n, pos, acc, acc, caches->nnueRefresh);
  });
}

const NnueAccumulator* nnue_accumulator(Position* pos, const EvalCaches* caches) {
  NnueAccumulator* acc = entry_of(pos, caches);
  const NnueNetwork* n = caches ? caches->network : nullptr;
  if (!acc || !n) return nullptr;
  if (acc->networkId == n->id && acc->key == pos->st->key) return acc;
  if (nnue_update_incremental(pos, caches)) return acc;
  if (caches->nnueRefresh)
    with_hidden(n->hidden, [&](auto h) { refresh_cached<h()>(n, pos, caches->nnueRefresh, acc); });
  else
    refresh<false>(n, pos, acc);
  return acc;
}

Value nnue_evaluate(Position* pos, const EvalCaches* caches) {
  const NnueNetwork* n = caches->network;
  const NnueAccumulator* acc = nnue_accumulator(pos, caches);
  NnueAccumulator local;
  if (!acc) {
    refresh<false>(n, pos, &local);
    acc = &local;
  }
#ifndef NDEBUG
  // Debug builds check every lazily updated accumulator against a rebuild.
  NnueAccumulator check;
  refresh<true>(n, pos, &check);
  for (Color c : {WHITE, BLACK}) {
    assert(!std::memcmp(check.v[c], acc->v[c], sizeof(int16_t) * size_t(n->hidden)));
    assert(check.view[c] == acc->view[c]);
  }
#endif
  const int bucket = nnue_bucket(popcount(pieces(pos)), n->buckets);
  const int64_t out = with_hidden(n->hidden, [&](auto h) {
    return output<h()>(n, acc->v[pos->sideToMove], acc->v[opposite(pos->sideToMove)], bucket);
  });
  // Centipawns are output * scale / (qa * qb); the engine's pawn is PawnValueEg.
  int64_t v = out * n->scale * PawnValueEg / (int64_t(100) * n->qa * n->qb);
  const int64_t bound = VALUE_KNOWN_WIN + 4 * PawnValueEg;
  return Value(v > bound ? bound : v < -bound ? -bound : v);
}
