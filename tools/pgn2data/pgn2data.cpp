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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/flags.h"
#include "engine/startup.h"
#include "platform/platform.h"
#include "pgn2data/pgn.h"

namespace {

struct Output {
  LockedFile* out = nullptr;
  const char* input = "";
  bool verbose = false, writeFailed = false;
  int writeError = 0;
  int64_t listed = 0;
  int64_t written = 0;  // records that went in
};

constexpr int64_t ListedFaults = 20;  // faulty games named on stderr without --verbose

void on_game(void* ctx, const GameReport* g) {
  auto* o = static_cast<Output*>(ctx);
  if (g->count && !o->writeFailed) {
    if (locked_file_append(o->out, g->records, size_t(g->count) * sizeof(TrainRecord)))
      o->written += g->count;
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
  while (!o->writeFailed && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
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

bool same_file(const char* a, const char* b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec);
}

}  // namespace

int main(int argc, char** argv) {
  const char* outPath = nullptr;
  bool append = false, verbose = false;
  int64_t minPieces = PgnDefaultMinPieces;
  std::vector<const char*> inputs;
  for (int i = 1; i < argc; i++) {
    std::string k = argv[i];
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

  // Every input is there and none is the output, before anything is written.
  int stdinputs = 0;
  for (const char* path : inputs) {
    if (!std::strcmp(path, "-")) {
      if (++stdinputs > 1) {
        std::fprintf(stderr, "pgn2data: standard input (-) given twice\n");
        return 2;
      }
      continue;
    }
    FILE* in = std::fopen(path, "rb");
    if (!in) {
      std::fprintf(stderr, "pgn2data: cannot read %s: %s; nothing written\n", path, std::strerror(errno));
      return 1;
    }
    std::fclose(in);
    if (same_file(path, outPath)) {
      std::fprintf(stderr, "pgn2data: %s is both an input and the output\n", path);
      return 2;
    }
  }
  const std::string log = std::string(outPath) + ".games";
  if (file_exists(log.c_str())) {
    std::fprintf(stderr, "pgn2data: %s belongs to a data generator's run (it has the log %s); write to a file of "
                         "your own\n", outPath, log.c_str());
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
  if (std::filesystem::exists(target, ec) && !std::filesystem::is_regular_file(target, ec)) {
    std::fprintf(stderr, "pgn2data: %s is not a regular file\n", outPath);
    return 2;
  }
  const std::string writing = append ? target : target + ".part-" + std::to_string(current_process_id());
  const bool existed = std::filesystem::exists(writing);
  LockResult lock;
  Output o;
  o.verbose = verbose;
  o.out = locked_file_open(writing.c_str(), &lock);
  if (!o.out) {
    if (lock == LOCK_HELD_ELSEWHERE)
      std::fprintf(stderr, "pgn2data: %s is being written by another run (it holds the file's lock)\n", writing.c_str());
    else if (lock == LOCK_NOT_REGULAR)
      std::fprintf(stderr, "pgn2data: %s is not a regular file\n", writing.c_str());
    else
      std::fprintf(stderr, "pgn2data: cannot write %s: %s\n", writing.c_str(), std::strerror(errno));
    return 1;
  }
  // A temporary file left by a killed run of the same process number is no part of this one's output.
  if (!append && !locked_file_truncate(o.out, 0)) {
    std::fprintf(stderr, "pgn2data: cannot write %s: %s\n", writing.c_str(), std::strerror(errno));
    locked_file_close(o.out);
    return 1;
  }
  // The file a new output replaces is held too: an append running on it would go on into a file that
  // the rename has taken away.
  LockedFile* replaced = nullptr;
  if (!append && std::filesystem::exists(target, ec) && !(replaced = locked_file_open(target.c_str(), &lock))) {
    std::fprintf(stderr, "pgn2data: %s %s\n", outPath,
                 lock == LOCK_HELD_ELSEWHERE ? "is being written by another run (it holds the file's lock)"
                                             : "cannot be replaced");
    locked_file_close(o.out);
    std::filesystem::remove(writing, ec);
    return 1;
  }
  const int64_t oldSize = locked_file_size(o.out);
  if (append && oldSize % int64_t(sizeof(TrainRecord)) != 0) {
    std::fprintf(stderr, "pgn2data: %s holds %" PRId64 " bytes, not a whole number of %zu-byte records; nothing "
                         "appended\n", outPath, oldSize, sizeof(TrainRecord));
    locked_file_close(o.out);
    return 1;
  }
  auto discard = [&] {
    if (append) {
      if (!locked_file_truncate(o.out, oldSize))
        std::fprintf(stderr, "pgn2data: cannot cut %s back to its %" PRId64 " bytes: %s\n", outPath, oldSize,
                     std::strerror(errno));
      locked_file_close(o.out);
      if (!existed) std::filesystem::remove(writing, ec);
    } else {
      locked_file_close(o.out);
      locked_file_close(replaced);
      std::filesystem::remove(writing, ec);
    }
  };

  fail_writes_past_size_limit();
  engine_init_tables();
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
              ", capture or promotion %" PRId64 ", mate score %" PRId64 ", fewer than %d pieces %" PRId64 "\n",
              s->positions, s->noScore, s->inCheck, s->captureOrPromotion, s->mateScore, int(minPieces), s->fewPieces);
  pgn_converter_delete(c);
  if (o.writeFailed || inputFailed) {
    if (o.writeFailed)
      std::fprintf(stderr, "pgn2data: writing %s failed after %" PRId64 " records (%s)\n", writing.c_str(), o.written,
                   std::strerror(o.writeError));
    discard();
    std::printf("pgn2data: no records written: %s is as it was\n", outPath);
    return 1;
  }
  locked_file_close(o.out);
  if (!append) {
    locked_file_close(replaced);  // a system that cannot rename over an open file needs it closed
    std::filesystem::rename(writing, target, ec);
    if (ec) {
      std::fprintf(stderr, "pgn2data: cannot rename %s to %s: %s\n", writing.c_str(), outPath, ec.message().c_str());
      std::filesystem::remove(writing, ec);
      return 1;
    }
  }
  std::printf("pgn2data: %" PRId64 " records %s %s\n", o.written, append ? "appended to" : "written to", outPath);
  return 0;
}
