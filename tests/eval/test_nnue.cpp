// The evaluation network: malformed files are refused and the network in use kept, the lazily updated
// accumulators equal a rebuild from the board after every kind of move, the build's kernels equal the
// plain C++ ones, and the network sees both colours alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "engine/benchmark.h"
#include "eval/evaluate.h"
#include "eval/nnue.h"
#include "eval/nnue_kernels.h"
#include "movegen/movegen.h"
#include "support/eval_tables.h"
#include "support/fifo.h"
#include "support/uci_driver.h"


namespace {

uint32_t fnv1a(const unsigned char* p, size_t n) {
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x01000193u;
  return h;
}

uint32_t get_u32(const std::vector<unsigned char>& img, size_t at) {
  return uint32_t(img[at]) | uint32_t(img[at + 1]) << 8 | uint32_t(img[at + 2]) << 16 | uint32_t(img[at + 3]) << 24;
}
void set_u32(std::vector<unsigned char>* img, size_t at, uint32_t x) {
  for (int i = 0; i < 4; i++) (*img)[at + size_t(i)] = uint8_t(x >> (8 * i));
}
// Output buckets of a network image: version 1 has one, later versions say how many after the scales.
size_t bucket_count(const std::vector<unsigned char>& img) { return get_u32(img, 4) == 1 ? 1 : get_u32(img, 28); }
// Header bytes: version 2 adds the bucket count, version 3 the activation.
size_t header_size(uint32_t version) { return 28 + 4 * (version - 1); }

void reseal(std::vector<unsigned char>* img) {
  uint32_t h = fnv1a(img->data(), img->size() - 4);
  std::memcpy(img->data() + img->size() - 4, &h, 4);
}

// A network image taken apart: the header's scales, the first layer as raw bytes and each output
// bucket's weights and bias.
struct NetImage {
  uint32_t hidden;
  int32_t qa, qb, scale;
  uint32_t activation;  // 0 clipped, 1 squared clipped
  std::vector<unsigned char> firstLayer;
  std::vector<std::vector<int16_t>> outWeights;
  std::vector<int32_t> outBias;
};

NetImage parse_image(const std::vector<unsigned char>& img) {
  NetImage n;
  const uint32_t version = get_u32(img, 4);
  const size_t header = header_size(version), buckets = bucket_count(img);
  n.activation = version >= 3 ? get_u32(img, 32) : 0;
  n.hidden = get_u32(img, 12);
  n.qa = int32_t(get_u32(img, 16)), n.qb = int32_t(get_u32(img, 20)), n.scale = int32_t(get_u32(img, 24));
  const size_t ft = 2 * (size_t(NnueInputs) + 1) * n.hidden;
  n.firstLayer.assign(img.begin() + long(header), img.begin() + long(header + ft));
  size_t at = header + ft;
  for (size_t b = 0; b < buckets; b++) {
    std::vector<int16_t> w(2 * n.hidden);
    std::memcpy(w.data(), img.data() + at, 4 * n.hidden);
    n.outWeights.push_back(w);
    at += 4 * n.hidden;
  }
  for (size_t b = 0; b < buckets; b++, at += 4) n.outBias.push_back(int32_t(get_u32(img, at)));
  return n;
}

// The image of n in the given version (1 keeps the first bucket only, 1 and 2 have no activation
// field), sealed.
std::vector<unsigned char> build_image(const NetImage& n, uint32_t version) {
  std::vector<unsigned char> img = {'V', 'N', 'U', 'E'};
  auto put = [&](uint32_t x) {
    img.resize(img.size() + 4);
    set_u32(&img, img.size() - 4, x);
  };
  const size_t buckets = version == 1 ? 1 : n.outWeights.size();
  put(version), put(NnueInputs), put(n.hidden), put(uint32_t(n.qa)), put(uint32_t(n.qb)), put(uint32_t(n.scale));
  if (version >= 2) put(uint32_t(buckets));
  if (version >= 3) put(n.activation);
  img.insert(img.end(), n.firstLayer.begin(), n.firstLayer.end());
  for (size_t b = 0; b < buckets; b++) {
    const auto* w = reinterpret_cast<const unsigned char*>(n.outWeights[b].data());
    img.insert(img.end(), w, w + 4 * n.hidden);
  }
  for (size_t b = 0; b < buckets; b++) put(uint32_t(n.outBias[b]));
  put(0);
  reseal(&img);
  return img;
}

std::vector<unsigned char> embedded_image() {
  return std::vector<unsigned char>(nnue_embedded_data(), nnue_embedded_data() + nnue_embedded_size());
}

// A network record of a test's own, read from an image.
struct OwnedNetwork {
  NnueNetwork* net = nnue_network_alloc();
  ~OwnedNetwork() { nnue_network_free(net); }
  bool load(const std::vector<unsigned char>& img, const char** why) { return nnue_load(net, img.data(), img.size(), why); }
};

// A position evaluated with a network: the embedded one unless another is given.
struct NnuePosition {
  EvalPosition ep;
  std::vector<NnueAccumulator> accs = std::vector<NnueAccumulator>(STATE_STACK_SIZE);
  explicit NnuePosition(const char* fen, const NnueNetwork* net = nnue_embedded()) : ep(make_eval_position(fen)) {
    ep.cacheRefs.nnueAccumulators = accs.data();
    ep.cacheRefs.nnueStates = ep.tp->states;
    ep.cacheRefs.network = net;
  }
  const NnueNetwork* net() const { return ep.cacheRefs.network; }
  void use(const NnueNetwork* net) { ep.cacheRefs.network = net; }
  Position* pos() const { return ep.pos(); }
  const EvalCaches* caches() const { return ep.caches(); }
  NnueAccumulator& entry() { return accs[size_t(pos()->st - ep.tp->states)]; }
};

void expect_accumulator_matches_board(const NnuePosition& np, const char* what) {
  Position* pos = np.pos();
  const NnueAccumulator* acc = nnue_accumulator(pos, np.caches());
  ASSERT_NE(acc, nullptr);
  NnueAccumulator fresh;
  const NnueNetwork* net = np.net();
  nnue_refresh_scalar(net, pos, &fresh);
  const int h = net->hidden;
  for (Color c : {WHITE, BLACK})
    ASSERT_EQ(0, std::memcmp(acc->v[c], fresh.v[c], sizeof(int16_t) * size_t(h))) << what << " " << fen_of(pos);
  const int bucket = nnue_bucket(popcount(pieces(pos)), net->buckets);
  for (Color c : {WHITE, BLACK})
    ASSERT_EQ(nnue_output(net, acc, c, bucket), nnue_output_scalar(net, &fresh, c, bucket)) << fen_of(pos);
}

}  // namespace

// The build's vector kernels against the plain ones on random rows, wrapping sums and activations
// outside the clip range included.
TEST(Nnue, VectorKernelsEqualPlainOnRandomData) {
  constexpr int H = 256;
  std::vector<NnueAccumulator> buf(4);
  auto w = std::make_unique<NnueNetwork>();
  int16_t *src = buf[0].v[0], *dst1 = buf[1].v[0], *dst2 = buf[2].v[0], *us = buf[3].v[0], *them = buf[3].v[1];
  std::mt19937 rng(99);
  for (int round = 0; round < 200; round++) {
    for (int i = 0; i < NnueInputs * H; i++) w->ftWeights[i] = int16_t(rng());
    for (int i = 0; i < 2 * H; i++) w->outWeights[i] = int16_t(int(rng() % 1017) - 508);
    for (int i = 0; i < H; i++)
      src[i] = int16_t(rng()), us[i] = int16_t(int(rng() % 700) - 200), them[i] = int16_t(int(rng() % 700) - 200);
    int add[2] = {int(rng() % 768), int(rng() % 768)}, sub[2] = {int(rng() % 768), int(rng() % 768)};
    const int na = int(rng() % 3), ns = int(rng() % 3);
    nnue_kernels::add_rows(dst1, src, w->ftWeights, add, na, sub, ns, H);
    nnue_kernels::add_rows_scalar(dst2, src, w->ftWeights, add, na, sub, ns, H);
    ASSERT_EQ(0, std::memcmp(dst1, dst2, sizeof(int16_t) * H)) << "round " << round;
    // Both colours in one pass, as a quiet move, a capture and castling update them; the second
    // colour's rows are the first's reversed.
    {
      int16_t* const dst[2] = {buf[1].v[0], buf[1].v[1]};
      const int16_t* const from[2] = {src, buf[0].v[1]};
      const int add2[2] = {add[1], add[0]}, sub2[2] = {sub[1], sub[0]};
      const int* const adds[2] = {add, add2};
      const int* const subs[2] = {sub, sub2};
      for (int i = 0; i < H; i++) buf[0].v[1][i] = int16_t(rng());
      const int kind = round % 3;
      if (kind == 0) nnue_kernels::add_rows_both<1, 1>(dst, from, w->ftWeights, adds, subs, H);
      if (kind == 1) nnue_kernels::add_rows_both<1, 2>(dst, from, w->ftWeights, adds, subs, H);
      if (kind == 2) nnue_kernels::add_rows_both<2, 2>(dst, from, w->ftWeights, adds, subs, H);
      const int nA = kind == 2 ? 2 : 1, nS = kind == 0 ? 1 : 2;
      for (int c = 0; c < 2; c++) {
        nnue_kernels::add_rows_scalar(dst2, from[c], w->ftWeights, adds[c], nA, subs[c], nS, H);
        ASSERT_EQ(0, std::memcmp(dst[c], dst2, sizeof(int16_t) * H)) << "round " << round << " colour " << c;
      }
    }
    ASSERT_EQ(nnue_kernels::output(us, them, w->outWeights, -777, H, 255),
              nnue_kernels::output_scalar(us, them, w->outWeights, -777, H, 255))
        << "round " << round;
    // Squared activations: weights up to the 16-bit product limit, on 128 neurons so that the sum fits.
    for (int i = 0; i < 2 * H; i++) w->outWeights[i] = int16_t(int(rng() % 257) - 128);
    ASSERT_EQ(nnue_kernels::output_squared(us, them, w->outWeights, H / 2, 255),
              nnue_kernels::output_squared_scalar(us, them, w->outWeights, H / 2, 255))
        << "round " << round;
  }
}

TEST(Nnue, EmbeddedNetworkLoads) {
  ASSERT_NE(nnue_embedded(), nullptr) << nnue_embedded_error();
  EXPECT_GT(nnue_embedded()->hidden, 0);
  EXPECT_EQ(nnue_embedded()->hidden % 16, 0);
}

// Damaged images are refused with their reason.
TEST(Nnue, MalformedFilesAreRefused) {
  ASSERT_NE(nnue_embedded(), nullptr);
  const std::vector<unsigned char> good = embedded_image();
  // The cases spoil a version-2 image with eight buckets.
  NetImage parts = parse_image(good);
  parts.outWeights.resize(8, parts.outWeights[0]);
  parts.outBias.resize(8, parts.outBias[0]);
  const std::vector<unsigned char> v2 = build_image(parts, 2);
  struct Case {
    const char* name;
    void (*spoil)(std::vector<unsigned char>*);
    const char* reason;
    bool version3 = false;  // spoils a version-3 image whose output weights are all 1
  };
  const Case cases[] = {
      {"empty", [](std::vector<unsigned char>* v) { v->clear(); }, "too short"},
      {"truncated", [](std::vector<unsigned char>* v) { v->resize(v->size() / 2); }, "size"},
      {"one byte more", [](std::vector<unsigned char>* v) { v->push_back(0); }, "size"},
      {"magic", [](std::vector<unsigned char>* v) { (*v)[0] = 'X'; }, "magic"},
      {"version", [](std::vector<unsigned char>* v) { (*v)[4] = 99; }, "version"},
      {"inputs", [](std::vector<unsigned char>* v) { (*v)[8] = 1; }, "inputs"},
      {"hidden not a multiple of 16", [](std::vector<unsigned char>* v) { (*v)[12] += 1; }, "hidden"},
      {"activation clip", [](std::vector<unsigned char>* v) { (*v)[16] = 0, (*v)[17] = 1; }, "scale"},
      {"one weight changed", [](std::vector<unsigned char>* v) { (*v)[1000] ^= 1; }, "checksum"},
      {"output weights that overflow",
       [](std::vector<unsigned char>* v) {
         // The last bucket's weights at the int16 maximum and its bias at least 2^30.
         const size_t hidden = get_u32(*v, 12), buckets = bucket_count(*v);
         const size_t biases = v->size() - 4 - 4 * buckets;
         for (size_t i = biases - 4 * hidden; i < biases; i += 2) (*v)[i] = 0xFF, (*v)[i + 1] = 0x7F;
         (*v)[v->size() - 5] = 0x40;
         reseal(v);
       },
       "too large"},
      {"no output bucket", [](std::vector<unsigned char>* v) { set_u32(v, 28, 0), reseal(v); }, "buckets"},
      {"too many output buckets", [](std::vector<unsigned char>* v) { set_u32(v, 28, 17), reseal(v); }, "buckets"},
      {"unknown activation", [](std::vector<unsigned char>* v) { set_u32(v, 32, 2), reseal(v); }, "activation", true},
      {"squared activation with a weight whose product overflows 16 bits",
       [](std::vector<unsigned char>* v) {
         set_u32(v, 32, 1);
         const size_t first = header_size(3) + 2 * (size_t(NnueInputs) + 1) * get_u32(*v, 12);
         (*v)[first] = 129, (*v)[first + 1] = 0;  // 129 * 255 > 32767
         reseal(v);
       },
       "too large", true},
  };
  NetImage small = parts;
  small.outWeights.assign(8, std::vector<int16_t>(2 * parts.hidden, 1));
  small.activation = 0;
  const std::vector<unsigned char> v3 = build_image(small, 3);
  for (const Case& c : cases) {
    std::vector<unsigned char> img = c.version3 ? v3 : v2;
    c.spoil(&img);
    const char* why = nullptr;
    OwnedNetwork n;
    EXPECT_FALSE(n.load(img, &why)) << c.name;
    ASSERT_NE(why, nullptr) << c.name;
    EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << c.name << ": " << why;
  }
  const char* why = nullptr;
  OwnedNetwork n;
  EXPECT_TRUE(n.load(good, &why)) << why;
  EXPECT_EQ(n.net->checksum, nnue_embedded()->checksum);
  EXPECT_NE(n.net->id, nnue_embedded()->id);
}

// The output bucket follows the number of pieces: every bucket's weights zeroed and its bias set to
// (bucket + 1) pawns, each position must score its own bucket's pawns.
TEST(Nnue, OutputBucketFollowsThePieceCount) {
  const std::vector<unsigned char> good = embedded_image();
  NetImage parts = parse_image(good);
  parts.outWeights.assign(8, std::vector<int16_t>(2 * parts.hidden, 0));
  parts.outBias.clear();
  for (int b = 0; b < 8; b++) parts.outBias.push_back((b + 1) * 100 * parts.qa * parts.qb / parts.scale);
  const std::vector<unsigned char> img = build_image(parts, 2);
  const char* why = nullptr;
  OwnedNetwork net;
  ASSERT_TRUE(net.load(img, &why)) << why;
  struct Case {
    const char* fen;
    int bucket;  // (pieces - 2) / 4
  };
  const Case cases[] = {{"8/8/4k3/8/8/8/8/KQ6 w - - 0 1", 0},                                      // 3 pieces
                        {"8/8/4k3/3pp3/8/8/3PP3/KQ6 b - - 0 1", 1},                                  // 7
                        {"r3k3/pp6/8/8/8/8/PP6/R3K3 w - - 0 1", 1},                                  // 8
                        {"r3k2r/pppp4/8/8/8/8/PPPP4/R3K2R w - - 0 1", 3},                            // 14
                        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 7},             // 32
                        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBN1 b Qkq - 0 1", 7}};            // 31
  for (const Case& c : cases) {
    NnuePosition np(c.fen, net.net);
    EXPECT_EQ(nnue_evaluate(np.pos(), np.caches()), (c.bucket + 1) * PawnValueEg) << c.fen;
  }
}

// A version-1 file (one output layer) still loads and scores exactly as the same network written as
// version 2 with that layer in every bucket.
TEST(Nnue, VersionOneFilesLoadAsOneBucket) {
  const std::vector<unsigned char> good = embedded_image();
  NetImage parts = parse_image(good);
  parts.outWeights.resize(1), parts.outBias.resize(1);
  const std::vector<unsigned char> v1 = build_image(parts, 1);
  parts.outWeights.resize(8, parts.outWeights[0]), parts.outBias.resize(8, parts.outBias[0]);
  const std::vector<unsigned char> v2 = build_image(parts, 2);
  const char* why = nullptr;
  OwnedNetwork one, eight;
  ASSERT_TRUE(one.load(v1, &why)) << why;
  ASSERT_TRUE(eight.load(v2, &why)) << why;
  EXPECT_EQ(one.net->buckets, 1);
  for (const char* fen : BenchDefaults) {
    NnuePosition np(fen, one.net);
    const Value v = nnue_evaluate(np.pos(), np.caches());
    np.use(eight.net);
    EXPECT_EQ(nnue_evaluate(np.pos(), np.caches()), v) << fen;
  }
}

// The evaluation against a reference written out here from the file format alone: both activations,
// each with output weights drawn at random within what the loader accepts.
TEST(Nnue, EvaluationMatchesAReferenceFromTheFile) {
  const std::vector<unsigned char> good = embedded_image();
  NetImage parts = parse_image(good);
  const int h = int(parts.hidden);
  std::mt19937 rng(5);
  for (uint32_t activation : {0u, 1u}) {
    NetImage n = parts;
    n.activation = activation;
    n.qb = 64, n.scale = 100;
    // Squared: |w| * qa must fit 16 bits and the whole sum 32 bits. Both keep most scores within
    // the engine's bound on the network's value.
    const int top = activation ? std::min(32767 / n.qa, int((int64_t(1) << 31) / (int64_t(2) * h * n.qa * n.qa))) : 16;
    n.outWeights.assign(8, std::vector<int16_t>(2 * size_t(h)));
    n.outBias.assign(8, 0);
    for (int b = 0; b < 8; b++) {
      for (int16_t& w : n.outWeights[size_t(b)]) w = int16_t(int(rng() % unsigned(2 * top + 1)) - top);
      n.outBias[size_t(b)] = int32_t(rng() % 20001) - 10000;
    }
    const std::vector<unsigned char> img = build_image(n, 3);
    const char* why = nullptr;
    OwnedNetwork net;
    ASSERT_TRUE(net.load(img, &why)) << why;
    EXPECT_EQ(net.net->activation, activation ? NnueSquaredClipped : NnueClipped);
    auto weight = [&](size_t i) { return int16_t(n.firstLayer[2 * i] | n.firstLayer[2 * i + 1] << 8); };
    for (const char* fen : BenchDefaults) {
      NnuePosition np(fen, net.net);
      Position* pos = np.pos();
      std::vector<int> acc[2];
      for (Color c : {WHITE, BLACK}) {
        acc[c].assign(size_t(h), 0);
        for (int i = 0; i < h; i++) acc[c][size_t(i)] = weight(size_t(NnueInputs) * size_t(h) + size_t(i));
        for (Square sq = SQ_A1; sq <= SQ_H8; ++sq)
          if (piece_on(pos, sq))
            for (int i = 0; i < h; i++)
              acc[c][size_t(i)] += weight(size_t(nnue_feature(c, piece_on(pos, sq), sq)) * size_t(h) + size_t(i));
      }
      const int pieceCount = popcount(pieces(pos)), bucket = std::min((pieceCount - 2) / 4, 7);
      const std::vector<int16_t>& w = n.outWeights[size_t(bucket)];
      int64_t sum = 0;
      for (int half = 0; half < 2; half++)
        for (int i = 0; i < h; i++) {
          const int64_t a = std::clamp(acc[half ? opposite(pos->sideToMove) : pos->sideToMove][size_t(i)], 0, n.qa);
          sum += (activation ? a * a : a) * w[size_t(half * h + i)];
        }
      const int64_t out = (activation ? sum / n.qa : sum) + n.outBias[size_t(bucket)];
      const int64_t bound = VALUE_KNOWN_WIN + 4 * PawnValueEg;
      const int64_t expected = std::clamp(out * n.scale * PawnValueEg / (int64_t(100) * n.qa * n.qb), -bound, bound);
      EXPECT_EQ(int64_t(nnue_evaluate(pos, np.caches())), expected) << "activation " << activation << " " << fen;
    }
  }
}

// Random walks through positions with castling both ways, en passant and promotions with and without
// capture; after every move (and every undo, where the entry still holds what a sibling line left) the
// accumulator of the current entry must equal a rebuild.
TEST(Nnue, IncrementalAccumulatorsEqualRebuildOverRandomWalks) {
  ASSERT_NE(nnue_embedded(), nullptr);
  const char* fens[] = {
      StartFEN,
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
      "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
      "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
  };
  std::mt19937 rng(12345);
  int checked = 0, updates = 0;
  for (const char* fen : fens) {
    NnuePosition np(fen);
    Position* pos = np.pos();
    expect_accumulator_matches_board(np, "root");
    std::vector<Move> played;
    for (int step = 0; step < 300; step++) {
      ExtMove list[MAX_MOVES];
      ExtMove* end = generate_legal(pos, list);
      const bool back = !played.empty() && (end == list || rng() % 4 == 0 || played.size() > 150);
      if (back) {
        undo_move(pos, played.back());
        played.pop_back();
        expect_accumulator_matches_board(np, "after undo");
        continue;
      }
      if (end == list) break;
      Move m = list[rng() % unsigned(end - list)].move;
      const bool parentValid = np.entry().networkId != 0;
      do_move(pos, m, gives_check(pos, pos->st, m));
      played.push_back(m);
      // One move changes at most four squares: the parent's accumulator always serves.
      if (parentValid) {
        EXPECT_TRUE(nnue_update_incremental(pos, np.caches())) << fen_of(pos);
        updates++;
      }
      expect_accumulator_matches_board(np, "after move");
      checked++;
      // An evaluation skipped at a node leaves its entry stale; the child must then rebuild.
      if (rng() % 8 == 0) np.entry().networkId = 0;
    }
  }
  EXPECT_GT(checked, 1000);
  EXPECT_GT(updates, checked / 2);
}

TEST(Nnue, NullMoveKeepsTheAccumulator) {
  NnuePosition np("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
  Position* pos = np.pos();
  const NnueAccumulator* root = nnue_accumulator(pos, np.caches());
  ASSERT_NE(root, nullptr);
  do_null_move(pos);
  ASSERT_TRUE(nnue_update_incremental(pos, np.caches()));
  const NnueAccumulator* child = nnue_accumulator(pos, np.caches());
  EXPECT_EQ(0, std::memcmp(root->v, child->v, sizeof root->v));
  undo_null_move(pos);
}

// The search prepares a node before each move: with the network on, a stale entry is brought up to
// date, so that the child updates from it by the move's rows alone; with it off, nothing is touched.
TEST(Nnue, PrepareBringsTheParentUpToDateOnlyWithTheNetworkOn) {
  NnuePosition np("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", nullptr);
  Position* pos = np.pos();
  ASSERT_EQ(np.entry().networkId, 0u);
  evaluate_prepare(pos, np.caches());
  EXPECT_EQ(np.entry().networkId, 0u);
  np.use(nnue_embedded());
  evaluate_prepare(pos, np.caches());
  ASSERT_NE(np.entry().networkId, 0u);
  expect_accumulator_matches_board(np, "prepared");
  const Move m = find_move(pos, "e2a6");  // a capture: two squares change
  ASSERT_NE(m, MOVE_NONE);
  do_move(pos, m, gives_check(pos, pos->st, m));
  EXPECT_TRUE(nnue_update_incremental(pos, np.caches()));
  expect_accumulator_matches_board(np, "child");
  undo_move(pos, m);
}

// The network is built from each side's own point of view, so a colour-flipped position scores the same.
TEST(Nnue, ColourFlippedPositionsScoreAlike) {
  for (const char* fen : BenchDefaults) {
    NnuePosition a(fen);
    const std::string flipped = flip_fen(fen);
    NnuePosition b(flipped.c_str());
    EXPECT_EQ(nnue_evaluate(a.pos(), a.caches()), nnue_evaluate(b.pos(), b.caches())) << fen;
  }
}

// With "Use NNUE" on, specialised endgame evaluations still decide, and off nothing changes.
TEST(Nnue, UseNnueSwitchesTheEvaluationButEndgameFunctionsStay) {
  const char* endgames[] = {"8/8/8/4k3/8/8/8/KR6 w - - 0 1", "8/8/4k3/8/8/8/8/KBN5 b - - 0 1"};
  for (const char* fen : endgames) {
    NnuePosition np(fen, nullptr);
    const Value off = evaluate(np.pos(), np.caches());
    np.use(nnue_embedded());
    const Value on = evaluate(np.pos(), np.caches());
    EXPECT_EQ(on, off) << fen;
  }
  NnuePosition np(BenchDefaults[1], nullptr);
  const Value classical = evaluate(np.pos(), np.caches());
  np.use(nnue_embedded());
  const Value network = evaluate(np.pos(), np.caches());
  np.use(nullptr);
  EXPECT_EQ(evaluate(np.pos(), np.caches()), classical);
  np.use(nnue_embedded());
  EXPECT_EQ(network, nnue_evaluate(np.pos(), np.caches()));  // a middlegame with pawns: nothing scales it
}

// The engine searching with the network: legal best moves from quiet, tactical and endgame positions
// (debug builds also check every accumulator of the search against a rebuild), a bad EvalFile refused
// with the network kept, and the same search again after it.
TEST(Nnue, EngineSearchesWithTheNetworkAndKeepsItOnABadFile) {
  UciDriver e;
  ASSERT_TRUE(start_engine(&e));
  e.send("uci");
  ASSERT_TRUE(e.expect("uciok", ReplyTimeoutMs));
  e.send("setoption name Use NNUE value true");
  const char* fens[] = {StartFEN, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                        "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1"};
  for (int round = 0; round < 2; round++) {
    if (round == 1) {
      // Right after "bestmove" the search may still be winding down: the change then waits for it and
      // is made before a later command.
      e.send("setoption name EvalFile value /nonexistent/net.nnue");
      std::string line;
      for (int tries = 0; tries < 500 && line.empty(); tries++) {
        if (tries) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<std::string> before;
        e.send("isready");
        ASSERT_TRUE(e.expect("readyok", ReplyTimeoutMs, nullptr, &before));
        for (const std::string& l : before)
          if (l.rfind("info string NNUE: cannot use", 0) == 0) line = l;
      }
      EXPECT_NE(line.find("keeping embedded"), std::string::npos) << line;
    }
    for (const char* fen : fens) {
      e.send(std::string("position fen ") + fen);
      e.send("go depth 7");
      std::string line;
      ASSERT_TRUE(e.expect("bestmove", 4 * ReplyTimeoutMs, &line)) << fen;
      auto tp = make_position(fen);
      EXPECT_NE(find_move(&tp->pos, line.substr(9, line.find(' ', 9) - 9)), MOVE_NONE) << fen << ": " << line;
    }
  }
}

// Names that are no regular file -- a directory, a FIFO nobody writes to -- are refused with their
// reason, and the loop answers at once. A network loaded from a file (here the embedded one's bytes,
// which still make another network) clears the table and histories: the same search then takes the
// same nodes as in a fresh engine.
TEST(Nnue, EvalFileRefusesWhatIsNoFileAndANewNetworkStartsAfresh) {
  const std::string fifo = ::testing::TempDir() + "vireo_evalfile_fifo";
  std::remove(fifo.c_str());
  const bool haveFifo = make_fifo(fifo);
  UciDriver e;
  ASSERT_TRUE(start_engine(&e));
  std::vector<std::string> names = {::testing::TempDir()};
  if (haveFifo) names.push_back(fifo);
  for (const std::string& name : names) {
    e.send("setoption name EvalFile value " + name);
    std::string line;
    ASSERT_TRUE(e.expect("info string NNUE: cannot use", ReplyTimeoutMs, &line)) << name;
    EXPECT_NE(line.find(": not a regular file; keeping embedded"), std::string::npos) << line;
    e.send("isready");
    ASSERT_TRUE(e.expect("readyok", ReplyTimeoutMs)) << name;
  }
  std::remove(fifo.c_str());

  auto nodes_of_search = [&e]() {
    e.send("position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
    e.send("go depth 9");
    std::vector<std::string> lines;
    std::string bestmove;
    EXPECT_TRUE(e.expect("bestmove", 4 * ReplyTimeoutMs, &bestmove, &lines));
    std::string last;
    for (const std::string& l : lines)
      if (l.find(" nodes ") != std::string::npos) last = l;
    return last.substr(last.find(" nodes "), last.find(" nps") - last.find(" nodes "));
  };
  e.send("setoption name Use NNUE value true");
  const std::string fresh = nodes_of_search();
  EXPECT_NE(nodes_of_search(), fresh) << "a search on a warm table takes other nodes";
  // Right after "bestmove" the search may still be winding down: the load then waits for it and is done
  // before the next command.
  e.send(std::string("setoption name EvalFile value ") + VIREO_SOURCE_DIR + "/nets/vireo.nnue");
  e.send("isready");
  std::vector<std::string> seen;
  ASSERT_TRUE(e.expect("info string NNUE: loaded", ReplyTimeoutMs, nullptr, &seen)) << testing::PrintToString(seen);
  EXPECT_EQ(nodes_of_search(), fresh);
}

// Evaluations per second, printed for the record and never asserted: from a rebuilt accumulator, and
// lazily updated along random move sequences as the search does.
TEST(NnueSpeed, RebuildAndIncrementalEvaluations) {
  ASSERT_NE(nnue_embedded(), nullptr);
  std::vector<std::unique_ptr<NnuePosition>> positions;
  for (const char* fen : BenchDefaults) positions.push_back(std::make_unique<NnuePosition>(fen));
  constexpr int Rounds = 2000;
  long long sum = 0;
  TimePoint start = now_ms();
  for (int r = 0; r < Rounds; r++)
    for (auto& p : positions) {
      p->entry().networkId = 0;
      sum += nnue_evaluate(p->pos(), p->caches());
    }
  TimePoint rebuild = now_ms() - start;

  std::mt19937 rng(7);
  long long incremental = 0;
  start = now_ms();
  for (int r = 0; r < Rounds / 20; r++)
    for (auto& p : positions) {
      Position* pos = p->pos();
      Move played[8];
      int n = 0;
      for (; n < 8; n++) {
        ExtMove list[MAX_MOVES];
        ExtMove* end = generate_legal(pos, list);
        if (end == list) break;
        played[n] = list[rng() % unsigned(end - list)].move;
        do_move(pos, played[n], gives_check(pos, pos->st, played[n]));
        sum += nnue_evaluate(pos, p->caches());
        incremental++;
      }
      while (n) undo_move(pos, played[--n]);
    }
  TimePoint walk = now_ms() - start;
  const double evals = double(Rounds) * double(positions.size());
  std::printf("[ speed    ] %s kernels, %d hidden: %.0f rebuilt evaluations per second, %.0f incremental "
              "evaluations per second (with move generation and making) [%lld]\n",
              nnue_simd_name(), nnue_embedded()->hidden, rebuild > 0 ? evals * 1000.0 / double(rebuild) : 0.0,
              walk > 0 ? double(incremental) * 1000.0 / double(walk) : 0.0, sum & 1);
}
