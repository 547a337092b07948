// Self-play data generator: several engine processes play games against themselves at a fixed node
// budget per move from randomised openings, and every kept position is appended to a training file
// (32-byte records, see record.h and README.md) together with its search score and the game's result.
//
//   vireo_datagen --engine build/vireo --out /path/data.bin [--workers 7] [--games 0] [--nodes 6000]
//                 [--seed 1] [--random-plies 8] [--opening-bound 300] [--hash 16] [--option NAME=VALUE]
//   vireo_datagen --dump /path/data.bin [--count 20] [--from 0]
//
// Game g is played from an opening drawn with a generator seeded from (seed, g), so a run is
// reproducible from its seed: the same games are played whatever the number of workers, only the order
// in which they reach the file differs. A log next to the output (<out>.games) lists the finished games;
// restarting with the same arguments skips them and continues the sequence. Stop with Ctrl-C or SIGTERM:
// games still in progress are dropped, finished ones are all on disk. --option (repeatable) sets an
// engine option on every engine, for example "Use NNUE=true" to label the data with the network's games.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/uci_process.h"
#include "core/clock.h"
#include "datagen/record.h"
#include "engine/startup.h"
#include "movegen/movegen.h"

namespace {

struct Options {
  std::string engine = "build/vireo", out;
  int workers = 7;
  int64_t games = 0;  // 0: until stopped
  int nodes = 6000;
  uint64_t seed = 1;
  int randomPlies = 8;     // plus 0 or 1 more, so that both colours start to move
  int openingBound = 300;  // centipawns; openings scored beyond it are drawn again
  int hash = 16;
  std::vector<EngineOption> uciOptions;
  int maxPlies = 400;
  int minPieces = 6;  // positions with fewer pieces are left out (tablebase territory)
};

constexpr int MateScore = 32000;

std::atomic<bool> stopRequested{false};
void on_signal(int) { stopRequested = true; }

uint64_t splitmix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

struct Shared {
  const Options* opt;
  std::mutex lock;
  FILE* out = nullptr;
  FILE* log = nullptr;
  std::vector<uint8_t> done;  // by game index, from the log of an earlier run
  int64_t nextGame = 0;
  int64_t gamesDone = 0, gamesThisRun = 0, positions = 0, positionsThisRun = 0;
  int64_t results[3] = {};  // white wins, draws, black wins (this run)
  int64_t engineErrors = 0;
};

// Next game index not finished by an earlier run; -1 when the requested number is reached.
int64_t take_game(Shared* sh) {
  std::lock_guard<std::mutex> g(sh->lock);
  while (sh->nextGame < int64_t(sh->done.size()) && sh->done[size_t(sh->nextGame)]) sh->nextGame++;
  if (sh->opt->games && sh->nextGame >= sh->opt->games) return -1;
  return sh->nextGame++;
}

std::string move_text(Move m) {
  char buf[8];
  return uci_move(buf, m, 0);
}

bool insufficient_material(const Position* pos) {
  if (pieces_p(pos, PAWN) || pieces_p(pos, ROOK) || pieces_p(pos, QUEEN)) return false;
  return popcount(pieces(pos)) <= 3;
}

struct SearchResult {
  bool ok = false;
  int score = 0;  // side to move, centipawns; +-MateScore for a mate
  std::string best;
};

void scan_info(const std::string& line, void* ctx) {
  auto* r = static_cast<SearchResult*>(ctx);
  size_t p = line.find(" score ");
  if (line.rfind("info", 0) != 0 || p == std::string::npos) return;
  const char* s = line.c_str() + p + 7;
  if (!std::strncmp(s, "cp ", 3)) r->score = std::atoi(s + 3);
  else if (!std::strncmp(s, "mate ", 5)) r->score = std::atoi(s + 5) > 0 ? MateScore : -MateScore;
}

SearchResult search(UciProcess* e, const std::string& moves, int nodes) {
  SearchResult r;
  if (!uci_send(e, "position startpos moves" + moves) || !uci_send(e, "go nodes " + std::to_string(nodes)))
    return r;
  std::string line;
  if (!uci_wait_for(e, "bestmove", now_ms() + 60000, &line, scan_info, &r)) return r;
  r.best = line.substr(9);
  r.best = r.best.substr(0, r.best.find(' '));
  r.ok = true;
  return r;
}

bool engine_open(UciProcess* e, const Options& opt) {
  if (!uci_start(e, opt.engine)) return false;
  uci_send(e, "uci");
  if (!uci_wait_for(e, "uciok", now_ms() + 10000)) return false;
  uci_send(e, "setoption name Threads value 1");
  uci_send(e, "setoption name Hash value " + std::to_string(opt.hash));
  send_engine_options(e, opt.uciOptions);
  uci_send(e, "isready");
  return uci_wait_for(e, "readyok", now_ms() + 30000);
}

// Plays game gameIdx; fills recs and returns the result for White (1, 0, -1), or -2 when the engine
// failed or a stop was requested.
int play_game(UciProcess* e, const Options& opt, int64_t gameIdx, std::vector<TrainRecord>* recs) {
  recs->clear();
  std::mt19937_64 rng(splitmix(opt.seed * 0x100000001B3ull ^ splitmix(uint64_t(gameIdx))));
  uci_send(e, "ucinewgame");
  uci_send(e, "isready");
  if (!uci_wait_for(e, "readyok", now_ms() + 30000)) return -2;

  auto* state = new Position();
  auto* stack = new BoardState[opt.maxPlies + 64]();
  Position* pos = state;
  std::vector<Key> keys;
  std::string moves;
  SearchResult first;

  // The opening: random legal plies, drawn again while they end the game or leave it too one-sided.
  for (int attempt = 0;; attempt++) {
    pos->st = &stack[0];
    pos_set(pos, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0);
    keys.assign(1, pos->st->key);
    moves.clear();
    int plies = opt.randomPlies + int(rng() & 1);
    bool dead = false;
    for (int i = 0; i < plies && !dead; i++) {
      ExtMove list[MAX_MOVES];
      ExtMove* end = generate_legal(pos, list);
      if (end == list) { dead = true; break; }
      Move m = list[rng() % uint64_t(end - list)].move;
      moves += ' ';
      moves += move_text(m);
      do_move(pos, m, gives_check(pos, pos->st, m));
      keys.push_back(pos->st->key);
    }
    ExtMove list[MAX_MOVES];
    if (dead || generate_legal(pos, list) == list) continue;
    first = search(e, moves, opt.nodes);
    if (!first.ok) { delete[] stack; delete state; return -2; }
    if (std::abs(first.score) <= opt.openingBound || attempt >= 100) break;
  }

  int result = 0;
  int winRun = 0, drawRun = 0;
  for (;;) {
    if (stopRequested) { result = -2; break; }
    ExtMove list[MAX_MOVES];
    ExtMove* end = generate_legal(pos, list);
    if (end == list) {
      result = checkers(pos) ? (pos->sideToMove == WHITE ? -1 : 1) : 0;
      break;
    }
    if (pos->st->rule50 >= 100 || insufficient_material(pos)) { result = 0; break; }
    int reps = 0;
    for (size_t i = 0; i + 1 < keys.size(); i++) reps += keys[i] == keys.back();
    if (reps >= 2 || int(pos->st - stack) >= opt.maxPlies) { result = 0; break; }

    SearchResult sr = first.ok ? first : search(e, moves, opt.nodes);
    first.ok = false;
    if (!sr.ok) { result = -2; break; }
    Move m = MOVE_NONE;
    for (ExtMove* l = list; l < end; l++)
      if (move_text(l->move) == sr.best) m = l->move;
    if (!m) { result = -2; break; }

    Color us = pos->sideToMove;
    int whiteScore = us == WHITE ? sr.score : -sr.score;
    bool mate = std::abs(sr.score) >= MateScore;
    if (!checkers(pos) && !is_capture_or_promotion(pos, m) && !mate && popcount(pieces(pos)) >= opt.minPieces) {
      TrainRecord r;
      record_pack_board(&r, pos->board);
      r.score = int16_t(std::clamp(sr.score, -MateScore + 1, MateScore - 1));
      r.result = 0;
      r.stm = uint8_t(us);
      r.ply = uint16_t(pos->st - stack);
      r.rule50 = pos->st->rule50;
      r.castling = pos->st->castlingRights;
      recs->push_back(r);
    }

    // Adjudication: both sides agreeing on a decisive score for eight plies wins; a long stretch of
    // level scores late in the game draws.
    winRun = std::abs(whiteScore) >= 1000 && (winRun == 0 || (whiteScore > 0) == (winRun > 0))
                 ? (whiteScore > 0 ? std::abs(winRun) + 1 : -(std::abs(winRun) + 1))
                 : 0;
    drawRun = pos->st - stack >= 80 && std::abs(whiteScore) <= 10 ? drawRun + 1 : 0;
    moves += ' ';
    moves += sr.best;
    do_move(pos, m, gives_check(pos, pos->st, m));
    keys.push_back(pos->st->key);
    if (std::abs(winRun) >= 8) { result = winRun > 0 ? 1 : -1; break; }
    if (drawRun >= 12) { result = 0; break; }
  }
  delete[] stack;
  delete state;
  if (result == -2) return -2;
  for (TrainRecord& r : *recs) r.result = int8_t(r.stm == WHITE ? result : -result);
  return result;
}

void worker(Shared* sh) {
  const Options& opt = *sh->opt;
  UciProcess e;
  bool open = false;
  std::vector<TrainRecord> recs;
  while (!stopRequested) {
    if (!open) {
      open = engine_open(&e, opt);
      if (!open) {
        std::fprintf(stderr, "datagen: cannot start engine %s\n", opt.engine.c_str());
        uci_stop(&e);
        stopRequested = true;
        break;
      }
    }
    int64_t g = take_game(sh);
    if (g < 0) break;
    int res = play_game(&e, opt, g, &recs);
    if (res == -2) {
      if (stopRequested) break;
      // The engine failed: the game is not logged (a later run plays it again) and the engine restarts.
      std::lock_guard<std::mutex> lk(sh->lock);
      sh->engineErrors++;
      std::fprintf(stderr, "datagen: engine failed in game %" PRId64 ", restarting it\n", g);
      uci_stop(&e);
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
  if (open) uci_stop(&e);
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
    std::string fen = record_fen(&r);
    const char* err = fen_error(fen.c_str(), 0);
    char back[128] = "";
    if (!err) {
      state->st = &st[0];
      pos_set(state, fen.c_str(), 0);
      pos_fen(state, back);
    }
    std::printf("%s | score %d result %d ply %u%s%s%s\n", fen.c_str(), r.score, r.result, r.ply,
                err ? " BAD: " : "", err ? err : "", !err && checkers(state) ? " IN CHECK" : "");
  }
  delete state;
  std::fclose(f);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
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
    else if (k == "--random-plies") opt.randomPlies = std::atoi(v);
    else if (k == "--opening-bound") opt.openingBound = std::atoi(v);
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
                 " [--random-plies P] [--opening-bound CP] [--hash MB]\n"
                 "                     [--option NAME=VALUE]\n"
                 "       vireo_datagen --dump FILE [--from I] [--count N]\n");
    return 2;
  }

  if (!engine_offers_options(opt.engine, opt.uciOptions, "engine")) return 2;

  Shared sh;
  sh.opt = &opt;
  std::string logPath = opt.out + ".games";
  int64_t logged = read_log(logPath, &sh.done, &sh.gamesDone);
  if (logged < 0) { std::fprintf(stderr, "datagen: unreadable log %s\n", logPath.c_str()); return 1; }
  // Records past those of the logged games belong to a game cut short by a stop: drop them.
  struct stat stt;
  if (stat(opt.out.c_str(), &stt) == 0) {
    if (int64_t(stt.st_size) < logged * 32) {
      std::fprintf(stderr, "datagen: %s is shorter than its log says; refusing to append\n", opt.out.c_str());
      return 1;
    }
    if (int64_t(stt.st_size) != logged * 32 && truncate(opt.out.c_str(), off_t(logged * 32)) != 0) {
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

  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  std::vector<std::thread> threads;
  for (int w = 0; w < opt.workers; w++) threads.emplace_back(worker, &sh);
  std::atomic<int> running{opt.workers};
  std::thread reporter([&] {
    TimePoint start = now_ms(), last = start;
    while (running > 0) {
      usleep(200000);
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
  return 0;
}
