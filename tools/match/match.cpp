// A small match runner: plays the engine against itself (or another UCI engine) through the protocol
// under a real clock, and checks every move for legality and every clock for flag falls. It reports
// illegal moves, losses on time, crashes and hangs, which must all be zero.
//
//   vireo_match --engine build/vireo [--engine2 other] --games 20 --tc 10+0.1 --threads 1 --hash 16
//               --concurrency 2 --seed 1
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "engine/startup.h"
#include "movegen/movegen.h"

namespace {

struct Engine {
  pid_t pid = -1;
  int in = -1, out = -1;
  std::string buffer;
};

bool engine_start(Engine* e, const std::string& path) {
  int toChild[2], fromChild[2];
  if (pipe(toChild) || pipe(fromChild)) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    close(toChild[1]), close(fromChild[0]);
    execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(toChild[0]), close(fromChild[1]);
  e->pid = pid, e->in = toChild[1], e->out = fromChild[0];
  return true;
}

bool engine_send(Engine* e, const std::string& line) {
  std::string s = line + "\n";
  const char* p = s.data();
  size_t left = s.size();
  while (left) {
    ssize_t n = write(e->in, p, left);
    if (n <= 0) return false;
    p += n, left -= size_t(n);
  }
  return true;
}

// Reads one line; false on end of output or when the deadline passes.
bool engine_read_line(Engine* e, std::string* line, TimePoint deadline) {
  for (;;) {
    size_t nl = e->buffer.find('\n');
    if (nl != std::string::npos) {
      *line = e->buffer.substr(0, nl);
      e->buffer.erase(0, nl + 1);
      return true;
    }
    TimePoint now = now_ms();
    if (now >= deadline) return false;
    pollfd pfd{e->out, POLLIN, 0};
    int r = poll(&pfd, 1, int(deadline - now));
    if (r <= 0) continue;
    char buf[4096];
    ssize_t n = read(e->out, buf, sizeof buf);
    if (n <= 0) return false;
    e->buffer.append(buf, size_t(n));
  }
}

bool engine_wait_for(Engine* e, const std::string& prefix, TimePoint deadline, std::string* found = nullptr) {
  std::string line;
  while (engine_read_line(e, &line, deadline))
    if (line.rfind(prefix, 0) == 0) {
      if (found) *found = line;
      return true;
    }
  return false;
}

void engine_stop(Engine* e) {
  if (e->pid < 0) return;
  engine_send(e, "quit");
  close(e->in);
  TimePoint deadline = now_ms() + 2000;
  int status;
  while (waitpid(e->pid, &status, WNOHANG) == 0) {
    if (now_ms() > deadline) {
      kill(e->pid, SIGKILL);
      waitpid(e->pid, &status, 0);
      break;
    }
    usleep(10000);
  }
  close(e->out);
  e->pid = -1;
}

struct Options {
  std::string engine[2];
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
};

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
  Engine engines[2];
  for (int i = 0; i < 2; i++) {
    if (!engine_start(&engines[i], opt.engine[i])) {
      res.crash = true, res.culprit = i, res.reason = "could not start";
      return res;
    }
    engine_send(&engines[i], "uci");
    if (!engine_wait_for(&engines[i], "uciok", now_ms() + 10000)) {
      res.crash = true, res.culprit = i, res.reason = "no uciok";
      engine_stop(&engines[0]), engine_stop(&engines[1]);
      return res;
    }
    engine_send(&engines[i], "setoption name Threads value " + std::to_string(opt.threads));
    engine_send(&engines[i], "setoption name Hash value " + std::to_string(opt.hash));
    engine_send(&engines[i], "ucinewgame");
    engine_send(&engines[i], "isready");
    if (!engine_wait_for(&engines[i], "readyok", now_ms() + 30000)) {
      res.crash = true, res.culprit = i, res.reason = "no readyok";
      engine_stop(&engines[0]), engine_stop(&engines[1]);
      return res;
    }
  }

  // The referee's own board.
  auto* state = new Position();
  auto* stack = new Stack[1200]();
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
    Engine* e = &engines[idx];
    engine_send(e, "position startpos moves" + moves);
    char go[160];
    std::snprintf(go, sizeof go, "go wtime %" PRId64 " btime %" PRId64 " winc %d binc %d", clock[WHITE], clock[BLACK],
                  opt.incMs, opt.incMs);
    TimePoint start = now_ms();
    engine_send(e, go);
    std::string line;
    // A generous grace beyond the clock tells a hang from a slow move; the flag itself is strict.
    bool got = engine_wait_for(e, "bestmove", start + clock[us] + 5000, &line);
    TimePoint used = now_ms() - start;
    if (!got) {
      int status;
      bool dead = waitpid(e->pid, &status, WNOHANG) != 0;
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
  engine_stop(&engines[0]);
  engine_stop(&engines[1]);

  std::lock_guard<std::mutex> g(totals->lock);
  totals->games++;
  totals->illegal += res.illegal, totals->timeLosses += res.timeLoss, totals->crashes += res.crash;
  int whiteScore = res.outcome == WHITE_WINS ? 0 : res.outcome == DRAW ? 1 : 2;
  totals->score[whiteEngine][whiteScore]++;
  totals->score[1 - whiteEngine][2 - whiteScore]++;
  const char* result = res.outcome == WHITE_WINS ? "1-0" : res.outcome == BLACK_WINS ? "0-1" : "1/2-1/2";
  std::printf("game %3d: engine %d white, %s (%s) after %d plies\n", gameIdx + 1, whiteEngine + 1, result,
              res.reason.c_str(), res.plies);
  std::fflush(stdout);
  return res;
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
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    const char* v = argv[i + 1];
    if (k == "--engine") opt.engine[0] = v;
    else if (k == "--engine2") opt.engine[1] = v;
    else if (k == "--games") opt.games = std::atoi(v);
    else if (k == "--tc") { if (!parse_tc(v, &opt)) { std::fprintf(stderr, "bad --tc %s\n", v); return 2; } }
    else if (k == "--threads") opt.threads = std::atoi(v);
    else if (k == "--hash") opt.hash = std::atoi(v);
    else if (k == "--concurrency") opt.concurrency = std::atoi(v);
    else if (k == "--seed") opt.seed = unsigned(std::atoi(v));
    else if (k == "--opening-plies") opt.openingPlies = std::atoi(v);
    else { std::fprintf(stderr, "unknown option %s\n", k.c_str()); return 2; }
  }
  if (opt.engine[0].empty()) {
    std::fprintf(stderr, "usage: vireo_match --engine PATH [--engine2 PATH] [--games N] [--tc S+I] [--threads T]"
                         " [--hash MB] [--concurrency C] [--seed S] [--opening-plies P]\n");
    return 2;
  }
  if (opt.engine[1].empty()) opt.engine[1] = opt.engine[0];
  engine_init_tables();

  Totals totals;
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < (opt.concurrency > 0 ? opt.concurrency : 1); w++)
    workers.emplace_back([&] {
      for (int g; (g = next++) < opt.games;) play_game(opt, g, &totals);
    });
  for (auto& t : workers) t.join();

  std::printf("\n%d games, tc %d+%d ms, %d thread(s), %d MB\n", totals.games, opt.baseMs, opt.incMs, opt.threads,
              opt.hash);
  for (int i = 0; i < 2; i++)
    std::printf("engine %d: +%d =%d -%d\n", i + 1, totals.score[i][0], totals.score[i][1], totals.score[i][2]);
  std::printf("illegal moves: %d, losses on time: %d, crashes or hangs: %d, least time left: %" PRId64 " ms\n",
              totals.illegal, totals.timeLosses, totals.crashes, totals.minLeftMs == INT64_MAX ? 0 : totals.minLeftMs);
  return totals.illegal || totals.timeLosses || totals.crashes ? 1 : 0;
}
