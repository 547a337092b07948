// The evaluation network: a quantised perspective network (768 piece-square inputs per side, one
// hidden layer with a clipped or squared clipped activation, one output chosen by the number of pieces
// on the board) with accumulators that each search thread updates lazily from its parent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "position/position.h"

constexpr int NnueInputs = 768;
constexpr int NnueMaxHidden = 512;  // hidden sizes up to this, in steps of 16, load
constexpr int NnueMaxBuckets = 16;  // output layers, chosen by the number of pieces on the board
// The version written now. Version 1 (one output layer, clipped activation) and 2 (no activation
// field: clipped) still load.
constexpr uint32_t NnueVersion = 3;

// The hidden layer's activation: clamp(x, 0, qa), or its square divided by qa.
enum NnueActivation : uint32_t { NnueClipped = 0, NnueSquaredClipped = 1 };

struct NnueNetwork {
  alignas(64) int16_t ftWeights[NnueInputs * NnueMaxHidden];  // feature-major, row stride = hidden
  alignas(64) int16_t ftBias[NnueMaxHidden];
  // Per output bucket, 2 * hidden weights (side to move's half first) and one bias.
  alignas(64) int16_t outWeights[NnueMaxBuckets * 2 * NnueMaxHidden];
  int32_t outBias[NnueMaxBuckets];
  int hidden;
  int buckets;
  NnueActivation activation;
  int qa, qb, scale;  // activation clip and scales: centipawns = output * scale / (qa * qb)
  uint32_t checksum;
  uint32_t id;  // different for every network read in this process; never 0
};

// The first layer's sums for both colours (index by colour) of the board stored with them.
struct alignas(64) NnueAccumulator {
  int16_t v[2][NnueMaxHidden];
  uint8_t board[64];    // the placement the sums belong to
  Key key;              // and its position's key
  uint32_t networkId;   // of the network it was computed with; 0 never matches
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
// A network record of its own (null when memory is short), and its release.
NnueNetwork* nnue_network_alloc();
void nnue_network_free(NnueNetwork* net);
// Far beyond any network file this engine reads: a longer file is refused before it is read.
constexpr size_t NnueMaxFileBytes = size_t(64) << 20;
// "256 hidden (squared), 8 output buckets, checksum 1a2b3c4d" (the note in brackets only for the squared
// activation).
void nnue_describe(const NnueNetwork* net, char* out, size_t outSize);

// Output bucket of a position with pieceCount pieces (kings included): equal ranges of 2..32 pieces.
inline int nnue_bucket(int pieceCount, int buckets) {
  const int b = pieceCount <= 2 ? 0 : (pieceCount - 2) / ((32 + buckets - 1) / buckets);
  return b < buckets ? b : buckets - 1;
}

// Feature index of piece pc on square s as seen by colour perspective.
inline int nnue_feature(Color perspective, Piece pc, Square s) {
  return ((color_of(pc) != perspective) * 6 + type_of(pc) - 1) * 64 + (perspective == WHITE ? s : s ^ 56);
}

// Accumulator of the current position for the network caches->network: the entry of
// caches->nnueAccumulators for pos->st, brought up to date from the parent entry (or from what the entry
// itself last held) by the squares whose piece differs, or rebuilt. Null when caches keeps no
// accumulators or names no network.
const NnueAccumulator* nnue_accumulator(Position* pos, const EvalCaches* caches);
// The update from an earlier accumulator alone: false (and nothing written) when none applies.
bool nnue_update_incremental(Position* pos, const EvalCaches* caches);
// Rebuilds acc from the board.
void nnue_refresh(const NnueNetwork* net, const Position* pos, NnueAccumulator* acc);
// The output of caches->network (which must be set) for the side to move, in the engine's value units.
Value nnue_evaluate(Position* pos, const EvalCaches* caches);

// The integer kernels. Those without a suffix are the ones this build uses (AVX2, NEON or plain C++);
// the _scalar versions are the plain C++ ones, which must give identical results.
void nnue_refresh_scalar(const NnueNetwork* net, const Position* pos, NnueAccumulator* acc);
int32_t nnue_output(const NnueNetwork* net, const NnueAccumulator* acc, Color stm, int bucket);
int32_t nnue_output_scalar(const NnueNetwork* net, const NnueAccumulator* acc, Color stm, int bucket);
const char* nnue_simd_name();
