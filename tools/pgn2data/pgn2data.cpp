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
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/startup.h"
#include "pgn2data/pgn.h"

namespace {

struct Output {
  FILE* out = nullptr;
  const char* input = "";
  bool verbose = false, writeFailed = false;
  int64_t listed = 0;
};

constexpr int64_t ListedFaults = 20;  // faulty games named on stderr without --verbose

void on_game(void* ctx, const GameReport* g) {
  auto* o = static_cast<Output*>(ctx);
  if (g->count && std::fwrite(g->records, sizeof(TrainRecord), size_t(g->count), o->out) != size_t(g->count))
    o->writeFailed = true;
  bool fault = g->verdict != GAME_USED && g->verdict != GAME_UNFINISHED && g->verdict != GAME_CUT_SHORT;
  if (!fault && !(o->verbose && g->verdict != GAME_USED)) return;
  if (!o->verbose && ++o->listed > ListedFaults) {
    if (o->listed == ListedFaults + 1) std::fprintf(stderr, "pgn2data: more faulty games (--verbose lists all)\n");
    return;
  }
  std::fprintf(stderr, "pgn2data: %s:%" PRId64 ": game skipped, %s%s%s\n", o->input, g->line,
               GameVerdictName[g->verdict], g->detail[0] ? ": " : "", g->detail);
}

bool convert_stream(PgnConverter* c, FILE* in, Output* o) {
  static char buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) pgn_feed(c, buffer, n, on_game, o);
  bool ok = !std::ferror(in);
  pgn_finish(c, on_game, o);
  return ok;
}

int usage() {
  std::fprintf(stderr,
               "usage: vireo_pgn2data --out FILE [--append] [--min-pieces N] [--verbose] INPUT.pgn... "
               "(- reads standard input)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* outPath = nullptr;
  bool append = false, verbose = false;
  int minPieces = PgnDefaultMinPieces;
  std::vector<const char*> inputs;
  for (int i = 1; i < argc; i++) {
    std::string k = argv[i];
    if (k == "--append") append = true;
    else if (k == "--verbose") verbose = true;
    else if ((k == "--out" || k == "--min-pieces") && i + 1 < argc) {
      const char* v = argv[++i];
      if (k == "--out") outPath = v;
      else minPieces = std::atoi(v);
    } else if (k.size() > 2 && k.compare(0, 2, "--") == 0) {
      std::fprintf(stderr, "pgn2data: unknown or incomplete option %s\n", k.c_str());
      return usage();
    } else {
      inputs.push_back(argv[i]);
    }
  }
  if (!outPath || inputs.empty()) return usage();

  engine_init_tables();
  Output o;
  o.verbose = verbose;
  o.out = std::fopen(outPath, append ? "ab" : "wb");
  if (!o.out) {
    std::fprintf(stderr, "pgn2data: cannot write %s: %s\n", outPath, std::strerror(errno));
    return 1;
  }
  PgnConverter* c = pgn_converter_new(minPieces);
  int unreadableInputs = 0;
  for (const char* path : inputs) {
    bool stdinput = !std::strcmp(path, "-");
    FILE* in = stdinput ? stdin : std::fopen(path, "rb");
    if (!in) {
      std::fprintf(stderr, "pgn2data: cannot read %s: %s\n", path, std::strerror(errno));
      unreadableInputs++;
      continue;
    }
    o.input = stdinput ? "<stdin>" : path;
    if (!convert_stream(c, in, &o)) {
      std::fprintf(stderr, "pgn2data: read error in %s; its last game was dropped\n", o.input);
      unreadableInputs++;
    }
    if (!stdinput) std::fclose(in);
  }
  if (std::fclose(o.out) != 0) o.writeFailed = true;

  const ConvertStats* s = pgn_stats(c);
  int64_t skipped = s->games - s->verdicts[GAME_USED];
  std::printf("pgn2data: %zu inputs (%d unreadable), %" PRId64 " games read, %" PRId64 " used, %" PRId64 " skipped\n",
              inputs.size(), unreadableInputs, s->games, s->verdicts[GAME_USED], skipped);
  std::printf("pgn2data: skipped by reason:");
  for (int v = GAME_USED + 1; v < GAME_VERDICTS; v++)
    std::printf("%s %s %" PRId64, v == GAME_USED + 1 ? "" : ",", GameVerdictName[v], s->verdicts[v]);
  std::printf("\n");
  std::printf("pgn2data: %" PRId64 " positions in used games; left out: no score %" PRId64 ", in check %" PRId64
              ", capture or promotion %" PRId64 ", mate score %" PRId64 ", fewer than %d pieces %" PRId64 "\n",
              s->positions, s->noScore, s->inCheck, s->captureOrPromotion, s->mateScore, minPieces, s->fewPieces);
  std::printf("pgn2data: %" PRId64 " records written to %s\n", s->records, outPath);
  pgn_converter_delete(c);
  if (o.writeFailed) {
    std::fprintf(stderr, "pgn2data: writing %s failed; the file is incomplete\n", outPath);
    return 1;
  }
  return unreadableInputs ? 1 : 0;
}
