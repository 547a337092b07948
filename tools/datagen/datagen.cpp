// Self-play data generator: several engine processes play games against themselves at a fixed node
// budget per move from generated openings, and every kept position is appended to a training file
// (32-byte records, see record.h and README.md) together with its search score and the game's result.
//
//   vireo_datagen --engine build/vireo --out /path/data.bin [--workers 7] [--games 0] [--nodes 6000]
//                 [--seed 1] [--random-plies 8] [--opening-bound 300] [--book FILE] [--hash 16]
//                 [--option NAME=VALUE]
//   vireo_datagen --dump /path/data.bin [--count 20] [--from 0]
//
// Game g is played from the opening of index g that the engine's opening generator gives for the
// seed, so a run is reproducible from its seed: the same games are played whatever the number of
// workers, only the order in which they reach the file differs. A log next to the output
// (<out>.games) lists the finished games; restarting with the same arguments skips them and continues
// the sequence. Stop with Ctrl-C or SIGTERM: games still in progress are dropped, finished ones are
// all on disk. --option (repeatable) sets an engine option on every engine, for example
// "Use NNUE=true" to label the data with the network's games.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/referee.h"
#include "common/uci_driver.h"
#include "core/clock.h"
#include "datagen/record.h"
#include "engine/genfens.h"
#include "engine/startup.h"
#include "movegen/movegen.h"

namespace {

struct Options {
  std::string engine = "build/vireo", out, book;
  int workers = 7;
  int64_t games = 0;  // 0: until stopped
  int nodes = 6000;
  uint64_t seed = 1;
  int randomPlies = -1;    // plus 0 or 1 more, so that both colours start to move; -1: the generator's choice
  int openingBound = 300;  // centipawns of the generator's capture search
  int hash = 16;
  std::vector<EngineOption> uciOptions;
  int maxPlies = 400;
  int minPieces = 6;  // positions with fewer pieces are left out (tablebase territory)
};

std::atomic<bool> stopRequested{false};
void on_signal(int) { stopRequested = true; }

struct Shared {
  const Options* opt;
  OpeningBook book;
  std::mutex lock;
  FILE* out = nullptr;
  FILE* log = nullptr;
  std::vector<uint8_t> done;  // by game index, from the log of an earlier run
  int64_t nextGame = 0;
  int64_t gamesDone = 0, gamesThisRun = 0, positions = 0, positionsThisRun = 0;
  int64_t results[3] = {};  // white wins, draws, black wins (this run)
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

bool engine_open(UciDriver* e, const Options& opt) {
  if (!e->start({opt.engine}, CHILD_ERRORS_DISCARDED)) return false;
  e->send("uci");
  if (!e->expect("uciok", 10000)) return false;
  e->send("setoption name Threads value 1");
  e->send("setoption name Hash value " + std::to_string(opt.hash));
  send_engine_options(e, opt.uciOptions);
  e->send("isready");
  return e->expect("readyok", 30000);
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

enum GameOutcome { GAME_PLAYED, GAME_NO_OPENING, GAME_FAILED };

// Plays game gameIdx; fills recs and *result (for White: 1, 0, -1). GAME_FAILED when the engine
// failed or a stop was requested.
GameOutcome play_game(UciDriver* e, const Shared* sh, int64_t gameIdx, std::vector<TrainRecord>* recs, int* result) {
  const Options& opt = *sh->opt;
  recs->clear();
  std::string opening;
  if (!game_opening(sh, gameIdx, &opening)) return GAME_NO_OPENING;
  e->send("ucinewgame");
  e->send("isready");
  if (!e->expect("readyok", 30000)) return GAME_FAILED;

  auto* ref = new Referee();
  referee_start(ref, opening.c_str(), opt.maxPlies);
  // Both sides agreeing on a decisive score for eight plies wins; a long stretch of level scores late
  // in the game draws.
  Adjudication rules;
  rules.winScore = 1000, rules.winPlies = 8;
  rules.drawScore = 10, rules.drawPlies = 12, rules.drawFromPly = 80;
  referee_set_adjudication(ref, rules);
  GameOutcome outcome = GAME_PLAYED;
  while (referee_check_end(ref) == END_NONE) {
    if (stopRequested) { outcome = GAME_FAILED; break; }
    SearchReport sr;
    if (!e->send(referee_position_command(ref)) || !e->send("go nodes " + std::to_string(opt.nodes)) ||
        !read_search(e, 60000, &sr)) {
      outcome = GAME_FAILED;
      break;
    }
    Move m = referee_legal_move(ref, sr.bestmove);
    if (!m) { outcome = GAME_FAILED; break; }
    int score = !sr.scored ? 0 : !sr.mate ? sr.value : sr.value > 0 ? MateScoreCp : -MateScoreCp;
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
      recs->push_back(r);
    }
    referee_report_score(ref, score);
    referee_play(ref, m);
  }
  *result = ref->result == RESULT_WHITE_WINS ? 1 : ref->result == RESULT_BLACK_WINS ? -1 : 0;
  delete ref;
  if (outcome != GAME_PLAYED) return outcome;
  for (TrainRecord& r : *recs) r.result = int8_t(r.stm == WHITE ? *result : -*result);
  return GAME_PLAYED;
}

void worker(Shared* sh) {
  const Options& opt = *sh->opt;
  UciDriver e;
  bool open = false;
  std::vector<TrainRecord> recs;
  while (!stopRequested) {
    if (!open) {
      open = engine_open(&e, opt);
      if (!open) {
        std::fprintf(stderr, "datagen: cannot start engine %s\n", opt.engine.c_str());
        sh->failed = true;
        stopRequested = true;
        break;
      }
    }
    int64_t g = take_game(sh);
    if (g < 0) break;
    int res = 0;
    GameOutcome outcome = play_game(&e, sh, g, &recs, &res);
    if (outcome == GAME_NO_OPENING) {
      // The same game would find none on a restart either: the book or the bound leave too little.
      std::fprintf(stderr, "datagen: the opening generator found no opening for game %" PRId64 "\n", g);
      sh->failed = true;
      stopRequested = true;
      break;
    }
    if (outcome == GAME_FAILED) {
      if (stopRequested) break;
      // The engine failed: the game is not logged (a later run plays it again) and the engine restarts.
      std::lock_guard<std::mutex> lk(sh->lock);
      sh->engineErrors++;
      std::fprintf(stderr, "datagen: engine failed in game %" PRId64 ", restarting it\n", g);
      e.stop();
      open = false;
      continue;
    }
    std::lock_guard<std::mutex> lk(sh->lock);
    if (!recs.empty()) std::fwrite(recs.data(), sizeof(TrainRecord), recs.size(), sh->out);
    std::fflush(sh->out);
    std::fprintf(sh->log, "%" PRId64 " %zu %d\n", g, recs.size(), res);
    std::fflush(sh->log);
    sh->gamesDone++, sh->gamesThisRun++;
    sh->positions += int64_t(recs.size()), sh->positionsThisRun += int64_t(recs.size());
    sh->results[1 - res]++;
  }
  e.stop();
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
    if (k == "--engine") opt.engine = v;
    else if (k == "--out") opt.out = v;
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
    else if (k == "--option") {
      EngineOption o;
      if (!parse_engine_option(v, &o)) { std::fprintf(stderr, "bad --option %s (want NAME=VALUE)\n", v); return 2; }
      opt.uciOptions.push_back(o);
    }
    else if (k == "--dump") dumpPath = v;
    else if (k == "--from") dumpFrom = std::atoll(v);
    else if (k == "--count") dumpCount = std::atoll(v);
    else { std::fprintf(stderr, "unknown option %s\n", k.c_str()); return 2; }
  }
  engine_init_tables();
  if (dumpPath) return dump(dumpPath, dumpFrom, dumpCount);
  if (opt.out.empty()) {
    std::fprintf(stderr,
                 "usage: vireo_datagen --engine PATH --out FILE [--workers W] [--games N] [--nodes N] [--seed S]"
                 " [--random-plies P] [--opening-bound CP] [--book FILE]\n"
                 "                     [--hash MB] [--option NAME=VALUE]\n"
                 "       vireo_datagen --dump FILE [--from I] [--count N]\n");
    return 2;
  }

  if (!engine_offers_options(opt.engine, opt.uciOptions, "engine")) return 2;

  Shared sh;
  sh.opt = &opt;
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
  std::printf("datagen: %s, %d workers, %d nodes per move, seed %" PRIu64 ", resuming after %" PRId64
              " games / %" PRId64 " positions\n",
              opt.out.c_str(), opt.workers, opt.nodes, opt.seed, sh.gamesDone, sh.positions);
  for (const EngineOption& o : opt.uciOptions)
    std::printf("datagen: engine option %s=%s\n", o.name.c_str(), o.value.c_str());
  std::fflush(stdout);

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::vector<std::thread> threads;
  for (int w = 0; w < opt.workers; w++) threads.emplace_back(worker, &sh);
  std::atomic<int> running{opt.workers};
  std::thread reporter([&] {
    TimePoint start = now_ms(), last = start;
    while (running > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      TimePoint now = now_ms();
      if (now - last < 30000 && running > 0) continue;
      last = now;
      std::lock_guard<std::mutex> lk(sh.lock);
      double secs = double(now - start) / 1000.0;
      double pps = double(sh.positionsThisRun) / std::max(secs, 1e-3);
      double gps = double(sh.gamesThisRun) / std::max(secs, 1e-3);
      std::string eta = "until stopped";
      if (opt.games && gps > 0) {
        double left = double(opt.games - sh.gamesDone) / gps;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.0f min left", left / 60);
        eta = buf;
      }
      std::printf("[%6.0fs] games %" PRId64 " (run %" PRId64 ": +%" PRId64 " =%" PRId64 " -%" PRId64
                  ") positions %" PRId64 " (%.0f/s, %.2f games/s) engine errors %" PRId64 ", %s\n",
                  secs, sh.gamesDone, sh.gamesThisRun, sh.results[0], sh.results[1], sh.results[2], sh.positions,
                  pps, gps, sh.engineErrors, eta.c_str());
      std::fflush(stdout);
    }
  });
  for (auto& t : threads) t.join();
  running = 0;
  reporter.join();
  std::fclose(sh.out);
  std::fclose(sh.log);
  std::printf("datagen: stopped with %" PRId64 " games and %" PRId64 " positions on disk\n", sh.gamesDone,
              sh.positions);
  return sh.failed ? 1 : 0;
}
