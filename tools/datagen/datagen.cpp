// Self-play data generator: worker threads, each with an engine of its own in this process, play games
// of the engine against itself at a fixed node budget per move from generated openings, and every kept
// position is appended to a training file (32-byte records, see record.h and README.md) together with
// its search score and the game's result.
//
//   vireo_datagen --out /path/data.bin [--workers 7] [--games 0] [--nodes 6000] [--seed 1]
//                 [--random-plies 8] [--opening-bound 300] [--book FILE] [--hash 16]
//                 [--tablebases DIR] [--option NAME=VALUE]
//   vireo_datagen --dump /path/data.bin [--count 20] [--from 0]
//
// The games are played by the engine this program was built with (its search, its evaluation and its
// embedded network); its name and network are printed at the start and kept in <out>.runs.
// Game g is played from the opening of index g that the engine's opening generator gives for the
// seed, so a run is reproducible from its seed: the same games are played whatever the number of
// workers, only the order in which they reach the file differs. A log next to the output
// (<out>.games) lists the finished games; restarting with the same arguments skips them and continues
// the sequence. Stop with Ctrl-C or SIGTERM: games still in progress are dropped, finished ones are
// all on disk. --option (repeatable) sets an engine option on every engine, for example
// "Use NNUE=true" to label the data with the network's games. --tablebases DIR ends a game with the
// tables' result once its position is in them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/referee.h"
#include "common/uci_driver.h"
#include "core/clock.h"
#include "datagen/record.h"
#include "engine/engine.h"
#include "engine/genfens.h"
#include "engine/startup.h"
#include "movegen/movegen.h"
#include "search/search.h"

namespace {

struct Options {
  std::string out, book, tablebases;
  int workers = 7;
  int64_t games = 0;  // 0: until stopped
  int nodes = 6000;
  uint64_t seed = 1;
  int randomPlies = -1;    // plus 0 or 1 more, so that both colours start to move; -1: the generator's choice
  int openingBound = 300;  // centipawns of the generator's capture search
  int hash = 16;
  std::vector<EngineOption> engineOptions;
  int maxPlies = 400;
  int minPieces = 6;  // positions with fewer pieces are left out (tablebase territory)
};

std::atomic<bool> stopRequested{false};
void on_signal(int) { stopRequested = true; }

struct Shared {
  const Options* opt;
  OpeningBook book;
  bool tbUse50MoveRule = true;  // as the engines' own option says
  std::mutex lock;
  FILE* out = nullptr;
  FILE* log = nullptr;
  std::vector<uint8_t> done;  // by game index, from the log of an earlier run
  int64_t nextGame = 0;
  int64_t gamesDone = 0, gamesThisRun = 0, positions = 0, positionsThisRun = 0;
  int64_t results[3] = {};  // white wins, draws, black wins (this run)
  int64_t tablebaseGames = 0;  // this run's games ended by the tablebases
  int64_t engineErrors = 0;
  std::atomic<bool> failed{false};  // the run could not go on (no engine, no opening)
};

// Next game index not finished by an earlier run; -1 when the requested number is reached.
int64_t take_game(Shared* sh) {
  std::lock_guard<std::mutex> g(sh->lock);
  while (sh->nextGame < int64_t(sh->done.size()) && sh->done[size_t(sh->nextGame)]) sh->nextGame++;
  if (sh->opt->games && sh->nextGame >= sh->opt->games) return -1;
  return sh->nextGame++;
}

// Runs one command line as the engine's command loop would (it changes the line in place).
void engine_run(Engine* eng, const std::string& line) {
  std::vector<char> text(line.begin(), line.end());
  text.push_back(0);
  engine_command(eng, text.data());
}

bool same_name(const char* a, const char* b) {
  for (; *a && *b; a++, b++)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

// Whether the engine lists the option, as "setoption" finds it.
bool engine_offers(const Engine* eng, const char* name) {
  for (const Option& o : eng->options)
    if (o.type != OPT_TYPE_HIDDEN && same_name(o.name, name)) return true;
  return false;
}

// Threads and Hash, then the options of the command line, in that order, and their settings in force.
// Where the machine has several NUMA nodes the engines' threads stay unbound: each engine's one thread
// would go to the first node, all of them together.
void engine_configure(Engine* eng, const Options& opt) {
  engine_run(eng, "setoption name Threads value 1");
  engine_run(eng, "setoption name Hash value " + std::to_string(opt.hash));
  if (engine_offers(eng, "NUMA")) engine_run(eng, "setoption name NUMA value off");
  for (const EngineOption& o : opt.engineOptions) engine_run(eng, "setoption name " + o.name + " value " + o.value);
  engine_run(eng, "isready");
}

// The lines of text that start with prefix, each as "datagen: <line>".
std::string lines_with(const std::string& text, const char* prefix) {
  std::string got;
  for (size_t from = 0, to; (to = text.find('\n', from)) != std::string::npos; from = to + 1)
    if (!text.compare(from, std::strlen(prefix), prefix)) got += "datagen: " + text.substr(from, to + 1 - from);
  return got;
}

// What an engine printed, by stream; the engine that checks the options before the run writes here.
struct Captured {
  std::string out, err;
};
void capture(void* arg, OutputStream stream, const char* text, size_t length) {
  Captured* c = static_cast<Captured*>(arg);
  (stream == OUT_STDERR ? c->err : c->out).append(text, length);
}

// The engine the games come from, as the run reports it.
struct EngineIdentity {
  std::string name, evaluation;
};

// Makes an engine as the workers will, with every option of the command line, and tells why the run
// cannot start when the engine does not offer an option or refuses a value.
bool check_engine(const Options& opt, EngineIdentity* id, bool* tbUse50MoveRule) {
  Captured said;
  EngineSetup setup;
  setup.sink = capture;
  setup.sinkArg = &said;
  Engine* eng = engine_create(setup);
  if (!eng) {
    std::fprintf(stderr, "datagen: not enough memory for an engine\n");
    return false;
  }
  engine_run(eng, "uci");
  size_t at = said.out.find("id name ");
  id->name = at == std::string::npos ? "?" : said.out.substr(at + 8, said.out.find('\n', at) - at - 8);
  bool ok = true;
  for (const EngineOption& o : opt.engineOptions)
    if (ok && !engine_offers(eng, o.name.c_str())) {
      std::fprintf(stderr, "datagen: the engine (%s) has no option \"%s\"\n", id->name.c_str(), o.name.c_str());
      ok = false;
    }
  if (ok) {
    said = Captured{};
    engine_configure(eng, opt);
    if (!said.err.empty()) {
      std::fprintf(stderr, "datagen: the engine (%s) refused a setting: %s", id->name.c_str(), said.err.c_str());
      ok = false;
    }
    // A network file it cannot use leaves the engine on the network it had: the data would not be
    // what was asked for.
    for (const EngineOption& o : opt.engineOptions)
      if (ok && same_name(o.name.c_str(), "EvalFile") && o.value != "<embedded>" && o.value != "<empty>" &&
          !o.value.empty() && !eng->fileNetwork) {
        std::fprintf(stderr, "datagen: the engine (%s) cannot use EvalFile %s\n%s", id->name.c_str(), o.value.c_str(),
                     lines_with(said.out, "info string").c_str());
        ok = false;
      }
    if (ok) std::printf("%s", lines_with(said.out, "info string").c_str());
  }
  id->evaluation = option_value(eng, OPT_USE_NNUE) ? std::string("network ") + eng->networkDescription
                                                    : std::string("hand-tuned (Use NNUE off)");
  *tbUse50MoveRule = option_value(eng, OPT_TB_50_MOVE_RULE) != 0;
  engine_destroy(eng);
  return ok;
}

void take_opening(void* ctx, uint64_t, const char* fen) { *static_cast<std::string*>(ctx) = fen; }

// The opening of game g: the generator's position of index g, which depends on (seed, g) alone.
bool game_opening(const Shared* sh, int64_t g, std::string* fen) {
  const Options& opt = *sh->opt;
  OpeningParams params;
  params.seed = opt.seed;
  params.first = uint64_t(g);
  params.count = 1;
  if (opt.randomPlies >= 0) params.minPlies = opt.randomPlies, params.maxPlies = opt.randomPlies + 1;
  params.balanceBound = opt.openingBound * PawnValueEg / 100;
  params.book = sh->book.fens.empty() ? nullptr : &sh->book;
  params.deliver = take_opening;
  params.deliverContext = fen;
  return generate_openings(&params).outcome == OPENINGS_DONE;
}

// The score as the engine's "score" field reports it: centipawns, or a mate as +-MateScoreCp.
int reported_score(Value v) {
  char text[24];
  uci_value(text, v);
  if (!std::strncmp(text, "cp ", 3)) return std::atoi(text + 3);
  return std::atoi(text + 5) > 0 ? MateScoreCp : -MateScoreCp;
}

// What a worker owns: its engine, its tables and the game it plays.
struct Player {
  Engine* eng = nullptr;
  TbRegistry* tables = nullptr;  // null without --tablebases
  Referee ref;
  std::vector<Move> moves;  // of the game so far, from its opening
  std::vector<TrainRecord> recs;
};

enum GameOutcome { GAME_PLAYED, GAME_NO_OPENING, GAME_STOPPED, GAME_FAILED };

// Plays game gameIdx; fills p->recs and *result (for White: 1, 0, -1). GAME_FAILED when the engine
// gave no legal move.
GameOutcome play_game(Player* p, const Shared* sh, int64_t gameIdx, int* result) {
  const Options& opt = *sh->opt;
  p->recs.clear();
  p->moves.clear();
  std::string opening;
  if (!game_opening(sh, gameIdx, &opening)) return GAME_NO_OPENING;
  engine_run(p->eng, "ucinewgame");

  Referee* ref = &p->ref;
  referee_start(ref, opening.c_str(), opt.maxPlies);
  // Both sides agreeing on a decisive score for eight plies wins; a long stretch of level scores late
  // in the game draws.
  Adjudication rules;
  rules.winScore = 1000, rules.winPlies = 8;
  rules.drawScore = 10, rules.drawPlies = 12, rules.drawFromPly = 80;
  referee_set_adjudication(ref, rules);
  if (p->tables) referee_set_tablebases(ref, p->tables, sh->tbUse50MoveRule);
  LimitsType limits;
  limits_clear(&limits);
  limits.nodes = opt.nodes;
  while (referee_check_end(ref) == END_NONE) {
    if (stopRequested) return GAME_STOPPED;
    // The whole game from its opening, as "position fen ... moves ..." would give it: the engine then
    // sees the same history, and searches the same, as an engine that is sent the game.
    if (!engine_set_position(p->eng, opening.c_str(), p->moves.data(), int(p->moves.size()))) return GAME_FAILED;
    SearchResult sr = engine_search(p->eng, &limits);
    char text[8];
    Move m = referee_legal_move(ref, uci_move(text, sr.bestMove, 0));
    if (!m) return GAME_FAILED;
    int score = reported_score(sr.score);
    const Position* pos = &ref->pos;
    bool mate = std::abs(score) >= MateScoreCp;
    if (!checkers(pos) && !is_capture_or_promotion(pos, m) && !mate && popcount(pieces(pos)) >= opt.minPieces) {
      TrainRecord r;
      record_pack_board(&r, pos->board);
      r.score = int16_t(std::clamp(score, -MateScoreCp + 1, MateScoreCp - 1));
      r.result = 0;
      r.stm = uint8_t(pos->sideToMove);
      r.ply = uint16_t(referee_game_ply(ref));
      r.rule50 = pos->st->rule50;
      r.castling = pos->st->castlingRights;
      p->recs.push_back(r);
    }
    referee_report_score(ref, score);
    referee_play(ref, m);
    p->moves.push_back(m);
  }
  *result = ref->result == RESULT_WHITE_WINS ? 1 : ref->result == RESULT_BLACK_WINS ? -1 : 0;
  for (TrainRecord& r : p->recs) r.result = int8_t(r.stm == WHITE ? *result : -*result);
  return GAME_PLAYED;
}

bool player_open(Player* p, const Options& opt) {
  EngineSetup setup;
  setup.quiet = true;
  p->eng = engine_create(setup);
  if (!p->eng) return false;
  engine_configure(p->eng, opt);
  return true;
}

void stop_run(Shared* sh, const std::string& why) {
  std::fprintf(stderr, "datagen: %s\n", why.c_str());
  sh->failed = true;
  stopRequested = true;
}

void worker(Shared* sh) {
  const Options& opt = *sh->opt;
  auto* p = new Player();
  p->moves.reserve(MaxGamePlies);
  if (!player_open(p, opt)) {
    stop_run(sh, "not enough memory for an engine");
  } else if (!opt.tablebases.empty()) {
    p->tables = TB_create();
    if (!p->tables || TB_init(p->tables, opt.tablebases.c_str()) == 0) stop_run(sh, "cannot read the tablebases");
  }
  while (!stopRequested) {
    int64_t g = take_game(sh);
    if (g < 0) break;
    int res = 0;
    GameOutcome outcome = play_game(p, sh, g, &res);
    if (outcome == GAME_STOPPED) break;
    if (outcome == GAME_NO_OPENING) {
      // The same game would find none on a restart either: the book or the bound leave too little.
      stop_run(sh, "the opening generator found no opening for game " + std::to_string(g));
      break;
    }
    if (outcome == GAME_FAILED) {
      // Not logged: a later run plays it again. The engine starts afresh.
      std::lock_guard<std::mutex> lk(sh->lock);
      sh->engineErrors++;
      std::fprintf(stderr, "datagen: the engine gave no legal move in game %" PRId64 "; game dropped\n", g);
      engine_destroy(p->eng);
      if (!player_open(p, opt)) {
        stop_run(sh, "not enough memory for an engine");
        break;
      }
      continue;
    }
    std::lock_guard<std::mutex> lk(sh->lock);
    if (!p->recs.empty()) std::fwrite(p->recs.data(), sizeof(TrainRecord), p->recs.size(), sh->out);
    std::fflush(sh->out);
    std::fprintf(sh->log, "%" PRId64 " %zu %d\n", g, p->recs.size(), res);
    std::fflush(sh->log);
    sh->gamesDone++, sh->gamesThisRun++;
    sh->positions += int64_t(p->recs.size()), sh->positionsThisRun += int64_t(p->recs.size());
    sh->results[1 - res]++;
    sh->tablebaseGames += p->ref.end == END_TABLEBASES;
  }
  engine_destroy(p->eng);
  TB_destroy(p->tables);
  delete p;
}

// Reads the log of finished games; returns the number of records they wrote, -1 on a bad log.
int64_t read_log(const std::string& path, std::vector<uint8_t>* done, int64_t* games) {
  FILE* f = std::fopen(path.c_str(), "r");
  *games = 0;
  if (!f) return 0;
  int64_t total = 0, g, n;
  int res;
  while (std::fscanf(f, "%" SCNd64 " %" SCNd64 " %d", &g, &n, &res) == 3) {
    if (g < 0 || n < 0) { std::fclose(f); return -1; }
    if (int64_t(done->size()) <= g) done->resize(size_t(g) + 1, 0);
    (*done)[size_t(g)] = 1;
    total += n, (*games)++;
  }
  std::fclose(f);
  return total;
}

// <out>.runs gets one line per sitting: when it started, the engine and evaluation that played, and the
// arguments. A sitting that resumes with another engine says so: its games differ from the ones an
// unbroken run would have played.
void note_sitting(const std::string& path, const EngineIdentity& id, int argc, char** argv) {
  std::string engine = "engine " + id.name + " | evaluation " + id.evaluation;
  std::string last;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, f)) last = line;
    std::fclose(f);
  }
  size_t from = last.find(" engine ");
  size_t to = last.find(" | arguments");
  if (from != std::string::npos && to != std::string::npos && last.compare(from + 1, to - from - 1, engine) != 0)
    std::printf("datagen: WARNING: the earlier sitting was played by another engine or network:\n  %s", last.c_str());
  FILE* f = std::fopen(path.c_str(), "a");
  if (!f) {
    std::fprintf(stderr, "datagen: cannot write %s\n", path.c_str());
    return;
  }
  char when[32];
  std::time_t now = std::time(nullptr);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  std::fprintf(f, "%s %s | arguments", when, engine.c_str());
  for (int i = 1; i < argc; i++) std::fprintf(f, " %s", argv[i]);
  std::fprintf(f, "\n");
  std::fclose(f);
}

int dump(const char* path, int64_t from, int64_t count) {
  FILE* f = std::fopen(path, "rb");
  if (!f) { std::fprintf(stderr, "cannot open %s\n", path); return 1; }
  std::fseek(f, long(from * 32), SEEK_SET);
  TrainRecord r;
  auto* state = new Position();
  BoardState st[4] = {};
  for (int64_t i = 0; i < count && std::fread(&r, sizeof r, 1, f) == 1; i++) {
    char fen[128];
    std::snprintf(fen, sizeof fen, "%s", record_fen(&r).c_str());
    const char* err = fen_error(fen, 0);
    if (!err) {
      // Read back, the FEN must give the same text: the record held a whole, consistent position.
      char back[128];
      state->st = &st[0];
      pos_set(state, fen, 0);
      pos_fen(state, back);
      if (std::strcmp(back, fen)) err = "reads back differently";
    }
    std::printf("%s | score %d result %d ply %u%s%s%s\n", fen, r.score, r.result, r.ply, err ? " BAD: " : "",
                err ? err : "", !err && checkers(state) ? " IN CHECK" : "");
  }
  delete state;
  std::fclose(f);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  const char* dumpPath = nullptr;
  int64_t dumpFrom = 0, dumpCount = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    const char* v = argv[i + 1];
    if (k == "--out") opt.out = v;
    else if (k == "--workers") opt.workers = std::max(1, std::atoi(v));
    else if (k == "--games") opt.games = std::atoll(v);
    else if (k == "--nodes") opt.nodes = std::max(1, std::atoi(v));
    else if (k == "--seed") opt.seed = std::strtoull(v, nullptr, 10);
    else if (k == "--random-plies") {
      opt.randomPlies = std::atoi(v);
      if (opt.randomPlies < 0 || opt.randomPlies >= MaxRandomPlies) {
        std::fprintf(stderr, "--random-plies must be 0 to %d\n", MaxRandomPlies - 1);
        return 2;
      }
    }
    else if (k == "--book") opt.book = v;
    else if (k == "--opening-bound") opt.openingBound = std::max(0, std::atoi(v));
    else if (k == "--hash") opt.hash = std::atoi(v);
    else if (k == "--tablebases") opt.tablebases = v;
    else if (k == "--option") {
      EngineOption o;
      if (!parse_engine_option(v, &o)) { std::fprintf(stderr, "bad --option %s (want NAME=VALUE)\n", v); return 2; }
      opt.engineOptions.push_back(o);
    }
    else if (k == "--dump") dumpPath = v;
    else if (k == "--from") dumpFrom = std::atoll(v);
    else if (k == "--count") dumpCount = std::atoll(v);
    else if (k == "--engine") {
      std::fprintf(stderr, "--engine: the games are played by the engine this program is built with; build it from "
                           "the engine's sources, or give --option \"EvalFile=FILE\" for another network\n");
      return 2;
    }
    else { std::fprintf(stderr, "unknown option %s\n", k.c_str()); return 2; }
  }
  engine_init_tables();
  if (dumpPath) return dump(dumpPath, dumpFrom, dumpCount);
  if (opt.out.empty()) {
    std::fprintf(stderr,
                 "usage: vireo_datagen --out FILE [--workers W] [--games N] [--nodes N] [--seed S]"
                 " [--random-plies P] [--opening-bound CP] [--book FILE]\n"
                 "                     [--hash MB] [--tablebases DIR] [--option NAME=VALUE]\n"
                 "       vireo_datagen --dump FILE [--from I] [--count N]\n");
    return 2;
  }

  Shared sh;
  sh.opt = &opt;
  EngineIdentity id;
  if (!check_engine(opt, &id, &sh.tbUse50MoveRule)) return 2;
  int tbPieces = 0, tbCount = 0;
  if (!opt.tablebases.empty()) {
    TbRegistry* tables = TB_create();
    tbCount = tables ? TB_init(tables, opt.tablebases.c_str()) : 0;
    tbPieces = tables ? TB_max_cardinality(tables) : 0;
    TB_destroy(tables);
    if (!tbCount) {
      std::fprintf(stderr, "datagen: no tablebase files in %s\n", opt.tablebases.c_str());
      return 2;
    }
  }
  if (!opt.book.empty()) {
    BookStatus status = opening_book_read(&sh.book, opt.book.c_str());
    if (status != BOOK_OK) {
      std::fprintf(stderr, "datagen: %s: %s\n", opt.book.c_str(),
                   status == BOOK_NOT_A_FILE ? "not a regular file"
                   : status == BOOK_EMPTY    ? "no usable position in the book"
                                             : "cannot open the book");
      return 2;
    }
    if (sh.book.unreadable || sh.book.tooLong)
      std::printf("datagen: %s: %d unreadable and %d overlong lines skipped\n", opt.book.c_str(), sh.book.unreadable,
                  sh.book.tooLong);
  }
  std::string logPath = opt.out + ".games";
  int64_t logged = read_log(logPath, &sh.done, &sh.gamesDone);
  if (logged < 0) { std::fprintf(stderr, "datagen: unreadable log %s\n", logPath.c_str()); return 1; }
  // Records past those of the logged games belong to a game cut short by a stop: drop them.
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(opt.out, ec);
  if (!ec) {
    if (size < uintmax_t(logged) * 32) {
      std::fprintf(stderr, "datagen: %s is shorter than its log says; refusing to append\n", opt.out.c_str());
      return 1;
    }
    if (size != uintmax_t(logged) * 32) std::filesystem::resize_file(opt.out, uintmax_t(logged) * 32, ec);
    if (ec) {
      std::fprintf(stderr, "datagen: cannot truncate %s\n", opt.out.c_str());
      return 1;
    }
  }
  sh.positions = logged;
  sh.out = std::fopen(opt.out.c_str(), "ab");
  sh.log = std::fopen(logPath.c_str(), "a");
  if (!sh.out || !sh.log) { std::fprintf(stderr, "datagen: cannot open %s\n", opt.out.c_str()); return 1; }
  std::printf("datagen: engine %s\ndatagen: evaluation %s\n", id.name.c_str(), id.evaluation.c_str());
  std::printf("datagen: %s, %d workers, %d nodes per move, seed %" PRIu64 ", resuming after %" PRId64
              " games / %" PRId64 " positions\n",
              opt.out.c_str(), opt.workers, opt.nodes, opt.seed, sh.gamesDone, sh.positions);
  for (const EngineOption& o : opt.engineOptions)
    std::printf("datagen: engine option %s=%s\n", o.name.c_str(), o.value.c_str());
  if (tbCount)
    std::printf("datagen: tablebases %s: %d tables, up to %d pieces, fifty-move rule %s\n", opt.tablebases.c_str(),
                tbCount, tbPieces, sh.tbUse50MoveRule ? "applied" : "ignored");
  note_sitting(opt.out + ".runs", id, argc, argv);
  std::fflush(stdout);

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::vector<std::thread> threads;
  for (int w = 0; w < opt.workers; w++) threads.emplace_back(worker, &sh);
  std::atomic<int> running{opt.workers};
  TimePoint start = now_ms();
  auto report = [&](TimePoint now) {
    std::lock_guard<std::mutex> lk(sh.lock);
    double secs = double(now - start) / 1000.0;
    double pps = double(sh.positionsThisRun) / std::max(secs, 1e-3);
    double gps = double(sh.gamesThisRun) / std::max(secs, 1e-3);
    std::string eta = "until stopped";
    if (opt.games && gps > 0) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.0f min left", double(opt.games - sh.gamesDone) / gps / 60);
      eta = buf;
    }
    std::printf("[%6.0fs] games %" PRId64 " (run %" PRId64 ": +%" PRId64 " =%" PRId64 " -%" PRId64 ", %" PRId64
                " by tablebases) positions %" PRId64 " (%.0f/s, %.1f/s per worker, %.2f games/s) engine errors %" PRId64
                ", %s\n",
                secs, sh.gamesDone, sh.gamesThisRun, sh.results[0], sh.results[1], sh.results[2], sh.tablebaseGames,
                sh.positions, pps, pps / opt.workers, gps, sh.engineErrors, eta.c_str());
    std::fflush(stdout);
  };
  std::thread reporter([&] {
    for (TimePoint last = start; running > 0;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      TimePoint now = now_ms();
      if (now - last < 30000) continue;
      last = now;
      report(now);
    }
  });
  for (auto& t : threads) t.join();
  running = 0;
  reporter.join();
  report(now_ms());
  std::fclose(sh.out);
  std::fclose(sh.log);
  std::printf("datagen: stopped with %" PRId64 " games and %" PRId64 " positions on disk; this run: %" PRId64
              " games, %" PRId64 " ended by the tablebases\n",
              sh.gamesDone, sh.positions, sh.gamesThisRun, sh.tablebaseGames);
  return sh.failed ? 1 : 0;
}
