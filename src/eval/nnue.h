// The evaluation network: a quantised perspective network (each side's pieces seen from its own king's
// bucket and half of the board, one hidden layer with a clipped or squared clipped activation, one output
// chosen by the number of pieces on the board) with accumulators that each search thread updates lazily.
#pragma once

#include <cstddef>
#include <cstdint>

#include "position/position.h"

constexpr int NnueInputs = 768;  // per king bucket: 6 piece types x 2 colours x 64 squares
// The hidden sizes with kernels of their own (the hot loops iterate over a compile-time size).
constexpr int NnueHiddenSizes[] = {256, 512, 768, 1024};
constexpr int NnueMaxHidden = 1024;
constexpr int NnueMaxKingBuckets = 16;
// King buckets x hidden up to this: the first layer then takes at most 12 MiB.
constexpr int NnueMaxKingBucketsTimesHidden = 8192;
constexpr int NnueMaxBuckets = 16;  // output layers, chosen by the number of pieces on the board
// The version written. Versions 1-3 (768 inputs into 256, 512, 768 or 1024 hidden, no king buckets, no
// mirror) are still read: as one king bucket whose views are never mirrored.
constexpr uint32_t NnueVersion = 4;

// The hidden layer's activation: clamp(x, 0, qa), or its square divided by qa.
enum NnueActivation : uint32_t { NnueClipped = 0, NnueSquaredClipped = 1 };

struct NnueNetwork {
  // [king bucket][768 inputs][hidden]: a feature's row is hidden entries long.
  alignas(64) int16_t ftWeights[NnueInputs * NnueMaxKingBucketsTimesHidden];
  alignas(64) int16_t ftBias[NnueMaxHidden];
  // Per output bucket, 2 * hidden weights (side to move's half first) and one bias.
  alignas(64) int16_t outWeights[NnueMaxBuckets * 2 * NnueMaxHidden];
  int32_t outBias[NnueMaxBuckets];
  // King bucket by the square of the king in its side's own view (files a-d mirror files e-h).
  uint8_t kingBucket[64];
  // Square flip of the left-right mirror by the square of the king in its side's own view: 7 on files
  // a-d, 0 on files e-h; 0 everywhere for the networks of the earlier formats, which see no mirror.
  uint8_t mirrorFlip[64];
  int hidden;
  int kingBuckets;
  int buckets;
  NnueActivation activation;
  int qa, qb, scale;  // activation clip and scales: centipawns = output * scale / (qa * qb)
  uint32_t checksum;
  uint32_t id;  // different for every network read in this process; never 0
};

// The first layer's sums for both colours (index by colour) of the board stored with them, each in the
// view (king bucket and mirror) recorded with it.
struct alignas(64) NnueAccumulator {
  int16_t v[2][NnueMaxHidden];
  uint8_t board[64];    // the placement the sums belong to
  Key key;              // and its position's key
  uint32_t networkId;   // of the network it was computed with; 0 never matches
  uint8_t view[2];      // nnue_view of each colour's sums
};

// Per search thread, per colour and per view: the sums of the board last seen in that view. A king move
// into another view starts from this entry and adds the difference between its board and the new one,
// which is a few pieces where a rebuild is all of them.
struct alignas(64) NnueRefreshEntry {
  int16_t v[NnueMaxHidden];
  uint8_t board[64];
  uint32_t networkId;  // 0: empty
};
struct NnueRefreshCache {
  NnueRefreshEntry entry[2][2 * NnueMaxKingBuckets];
};

struct EvalCaches;

// The network file embedded at build time.
const unsigned char* nnue_embedded_data();
size_t nnue_embedded_size();
// Reads the embedded network; called once at start-up. nnue_embedded is that network (fixed from then
// on), or null when it cannot be used, for the reason nnue_embedded_error gives.
void nnue_init();
const NnueNetwork* nnue_embedded();
const char* nnue_embedded_error();
// Checks a network file image and reads it into *net; false with a short reason in *why when any check
// fails (*net is then unusable).
bool nnue_load(NnueNetwork* net, const void* data, size_t size, const char** why);
// The king bucket and mirror tables from a file's layout: half[rank * 4 + file - 4] is the bucket of the
// king on that square of files e-h in its own view. An unmirrored network (the earlier formats) sees the
// board unmirrored whatever its king's file.
void nnue_set_layout(NnueNetwork* net, const uint8_t half[32], bool mirrored);
// The file image of net in nnue_file_bytes(net) bytes at out, checksum included: version 4, or for an
// unmirrored network (one king bucket, as the earlier formats hold) version 3; nnue_load reads it back
// as it was.
size_t nnue_file_bytes(const NnueNetwork* net);
void nnue_write(const NnueNetwork* net, unsigned char* out);
// The CRC-32 of zlib, which version-4 files end with.
uint32_t nnue_crc32(const void* data, size_t size);
// A network record of its own (null when memory is short), and its release.
NnueNetwork* nnue_network_alloc();
void nnue_network_free(NnueNetwork* net);
// Far beyond any network file this engine reads: a longer file is refused before it is read.
constexpr size_t NnueMaxFileBytes = size_t(64) << 20;
// "512 hidden (squared), 4 king buckets, 8 output buckets, checksum 1a2b3c4d" (the note in brackets only
// for the squared activation).
void nnue_describe(const NnueNetwork* net, char* out, size_t outSize);

// Output bucket of a position with pieceCount pieces (kings included): equal ranges of 2..32 pieces.
inline int nnue_bucket(int pieceCount, int buckets) {
  const int b = pieceCount <= 2 ? 0 : (pieceCount - 2) / ((32 + buckets - 1) / buckets);
  return b < buckets ? b : buckets - 1;
}

// The square flips of colour perspective's view with its king on ksq: vertical for black and, in a
// mirrored network, left to right when the king stands on files a-d, so that every view has its own king
// on files e-h.
inline int nnue_flip(const NnueNetwork* net, Color perspective, Square ksq) {
  const int vertical = perspective == WHITE ? 0 : 56;
  return vertical ^ net->mirrorFlip[ksq ^ vertical];
}
// The view of perspective with its king on ksq: king bucket * 2 + mirrored. Two positions in the same view
// give every piece the same feature.
inline int nnue_view(const NnueNetwork* net, Color perspective, Square ksq) {
  const int flip = nnue_flip(net, perspective, ksq);
  return net->kingBucket[ksq ^ flip] * 2 + (flip & 7 ? 1 : 0);
}
// Feature index (first-layer row) of piece pc on square s as seen by perspective with its king on ksq.
inline int nnue_feature(const NnueNetwork* net, Color perspective, Square ksq, Piece pc, Square s) {
  const int flip = nnue_flip(net, perspective, ksq);
  return net->kingBucket[ksq ^ flip] * NnueInputs + ((color_of(pc) != perspective) * 6 + type_of(pc) - 1) * 64 +
         (s ^ flip);
}

// Accumulator of the current position for the network caches->network: the entry of
// caches->nnueAccumulators for pos->st, brought up to date from the parent entry (or from what the entry
// itself last held) by the squares whose piece differs, a colour whose king changed view from the refresh
// cache; or rebuilt. Null when caches keeps no accumulators or names no network.
const NnueAccumulator* nnue_accumulator(Position* pos, const EvalCaches* caches);
// The update from an earlier accumulator alone: false (and nothing written) when none applies.
bool nnue_update_incremental(Position* pos, const EvalCaches* caches);
// Rebuilds acc from the board, every piece's row (no refresh cache).
void nnue_refresh(const NnueNetwork* net, const Position* pos, NnueAccumulator* acc);
// The output of caches->network (which must be set) for the side to move, in the engine's value units.
Value nnue_evaluate(Position* pos, const EvalCaches* caches);

// The integer kernels. Those without a suffix are the ones this build uses (AVX-512, AVX2, NEON or plain
// C++); the _scalar versions are the plain C++ ones, which must give identical results.
void nnue_refresh_scalar(const NnueNetwork* net, const Position* pos, NnueAccumulator* acc);
int32_t nnue_output(const NnueNetwork* net, const NnueAccumulator* acc, Color stm, int bucket);
int32_t nnue_output_scalar(const NnueNetwork* net, const NnueAccumulator* acc, Color stm, int bucket);
const char* nnue_simd_name();
