// The evaluation network: malformed files are refused and the network in use kept, the lazily updated
// accumulators (and the refresh cache behind king moves) equal a rebuild from the board after every kind
// of move, the build's kernels equal the plain C++ ones, and the network sees both colours and both
// wings alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "engine/benchmark.h"
#include "eval/evaluate.h"
#include "eval/nnue.h"
#include "eval/nnue_kernels.h"
#include "movegen/movegen.h"
#include "support/eval_tables.h"
#include "support/fifo.h"
#include "support/scratch.h"
#include "support/uci_driver.h"


namespace {

// Bit by bit, as the format defines it; the engine's is table-driven.
uint32_t crc32(const unsigned char* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    c ^= p[i];
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

uint32_t get_u32(const std::vector<unsigned char>& img, size_t at) {
  return uint32_t(img[at]) | uint32_t(img[at + 1]) << 8 | uint32_t(img[at + 2]) << 16 | uint32_t(img[at + 3]) << 24;
}
void set_u32(std::vector<unsigned char>* img, size_t at, uint32_t x) {
  for (int i = 0; i < 4; i++) (*img)[at + size_t(i)] = uint8_t(x >> (8 * i));
}
constexpr size_t HeaderSize = 68;  // through the king bucket layout

void reseal(std::vector<unsigned char>* img) { set_u32(img, img->size() - 4, crc32(img->data(), img->size() - 4)); }

// The checksum of the files of versions 1-3.
uint32_t fnv1a(const unsigned char* p, size_t n) {
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x01000193u;
  return h;
}
void reseal_legacy(std::vector<unsigned char>* img) {
  set_u32(img, img->size() - 4, fnv1a(img->data(), img->size() - 4));
}

// A network image taken apart.
struct NetImage {
  uint32_t version = NnueVersion;  // 1-3: no king buckets (kingBuckets 1), no mirror, no layout
  uint32_t hidden, kingBuckets, activation;  // activation: 0 clipped, 1 squared clipped
  int32_t qa, qb, scale;
  std::vector<uint8_t> layout;     // 32: king bucket by rank * 4 + file - 4 of the own king (files e-h)
  std::vector<int16_t> ftWeights;  // [kingBuckets * 768][hidden]
  std::vector<int16_t> ftBias;
  std::vector<std::vector<int16_t>> outWeights;  // per output bucket, 2 * hidden
  std::vector<int32_t> outBias;
};

std::vector<int16_t> get_i16s(const std::vector<unsigned char>& img, size_t at, size_t count) {
  std::vector<int16_t> v(count);
  std::memcpy(v.data(), img.data() + at, 2 * count);
  return v;
}

NetImage parse_image(const std::vector<unsigned char>& img) {
  NetImage n;
  n.version = get_u32(img, 4);
  size_t at = HeaderSize, buckets = 1;
  if (n.version < NnueVersion) {
    n.hidden = get_u32(img, 12), n.kingBuckets = 1;
    n.qa = int32_t(get_u32(img, 16)), n.qb = int32_t(get_u32(img, 20)), n.scale = int32_t(get_u32(img, 24));
    if (n.version >= 2) buckets = get_u32(img, 28);
    n.activation = n.version >= 3 ? get_u32(img, 32) : 0;
    at = 28 + 4 * (n.version - 1);
  } else {
    n.hidden = get_u32(img, 8), n.kingBuckets = get_u32(img, 12), n.activation = get_u32(img, 20);
    buckets = get_u32(img, 16);
    n.qa = int32_t(get_u32(img, 24)), n.qb = int32_t(get_u32(img, 28)), n.scale = int32_t(get_u32(img, 32));
    n.layout.assign(img.begin() + 36, img.begin() + 68);
  }
  n.ftWeights = get_i16s(img, at, size_t(n.kingBuckets) * NnueInputs * n.hidden);
  at += 2 * n.ftWeights.size();
  n.ftBias = get_i16s(img, at, n.hidden);
  at += 2 * n.hidden;
  for (size_t b = 0; b < buckets; b++, at += 4 * n.hidden) n.outWeights.push_back(get_i16s(img, at, 2 * n.hidden));
  for (size_t b = 0; b < buckets; b++, at += 4) n.outBias.push_back(int32_t(get_u32(img, at)));
  return n;
}

std::vector<unsigned char> build_image(const NetImage& n) {
  std::vector<unsigned char> img = {'V', 'N', 'U', 'E'};
  auto put = [&](uint32_t x) {
    img.resize(img.size() + 4);
    set_u32(&img, img.size() - 4, x);
  };
  auto put16 = [&](const std::vector<int16_t>& v) {
    const auto* b = reinterpret_cast<const unsigned char*>(v.data());
    img.insert(img.end(), b, b + 2 * v.size());
  };
  if (n.version < NnueVersion) {
    // inputs, hidden, scales, from version 2 the output buckets, from version 3 the activation.
    put(n.version), put(NnueInputs), put(n.hidden), put(uint32_t(n.qa)), put(uint32_t(n.qb)), put(uint32_t(n.scale));
    if (n.version >= 2) put(uint32_t(n.outWeights.size()));
    if (n.version >= 3) put(n.activation);
  } else {
    put(n.version), put(n.hidden), put(n.kingBuckets), put(uint32_t(n.outWeights.size())), put(n.activation);
    put(uint32_t(n.qa)), put(uint32_t(n.qb)), put(uint32_t(n.scale));
    img.insert(img.end(), n.layout.begin(), n.layout.end());
  }
  put16(n.ftWeights), put16(n.ftBias);
  for (const auto& w : n.outWeights) put16(w);
  for (int32_t b : n.outBias) put(uint32_t(b));
  put(0);
  if (n.version < NnueVersion)
    reseal_legacy(&img);
  else
    reseal(&img);
  return img;
}

// A network of random weights: first-layer weights small enough that no sum wraps, output weights within
// what the loader accepts for the activation, every king bucket in use.
NetImage random_net(uint32_t hidden, uint32_t kingBuckets, uint32_t activation, unsigned seed) {
  std::mt19937 rng(seed);
  NetImage n;
  n.hidden = hidden, n.kingBuckets = kingBuckets, n.activation = activation;
  n.qa = 255, n.qb = 64, n.scale = 100;
  for (uint32_t i = 0; i < 32; i++) n.layout.push_back(uint8_t(i < kingBuckets ? i : rng() % kingBuckets));
  std::shuffle(n.layout.begin(), n.layout.end(), rng);
  n.ftWeights.resize(size_t(kingBuckets) * NnueInputs * hidden);
  for (int16_t& w : n.ftWeights) w = int16_t(int(rng() % 61) - 30);
  for (uint32_t i = 0; i < hidden; i++) n.ftBias.push_back(int16_t(int(rng() % 201) - 60));
  // Squared: |w| * qa must fit 16 bits and the whole sum 32 bits. Both keep most scores within the
  // engine's bound on the network's value.
  const int top = activation ? std::min(32767 / n.qa, int((int64_t(1) << 31) / (int64_t(2) * hidden * n.qa * n.qa)))
                             : 16;
  for (int b = 0; b < 8; b++) {
    std::vector<int16_t> w(2 * size_t(hidden));
    for (int16_t& x : w) x = int16_t(int(rng() % unsigned(2 * top + 1)) - top);
    n.outWeights.push_back(w);
    n.outBias.push_back(int32_t(rng() % 20001) - 10000);
  }
  return n;
}

std::vector<unsigned char> embedded_image() {
  return std::vector<unsigned char>(nnue_embedded_data(), nnue_embedded_data() + nnue_embedded_size());
}

// A network record of a test's own, read from an image.
struct OwnedNetwork {
  NnueNetwork* net = nnue_network_alloc();
  OwnedNetwork() = default;
  explicit OwnedNetwork(const NetImage& n) {
    const char* why = "";
    const std::vector<unsigned char> img = build_image(n);
    EXPECT_TRUE(load(img, &why)) << why;
  }
  ~OwnedNetwork() { nnue_network_free(net); }
  bool load(const std::vector<unsigned char>& img, const char** why) { return nnue_load(net, img.data(), img.size(), why); }
};

// A position evaluated with a network (the embedded one unless another is given), with a search thread's
// accumulators and refresh cache; a test may hand in a cache of its own to share it.
struct NnuePosition {
  EvalPosition ep;
  std::vector<NnueAccumulator> accs = std::vector<NnueAccumulator>(STATE_STACK_SIZE);
  std::unique_ptr<NnueRefreshCache> ownCache = std::make_unique<NnueRefreshCache>();
  explicit NnuePosition(const char* fen, const NnueNetwork* net = nnue_embedded(), NnueRefreshCache* cache = nullptr)
      : ep(make_eval_position(fen)) {
    ep.cacheRefs.nnueAccumulators = accs.data();
    ep.cacheRefs.nnueStates = ep.tp->states;
    ep.cacheRefs.nnueRefresh = cache ? cache : ownCache.get();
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
  for (Color c : {WHITE, BLACK}) {
    ASSERT_EQ(0, std::memcmp(acc->v[c], fresh.v[c], sizeof(int16_t) * size_t(h))) << what << " " << fen_of(pos);
    ASSERT_EQ(acc->view[c], fresh.view[c]) << what << " " << fen_of(pos);
  }
  const int bucket = nnue_bucket(popcount(pieces(pos)), net->buckets);
  for (Color c : {WHITE, BLACK})
    ASSERT_EQ(nnue_output(net, acc, c, bucket), nnue_output_scalar(net, &fresh, c, bucket)) << fen_of(pos);
}

// The FEN with files a-h reversed, without castling rights (they would not survive the mirror).
std::string mirror_fen(const std::string& fen) {
  std::string board = fen.substr(0, fen.find(' ')), out;
  for (size_t from = 0; from <= board.size();) {
    size_t end = board.find('/', from);
    if (end == std::string::npos) end = board.size();
    std::string rank = board.substr(from, end - from);
    std::reverse(rank.begin(), rank.end());
    out += rank + (end < board.size() ? "/" : "");
    from = end + 1;
  }
  std::string rest = fen.substr(fen.find(' ') + 1);
  const char side = rest[0];
  size_t epAt = rest.find(' ', 2) + 1;
  std::string ep = rest.substr(epAt, rest.find(' ', epAt) - epAt);
  if (ep != "-") ep[0] = char('h' - (ep[0] - 'a'));
  return out + " " + side + " - " + ep + rest.substr(rest.find(' ', epAt));
}

template <int H>
void check_kernels_of_size(std::mt19937& rng) {
  std::vector<NnueAccumulator> buf(4);
  auto w = std::make_unique<NnueNetwork>();
  int16_t *src = buf[0].v[0], *dst1 = buf[1].v[0], *dst2 = buf[2].v[0], *us = buf[3].v[0], *them = buf[3].v[1];
  const int rows = NnueMaxKingBucketsTimesHidden / H * NnueInputs;
  for (int round = 0; round < 40; round++) {
    for (int i = 0; i < rows * H; i++) w->ftWeights[i] = int16_t(rng());
    for (int i = 0; i < 2 * H; i++) w->outWeights[i] = int16_t(int(rng() % 1017) - 508);
    for (int i = 0; i < H; i++)
      src[i] = int16_t(rng()), us[i] = int16_t(int(rng() % 700) - 200), them[i] = int16_t(int(rng() % 700) - 200);
    int add[32], sub[32];
    for (int k = 0; k < 32; k++) add[k] = int(rng() % unsigned(rows)), sub[k] = int(rng() % unsigned(rows));
    // Up to 32 rows each way, as a refresh from the cache may take.
    const int na = round % 4 == 3 ? 32 : int(rng() % 3), ns = round % 4 == 3 ? 31 : int(rng() % 3);
    nnue_kernels::add_rows<H>(dst1, src, w->ftWeights, add, na, sub, ns);
    nnue_kernels::add_rows_scalar(dst2, src, w->ftWeights, add, na, sub, ns, H);
    ASSERT_EQ(0, std::memcmp(dst1, dst2, sizeof(int16_t) * H)) << H << " round " << round;
    // In place, as the refresh cache updates its entries.
    std::memcpy(dst1, src, sizeof(int16_t) * H);
    nnue_kernels::add_rows<H>(dst1, dst1, w->ftWeights, add, na, sub, ns);
    ASSERT_EQ(0, std::memcmp(dst1, dst2, sizeof(int16_t) * H)) << H << " in place, round " << round;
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
      if (kind == 0) nnue_kernels::add_rows_both<H, 1, 1>(dst, from, w->ftWeights, adds, subs);
      if (kind == 1) nnue_kernels::add_rows_both<H, 1, 2>(dst, from, w->ftWeights, adds, subs);
      if (kind == 2) nnue_kernels::add_rows_both<H, 2, 2>(dst, from, w->ftWeights, adds, subs);
      const int nA = kind == 2 ? 2 : 1, nS = kind == 0 ? 1 : 2;
      for (int c = 0; c < 2; c++) {
        nnue_kernels::add_rows_scalar(dst2, from[c], w->ftWeights, adds[c], nA, subs[c], nS, H);
        ASSERT_EQ(0, std::memcmp(dst[c], dst2, sizeof(int16_t) * H)) << H << " round " << round << " colour " << c;
      }
    }
    // Two boards a few squares apart, and two unrelated ones.
    {
      uint8_t a[64], b[64];
      for (int i = 0; i < 64; i++) a[i] = uint8_t(rng() % 16), b[i] = round % 2 ? uint8_t(rng() % 16) : a[i];
      for (int k = 0; k < 4; k++) b[rng() % 64] = uint8_t(rng() % 16);
      ASSERT_EQ(nnue_kernels::changed_squares(a, b), nnue_kernels::changed_squares_scalar(a, b)) << round;
    }
    ASSERT_EQ(nnue_kernels::output<H>(us, them, w->outWeights, -777, 255),
              nnue_kernels::output_scalar(us, them, w->outWeights, -777, H, 255))
        << H << " round " << round;
    // Squared activations: weights up to the 16-bit product limit, and as large as the 32-bit sum allows.
    const int top = std::min(128, int((int64_t(1) << 31) / (int64_t(2) * H * 255 * 255)));
    for (int i = 0; i < 2 * H; i++) w->outWeights[i] = int16_t(int(rng() % unsigned(2 * top + 1)) - top);
    if (round % 2) w->outWeights[int(rng() % (2 * H))] = int16_t(rng() % 2 ? 128 : -128);
    ASSERT_EQ(nnue_kernels::output_squared<H>(us, them, w->outWeights, 255),
              nnue_kernels::output_squared_scalar(us, them, w->outWeights, H, 255))
        << H << " round " << round;
  }
}

}  // namespace

// The build's vector kernels against the plain ones on random rows of every hidden size, wrapping sums
// and activations outside the clip range included.
TEST(Nnue, VectorKernelsEqualPlainOnRandomData) {
  std::mt19937 rng(99);
  check_kernels_of_size<256>(rng);
  check_kernels_of_size<512>(rng);
  check_kernels_of_size<768>(rng);
  check_kernels_of_size<1024>(rng);
}

TEST(Nnue, EmbeddedNetworkLoads) {
  ASSERT_NE(nnue_embedded(), nullptr) << nnue_embedded_error();
  const NnueNetwork* n = nnue_embedded();
  EXPECT_NE(std::find(std::begin(NnueHiddenSizes), std::end(NnueHiddenSizes), n->hidden), std::end(NnueHiddenSizes));
  EXPECT_GE(n->kingBuckets, 1);
  char what[128];
  nnue_describe(n, what, sizeof what);
  EXPECT_NE(std::string(what).find(std::to_string(n->kingBuckets) + " king buckets"), std::string::npos) << what;
  // The trainer's file, taken apart and written again by this test's own writer, is the same file: the
  // images the other tests build are in the format the trainer writes.
  EXPECT_EQ(build_image(parse_image(embedded_image())), embedded_image());
}

// Damaged images are refused with their reason, those of the current format and of the earlier ones.
TEST(Nnue, MalformedFilesAreRefused) {
  NetImage parts = random_net(256, 2, 0, 3);
  const std::vector<unsigned char> good = build_image(parts);
  parts.outWeights.assign(8, std::vector<int16_t>(2 * parts.hidden, 1));
  parts.activation = 1;
  const std::vector<unsigned char> squared = build_image(parts);
  struct Case {
    const char* name;
    void (*spoil)(std::vector<unsigned char>*);
    const char* reason;
    bool squared = false;  // spoils a squared-activation image whose output weights are all 1
  };
  const Case cases[] = {
      {"empty", [](std::vector<unsigned char>* v) { v->clear(); }, "too short"},
      {"header only", [](std::vector<unsigned char>* v) { v->resize(40); }, "too short"},
      {"truncated", [](std::vector<unsigned char>* v) { v->resize(v->size() / 2); }, "size"},
      {"one byte more", [](std::vector<unsigned char>* v) { v->push_back(0); }, "size"},
      {"magic", [](std::vector<unsigned char>* v) { (*v)[0] = 'X'; }, "magic"},
      {"version 0", [](std::vector<unsigned char>* v) { set_u32(v, 4, 0); }, "unsupported version"},
      {"version 99", [](std::vector<unsigned char>* v) { set_u32(v, 4, 99); }, "unsupported version"},
      // A version 4 body under a version 3 header: read as the earlier layout, its inputs field is wrong.
      {"version 3 header", [](std::vector<unsigned char>* v) { set_u32(v, 4, 3); }, "inputs"},
      {"hidden 272", [](std::vector<unsigned char>* v) { set_u32(v, 8, 272), reseal(v); }, "hidden"},
      {"no king bucket", [](std::vector<unsigned char>* v) { set_u32(v, 12, 0), reseal(v); }, "king buckets"},
      {"17 king buckets", [](std::vector<unsigned char>* v) { set_u32(v, 12, 17), reseal(v); }, "king buckets"},
      {"16 king buckets of 1024", [](std::vector<unsigned char>* v) { set_u32(v, 12, 16), set_u32(v, 8, 1024); },
       "king buckets"},
      {"layout beyond the buckets", [](std::vector<unsigned char>* v) { (*v)[36 + 31] = 2, reseal(v); }, "layout"},
      {"no output bucket", [](std::vector<unsigned char>* v) { set_u32(v, 16, 0), reseal(v); }, "output buckets"},
      {"17 output buckets", [](std::vector<unsigned char>* v) { set_u32(v, 16, 17), reseal(v); }, "output buckets"},
      {"unknown activation", [](std::vector<unsigned char>* v) { set_u32(v, 20, 2), reseal(v); }, "activation"},
      {"activation clip", [](std::vector<unsigned char>* v) { set_u32(v, 24, 256), reseal(v); }, "scale"},
      {"no scale", [](std::vector<unsigned char>* v) { set_u32(v, 32, 0), reseal(v); }, "scale"},
      {"one weight changed", [](std::vector<unsigned char>* v) { (*v)[1000] ^= 1; }, "checksum"},
      {"checksum changed", [](std::vector<unsigned char>* v) { v->back() ^= 0x80; }, "checksum"},
      {"output weights that overflow",
       [](std::vector<unsigned char>* v) {
         // The last bucket's weights at the int16 maximum and its bias at least 2^30.
         const size_t hidden = get_u32(*v, 8), buckets = get_u32(*v, 16);
         const size_t biases = v->size() - 4 - 4 * buckets;
         for (size_t i = biases - 4 * hidden; i < biases; i += 2) (*v)[i] = 0xFF, (*v)[i + 1] = 0x7F;
         (*v)[v->size() - 5] = 0x40;
         reseal(v);
       },
       "too large"},
      {"squared activation with a weight whose product overflows 16 bits",
       [](std::vector<unsigned char>* v) {
         const size_t hidden = get_u32(*v, 8), buckets = get_u32(*v, 16);
         const size_t first = v->size() - 4 - 4 * buckets - 4 * hidden * buckets;
         (*v)[first] = 129, (*v)[first + 1] = 0;  // 129 * 255 > 32767
         reseal(v);
       },
       "too large", true},
  };
  auto expect_refused = [](const Case& c, std::vector<unsigned char> img) {
    c.spoil(&img);
    const char* why = nullptr;
    OwnedNetwork n;
    EXPECT_FALSE(n.load(img, &why)) << c.name;
    ASSERT_NE(why, nullptr) << c.name;
    EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << c.name << ": " << why;
  };
  for (const Case& c : cases) expect_refused(c, c.squared ? squared : good);
  for (const std::vector<unsigned char>* img : {&good, &squared}) {
    const char* why = nullptr;
    OwnedNetwork n;
    EXPECT_TRUE(n.load(*img, &why)) << why;
    EXPECT_EQ(n.net->checksum, get_u32(*img, img->size() - 4));
  }
  // The files of the earlier versions have their own layout and checksum.
  NetImage legacy = random_net(256, 1, 1, 3);
  legacy.version = 3;
  const std::vector<unsigned char> good3 = build_image(legacy);
  const Case legacyCases[] = {
      {"version 3: inputs", [](std::vector<unsigned char>* v) { set_u32(v, 8, 769), reseal_legacy(v); }, "inputs"},
      {"version 3: hidden 272", [](std::vector<unsigned char>* v) { set_u32(v, 12, 272), reseal_legacy(v); },
       "hidden"},
      {"version 3: truncated", [](std::vector<unsigned char>* v) { v->resize(v->size() - 2); }, "size"},
      {"version 3: crc instead of its checksum", [](std::vector<unsigned char>* v) { reseal(v); }, "checksum"},
      {"version 3: activation", [](std::vector<unsigned char>* v) { set_u32(v, 32, 5), reseal_legacy(v); },
       "activation"},
  };
  for (const Case& c : legacyCases) expect_refused(c, good3);
  {
    const char* why = nullptr;
    OwnedNetwork n;
    EXPECT_TRUE(n.load(good3, &why)) << why;
    EXPECT_EQ(n.net->kingBuckets, 1);
    char what[128];
    nnue_describe(n.net, what, sizeof what);
    EXPECT_NE(std::string(what).find("not mirrored"), std::string::npos) << what;
  }
  // The same bytes read twice are two networks: accumulators of one never serve the other.
  const char* why = nullptr;
  OwnedNetwork n;
  ASSERT_TRUE(n.load(embedded_image(), &why)) << why;
  EXPECT_EQ(n.net->checksum, nnue_embedded()->checksum);
  EXPECT_NE(n.net->id, nnue_embedded()->id);
}

// The output bucket follows the number of pieces: every bucket's weights zeroed and its bias set to
// (bucket + 1) pawns, each position must score its own bucket's pawns.
TEST(Nnue, OutputBucketFollowsThePieceCount) {
  NetImage parts = random_net(256, 1, 1, 4);
  parts.outWeights.assign(8, std::vector<int16_t>(2 * parts.hidden, 0));
  parts.outBias.clear();
  for (int b = 0; b < 8; b++) parts.outBias.push_back((b + 1) * 100 * parts.qa * parts.qb / parts.scale);
  OwnedNetwork net(parts);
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

// The evaluation against a reference written out here from the file format alone: both activations, four
// king buckets in a random layout, positions with the kings on both wings.
TEST(Nnue, EvaluationMatchesAReferenceFromTheFile) {
  std::vector<std::string> fens(std::begin(BenchDefaults), std::end(BenchDefaults));
  fens.insert(fens.end(), {"r1bq1rk1/pp3ppp/2n2n2/3p4/3P4/2NB1N2/PP3PPP/2KR3R b - - 3 11",
                           "8/8/1k6/8/2P5/8/6K1/8 w - - 0 1", "1k6/8/8/8/8/8/8/K7 b - - 0 1"});
  struct Case {
    uint32_t version, hidden, kingBuckets, activation;
  };
  // Versions 2 and 3 (one king bucket, no mirror) as the networks shipped before king buckets were.
  const Case cases[] = {{4, 256, 4, 0}, {4, 256, 4, 1}, {4, 512, 2, 1}, {3, 256, 1, 1}, {2, 512, 1, 0}};
  for (const Case& k : cases) {
    const uint32_t activation = k.activation;
    NetImage n = random_net(k.hidden, k.kingBuckets, activation, 5 + activation + k.version);
    n.version = k.version;
    OwnedNetwork net(n);
    EXPECT_EQ(net.net->activation, activation ? NnueSquaredClipped : NnueClipped);
    EXPECT_EQ(net.net->kingBuckets, int(k.kingBuckets));
    const int h = int(n.hidden);
    for (const std::string& fen : fens) {
      NnuePosition np(fen.c_str(), net.net);
      Position* pos = np.pos();
      std::vector<int> acc[2];
      for (Color c : {WHITE, BLACK}) {
        // Own king on files e-h: the board reversed left to right when it is not; Black's view upside down.
        const Square k = king_square(pos, c);
        const bool mirrored = n.version == 4 && (k & 7) < 4;
        auto view = [&](Square s) {
          const int file = mirrored ? 7 - (s & 7) : (s & 7), rank = c == WHITE ? (s >> 3) : 7 - (s >> 3);
          return 8 * rank + file;
        };
        const int bucket = n.version == 4 ? n.layout[size_t(4 * (view(k) >> 3) + (view(k) & 7) - 4)] : 0;
        acc[c].assign(n.ftBias.begin(), n.ftBias.end());
        for (Square sq = SQ_A1; sq <= SQ_H8; ++sq)
          if (const Piece pc = piece_on(pos, sq)) {
            const int feature = bucket * NnueInputs + ((color_of(pc) != c) * 6 + type_of(pc) - 1) * 64 + view(sq);
            for (int i = 0; i < h; i++) acc[c][size_t(i)] += n.ftWeights[size_t(feature) * size_t(h) + size_t(i)];
          }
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
      EXPECT_EQ(int64_t(nnue_evaluate(pos, np.caches())), expected)
          << "version " << k.version << " hidden " << h << " activation " << activation << " " << fen;
    }
  }
}

// Random walks through positions with castling both ways, en passant, promotions with and without
// capture, and kings that cross into other buckets and over the mirror line; after every move (and every
// undo, where the entry still holds what a sibling line left) the accumulator of the current entry must
// equal a rebuild. The embedded network, one with 4 king buckets of 512 and one with 16 king buckets
// share one refresh cache, as networks loaded one after another in a search thread do; a walk without
// the cache rebuilds instead.
TEST(Nnue, IncrementalAccumulatorsEqualRebuildOverRandomWalks) {
  ASSERT_NE(nnue_embedded(), nullptr);
  const char* fens[] = {
      StartFEN,
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
      "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
      "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
      "4k3/2r5/8/3K4/8/8/5R2/8 w - - 0 1",
  };
  OwnedNetwork sixteen(random_net(256, 16, 1, 21));
  auto cache = std::make_unique<NnueRefreshCache>();
  std::mt19937 rng(12345);
  struct Walk {
    const NnueNetwork* net;
    bool useCache;
  };
  OwnedNetwork four(random_net(512, 4, 1, 22));
  for (const Walk& walk :
       {Walk{nnue_embedded(), true}, Walk{four.net, true}, Walk{sixteen.net, true}, Walk{sixteen.net, false}}) {
    int checked = 0, updates = 0, viewChanges = 0;
    for (const char* fen : fens) {
      NnuePosition np(fen, walk.net, cache.get());
      if (!walk.useCache) np.ep.cacheRefs.nnueRefresh = nullptr;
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
        const uint8_t views[2] = {np.entry().view[WHITE], np.entry().view[BLACK]};
        do_move(pos, m, gives_check(pos, pos->st, m));
        played.push_back(m);
        const bool viewChanged = parentValid && (nnue_view(walk.net, WHITE, king_square(pos, WHITE)) != views[WHITE] ||
                                                 nnue_view(walk.net, BLACK, king_square(pos, BLACK)) != views[BLACK]);
        viewChanges += viewChanged;
        // One move changes at most four squares: the parent's accumulator always serves, a king that
        // changed view through the cache.
        if (parentValid && (walk.useCache || !viewChanged)) {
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
    // A network of one bucket and no mirror never changes view.
    if (walk.net->kingBuckets > 1) {
      EXPECT_GT(viewChanges, 50);
    }
  }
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

// Each side sees the board with its own king on files e-h, so a position and its mirror image (files a-h
// reversed) score the same; so do the two views of a king on the d- and e-file.
TEST(Nnue, MirroredPositionsScoreAlike) {
  std::vector<std::string> fens(std::begin(BenchDefaults), std::end(BenchDefaults));
  fens.push_back("8/8/3k4/8/8/4K3/8/7R w - - 0 1");
  OwnedNetwork net(random_net(512, 4, 1, 23));
  for (const std::string& fen : fens) {
    NnuePosition a(fen.c_str(), net.net);
    const std::string mirrored = mirror_fen(fen);
    NnuePosition b(mirrored.c_str(), net.net);
    EXPECT_EQ(nnue_evaluate(a.pos(), a.caches()), nnue_evaluate(b.pos(), b.caches())) << fen << " / " << mirrored;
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
  const std::string fifo = scratch_name("vireo_evalfile_fifo");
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
  if (EngineIsWebAssembly) GTEST_SKIP() << "the rest loads a network file: " << EngineSeesNoFiles;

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
