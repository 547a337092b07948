// A training run: its checks before anything is written, the epochs with their held-out loss, the
// learning-rate schedule, the export after every epoch, and the checkpoints a resume goes on from.
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/paths.h"
#include "platform/platform.h"
#include "train/trainer.h"

namespace {

constexpr char CheckpointMagic[4] = {'V', 'T', 'C', 'K'};
// Version 2 adds each file's digest, version 3 the run's networks; a checkpoint of version 1 still
// resumes, its data unchecked, and one before version 3 takes a network at --out for the run's own.
constexpr uint32_t CheckpointVersion = 3;

void put(std::string* b, const void* p, size_t n) { b->append(static_cast<const char*>(p), n); }
template <class T>
void put(std::string* b, T v) {
  put(b, &v, sizeof v);
}

struct Reader {
  const std::string& b;
  size_t at = 0;
  bool ok = true;
  bool get(void* p, size_t n) {
    if (!ok || b.size() - at < n) return ok = false;
    std::memcpy(p, b.data() + at, n);
    at += n;
    return true;
  }
  template <class T>
  T get() {
    T v{};
    get(&v, sizeof v);
    return v;
  }
};

}  // namespace

bool train_write_file(const std::string& path, const std::string& bytes, std::string* error, bool replaceExisting) {
  // One part name per file, which only the run holding the file's lock writes: what a killed run left
  // there is replaced by the next write, and no file of another name is ever removed. A link there
  // goes first, so that nothing is written through it.
  const std::string part = path + ".vireo_train-part";
  {
    std::error_code gone;
    std::filesystem::remove(part, gone);
    errno = 0;
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out.write(bytes.data(), std::streamsize(bytes.size())) || !out.flush()) {
      const int why = errno;  // the stream keeps no reason of its own
      out.close();
      std::error_code ec;
      std::filesystem::remove(part, ec);
      return *error = part + ": write failed" + (why ? std::string(" (") + std::strerror(why) + ")" : ""), false;
    }
  }
  // Flushed before the rename and the folder after it: a power loss must not leave the new name on
  // the disk ahead of its data, an empty or partial file in place of the good one.
  const ReplaceResult replaced = replace_file_durably(part.c_str(), path.c_str(), replaceExisting);
  if (replaced != REPLACE_DONE) {
    const std::string why = std::strerror(errno);
    std::error_code ec;
    std::filesystem::remove(part, ec);
    if (replaced == REPLACE_TARGET_EXISTS) return *error = path + ": " + replace_result_reason(replaced), false;
    return *error = path + ": " + replace_result_reason(replaced) + " (" + why + ")", false;
  }
  return true;
}

namespace {

std::string settings_text(const TrainOptions& o) {
  std::string t;
  for (const auto& [flag, value] : train_settings(o)) t += flag + " " + value + "\n";
  return t;
}

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// The run's files by absolute names, so that the checkpoint names them whatever folder a resume runs in
// (one of the first version keeps the names as given: they stay relative to the current folder).
void absolute_paths(TrainOptions* o) {
  auto whole = [](std::string* p) {
    std::error_code ec;
    const std::filesystem::path a = std::filesystem::absolute(*p, ec);
    if (!p->empty() && !ec) *p = a.lexically_normal().string();
  };
  for (std::string& d : o->data) whole(&d);
  whole(&o->out), whole(&o->init);
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

double train_learning_rate(const TrainOptions& o, int64_t step, int64_t total) {
  const int64_t warm = std::max<int64_t>(1, int64_t(double(total) * o.warmup));
  if (step < warm) return o.lr * double(step + 1) / double(warm);
  const double t = std::min(1.0, double(step - warm) / double(std::max<int64_t>(1, total - warm)));
  return o.lr * (o.lrEnd + (1.0 - o.lrEnd) * 0.5 * (1.0 + std::cos(3.141592653589793 * t)));
}

bool train_checkpoint_write(const std::string& path, const TrainOptions& o, const TrainNet* n,
                            const TrainCheckpoint& c, std::string* error, bool replaceExisting) {
  std::string b;
  put(&b, CheckpointMagic, 4);
  put(&b, CheckpointVersion);
  const std::string text = settings_text(o);
  put(&b, uint32_t(text.size()));
  put(&b, text.data(), text.size());
  put(&b, int32_t(c.epoch));
  put(&b, c.done);
  put(&b, uint32_t(c.counts.size()));
  for (int64_t x : c.counts) put(&b, x);
  for (uint64_t x : c.digests) put(&b, x);
  put(&b, c.written), put(&b, c.pending);
  put(&b, int32_t(n->hidden));
  put(&b, int32_t(n->kingBuckets));
  put(&b, int32_t(n->buckets));
  put(&b, int32_t(n->activation));
  put(&b, n->layout, 32);
  put(&b, n->step);
  put(&b, uint64_t(n->size));
  for (const float* a : {n->param, n->m, n->v}) put(&b, a, n->size * sizeof(float));
  put(&b, nnue_crc32(b.data(), b.size()));
  return train_write_file(path, b, error, replaceExisting);
}

bool train_checkpoint_read(const std::string& path, TrainOptions* o, TrainNet* n, TrainCheckpoint* c,
                           std::string* error) {
  unsigned char* data = nullptr;
  size_t bytes = 0;
  const FileReadResult got = read_regular_file(path.c_str(), size_t(1) << 40, &data, &bytes);
  if (got == FileCannotOpen) return *error = path + ": cannot open the checkpoint", false;
  if (got != FileReadOk) return *error = path + ": " + file_read_reason(got), false;
  const std::string b(reinterpret_cast<const char*>(data), bytes);
  std::free(data);
  auto bad = [&](const char* why) { return *error = path + ": not a usable checkpoint (" + why + ")", false; };
  if (b.size() < 12 || std::memcmp(b.data(), CheckpointMagic, 4)) return bad("no checkpoint magic");
  uint32_t crc;
  std::memcpy(&crc, b.data() + b.size() - 4, 4);
  if (nnue_crc32(b.data(), b.size() - 4) != crc) return bad("checksum mismatch: damaged or cut short");
  Reader r{b};
  r.at = 4;
  const uint32_t version = r.get<uint32_t>();
  if (version < 1 || version > CheckpointVersion) return bad("another version");
  std::string text(r.get<uint32_t>(), '\0');
  if (text.size() > b.size() || !r.get(text.data(), text.size())) return bad("cut short");
  std::string why;
  if (!train_settings_read(text, o, &why)) return *error = path + ": " + why, false;
  c->epoch = r.get<int32_t>();
  c->done = r.get<int64_t>();
  const uint32_t files = r.get<uint32_t>();
  if (files != o->data.size()) return bad("file counts do not match its settings");
  c->counts.resize(files);
  for (int64_t& x : c->counts) x = r.get<int64_t>();
  for (int64_t x : c->counts)
    if (x < 1) return bad("record counts");
  c->digests.assign(version >= 2 ? files : 0, 0);
  for (uint64_t& x : c->digests) x = r.get<uint64_t>();
  c->networksKnown = version >= 3;
  if (c->networksKnown) c->written = r.get<uint32_t>(), c->pending = r.get<uint32_t>();
  const int hidden = r.get<int32_t>(), kb = r.get<int32_t>(), buckets = r.get<int32_t>();
  const int activation = r.get<int32_t>();
  uint8_t layout[32];
  r.get(layout, 32);
  const int64_t step = r.get<int64_t>();
  const uint64_t size = r.get<uint64_t>();
  if (!r.ok || hidden != o->hidden || kb != o->kingBuckets || buckets != o->buckets ||
      activation != int(o->activation) || c->epoch < 1 || c->done < 0 || step < 0)
    return bad("its network does not match its settings");
  for (uint8_t x : layout)
    if (x >= kb) return bad("king bucket layout");
  if (!train_net_create(n, hidden, kb, layout, buckets, NnueActivation(activation), o->seed, o->mirror))
    return *error = "out of memory", false;
  if (size != n->size || b.size() - r.at != 3 * size * sizeof(float) + 4) return bad("size");
  for (float* a : {n->param, n->m, n->v}) r.get(a, n->size * sizeof(float));
  n->step = step;
  train_net_merge(n);
  return true;
}

namespace {

// Standard output or error that is a file of the run (a slip: ">> n.nnue.ckpt 2>&1" for ">> train.log
// 2>&1") would put the run's lines into it. Checked before anything is written; the refusal goes to the
// other stream where that one is not a file of the run too. Returns 0 or 2.
int refuse_streams_into_run_files(const TrainOptions& o, FILE* out, FILE* err) {
  std::vector<std::pair<std::string, std::string>> files = {
      {o.out, "the network"}, {o.checkpoint, "the checkpoint"}, {o.out + ".lock", "a lock file"},
      {o.checkpoint + ".lock", "a lock file"}};
  if (!o.init.empty()) files.push_back({o.init, "the network it starts from"});
  for (const std::string& d : o.data)
    files.push_back({d, "a data file"}), files.push_back({d + ".games", "a data file's log"});
  FILE* streams[2] = {out, err};
  const std::pair<std::string, std::string>* into[2] = {};
  for (int s = 0; s < 2; s++)
    for (const auto& f : files)
      if (!into[s] && !f.first.empty() && standard_stream_is_file(fileno(streams[s]), f.first)) into[s] = &f;
  for (int s = 0; s < 2; s++)
    if (into[s]) {
      if (!into[1 - s])
        std::fprintf(streams[1 - s], "vireo_train: standard %s is %s %s, a file of this run: its lines would go "
                     "into it; send it elsewhere\n", s == 0 ? "output" : "error", into[s]->second.c_str(),
                     into[s]->first.c_str());
      return 2;
    }
  return 0;
}

}  // namespace

int train_run(TrainOptions o, const std::atomic<bool>* stop, FILE* out, FILE* err) {
  std::string error;
  auto fail = [&](const std::string& e) {
    std::fprintf(err, "vireo_train: %s\n", e.c_str());
    return 1;
  };
  TrainNet net;
  TrainCheckpoint cp;
  const TrainOptions cmd = o;
  // A file is replaced only once it is the run's own: until its first write, one that another program
  // makes under its name meanwhile is kept and the write fails.
  bool checkpointIsOurs = false, outIsOurs = false;
  // One run at a time on a checkpoint and on a network: a second one would write the same files under
  // the first. A lock file stays (empty) so that no run can take a lock on a name another has just removed.
  using Lock = std::unique_ptr<LockedFile, void (*)(LockedFile*)>;
  Lock checkpointLock(nullptr, locked_file_close), outLock(nullptr, locked_file_close);
  auto take_lock = [&](const std::string& path, Lock* lock) {
    LockResult why;
    lock->reset(locked_file_open((path + ".lock").c_str(), &why));
    if (why == LOCK_TAKEN) return true;
    if (why == LOCK_HELD_ELSEWHERE) return fail(path + ": another run is using it (" + path + ".lock is locked)"), false;
    return fail(path + ".lock: cannot open the run's lock file"), false;
  };
  if (o.resume) {
    if (!take_lock(o.checkpoint, &checkpointLock)) return 1;
    if (!train_checkpoint_read(cmd.checkpoint, &o, &net, &cp, &error)) return fail(error);
    // The run goes on as it was started: a setting given again must be the one it has.
    absolute_paths(&o);
    TrainOptions given = cmd;
    absolute_paths(&given);
    const auto was = train_settings(o), now = train_settings(given);
    for (const std::string& flag : cmd.given) {
      if (flag == "threads" || flag == "max-steps" || flag == "checkpoint-minutes" || flag == "resume" ||
          flag == "checkpoint")
        continue;
      std::string a, b;
      for (const auto& [f, v] : was)
        if (f == flag) a += v + " ";
      for (const auto& [f, v] : now)
        if (f == flag) b += v + " ";
      if (a != b) return fail("--" + flag + " differs from the run in " + cmd.checkpoint + " (" + a + "there)");
    }
    o.checkpoint = cmd.checkpoint, o.threads = cmd.threads, o.maxSteps = cmd.maxSteps;
    o.checkpointMinutes = cmd.checkpointMinutes, o.resume = true, o.given = cmd.given;
    if (const int code = refuse_streams_into_run_files(o, out, err)) return code;
    if (same_file(o.out, o.checkpoint)) return fail("--checkpoint is the --out file (" + o.out + ")");
    if (!take_lock(o.out, &outLock)) return 1;
    checkpointIsOurs = true, outIsOurs = exists(o.out);
    // A network there that the run did not write (one made while a first export was refused) stays;
    // a checkpoint of an earlier version knows none, and takes the one there for the run's.
    if (outIsOurs) {
      unsigned char* bytes = nullptr;
      size_t size = 0;
      const FileReadResult got = read_regular_file(o.out.c_str(), size_t(1) << 36, &bytes, &size);
      const uint32_t crc = got == FileReadOk ? nnue_crc32(bytes, size) : 0;
      std::free(bytes);
      if (got != FileReadOk) return fail(o.out + ": " + file_read_reason(got));
      if (!cp.networksKnown) cp.written = crc;
      if (!crc || (crc != cp.written && crc != cp.pending))
        return fail(o.out + " is not a network this run wrote: move it away, and --resume writes the run's own there");
    }
  } else {
    if (const int code = refuse_streams_into_run_files(o, out, err)) return code;
    if (same_file(o.out, o.checkpoint)) return fail("--checkpoint is the --out file (" + o.out + ")");
    // Nothing the run did not make is replaced; a missing folder is found before an epoch is spent.
    for (const std::string& path : {o.out, o.checkpoint}) {
      const std::filesystem::path folder = std::filesystem::path(path).parent_path();
      std::error_code ec;
      if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
        return fail(path + ": no folder " + folder.string() + " to write it in");
    }
    absolute_paths(&o);
    // Checked again under the lock: a run that has just ended may have written them meanwhile.
    for (int locked = 0; locked < 2; locked++) {
      if (locked && (!take_lock(o.checkpoint, &checkpointLock) || !take_lock(o.out, &outLock))) return 1;
      if (exists(o.out)) return fail(o.out + " exists: choose another --out or remove it");
      if (exists(o.checkpoint)) return fail(o.checkpoint + " exists: --resume goes on from it, or remove it");
    }
  }
  TrainData data;
  if (!train_data_open(o, o.resume ? &cp.counts : nullptr, &data, &error, stop)) {
    if (!stop || !stop->load()) return fail(error);
    std::fprintf(out, "stopped while reading the data: nothing written\n");
    return 3;
  }
  if (o.resume) {
    if (cp.done > data.train)
      return fail(o.checkpoint + ": not a usable checkpoint (past the end of its epoch: record " +
                  std::to_string(cp.done) + " of " + std::to_string(data.train) + ")");
    // The checkpoints this resume writes are of this version: they carry the digests from now on.
    if (cp.digests.empty()) {
      std::fprintf(out, "%s: a checkpoint of the first version: the data is not checked against it\n",
                   o.checkpoint.c_str());
      for (const TrainFile& f : data.files) cp.digests.push_back(f.digest);
    }
    for (size_t i = 0; i < cp.digests.size(); i++)
      if (cp.digests[i] != data.files[i].digest)
        return fail(data.files[i].path + ": not the records the run was trained on (the file was replaced or " +
                    "edited, or its .games log splits it into other games)");
  } else {
    if (!o.init.empty()) {
      if (!train_net_init(&net, o, &error)) return fail(error);
      o.hidden = net.hidden, o.kingBuckets = net.kingBuckets, o.buckets = net.buckets;
      o.activation = net.activation;
    } else if (!train_net_create(&net, o.hidden, o.kingBuckets, train_layout(o.kingBuckets), o.buckets,
                                 o.activation, o.seed, o.mirror)) {
      return fail("out of memory");
    }
    for (const TrainFile& f : data.files) cp.counts.push_back(f.records), cp.digests.push_back(f.digest);
  }
  const int64_t stepsPerEpoch = (data.train + o.batch - 1) / o.batch;
  const int64_t totalSteps = stepsPerEpoch * o.epochs;
  std::string counts, from;
  for (const TrainFile& f : data.files) counts += (counts.empty() ? "" : "+") + std::to_string(f.records);
  if (o.resume) from = ", resumed at epoch " + std::to_string(cp.epoch) + ", record " + std::to_string(cp.done);
  else if (!o.init.empty()) from = ", from " + o.init;
  std::fprintf(out,
               "records %lld (%s), kept %lld, games %lld (%lld held out), train %lld, held out %lld; hidden %d (%s), "
               "king buckets %d, output buckets %d, K %g, lambda %g, batch %d, %lld steps an epoch, %d threads%s\n",
               (long long)data.records, counts.c_str(), (long long)data.kept, (long long)data.games,
               (long long)data.heldOutGames, (long long)data.train, (long long)data.heldOut.size(), net.hidden,
               net.activation == NnueSquaredClipped ? "squared" : "clipped", net.kingBuckets, net.buckets, o.k,
               o.lambda, o.batch, (long long)stepsPerEpoch, o.threads, from.c_str());
  std::fflush(out);

  TrainPool* pool = train_pool_create(&net, o.threads, o.batch);
  if (!pool) return fail("out of memory: the network's training state for a batch of " + std::to_string(o.batch));
  struct Release {
    TrainPool* p;
    ~Release() { train_pool_destroy(p); }
  } release{pool};
  auto heldOutLoss = [&]() -> std::string {
    if (data.heldOut.empty()) return "- (no game held out)";
    char b[32];
    std::snprintf(b, sizeof b, "%.6f",
                  train_loss(pool, data.heldOut.data(), int64_t(data.heldOut.size()), o) / double(data.heldOut.size()));
    return b;
  };
  if (!o.resume) {
    std::fprintf(out, "epoch 0: held-out loss %s\n", heldOutLoss().c_str());
    std::fflush(out);
  }
  auto checkpoint = [&]() {
    if (!train_checkpoint_write(o.checkpoint, o, &net, cp, &error, checkpointIsOurs)) return fail(error), false;
    return checkpointIsOurs = true;
  };
  auto exportNetwork = [&](const std::string& image) {
    if (!train_write_file(o.out, image, &error, outIsOurs)) return fail(error), false;
    cp.written = nnue_crc32(image.data(), image.size());
    return outIsOurs = true;
  };
  std::string image;

  const auto sittingStart = std::chrono::steady_clock::now();
  auto lastSave = sittingStart, lastReport = sittingStart;
  int64_t sittingSteps = 0, sittingRecords = 0;
  std::vector<TrainRecord> batch(size_t(o.batch));
  while (cp.epoch <= o.epochs) {
    TrainStream stream(&data, o.seed, cp.epoch, o.window, cp.done);
    double lossSum = 0;
    int64_t lossCount = 0;
    const auto epochStart = std::chrono::steady_clock::now();
    for (;;) {
      const int64_t got = stream.next(batch.data(), o.batch, &error);
      if (got < 0) return fail(error);
      if (got == 0) break;
      const int64_t step = (cp.epoch - 1) * stepsPerEpoch + cp.done / o.batch;
      lossSum += train_step(pool, batch.data(), int(got), o, train_learning_rate(o, step, totalSteps));
      lossCount += got;
      cp.done += got;
      sittingSteps++, sittingRecords += got;
      if (o.maxSteps && sittingSteps >= o.maxSteps) {
        const double s = seconds_since(sittingStart);
        std::fprintf(out, "stopped after %lld steps: %.0f records/s, train loss %.6f\n", (long long)sittingSteps,
                     double(sittingRecords) / s, lossSum / double(lossCount));
        return checkpoint() ? 0 : 1;
      }
      if (stop && stop->load()) {
        if (!checkpoint()) return 1;
        std::fprintf(out, "stopped at epoch %d, record %lld: checkpoint %s written, --resume goes on\n", cp.epoch,
                     (long long)cp.done, o.checkpoint.c_str());
        return 3;
      }
      if (seconds_since(lastSave) > 60 * o.checkpointMinutes) {
        if (!checkpoint()) return 1;
        lastSave = std::chrono::steady_clock::now();
      }
      if (seconds_since(lastReport) > 60) {
        std::fprintf(out, "epoch %d: %lld of %lld records, train loss %.6f, %.0f records/s\n", cp.epoch,
                     (long long)cp.done, (long long)data.train, lossSum / double(lossCount),
                     double(lossCount) / seconds_since(epochStart));
        std::fflush(out);
        lastReport = std::chrono::steady_clock::now();
      }
    }
    const double took = seconds_since(epochStart);
    const int64_t lastStep = cp.epoch * stepsPerEpoch - 1;
    std::fprintf(out, "epoch %d: train loss %.6f, held-out loss %s, lr %.2e, %.0f records/s, %.0fs\n", cp.epoch,
                 lossCount ? lossSum / double(lossCount) : 0.0, heldOutLoss().c_str(),
                 train_learning_rate(o, lastStep, totalSteps), double(lossCount) / std::max(took, 1e-9),
                 seconds_since(sittingStart));
    std::fflush(out);
    // The checkpoint before the network: a failed write leaves either nothing of the first epoch (the
    // same command starts again) or a checkpoint that --resume goes on from.
    cp.epoch++, cp.done = 0;
    if (!train_export_image(&net, o.out, &image, &error)) return fail(error);
    cp.pending = nnue_crc32(image.data(), image.size());
    if (!checkpoint() || !exportNetwork(image)) return 1;
    lastSave = std::chrono::steady_clock::now();
  }
  // A finished run resumed trains nothing: its network is written again from the checkpoint (the same
  // bytes), so that the line below is true and a network lost since comes back.
  if (sittingSteps == 0 && o.resume &&
      (!train_export_image(&net, o.out, &image, &error) || !exportNetwork(image)))
    return 1;
  std::fprintf(out, "wrote %s\n", o.out.c_str());
  // The export against the float network on a few held-out positions: they agree to rounding.
  NnueNetwork* q = train_quantise(&net);
  const std::vector<TrainRecord>& sample = data.heldOut.empty() ? batch : data.heldOut;
  const int64_t shown = std::min<int64_t>(4, int64_t(data.heldOut.empty() ? 0 : sample.size()));
  std::vector<float> flt(size_t(std::max<int64_t>(shown, 1)));
  if (q && shown) {
    train_loss(pool, sample.data(), shown, o, flt.data());
    for (int64_t i = 0; i < shown; i++)
      std::fprintf(out, "  float %8.1f cp, integer %6d cp, search %6d cp\n", flt[size_t(i)],
                   train_integer_eval(q, sample[size_t(i)]), sample[size_t(i)].score);
  }
  nnue_network_free(q);
  return 0;
}
