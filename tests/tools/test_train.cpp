// The trainer: its export evaluated by the engine exactly as the trainer evaluates it, --init from the
// files the engine reads, resumes and thread counts that end with the same network, the shuffled
// stream and the games it holds out, and the flags, files and checkpoints it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/fen.h"
#include "support/scratch.h"
#include "train/trainer.h"

namespace {

const std::string Fixture = std::string(VIREO_SOURCE_DIR) + "/tests/data/train/games.bin";

struct Scratch {
  std::filesystem::path dir;
  Scratch() {
    static int counter = 0;
    dir = scratch_name("vireo_train_" + std::to_string(counter++));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string operator()(const std::string& name) const { return (dir / name).string(); }
};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}
void spill(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

std::vector<TrainRecord> read_records(const std::string& path) {
  const std::string b = slurp(path);
  std::vector<TrainRecord> r(b.size() / sizeof(TrainRecord));
  std::memcpy(r.data(), b.data(), r.size() * sizeof(TrainRecord));
  return r;
}

std::vector<int> log_lengths(const std::string& path) {
  std::ifstream in(path + ".games");
  std::vector<int> lengths;
  long long g, n;
  int res;
  while (in >> g >> n >> res) lengths.push_back(int(n));
  return lengths;
}

struct TrainerRun {
  int code;
  std::string out, err;
};

// A whole run as the program does it, with the given flags; stop set stops it after its first step.
TrainerRun train(const std::vector<std::string>& args, bool stop = false) {
  std::vector<const char*> argv{"vireo_train"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  TrainOptions o;
  std::string error;
  if (!train_parse_args(int(argv.size()), argv.data(), &o, &error)) return {2, "", error};
  // Files of a folder of its own, not tmpfile(): on Windows that makes its file in the drive's root,
  // where it can fail while other programs do the same, and a null stream would bring the run down.
  Scratch streams;
  FILE* out = std::fopen(streams("out.txt").c_str(), "w+b");
  FILE* err = std::fopen(streams("err.txt").c_str(), "w+b");
  if (!out || !err) {
    ADD_FAILURE() << "cannot open the run's output files in " << streams.dir.string();
    if (out) std::fclose(out);
    if (err) std::fclose(err);
    return {-1, "", ""};
  }
  std::atomic<bool> flag{stop};
  TrainerRun r{train_run(o, &flag, out, err), "", ""};
  for (auto [f, s] : {std::pair{out, &r.out}, std::pair{err, &r.err}}) {
    std::rewind(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s->append(buf, n);
    std::fclose(f);
  }
  return r;
}

std::unique_ptr<NnueNetwork, void (*)(NnueNetwork*)> load(const std::string& path) {
  std::unique_ptr<NnueNetwork, void (*)(NnueNetwork*)> n(nnue_network_alloc(), nnue_network_free);
  const std::string b = slurp(path);
  const char* why = nullptr;
  EXPECT_TRUE(nnue_load(n.get(), b.data(), b.size(), &why)) << path << ": " << (why ? why : "");
  return n;
}

// The engine's own evaluation of the record's position in centipawns for the side to move: the board
// from the record's FEN, the accumulators and the output of the build's kernels.
int engine_eval(const NnueNetwork* net, const TrainRecord& r) {
  auto tp = make_position(record_fen(&r).c_str());
  NnueAccumulator acc;
  nnue_refresh(net, &tp->pos, &acc);
  const int64_t out =
      nnue_output(net, &acc, tp->pos.sideToMove, nnue_bucket(popcount(pieces(&tp->pos)), net->buckets));
  return int(out * net->scale / (int64_t(net->qa) * net->qb));
}

bool king_on_queen_side(const TrainRecord& r) {
  uint8_t board[64];
  record_unpack_board(&r, board);
  for (int s = 0; s < 64; s++)
    if (type_of(board[s]) == KING && (s & 7) < 4) return true;
  return false;
}

}  // namespace

// A short run of each kind of network: the engine reads the export and evaluates every fixture position
// exactly as the trainer's integer evaluation does, and that evaluation is the float network's to
// rounding.
TEST(Trainer, ExportMatchesTheEngine) {
  struct Case {
    const char *hidden, *kingBuckets, *buckets, *activation, *optimizer, *mirror;
  };
  const std::vector<TrainRecord> recs = read_records(Fixture);
  ASSERT_GT(recs.size(), 1000u);
  const auto mirrored = std::count_if(recs.begin(), recs.end(), king_on_queen_side);
  ASSERT_GT(mirrored, 200) << "the fixture must show kings on files a-d, which the views mirror";
  for (const Case& c :
       {Case{"256", "4", "8", "clipped", "adam", "yes"}, Case{"512", "16", "3", "squared", "adamw", "yes"},
        Case{"256", "1", "1", "squared", "adam", "yes"}, Case{"1024", "8", "8", "squared", "adamw", "yes"},
        Case{"256", "1", "1", "squared", "adam", "no"}}) {
    SCOPED_TRACE(std::string(c.hidden) + " x " + c.kingBuckets + " " + c.activation + " mirror " + c.mirror);
    Scratch tmp;
    const TrainerRun r = train({"--data", Fixture, "--out", tmp("net.nnue"), "--hidden", c.hidden, "--king-buckets",
                         c.kingBuckets, "--buckets", c.buckets, "--activation", c.activation, "--epochs", "2",
                         "--batch", "256", "--threads", "3", "--lr", "0.004", "--optimizer", c.optimizer, "--lam",
                         "0.8", "--mirror", c.mirror});
    ASSERT_EQ(r.code, 0) << r.err;
    auto net = load(tmp("net.nnue"));
    ASSERT_EQ(net->hidden, std::atoi(c.hidden));
    ASSERT_EQ(net->kingBuckets, std::atoi(c.kingBuckets));
    ASSERT_EQ(net->buckets, std::atoi(c.buckets));
    ASSERT_EQ(net->mirrorFlip[SQ_A1] != 0, std::string(c.mirror) == "yes") << "the view the file was trained in";
    // The float network from the last checkpoint, for the quantisation's error.
    TrainOptions o;
    TrainNet fnet;
    TrainCheckpoint cp;
    std::string error;
    ASSERT_TRUE(train_checkpoint_read(tmp("net.nnue.ckpt"), &o, &fnet, &cp, &error)) << error;
    TrainPool* pool = train_pool_create(&fnet, 2, 4096);
    std::vector<float> flt(recs.size());
    train_loss(pool, recs.data(), int64_t(recs.size()), o, flt.data());
    train_pool_destroy(pool);
    int differ = 0, far = 0;
    for (size_t i = 0; i < recs.size(); i++) {
      const int mine = train_integer_eval(net.get(), recs[i]), engine = engine_eval(net.get(), recs[i]);
      if (mine != engine && differ++ < 5)
        ADD_FAILURE() << record_fen(&recs[i]) << ": trainer " << mine << ", engine " << engine;
      far += std::abs(flt[i] - float(mine)) > std::max(8.0f, 0.04f * std::fabs(flt[i]));
    }
    EXPECT_EQ(differ, 0);
    EXPECT_LT(far, int(recs.size()) / 50) << "the integer evaluation strays from the float network's";
  }
}

// The step's derivatives against central differences of the loss, for a parameter of every kind: each
// king bucket's own weights, the shared factor, the biases, both halves of the output weights.
TEST(Trainer, GradientsMatchFiniteDifferences) {
  std::vector<TrainRecord> recs = read_records(Fixture);
  recs.resize(400);
  for (NnueActivation activation : {NnueClipped, NnueSquaredClipped}) {
    SCOPED_TRACE(activation == NnueClipped ? "clipped" : "squared");
    TrainNet n;
    ASSERT_TRUE(train_net_create(&n, 256, 4, train_layout(4), 8, activation, 3));
    // Away from the start, where every bucket's own weights are zero and the output weights are small;
    // this seed leaves no sum within a step of a clamp's corner, where a difference is no derivative.
    uint64_t x = 13;
    for (size_t i = 0; i < n.size; i++) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      n.param[i] += float(int64_t(x >> 40) - (1 << 23)) * 0x1p-23f * 0.05f;
    }
    train_net_merge(&n);
    TrainOptions o;
    o.lambda = 0.7;
    TrainPool* pool = train_pool_create(&n, 3, 512);
    train_gradient(pool, recs.data(), int(recs.size()), o);
    const std::vector<float> grad(n.grad, n.grad + n.size);
    TrainSample s;
    train_sample(&n, recs[0], o.k, o.lambda, &s);
    const size_t h = 256, out = n.outAt + size_t(s.bucket) * 2 * h;
    std::vector<size_t> at;
    for (size_t i : {3u, 4u, 5u, 6u, 100u, 201u}) {
      at.push_back(size_t(s.feature[0][1]) * h + i);
      at.push_back(size_t(s.feature[1][4]) * h + i);
      at.push_back(n.factorAt + size_t(s.feature[0][2] % NnueInputs) * h + i);
      at.push_back(n.biasAt + i);
      at.push_back(out + i);
      at.push_back(out + h + i);
    }
    at.push_back(n.outBiasAt + s.bucket);
    auto loss = [&] {
      train_net_merge(&n);
      return train_loss(pool, recs.data(), int64_t(recs.size()), o) / double(recs.size());
    };
    for (size_t j : at) {
      const float keep = n.param[j], eps = 1e-4f;
      n.param[j] = keep + eps;
      const double up = loss();
      n.param[j] = keep - eps;
      const double down = loss();
      n.param[j] = keep;
      const double numeric = (up - down) / (2.0 * double(eps));
      EXPECT_NEAR(grad[j], numeric, 0.03 * std::fabs(numeric) + 2e-6) << "parameter " << j;
    }
    train_pool_destroy(pool);
  }
}

// The shipped network (version 3: no king buckets, no mirror) as the start of a wider bucketed one
// evaluates as before wherever the mirror changes nothing; a version-4 file read and written back
// with no learning gives the same bytes.
TEST(Trainer, InitStartsWhereTheFileIs) {
  const std::string shipped = std::string(VIREO_SOURCE_DIR) + "/nets/vireo.nnue";
  Scratch tmp;
  TrainerRun r = train({"--data", Fixture, "--out", tmp("wide.nnue"), "--init", shipped, "--hidden", "512",
                 "--king-buckets", "4", "--epochs", "1", "--lr", "0", "--batch", "512", "--threads", "2"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto old = load(shipped), wide = load(tmp("wide.nnue"));
  ASSERT_EQ(wide->hidden, 512);
  ASSERT_EQ(wide->kingBuckets, 4);
  ASSERT_EQ(wide->buckets, old->buckets);
  int compared = 0;
  for (const TrainRecord& rec : read_records(Fixture)) {
    if (king_on_queen_side(rec)) continue;
    compared++;
    ASSERT_EQ(engine_eval(wide.get(), rec), engine_eval(old.get(), rec)) << record_fen(&rec);
  }
  EXPECT_GT(compared, 300);

  r = train({"--data", Fixture, "--out", tmp("again.nnue"), "--init", tmp("wide.nnue"), "--epochs", "1", "--lr", "0",
             "--batch", "512"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp(tmp("again.nnue")), slurp(tmp("wide.nnue")));

  // What a version-4 file fixes cannot be chosen again; nor can its mirror be undone.
  r = train({"--data", Fixture, "--out", tmp("x.nnue"), "--init", tmp("wide.nnue"), "--hidden", "256"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("--hidden contradicts --init"), std::string::npos) << r.err;
  r = train({"--data", Fixture, "--out", tmp("x.nnue"), "--init", tmp("wide.nnue"), "--king-buckets", "1",
             "--mirror", "no"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("--mirror contradicts --init"), std::string::npos) << r.err;

  // Unmirrored, the earlier network is where training starts everywhere, queen-side kings too: at a
  // learning rate of 0 the export is the very file.
  r = train({"--data", Fixture, "--out", tmp("same.nnue"), "--init", shipped, "--hidden", "256", "--king-buckets", "1",
             "--mirror", "no", "--epochs", "1", "--lr", "0", "--batch", "512"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp(tmp("same.nnue")), slurp(shipped));
}

// The same run in one go on one thread, and on three threads stopped after a few steps and resumed on
// two and then on four: the same network, byte for byte.
TEST(ThreadedTrainer, ResumesAndThreadCountsEndWithTheSameNetwork) {
  Scratch tmp;
  auto args = [&](const std::string& out, const char* threads) {
    return std::vector<std::string>{"--data", Fixture, "--out", tmp(out), "--hidden", "256", "--king-buckets", "4",
                                    "--epochs", "2", "--batch", "200", "--threads", threads, "--window", "1024"};
  };
  TrainerRun r = train(args("whole.nnue", "1"));
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string whole = slurp(tmp("whole.nnue"));
  ASSERT_FALSE(whole.empty());

  auto a = args("parts.nnue", "3");
  a.insert(a.end(), {"--max-steps", "4"});
  ASSERT_EQ(train(a).code, 0);
  auto b = args("parts.nnue", "2");
  b.push_back("--resume");
  r = train(b);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp(tmp("parts.nnue")), whole);

  auto d = args("again.nnue", "3");
  d.insert(d.end(), {"--max-steps", "13"});  // into the second epoch
  ASSERT_EQ(train(d).code, 0);
  r = train({"--out", tmp("again.nnue"), "--resume", "--threads", "4"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp(tmp("again.nnue")), whole);

  // A finished run resumed has nothing to train: it writes its network again from the checkpoint, the
  // same bytes, so that a network lost since is not lost for good.
  std::filesystem::remove(tmp("again.nnue"));
  r = train({"--out", tmp("again.nnue"), "--resume"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(slurp(tmp("again.nnue")) == whole) << "the finished run's network is not written again";

  // A stop before the first step (a signal while the files are read) writes nothing.
  r = train(args("stopped.nnue", "2"), true);
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_NE(r.out.find("nothing written"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(tmp("stopped.nnue")));
  EXPECT_FALSE(std::filesystem::exists(tmp("stopped.nnue.ckpt")));

  // A resume keeps the run's settings: one given differently is refused.
  auto c = args("parts.nnue", "2");
  *(std::find(c.begin(), c.end(), "--epochs") + 1) = "3";
  c.push_back("--resume");
  r = train(c);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("--epochs differs"), std::string::npos) << r.err;
}

// A resume reads the same records split into the same games as the sitting that started the run: a
// file replaced or edited in place, or a log whose games end elsewhere, is refused before a step.
TEST(Trainer, ResumeRefusesDataThatChanged) {
  Scratch tmp;
  const std::string fixture = slurp(Fixture), log = slurp(Fixture + ".games");
  std::string rescored = fixture;
  rescored[100 * 32 + 24] ^= 1;  // record 100's score, still a valid record
  std::string moved = log;  // the first game one record shorter, the second one longer
  moved.replace(0, moved.find('\n'), "0 50 1");
  moved.replace(moved.find('\n') + 1, moved.find('\n', moved.find('\n') + 1) - moved.find('\n') - 1, "1 59 1");
  struct Case {
    const char* what;
    std::string data, log;
  };
  const std::vector<Case> cases = {
      {"a record changed", rescored, log},
      {"the log's games end elsewhere", fixture, moved},
      {"another file of the same size", fixture.substr(fixture.size() / 64 * 32) + fixture.substr(0, fixture.size() / 64 * 32),
       log},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    const Case& c = cases[i];
    const std::string data = tmp("data" + std::to_string(i) + ".bin"), net = tmp("net" + std::to_string(i) + ".nnue");
    spill(data, fixture);
    spill(data + ".games", log);
    ASSERT_EQ(train({"--data", data, "--out", net, "--hidden", "256", "--epochs", "1", "--batch", "256",
                     "--max-steps", "1"}).code, 0);
    const std::string ckpt = slurp(net + ".ckpt");
    spill(data, c.data);
    spill(data + ".games", c.log);
    const TrainerRun r = train({"--out", net, "--resume"});
    EXPECT_EQ(r.code, 1) << c.what << ": " << r.out;
    EXPECT_NE(r.err.find(data + ": not the records the run was trained on"), std::string::npos) << c.what << ": " << r.err;
    EXPECT_TRUE(slurp(net + ".ckpt") == ckpt) << c.what << ": the checkpoint changed";
    EXPECT_FALSE(std::filesystem::exists(net)) << c.what;
  }

  // A checkpoint of the first version (no digests) or the second (no networks) still resumes, and ends
  // where an unbroken run does.
  const std::vector<std::string> run = {"--data", Fixture, "--hidden", "256", "--epochs", "1", "--batch", "256"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = run;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  ASSERT_EQ(train(with({"--out", tmp("whole.nnue")})).code, 0);
  auto downgrade = [&](const std::string& path, char version) {
    std::string ckpt = slurp(path);
    uint32_t textSize, files;
    std::memcpy(&textSize, ckpt.data() + 8, 4);
    const size_t filesAt = 12 + textSize + 12;
    std::memcpy(&files, ckpt.data() + filesAt, 4);
    ckpt.erase(filesAt + 4 + 8 * files + 8 * files, 8);  // the two networks' CRCs
    if (version == 1) ckpt.erase(filesAt + 4 + 8 * files, 8 * files);
    ckpt[4] = version;
    ckpt.resize(ckpt.size() - 4);
    const uint32_t crc = nnue_crc32(ckpt.data(), ckpt.size());
    ckpt.append(reinterpret_cast<const char*>(&crc), 4);
    spill(path, ckpt);
  };
  for (char version : {1, 2}) {
    const std::string old = tmp("old" + std::to_string(version) + ".nnue");
    ASSERT_EQ(train(with({"--out", old, "--max-steps", "2"})).code, 0);
    downgrade(old + ".ckpt", version);
    TrainerRun r = train({"--out", old, "--resume"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find("the data is not checked against it") != std::string::npos, version == 1) << r.out;
    EXPECT_TRUE(slurp(old) == slurp(tmp("whole.nnue"))) << int(version);
    // The checkpoint the resume wrote is one of this version, whole; and ended, with its network there,
    // one of the second version takes that network for the run's.
    r = train({"--out", old, "--resume"});
    EXPECT_EQ(r.code, 0) << int(version) << ": " << r.err;
    downgrade(old + ".ckpt", 2);
    r = train({"--out", old, "--resume"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(slurp(old) == slurp(tmp("whole.nnue"))) << int(version);
  }
}

// One run at a time on a checkpoint, fresh or resumed, and its network and checkpoint never one file:
// a second run is refused while the first holds the checkpoint's lock, and writes nothing.
TEST(Trainer, OneRunAtATimeAndOutputsApart) {
  Scratch tmp;
  const std::vector<std::string> run = {"--data", Fixture, "--hidden", "256", "--epochs", "1", "--batch", "256"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = run;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {with({"--out", tmp("a.nnue"), "--checkpoint", tmp("a.nnue")}), "--checkpoint is the --out file"},
      {with({"--out", tmp("a.nnue"), "--checkpoint", tmp("./a.nnue")}), "--checkpoint is the --out file"},
  };
  for (const Case& c : cases) {
    const TrainerRun r = train(c.args);
    EXPECT_EQ(r.code, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << "got: " << r.err;
    EXPECT_FALSE(std::filesystem::exists(tmp("a.nnue"))) << c.message;
  }

  ASSERT_EQ(train(with({"--out", tmp("r.nnue"), "--max-steps", "1"})).code, 0);
  const std::string ckpt = slurp(tmp("r.nnue.ckpt"));
  LockResult taken;
  LockedFile* held = locked_file_open(tmp("r.nnue.ckpt.lock").c_str(), &taken);
  ASSERT_EQ(taken, LOCK_TAKEN);
  TrainerRun r = train({"--out", tmp("r.nnue"), "--resume"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("r.nnue.ckpt: another run is using it"), std::string::npos) << r.err;
  EXPECT_TRUE(slurp(tmp("r.nnue.ckpt")) == ckpt);
  EXPECT_FALSE(std::filesystem::exists(tmp("r.nnue")));
  LockedFile* other = locked_file_open(tmp("s.nnue.ckpt.lock").c_str(), &taken);
  ASSERT_EQ(taken, LOCK_TAKEN);
  r = train(with({"--out", tmp("s.nnue")}));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("s.nnue.ckpt: another run is using it"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(tmp("s.nnue")));
  // Nor two runs of their own checkpoints on one network.
  LockedFile* net = locked_file_open(tmp("t.nnue.lock").c_str(), &taken);
  ASSERT_EQ(taken, LOCK_TAKEN);
  r = train(with({"--out", tmp("t.nnue"), "--checkpoint", tmp("mine.ckpt")}));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("t.nnue: another run is using it"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(tmp("t.nnue")));
  EXPECT_FALSE(std::filesystem::exists(tmp("mine.ckpt")));
  locked_file_close(held), locked_file_close(other), locked_file_close(net);

  // A user's files beside the run's are kept whatever their names; what a killed run left half-written
  // under the trainer's own part names is replaced by the next write and renamed into place.
  const char* users[] = {"r.nnue.ckpt.part4242", "r.nnue.part77", "r.nnue.partial", "r.nnue.part"};
  for (const char* name : users) spill(tmp(name), "x");
  spill(tmp("r.nnue.vireo_train-part"), "half a network");
  spill(tmp("r.nnue.ckpt.vireo_train-part"), "half a checkpoint");
  r = train({"--out", tmp("r.nnue"), "--resume"});
  EXPECT_EQ(r.code, 0) << r.err;
  for (const char* name : users) EXPECT_TRUE(slurp(tmp(name)) == "x") << name;
  EXPECT_FALSE(std::filesystem::exists(tmp("r.nnue.vireo_train-part")));
  EXPECT_FALSE(std::filesystem::exists(tmp("r.nnue.ckpt.vireo_train-part")));
  load(tmp("r.nnue"));
}

// Whole games are held out (by the log, and where the ply starts again in a file without one), and an
// epoch streams every training record exactly once, in an order fixed by the seed and the epoch, a
// resumed stream going on where the order was.
TEST(Trainer, HoldsOutWholeGamesAndStreamsEachRecordOnce) {
  Scratch tmp;
  const std::vector<TrainRecord> recs = read_records(Fixture);
  const std::vector<int> lengths = log_lengths(Fixture);
  spill(tmp("nolog.bin"), slurp(Fixture));
  TrainOptions o;
  o.data = {Fixture, tmp("nolog.bin")};
  o.holdout = 0.3;
  o.seed = 7;
  TrainData d;
  std::string error;
  ASSERT_TRUE(train_data_open(o, nullptr, &d, &error)) << error;
  ASSERT_EQ(d.files.size(), 2u);
  for (const TrainFile& f : d.files) {
    EXPECT_EQ(f.games, int64_t(lengths.size())) << f.path;
    EXPECT_EQ(f.records, int64_t(recs.size()));
    int at = 0, held = 0, trained = 0;
    for (int n : lengths) {
      int used = 0, kept = 0;
      for (int i = at; i < at + n; i++) {
        used += int(f.use[size_t(i / 64)] >> (i % 64) & 1);
        kept += std::abs(recs[size_t(i)].score) <= o.maxScore;
      }
      EXPECT_TRUE(used == 0 || used == kept) << f.path << ": game at record " << at << " is split";
      held += used == 0, trained += used > 0;
      at += n;
    }
    EXPECT_GT(held, 3);
    EXPECT_GT(trained, 12);
  }
  EXPECT_EQ(d.train + int64_t(d.heldOut.size()), d.kept);

  // The generator appends a game's line with one write: a last line without its newline is one being
  // written (or cut by a crash), and its game is left for a later run, as the generator itself does.
  const std::string log = slurp(Fixture + ".games");
  spill(tmp("torn.bin"), slurp(Fixture));
  spill(tmp("torn.bin.games"), log.substr(0, log.size() - 3));
  TrainOptions torn = o;
  torn.data = {tmp("torn.bin")};
  TrainData t;
  ASSERT_TRUE(train_data_open(torn, nullptr, &t, &error)) << error;
  EXPECT_EQ(t.files[0].games, int64_t(lengths.size()) - 1);
  EXPECT_EQ(t.files[0].records, int64_t(recs.size()) - lengths.back());

  // The converter's append notes where it began beside the file until it ends; what lies past that (an
  // append under way, or one a kill cut short, which the converter's next append takes back) is no part
  // of the file yet. Read, it would be gone at the resume.
  spill(tmp("appending.bin"), slurp(Fixture));
  spill(tmp("appending.bin.appending"), "00000000000000019200 00000000000000028800\n");
  TrainOptions appending = o;
  appending.data = {tmp("appending.bin")};
  TrainData a;
  ASSERT_TRUE(train_data_open(appending, nullptr, &a, &error)) << error;
  EXPECT_EQ(a.files[0].records, 600);

  // --limit keeps whole games of a logged file, and exactly that many records of another.
  TrainOptions limited = o;
  limited.limit = 500;
  TrainData l;
  ASSERT_TRUE(train_data_open(limited, nullptr, &l, &error)) << error;
  int64_t whole = 0;
  for (size_t g = 0; whole + lengths[g] <= 500; g++) whole += lengths[g];
  EXPECT_EQ(l.files[0].records, whole);
  EXPECT_EQ(l.files[1].records, 500);

  auto epoch = [&](int e, int64_t skip, int64_t piece) {
    TrainStream s(&d, o.seed, e, 2048, skip);
    std::vector<TrainRecord> all, part(static_cast<size_t>(piece));
    std::string err;
    for (int64_t n; (n = s.next(part.data(), piece, &err)) > 0;) all.insert(all.end(), part.begin(), part.begin() + n);
    return all;
  };
  auto bytes = [](const std::vector<TrainRecord>& v) {
    std::vector<std::string> out;
    for (const TrainRecord& r : v) out.emplace_back(reinterpret_cast<const char*>(&r), sizeof r);
    return out;
  };
  const auto first = epoch(1, 0, 300);
  ASSERT_EQ(int64_t(first.size()), d.train);
  std::vector<std::string> want;
  for (size_t fi = 0; fi < 2; fi++)
    for (size_t i = 0; i < recs.size(); i++)
      if (d.files[fi].use[i / 64] >> (i % 64) & 1) want.emplace_back(reinterpret_cast<const char*>(&recs[i]), 32);
  auto got = bytes(first);
  std::sort(got.begin(), got.end()), std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want) << "an epoch must give each training record once";
  EXPECT_EQ(bytes(epoch(1, 0, 77)), bytes(first));
  EXPECT_NE(bytes(epoch(2, 0, 300)), bytes(first));
  const auto resumed = epoch(1, 1000, 300);
  EXPECT_EQ(bytes(resumed), bytes(std::vector<TrainRecord>(first.begin() + 1000, first.end())));

  // Every epoch reads the files again: one replaced under its name since (a converter's new output
  // renamed over it, a copy) or rewritten in place must end the run, not be trained on in its place.
  std::vector<TrainRecord> others = recs;
  std::reverse(others.begin(), others.end());
  const std::string reversed(reinterpret_cast<const char*>(others.data()), others.size() * sizeof(TrainRecord));
  std::string rewritten = slurp(Fixture);
  rewritten[size_t(recs.size() / 2) * 32 + 24] ^= 1;  // one score of the middle of the file
  for (const std::string& now : {reversed, rewritten}) {
    spill(tmp("nolog.bin"), slurp(Fixture));
    TrainData live;
    ASSERT_TRUE(train_data_open(o, nullptr, &live, &error)) << error;
    spill(tmp("nolog.bin") + ".new", now);
    std::filesystem::rename(tmp("nolog.bin") + ".new", tmp("nolog.bin"));
    TrainStream s(&live, o.seed, 1, 2048, 0);
    std::vector<TrainRecord> part(300);
    std::string err;
    int64_t n;
    while ((n = s.next(part.data(), 300, &err)) > 0) {
    }
    EXPECT_EQ(n, -1);
    EXPECT_NE(err.find("nolog.bin: its records changed since the run read them"), std::string::npos) << err;
  }
}

// Every flag's value is checked, each refusal names its flag.
TEST(Trainer, RefusesBadFlags) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"--buckets", "17"}, "--buckets: '17'"},
      {{"--buckets", "0"}, "--buckets: '0'"},
      {{"--batch", "0"}, "--batch: '0'"},
      {{"--hidden", "300"}, "--hidden: '300'"},
      {{"--king-buckets", "3"}, "--king-buckets: '3'"},
      {{"--king-buckets", "16", "--hidden", "1024"}, "--king-buckets 16 with --hidden 1024"},
      {{"--lr", "nan"}, "--lr: 'nan'"},
      {{"--lr", "1e-400"}, "--lr: '1e-400' is too small to be told from 0"},
      {{"--weight-decay", "-1e-400"}, "--weight-decay: '-1e-400' is too small to be told from 0"},
      {{"--lr", " 0.001"}, "--lr: ' 0.001' is not a number"},
      {{"--lam", "1.5"}, "--lam: '1.5'"},
      {{"--k", "0"}, "--k: '0'"},
      {{"--epochs", "3x"}, "--epochs: '3x'"},
      {{"--threads", "0"}, "--threads: '0'"},
      {{"--seed", "-1"}, "--seed: '-1'"},
      {{"--holdout", "1"}, "--holdout: '1'"},
      {{"--activation", "relu"}, "--activation: 'relu'"},
      {{"--window", "10"}, "--window: '10'"},
      {{"--mirror", "maybe"}, "--mirror: 'maybe' is not yes or no"},
      {{"--mirror", "no"}, "--mirror no: only a network of one king bucket"},
      {{"--frobnicate", "1"}, "unknown flag --frobnicate"},
      {{"--hidden", "256", "--hidden", "512"}, "--hidden given twice"},
      {{"--batch"}, "--batch needs a value"},
      {{"stray"}, "unexpected argument 'stray'"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--data", Fixture, "--out", "unused.nnue"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TrainerRun r = train(args);
    EXPECT_EQ(r.code, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << "got: " << r.err;
  }
  EXPECT_NE(train({"--out", "x.nnue"}).err.find("--data is required"), std::string::npos);
  EXPECT_NE(train({"--data", Fixture}).err.find("--out is required"), std::string::npos);
  EXPECT_NE(train({"--data", "--out", "x.nnue"}).err.find("--data needs one or more"), std::string::npos);
}

// Empty, cut and damaged inputs, a damaged log or checkpoint, an output that exists: one line naming the
// file and the fault, and nothing written.
TEST(Trainer, RefusesBadFilesAndWritesNothing) {
  Scratch tmp;
  const std::string fixture = slurp(Fixture), log = slurp(Fixture + ".games");
  std::string badRecord = fixture;
  badRecord[5 * 32 + 8] = char(0x77);  // record 5's first two pieces: code 7 is no piece
  std::string badLog = log;
  badLog.replace(badLog.find('\n') + 1, 0, "12 x 1\n");
  struct Case {
    std::string data, log, message;
    std::vector<std::string> extra;
  };
  const std::vector<Case> cases = {
      {"", "", "no records (0 bytes)", {}},
      {fixture.substr(0, 20), "", "no records (20 bytes)", {}},
      {badRecord, log, "record 5: an unknown piece code", {}},
      {fixture, badLog, ".games: line 2: not 'index records result'", {}},
      {fixture, "", "no records to train on", {"--min-ply", "60000"}},
      {fixture, "", "--buckets contradicts --init",
       {"--init", std::string(VIREO_SOURCE_DIR) + "/nets/vireo.nnue", "--buckets", "4"}},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    const Case& c = cases[i];
    const std::string data = tmp("data" + std::to_string(i) + ".bin");
    spill(data, c.data);
    if (!c.log.empty()) spill(data + ".games", c.log);
    std::vector<std::string> args = {"--data", data, "--out", tmp("net.nnue"), "--hidden", "256"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const TrainerRun r = train(args);
    EXPECT_EQ(r.code, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << "got: " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(tmp("net.nnue")));
    EXPECT_FALSE(std::filesystem::exists(tmp("net.nnue.ckpt")));
  }
  TrainerRun r = train({"--data", tmp("missing.bin"), "--out", tmp("net.nnue")});
  EXPECT_NE(r.err.find("missing.bin: cannot open"), std::string::npos) << r.err;
  r = train({"--data", tmp(""), "--out", tmp("net.nnue")});
  EXPECT_NE(r.err.find("cannot open (no such regular file)"), std::string::npos) << r.err;
  std::filesystem::create_directory(tmp("dirlog.bin.games"));
  spill(tmp("dirlog.bin"), fixture);
  r = train({"--data", tmp("dirlog.bin"), "--out", tmp("net.nnue")});
  EXPECT_NE(r.err.find("dirlog.bin.games: not a regular file"), std::string::npos) << r.err;
  // A note of an append that is no such note, or does not fit the file, is refused rather than guessed at.
  for (const char* note : {"garbage\n", "00000000000000000100 00000000000000000200\n", "99999999999999999999\n"}) {
    spill(tmp("noted.bin"), fixture);
    spill(tmp("noted.bin.appending"), note);
    r = train({"--data", tmp("noted.bin"), "--out", tmp("net.nnue")});
    EXPECT_EQ(r.code, 1) << note;
    EXPECT_NE(r.err.find("noted.bin.appending: not the note of an append to this file"), std::string::npos) << r.err;
  }
  // One file under two names would be trained on twice, its games held out in one copy and not the other.
  spill(tmp("twice.bin"), fixture);
  r = train({"--data", tmp("twice.bin"), (tmp.dir / "." / "twice.bin").string(), "--out", tmp("net.nnue")});
  EXPECT_NE(r.err.find("twice.bin are one file"), std::string::npos) << r.err;
  r = train({"--data", Fixture, "--out", tmp("no/such/folder/net.nnue")});
  EXPECT_NE(r.err.find("no folder"), std::string::npos) << r.err;

  // An existing output is never replaced, nor a checkpoint the run did not make.
  spill(tmp("taken.nnue"), "mine");
  r = train({"--data", Fixture, "--out", tmp("taken.nnue"), "--hidden", "256"});
  EXPECT_NE(r.err.find("taken.nnue exists"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(tmp("taken.nnue")), "mine");
  spill(tmp("other.nnue.ckpt"), "mine");
  r = train({"--data", Fixture, "--out", tmp("other.nnue"), "--hidden", "256"});
  EXPECT_NE(r.err.find("other.nnue.ckpt exists: --resume"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(tmp("other.nnue.ckpt")), "mine");
#ifdef __GLIBC__
  // Nor one made under the run's names after that check: until the run has written a file, its first
  // write keeps what another program put there meanwhile (made here when the run prints its first line).
  struct Meanwhile {
    std::string path;
    bool made = false;
  };
  cookie_io_functions_t makeOnWrite{};
  makeOnWrite.write = [](void* cookie, const char*, size_t n) -> ssize_t {
    auto* m = static_cast<Meanwhile*>(cookie);
    if (!m->made) spill(m->path, "mine"), m->made = true;
    return ssize_t(n);
  };
  ASSERT_EQ(train({"--data", Fixture, "--out", tmp("late3.nnue"), "--hidden", "256", "--max-steps", "1"}).code, 0);
  const struct {
    std::vector<std::string> args;
    std::string made;
  } lateCases[] = {
      {{"--data", Fixture, "--out", tmp("late1.nnue"), "--hidden", "256", "--max-steps", "1"}, tmp("late1.nnue.ckpt")},
      {{"--data", Fixture, "--out", tmp("late2.nnue"), "--hidden", "256", "--epochs", "1"}, tmp("late2.nnue")},
      {{"--out", tmp("late3.nnue"), "--resume"}, tmp("late3.nnue")},  // a resume that has written no network yet
  };
  for (const auto& c : lateCases) {
    std::vector<const char*> argv{"vireo_train"};
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    TrainOptions o;
    std::string why;
    ASSERT_TRUE(train_parse_args(int(argv.size()), argv.data(), &o, &why)) << why;
    Meanwhile m{c.made};
    FILE* out = fopencookie(&m, "w", makeOnWrite);
    FILE* err = std::fopen(tmp("late.err").c_str(), "w+b");
    ASSERT_TRUE(out && err);
    EXPECT_EQ(train_run(o, nullptr, out, err), 1) << c.made;
    std::fclose(out), std::fclose(err);
    EXPECT_TRUE(m.made);
    EXPECT_NE(slurp(tmp("late.err")).find(c.made + ": a file was made under that name meanwhile; it is not replaced"),
              std::string::npos)
        << slurp(tmp("late.err"));
    EXPECT_TRUE(slurp(c.made) == "mine") << c.made << " was replaced";
  }
  // A resume keeps the file made at --out too, known from the networks the run wrote; moved away, the
  // run's own network is written there.
  r = train({"--out", tmp("late2.nnue"), "--resume"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("late2.nnue is not a network this run wrote"), std::string::npos) << r.err;
  EXPECT_TRUE(slurp(tmp("late2.nnue")) == "mine");
  std::filesystem::remove(tmp("late2.nnue"));
  r = train({"--out", tmp("late2.nnue"), "--resume"});
  EXPECT_EQ(r.code, 0) << r.err;
  load(tmp("late2.nnue"));
  r = train({"--out", tmp("late2.nnue"), "--resume"});  // the run's own network is replaced by the same bytes
  EXPECT_EQ(r.code, 0) << r.err;
#endif

  // A damaged or cut checkpoint is refused by its checksum; the network beside it stays.
  ASSERT_EQ(train({"--data", Fixture, "--out", tmp("run.nnue"), "--hidden", "256", "--max-steps", "1"}).code, 0);
  std::string ckpt = slurp(tmp("run.nnue.ckpt"));
  const std::string cut = ckpt.substr(0, ckpt.size() / 2);
  const std::string flipped = std::string(ckpt).replace(ckpt.size() / 2, 1, "\x5a");
  for (const std::string& damaged : {cut, flipped}) {
    spill(tmp("run.nnue.ckpt"), damaged);
    r = train({"--out", tmp("run.nnue"), "--resume"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("run.nnue.ckpt: not a usable checkpoint (checksum mismatch"), std::string::npos) << r.err;
  }
  // Edited with its checksum made good again: a position in the epoch past its end, a count of no record.
  auto edited = [&](size_t fieldAfterText, int64_t value) {
    std::string b = ckpt;
    uint32_t textSize;
    std::memcpy(&textSize, b.data() + 8, 4);
    std::memcpy(b.data() + 12 + textSize + fieldAfterText, &value, 8);
    const uint32_t crc = nnue_crc32(b.data(), b.size() - 4);
    std::memcpy(b.data() + b.size() - 4, &crc, 4);
    return b;
  };
  for (const auto& [bytes, what] : {std::pair{edited(4, int64_t(1) << 40), "past the end of its epoch"},
                                    std::pair{edited(16, -1), "record counts"}}) {
    spill(tmp("run.nnue.ckpt"), bytes);
    r = train({"--out", tmp("run.nnue"), "--resume"});
    EXPECT_EQ(r.code, 1) << what;
    EXPECT_NE(r.err.find(std::string("run.nnue.ckpt: not a usable checkpoint (") + what), std::string::npos) << r.err;
  }
  spill(tmp("run.nnue.ckpt"), "");
  r = train({"--out", tmp("run.nnue"), "--resume"});
  EXPECT_NE(r.err.find("not a usable checkpoint"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(tmp("run.nnue")));

  // A file that cannot be put in place (a folder holds its name) names the file and the step, and
  // leaves neither its part file nor a change to what held the name.
  std::filesystem::create_directories(tmp("held.nnue/inside"));
  std::string error;
  EXPECT_FALSE(train_write_file(tmp("held.nnue"), "bytes", &error));
  EXPECT_NE(error.find("held.nnue: cannot rename the written file over it"), std::string::npos) << error;
  EXPECT_TRUE(std::filesystem::is_directory(tmp("held.nnue/inside")));
  for (const auto& entry : std::filesystem::directory_iterator(tmp.dir))
    EXPECT_EQ(entry.path().filename().string().find("held.nnue."), std::string::npos) << entry.path();
}
