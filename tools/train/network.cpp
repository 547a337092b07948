// The float network: its parameters and Adam's state, the training step on a pool of threads that
// split the hidden layer between them, and its quantised export.
//
// Every hidden neuron's sums, gradients and updates depend on that neuron alone; only the output adds
// them up, and it does so in blocks of 16 neurons taken in order. So each thread owns a range of
// neurons for the whole batch (no gradient buffers to reduce), and the result is the same bit for bit
// whatever the number of threads.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <thread>

#include "platform/platform.h"
#include "train/trainer.h"

namespace {

// 16 floats: one AVX-512 register, two AVX2 ones, four of NEON or SSE; the plain build splits it too.
// Without AVX-512 such a value is passed differently from how an AVX-512 build passes it: no matter for
// functions of this file alone.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float V __attribute__((vector_size(64)));
constexpr int Lanes = 16;

inline V& vec(float* p) { return *reinterpret_cast<V*>(p); }
inline const V& vec(const float* p) { return *reinterpret_cast<const V*>(p); }
inline V splat(float x) { return V{} + x; }
inline V clamp01(V x) {
  const V zero = {}, one = splat(1.0f);
  x = x < zero ? zero : x;
  return x > one ? one : x;
}
// A block's 16 lanes added in a fixed order.
inline float reduce(V x) {
  float s[Lanes];
  std::memcpy(s, &x, sizeof s);
  for (int w = Lanes / 2; w >= 1; w /= 2)
    for (int i = 0; i < w; i++) s[i] += s[i + w];
  return s[0];
}

// a = b1 + the rows of the features, N vectors at a time held in registers while the rows go by.
template <int N>
void sum_rows(float* a, const float* b1, const float* rows, size_t h, const uint16_t* feature, int count) {
  V acc[N];
  for (int v = 0; v < N; v++) acc[v] = vec(b1 + v * Lanes);
  for (int f = 0; f < count; f++) {
    const float* row = rows + size_t(feature[f]) * h;
    for (int v = 0; v < N; v++) acc[v] += vec(row + v * Lanes);
  }
  for (int v = 0; v < N; v++) vec(a + v * Lanes) = acc[v];
}
// The rows of the features += g, g held in registers.
template <int N>
void add_to_rows(float* rows, size_t h, const float* g, const uint16_t* feature, int count) {
  V acc[N];
  for (int v = 0; v < N; v++) acc[v] = vec(g + v * Lanes);
  for (int f = 0; f < count; f++) {
    float* row = rows + size_t(feature[f]) * h;
    for (int v = 0; v < N; v++) vec(row + v * Lanes) += acc[v];
  }
}
constexpr int Tile = 8;  // vectors at a time: 128 floats
using SumRows = void (*)(float*, const float*, const float*, size_t, const uint16_t*, int);
using AddToRows = void (*)(float*, size_t, const float*, const uint16_t*, int);
constexpr SumRows SumRowsOf[Tile + 1] = {nullptr, sum_rows<1>, sum_rows<2>, sum_rows<3>, sum_rows<4>,
                                         sum_rows<5>, sum_rows<6>, sum_rows<7>, sum_rows<8>};
constexpr AddToRows AddToRowsOf[Tile + 1] = {nullptr, add_to_rows<1>, add_to_rows<2>, add_to_rows<3>, add_to_rows<4>,
                                             add_to_rows<5>, add_to_rows<6>, add_to_rows<7>, add_to_rows<8>};

float* alloc_floats(size_t n) {
  auto* p = static_cast<float*>(
      ::operator new[](std::max<size_t>(n, 1) * sizeof(float), std::align_val_t(64), std::nothrow));
  if (p) std::memset(p, 0, std::max<size_t>(n, 1) * sizeof(float));
  return p;  // null when memory runs out: the caller says so
}
void free_floats(float* p) {
  if (p) ::operator delete[](p, std::align_val_t(64));
}

uint64_t next_random(uint64_t* s) {
  uint64_t z = (*s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
// A normal deviate (Box-Muller) from our own generator, so that a seed gives the same start everywhere.
float gaussian(uint64_t* s) {
  const double u = (double(next_random(s) >> 11) + 0.5) * 0x1p-53, v = double(next_random(s) >> 11) * 0x1p-53;
  return float(std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v));
}

double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

constexpr float OutClipSquared = 127.0f / 128;  // |w| x QA must fit 16 bits
float out_clip(NnueActivation a) { return a == NnueSquaredClipped ? OutClipSquared : FtClip; }

// The features of a record as nnue_feature gives them, for both views.
void features_of(const NnueNetwork* tables, const TrainRecord& r, uint16_t feature[2][32], int* count) {
  uint8_t board[64];
  record_unpack_board(&r, board);
  Square ksq[2] = {SQ_A1, SQ_A1};
  for (Square s = SQ_A1; s <= SQ_H8; ++s)
    if (type_of(board[s]) == KING) ksq[color_of(board[s])] = s;
  const Color stm = r.stm ? BLACK : WHITE;
  int n = 0;
  for (uint64_t occ = r.occupancy; occ && n < 32; occ &= occ - 1, n++) {
    const Square s = Square(__builtin_ctzll(occ));
    feature[0][n] = uint16_t(nnue_feature(tables, stm, ksq[stm], board[s], s));
    feature[1][n] = uint16_t(nnue_feature(tables, opposite(stm), ksq[opposite(stm)], board[s], s));
  }
  *count = n;
}

}  // namespace

const uint8_t TrainLayouts[5][32] = {
    {},
    {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
    {0, 1, 2, 3, 4, 4, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 9, 9, 10, 10, 11, 11,
     12, 12, 13, 13, 12, 12, 13, 13, 14, 14, 15, 15, 14, 14, 15, 15},
};

const uint8_t* train_layout(int kingBuckets) {
  switch (kingBuckets) {
    case 1: return TrainLayouts[0];
    case 2: return TrainLayouts[1];
    case 4: return TrainLayouts[2];
    case 8: return TrainLayouts[3];
    case 16: return TrainLayouts[4];
    default: return nullptr;
  }
}

TrainNet::~TrainNet() {
  free_floats(param), free_floats(m), free_floats(v), free_floats(grad), free_floats(merged);
  if (tables) nnue_network_free(tables);
}

bool train_net_create(TrainNet* n, int hidden, int kingBuckets, const uint8_t layout[32], int buckets,
                      NnueActivation activation, uint64_t seed, bool mirrored) {
  n->hidden = hidden, n->kingBuckets = kingBuckets, n->buckets = buckets, n->activation = activation;
  n->mirrored = mirrored;
  std::memcpy(n->layout, layout, 32);
  const size_t h = size_t(hidden);
  n->ftRows = size_t(kingBuckets) * NnueInputs;
  n->factorAt = n->ftRows * h;
  // One bucket needs no shared factor: it would only be a second copy of the same weights.
  n->biasAt = n->factorAt + (kingBuckets > 1 ? NnueInputs * h : 0);
  n->outAt = n->biasAt + h;
  n->outBiasAt = n->outAt + size_t(buckets) * 2 * h;
  n->size = n->outBiasAt + size_t(buckets);
  n->param = alloc_floats(n->size), n->m = alloc_floats(n->size), n->v = alloc_floats(n->size);
  n->grad = alloc_floats(n->size), n->merged = alloc_floats(n->ftRows * h);
  n->tables = nnue_network_alloc();
  if (!n->param || !n->m || !n->v || !n->grad || !n->merged || !n->tables) return false;
  nnue_set_layout(n->tables, layout, mirrored);
  n->tables->hidden = hidden, n->tables->kingBuckets = kingBuckets, n->tables->buckets = buckets;
  // The shared factor (the only first layer with one bucket) starts random, each bucket's own part at
  // zero: every bucket begins as the same network.
  uint64_t s = seed ^ 0x5EEDu;
  float* first = kingBuckets > 1 ? n->param + n->factorAt : n->param;
  for (size_t i = 0; i < NnueInputs * h; i++) first[i] = gaussian(&s) * 0.05f;
  for (size_t i = 0; i < h; i++) n->param[n->biasAt + i] = 0.1f;
  for (size_t i = 0; i < size_t(buckets) * 2 * h; i++) n->param[n->outAt + i] = gaussian(&s) * 0.05f;
  train_net_merge(n);
  return true;
}

void train_net_merge(TrainNet* n) {
  const size_t h = size_t(n->hidden);
  for (size_t r = 0; r < n->ftRows; r++)
    for (size_t i = 0; i < h; i++)
      n->merged[r * h + i] =
          n->param[r * h + i] + (n->kingBuckets > 1 ? n->param[n->factorAt + (r % NnueInputs) * h + i] : 0.0f);
}

bool train_net_init(TrainNet* n, const TrainOptions& o, std::string* error) {
  const std::string& path = o.init;
  unsigned char* data = nullptr;
  size_t size = 0;
  const FileReadResult got = read_regular_file(path.c_str(), NnueMaxFileBytes, &data, &size);
  if (got == FileTooLarge) return *error = path + ": not a network file (size)", false;
  if (got != FileReadOk) return *error = path + ": " + file_read_reason(got), false;
  const std::vector<unsigned char> bytes(data, data + size);
  std::free(data);
  if (size < 8) return *error = path + ": not a network file (size)", false;
  NnueNetwork* f = nnue_network_alloc();
  if (!f) return *error = "out of memory", false;
  struct Release {
    NnueNetwork* f;
    ~Release() { nnue_network_free(f); }
  } release{f};
  const char* why = nullptr;
  if (!nnue_load(f, bytes.data(), bytes.size(), &why)) return *error = path + ": " + why, false;
  const bool mirrored = f->mirrorFlip[SQ_A1] != 0;  // version 4; the earlier formats see no mirror
  auto given = [&](const char* flag) { return std::find(o.given.begin(), o.given.end(), flag) != o.given.end(); };
  auto refuse = [&](const char* flag, const std::string& what) {
    return *error = std::string("--") + flag + " contradicts --init " + path + " (" + what + ")", false;
  };
  if (given("buckets") && o.buckets != f->buckets)
    return refuse("buckets", std::to_string(f->buckets) + " output buckets");
  if (given("activation") && o.activation != f->activation)
    return refuse("activation", f->activation == NnueSquaredClipped ? "squared" : "clipped");
  uint8_t layout[32];
  int hidden, kingBuckets;
  if (mirrored && !o.mirror) return refuse("mirror", "a mirrored network");
  if (mirrored) {
    if (given("hidden") && o.hidden != f->hidden) return refuse("hidden", std::to_string(f->hidden) + " hidden");
    if (given("king-buckets") && o.kingBuckets != f->kingBuckets)
      return refuse("king-buckets", std::to_string(f->kingBuckets) + " king buckets");
    for (int i = 0; i < 32; i++) layout[i] = f->kingBucket[8 * (i / 4) + 4 + i % 4];
    hidden = f->hidden, kingBuckets = f->kingBuckets;
  } else {
    if (o.hidden < f->hidden) return refuse("hidden", std::to_string(f->hidden) + " hidden: only widened");
    std::memcpy(layout, train_layout(o.kingBuckets), 32);
    hidden = o.hidden, kingBuckets = o.kingBuckets;
  }
  if (kingBuckets * hidden > NnueMaxKingBucketsTimesHidden)
    return *error = "--init " + path + ": king buckets x hidden beyond 8192", false;
  if (!train_net_create(n, hidden, kingBuckets, layout, f->buckets, f->activation, o.seed, o.mirror))
    return *error = "out of memory", false;
  const size_t h = size_t(hidden), fh = size_t(f->hidden);
  const float qa = float(f->qa), qb = float(f->qb);
  if (mirrored) {
    // The buckets' own weights are the file's; the factor starts at zero.
    if (kingBuckets > 1) std::fill(n->param + n->factorAt, n->param + n->biasAt, 0.0f);
    for (size_t i = 0; i < n->ftRows * h; i++) n->param[i] = f->ftWeights[i] / qa;
  } else {
    // The old network in the shared factor (or the one bucket): where the new network starts. Neurons
    // beyond it keep their random inputs and get zero output weights, so they change nothing at first.
    float* first = kingBuckets > 1 ? n->param + n->factorAt : n->param;
    if (kingBuckets > 1) std::fill(n->param, n->param + n->factorAt, 0.0f);
    for (size_t r = 0; r < NnueInputs; r++)
      for (size_t i = 0; i < fh; i++) first[r * h + i] = f->ftWeights[r * fh + i] / qa;
  }
  for (size_t i = 0; i < fh; i++) n->param[n->biasAt + i] = f->ftBias[i] / qa;
  std::fill(n->param + n->outAt, n->param + n->outBiasAt, 0.0f);
  for (size_t b = 0; b < size_t(f->buckets); b++)
    for (size_t side = 0; side < 2; side++)
      for (size_t i = 0; i < fh; i++)
        n->param[n->outAt + b * 2 * h + side * h + i] = f->outWeights[b * 2 * fh + side * fh + i] / qb;
  for (size_t b = 0; b < size_t(f->buckets); b++)
    n->param[n->outBiasAt + b] = float(double(f->outBias[b]) / (double(f->qa) * f->qb));
  train_net_merge(n);
  return true;
}

void train_sample(const TrainNet* n, const TrainRecord& r, double k, double lambda, TrainSample* s) {
  int count;
  features_of(n->tables, r, s->feature, &count);
  s->count = uint8_t(count);
  s->bucket = uint8_t(nnue_bucket(count, n->buckets));
  s->target = float(lambda * sigmoid(r.score / k) + (1.0 - lambda) * (r.result + 1) / 2.0);
}

// ---- The pool -------------------------------------------------------------------------------------

// The threads' meeting point between the phases of a step. std::barrier lost a wake-up now and then in
// the Windows build (its waits there are not the futex of Linux); a lock and a condition do not.
struct Barrier {
  std::mutex mu;
  std::condition_variable cv;
  const int count;
  int waiting = 0;
  uint64_t generation = 0;
  explicit Barrier(int n) : count(n) {}
  void arrive_and_wait() {
    std::unique_lock<std::mutex> lock(mu);
    const uint64_t gen = generation;
    if (++waiting == count) {
      waiting = 0, generation++;
      cv.notify_all();
      return;
    }
    cv.wait(lock, [&] { return generation != gen; });
  }
};

// A step is five phases with a barrier between them: few, because a thread that the machine's other
// work holds up stalls every barrier.
struct TrainPool {
  TrainNet* n;
  int threads, maxBatch;
  std::vector<TrainSample> samples;
  float* partial;  // [block][maxBatch]: each block's share of each position's output
  float* dOut;     // [maxBatch]: the loss's derivative by each position's output
  float* outCp;    // [maxBatch]: each position's output in centipawns
  std::vector<double> loss;   // [maxBatch]
  std::vector<float*> pre;    // per thread: [maxBatch][2][its neurons], sums before the activation
  std::vector<float*> gAcc;   // per thread: a position's gradient by its sums
  std::vector<int> blockFrom;  // thread t owns blocks blockFrom[t] .. blockFrom[t + 1] - 1
  std::vector<std::vector<int>> order;  // per thread: the batch's positions by their views' king buckets

  Barrier sync;
  std::vector<std::thread> workers;
  bool quit = false, training = false, apply = true;
  const TrainRecord* recs = nullptr;
  int count = 0;
  const TrainOptions* opt = nullptr;
  double lr = 0;

  TrainPool(TrainNet* net, int t, int batch) : n(net), threads(t), maxBatch(batch), sync(t) {}

  void wait() {
    if (threads > 1) sync.arrive_and_wait();
  }

  // The whole pass of thread t over the batch; the caller's thread is thread 0.
  void pass(int t) {
    const int from = int(int64_t(count) * t / threads), to = int(int64_t(count) * (t + 1) / threads);
    for (int p = from; p < to; p++) train_sample(n, recs[p], opt->k, opt->lambda, &samples[size_t(p)]);
    wait();
    by_views(t);
    forward(t);
    wait();
    outputs(from, to);
    if (training) {
      wait();
      backward(t);
      if (apply) update(t);
    }
  }

  void run() {
    if (threads > 1) sync.arrive_and_wait();
    pass(0);
    wait();
  }

  void worker(int t) {
    for (;;) {
      sync.arrive_and_wait();
      if (quit) return;
      pass(t);
      sync.arrive_and_wait();
    }
  }

  void neurons(int t, int* n0, int* len) const {
    *n0 = blockFrom[size_t(t)] * Lanes, *len = (blockFrom[size_t(t) + 1] - blockFrom[size_t(t)]) * Lanes;
  }

  // Positions of the same pair of king buckets in a row read the same rows of the first layer, which
  // then stay in the thread's cache. A counting sort, the same on every thread.
  void by_views(int t) {
    std::vector<int>& o = order[size_t(t)];
    o.resize(size_t(count));
    int start[257] = {};
    auto key = [&](int p) {
      const TrainSample& s = samples[size_t(p)];
      return s.feature[0][0] / NnueInputs * 16 + s.feature[1][0] / NnueInputs;
    };
    for (int p = 0; p < count; p++) start[key(p) + 1]++;
    for (int k = 0; k < 256; k++) start[k + 1] += start[k];
    for (int p = 0; p < count; p++) o[size_t(start[key(p)]++)] = p;
  }

  void forward(int t) {
    int n0, len;
    neurons(t, &n0, &len);
    if (!len) return;
    const int h = n->hidden;
    const bool squared = n->activation == NnueSquaredClipped;
    float* acts = pre[size_t(t)];
    const std::vector<int>& o = order[size_t(t)];
    for (int k = 0; k < count; k++) {
      const int p = o[size_t(k)];
      const TrainSample& s = samples[size_t(p)];
      for (int side = 0; side < 2; side++) {
        float* a = acts + (size_t(k) * 2 + size_t(side)) * size_t(len);
        for (int i = 0; i < len; i += Tile * Lanes)
          SumRowsOf[std::min(Tile, (len - i) / Lanes)](a + i, n->param + n->biasAt + n0 + i, n->merged + n0 + i,
                                                       size_t(h), s.feature[side], s.count);
      }
      const float* w2 = n->param + n->outAt + size_t(s.bucket) * 2 * size_t(h) + size_t(n0);
      const float* us = acts + size_t(k) * 2 * size_t(len);
      const float* them = us + len;
      for (int i = 0; i < len; i += Lanes) {
        V x = clamp01(vec(us + i)), y = clamp01(vec(them + i));
        if (squared) x *= x, y *= y;
        partial[size_t(n0 + i) / Lanes * size_t(maxBatch) + size_t(p)] = reduce(x * vec(w2 + i) + y * vec(w2 + h + i));
      }
    }
  }

  // Each position's output from the blocks' shares (in block order), its loss, and the derivative the
  // backward pass starts from.
  void outputs(int from, int to) {
    const int blocks = n->hidden / Lanes;
    const float* b2 = n->param + n->outBiasAt;
    const double toLogit = double(TrainScale) / opt->k, scale = 1.0 / count;
    for (int p = from; p < to; p++) {
      const TrainSample& s = samples[size_t(p)];
      float o = b2[s.bucket];
      for (int b = 0; b < blocks; b++) o += partial[size_t(b) * size_t(maxBatch) + size_t(p)];
      outCp[p] = o * float(TrainScale);
      const double q = sigmoid(o * toLogit), e = q - s.target;
      loss[size_t(p)] = e * e;
      dOut[p] = float(2.0 * e * q * (1.0 - q) * toLogit * scale);
    }
  }

  void backward(int t) {
    int n0, len;
    neurons(t, &n0, &len);
    if (!len) return;
    const int h = n->hidden;
    const bool squared = n->activation == NnueSquaredClipped;
    const float* acts = pre[size_t(t)];
    float* g = gAcc[size_t(t)];
    float* gb1 = n->grad + n->biasAt + n0;
    const std::vector<int>& o = order[size_t(t)];
    for (int k = 0; k < count; k++) {
      const int p = o[size_t(k)];
      const TrainSample& s = samples[size_t(p)];
      const V dv = splat(dOut[p]), zero = {}, one = splat(1.0f), two = splat(2.0f);
      for (int side = 0; side < 2; side++) {
        const float* a = acts + (size_t(k) * 2 + size_t(side)) * size_t(len);
        const size_t at = size_t(s.bucket) * 2 * size_t(h) + size_t(side) * size_t(h) + size_t(n0);
        const float* w2 = n->param + n->outAt + at;
        float* gw2 = n->grad + n->outAt + at;
        for (int i = 0; i < len; i += Lanes) {
          const V x = vec(a + i), y = clamp01(x);
          vec(gw2 + i) += dv * (squared ? y * y : y);
          // Zero where the clamp holds the sum at 0 or 1.
          const V slope = x > zero && x < one ? (squared ? two * y : one) : zero;
          const V gi = dv * vec(w2 + i) * slope;
          vec(g + i) = gi;
          vec(gb1 + i) += gi;
        }
        for (int i = 0; i < len; i += Tile * Lanes)
          AddToRowsOf[std::min(Tile, (len - i) / Lanes)](n->grad + n0 + i, size_t(h), g + i, s.feature[side], s.count);
      }
    }
  }

  // Adam (or AdamW) on the parameters of this thread's neurons; the first layer kept within its clip.
  void update(int t) {
    int n0, len;
    neurons(t, &n0, &len);
    if (!len) return;
    const size_t h = size_t(n->hidden);
    const double st = double(n->step + 1);
    const float c1 = float(1.0 / (1.0 - std::pow(0.9, st))), c2 = float(1.0 / (1.0 - std::pow(0.999, st)));
    const V b1 = splat(0.9f), nb1 = splat(0.1f), b2 = splat(0.999f), nb2 = splat(0.001f);
    const V lrv = splat(float(lr)), eps = splat(1e-8f), vc1 = splat(c1), vc2 = splat(c2);
    const float decay = opt->adamw ? float(lr * opt->weightDecay) : 0.0f;
    const V keep = splat(1.0f - decay);
    auto adam = [&](size_t at, bool decays) {
      V& w = vec(n->param + at);
      V& m = vec(n->m + at);
      V& v = vec(n->v + at);
      const V g = vec(n->grad + at);
      m = b1 * m + nb1 * g;
      v = b2 * v + nb2 * g * g;
      V r = vc2 * v;
      float q[Lanes];
      std::memcpy(q, &r, sizeof q);
      for (float& x : q) x = __builtin_sqrtf(x);
      std::memcpy(&r, q, sizeof q);
      if (decays && decay) w *= keep;
      w -= lrv * (vc1 * m) / (r + eps);
    };
    const V clip = splat(FtClip), nclip = -clip, zero = {};
    const bool factored = n->kingBuckets > 1;
    for (size_t f = 0; f < NnueInputs; f++)
      for (int i = 0; i < len; i += Lanes) {
        const size_t col = size_t(n0 + i);
        V fac = zero;
        if (factored) {
          // The factor's gradient is the sum of its buckets' gradients.
          const size_t at = n->factorAt + f * h + col;
          V g = zero;
          for (int kb = 0; kb < n->kingBuckets; kb++) g += vec(n->grad + (size_t(kb) * NnueInputs + f) * h + col);
          vec(n->grad + at) = g;
          adam(at, true);
          V& w = vec(n->param + at);
          w = w > clip ? clip : w < nclip ? nclip : w;
          fac = w;
          vec(n->grad + at) = zero;
        }
        for (int kb = 0; kb < n->kingBuckets; kb++) {
          const size_t at = (size_t(kb) * NnueInputs + f) * h + col;
          adam(at, true);
          V& w = vec(n->param + at);
          const V hi = clip - fac, lo = nclip - fac;
          w = w > hi ? hi : w < lo ? lo : w;
          vec(n->merged + at) = w + fac;
          vec(n->grad + at) = zero;
        }
      }
    for (int i = 0; i < len; i += Lanes) {
      const size_t at = n->biasAt + size_t(n0 + i);
      adam(at, false);
      V& w = vec(n->param + at);
      w = w > clip ? clip : w < nclip ? nclip : w;
      vec(n->grad + at) = zero;
    }
    const V oclip = splat(out_clip(n->activation)), noclip = -oclip;
    for (size_t b = 0; b < size_t(n->buckets); b++)
      for (size_t side = 0; side < 2; side++)
        for (int i = 0; i < len; i += Lanes) {
          const size_t at = n->outAt + b * 2 * h + side * h + size_t(n0 + i);
          adam(at, true);
          V& w = vec(n->param + at);
          w = w > oclip ? oclip : w < noclip ? noclip : w;
          vec(n->grad + at) = zero;
        }
  }
};

TrainPool* train_pool_create(TrainNet* n, int threads, int maxBatch) {
  const int blocks = n->hidden / Lanes;
  threads = std::max(1, std::min(threads, blocks));
  auto* p = new TrainPool(n, threads, maxBatch);
  p->samples.resize(size_t(maxBatch));
  p->loss.resize(size_t(maxBatch));
  p->partial = alloc_floats(size_t(blocks) * size_t(maxBatch));
  p->dOut = alloc_floats(size_t(maxBatch));
  p->outCp = alloc_floats(size_t(maxBatch));
  for (int t = 0; t <= threads; t++) p->blockFrom.push_back(blocks * t / threads);
  for (int t = 0; t < threads; t++) {
    const size_t len = size_t(p->blockFrom[size_t(t) + 1] - p->blockFrom[size_t(t)]) * Lanes;
    p->pre.push_back(alloc_floats(size_t(maxBatch) * 2 * len));
    p->gAcc.push_back(alloc_floats(len));
  }
  p->order.resize(size_t(threads));
  for (std::vector<int>& o : p->order) o.reserve(size_t(maxBatch));  // no allocation on a worker
  bool short_of_memory = !p->partial || !p->dOut || !p->outCp;
  for (size_t t = 0; t < p->pre.size(); t++) short_of_memory |= !p->pre[t] || !p->gAcc[t];
  if (short_of_memory) {
    p->threads = 1;  // no worker started yet
    train_pool_destroy(p);
    return nullptr;
  }
  for (int t = 1; t < threads; t++) p->workers.emplace_back([p, t] { p->worker(t); });
  return p;
}

void train_pool_destroy(TrainPool* p) {
  if (!p) return;
  if (p->threads > 1) {
    p->quit = true;
    p->sync.arrive_and_wait();
    for (std::thread& w : p->workers) w.join();
  }
  free_floats(p->partial), free_floats(p->dOut), free_floats(p->outCp);
  for (float* x : p->pre) free_floats(x);
  for (float* x : p->gAcc) free_floats(x);
  delete p;
}

namespace {

double pass(TrainPool* p, const TrainRecord* recs, int count, const TrainOptions& o, bool training, float* out) {
  p->recs = recs, p->count = count, p->opt = &o, p->training = training;
  p->run();
  double loss = 0;
  for (int i = 0; i < count; i++) loss += p->loss[size_t(i)];
  if (out) std::memcpy(out, p->outCp, size_t(count) * sizeof(float));
  return loss;
}

}  // namespace

double train_step(TrainPool* p, const TrainRecord* recs, int count, const TrainOptions& o, double lr) {
  TrainNet* n = p->n;
  p->lr = lr;
  const double loss = pass(p, recs, count, o, true, nullptr);
  n->step++;
  // The output biases, and the squared activation's bound on each output bucket's sum (the engine adds
  // a * a * w in 32 bits), here on one thread: they are a few numbers.
  for (int i = 0; i < count; i++) n->grad[n->outBiasAt + p->samples[size_t(i)].bucket] += p->dOut[i];
  const double st = double(n->step);
  for (size_t b = 0; b < size_t(n->buckets); b++) {
    const size_t at = n->outBiasAt + b;
    float& g = n->grad[at];
    n->m[at] = 0.9f * n->m[at] + 0.1f * g;
    n->v[at] = 0.999f * n->v[at] + 0.001f * g * g;
    n->param[at] -= float(lr) * (n->m[at] / float(1.0 - std::pow(0.9, st))) /
                    (std::sqrt(n->v[at] / float(1.0 - std::pow(0.999, st))) + 1e-8f);
    g = 0;
  }
  if (n->activation == NnueSquaredClipped) {
    const double limit = 0.99 * 2147483648.0 / (double(TrainQA) * TrainQA * train_qb(n->activation));
    const size_t h2 = 2 * size_t(n->hidden);
    for (size_t b = 0; b < size_t(n->buckets); b++) {
      float* w = n->param + n->outAt + b * h2;
      double l1 = 0;
      for (size_t i = 0; i < h2; i++) l1 += std::fabs(w[i]);
      if (l1 > limit)
        for (size_t i = 0; i < h2; i++) w[i] *= float(limit / l1);
    }
  }
  return loss;
}

double train_gradient(TrainPool* p, const TrainRecord* recs, int count, const TrainOptions& o) {
  TrainNet* n = p->n;
  std::fill(n->grad, n->grad + n->size, 0.0f);
  p->apply = false;
  const double loss = pass(p, recs, count, o, true, nullptr);
  p->apply = true;
  for (int i = 0; i < count; i++) n->grad[n->outBiasAt + p->samples[size_t(i)].bucket] += p->dOut[i];
  if (n->kingBuckets > 1)
    for (size_t r = 0; r < n->ftRows; r++)
      for (size_t i = 0; i < size_t(n->hidden); i++)
        n->grad[n->factorAt + (r % NnueInputs) * size_t(n->hidden) + i] += n->grad[r * size_t(n->hidden) + i];
  return loss;
}

double train_loss(TrainPool* p, const TrainRecord* recs, int64_t count, const TrainOptions& o, float* out) {
  double loss = 0;
  for (int64_t at = 0; at < count; at += p->maxBatch) {
    const int c = int(std::min<int64_t>(p->maxBatch, count - at));
    loss += pass(p, recs + at, c, o, false, out ? out + at : nullptr);
  }
  return loss;
}

// ---- Export ---------------------------------------------------------------------------------------

NnueNetwork* train_quantise(const TrainNet* n) {
  NnueNetwork* q = nnue_network_alloc();
  if (!q) return nullptr;
  const int qb = train_qb(n->activation);
  q->hidden = n->hidden, q->kingBuckets = n->kingBuckets, q->buckets = n->buckets;
  q->activation = n->activation;
  q->qa = TrainQA, q->qb = qb, q->scale = TrainScale;
  nnue_set_layout(q, n->layout, n->mirrored);
  const size_t h = size_t(n->hidden);
  for (size_t i = 0; i < n->ftRows * h; i++)
    q->ftWeights[i] = int16_t(std::lround(std::clamp(n->merged[i], -FtClip, FtClip) * TrainQA));
  for (size_t i = 0; i < h; i++) q->ftBias[i] = int16_t(std::lround(n->param[n->biasAt + i] * TrainQA));
  for (size_t i = 0; i < size_t(n->buckets) * 2 * h; i++)
    q->outWeights[i] = int16_t(std::lround(n->param[n->outAt + i] * qb));
  for (size_t b = 0; b < size_t(n->buckets); b++)
    q->outBias[b] = int32_t(std::clamp(std::llround(double(n->param[n->outBiasAt + b]) * TrainQA * qb),
                                       -(1LL << 30), 1LL << 30));
  q->checksum = 0, q->id = 0;
  return q;
}

int train_integer_eval(const NnueNetwork* q, const TrainRecord& r) {
  uint16_t feature[2][32];
  int count;
  features_of(q, r, feature, &count);
  const int h = q->hidden, bucket = nnue_bucket(count, q->buckets);
  const int16_t* w2 = q->outWeights + 2 * h * bucket;
  int64_t sum = 0;
  for (int side = 0; side < 2; side++)
    for (int i = 0; i < h; i++) {
      int32_t acc = q->ftBias[i];
      for (int f = 0; f < count; f++) acc += q->ftWeights[size_t(feature[side][f]) * size_t(h) + size_t(i)];
      const int a = std::clamp(int(int16_t(acc)), 0, q->qa);  // the engine's sums are int16
      sum += int64_t(q->activation == NnueSquaredClipped ? a * a : a) * w2[side * h + i];
    }
  // Integer division truncates toward zero, as the engine's does.
  const int64_t out = (q->activation == NnueSquaredClipped ? sum / q->qa : sum) + q->outBias[bucket];
  return int(out * q->scale / (int64_t(q->qa) * q->qb));
}

bool train_export_image(const TrainNet* n, const std::string& path, std::string* image, std::string* error) {
  NnueNetwork* q = train_quantise(n);
  NnueNetwork* check = nnue_network_alloc();
  if (!q || !check) {
    nnue_network_free(q), nnue_network_free(check);
    return *error = "out of memory", false;
  }
  image->assign(nnue_file_bytes(q), '\0');
  nnue_write(q, reinterpret_cast<unsigned char*>(image->data()));
  const char* why = nullptr;
  const bool ok = nnue_load(check, reinterpret_cast<const unsigned char*>(image->data()), image->size(), &why);
  nnue_network_free(q), nnue_network_free(check);
  if (!ok) return *error = path + ": not written, the engine would refuse it: " + why, false;
  return true;
}
