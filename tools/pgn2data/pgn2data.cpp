// Converts games written by a match runner (PGN with a score comment after every move, such as the
// games of a distributed data-generation run) into the data generator's 32-byte training records.
//
//   vireo_pgn2data --out data.bin [--append] [--min-pieces 6] [--verbose] games.pgn [more.pgn ...]
//   bzcat games.pgn.bz2 | vireo_pgn2data --out data.bin -
//
// A position is written under the generator's rules (side to move not in check, the move played quiet,
// no mate score, at least --min-pieces pieces), with the comment's score and the game's result, both
// from the side to move's point of view. Games without a result, cut short, truncated or unreadable
// give no records; they are counted by reason, and the faulty ones are listed on stderr.
//
// The output is never left half written: a new one is written under a temporary name and renamed over
// FILE only when every input was read, and --append cuts a failed append back out. Compressed or binary
// inputs, an input that is also the output, and a file of a data generator's run are refused.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/flags.h"
#include "common/paths.h"
#include "engine/startup.h"
#include "platform/platform.h"
#include "pgn2data/pgn.h"

namespace {

struct Output {
  LockedFile* out = nullptr;
  // An append's note beside the file: where it began and how far it may have written so far.
  FILE* note = nullptr;
  int64_t began = 0, size = 0;
  const char* input = "";
  bool verbose = false, writeFailed = false;
  int writeError = 0;
  int64_t listed = 0;
  int64_t written = 0;  // records that went in
};

constexpr int64_t ListedFaults = 20;  // faulty games named on stderr without --verbose

// A stop (Ctrl-C, SIGTERM, a closed terminal) ends the reading; the output is then discarded as after
// any failure, so that a run stopped half-way leaves no part of its input behind.
volatile std::sig_atomic_t stopRequested = 0;
void on_stop(int) { stopRequested = 1; }

// The note of an append: where it began and the size the file may reach before the next note, in a
// fixed width so that each note covers the last. False when it cannot be written.
bool write_note(FILE* note, int64_t began, int64_t limit) {
  return std::fseek(note, 0, SEEK_SET) == 0 &&
         std::fprintf(note, "%020" PRId64 " %020" PRId64 "\n", began, limit) > 0 && std::fflush(note) == 0;
}

void on_game(void* ctx, const GameReport* g) {
  auto* o = static_cast<Output*>(ctx);
  if (g->count && !o->writeFailed) {
    const int64_t bytes = int64_t(g->count) * int64_t(sizeof(TrainRecord));
    // Noted before the write: whatever lies beyond the noted size after a kill is someone else's.
    if (o->note && !write_note(o->note, o->began, o->size + bytes))
      o->writeFailed = true, o->writeError = errno;
    else if (locked_file_append(o->out, g->records, size_t(bytes)))
      o->written += g->count, o->size += bytes;
    else
      o->writeFailed = true, o->writeError = errno;
  }
  bool fault = g->verdict != GAME_USED && g->verdict != GAME_UNFINISHED && g->verdict != GAME_CUT_SHORT;
  if (!fault && !(o->verbose && g->verdict != GAME_USED)) return;
  if (!o->verbose && ++o->listed > ListedFaults) {
    if (o->listed == ListedFaults + 1) std::fprintf(stderr, "pgn2data: more faulty games (--verbose lists all)\n");
    return;
  }
  std::fprintf(stderr, "pgn2data: %s:%" PRId64 ": game skipped, %s%s%s\n", o->input, g->line,
               GameVerdictName[g->verdict], g->detail[0] ? ": " : "", g->detail);
}

// What the first bytes of an input say it is, when it is not PGN text: a compressed file by its
// magic number, or binary data by its bytes that no text holds.
const char* not_text(const unsigned char* p, size_t n) {
  auto starts = [&](const char* magic, size_t len) { return n >= len && !std::memcmp(p, magic, len); };
  if (starts("\x1f\x8b", 2)) return "gzip-compressed";
  if (starts("BZh", 3) && n >= 4 && p[3] >= '1' && p[3] <= '9') return "bzip2-compressed";
  if (starts("\xfd" "7zXZ", 6)) return "xz-compressed";
  if (starts("\x28\xb5\x2f\xfd", 4)) return "zstd-compressed";
  if (starts("PK\x03\x04", 4)) return "a zip archive";
  size_t control = 0;
  for (size_t i = 0; i < n; i++) {
    if (p[i] == 0) return "binary data, not PGN text";
    control += p[i] < 0x20 && p[i] != '\t' && p[i] != '\n' && p[i] != '\r' && p[i] != '\f' && p[i] != '\v';
  }
  return control * 100 > n ? "binary data, not PGN text" : nullptr;
}

// Converts one input; false (said on stderr) when it is not PGN or cannot be read to its end.
bool convert_stream(PgnConverter* c, FILE* in, Output* o) {
  static unsigned char buffer[1 << 16];
  size_t n;
  bool first = true;
  while (!o->writeFailed && !stopRequested && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    if (first) {
      first = false;
      if (const char* what = not_text(buffer, std::min<size_t>(n, 4096))) {
        std::fprintf(stderr, "pgn2data: %s is %s; decompress or convert it first (for example: zcat FILE | "
                             "vireo_pgn2data --out OUT -)\n", o->input, what);
        return false;
      }
    }
    pgn_feed(c, reinterpret_cast<const char*>(buffer), n, on_game, o);
  }
  if (stopRequested) {
    std::fprintf(stderr, "pgn2data: stopped while reading %s\n", o->input);
    return false;
  }
  if (std::ferror(in)) {
    std::fprintf(stderr, "pgn2data: read error in %s\n", o->input);
    return false;
  }
  // After a failed write the rest is not read: the game being read then is no truncated game.
  if (!o->writeFailed) pgn_finish(c, on_game, o);
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: vireo_pgn2data --out FILE [--append] [--min-pieces N] [--verbose] INPUT.pgn... "
               "(- reads standard input)\n");
  return 2;
}

// Why the file at path, when it exists and is not empty, holds no training records; null when it
// does, or cannot be read (opening it later says so).
const char* not_records(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  TrainRecord first;
  size_t got = std::fread(&first, 1, sizeof first, f);
  std::fclose(f);
  if (got == 0) return nullptr;
  if (got < sizeof first) return "less than one record";
  return record_fault(&first);
}

// Makes the temporary file of a new output beside target, under a name that no one can know before it
// is made, and exclusively: whatever already lies under the name (a link above all) is never followed.
bool create_part_file(const std::string& target, std::string* name) {
  std::random_device entropy;
  for (int attempt = 0; attempt < 8; attempt++) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".part-%ld-%08x%08x", current_process_id(), unsigned(entropy()),
                  unsigned(entropy()));
    *name = target + suffix;
    if (FILE* f = std::fopen(name->c_str(), "wbx")) return std::fclose(f) == 0;
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  open_missing_standard_streams();  // else a file opened later takes a closed stream's place
  const char* outPath = nullptr;
  bool append = false, verbose = false;
  int64_t minPieces = PgnDefaultMinPieces;
  std::vector<const char*> inputs;
  std::vector<std::string> given;
  for (int i = 1; i < argc; i++) {
    std::string k = argv[i];
    // A script that adds its own --out after the user's would have the last one win unseen.
    if (std::find(given.begin(), given.end(), k) != given.end()) {
      std::fprintf(stderr, "pgn2data: %s given twice\n", k.c_str());
      return 2;
    }
    if (k == "--append" || k == "--verbose" || k == "--out" || k == "--min-pieces") given.push_back(k);
    if (k == "--append") append = true;
    else if (k == "--verbose") verbose = true;
    else if (k == "--out" || k == "--min-pieces") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "pgn2data: %s needs a value\n", k.c_str());
        return usage();
      }
      const char* v = argv[++i];
      if (k == "--out") outPath = v;
      else if (!parse_flag_number("pgn2data", "--min-pieces", v, 0, 32, &minPieces)) return 2;
    } else if (k.size() > 2 && k.compare(0, 2, "--") == 0) {
      std::fprintf(stderr, "pgn2data: unknown option %s\n", k.c_str());
      return usage();
    } else {
      inputs.push_back(argv[i]);
    }
  }
  if (!outPath || !*outPath || inputs.empty()) return usage();
  engine_init_tables();
  catch_stop_signals(on_stop);
  // Before the first write, the note of an append included: a size limit is a write error, not a kill.
  fail_writes_past_size_limit();

  // Every input is there, once, and none is the output, before anything is written. Only a regular
  // file is opened to see that it can be read: opening a FIFO would take its writer's only reader.
  // Inputs are told apart by the file they are (device and inode, or volume and file index), not by
  // name: a hard link, or standard input read from a named input, would have its games written twice.
  const bool readsStdin =
      std::find_if(inputs.begin(), inputs.end(), [](const char* p) { return !std::strcmp(p, "-"); }) != inputs.end();
  int stdinputs = 0;
  std::vector<const char*> seen;
  for (const char* path : inputs) {
    if (!std::strcmp(path, "-")) {
      if (++stdinputs > 1) {
        std::fprintf(stderr, "pgn2data: standard input (-) given twice\n");
        return 2;
      }
      if (stdin_is_file(outPath)) {
        std::fprintf(stderr, "pgn2data: standard input is the output %s\n", outPath);
        return 2;
      }
      continue;
    }
    std::error_code ec;
    std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (std::filesystem::is_directory(status)) {
      std::fprintf(stderr, "pgn2data: %s is a directory; nothing written\n", path);
      return 1;
    }
    if (std::filesystem::is_regular_file(status) || !std::filesystem::exists(status)) {
      FILE* in = std::fopen(path, "rb");
      if (!in) {
        std::fprintf(stderr, "pgn2data: cannot read %s: %s; nothing written\n", path, std::strerror(errno));
        return 1;
      }
      std::fclose(in);
    }
    if (same_file(path, outPath)) {
      std::fprintf(stderr, "pgn2data: %s is both an input and the output\n", path);
      return 2;
    }
    if (std::find_if(seen.begin(), seen.end(), [&](const char* other) { return same_file(path, other); }) !=
        seen.end()) {
      std::fprintf(stderr, "pgn2data: %s is given twice (under this name or another)\n", path);
      return 2;
    }
    if (readsStdin && stdin_is_file(path)) {
      std::fprintf(stderr, "pgn2data: %s is given twice (standard input reads it too)\n", path);
      return 2;
    }
    seen.push_back(path);
  }
  // Standard output or error that is the output or an input (a slip: ">> rec.bin" for ">> convert.log")
  // would put the report among the records. Said on the other stream where that one is not such a file.
  const char* into[3] = {};
  for (int stream : {1, 2}) {
    if (standard_stream_is_file(stream, outPath)) into[stream] = outPath;
    for (const char* path : seen)
      if (!into[stream] && standard_stream_is_file(stream, path)) into[stream] = path;
  }
  for (int stream : {1, 2})
    if (into[stream]) {
      if (!into[3 - stream])
        std::fprintf(stream == 1 ? stderr : stdout, "pgn2data: standard %s is %s, a file of this run: its lines "
                     "would go into it; send it elsewhere\n", stream == 1 ? "output" : "error", into[stream]);
      return 2;
    }

  // A new output is written beside the target and renamed over it at the end; an append goes to the
  // file itself, under its lock, and is cut back if it fails. A link is followed: the file it names is
  // the one replaced. Anything but a regular file is refused rather than replaced.
  std::error_code ec;
  std::string target = outPath;
  for (int links = 0; links < 40 && std::filesystem::is_symlink(target, ec); links++) {
    std::filesystem::path to = std::filesystem::read_symlink(target, ec);
    target = (to.is_absolute() ? to : std::filesystem::path(target).parent_path() / to).string();
  }
  // The generator's log lies beside the file it names, under that file's own name.
  for (const std::string& name : {std::string(outPath), target}) {
    const std::string log = name + ".games";
    if (file_exists(log.c_str())) {
      std::fprintf(stderr, "pgn2data: %s belongs to a data generator's run (it has the log %s); write to a file of "
                           "your own\n", name.c_str(), log.c_str());
      return 2;
    }
  }
  // A hard link has no log beside it to tell a generator's file: one under another name would have its
  // resume cut the appended records away. A new output replaces only this name, so it may go on.
  if (append && std::filesystem::is_regular_file(target, ec)) {
    const uintmax_t names = std::filesystem::hard_link_count(target, ec);
    if (!ec && names > 1) {
      std::fprintf(stderr, "pgn2data: %s has %ju names (hard links), one of which may be a data generator's file; "
                           "append to a copy of your own\n", outPath, names);
      return 2;
    }
  }
  if (std::filesystem::exists(target, ec) && !std::filesystem::is_regular_file(target, ec)) {
    std::fprintf(stderr, "pgn2data: %s is not a regular file\n", outPath);
    return 2;
  }
  // Records go only to a file of records: a text given as --out by a slip (a PGN) is someone's data,
  // which an append would corrupt and a new output would replace.
  if (const char* why = not_records(target)) {
    std::fprintf(stderr, "pgn2data: %s is not a file of training records (its first %zu bytes: %s); nothing written\n",
                 outPath, sizeof(TrainRecord), why);
    return 2;
  }
  const bool existed = append && std::filesystem::exists(target, ec);
  const bool targetExisted = std::filesystem::exists(std::filesystem::symlink_status(target, ec));
  // The file a new output replaces is held first: an append or a data generator starting on it meanwhile
  // would go on into a file that the rename takes away. Where there is none, nothing is made under its
  // name before the rename (a kill would leave it empty); one that appears meanwhile is not replaced.
  LockResult lock;
  LockedFile* replaced = nullptr;
  if (!append && targetExisted && !(replaced = locked_file_open(target.c_str(), &lock))) {
    std::fprintf(stderr, "pgn2data: %s %s\n", outPath,
                 lock == LOCK_HELD_ELSEWHERE ? "is being written by another run (it holds the file's lock)"
                                             : "cannot be replaced");
    return 1;
  }
  std::string writing = target;
  if (!append && !create_part_file(target, &writing)) {
    std::fprintf(stderr, "pgn2data: cannot make a temporary file beside %s: %s\n", outPath, std::strerror(errno));
    locked_file_close(replaced);
    return 1;
  }
  Output o;
  o.verbose = verbose;
  o.out = locked_file_open(writing.c_str(), &lock);
  if (!o.out) {
    const int error = errno;
    locked_file_close(replaced);
    if (!append) std::filesystem::remove(writing, ec);
    if (lock == LOCK_HELD_ELSEWHERE)
      std::fprintf(stderr, "pgn2data: %s is being written by another run (it holds the file's lock)\n", writing.c_str());
    else if (lock == LOCK_NOT_REGULAR)
      std::fprintf(stderr, "pgn2data: %s is not a regular file\n", writing.c_str());
    else
      std::fprintf(stderr, "pgn2data: cannot write %s: %s\n", writing.c_str(), std::strerror(error));
    return 1;
  }
  int64_t oldSize = locked_file_size(o.out);
  // An append that ends without a record takes back the file it made: only while that is empty and the
  // name given still leads to it, so that a user's link, or a file put there since, stays.
  auto close_output = [&] {
    const bool made = append && !existed && locked_file_size(o.out) == 0 && locked_file_is(o.out, outPath) &&
                      locked_file_is(o.out, writing.c_str()) && !std::filesystem::is_symlink(writing, ec);
    locked_file_close(o.out);  // a system that cannot remove an open file needs it closed
    if (made) std::filesystem::remove(writing, ec);
  };
  // An append notes the size it began at beside the file until it has ended, so that one a kill cut
  // short (no handler runs for SIGKILL) is taken back by the next run on the file instead of being
  // appended a second time; and, before each write, the size the file may reach, so that what another
  // program added after the kill is not taken back with it.
  const std::string marker = target + ".appending";
  if (append && std::filesystem::exists(marker, ec) && !std::filesystem::is_regular_file(marker, ec)) {
    // A FIFO there would hold the append until some writer came.
    std::fprintf(stderr, "pgn2data: %s is not a regular file; nothing appended\n", marker.c_str());
    close_output();
    return 1;
  }
  if (append) {
    int64_t began = -1;
    if (FILE* m = std::fopen(marker.c_str(), "rb")) {
      char text[64] = "";
      size_t n = std::fread(text, 1, sizeof text - 1, m);
      std::fclose(m);
      text[n] = 0;
      if (n && text[n - 1] == '\n') text[n - 1] = 0;
      // "began limit", or "began" alone as an earlier version noted it.
      char* blank = std::strchr(text, ' ');
      int64_t limit = INT64_MAX;
      if (blank) *blank = 0;
      if (!parse_whole_number(text, 0, INT64_MAX, &began) ||
          (blank && !parse_whole_number(blank + 1, 0, INT64_MAX, &limit)) || began > oldSize ||
          began % int64_t(sizeof(TrainRecord)) != 0) {
        std::fprintf(stderr, "pgn2data: %s: an append that was cut short left %s, which does not fit the file (%" PRId64
                             " bytes); nothing appended\n", outPath, marker.c_str(), oldSize);
        close_output();
        return 1;
      }
      if (oldSize > limit) {
        std::fprintf(stderr,
                     "pgn2data: %s holds %" PRId64 " bytes, more than the append cut short had written (%" PRId64
                     "): something else was added since; nothing appended (to take the append back, cut the file to "
                     "its first %" PRId64 " bytes and remove %s)\n",
                     outPath, oldSize, limit, began, marker.c_str());
        close_output();
        return 1;
      }
      if (!locked_file_truncate(o.out, began)) {
        std::fprintf(stderr, "pgn2data: cannot cut %s back: %s\n", outPath, std::strerror(errno));
        close_output();
        return 1;
      }
      std::printf("pgn2data: %s: the %" PRId64 " bytes of an append that was cut short taken back\n", outPath,
                  oldSize - began);
      oldSize = began;
    }
    o.note = std::fopen(marker.c_str(), "wb");
    o.began = o.size = oldSize;
    if (!o.note || !write_note(o.note, oldSize, oldSize)) {
      std::fprintf(stderr, "pgn2data: cannot write %s: %s; nothing appended\n", marker.c_str(), std::strerror(errno));
      if (o.note) std::fclose(o.note);
      std::filesystem::remove(marker, ec);
      close_output();
      return 1;
    }
  }
  if (append && oldSize % int64_t(sizeof(TrainRecord)) != 0) {
    std::fprintf(stderr, "pgn2data: %s holds %" PRId64 " bytes, not a whole number of %zu-byte records; nothing "
                         "appended\n", outPath, oldSize, sizeof(TrainRecord));
    std::fclose(o.note);
    std::filesystem::remove(marker, ec);
    close_output();
    return 1;
  }
  auto discard = [&] {
    if (append) {
      if (!locked_file_truncate(o.out, oldSize))
        std::fprintf(stderr, "pgn2data: cannot cut %s back to its %" PRId64 " bytes: %s\n", outPath, oldSize,
                     std::strerror(errno));
      std::fclose(o.note);
      std::filesystem::remove(marker, ec);
      close_output();
    } else {
      locked_file_close(o.out);
      locked_file_close(replaced);
      std::filesystem::remove(writing, ec);
    }
  };

  PgnConverter* c = pgn_converter_new(int(minPieces));
  bool inputFailed = false;
  for (const char* path : inputs) {
    bool stdinput = !std::strcmp(path, "-");
    FILE* in = stdinput ? stdin : std::fopen(path, "rb");
    o.input = stdinput ? "<stdin>" : path;
    if (!in) {
      std::fprintf(stderr, "pgn2data: cannot read %s: %s\n", path, std::strerror(errno));
      inputFailed = true;
      break;
    }
    bool ok = convert_stream(c, in, &o);
    if (!stdinput) std::fclose(in);
    if (!ok) {
      inputFailed = true;
      break;
    }
    if (o.writeFailed) break;
  }

  const ConvertStats* s = pgn_stats(c);
  int64_t skipped = s->games - s->verdicts[GAME_USED];
  std::printf("pgn2data: %zu inputs, %" PRId64 " games read, %" PRId64 " used, %" PRId64 " skipped\n", inputs.size(),
              s->games, s->verdicts[GAME_USED], skipped);
  std::printf("pgn2data: skipped by reason:");
  for (int v = GAME_USED + 1; v < GAME_VERDICTS; v++)
    std::printf("%s %s %" PRId64, v == GAME_USED + 1 ? "" : ",", GameVerdictName[v], s->verdicts[v]);
  std::printf("\n");
  std::printf("pgn2data: %" PRId64 " positions in used games; left out: no score %" PRId64 ", in check %" PRId64
              ", capture or promotion %" PRId64 ", mate score %" PRId64 ", fewer than %d pieces %" PRId64
              ", score out of range %" PRId64 ", past the fifty-move limit %" PRId64 "\n",
              s->positions, s->noScore, s->inCheck, s->captureOrPromotion, s->mateScore, int(minPieces), s->fewPieces,
              s->scoreOutOfRange, s->pastFiftyMoves);
  pgn_converter_delete(c);
  // Inputs that gave nothing (an empty file, a text given by a slip) are no conversion: a new output
  // would replace the file by an empty one.
  const bool noRecords = !o.writeFailed && !inputFailed && o.written == 0;
  // Someone else's file made under the name while the inputs were read (an append, a generator).
  const bool appeared =
      !append && !targetExisted && std::filesystem::exists(std::filesystem::symlink_status(target, ec));
  if (o.writeFailed || inputFailed || noRecords || appeared) {
    if (appeared && !o.writeFailed && !inputFailed && !noRecords)
      std::fprintf(stderr, "pgn2data: %s was made by another program while the inputs were read; it is not replaced\n",
                   outPath);
    if (o.writeFailed)
      std::fprintf(stderr, "pgn2data: writing %s failed after %" PRId64 " records (%s)\n", writing.c_str(), o.written,
                   std::strerror(o.writeError));
    if (noRecords) std::fprintf(stderr, "pgn2data: no game of the inputs gave a record\n");
    discard();
    std::printf("pgn2data: no records written: %s is as it was\n", outPath);
    return 1;
  }
  // The note is what takes an append back after a crash: it goes only once the records are on the disk.
  if (append && !locked_file_flush(o.out)) {
    std::fprintf(stderr, "pgn2data: cannot flush %s to the disk (%s)\n", outPath, std::strerror(errno));
    discard();
    std::printf("pgn2data: no records written: %s is as it was\n", outPath);
    return 1;
  }
  if (append) {
    std::fclose(o.note);
    std::filesystem::remove(marker, ec);
  }
  locked_file_close(o.out);
  if (!append) {
    locked_file_close(replaced);  // a system that cannot rename over an open file needs it closed
    // On the disk before its name is: a power loss must not leave an empty or partial file in its place.
    // Where there was no file, one made since (by another run) is someone's records: never replaced.
    const ReplaceResult replacedWhole = replace_file_durably(writing.c_str(), target.c_str(), targetExisted);
    if (replacedWhole == REPLACE_TARGET_EXISTS) {
      std::fprintf(stderr, "pgn2data: %s was made by another program while the inputs were read; it is not replaced\n",
                   outPath);
      std::filesystem::remove(writing, ec);
      std::printf("pgn2data: no records written: %s is as it was\n", outPath);
      return 1;
    }
    if (replacedWhole != REPLACE_DONE) {
      std::fprintf(stderr, "pgn2data: %s over %s: %s (%s)\n", writing.c_str(), outPath,
                   replace_result_reason(replacedWhole), std::strerror(errno));
      std::filesystem::remove(writing, ec);
      return 1;
    }
    std::filesystem::remove(marker, ec);  // an append cut short in the file replaced is gone with it
  }
  std::printf("pgn2data: %" PRId64 " records %s %s\n", o.written, append ? "appended to" : "written to", outPath);
  return 0;
}
