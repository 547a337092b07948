// The record files: checked once at the start, split into games (by the generator's .games log, or
// where the ply starts again), whole games held out, and the training records of an epoch streamed in
// a shuffled order that depends on the seed and the epoch alone.
#include <algorithm>
#include <cstdlib>
#include <bit>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>
#include <thread>

#include "common/flags.h"
#include "common/paths.h"
#include "platform/platform.h"
#include "train/trainer.h"

namespace {

uint64_t splitmix(uint64_t* s) {
  uint64_t z = (*s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
uint64_t mix(uint64_t a, uint64_t b, uint64_t c = 0) {
  uint64_t s = a * 0x9E3779B97F4A7C15ull ^ b;
  splitmix(&s);
  s ^= c * 0xD1B54A32D192ED03ull;
  return splitmix(&s);
}
// Fisher-Yates with a generator of our own: the order must not depend on the standard library.
template <class T>
void shuffle(T* a, size_t n, uint64_t seed) {
  uint64_t s = seed;
  for (size_t i = n; i > 1; i--) {
    const size_t j = size_t((unsigned __int128)splitmix(&s) * i >> 64);
    std::swap(a[i - 1], a[j]);
  }
}

// The generator's log of finished games, one line "index records result" each, in the order their
// records were written. Only the games whose records are all in the file count.
bool read_log(const std::string& path, int64_t records, std::vector<int64_t>* lengths, int64_t* covered,
              std::string* error) {
  // Read whole and only when it is a regular file: a FIFO in its place would block the run for good.
  unsigned char* bytes = nullptr;
  size_t size = 0;
  const FileReadResult got = read_regular_file(path.c_str(), size_t(1) << 40, &bytes, &size);
  if (got != FileReadOk) return *error = path + ": " + file_read_reason(got), false;
  std::string text(reinterpret_cast<const char*>(bytes), size);
  std::free(bytes);
  // A last line without its newline is still being written (or was cut by a crash): not a game yet.
  text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  std::istringstream in(text);
  std::string line;
  int64_t lineNo = 0, sum = 0;
  bool full = false;
  while (std::getline(in, line)) {
    lineNo++;
    long long g, n;
    int res, used = 0;
    if (std::sscanf(line.c_str(), "%lld %lld %d%n", &g, &n, &res, &used) != 3 || size_t(used) != line.size() ||
        g < 0 || n < 0 || n > 100000 || res < -1 || res > 1)
      return *error = path + ": line " + std::to_string(lineNo) + ": not 'index records result'", false;
    if (full || sum + n > records) {
      full = true;  // a game whose records are not (all) written yet: the generator is still at it
      continue;
    }
    sum += n;
    lengths->push_back(n);
  }
  *covered = sum;
  return true;
}

// The converter's note of an append to the file ("began limit", or "began" alone): the size the file had
// before it. What lies past it is an append under way, or one a kill cut short that the converter's next
// append takes back. -1 without a note; false when the note is no such note for this file.
bool append_began(const std::string& path, int64_t size, int64_t* began, std::string* error) {
  *began = -1;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return true;
  unsigned char* bytes = nullptr;
  size_t length = 0;
  const FileReadResult got = read_regular_file(path.c_str(), 4096, &bytes, &length);
  std::string text(reinterpret_cast<const char*>(bytes), length);
  std::free(bytes);
  if (got != FileReadOk) return *error = path + ": " + file_read_reason(got), false;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  const size_t blank = text.find(' ');
  int64_t limit = INT64_MAX;
  if (!parse_whole_number(text.substr(0, blank).c_str(), 0, size, began) ||
      (blank != std::string::npos && !parse_whole_number(text.substr(blank + 1).c_str(), *began, INT64_MAX, &limit)) ||
      *began % int64_t(sizeof(TrainRecord)) != 0)
    return *error = path + ": not the note of an append to this file (" + std::to_string(size) + " bytes)", false;
  return true;
}

// The hash of a chunk's records, one record at a time.
uint64_t chunk_hash(uint64_t h, const TrainRecord& r) {
  uint64_t w[4];
  std::memcpy(w, &r, sizeof w);
  return mix(mix(h, w[0], w[1]), w[2], w[3]);
}

bool file_size(const std::string& path, int64_t* size) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) return false;
  *size = int64_t(f.tellg());
  return *size >= 0;
}

}  // namespace

const char* train_record_fault(const TrainRecord& r) {
  const int n = std::popcount(r.occupancy);
  if (n < 2 || n > 32) return "not 2 to 32 pieces on the board";
  int kings[2] = {0, 0};
  uint64_t occ = r.occupancy;
  for (int k = 0; k < 32; k++) {
    const int code = (r.pieces[k / 2] >> (4 * (k & 1))) & 15;
    if (k >= n) {
      if (code) return "a piece code past the last piece";
      continue;
    }
    const int s = std::countr_zero(occ);
    occ &= occ - 1;
    if ((code & 7) < 1 || (code & 7) > 6) return "an unknown piece code";
    if ((code & 7) == 6) kings[code >> 3]++;
    if ((code & 7) == 1 && (s < 8 || s >= 56)) return "a pawn on the first or last rank";
  }
  if (kings[0] != 1 || kings[1] != 1) return "not one king of each colour";
  if (r.stm > 1) return "side to move neither 0 nor 1";
  if (r.result < -1 || r.result > 1) return "result not -1, 0 or 1";
  return nullptr;
}

bool train_data_open(const TrainOptions& o, const std::vector<int64_t>* counts, TrainData* d, std::string* error,
                     const std::atomic<bool>* stop) {
  *d = TrainData();
  // Records are read as they lie on disk: the file is little endian, as every host this builds for.
  static_assert(std::endian::native == std::endian::little);
  constexpr int64_t Block = 1 << 16;
  std::vector<TrainRecord> buf(Block);
  // One file under two names would be trained on twice, a game held out in one copy and not the other.
  for (size_t a = 0; a < o.data.size(); a++)
    for (size_t b = a + 1; b < o.data.size(); b++) {
      if (same_file(o.data[a], o.data[b]))
        return *error = "--data: " + o.data[a] + " and " + o.data[b] + " are one file", false;
    }
  for (size_t fi = 0; fi < o.data.size(); fi++) {
    TrainFile f;
    f.path = o.data[fi];
    int64_t size;
    if (!file_size(f.path, &size)) return *error = f.path + ": cannot open (no such regular file)", false;
    int64_t whole = size / int64_t(sizeof(TrainRecord));
    int64_t began;
    if (!append_began(f.path + ".appending", size, &began, error)) return false;
    if (began >= 0) whole = std::min(whole, began / int64_t(sizeof(TrainRecord)));
    if (counts) {
      if (whole < (*counts)[fi])
        return *error = f.path + ": " + std::to_string(whole) + " records, fewer than the " +
                        std::to_string((*counts)[fi]) + " the run read",
               false;
      whole = (*counts)[fi];
    }
    if (whole == 0) return *error = f.path + ": no records (" + std::to_string(size) + " bytes)", false;
    // Game lengths from the log; without one, games are split at ply resets while reading.
    std::vector<int64_t> lengths;
    std::error_code ec;
    const bool logged = std::filesystem::exists(std::filesystem::symlink_status(f.path + ".games", ec));
    if (logged) {
      int64_t covered;
      if (!read_log(f.path + ".games", whole, &lengths, &covered, error)) return false;
      if (covered == 0) return *error = f.path + ".games: no finished game in the file", false;
      whole = covered;
    }
    // --limit keeps the first games of the file: whole ones where the log gives them.
    if (o.limit && !counts && whole > o.limit) {
      if (logged) {
        int64_t sum = 0;
        size_t g = 0;
        while (g < lengths.size() && sum + lengths[g] <= o.limit) sum += lengths[g++];
        lengths.resize(g);
        whole = sum;
      } else {
        whole = o.limit;
      }
      if (whole == 0) return *error = f.path + ": --limit " + std::to_string(o.limit) + " keeps no whole game", false;
    }
    std::ifstream in(f.path, std::ios::binary);
    if (!in) return *error = f.path + ": cannot open", false;
    f.use.assign(size_t((whole + 63) / 64), 0);
    f.chunkUse.assign(size_t((whole + TrainChunk - 1) / TrainChunk), 0);
    f.chunkHash.assign(f.chunkUse.size(), 0);
    int64_t game = -1, gameEnd = 0, lastPly = -1;
    size_t nextLength = 0;
    bool heldOut = false;
    const int64_t end = whole;
    for (int64_t at = 0; at < end;) {
      if (stop && stop->load()) return *error = "stopped", false;
      const int64_t n = std::min(Block, end - at);
      if (!in.read(reinterpret_cast<char*>(buf.data()), std::streamsize(n * int64_t(sizeof(TrainRecord)))))
        return *error = f.path + ": read failed at record " + std::to_string(at), false;
      for (int64_t j = 0; j < n; j++) {
        const TrainRecord& r = buf[size_t(j)];
        const int64_t idx = at + j;
        if (const char* fault = train_record_fault(r))
          return *error = f.path + ": record " + std::to_string(idx) + ": " + fault, false;
        bool starts = logged ? idx == gameEnd : int64_t(r.ply) <= lastPly || game < 0;
        if (logged)
          while (idx == gameEnd && nextLength < lengths.size()) gameEnd += lengths[nextLength++];
        if (starts) {
          game++;
          heldOut = double(mix(o.seed, fi, uint64_t(game)) >> 11) * 0x1p-53 < o.holdout;
          d->heldOutGames += heldOut;
        }
        uint64_t w[4];
        std::memcpy(w, &r, sizeof w);
        f.digest = mix(mix(f.digest, w[0], w[1] + starts), w[2], w[3]);
        uint64_t& chunk = f.chunkHash[size_t(idx / TrainChunk)];
        chunk = chunk_hash(chunk, r);
        lastPly = r.ply;
        const bool kept = std::abs(int(r.score)) <= o.maxScore && int(r.ply) >= o.minPly;
        if (!kept) continue;
        d->kept++;
        if (heldOut) {
          d->heldOut.push_back(r);
        } else {
          f.use[size_t(idx / 64)] |= uint64_t(1) << (idx % 64);
          f.chunkUse[size_t(idx / TrainChunk)]++;
          d->train++;
        }
      }
      at += n;
    }
    f.records = end;
    f.games = game + 1;
    d->records += f.records;
    d->games += f.games;
    d->files.push_back(std::move(f));
  }
  if (d->train == 0)
    return *error = "no records to train on (" + std::to_string(d->records) + " read, " + std::to_string(d->kept) +
                    " kept by --max-score and --min-ply, " + std::to_string(d->heldOut.size()) + " held out)",
           false;
  return true;
}

// ---- The shuffled stream --------------------------------------------------------------------------

struct TrainStream::Impl {
  const TrainData* d;
  uint64_t seed;
  int epoch;
  std::vector<std::pair<uint32_t, uint32_t>> chunks;  // (file, chunk) in the epoch's order
  size_t chunksPerWindow;
  size_t nextWindow = 0;  // the reader's next window, by its first chunk / chunksPerWindow
  int64_t skipInFirst = 0;

  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::vector<TrainRecord>> ready;
  bool finished = false, quit = false;
  std::string failure;
  std::thread reader;

  std::vector<TrainRecord> current;
  size_t at = 0;

  bool read_window(size_t w, std::vector<TrainRecord>* out, std::vector<std::ifstream>* files) {
    const size_t from = w * chunksPerWindow, to = std::min(chunks.size(), from + chunksPerWindow);
    out->clear();
    std::vector<TrainRecord> raw(TrainChunk);
    for (size_t c = from; c < to; c++) {
      const TrainFile& f = d->files[chunks[c].first];
      const int64_t first = int64_t(chunks[c].second) * TrainChunk;
      const int64_t n = std::min<int64_t>(TrainChunk, f.records - first);
      std::ifstream& in = (*files)[chunks[c].first];
      in.clear();
      in.seekg(std::streamoff(first) * std::streamoff(sizeof(TrainRecord)));
      if (!in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(n * int64_t(sizeof(TrainRecord))))) {
        failure = f.path + ": read failed at record " + std::to_string(first) + " (was the file cut?)";
        return false;
      }
      // A file replaced under its name or rewritten since it was read would be trained on unchecked.
      uint64_t h = 0;
      for (int64_t j = 0; j < n; j++) h = chunk_hash(h, raw[size_t(j)]);
      if (h != f.chunkHash[chunks[c].second]) {
        failure = f.path + ": its records changed since the run read them (the file replaced or rewritten)";
        return false;
      }
      for (int64_t j = 0; j < n; j++) {
        const int64_t idx = first + j;
        if (f.use[size_t(idx / 64)] >> (idx % 64) & 1) out->push_back(raw[size_t(j)]);
      }
    }
    shuffle(out->data(), out->size(), mix(seed, uint64_t(epoch), w + 1));
    return true;
  }

  void run() {
    try {
      read_all();
    } catch (const std::bad_alloc&) {  // the standard library's containers say so only this way
      std::lock_guard<std::mutex> lock(mu);
      failure = "out of memory for a shuffle window (a smaller --window needs less)";
      finished = true;
      cv.notify_all();
    }
  }

  void read_all() {
    std::vector<std::ifstream> files;
    for (const TrainFile& f : d->files) files.emplace_back(f.path, std::ios::binary);
    const size_t windows = (chunks.size() + chunksPerWindow - 1) / chunksPerWindow;
    for (size_t w = nextWindow; w < windows; w++) {
      std::vector<TrainRecord> recs;
      const bool ok = read_window(w, &recs, &files);
      std::unique_lock<std::mutex> lock(mu);
      if (!ok) break;
      cv.wait(lock, [&] { return ready.empty() || quit; });
      if (quit) return;
      ready.push_back(std::move(recs));
      cv.notify_all();
    }
    std::lock_guard<std::mutex> lock(mu);
    finished = true;
    cv.notify_all();
  }
};

TrainStream::TrainStream(const TrainData* d, uint64_t seed, int epoch, int64_t windowRecords, int64_t skip)
    : impl_(new Impl) {
  Impl& s = *impl_;
  s.d = d, s.seed = seed, s.epoch = epoch;
  for (size_t fi = 0; fi < d->files.size(); fi++)
    for (size_t c = 0; c < d->files[fi].chunkUse.size(); c++)
      if (d->files[fi].chunkUse[c]) s.chunks.push_back({uint32_t(fi), uint32_t(c)});
  shuffle(s.chunks.data(), s.chunks.size(), mix(seed, uint64_t(epoch)));
  s.chunksPerWindow = size_t(std::max<int64_t>(1, windowRecords / TrainChunk));
  // A resumed epoch starts at the window that holds its next record: the counts per chunk say which.
  for (size_t c = 0; c < s.chunks.size(); c += s.chunksPerWindow) {
    int64_t inWindow = 0;
    for (size_t k = c; k < std::min(s.chunks.size(), c + s.chunksPerWindow); k++)
      inWindow += d->files[s.chunks[k].first].chunkUse[s.chunks[k].second];
    if (skip < inWindow) break;
    skip -= inWindow;
    s.nextWindow++;
  }
  s.skipInFirst = skip;
  s.reader = std::thread([&s] { s.run(); });
}

TrainStream::~TrainStream() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->quit = true;
    impl_->cv.notify_all();
  }
  impl_->reader.join();
}

int64_t TrainStream::next(TrainRecord* out, int64_t n, std::string* error) {
  Impl& s = *impl_;
  int64_t got = 0;
  while (got < n) {
    if (s.at == s.current.size()) {
      std::unique_lock<std::mutex> lock(s.mu);
      s.cv.wait(lock, [&] { return !s.ready.empty() || s.finished; });
      if (s.ready.empty()) {
        if (!s.failure.empty()) return *error = s.failure, -1;
        break;
      }
      s.current = std::move(s.ready.front());
      s.ready.pop_front();
      s.cv.notify_all();
      s.at = size_t(std::min<int64_t>(s.skipInFirst, int64_t(s.current.size())));
      s.skipInFirst = 0;
      continue;
    }
    const int64_t take = std::min<int64_t>(n - got, int64_t(s.current.size() - s.at));
    std::memcpy(out + got, s.current.data() + s.at, size_t(take) * sizeof(TrainRecord));
    s.at += size_t(take), got += take;
  }
  return got;
}
