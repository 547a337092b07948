// Network loading and checking, the accumulators and the integer kernels of the evaluation network.
// File format (little endian; written by tools/train/train.py): "VNUE", uint32 version, uint32 inputs,
// uint32 hidden, int32 qa, int32 qb, int32 scale, from version 2 uint32 buckets (version 1 has one),
// from version 3 uint32 activation (0 clipped, 1 squared clipped; before it, clipped),
// int16 ftWeights[inputs][hidden], int16 ftBias[hidden], int16 outWeights[buckets][2 * hidden],
// int32 outBias[buckets], uint32 FNV-1a of all bytes before it.
#include "eval/nnue.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <new>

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

uint32_t fnv1a(const unsigned char* p, size_t n) {
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x01000193u;
  return h;
}

int16_t read_i16(const unsigned char* p) { return int16_t(read_le16(p)); }

constexpr size_t HeaderBytesV1 = 28;  // version 2 adds the bucket count, version 3 the activation

const char* activation_note(const NnueNetwork* n) { return n->activation == NnueSquaredClipped ? " (squared)" : ""; }

// The kernels with a network's weights.
void add_rows_scalar(const NnueNetwork* n, int16_t* dst, const int16_t* src, const int* add, int nadd, const int* sub,
                     int nsub) {
  nnue_kernels::add_rows_scalar(dst, src, n->ftWeights, add, nadd, sub, nsub, n->hidden);
}
void add_rows(const NnueNetwork* n, int16_t* dst, const int16_t* src, const int* add, int nadd, const int* sub,
              int nsub) {
  nnue_kernels::add_rows(dst, src, n->ftWeights, add, nadd, sub, nsub, n->hidden);
}
// The squared activations' sum is in units of qa * qa * qb: one division by qa brings it to the bias's.
int32_t output_scalar(const NnueNetwork* n, const int16_t* us, const int16_t* them, int bucket) {
  const int16_t* w2 = n->outWeights + 2 * n->hidden * bucket;
  if (n->activation == NnueSquaredClipped)
    return nnue_kernels::output_squared_scalar(us, them, w2, n->hidden, n->qa) / n->qa + n->outBias[bucket];
  return nnue_kernels::output_scalar(us, them, w2, n->outBias[bucket], n->hidden, n->qa);
}
int32_t output(const NnueNetwork* n, const int16_t* us, const int16_t* them, int bucket) {
  const int16_t* w2 = n->outWeights + 2 * n->hidden * bucket;
  if (n->activation == NnueSquaredClipped)
    return nnue_kernels::output_squared(us, them, w2, n->hidden, n->qa) / n->qa + n->outBias[bucket];
  return nnue_kernels::output(us, them, w2, n->outBias[bucket], n->hidden, n->qa);
}

template <bool Scalar>
void refresh(const NnueNetwork* n, const Position* pos, NnueAccumulator* acc) {
  int features[2][32];
  int count = 0;
  for (Bitboard b = pieces(pos); b && count < 32;) {
    Square s = pop_lsb(&b);
    features[WHITE][count] = nnue_feature(WHITE, piece_on(pos, s), s);
    features[BLACK][count] = nnue_feature(BLACK, piece_on(pos, s), s);
    count++;
  }
  for (Color c : {WHITE, BLACK}) {
    if constexpr (Scalar)
      add_rows_scalar(n, acc->v[c], n->ftBias, features[c], count, nullptr, 0);
    else
      add_rows(n, acc->v[c], n->ftBias, features[c], count, nullptr, 0);
  }
  std::memcpy(acc->board, pos->board, 64);
  acc->key = pos->st->key;
  acc->networkId = n->id;
}

// Brings acc up to date from base (possibly acc itself) by the squares whose piece differs between
// base's board and pos's; false when more than a few squares differ and a rebuild is cheaper.
constexpr int MaxChanges = 8;

bool update_from(const NnueNetwork* n, const Position* pos, const NnueAccumulator* base, NnueAccumulator* acc) {
  int add[2][MaxChanges], sub[2][MaxChanges];
  int nadd = 0, nsub = 0;
  for (int w = 0; w < 8; w++) {
    uint64_t was8, now8;
    std::memcpy(&was8, base->board + 8 * w, 8);
    std::memcpy(&now8, pos->board + 8 * w, 8);
    if (was8 == now8) continue;
    for (Square s = 8 * w; s < 8 * w + 8; s++) {
      const Piece was = base->board[s], now = pos->board[s];
      if (was == now) continue;
      if (was) {
        if (nsub == MaxChanges) return false;
        sub[WHITE][nsub] = nnue_feature(WHITE, was, s), sub[BLACK][nsub++] = nnue_feature(BLACK, was, s);
      }
      if (now) {
        if (nadd == MaxChanges) return false;
        add[WHITE][nadd] = nnue_feature(WHITE, now, s), add[BLACK][nadd++] = nnue_feature(BLACK, now, s);
      }
    }
  }
  // A quiet move, a capture and castling have their own unrolled kernel for both colours at once.
  int16_t* const dst[2] = {acc->v[WHITE], acc->v[BLACK]};
  const int16_t* const src[2] = {base->v[WHITE], base->v[BLACK]};
  const int* const adds[2] = {add[WHITE], add[BLACK]};
  const int* const subs[2] = {sub[WHITE], sub[BLACK]};
  const int16_t* w = n->ftWeights;
  const int h = n->hidden;
  if (nadd == 1 && nsub == 1)
    nnue_kernels::add_rows_both<1, 1>(dst, src, w, adds, subs, h);
  else if (nadd == 1 && nsub == 2)
    nnue_kernels::add_rows_both<1, 2>(dst, src, w, adds, subs, h);
  else if (nadd == 2 && nsub == 2)
    nnue_kernels::add_rows_both<2, 2>(dst, src, w, adds, subs, h);
  else
    for (Color c : {WHITE, BLACK}) add_rows(n, acc->v[c], base->v[c], add[c], nadd, sub[c], nsub);
  std::memcpy(acc->board, pos->board, 64);
  acc->key = pos->st->key;
  acc->networkId = n->id;
  return true;
}

NnueAccumulator* entry_of(const Position* pos, const EvalCaches* caches) {
  if (!caches || !caches->nnueAccumulators || !caches->nnueStates) return nullptr;
  const ptrdiff_t idx = pos->st - caches->nnueStates;
  return idx >= 0 && idx < STATE_STACK_SIZE ? &caches->nnueAccumulators[idx] : nullptr;
}

}  // namespace

bool nnue_load(NnueNetwork* n, const void* data, size_t size, const char** why) {
  const auto* p = static_cast<const unsigned char*>(data);
  const char* dummy;
  if (!why) why = &dummy;
  if (!p || size < HeaderBytesV1 + 8) return *why = "file too short", false;
  if (std::memcmp(p, "VNUE", 4)) return *why = "not a network file (bad magic)", false;
  const uint32_t version = read_le32(p + 4);
  if (version < 1 || version > NnueVersion) return *why = "unsupported version", false;
  if (read_le32(p + 8) != uint32_t(NnueInputs)) return *why = "unexpected number of inputs", false;
  const uint32_t hidden = read_le32(p + 12);
  if (hidden == 0 || hidden > uint32_t(NnueMaxHidden) || hidden % 16)
    return *why = "unsupported hidden layer size", false;
  const int32_t qa = int32_t(read_le32(p + 16)), qb = int32_t(read_le32(p + 20)), scale = int32_t(read_le32(p + 24));
  if (qa < 1 || qa > 255 || qb < 1 || scale < 1 || scale > 100000) return *why = "bad scale factors", false;
  const size_t header = HeaderBytesV1 + 4 * (version - 1);
  if (size < header + 8) return *why = "file too short", false;
  const uint32_t buckets = version == 1 ? 1 : read_le32(p + HeaderBytesV1);
  if (buckets == 0 || buckets > uint32_t(NnueMaxBuckets)) return *why = "unsupported number of output buckets", false;
  const uint32_t activation = version < 3 ? NnueClipped : read_le32(p + HeaderBytesV1 + 4);
  if (activation != NnueClipped && activation != NnueSquaredClipped) return *why = "unknown activation", false;
  const bool squared = activation == NnueSquaredClipped;
  const size_t expected =
      header + 2 * (size_t(NnueInputs) * hidden + hidden + 2 * size_t(hidden) * buckets) + 4 * size_t(buckets) + 4;
  if (size != expected) return *why = "size does not match the header", false;
  if (fnv1a(p, size - 4) != read_le32(p + size - 4)) return *why = "checksum mismatch", false;

  const unsigned char* q = p + header;
  for (size_t i = 0; i < size_t(NnueInputs) * hidden; i++, q += 2) n->ftWeights[i] = read_i16(q);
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
  n->hidden = int(hidden), n->buckets = int(buckets), n->qa = qa, n->qb = qb, n->scale = scale;
  n->activation = NnueActivation(activation);
  n->checksum = read_le32(p + size - 4);
  n->id = nextNetworkId.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void nnue_init() {
  embeddedWhy = nullptr;
  embeddedUsable = nnue_load(&embeddedNetwork, nnue_embedded_data(), nnue_embedded_size(), &embeddedWhy);
}

const NnueNetwork* nnue_embedded() { return embeddedUsable ? &embeddedNetwork : nullptr; }
const char* nnue_embedded_error() { return embeddedUsable ? "" : embeddedWhy; }

NnueNetwork* nnue_network_alloc() { return new (std::align_val_t(alignof(NnueNetwork)), std::nothrow) NnueNetwork; }
void nnue_network_free(NnueNetwork* n) { ::operator delete(n, std::align_val_t(alignof(NnueNetwork)), std::nothrow); }

void nnue_describe(const NnueNetwork* n, char* out, size_t outSize) {
  std::snprintf(out, outSize, "%d hidden%s, %d output buckets, checksum %08x", n->hidden, activation_note(n),
                n->buckets, n->checksum);
}

const char* nnue_simd_name() { return nnue_kernels::SimdName; }

void nnue_refresh(const NnueNetwork* n, const Position* pos, NnueAccumulator* acc) { refresh<false>(n, pos, acc); }
void nnue_refresh_scalar(const NnueNetwork* n, const Position* pos, NnueAccumulator* acc) {
  refresh<true>(n, pos, acc);
}

int32_t nnue_output(const NnueNetwork* n, const NnueAccumulator* acc, Color stm, int bucket) {
  return output(n, acc->v[stm], acc->v[opposite(stm)], bucket);
}
int32_t nnue_output_scalar(const NnueNetwork* n, const NnueAccumulator* acc, Color stm, int bucket) {
  return output_scalar(n, acc->v[stm], acc->v[opposite(stm)], bucket);
}

bool nnue_update_incremental(Position* pos, const EvalCaches* caches) {
  NnueAccumulator* acc = entry_of(pos, caches);
  const NnueNetwork* n = caches ? caches->network : nullptr;
  if (!acc || !n) return false;
  // The parent is usually one move away; an entry left by a sibling line is often close too.
  if (acc != caches->nnueAccumulators && acc[-1].networkId == n->id && update_from(n, pos, &acc[-1], acc))
    return true;
  return acc->networkId == n->id && update_from(n, pos, acc, acc);
}

const NnueAccumulator* nnue_accumulator(Position* pos, const EvalCaches* caches) {
  NnueAccumulator* acc = entry_of(pos, caches);
  if (!acc || !caches->network) return nullptr;
  if (acc->networkId == caches->network->id && acc->key == pos->st->key) return acc;
  if (!nnue_update_incremental(pos, caches)) refresh<false>(caches->network, pos, acc);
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
  for (Color c : {WHITE, BLACK})
    assert(!std::memcmp(check.v[c], acc->v[c], sizeof(int16_t) * size_t(n->hidden)));
#endif
  const int bucket = nnue_bucket(popcount(pieces(pos)), n->buckets);
  const int64_t out = output(n, acc->v[pos->sideToMove], acc->v[opposite(pos->sideToMove)], bucket);
  // Centipawns are output * scale / (qa * qb); the engine's pawn is PawnValueEg.
  int64_t v = out * n->scale * PawnValueEg / (int64_t(100) * n->qa * n->qb);
  const int64_t bound = VALUE_KNOWN_WIN + 4 * PawnValueEg;
  return Value(v > bound ? bound : v < -bound ? -bound : v);
}
