// The network trainer: the generator's record files read in shuffled windows with whole games held
// out, a float copy of the engine's network trained by Adam on many threads, its checkpoints, and the
// export the engine reads. The inputs are the engine's own (nnue_feature and the file's layout).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datagen/record.h"
#include "eval/nnue.h"

// ---- Settings ------------------------------------------------------------------------------------

struct TrainOptions {
  std::vector<std::string> data;
  std::string out, checkpoint, init;
  int hidden = 512;
  int kingBuckets = 4;  // the layout (1, 2, 4, 8 or 16 buckets)
  bool mirror = true;   // false: one bucket seen unmirrored, written in the earlier file format
  int buckets = 8;      // output buckets by piece count
  NnueActivation activation = NnueSquaredClipped;
  int epochs = 10;
  int batch = 16384;
  double lr = 2e-3, warmup = 0.02, lrEnd = 0.05;  // peak, warm-up fraction, final fraction of the peak
  bool adamw = false;
  double weightDecay = 0.01;  // AdamW's decoupled decay of the weights (not the biases)
  double k = 400, lambda = 1.0;
  double holdout = 0.02;
  int maxScore = 3000, minPly = 0;
  int64_t limit = 0;           // records per file, cut to whole games (0: all)
  int64_t window = 1 << 22;    // records in the shuffle buffer
  uint64_t seed = 1;
  // Of this sitting only: never part of the run's settings.
  int threads = 1;
  int64_t maxSteps = 0;
  double checkpointMinutes = 10;
  bool resume = false;
  std::vector<std::string> given;  // the flags of the command line, for checking a resume against
};

// Reads the command line into *o; false with a one-line message naming the flag in *error.
bool train_parse_args(int argc, const char* const* argv, TrainOptions* o, std::string* error);
// The run's settings as flag/value text, the form a checkpoint keeps them in.
std::vector<std::pair<std::string, std::string>> train_settings(const TrainOptions& o);
bool train_settings_read(const std::string& text, TrainOptions* o, std::string* error);

// ---- Data ----------------------------------------------------------------------------------------

// Records are read in chunks of this many; a shuffle window is whole chunks of every file.
constexpr int TrainChunk = 1024;

struct TrainFile {
  std::string path;
  int64_t records = 0;           // whole games only: those of the .games log, or split at ply resets
  int64_t games = 0;
  uint64_t digest = 0;           // of the records and where their games start: a resume checks it
  std::vector<uint64_t> use;     // bit per record: trained on (kept by the filters, not held out)
  std::vector<uint16_t> chunkUse;  // trained-on records per chunk
  std::vector<uint64_t> chunkHash;  // of each chunk's bytes: an epoch that reads other ones stops
};

struct TrainData {
  std::vector<TrainFile> files;
  std::vector<TrainRecord> heldOut;  // every kept record of the held-out games, in file order
  int64_t records = 0, kept = 0, train = 0, games = 0, heldOutGames = 0;
};

// Validates a record; null when it is a position the trainer can use, else what is wrong with it.
const char* train_record_fault(const TrainRecord& r);
// Reads every file once (at most counts[i] records of file i when counts is given: a resume reads what
// the first sitting read), checks its records and its log, and splits the games. False with a message
// naming the file and the fault, or when stop is set.
bool train_data_open(const TrainOptions& o, const std::vector<int64_t>* counts, TrainData* d, std::string* error,
                     const std::atomic<bool>* stop = nullptr);

// The training records of one epoch in its shuffled order, read ahead on a thread of its own: chunks
// of every file in a random order, taken a window at a time and shuffled within it. The order depends
// on the seed and the epoch alone.
class TrainStream {
 public:
  TrainStream(const TrainData* d, uint64_t seed, int epoch, int64_t windowRecords, int64_t skip);
  ~TrainStream();
  // Up to n next records into out; returns how many (0 at the epoch's end, -1 on a read error with
  // *error set).
  int64_t next(TrainRecord* out, int64_t n, std::string* error);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---- Network -------------------------------------------------------------------------------------

// First-layer weights are kept within +-FtClip (the int16 sums of up to 32 rows then never wrap);
// squared output weights within +-127 / qb (the engine multiplies activation by weight in 16 bits).
constexpr float FtClip = 127.0f / 64;
constexpr int TrainQA = 255, TrainScale = 400;
inline int train_qb(NnueActivation a) { return a == NnueSquaredClipped ? 128 : 256; }

// The float network and its training state. Parameters, gradients and Adam's moments share one layout:
// own first-layer weights [KB x 768][H], the shared factor [768][H] (with more than one king bucket),
// first-layer biases [H], output weights [B][2H] (side to move's half first), output biases [B].
struct TrainNet {
  int hidden = 0, kingBuckets = 0, buckets = 0;
  NnueActivation activation = NnueSquaredClipped;
  uint8_t layout[32] = {};
  bool mirrored = true;  // false only with one king bucket: the earlier networks' view
  size_t ftRows = 0, factorAt = 0, biasAt = 0, outAt = 0, outBiasAt = 0, size = 0;
  float* param = nullptr;
  float* m = nullptr;
  float* v = nullptr;
  float* grad = nullptr;
  float* merged = nullptr;  // each bucket's weights plus the factor: what the forward pass reads
  int64_t step = 0;         // Adam's step count
  NnueNetwork* tables = nullptr;  // king buckets and mirror of the layout, for nnue_feature
  ~TrainNet();
};

extern const uint8_t TrainLayouts[5][32];  // layouts of 1, 2, 4, 8 and 16 king buckets
const uint8_t* train_layout(int kingBuckets);  // null for a count without a layout

bool train_net_create(TrainNet* n, int hidden, int kingBuckets, const uint8_t layout[32], int buckets,
                      NnueActivation activation, uint64_t seed, bool mirrored = true);
// Starts from a network file of any version the engine reads (docs/network.md): a version-4 file as its
// buckets' own weights; an earlier one as the shared factor of o's king buckets, widened to o's hidden
// size with neurons whose output weights are zero (with o.mirror false: as the unmirrored network it
// is, so that training starts exactly where the file is). Sizes the file fixes and o contradicts are
// refused.
bool train_net_init(TrainNet* n, const TrainOptions& o, std::string* error);
void train_net_merge(TrainNet* n);  // merged from param, all rows

// The feature rows, output bucket and target of one record.
struct TrainSample {
  uint16_t feature[2][32];  // side to move's view, the other side's
  uint8_t count, bucket;
  float target;
};
void train_sample(const TrainNet* n, const TrainRecord& r, double k, double lambda, TrainSample* s);

// A pool of threads that runs the training steps; deterministic for a seed, whatever the number of
// threads (each hidden neuron is computed the same way by whichever thread owns it).
struct TrainPool;
TrainPool* train_pool_create(TrainNet* n, int threads, int maxBatch);
void train_pool_destroy(TrainPool* p);
// One Adam step on the batch at learning rate lr; returns the batch's summed loss.
double train_step(TrainPool* p, const TrainRecord* recs, int count, const TrainOptions& o, double lr);
// The gradient of the batch's mean loss by every parameter into n->grad, nothing applied (for checking
// the step's derivatives); returns the summed loss.
double train_gradient(TrainPool* p, const TrainRecord* recs, int count, const TrainOptions& o);
// The summed loss of the records (no training), and the float outputs (network output x 400, centipawns
// for the side to move) when out is given.
double train_loss(TrainPool* p, const TrainRecord* recs, int64_t count, const TrainOptions& o, float* out = nullptr);

// ---- Export --------------------------------------------------------------------------------------

// The integer network of the export.
NnueNetwork* train_quantise(const TrainNet* n);
// Centipawns for the side to move of a record by the quantised network, computed here from the
// record's features the way the engine's integer arithmetic computes it.
int train_integer_eval(const NnueNetwork* q, const TrainRecord& r);
// The bytes of the version-4 file of the network, once the engine's loader has accepted them; false
// with a message (naming path, where they were to go) otherwise.
bool train_export_image(const TrainNet* n, const std::string& path, std::string* image, std::string* error);

// Writes bytes to a temporary name beside path and renames it over path once they are on the disk: a
// stop or a power loss never leaves half a file. With replaceExisting false a file at path, even one
// made a moment before, is kept and the write fails.
bool train_write_file(const std::string& path, const std::string& bytes, std::string* error,
                      bool replaceExisting = true);

// ---- Run -----------------------------------------------------------------------------------------

struct TrainCheckpoint {
  int epoch = 1;
  int64_t done = 0;  // records of the epoch trained on
  std::vector<int64_t> counts;  // records of each file the run reads
  std::vector<uint64_t> digests;  // each file's digest (empty in a checkpoint of the first version)
  // The networks a resume takes for the run's own at --out (CRC-32 of their files, 0 for none): the one
  // written last, and the one written after this checkpoint. Unknown before version 3.
  bool networksKnown = true;
  uint32_t written = 0, pending = 0;
};
bool train_checkpoint_write(const std::string& path, const TrainOptions& o, const TrainNet* n,
                            const TrainCheckpoint& c, std::string* error, bool replaceExisting = true);
// Reads the checkpoint into *o (its settings), *n and *c.
bool train_checkpoint_read(const std::string& path, TrainOptions* o, TrainNet* n, TrainCheckpoint* c,
                           std::string* error);

double train_learning_rate(const TrainOptions& o, int64_t step, int64_t total);

// A whole run as the program does it, printing to out; a signal (or anything) sets stop to end it with a
// checkpoint. Returns the exit code: 0 done, 1 a fault (message on err), 3 stopped with a checkpoint.
int train_run(TrainOptions o, const std::atomic<bool>* stop, FILE* out, FILE* err);
