// Self-play data generator: worker threads, each with an engine of its own in this process, play games
// of the engine against itself at a fixed node budget per move from generated openings, and every kept
// position is appended to a training file (32-byte records, see record.h and README.md) together with
// its search score and the game's result.
//
//   vireo_datagen --out data.bin [--workers 7] [--games 0] [--nodes 6000] [--seed 1]
//                 [--random-plies 8] [--opening-bound 300] [--book FILE] [--hash 16]
//                 [--tablebases DIR] [--option NAME=VALUE]
//   vireo_datagen --dump data.bin [--count 20] [--from 0]
//
// The games are played by the engine this program was built with (its search, its evaluation and its
// embedded network); its name and network are printed at the start and kept in <out>.runs.
// Game g is played from the opening of index g that the engine's opening generator gives for the
// seed, so a run is reproducible from its seed: the same games are played whatever the number of
// workers, only the order in which they reach the file differs. A log next to the output
// (<out>.games) lists the finished games; restarting with the same arguments skips them and continues
// the sequence. Stop with Ctrl-C or SIGTERM (within a second: the searches are stopped too): games
// still in progress are dropped, finished ones are all on disk. The file belongs to its run: a run
// takes a lock on it, refuses a file without a log, a damaged or emptied log and arguments that would play other
// games than the earlier sittings did, and cuts a failed write back out. --option (repeatable) sets an engine option on every engine, for example
// "Use NNUE=true" to label the data with the network's games. --tablebases DIR ends a game with the
// tables' result once its position is in them.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/flags.h"
#include "common/paths.h"
#include "common/referee.h"
#include "common/uci_driver.h"
#include "core/clock.h"
#include "datagen/record.h"
#include "engine/engine.h"
#include "engine/genfens.h"
#include "engine/startup.h"
#include "movegen/movegen.h"
#include "platform/platform.h"
#include "search/search.h"

namespace {

// Bounds of the flags. A worker is a thread with an engine of its own; more than the engine's own
// thread limit only divides the machine finer.
constexpr int64_t MaxWorkers = 256;
constexpr int64_t MaxGames = 1000000000000;  // a game index beyond any run
constexpr int64_t MaxNodes = 1000000000;

struct Options {
  std::string out, book, tablebases;
  int workers = 7;
  int64_t games = 0;  // 0: until stopped
  int64_t nodes = 6000;
  uint64_t seed = 1;
  int randomPlies = -1;    // plus 0 or 1 more, so that both colours start to move; -1: the generator's choice
  int openingBound = 300;  // centipawns of the generator's capture search
  int hash = 16;
  std::vector<EngineOption> engineOptions;
  int maxPlies = 400;
  int minPieces = 6;  // positions with fewer pieces are left out (tablebase territory)
  // --dump
  std::string dumpPath;
  int64_t dumpFrom = 0, dumpCount = 20;
};

// The records one game can write: one per searched position of a game that the referee ends by
// MaxGamePlies at the latest.
constexpr int64_t MaxGameRecords = MaxGamePlies;

std::atomic<bool> stopRequested{false};
void on_signal(int) { stopRequested = true; }

struct Shared {
  const Options* opt;
  OpeningBook book;
  bool tbUse50MoveRule = true;  // as the engines' own option says
  std::mutex lock;
  LockedFile* out = nullptr;
  LockedFile* log = nullptr;
  std::string outPath, logPath;
  int64_t logBytes = 0;              // the log's length: a failed line is cut back to it
  std::vector<int64_t> done;         // game indices an earlier run finished, ascending
  size_t doneAt = 0;                 // the first of them not below nextGame
  std::vector<Engine*> engines;      // the workers' engines, for a stop to reach their searches
  int64_t nextGame = 0;
  int64_t gamesDone = 0, gamesThisRun = 0, positions = 0, positionsThisRun = 0;
  int64_t results[3] = {};  // white wins, draws, black wins (this run)
  int64_t tablebaseGames = 0;  // this run's games ended by the tablebases
  int64_t engineErrors = 0;
  std::atomic<bool> failed{false};  // the run could not go on (no engine, no opening, a failed write)
  int64_t gamesLeft = 0;  // with --games, of the games below it those not yet logged
};

// Next game index not finished by an earlier run; -1 when the requested number is reached.
int64_t take_game(Shared* sh) {
  std::lock_guard<std::mutex> g(sh->lock);
  for (;; sh->nextGame++) {
    while (sh->doneAt < sh->done.size() && sh->done[sh->doneAt] < sh->nextGame) sh->doneAt++;
    if (sh->doneAt == sh->done.size() || sh->done[sh->doneAt] != sh->nextGame) break;
  }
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

// The table size in MiB that the settings ask of every engine: --hash, or a Hash given by --option.
int wanted_hash(const Options& opt) {
  int64_t hash = opt.hash;
  for (const EngineOption& o : opt.engineOptions)
    if (same_name(o.name.c_str(), "Hash")) parse_whole_number(o.value.c_str(), 0, INT32_MAX, &hash);
  return int(hash);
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
  std::string tables;  // with --tablebases, what its folders hold ("N tables, up to P pieces")
  std::string book;    // with --book, its positions ("N positions (digest X)")
  std::string searchTables;  // the tables the engine's own search probes, given by --option
  std::string program;       // the digest of this generator's executable: another build plays other games
};

// The FNV-1a digest of this program's executable file, or an empty text where it cannot be read.
std::string program_digest() {
  char path[4096];
  if (!own_program_path(path, sizeof path)) return "";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  uint64_t digest = 0xcbf29ce484222325;
  std::vector<char> block(1 << 16);
  while (in.read(block.data(), std::streamsize(block.size())) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); i++) digest = (digest ^ uint8_t(block[size_t(i)])) * 0x100000001b3;
    if (!in) break;
  }
  char text[24];
  std::snprintf(text, sizeof text, "%016" PRIx64, digest);
  return text;
}

// The digest of the table files a tables path gives the engine (of each name, the first folder of the
// list that holds it, as the engine looks them up): their names, sizes and first and last blocks, which
// tell another table without reading tables of some hundred MB whole.
std::string tables_digest(const std::string& dirs) {
  std::vector<std::filesystem::path> files;
  std::vector<std::string> names;
  for (const std::string& dir : folders_of(dirs)) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string(), ext = entry.path().extension().string();
      if ((ext == ".rtbw" || ext == ".rtbz") && entry.is_regular_file(ec) &&
          std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name), files.push_back(entry.path());
    }
  }
  std::vector<size_t> order(files.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
  uint64_t digest = 0xcbf29ce484222325;  // FNV-1a
  auto add = [&digest](const void* data, size_t size) {
    for (size_t i = 0; i < size; i++) digest = (digest ^ static_cast<const uint8_t*>(data)[i]) * 0x100000001b3;
  };
  constexpr std::streamoff Block = 4096;
  std::vector<char> block(size_t(2 * Block));
  for (size_t i : order) {
    std::ifstream in(files[i], std::ios::binary);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in ? std::streamoff(in.tellg()) : -1;
    add(names[i].c_str(), names[i].size() + 1);
    add(&size, sizeof size);
    size_t got = 0;
    for (std::streamoff from : {std::streamoff(0), std::max<std::streamoff>(size - Block, Block)}) {
      if (size <= from) break;
      in.seekg(from);
      in.read(block.data() + got, std::min(Block, size - from));
      got += size_t(in.gcount());
    }
    add(block.data(), got);
  }
  char text[24];
  std::snprintf(text, sizeof text, "%016" PRIx64, digest);
  return text;
}

// The tables a sitting noted (was) and this one's (now), as "N tables, up to P pieces (digest X)": an
// earlier version's note, without the digest, is held to the count and the largest table alone.
bool same_tables(const std::string& was, const std::string& now) {
  return was.find(" (digest ") != std::string::npos ? was == now : was == now.substr(0, now.find(" (digest "));
}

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
    // An engine that cannot have the table keeps a smaller one, and plays other games than the
    // sitting's arguments say.
    if (ok && option_value(eng, OPT_HASH) != wanted_hash(opt)) {
      std::fprintf(stderr, "datagen: the engine could not have a table of %d MiB (it kept %d MiB)\n", wanted_hash(opt),
                   option_value(eng, OPT_HASH));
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
  // The tables of the engine's own search change its moves where the board has few pieces.
  const size_t found = said.out.rfind("info string Found ");
  if (found != std::string::npos && eng->tables && TB_max_cardinality(eng->tables) > 0)
    id->searchTables = std::to_string(std::atoi(said.out.c_str() + found + 18)) + " tables, up to " +
                       std::to_string(TB_max_cardinality(eng->tables)) + " pieces (digest " +
                       tables_digest(option_string(eng, OPT_TB_PATH)) + ")";
  else if (const std::string path = option_string(eng, OPT_TB_PATH); !path.empty() && path != "<empty>")
    id->searchTables = "none";  // a folder without tables yet: tables copied in later would change the games
  engine_destroy(eng);
  return ok;
}

// The seed of game g's weakened-play draws ("Skill Level", "UCI_Elo"): a function of --seed, g and a
// "Skill Seed" given by --option, never of the games the worker's engine played before.
uint32_t game_skill_seed(const Options& opt, int64_t g) {
  int64_t given = 0;
  for (const EngineOption& o : opt.engineOptions)
    if (same_name(o.name.c_str(), "Skill Seed")) parse_whole_number(o.value.c_str(), 0, INT32_MAX, &given);
  uint64_t x = opt.seed * 0x9E3779B97F4A7C15ull ^ (uint64_t(g) + 1) * 0xBF58476D1CE4E5B9ull ^
               uint64_t(given) * 0x94D049BB133111EBull;
  x ^= x >> 31, x *= 0xD6E8FEB86659FD93ull, x ^= x >> 32;
  return uint32_t(x % 2147483647u);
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
// gave no legal move. With maxRecords the game stops once it has kept that many positions, and the
// records and *result carry no result.
GameOutcome play_game(Player* p, const Shared* sh, int64_t gameIdx, int* result, size_t maxRecords = 0) {
  const Options& opt = *sh->opt;
  p->recs.clear();
  p->moves.clear();
  std::string opening;
  if (!game_opening(sh, gameIdx, &opening)) return GAME_NO_OPENING;
  if (engine_offers(p->eng, "Skill Seed"))
    engine_run(p->eng, "setoption name Skill Seed value " + std::to_string(game_skill_seed(opt, gameIdx)));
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
    // A search cut short by a stop gives no move of the game: the game is dropped whole.
    if (stopRequested) return GAME_STOPPED;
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
      if (p->recs.size() == maxRecords) return GAME_PLAYED;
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
  return option_value(p->eng, OPT_HASH) == wanted_hash(opt);
}

void stop_run(Shared* sh, const std::string& why) {
  std::fprintf(stderr, "datagen: %s\n", why.c_str());
  sh->failed = true;
  stopRequested = true;
}

// Every engine's running search ends at once (called by the reporter while a stop is asked for; a
// search that starts after the call is caught by the next one).
void stop_searches(Shared* sh) {
  std::lock_guard<std::mutex> lk(sh->lock);
  for (Engine* eng : sh->engines) set_stop(&eng->pool.ctx, 1);
}

void register_engine(Shared* sh, Engine* eng, bool add) {
  std::lock_guard<std::mutex> lk(sh->lock);
  auto at = std::find(sh->engines.begin(), sh->engines.end(), eng);
  if (add && at == sh->engines.end()) sh->engines.push_back(eng);
  if (!add && at != sh->engines.end()) sh->engines.erase(at);
}

// Appends a finished game: its records, then its line in the log. A write that fails (a full disk)
// is cut back out of both files, and the run stops: the files hold exactly the logged games. Called
// under the lock.
void write_game(Shared* sh, const Player* p, int64_t g, int res) {
  if (sh->failed) return;  // a write failed already: nothing more goes in
  char line[64];
  int length = std::snprintf(line, sizeof line, "%" PRId64 " %zu %d\n", g, p->recs.size(), res);
  bool recordsIn = p->recs.empty() || locked_file_append(sh->out, p->recs.data(), p->recs.size() * sizeof(TrainRecord));
  bool lineIn = recordsIn && locked_file_append(sh->log, line, size_t(length));
  if (!lineIn) {
    int error = errno;
    bool cut = locked_file_truncate(sh->out, sh->positions * int64_t(sizeof(TrainRecord))) &&
               locked_file_truncate(sh->log, sh->logBytes);
    stop_run(sh, "writing " + (recordsIn ? sh->logPath : sh->outPath) + " failed (" + std::strerror(error) +
                     "): game " + std::to_string(g) + " dropped; " +
                     (cut ? sh->outPath + " holds the " + std::to_string(sh->positions) + " records of its " +
                                std::to_string(sh->gamesDone) + " logged games"
                          : "the files could not be cut back to the logged games: the next run cuts them"));
    return;
  }
  sh->logBytes += length;
  sh->gamesDone++, sh->gamesThisRun++;
  sh->gamesLeft -= g < sh->opt->games;
  sh->positions += int64_t(p->recs.size()), sh->positionsThisRun += int64_t(p->recs.size());
  sh->results[1 - res]++;
  sh->tablebaseGames += p->ref.end == END_TABLEBASES;
}

void worker(Shared* sh) {
  const Options& opt = *sh->opt;
  auto* p = new Player();
  p->moves.reserve(MaxGamePlies);
  if (!player_open(p, opt)) {
    stop_run(sh, "not enough memory for an engine and its table");
  } else {
    register_engine(sh, p->eng, true);
    if (!opt.tablebases.empty()) {
      p->tables = TB_create();
      if (!p->tables || TB_init(p->tables, opt.tablebases.c_str()) == 0) stop_run(sh, "cannot read the tablebases");
    }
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
      register_engine(sh, p->eng, false);
      std::lock_guard<std::mutex> lk(sh->lock);
      sh->engineErrors++;
      std::fprintf(stderr, "datagen: the engine gave no legal move in game %" PRId64 "; game dropped\n", g);
      engine_destroy(p->eng);
      if (!player_open(p, opt)) {
        engine_destroy(p->eng);
        p->eng = nullptr;
        sh->failed = true;
        stopRequested = true;
        std::fprintf(stderr, "datagen: not enough memory for an engine and its table\n");
        break;
      }
      sh->engines.push_back(p->eng);
      continue;
    }
    std::lock_guard<std::mutex> lk(sh->lock);
    write_game(sh, p, g, res);
  }
  if (p->eng) register_engine(sh, p->eng, false);
  engine_destroy(p->eng);
  TB_destroy(p->tables);
  delete p;
}

// ---- The run's files --------------------------------------------------------------------------

// What the log of finished games holds: one line "index records result-for-white" per game.
struct GameLog {
  std::vector<int64_t> games;  // ascending
  int64_t records = 0;
  int64_t validBytes = 0;  // up to the end of the last whole line; a torn last line lies beyond it
  // The first logged game that kept positions: its index, its records and where they start.
  int64_t sampleGame = -1, sampleRecords = 0, sampleOffset = 0;
};

// A line that a write cut short: digits, blanks and a sign where a log line has them, and no newline.
bool torn_line(const char* p, const char* end) {
  int fields = 1;
  for (; p < end; p++) {
    if (*p == ' ') fields++;
    else if (!(*p >= '0' && *p <= '9') && !(*p == '-' && fields == 3)) return false;
  }
  return fields <= 3;
}

// Reads the log (at path, opened and locked as file); on a fault, false with the line and the fault in
// *why.
bool read_log(LockedFile* file, const std::string& path, GameLog* log, std::string* why) {
  unsigned char* data = nullptr;
  size_t size = 0;
  if (!locked_file_read_all(file, &data, &size)) {
    *why = path + ": cannot read the file";
    return false;
  }
  const char* text = reinterpret_cast<const char*>(data);
  std::vector<std::pair<int64_t, int64_t>> seen;  // (game, line)
  int64_t lineNumber = 0;
  bool ok = true;
  for (size_t at = 0; at < size && ok;) {
    const char* nl = static_cast<const char*>(std::memchr(text + at, '\n', size - at));
    lineNumber++;
    if (!nl) {
      // Only a write cut short by a kill or a full disk leaves a last line without its end.
      if (!torn_line(text + at, text + size)) {
        *why = path + ":" + std::to_string(lineNumber) + ": not a log line (index records result)";
        ok = false;
      }
      break;
    }
    std::string line(text + at, size_t(nl - (text + at)));
    at = size_t(nl - text) + 1;
    int64_t g, n, res;
    size_t a = line.find(' '), b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (b == std::string::npos || !parse_whole_number(line.substr(0, a).c_str(), 0, MaxGames - 1, &g) ||
        !parse_whole_number(line.substr(a + 1, b - a - 1).c_str(), 0, MaxGameRecords, &n) ||
        !parse_whole_number(line.substr(b + 1).c_str(), -1, 1, &res)) {
      *why = path + ":" + std::to_string(lineNumber) + ": \"" + line.substr(0, 60) +
             "\" is not a log line (a game index below " + std::to_string(MaxGames) + ", at most " +
             std::to_string(MaxGameRecords) + " records, a result -1, 0 or 1)";
      ok = false;
      break;
    }
    seen.emplace_back(g, lineNumber);
    if (log->sampleGame < 0 && n > 0) log->sampleGame = g, log->sampleRecords = n, log->sampleOffset = log->records;
    log->records += n;
    log->validBytes = int64_t(at);
  }
  std::free(data);
  if (!ok) return false;
  std::sort(seen.begin(), seen.end());
  for (size_t i = 1; i < seen.size(); i++)
    if (seen[i].first == seen[i - 1].first) {
      *why = path + ":" + std::to_string(seen[i].second) + ": game " + std::to_string(seen[i].first) +
             " is logged twice (also on line " + std::to_string(seen[i - 1].second) + ")";
      return false;
    }
  for (const auto& s : seen) log->games.push_back(s.first);
  return true;
}

// The flags of the command line. Errors are printed when report is set; false on any.
bool parse_arguments(const std::vector<std::string>& args, Options* opt, bool report) {
  auto refuse = [report](const std::string& why) {
    if (report) std::fprintf(stderr, "datagen: %s\n", why.c_str());
    return false;
  };
  const char* tool = report ? "datagen" : nullptr;
  auto number = [&](const std::string& flag, const std::string& text, int64_t min, int64_t max, int64_t* v) {
    if (parse_whole_number(text.c_str(), min, max, v)) return true;
    if (tool) parse_flag_number(tool, flag.c_str(), text.c_str(), min, max, v);
    return false;
  };
  for (size_t i = 0; i < args.size(); i += 2) {
    const std::string& k = args[i];
    if (k == "--engine")
      return refuse("--engine: the games are played by the engine this program is built with; build it from the "
                    "engine's sources, or give --option \"EvalFile=FILE\" for another network");
    bool known = k == "--out" || k == "--workers" || k == "--games" || k == "--nodes" || k == "--seed" ||
                 k == "--random-plies" || k == "--book" || k == "--opening-bound" || k == "--hash" ||
                 k == "--tablebases" || k == "--option" || k == "--dump" || k == "--from" || k == "--count";
    if (!known) return refuse("unknown flag " + k);
    if (i + 1 >= args.size()) return refuse(k + " needs a value");
    const std::string& v = args[i + 1];
    int64_t n = 0;
    if (k == "--out" || k == "--book" || k == "--tablebases" || k == "--dump") {
      if (v.empty()) return refuse(k + " needs a value");
      (k == "--out" ? opt->out : k == "--book" ? opt->book : k == "--tablebases" ? opt->tablebases : opt->dumpPath) = v;
    } else if (k == "--workers") {
      if (!number(k, v, 1, MaxWorkers, &n)) return false;
      opt->workers = int(n);
    } else if (k == "--games") {
      if (!number(k, v, 0, MaxGames, &n)) return false;
      opt->games = n;
    } else if (k == "--nodes") {
      if (!number(k, v, 1, MaxNodes, &n)) return false;
      opt->nodes = n;
    } else if (k == "--seed") {
      if (!number(k, v, 0, INT64_MAX, &n)) return false;
      opt->seed = uint64_t(n);
    } else if (k == "--random-plies") {
      if (!number(k, v, 0, MaxRandomPlies - 1, &n)) return false;
      opt->randomPlies = int(n);
    } else if (k == "--opening-bound") {
      if (!number(k, v, 0, 1000000, &n)) return false;
      opt->openingBound = int(n);
    } else if (k == "--hash") {
      if (!number(k, v, 1, INT32_MAX, &n)) return false;
      opt->hash = int(n);
    } else if (k == "--option") {
      EngineOption o;
      if (!parse_engine_option(v.c_str(), &o)) return refuse("bad --option " + v + " (want NAME=VALUE)");
      opt->engineOptions.push_back(o);
    } else if (k == "--from") {
      if (!number(k, v, 0, INT64_MAX / int64_t(sizeof(TrainRecord)), &n)) return false;
      opt->dumpFrom = n;
    } else if (k == "--count") {
      if (!number(k, v, 0, INT64_MAX, &n)) return false;
      opt->dumpCount = n;
    }
  }
  return true;
}

// A sitting as <out>.runs records it: "<time> engine <name> | evaluation <text> | arguments <flags>",
// with "| book <its positions>" and "| tablebases <what the folders held>" before the arguments where
// they were given.
struct Sitting {
  std::string when, engine, arguments;
  std::string book, tables, searchTables;  // empty where not given, or noted by an earlier version
  std::string program;                     // empty where an earlier version noted no digest
  Options opt;
  bool parsed = false;
};

// The arguments of a recorded sitting, split at the blanks between one flag's value and the next flag
// (a value such as "Use NNUE=true" has blanks of its own).
std::vector<std::string> split_arguments(const std::string& text) {
  static const char* const Flags[] = {"--out", "--workers", "--games", "--nodes", "--seed", "--random-plies",
                                      "--book", "--opening-bound", "--hash", "--tablebases", "--option"};
  std::vector<std::string> args;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    bool flag = std::find_if(std::begin(Flags), std::end(Flags), [&](const char* f) { return word == f; }) !=
                std::end(Flags);
    if (flag || args.empty() || args.size() % 2 == 1)
      args.push_back(word);
    else
      args.back() += " " + word;
    at = end + 1;
  }
  return args;
}

// An argument as a sitting's line writes it: as it is where it is one plain word, else in single quotes
// as a shell reads them, so that a value with blanks, ", " or " --option " in it reads back whole.
std::string quoted_argument(const std::string& arg) {
  bool plain = !arg.empty();
  for (char c : arg) plain = plain && (std::isalnum(uint8_t(c)) || std::strchr("-_./=:+@%", c));
  if (plain) return arg;
  std::string text = "'";
  for (char c : arg) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

// The arguments of a sitting's line: quoted as quoted_argument writes them where a word starts with a
// quote, else (an earlier version's line, written unquoted) split as split_arguments reads them.
std::vector<std::string> read_arguments(const std::string& text) {
  bool quoted = false;
  for (size_t i = 0; i < text.size(); i++) quoted = quoted || (text[i] == '\'' && (i == 0 || text[i - 1] == ' '));
  if (!quoted) return split_arguments(text);
  std::vector<std::string> args;
  std::string word;
  bool inWord = false, inQuotes = false;
  for (size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    if (inQuotes) {
      if (c == '\'') inQuotes = false;
      else word += c;
    } else if (c == ' ') {
      if (inWord) args.push_back(word), word.clear();
      inWord = false;
    } else {
      inWord = true;
      if (c == '\'') inQuotes = true;
      else if (c == '\\' && i + 1 < text.size()) word += text[++i];
      else word += c;
    }
  }
  if (inWord) args.push_back(word);
  return args;
}

// Takes the field " | <key> <text>" out of a sitting's engine part and gives its text (empty when there
// is none).
std::string take_field(std::string* engine, const char* key) {
  const std::string mark = std::string(" | ") + key + " ";
  const size_t at = engine->find(mark);
  if (at == std::string::npos) return "";
  size_t end = engine->find(" | ", at + mark.size());
  if (end == std::string::npos) end = engine->size();
  std::string text = engine->substr(at + mark.size(), end - at - mark.size());
  engine->erase(at, end - at);
  return text;
}

bool read_last_sitting(const std::string& path, Sitting* sitting) {
  FILE* f = open_regular_file(path.c_str(), nullptr);  // a FIFO there would block the run
  if (!f) return false;
  std::string last, line;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, f)) {
    line += buf;
    if (!line.empty() && line.back() == '\n') {
      last = line;
      line.clear();
    }
  }
  std::fclose(f);
  while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) last.pop_back();
  size_t from = last.find(" engine "), to = last.find(" | arguments");
  if (last.empty() || from == std::string::npos || to == std::string::npos) return false;
  sitting->when = last.substr(0, from);
  sitting->engine = last.substr(from + 1, to - from - 1);
  sitting->program = take_field(&sitting->engine, "program");
  sitting->searchTables = take_field(&sitting->engine, "search tablebases");
  sitting->tables = take_field(&sitting->engine, "tablebases");
  sitting->book = take_field(&sitting->engine, "book");
  sitting->arguments = to + 12 < last.size() ? last.substr(to + 13) : "";
  sitting->parsed = parse_arguments(read_arguments(sitting->arguments), &sitting->opt, false);
  return true;
}

std::string options_text(const std::vector<EngineOption>& options) {
  std::string text;
  for (const EngineOption& o : options) {
    const std::string item = o.name + "=" + o.value;  // quoted where the list's commas would blur it
    text += (text.empty() ? "" : ", ") + (item.find_first_of(",'") == std::string::npos ? item : quoted_argument(item));
  }
  return text.empty() ? "none" : text;
}

// The flags whose values decide the games, as each run would play them; an empty text when the two
// agree. --workers, --games and --out change only how many are played and by how many threads.
std::string differences(const Options& was, const Options& now) {
  std::string diff;
  auto note = [&diff](const char* flag, const std::string& a, const std::string& b) {
    if (a != b) diff += std::string(diff.empty() ? "" : "; ") + flag + " " + a + " then, " + b + " now";
  };
  note("--nodes", std::to_string(was.nodes), std::to_string(now.nodes));
  note("--seed", std::to_string(was.seed), std::to_string(now.seed));
  auto plies = [](int p) { return p < 0 ? std::string("(the generator's)") : std::to_string(p); };
  note("--random-plies", plies(was.randomPlies), plies(now.randomPlies));
  note("--opening-bound", std::to_string(was.openingBound), std::to_string(now.openingBound));
  note("--hash", std::to_string(was.hash), std::to_string(now.hash));
  bool sameBook = was.book == now.book;
  if (!sameBook && !was.book.empty() && !now.book.empty()) {
    std::error_code ec;
    sameBook = std::filesystem::equivalent(was.book, now.book, ec);
  }
  if (!sameBook) note("--book", was.book.empty() ? "(none)" : was.book, now.book.empty() ? "(none)" : now.book);
  note("--tablebases", was.tablebases.empty() ? "(none)" : was.tablebases,
       now.tablebases.empty() ? "(none)" : now.tablebases);
  // One by one: joined as one text, "A=x, B=y" given as one option reads as two.
  const bool sameOptions = std::equal(was.engineOptions.begin(), was.engineOptions.end(), now.engineOptions.begin(),
                                      now.engineOptions.end(), [](const EngineOption& a, const EngineOption& b) {
                                        return a.name == b.name && a.value == b.value;
                                      });
  if (!sameOptions)
    diff += std::string(diff.empty() ? "" : "; ") + "--option " + options_text(was.engineOptions) + " then, " +
            options_text(now.engineOptions) + " now";
  return diff;
}

// The files of a run, opened and checked before any game: everything the run refuses, it refuses
// with every file as it was.
struct RunFiles {
  std::string out, log, runs;
  bool outExisted = false, logExisted = false;
  std::string outMade, logMade;  // where a file the run made lies: a link given as its name leads there
  LockedFile* outFile = nullptr;
  LockedFile* logFile = nullptr;
  GameLog games;
  int64_t outSize = 0;
  bool programNoted = false;  // the last sitting names the digest of the program that played
};

void close_run_files(RunFiles* f, bool refused) {
  // A refused run takes back the empty files it made: only the very file it holds the lock of (one made
  // by a run that started at the same moment is that run's), where it was made and while the name given
  // still leads to it, so that a user's link given as the name stays. Removed while locked where the
  // system allows it, so that no other run can have opened it in between.
  auto release = [refused](LockedFile** file, const std::string& path, const std::string& made) {
    std::error_code ec;
    const bool remove = refused && *file && !made.empty() && locked_file_is(*file, path.c_str()) &&
                        locked_file_is(*file, made.c_str()) && !std::filesystem::is_symlink(made, ec);
    bool removed = remove && std::filesystem::remove(made, ec);
    locked_file_close(*file);
    *file = nullptr;
    if (remove && !removed) std::filesystem::remove(made, ec);
  };
  release(&f->logFile, f->log, f->logMade);
  release(&f->outFile, f->out, f->outMade);
}

LockedFile* open_locked(const std::string& path, const char* what) {
  LockResult result;
  LockedFile* f = locked_file_open(path.c_str(), &result);
  if (result == LOCK_HELD_ELSEWHERE)
    std::fprintf(stderr, "datagen: %s is being written by another run (it holds the file's lock)\n", path.c_str());
  else if (result == LOCK_NOT_REGULAR)
    std::fprintf(stderr, "datagen: %s %s is not a regular file\n", what, path.c_str());
  else if (!f)
    std::fprintf(stderr, "datagen: cannot open %s %s: %s\n", what, path.c_str(), std::strerror(errno));
  return f;
}

// Whether two sittings' "engine <name> | evaluation <text>" play the same games: the same evaluation
// and the same engine version. The rest of the name tells the build's instruction set, which searches
// alike on every variant.
bool same_engine(const std::string& a, const std::string& b) {
  auto key = [](const std::string& text) {
    size_t bar = text.find(" | evaluation ");
    std::string name = text.substr(0, bar);
    size_t version = name.find(' ', name.find(' ', 7) + 1);  // after "engine <name> <version>"
    return name.substr(0, version) + (bar == std::string::npos ? "" : text.substr(bar));
  };
  return key(a) == key(b);
}

// Returns 0 when the run may go on, else its exit code (the refusal printed).
int open_run_files(const Options& opt, RunFiles* f) {
  f->out = opt.out, f->log = opt.out + ".games", f->runs = opt.out + ".runs";
  // Two names of the run that lead to one file: its lock, taken under one name, would meet the run itself
  // under the other.
  const std::pair<const char*, const std::string*> own[] = {{"the output", &f->out}, {"the log", &f->log},
                                                            {"the sitting list", &f->runs}};
  for (size_t i = 0; i < 3; i++)
    for (size_t j = i + 1; j < 3; j++)
      if (same_file(*own[i].second, *own[j].second)) {
        std::fprintf(stderr,
                     "datagen: %s %s and %s %s lead to one file (a link); remove the link or give another --out\n",
                     own[i].first, own[i].second->c_str(), own[j].first, own[j].second->c_str());
        return 2;
      }
  std::error_code ec;
  if (std::filesystem::exists(f->runs, ec) && !std::filesystem::is_regular_file(f->runs, ec)) {
    std::fprintf(stderr, "datagen: the sitting list %s is not a regular file\n", f->runs.c_str());
    return 2;
  }
  f->outExisted = std::filesystem::exists(f->out, ec);
  f->logExisted = std::filesystem::exists(f->log, ec);
  // The log lies beside the name given: beside a link, nothing that writes the file under its own name
  // would see that a generator owns it. A run begun on a link before this check goes on.
  if (!f->logExisted && std::filesystem::is_symlink(f->out, ec)) {
    std::filesystem::path to = std::filesystem::read_symlink(f->out, ec);
    if (to.is_relative()) to = std::filesystem::path(f->out).parent_path() / to;
    std::fprintf(stderr, "datagen: %s is a symbolic link; give the file it names (%s) as --out\n", f->out.c_str(),
                 to.lexically_normal().string().c_str());
    return 2;
  }
  // A new run's sitting list is its own: one already there (notes, another run's list left behind)
  // would have this run's sittings mixed with lines it has no record of.
  if (!f->logExisted && std::filesystem::exists(f->runs, ec) && std::filesystem::file_size(f->runs, ec) > 0 && !ec) {
    std::fprintf(stderr,
                 "datagen: %s exists, but %s has no log %s: the sitting list is not this run's; move it away or give "
                 "another --out\n", f->runs.c_str(), f->out.c_str(), f->log.c_str());
    return 2;
  }
  uintmax_t size = f->outExisted ? std::filesystem::file_size(f->out, ec) : 0;
  if (f->outExisted && !ec && size > 0 && !f->logExisted) {
    std::fprintf(stderr,
                 "datagen: %s exists and has no log %s: it is not a file of this generator's; give a new --out\n",
                 f->out.c_str(), f->log.c_str());
    return 2;
  }
  if (!(f->outFile = open_locked(f->out, "the output"))) return close_run_files(f, true), 2;
  if (!f->outExisted) f->outMade = made_file_path(f->out);
  if (!(f->logFile = open_locked(f->log, "the log"))) return close_run_files(f, true), 2;
  if (!f->logExisted) f->logMade = made_file_path(f->log);
  std::string why;
  f->outSize = locked_file_size(f->outFile);
  if (f->outSize < 0 || !read_log(f->logFile, f->log, &f->games, &why)) {
    std::fprintf(stderr, "datagen: %s; the log is left as it is\n", why.empty() ? "cannot read the files" : why.c_str());
    return close_run_files(f, true), 1;
  }
  // An empty log beside records was lost or emptied, and cutting the records as a game cut short would
  // lose every game it listed. Only a first game cut short before its log line looks the same: one game.
  if (locked_file_size(f->logFile) == 0 && f->outSize > 0) {
    std::fprintf(stderr,
                 "datagen: the log %s is empty, but %s holds %" PRId64 " bytes of records: the log was lost or "
                 "emptied; put it back or give another --out (a first game that a stop cut short: remove both)\n",
                 f->log.c_str(), f->out.c_str(), f->outSize);
    return close_run_files(f, true), 1;
  }
  // Records past those of the logged games belong to the one game a stop cut short (games are
  // written one at a time, each before its log line). More than a game's worth is someone else's data.
  const int64_t logged = f->games.records * int64_t(sizeof(TrainRecord));
  if (f->outSize < logged) {
    std::fprintf(stderr, "datagen: %s holds %" PRId64 " bytes, fewer than the %" PRId64 " records its log %s lists\n",
                 f->out.c_str(), f->outSize, f->games.records, f->log.c_str());
    return close_run_files(f, true), 1;
  }
  if (f->outSize - logged > opt.maxPlies * int64_t(sizeof(TrainRecord))) {
    std::fprintf(stderr,
                 "datagen: %s holds %" PRId64 " bytes past the records of its logged games, more than one game "
                 "writes: they are not this generator's, and it will not cut them\n",
                 f->out.c_str(), f->outSize - logged);
    return close_run_files(f, true), 1;
  }
  return 0;
}

// A file the run writes or reads, and what it is to the run.
struct RunFile {
  std::string path;
  std::string what;
  const EngineOption* from;  // the option that names it, which may name it itself
};

// The files of a run: its own, the book, the tables of --tablebases or of a folder an option gives, and
// the network of EvalFile.
std::vector<RunFile> files_of_run(const Options& opt) {
  std::vector<RunFile> used = {{opt.out, "the output", nullptr}, {opt.out + ".games", "the log", nullptr},
                               {opt.out + ".runs", "the sitting list", nullptr}};
  if (!opt.book.empty()) used.push_back({opt.book, "the book", nullptr});
  // A folder, or every folder of a list of them.
  auto add_folder = [&used](const std::string& dirs, const char* what, const EngineOption* from) {
    for (const std::string& dir : folders_of(dirs)) {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.is_regular_file(ec)) used.push_back({entry.path().string(), what, from});
    }
  };
  add_folder(opt.tablebases, "a tablebase file", nullptr);
  for (const EngineOption& o : opt.engineOptions) {
    if (same_name(o.name.c_str(), "EvalFile") && o.value != "<embedded>" && o.value != "<empty>" && !o.value.empty())
      used.push_back({o.value, "the network", &o});
    add_folder(o.value, "a file of the folder another option gives", &o);
  }
  return used;
}

// An engine option whose value names a file of the run ("Debug Log File" writes the engine's lines
// into it) is refused before any engine is made. Returns 0, or the exit code with the files closed.
int refuse_options_naming_run_files(const Options& opt, RunFiles* f) {
  const std::vector<RunFile> used = files_of_run(opt);
  for (const EngineOption& o : opt.engineOptions)
    for (const RunFile& n : used)
      if (n.from != &o && !o.value.empty() && o.value != "<empty>" && same_file(o.value, n.path)) {
        std::fprintf(stderr, "datagen: --option %s=%s names %s %s, a file of this run; give another file\n",
                     o.name.c_str(), o.value.c_str(), n.what.c_str(), n.path.c_str());
        return close_run_files(f, true), 2;
      }
  return 0;
}

// Standard output or error that is a file of the run (a slip: ">> out.games 2>&1" for ">> run.log
// 2>&1") would put the run's messages among its lines. Checked before anything is written; the
// refusal goes to the other stream where that one is not a file of the run too. Returns 0 or 2.
int refuse_streams_into_run_files(const Options& opt) {
  std::vector<RunFile> used;
  if (!opt.dumpPath.empty())
    used = {{opt.dumpPath, "the dumped file", nullptr},
            {opt.dumpPath + ".games", "the log of the dumped file", nullptr},
            {opt.dumpPath + ".runs", "the sitting list of the dumped file", nullptr}};
  else if (!opt.out.empty()) used = files_of_run(opt);
  const RunFile* into[3] = {};
  for (int stream : {1, 2})
    for (const RunFile& n : used)
      if (!into[stream] && standard_stream_is_file(stream, n.path)) into[stream] = &n;
  for (int stream : {1, 2})
    if (into[stream]) {
      const int other = 3 - stream;
      if (!into[other])
        std::fprintf(other == 1 ? stdout : stderr,
                     "datagen: standard %s is %s %s, a file of this run: its messages would go into it; send it "
                     "elsewhere\n", stream == 1 ? "output" : "error", into[stream]->what.c_str(),
                     into[stream]->path.c_str());
      return 2;
    }
  return 0;
}

// Returns 0 when this sitting plays the games of the file's earlier ones, else its exit code (the
// refusal printed, the files closed).
int check_sitting(const Options& opt, const EngineIdentity& id, RunFiles* f) {
  // A sitting that would play other games than the file's earlier ones mixes two runs in one file.
  Sitting last;
  if (!f->games.games.empty() && read_last_sitting(f->runs, &last)) {
    std::string engine = "engine " + id.name + " | evaluation " + id.evaluation;
    std::string diff = last.parsed ? differences(last.opt, opt) : "";
    // The same names can hold another book or other tables (edited, files added or lost, another
    // working folder): other openings, other game ends, which the sample of the first game need not reach.
    if (last.parsed && diff.empty() && !last.book.empty() && last.book != id.book)
      diff = "--book: " + last.book + " then, " + (id.book.empty() ? "none" : id.book) + " now";
    if (last.parsed && diff.empty() && !last.tables.empty() && !same_tables(last.tables, id.tables))
      diff = "--tablebases: " + last.tables + " then, " + (id.tables.empty() ? "none" : id.tables) + " now";
    if (last.parsed && diff.empty() && !last.searchTables.empty() &&
        !same_tables(last.searchTables, id.searchTables))
      diff = "--option: the search tablebases: " + last.searchTables + " then, " +
             (id.searchTables.empty() ? "none" : id.searchTables) + " now";
    if (!last.parsed || !diff.empty() || !same_engine(last.engine, engine)) {
      const char* advice = "give that sitting's arguments (--workers and --games may change) or another --out";
      if (!last.parsed)
        std::fprintf(stderr, "datagen: %s: cannot read the arguments of the sitting of %s: %s\n", f->runs.c_str(),
                     last.when.c_str(), last.arguments.c_str());
      else if (!diff.empty())
        std::fprintf(stderr, "datagen: %s continues the sitting of %s, whose games this one would not play: %s; %s\n",
                     f->out.c_str(), last.when.c_str(), diff.c_str(), advice);
      else
        std::fprintf(stderr, "datagen: %s was played by %s (sitting of %s); this program plays with %s; %s\n",
                     f->out.c_str(), last.engine.c_str(), last.when.c_str(), engine.c_str(), advice);
      return close_run_files(f, true), 2;
    }
    // Another build names itself alike and may play the first moves alike, then search otherwise.
    f->programNoted = !last.program.empty();
    if (!last.program.empty() && last.program != id.program) {
      std::fprintf(stderr,
                   "datagen: %s was played by the generator of digest %s (sitting of %s); this program's digest is "
                   "%s; resume it with the program that played it (a copy kept for the run) or give another --out\n",
                   f->out.c_str(), last.program.c_str(), last.when.c_str(),
                   id.program.empty() ? "unknown" : id.program.c_str());
      return close_run_files(f, true), 2;
    }
  } else if (!f->games.games.empty()) {
    // The sample of the first game cannot tell every setting (another --hash or --tablebases plays its
    // first moves alike): without the sitting that played them, the games would be mixed unchecked.
    std::fprintf(stderr,
                 "datagen: %s names no sitting of the %zu logged games of %s, so these arguments cannot be checked "
                 "against theirs; put the list back (its line: <time> engine <name> | evaluation <text> | arguments "
                 "<flags>) or give another --out\n",
                 f->runs.c_str(), f->games.games.size(), f->out.c_str());
    return close_run_files(f, true), 2;
  }
  return 0;
}

// Whether this program, with this sitting's arguments, plays the file's games: the first positions of
// its first logged game that kept any are played again and compared with the records on disk (all but
// the result, which only the game's end tells). Another build of the engine has the same name and
// version, and its games would be mixed in without a word: where the sitting names no digest of the
// program that played, the whole game is played again, as two searches can part late in a game.
bool plays_the_same_games(const Shared* sh, RunFiles* f, std::string* why) {
  const GameLog& log = f->games;
  if (log.sampleGame < 0) return true;
  const size_t count = size_t(f->programNoted ? std::min<int64_t>(log.sampleRecords, 4) : log.sampleRecords);
  std::vector<TrainRecord> onDisk(count);
  if (!locked_file_read_at(f->outFile, log.sampleOffset * int64_t(sizeof(TrainRecord)), onDisk.data(),
                           count * sizeof(TrainRecord))) {
    *why = f->out + ": cannot read the records of game " + std::to_string(log.sampleGame);
    return false;
  }
  auto* p = new Player();
  p->moves.reserve(MaxGamePlies);
  bool opened = player_open(p, *sh->opt);
  int result = 0;
  GameOutcome outcome = opened ? play_game(p, sh, log.sampleGame, &result, count) : GAME_FAILED;
  size_t same = 0;
  while (outcome == GAME_PLAYED && same < std::min(count, p->recs.size())) {
    TrainRecord a = onDisk[same], b = p->recs[same];
    a.result = b.result = 0;
    if (std::memcmp(&a, &b, sizeof a)) break;
    same++;
  }
  engine_destroy(p->eng);
  delete p;
  if (same == count) return true;
  *why = !opened ? "not enough memory for an engine and its table"
                 : f->out + ": game " + std::to_string(log.sampleGame) + " played again by this program differs from " +
                       "its records on disk (from record " + std::to_string(log.sampleOffset + int64_t(same)) +
                       " on): the file was played by another build of the engine or with other settings; resume it " +
                       "with the program and arguments that played it (a copy kept for the run) or give another --out";
  return false;
}

// The sitting's line in <out>.runs: when it started, the engine and evaluation that play, the arguments.
bool note_sitting(const RunFiles& f, const EngineIdentity& id, int argc, char** argv) {
  char when[32];
  std::time_t now = std::time(nullptr);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  std::string line = std::string(when) + " engine " + id.name + " | evaluation " + id.evaluation +
                     (id.book.empty() ? "" : " | book " + id.book) +
                     (id.tables.empty() ? "" : " | tablebases " + id.tables) +
                     (id.searchTables.empty() ? "" : " | search tablebases " + id.searchTables) +
                     (id.program.empty() ? "" : " | program " + id.program) + " | arguments";
  for (int i = 1; i < argc; i++) line += " " + quoted_argument(argv[i]);
  line += "\n";
  LockedFile* runs = open_locked(f.runs, "the sitting list");
  if (!runs) return false;
  int64_t before = locked_file_size(runs);
  // After a line that a kill cut short the new one starts a line of its own.
  unsigned char* text = nullptr;
  size_t length = 0;
  if (before > 0 && locked_file_read_all(runs, &text, &length) && length && text[length - 1] != '\n')
    line = "\n" + line;
  std::free(text);
  bool ok = before >= 0 && locked_file_append(runs, line.data(), line.size());
  if (!ok) {
    std::fprintf(stderr, "datagen: cannot write %s: %s\n", f.runs.c_str(), std::strerror(errno));
    if (before >= 0) locked_file_truncate(runs, before);
  }
  locked_file_close(runs);
  return ok;
}

int dump(const Options& opt) {
  // Checked without waiting (a FIFO would wait for a writer), then opened again in binary mode.
  bool notRegular = false;
  FILE* f = open_regular_file(opt.dumpPath.c_str(), &notRegular);
  if (f) std::fclose(f), f = std::fopen(opt.dumpPath.c_str(), "rb");
  if (!f) {
    if (notRegular) std::fprintf(stderr, "datagen: %s is not a regular file\n", opt.dumpPath.c_str());
    else std::fprintf(stderr, "datagen: cannot open %s: %s\n", opt.dumpPath.c_str(), std::strerror(errno));
    return 1;
  }
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(opt.dumpPath, ec);
  TrainRecord r;
  auto* state = new Position();
  BoardState st[4] = {};
  int64_t shown = 0;
  const int64_t offset = opt.dumpFrom * int64_t(sizeof r);
  if (offset > LONG_MAX || std::fseek(f, long(offset), SEEK_SET) != 0)
    for (int64_t skipped = 0; skipped < opt.dumpFrom && std::fread(&r, sizeof r, 1, f) == 1;) skipped++;
  for (; shown < opt.dumpCount && std::fread(&r, sizeof r, 1, f) == 1; shown++) {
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
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) std::fprintf(stderr, "datagen: read error in %s\n", opt.dumpPath.c_str());
  // A tail shorter than a record is a write cut short or another file's bytes, never a record.
  const uint64_t tail = ec ? 0 : uint64_t(size % sizeof r);
  if (tail)
    std::fprintf(stderr,
                 "datagen: %s: its last %" PRIu64 " bytes are not a whole record (%" PRIu64 " records, then %" PRIu64
                 " bytes)\n", opt.dumpPath.c_str(), tail, uint64_t(size / sizeof r), tail);
  return failed || tail ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  open_missing_standard_streams();  // else a file opened later takes a closed stream's place
  fail_writes_past_size_limit();    // before the first write: the sitting list's line can meet the limit
  Options opt;
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Parsed quietly first: even a refusal of the flags must not write into a file of the run.
  const bool parsed = parse_arguments(args, &opt, false);
  if (int refused = refuse_streams_into_run_files(opt)) return refused;
  if (Options again; !parsed) return parse_arguments(args, &again, true), 2;
  // A flag given twice (a script that adds its own after the user's) would have one of them dropped
  // unseen; only --option is repeatable.
  for (size_t i = 0; i < args.size(); i += 2)
    for (size_t j = 0; j < i; j += 2)
      if (args[i] == args[j] && args[i] != "--option") {
        std::fprintf(stderr, "datagen: %s given twice\n", args[i].c_str());
        return 2;
      }
  // A flag of the other mode would be taken without effect.
  for (int i = 1; i < argc; i += 2) {
    const std::string k = argv[i];
    const bool dumpFlag = k == "--from" || k == "--count";
    if (!opt.dumpPath.empty() && k != "--dump" && !dumpFlag) {
      std::fprintf(stderr, "datagen: --dump takes --from and --count only, not %s\n", k.c_str());
      return 2;
    }
    if (opt.dumpPath.empty() && dumpFlag) {
      std::fprintf(stderr, "datagen: %s goes with --dump only\n", k.c_str());
      return 2;
    }
  }
  engine_init_tables();
  if (!opt.dumpPath.empty()) return dump(opt);
  if (opt.out.empty()) {
    std::fprintf(stderr,
                 "usage: vireo_datagen --out FILE [--workers W] [--games N] [--nodes N] [--seed S]"
                 " [--random-plies P] [--opening-bound CP] [--book FILE]\n"
                 "                     [--hash MB] [--tablebases DIR] [--option NAME=VALUE]\n"
                 "       vireo_datagen --dump FILE [--from I] [--count N]\n");
    return 2;
  }

  // One thread per engine makes a game depend on its seed alone; more would play other games each time.
  for (const EngineOption& o : opt.engineOptions)
    if (same_name(o.name.c_str(), "Threads") && o.value != "1") {
      std::fprintf(stderr, "datagen: --option %s=%s: every engine searches with one thread, so that a game can be "
                           "played again; give --workers for more\n", o.name.c_str(), o.value.c_str());
      return 2;
    }
  // Every worker's engine clears its table before its first game: tables beyond the machine's memory
  // would have the system end this run, or another program, in the middle.
  const uint64_t memory = physical_memory_bytes();
  if (memory && uint64_t(opt.workers) * uint64_t(opt.hash) > memory >> 20) {
    std::fprintf(stderr,
                 "datagen: --hash %d for each of %d workers is %" PRIu64 " MiB, more than the machine's %" PRIu64
                 " MiB of memory\n", opt.hash, opt.workers, uint64_t(opt.workers) * uint64_t(opt.hash), memory >> 20);
    return 2;
  }
  // The files first: a refused sitting must leave them as they were, and an engine made to check the
  // options could write into them (a debug log) before its settings are refused.
  RunFiles files;
  if (int refused = open_run_files(opt, &files)) return refused;
  if (int refused = refuse_options_naming_run_files(opt, &files)) return refused;
  Shared sh;
  sh.opt = &opt;
  EngineIdentity id;
  id.program = program_digest();
  if (!check_engine(opt, &id, &sh.tbUse50MoveRule)) return close_run_files(&files, true), 2;
  int tbPieces = 0, tbCount = 0;
  if (!opt.tablebases.empty()) {
    TbRegistry* tables = TB_create();
    tbCount = tables ? TB_init(tables, opt.tablebases.c_str()) : 0;
    tbPieces = tables ? TB_max_cardinality(tables) : 0;
    TB_destroy(tables);
    if (!tbCount) {
      std::fprintf(stderr, "datagen: no tablebase files in %s\n", opt.tablebases.c_str());
      return close_run_files(&files, true), 2;
    }
    id.tables = std::to_string(tbCount) + " tables, up to " + std::to_string(tbPieces) + " pieces (digest " +
                tables_digest(opt.tablebases) + ")";
  }
  if (!opt.book.empty()) {
    BookStatus status = opening_book_read(&sh.book, opt.book.c_str());
    if (status != BOOK_OK) {
      std::fprintf(stderr, "datagen: %s: %s\n", opt.book.c_str(),
                   status == BOOK_NOT_A_FILE ? "not a regular file"
                   : status == BOOK_EMPTY    ? "no usable position in the book"
                                             : "cannot open the book");
      return close_run_files(&files, true), 2;
    }
    uint64_t digest = 0xcbf29ce484222325;  // FNV-1a over the positions, each with its end
    for (const std::string& fen : sh.book.fens)
      for (size_t i = 0; i <= fen.size(); i++) digest = (digest ^ uint8_t(i < fen.size() ? fen[i] : '\n')) * 0x100000001b3;
    char text[64];
    std::snprintf(text, sizeof text, "%zu positions (digest %016" PRIx64 ")", sh.book.fens.size(), digest);
    id.book = text;
    if (sh.book.unreadable || sh.book.tooLong)
      std::printf("datagen: %s: %d unreadable and %d overlong lines skipped\n", opt.book.c_str(), sh.book.unreadable,
                  sh.book.tooLong);
  }

  if (int refused = check_sitting(opt, id, &files)) return refused;
  std::string why;
  if (!plays_the_same_games(&sh, &files, &why)) {
    std::fprintf(stderr, "datagen: %s\n", why.c_str());
    return close_run_files(&files, true), 2;
  }
  if (!note_sitting(files, id, argc, argv)) return close_run_files(&files, true), 1;
  // Only now that the run goes on: a torn last log line and the records of a game cut short go.
  const int64_t logged = files.games.records * int64_t(sizeof(TrainRecord));
  const int64_t logSize = locked_file_size(files.logFile);
  if ((logSize > files.games.validBytes && !locked_file_truncate(files.logFile, files.games.validBytes)) ||
      (files.outSize > logged && !locked_file_truncate(files.outFile, logged))) {
    std::fprintf(stderr, "datagen: cannot cut %s back to its logged games: %s\n", files.out.c_str(),
                 std::strerror(errno));
    return close_run_files(&files, false), 1;
  }
  if (files.outSize > logged)
    std::printf("datagen: %" PRId64 " bytes of a game that a stop cut short dropped from %s\n", files.outSize - logged,
                files.out.c_str());
  sh.out = files.outFile, sh.log = files.logFile;
  sh.outPath = files.out, sh.logPath = files.log;
  sh.logBytes = files.games.validBytes;
  sh.done = std::move(files.games.games);
  sh.gamesDone = int64_t(sh.done.size());
  sh.gamesLeft = opt.games - (std::lower_bound(sh.done.begin(), sh.done.end(), opt.games) - sh.done.begin());
  sh.positions = files.games.records;

  std::printf("datagen: engine %s\ndatagen: evaluation %s\n", id.name.c_str(), id.evaluation.c_str());
  std::printf("datagen: %s, %d workers, %" PRId64 " nodes per move, seed %" PRIu64 ", resuming after %" PRId64
              " games / %" PRId64 " positions\n",
              opt.out.c_str(), opt.workers, opt.nodes, opt.seed, sh.gamesDone, sh.positions);
  for (const EngineOption& o : opt.engineOptions)
    std::printf("datagen: engine option %s=%s\n", o.name.c_str(), o.value.c_str());
  if (tbCount)
    std::printf("datagen: tablebases %s: %d tables, up to %d pieces, fifty-move rule %s\n", opt.tablebases.c_str(),
                tbCount, tbPieces, sh.tbUse50MoveRule ? "applied" : "ignored");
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
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (stopRequested) stop_searches(&sh);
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
  close_run_files(&files, false);
  std::printf("datagen: stopped with %" PRId64 " games and %" PRId64 " positions on disk; this run: %" PRId64
              " games, %" PRId64 " ended by the tablebases\n",
              sh.gamesDone, sh.positions, sh.gamesThisRun, sh.tablebaseGames);
  if (sh.failed) return 1;
  // A script that waits on "--games N" must not take a stopped run for a finished one.
  if (opt.games && sh.gamesLeft > 0) {
    std::fprintf(stderr, "datagen: %s the %" PRId64 " games asked for: %" PRId64 " of them still to play; the same "
                 "command goes on with them\n", stopRequested ? "stopped before" : "engine errors dropped some of",
                 opt.games, sh.gamesLeft);
    return stopRequested ? 3 : 1;
  }
  return 0;
}
