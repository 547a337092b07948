// Opening positions for distributed testing, matches and training games. Each position starts from
// the start position (or a line of the book file), plays a few uniformly random legal moves, and is
// kept only if the side to move still has a legal move, it differs from every position kept so far,
// and a capture search (quiescence over the static evaluation) finds it roughly level. Each index
// draws from a generator of its own, seeded from (seed, index), so that one game of a match or of the
// data generator can be played again without the others.
#include "engine/genfens.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>

#include "eval/evaluate.h"
#include "eval/material.h"
#include "eval/pawns.h"
#include "movegen/movegen.h"
#include "platform/platform.h"
#include "position/position.h"

namespace {

const char* const StartPosition = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

constexpr int QuiescencePlies = 8;
// Attempts per requested position before giving up on it (only a tiny or lopsided book gets near it).
constexpr int AttemptsPerPosition = 2000;

// The walk's states follow the root entry; the capture search then starts again from the root.
constexpr int GenRoot = 5;
constexpr int GenStackSize = GenRoot + MaxRandomPlies + QuiescencePlies + 4;

struct GenState {
  Position pos;
  BoardState states[GenStackSize];
  EvalCaches caches;
  ExtMove moves[(QuiescencePlies + 4) * MAX_MOVES];
};

uint64_t next_random(uint64_t* state) {  // splitmix64
  uint64_t z = (*state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// The start of index's generator: mixed twice, so that neighbouring indices (or seeds) do not begin
// on overlapping stretches of one sequence.
uint64_t index_stream(uint64_t seed, uint64_t index) {
  uint64_t s = seed;
  uint64_t t = next_random(&s) ^ index;
  return next_random(&t);
}

// Fail-hard capture search: stand pat unless in check (then every evasion), captures and promotions.
int quiescence(Position* pos, const EvalCaches* caches, ExtMove* list, int alpha, int beta, int ply) {
  ExtMove* end = generate_legal(pos, list);
  bool inCheck = pos->st->checkersBB != 0;
  if (end == list) return inCheck ? -VALUE_MATE + ply : 0;
  if (!inCheck) {
    int standPat = evaluate(pos, caches);
    if (standPat >= beta || ply >= QuiescencePlies) return standPat;
    if (standPat > alpha) alpha = standPat;
  } else if (ply >= QuiescencePlies) {
    return alpha;  // too deep to resolve the check: no opinion
  }
  for (ExtMove* m = list; m < end; m++) {
    if (!inCheck && !is_capture_or_promotion(pos, m->move)) continue;
    do_move(pos, m->move, gives_check(pos, pos->st, m->move));
    int v = -quiescence(pos, caches, end, -beta, -alpha, ply + 1);
    undo_move(pos, m->move);
    if (v >= beta) return v;
    if (v > alpha) alpha = v;
  }
  return alpha;
}

// The book line as a FEN: a full FEN, or an EPD (four fields and operations) completed with "0 1".
std::string book_fen(const char* line) {
  std::vector<std::string> fields;
  for (const char* p = line; *p && fields.size() < 6;) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
    if (!*p) break;
    const char* start = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != ';') p++;
    fields.emplace_back(start, size_t(p - start));
    if (*p == ';') break;
  }
  if (fields.size() < 4) return "";
  std::string fen = fields[0] + " " + fields[1] + " " + fields[2] + " " + fields[3];
  bool counters = fields.size() >= 6 && std::strspn(fields[4].c_str(), "0123456789") == fields[4].size() &&
                  std::strspn(fields[5].c_str(), "0123456789") == fields[5].size();
  return fen + (counters ? " " + fields[4] + " " + fields[5] : std::string(" 0 1"));
}

// One attempt of index's generator: the FEN of an acceptable position in fen, or false.
bool attempt(GenState* gs, const OpeningParams* p, uint64_t* rng, std::unordered_set<Key>* seen, char* fen) {
  bool fromBook = p->book && !p->book->fens.empty();
  const char* start = fromBook ? p->book->fens[next_random(rng) % p->book->fens.size()].c_str() : StartPosition;
  int lo = p->minPlies, hi = p->maxPlies;
  if (lo < 0) lo = fromBook ? 1 : 8, hi = fromBook ? 3 : 9;
  int plies = lo + int(next_random(rng) % uint64_t(hi - lo + 1));
  Position* pos = &gs->pos;
  pos->st = &gs->states[GenRoot];
  pos_set(pos, start, 0);
  for (int i = 0; i < plies; i++) {
    // Each ply's state lives in the next state entry; the walk restarts from the root entry.
    ExtMove list[MAX_MOVES];
    ExtMove* end = generate_legal(pos, list);
    if (end == list) return false;
    Move m = list[next_random(rng) % uint64_t(end - list)].move;
    do_move(pos, m, gives_check(pos, pos->st, m));
    pos->gamePly++;  // so that the FEN's move number counts the plies played
  }
  // The random walk leaves a chain of states behind; the FEN alone is the position to judge.
  pos_fen(pos, fen);
  pos->st = &gs->states[GenRoot];
  pos_set(pos, fen, 0);
  {
    ExtMove list[MAX_MOVES];
    if (generate_legal(pos, list) == list) return false;  // mate or stalemate: not playable
  }
  if (seen->count(pos->st->key)) return false;
  int score = quiescence(pos, &gs->caches, gs->moves, -VALUE_INFINITE, VALUE_INFINITE, 0);
  if (score > p->balanceBound || score < -p->balanceBound) return false;
  seen->insert(pos->st->key);
  return true;
}

}  // namespace

BookStatus opening_book_read(OpeningBook* book, const char* path) {
  bool notRegular = false;
  FILE* f = open_regular_file(path, &notRegular);
  if (!f) return notRegular ? BOOK_NOT_A_FILE : BOOK_CANNOT_OPEN;
  char line[MaxBookLine + 2];
  while (std::fgets(line, sizeof line, f)) {
    size_t len = std::strlen(line);
    if (len == sizeof line - 1 && line[len - 1] != '\n') {
      // Longer than any position: the rest of the line is passed over, not read as lines of its own.
      int c;
      while ((c = std::fgetc(f)) != EOF && c != '\n') {}
      book->tooLong++;
      continue;
    }
    if (line[std::strspn(line, " \t\r\n")] == 0) continue;  // blank line
    std::string fen = book_fen(line);
    if (fen.empty() || fen_error(fen.c_str(), 0)) {
      book->unreadable++;
      continue;
    }
    book->fens.push_back(fen);
  }
  std::fclose(f);
  return book->fens.empty() ? BOOK_EMPTY : BOOK_OK;
}

OpeningResult generate_openings(const OpeningParams* p) {
  OpeningResult result{OPENINGS_DONE, 0};
  bool defaultPlies = p->minPlies == -1 && p->maxPlies == -1;
  if (p->count < 0 || p->count > MaxOpenings || p->balanceBound < 0 ||
      (!defaultPlies && (p->minPlies < 0 || p->minPlies > p->maxPlies || p->maxPlies > MaxRandomPlies))) {
    result.outcome = OPENINGS_BAD_PARAMS;
    return result;
  }
  GenState* gs = new (std::nothrow) GenState();
  void* pawnTable = std::calloc(1, pawn_table_bytes());
  void* materialTable = std::calloc(1, material_table_bytes());
  if (!gs || !pawnTable || !materialTable) {
    delete gs;
    std::free(pawnTable);
    std::free(materialTable);
    result.outcome = OPENINGS_NO_MEMORY;
    return result;
  }
  gs->caches = {static_cast<PawnEntry*>(pawnTable), static_cast<MaterialEntry*>(materialTable)};

  std::unordered_set<Key> seen;
  for (int64_t i = 0; i < p->count && result.outcome != OPENINGS_CANCELLED; i++) {
    uint64_t index = p->first + uint64_t(i);
    uint64_t rng = index_stream(p->seed, index);
    for (int tries = 0; tries < AttemptsPerPosition; tries++) {
      if (p->cancelled && p->cancelled(p->cancelContext)) {
        result.outcome = OPENINGS_CANCELLED;
        break;
      }
      char fen[128];
      if (!attempt(gs, p, &rng, &seen, fen)) continue;
      if (p->deliver) p->deliver(p->deliverContext, index, fen);
      result.found++;
      break;
    }
  }
  if (result.outcome == OPENINGS_DONE && result.found < p->count) result.outcome = OPENINGS_SHORT;
  delete gs;
  std::free(pawnTable);
  std::free(materialTable);
  return result;
}

namespace {

bool all_digits(const std::string& s) { return !s.empty() && std::strspn(s.c_str(), "0123456789") == s.size(); }

bool usage(Output* out) {
  out_printf(out, "info string genfens: usage: genfens <count> seed <number> book <None|file>\n");
  return false;
}

}  // namespace

bool genfens_prepare(const char* args, GenfensRequest* req, Output* out) {
  // "N seed S book B": the count first, then keyword/value pairs; anything else is ignored.
  std::vector<std::string> tokens;
  for (const char* p = args; *p;) {
    while (*p == ' ' || *p == '\t') p++;
    if (!*p) break;
    const char* start = p;
    while (*p && *p != ' ' && *p != '\t') p++;
    tokens.emplace_back(start, size_t(p - start));
  }
  OpeningParams& params = req->params;
  bool seedGiven = false;
  std::string bookName = "None";
  for (size_t i = 1; i + 1 < tokens.size(); i++) {
    if (tokens[i] == "seed") {
      const std::string& s = tokens[++i];
      errno = 0;
      params.seed = std::strtoull(s.c_str(), nullptr, 10);
      // A seed that is not a number would silently give the list of another seed.
      if (!all_digits(s) || errno == ERANGE) return usage(out);
      seedGiven = true;
    } else if (tokens[i] == "book") {
      bookName = tokens[++i];
    }
  }
  if (tokens.empty() || !all_digits(tokens[0]) || !seedGiven) return usage(out);
  // Compared as text first: a count of twenty digits does not fit any integer.
  if (tokens[0].size() > 7 || std::strtoll(tokens[0].c_str(), nullptr, 10) > MaxOpenings) {
    out_printf(out, "info string genfens: at most %lld positions at a time\n", static_cast<long long>(MaxOpenings));
    return false;
  }
  params.count = std::strtoll(tokens[0].c_str(), nullptr, 10);

  if (bookName != "None" && bookName != "none") {
    OpeningBook* book = &req->book;
    BookStatus status = opening_book_read(book, bookName.c_str());
    if (status == BOOK_CANNOT_OPEN || status == BOOK_NOT_A_FILE) {
      out_printf(out,
                 status == BOOK_CANNOT_OPEN ? "info string genfens: cannot open book file %s\n"
                                            : "info string genfens: book %s is not a regular file\n",
                 bookName.c_str());
      return false;
    }
    if (book->tooLong)
      out_printf(out, "info string genfens: skipped %d lines longer than %d bytes in %s\n", book->tooLong, MaxBookLine,
                 bookName.c_str());
    if (book->unreadable)
      out_printf(out, "info string genfens: skipped %d unreadable positions in %s\n", book->unreadable,
                 bookName.c_str());
    if (status == BOOK_EMPTY) {
      out_printf(out, "info string genfens: book file %s holds no usable position\n", bookName.c_str());
      return false;
    }
    params.book = book;
  }
  return true;
}

bool genfens_report(const GenfensRequest* req, const OpeningResult* r, Output* out) {
  if (r->outcome == OPENINGS_NO_MEMORY) out_printf(out, "info string genfens: not enough memory\n");
  if (r->outcome == OPENINGS_SHORT)
    out_printf(out, "info string genfens: only %lld of %lld positions found\n", static_cast<long long>(r->found),
               static_cast<long long>(req->params.count));
  if (r->outcome == OPENINGS_CANCELLED)
    out_printf(out, "info string genfens stopped after %lld of %lld positions\n", static_cast<long long>(r->found),
               static_cast<long long>(req->params.count));
  return r->outcome == OPENINGS_DONE;
}
