// A small match runner: plays the engine against itself (or another UCI engine) through the protocol
// under a real clock, and checks every move for legality and every clock for flag falls. It reports
// illegal moves, losses on time, crashes and hangs, which must all be zero, and the result with its
// Elo difference and 95% error bar.
//
//   vireo_match --engine build/vireo [--engine2 other] --games 20 --tc 10+0.1 --threads 1 --hash 16
//               --concurrency 2 --seed 1 [--option1 "Skill Level=5"] [--option2 ...] [--option ...]
//               [--opening-plies 6] [--record moves.txt] [--machine]
//
// Games come in pairs: both games of a pair start from the same random opening with the colours
// swapped, so the pair results (pentanomial counts) give a tighter error bar than single games.
// --option NAME=VALUE applies to both engines, --option1/--option2 to one; all are repeatable and are
// checked against the options the engine lists. An engine that offers "Skill Seed" and was not given
// one gets a different seed every game (from --seed and the game number), so that weakened play
// differs between games but a match is reproducible.
// --record FILE writes one line per move: game, ply, side to move, the mover's last reported score
// ("cp N" or "mate N"), the material on the board (pawn 1, minor 3, rook 5, queen 9, both sides) and
// the game's result from the mover's point of view (w, d or l).
// --machine ends the output with one line of key=value pairs for scripts.
#include <signal.h>
#include <strings.h>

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
#include "engine/startup.h"
#include "movegen/movegen.h"

namespace {

struct Options {
  std::string engine[2];
  std::vector<EngineOption> uciOptions[2];
  std::string recordPath;
  bool machine = false;
  int games = 10;
  int baseMs = 10000, incMs = 100;
  int threads = 1, hash = 16, concurrency = 1;
  unsigned seed = 1;
  int openingPlies = 6;
};

enum Outcome { WHITE_WINS, BLACK_WINS, DRAW };

struct GameResult {
  Outcome outcome = DRAW;
  std::string reason;
  int plies = 0;
  bool illegal = false, timeLoss = false, crash = false;
  int culprit = -1;  // engine index at fault
};

struct Totals {
  std::mutex lock;
  int score[2][3] = {};  // per engine: wins, draws, losses
  int illegal = 0, timeLosses = 0, crashes = 0, games = 0;
  int64_t minLeftMs = INT64_MAX;
  std::vector<int> halfPoints;  // engine 1's points x2 by game index, -1 while unplayed
  FILE* record = nullptr;
};

// The move lines of --record, kept per game and written when its result is known.
struct MoveRecord {
  int ply;
  Color stm;
  bool mate;
  int value;
  int material;
};

int board_material(const Position* pos) {
  return popcount(pieces_p(pos, PAWN)) + 3 * popcount(pieces_pp(pos, KNIGHT, BISHOP)) +
         5 * popcount(pieces_p(pos, ROOK)) + 9 * popcount(pieces_p(pos, QUEEN));
}

// The score of an "info" line for the first PV line; false when the line carries none.
bool parse_info_score(const std::string& line, bool* mate, int* value) {
  if (line.rfind("info", 0) != 0) return false;
  size_t mpv = line.find(" multipv ");
  if (mpv != std::string::npos && std::atoi(line.c_str() + mpv + 9) != 1) return false;
  size_t sc = line.find(" score ");
  if (sc == std::string::npos) return false;
  const char* p = line.c_str() + sc + 7;
  if (!std::strncmp(p, "cp ", 3)) *mate = false, *value = std::atoi(p + 3);
  else if (!std::strncmp(p, "mate ", 5)) *mate = true, *value = std::atoi(p + 5);
  else return false;
  return true;
}

bool insufficient_material(const Position* pos) {
  if (pieces_p(pos, PAWN) || pieces_p(pos, ROOK) || pieces_p(pos, QUEEN)) return false;
  return popcount(pieces(pos)) <= 3;
}

std::string move_text(Move m, bool chess960) {
  char buf[8];
  return uci_move(buf, m, chess960);
}

GameResult play_game(const Options& opt, int gameIdx, Totals* totals) {
  GameResult res;
  int whiteEngine = gameIdx % 2;  // engines swap colours every game
  UciProcess engines[2];
  for (int i = 0; i < 2; i++) {
    if (!uci_start(&engines[i], opt.engine[i])) {
      res.crash = true, res.culprit = i, res.reason = "could not start";
      return res;
    }
    std::vector<std::string> offered;
    if (!read_option_list(&engines[i], &offered)) {
      res.crash = true, res.culprit = i, res.reason = "no uciok";
      uci_stop(&engines[0]), uci_stop(&engines[1]);
      return res;
    }
    uci_send(&engines[i], "setoption name Threads value " + std::to_string(opt.threads));
    uci_send(&engines[i], "setoption name Hash value " + std::to_string(opt.hash));
    bool seedGiven = false;
    for (const EngineOption& o : opt.uciOptions[i]) {
      uci_send(&engines[i], "setoption name " + o.name + " value " + o.value);
      seedGiven = seedGiven || o.name == "Skill Seed";
    }
    if (!seedGiven && std::find(offered.begin(), offered.end(), "Skill Seed") != offered.end())
      uci_send(&engines[i], "setoption name Skill Seed value " +
                                   std::to_string((opt.seed * 100003u + unsigned(gameIdx) * 2u + unsigned(i)) %
                                                  2147483647u));
    uci_send(&engines[i], "ucinewgame");
    uci_send(&engines[i], "isready");
    if (!uci_wait_for(&engines[i], "readyok", now_ms() + 30000)) {
      res.crash = true, res.culprit = i, res.reason = "no readyok";
      uci_stop(&engines[0]), uci_stop(&engines[1]);
      return res;
    }
  }

  // The referee's own board.
  auto* state = new Position();
  auto* stack = new BoardState[1200]();
  Position* pos = state;
  pos->st = &stack[5];
  pos_set(pos, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0);
  std::vector<Key> keys{pos->st->key};
  std::string moves;

  // A few random opening plies, the same for both colour assignments of a pair of games.
  std::mt19937 rng(opt.seed * 7919u + unsigned(gameIdx / 2));
  for (int i = 0; i < opt.openingPlies; i++) {
    ExtMove list[MAX_MOVES];
    ExtMove* end = generate_legal(pos, list);
    if (end == list) break;
    Move m = list[rng() % unsigned(end - list)].move;
    moves += " " + move_text(m, false);
    do_move(pos, m, gives_check(pos, pos->st, m));
    keys.push_back(pos->st->key);
  }

  int64_t clock[2] = {opt.baseMs, opt.baseMs};  // by colour
  std::vector<MoveRecord> records;
  for (;;) {
    ExtMove list[MAX_MOVES];
    ExtMove* end = generate_legal(pos, list);
    if (end == list) {
      if (checkers(pos)) res.outcome = pos->sideToMove == WHITE ? BLACK_WINS : WHITE_WINS, res.reason = "mate";
      else res.outcome = DRAW, res.reason = "stalemate";
      break;
    }
    if (pos->st->rule50 >= 100) { res.outcome = DRAW, res.reason = "fifty moves"; break; }
    if (insufficient_material(pos)) { res.outcome = DRAW, res.reason = "insufficient material"; break; }
    int reps = 0;
    for (size_t i = 0; i + 1 < keys.size(); i++) reps += keys[i] == keys.back();
    if (reps >= 2) { res.outcome = DRAW, res.reason = "repetition"; break; }
    if (res.plies >= 600) { res.outcome = DRAW, res.reason = "move limit"; break; }

    Color us = pos->sideToMove;
    int idx = us == WHITE ? whiteEngine : 1 - whiteEngine;
    UciProcess* e = &engines[idx];
    uci_send(e, "position startpos moves" + moves);
    char go[160];
    std::snprintf(go, sizeof go, "go wtime %" PRId64 " btime %" PRId64 " winc %d binc %d", clock[WHITE], clock[BLACK],
                  opt.incMs, opt.incMs);
    TimePoint start = now_ms();
    uci_send(e, go);
    std::string line;
    // A generous grace beyond the clock tells a hang from a slow move; the flag itself is strict.
    bool got = false, haveScore = false, mate = false;
    int value = 0;
    for (TimePoint deadline = start + clock[us] + 5000; uci_read_line(e, &line, deadline);) {
      if (line.rfind("bestmove", 0) == 0) {
        got = true;
        break;
      }
      bool m;
      int v;
      if (parse_info_score(line, &m, &v)) haveScore = true, mate = m, value = v;
    }
    TimePoint used = now_ms() - start;
    if (!got) {
      bool dead = uci_exited(e);
      res.crash = true, res.culprit = idx, res.reason = dead ? "engine died" : "engine hung";
      res.outcome = us == WHITE ? BLACK_WINS : WHITE_WINS;
      break;
    }
    if (used > clock[us]) {
      res.timeLoss = true, res.culprit = idx, res.reason = "loss on time";
      res.outcome = us == WHITE ? BLACK_WINS : WHITE_WINS;
      break;
    }
    clock[us] = clock[us] - used + opt.incMs;
    {
      std::lock_guard<std::mutex> g(totals->lock);
      if (clock[us] - opt.incMs < totals->minLeftMs) totals->minLeftMs = clock[us] - opt.incMs;
    }
    std::string text = line.substr(9);
    text = text.substr(0, text.find(' '));
    Move m = MOVE_NONE;
    for (ExtMove* l = list; l < end; l++)
      if (move_text(l->move, false) == text) m = l->move;
    if (!m) {
      res.illegal = true, res.culprit = idx, res.reason = "illegal move " + text;
      res.outcome = us == WHITE ? BLACK_WINS : WHITE_WINS;
      break;
    }
    if (haveScore) records.push_back({res.plies, us, mate, value, board_material(pos)});
    moves += " " + text;
    do_move(pos, m, gives_check(pos, pos->st, m));
    keys.push_back(pos->st->key);
    res.plies++;
    if (pos->st - stack > 1150) {  // the referee's stack is long enough for the move limit
      res.outcome = DRAW, res.reason = "move limit";
      break;
    }
  }
  delete[] stack;
  delete state;
  uci_stop(&engines[0]);
  uci_stop(&engines[1]);

  std::lock_guard<std::mutex> g(totals->lock);
  totals->games++;
  totals->illegal += res.illegal, totals->timeLosses += res.timeLoss, totals->crashes += res.crash;
  int whiteScore = res.outcome == WHITE_WINS ? 0 : res.outcome == DRAW ? 1 : 2;
  totals->score[whiteEngine][whiteScore]++;
  totals->score[1 - whiteEngine][2 - whiteScore]++;
  int engine1Result = whiteEngine == 0 ? whiteScore : 2 - whiteScore;  // 0 win, 1 draw, 2 loss
  totals->halfPoints[size_t(gameIdx)] = 2 - engine1Result;
  if (totals->record) {
    for (const MoveRecord& r : records) {
      int whiteView = r.stm == WHITE ? whiteScore : 2 - whiteScore;
      std::fprintf(totals->record, "%d %d %c %s %d %d %c\n", gameIdx + 1, r.ply + opt.openingPlies,
                   r.stm == WHITE ? 'w' : 'b', r.mate ? "mate" : "cp", r.value, r.material, "wdl"[whiteView]);
    }
    std::fflush(totals->record);
  }
  const char* result = res.outcome == WHITE_WINS ? "1-0" : res.outcome == BLACK_WINS ? "0-1" : "1/2-1/2";
  std::printf("game %3d: engine %d white, %s (%s) after %d plies\n", gameIdx + 1, whiteEngine + 1, result,
              res.reason.c_str(), res.plies);
  std::fflush(stdout);
  return res;
}

double elo_of(double score) {
  score = std::clamp(score, 1e-6, 1 - 1e-6);
  return -400.0 * std::log10(1.0 / score - 1.0);
}

// Mean score, and the Elo difference with the half-width of its 95% interval, from per-unit scores
// (a game or a pair of games) given as values in [0, 1] with their counts.
struct EloEstimate {
  double score = 0, elo = 0, margin = 0;
  int units = 0;
};

EloEstimate elo_estimate(const double* values, const int* counts, int kinds) {
  EloEstimate est;
  double sum = 0;
  for (int k = 0; k < kinds; k++) est.units += counts[k], sum += values[k] * counts[k];
  if (!est.units) return est;
  est.score = sum / est.units;
  double var = 0;
  for (int k = 0; k < kinds; k++) var += counts[k] * (values[k] - est.score) * (values[k] - est.score);
  var /= est.units;
  double se = std::sqrt(var / est.units);
  if (est.score <= 0 || est.score >= 1) {  // no finite estimate: every unit was won (or lost)
    est.elo = est.score >= 1 ? INFINITY : -INFINITY;
    est.margin = INFINITY;
    return est;
  }
  est.elo = elo_of(est.score);
  est.margin = (elo_of(est.score + 1.96 * se) - elo_of(est.score - 1.96 * se)) / 2;
  return est;
}

bool parse_tc(const char* s, Options* opt) {
  double base = 0, inc = 0;
  if (std::sscanf(s, "%lf+%lf", &base, &inc) < 1) return false;
  opt->baseMs = int(base * 1000), opt->incMs = int(inc * 1000);
  return opt->baseMs > 0;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  Options opt;
  for (int i = 1; i < argc; i++) {
    std::string k = argv[i];
    if (k == "--machine") {
      opt.machine = true;
      continue;
    }
    if (i + 1 >= argc) { std::fprintf(stderr, "%s needs a value\n", k.c_str()); return 2; }
    const char* v = argv[++i];
    if (k == "--engine") opt.engine[0] = v;
    else if (k == "--engine2") opt.engine[1] = v;
    else if (k == "--games") opt.games = std::atoi(v);
    else if (k == "--tc") { if (!parse_tc(v, &opt)) { std::fprintf(stderr, "bad --tc %s\n", v); return 2; } }
    else if (k == "--threads") opt.threads = std::atoi(v);
    else if (k == "--hash") opt.hash = std::atoi(v);
    else if (k == "--concurrency") opt.concurrency = std::atoi(v);
    else if (k == "--seed") opt.seed = unsigned(std::atoi(v));
    else if (k == "--opening-plies") opt.openingPlies = std::atoi(v);
    else if (k == "--record") opt.recordPath = v;
    else if (k == "--option" || k == "--option1" || k == "--option2") {
      EngineOption o;
      if (!parse_engine_option(v, &o)) { std::fprintf(stderr, "bad %s %s (want NAME=VALUE)\n", k.c_str(), v); return 2; }
      if (k != "--option2") opt.uciOptions[0].push_back(o);
      if (k != "--option1") opt.uciOptions[1].push_back(o);
    }
    else { std::fprintf(stderr, "unknown option %s\n", k.c_str()); return 2; }
  }
  if (opt.engine[0].empty()) {
    std::fprintf(stderr, "usage: vireo_match --engine PATH [--engine2 PATH] [--games N] [--tc S+I] [--threads T]"
                         " [--hash MB] [--concurrency C] [--seed S] [--opening-plies P] [--option NAME=VALUE]"
                         " [--option1 NAME=VALUE] [--option2 NAME=VALUE] [--record FILE] [--machine]\n");
    return 2;
  }
  if (opt.engine[1].empty()) opt.engine[1] = opt.engine[0];
  engine_init_tables();
  for (int i = 0; i < 2; i++)
    if (!engine_offers_options(opt.engine[i], opt.uciOptions[i], "engine " + std::to_string(i + 1))) return 2;

  Totals totals;
  totals.halfPoints.assign(size_t(std::max(opt.games, 0)), -1);
  if (!opt.recordPath.empty() && !(totals.record = std::fopen(opt.recordPath.c_str(), "w"))) {
    std::fprintf(stderr, "cannot write %s\n", opt.recordPath.c_str());
    return 2;
  }
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < (opt.concurrency > 0 ? opt.concurrency : 1); w++)
    workers.emplace_back([&] {
      for (int g; (g = next++) < opt.games;) play_game(opt, g, &totals);
    });
  for (auto& t : workers) t.join();

  std::printf("\n%d games, tc %d+%d ms, %d thread(s), %d MB\n", totals.games, opt.baseMs, opt.incMs, opt.threads,
              opt.hash);
  if (totals.record) std::fclose(totals.record);
  for (int i = 0; i < 2; i++) {
    std::printf("engine %d: +%d =%d -%d", i + 1, totals.score[i][0], totals.score[i][1], totals.score[i][2]);
    for (const EngineOption& o : opt.uciOptions[i]) std::printf(" [%s=%s]", o.name.c_str(), o.value.c_str());
    std::printf("\n");
  }

  // UciProcess 1's view: per game (trinomial) and per pair of games from one opening (pentanomial).
  const double gameValues[3] = {1.0, 0.5, 0.0};
  EloEstimate tri = elo_estimate(gameValues, totals.score[0], 3);
  int penta[5] = {};  // engine 1's points in the pair: 0, 1/2, 1, 3/2, 2
  for (size_t g = 0; g + 1 < totals.halfPoints.size(); g += 2)
    if (totals.halfPoints[g] >= 0 && totals.halfPoints[g + 1] >= 0)
      penta[totals.halfPoints[g] + totals.halfPoints[g + 1]]++;
  const double pairValues[5] = {0.0, 0.25, 0.5, 0.75, 1.0};
  EloEstimate pen = elo_estimate(pairValues, penta, 5);
  std::printf("score of engine 1: %.1f%%, Elo difference %+.1f +/- %.1f (95%%, per game)", 100 * tri.score, tri.elo,
              tri.margin);
  if (pen.units)
    std::printf(", %+.1f +/- %.1f (95%%, %d opening pairs %d-%d-%d-%d-%d)", pen.elo, pen.margin, pen.units, penta[0],
                penta[1], penta[2], penta[3], penta[4]);
  std::printf("\n");
  std::printf("illegal moves: %d, losses on time: %d, crashes or hangs: %d, least time left: %" PRId64 " ms\n",
              totals.illegal, totals.timeLosses, totals.crashes, totals.minLeftMs == INT64_MAX ? 0 : totals.minLeftMs);
  if (opt.machine)
    std::printf("result games=%d w=%d d=%d l=%d score=%.4f elo=%.1f elo95=%.1f pairs=%d penta=%d,%d,%d,%d,%d "
                "pelo=%.1f pelo95=%.1f illegal=%d timeloss=%d crash=%d\n",
                totals.games, totals.score[0][0], totals.score[0][1], totals.score[0][2], tri.score, tri.elo,
                tri.margin, pen.units, penta[0], penta[1], penta[2], penta[3], penta[4], pen.elo, pen.margin,
                totals.illegal, totals.timeLosses, totals.crashes);
  return totals.illegal || totals.timeLosses || totals.crashes ? 1 : 0;
}
