// Opening positions for distributed testing. Each position starts from the start position (or a
// line of the book file), plays a few uniformly random legal moves, and is kept only if the side to
// move still has a legal move, it differs from every position kept so far, and a capture search
// (quiescence over the static evaluation) finds it roughly level. Everything is driven by one
// seeded generator, so a seed always gives the same list.
#include "engine/genfens.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "eval/evaluate.h"
#include "eval/material.h"
#include "eval/pawns.h"
#include "movegen/movegen.h"
#include "position/position.h"

namespace {

const char* const StartPosition = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// A kept position's capture-search score (side to move, internal units) is within this bound.
constexpr int BalanceLimit = 120;
constexpr int QuiescencePlies = 8;
// Attempts per requested position before giving up (only a tiny or lopsided book gets near it).
constexpr int AttemptsPerPosition = 2000;

constexpr int GenStackSize = 32;
constexpr int GenRoot = 5;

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

// Reads the book's positions; false (with a message printed) when it is unreadable or has none.
bool read_book(const std::string& name, std::vector<std::string>* fens) {
  FILE* f = std::fopen(name.c_str(), "r");
  if (!f) {
    std::printf("info string genfens: cannot open book file %s\n", name.c_str());
    return false;
  }
  char line[1024];
  int rejected = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (line[std::strspn(line, " \t\r\n")] == 0) continue;  // blank line
    std::string fen = book_fen(line);
    if (fen.empty() || fen_error(fen.c_str(), 0)) {
      rejected++;
      continue;
    }
    fens->push_back(fen);
  }
  std::fclose(f);
  if (rejected) std::printf("info string genfens: skipped %d unreadable positions in %s\n", rejected, name.c_str());
  if (fens->empty()) {
    std::printf("info string genfens: book file %s holds no usable position\n", name.c_str());
    return false;
  }
  return true;
}

}  // namespace

void genfens(const char* args) {
  // "N seed S book B": the count first, then keyword/value pairs; anything else is ignored.
  std::vector<std::string> tokens;
  for (const char* p = args; *p;) {
    while (*p == ' ' || *p == '\t') p++;
    if (!*p) break;
    const char* start = p;
    while (*p && *p != ' ' && *p != '\t') p++;
    tokens.emplace_back(start, size_t(p - start));
  }
  long long count = tokens.empty() ? -1 : std::strtoll(tokens[0].c_str(), nullptr, 10);
  uint64_t seed = 0;
  std::string book = "None";
  for (size_t i = 1; i + 1 < tokens.size(); i++) {
    if (tokens[i] == "seed") seed = std::strtoull(tokens[++i].c_str(), nullptr, 10);
    else if (tokens[i] == "book") book = tokens[++i];
  }
  if (tokens.empty() || count < 0 || std::strspn(tokens[0].c_str(), "0123456789") != tokens[0].size()) {
    std::printf("info string genfens: usage: genfens <count> seed <number> book <None|file>\n");
    std::fflush(stdout);
    return;
  }

  std::vector<std::string> starts;
  bool fromBook = book != "None" && book != "none";
  if (fromBook && !read_book(book, &starts)) {
    std::fflush(stdout);
    return;
  }
  if (!fromBook) starts.emplace_back(StartPosition);

  GenState* gs = new (std::nothrow) GenState();
  void* pawnTable = std::calloc(1, pawn_table_bytes());
  void* materialTable = std::calloc(1, material_table_bytes());
  if (!gs || !pawnTable || !materialTable) {
    std::printf("info string genfens: not enough memory\n");
    std::fflush(stdout);
    delete gs;
    std::free(pawnTable);
    std::free(materialTable);
    return;
  }
  Position* pos = &gs->pos;
  gs->caches = {static_cast<PawnEntry*>(pawnTable), static_cast<MaterialEntry*>(materialTable)};

  uint64_t rng = seed;
  std::unordered_set<Key> seen;
  long long found = 0, attempts = 0, maxAttempts = count * AttemptsPerPosition + AttemptsPerPosition;
  while (found < count && attempts++ < maxAttempts) {
    const std::string& start = starts[next_random(&rng) % starts.size()];
    // From the start position 8 or 9 plies (either side may be to move); from a book line 1 to 3.
    int plies = fromBook ? 1 + int(next_random(&rng) % 3) : 8 + int(next_random(&rng) % 2);
    pos->st = &gs->states[GenRoot];
    pos_set(pos, start.c_str(), 0);
    bool dead = false;
    for (int i = 0; i < plies && !dead; i++) {
      // Each ply's state lives in the next state entry; the walk restarts from the root entry.
      ExtMove list[MAX_MOVES];
      ExtMove* end = generate_legal(pos, list);
      if (end == list) {
        dead = true;
        break;
      }
      Move m = list[next_random(&rng) % uint64_t(end - list)].move;
      do_move(pos, m, gives_check(pos, pos->st, m));
      pos->gamePly++;  // so that the FEN's move number counts the plies played
    }
    if (dead) continue;
    // The random walk leaves a chain of states behind; the FEN alone is the position to judge.
    char fen[128];
    pos_fen(pos, fen);
    pos->st = &gs->states[GenRoot];
    pos_set(pos, fen, 0);
    {
      ExtMove list[MAX_MOVES];
      if (generate_legal(pos, list) == list) continue;  // mate or stalemate: not playable
    }
    if (seen.count(pos->st->key)) continue;
    int score = quiescence(pos, &gs->caches, gs->moves, -VALUE_INFINITE, VALUE_INFINITE, 0);
    if (score > BalanceLimit || score < -BalanceLimit) continue;
    seen.insert(pos->st->key);
    std::printf("info string genfens %s\n", fen);
    found++;
  }
  if (found < count)
    std::printf("info string genfens: only %lld of %lld positions found\n", found, count);
  std::fflush(stdout);
  delete gs;
  std::free(pawnTable);
  std::free(materialTable);
}
