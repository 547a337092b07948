// "bench" searches a list of positions under one limit and reports time, nodes and speed on standard
// error; "perft" counts the leaves of the move tree of the game position through the same driver.
#include "engine/benchmark.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/clock.h"
#include "engine/engine.h"
#include "engine/options.h"
#include "engine/threads.h"
#include "engine/uci.h"
#include "movegen/movegen.h"
#include "search/search.h"

const char* const BenchDefaults[37] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 11",
    "4rrk1/pp1n3p/3q2pQ/2p1pb2/2PP4/2P3N1/P2B2PP/4RRK1 b - - 7 19",
    "rq3rk1/ppp2ppp/1bnpb3/3N2B1/3NP3/7P/PPPQ1PP1/2KR3R w - - 7 14",
    "r1bq1r1k/1pp1n1pp/1p1p4/4p2Q/4Pp2/1BNP4/PPP2PPP/3R1RK1 w - - 2 14",
    "r3r1k1/2p2ppp/p1p1bn2/8/1q2P3/2NPQN2/PPP3PP/R4RK1 b - - 2 15",
    "r1bbk1nr/pp3p1p/2n5/1N4p1/2Np1B2/8/PPP2PPP/2KR1B1R w kq - 0 13",
    "r1bq1rk1/ppp1nppp/4n3/3p3Q/3P4/1BP1B3/PP1N2PP/R4RK1 w - - 1 16",
    "4r1k1/r1q2ppp/ppp2n2/4P3/5Rb1/1N1BQ3/PPP3PP/R5K1 w - - 1 17",
    "2rqkb1r/ppp2p2/2npb1p1/1N1Nn2p/2P1PP2/8/PP2B1PP/R1BQK2R b KQ - 0 11",
    "r1bq1r1k/b1p1npp1/p2p3p/1p6/3PP3/1B2NN2/PP3PPP/R2Q1RK1 w - - 1 16",
    "3r1rk1/p5pp/bpp1pp2/8/q1PP1P2/b3P3/P2NQRPP/1R2B1K1 b - - 6 22",
    "r1q2rk1/2p1bppp/2Pp4/p6b/Q1PNp3/4B3/PP1R1PPP/2K4R w - - 2 18",
    "4k2r/1pb2ppp/1p2p3/1R1p4/3P4/2r1PN2/P4PPP/1R4K1 b - - 3 22",
    "3q2k1/pb3p1p/4pbp1/2r5/PpN2N2/1P2P2P/5PP1/Q2R2K1 b - - 4 26",
    "6k1/6p1/6Pp/ppp5/3pn2P/1P3K2/1PP2P2/3N4 b - - 0 1",
    "3b4/5kp1/1p1p1p1p/pP1PpP1P/P1P1P3/3KN3/8/8 w - - 0 1",
    "2K5/p7/7P/5pR1/8/5k2/r7/8 w - - 0 1",
    "8/6pk/1p6/8/PP3p1p/5P2/4KP1q/3Q4 w - - 0 1",
    "7k/3p2pp/4q3/8/4Q3/5Kp1/P6b/8 w - - 0 1",
    "8/2p5/8/2kPKp1p/2p4P/2P5/3P4/8 w - - 0 1",
    "8/1p3pp1/7p/5P1P/2k3P1/8/2K2P2/8 w - - 0 1",
    "8/pp2r1k1/2p1p3/3pP2p/1P1P1P1P/P5KR/8/8 w - - 0 1",
    "8/3p4/p1bk3p/Pp6/1Kp1PpPp/2P2P1P/2P5/5B2 b - - 0 1",
    "5k2/7R/4P2p/5K2/p1r2P1p/8/8/8 b - - 0 1",
    "6k1/6p1/P6p/r1N5/5p2/7P/1b3PP1/4R1K1 w - - 0 1",
    "1r3k2/4q3/2Pp3b/3Bp3/2Q2p2/1p1P2P1/1P2KP2/3N4 w - - 0 1",
    "6k1/4pp1p/3p2p1/P1pPb3/R7/1r2P1PP/3B1P2/6K1 w - - 0 1",
    "8/3p3B/5p2/5P2/p7/PP5b/k7/6K1 w - - 0 1",
    "8/8/8/8/5kp1/P7/8/1K1N4 w - - 0 1",
    "8/8/8/5N2/8/p7/8/2NK3k w - - 0 1",
    "8/3k4/8/8/8/4B3/4KB2/2B5 w - - 0 1",
    "8/8/1P6/5pr1/8/4R3/7k/2K5 w - - 0 1",
    "8/2p4P/8/kr6/6R1/8/8/1K6 w - - 0 1",
    "8/8/3P3k/8/1p6/8/1P6/1K3n2 b - - 0 1",
    "8/R7/2q5/8/6k1/8/1P5p/K6R w - - 0 124",
};

namespace {

constexpr int BenchStackSize = 105;
constexpr int BenchRoot = 5;
// Deeper perft would overrun the move buffer (each ply may need up to MAX_MOVES entries) long before
// it could finish; nobody waits for such a count.
constexpr int MaxPerftDepth = MOVE_BUFFER_SIZE / MAX_MOVES - 1;
// A running perft looks for "stop" at every node with at least this many plies below it (depth
// counted as in perft_helper): a few thousand leaves apart, a load each time, nothing measurable.
constexpr int PerftCheckDepth = 1;

// One run, set up by the loop and then owned by the job that runs it on the main thread.
struct BenchRun {
  Engine* eng;
  Position pos;
  BoardState states[BenchStackSize];
  ExtMove moves[MOVE_BUFFER_SIZE];
  LimitsType limits;
  std::vector<std::string> fens;
  std::vector<int> lineNumbers;  // 0 for positions that do not come from a file
  bool perft;
  int depth;
  int chess960;
};

// The tree below pos; with Interruptible set it gives up (returning a partial count) once the running
// job is cancelled, so the caller must test job_cancelled() before trusting the count.
template <bool Interruptible>
uint64_t perft_tree(const ThreadPool* pool, Position* pos, ExtMove* list, int depth, uint64_t nodes) {
  if (Interruptible && depth >= PerftCheckDepth && job_cancelled(pool)) return nodes;
  ExtMove* end = generate_legal(pos, list);
  for (ExtMove* m = list; m < end; m++) {
    do_move(pos, m->move, gives_check(pos, pos->st, m->move));
    if (depth > 0)
      nodes = perft_tree<Interruptible>(pool, pos, end, depth - 1, nodes);
    else
      nodes += uint64_t(generate_legal(pos, end) - end);
    undo_move(pos, m->move);
  }
  return nodes;
}

// Counts and prints the moves below each root move; false when the job was cancelled on the way (the
// move being counted then is not printed).
bool perft_root(Engine* eng, Position* pos, ExtMove* list, int depth, uint64_t* total) {
  const ThreadPool* pool = &eng->pool;
  char buf[8];
  ExtMove* end = generate_legal(pos, list);
  for (ExtMove* m = list; m < end; m++) {
    uint64_t cnt;
    if (depth <= 1) {
      cnt = 1;
    } else {
      do_move(pos, m->move, gives_check(pos, pos->st, m->move));
      if (depth == 2)
        cnt = uint64_t(generate_legal(pos, end) - end);
      else
        cnt = perft_tree<true>(pool, pos, end, depth - 3, 0);
      undo_move(pos, m->move);
    }
    if (job_cancelled(pool)) return false;
    out_printf(&eng->out, "%s: %" PRIu64 "\n", uci_move(buf, m->move, pos->chess960), cnt);
    out_flush(&eng->out);
    *total += cnt;
  }
  return true;
}

// The body of a run, on the main thread. A cancelled run prints one notice instead of the totals:
// counts of part of the list would read like the figures of a whole run.
void bench_job(ThreadPool* pool, int, void* arg) {
  BenchRun* run = static_cast<BenchRun*>(arg);
  Output* out = &run->eng->out;
  Position* pos = &run->pos;

  uint64_t nodes = 0;
  TimePoint start = now_ms();
  size_t done = 0;
  bool stopped = false;
  for (size_t i = 0; i < run->fens.size() && !stopped; i++) {
    if (job_cancelled(pool)) {
      stopped = true;
      break;
    }
    out_eprintf(out, "\nPosition: %zu/%zu\n", i + 1, run->fens.size());
    if (const char* why = fen_error(run->fens[i].c_str(), run->chess960)) {
      if (run->lineNumbers[i])
        out_printf(out, "info string Invalid FEN: %s (line %d)\n", why, run->lineNumbers[i]);
      else
        out_printf(out, "info string Invalid FEN: %s\n", why);
      out_flush(out);
      done++;
      continue;
    }
    pos->st = &run->states[BenchRoot];
    pos_set(pos, run->fens[i].c_str(), run->chess960);
    if (run->perft) {
      stopped = !perft_root(run->eng, pos, run->moves, run->depth, &nodes);
    } else {
      run->limits.startTime = now_ms();
      job_search(pool, pos, &run->limits);
      nodes += threads_nodes_searched(pool);
      // A search cut short by "stop" is not a benchmark result either.
      stopped = job_cancelled(pool);
    }
    if (!stopped) done++;
  }

  // The run's own state is not needed for what is left; a "d" that comes after the last line must see
  // the engine idle.
  job_ending(pool);
  if (stopped && run->perft) {
    out_printf(out, "info string Perft stopped.\n");
  } else if (stopped) {
    out_printf(out, "info string Bench stopped after %zu of %zu positions; no totals.\n", done, run->fens.size());
  } else {
    TimePoint elapsed = now_ms() - start + 1;
    out_eprintf(out,
                "\n===========================\nTotal time (ms) : %" PRId64 "\nNodes searched  : %" PRIu64
                "\nNodes/second    : %" PRIu64 "\n",
                elapsed, nodes, nodes * 1000 / uint64_t(elapsed));
  }
  out_flush(out);
  delete run;
}

}  // namespace

uint64_t perft_helper(Position* pos, ExtMove* list, int depth, uint64_t nodes) {
  return perft_tree<false>(nullptr, pos, list, depth, nodes);
}

void benchmark(Engine* eng, const char* args) {
  Output* out = &eng->out;
  const Position* current = &eng->game.pos;
  // Up to five tokens separated by spaces; each absent one takes its default.
  std::vector<std::string> tokens;
  for (const char* p = args; *p && tokens.size() < 5;) {
    while (*p == ' ') p++;
    if (!*p) break;
    const char* start = p;
    while (*p && *p != ' ') p++;
    tokens.emplace_back(start, size_t(p - start));
  }
  const char* defaults[5] = {"16", "1", "13", "default", "depth"};
  for (size_t i = tokens.size(); i < 5; i++) tokens.emplace_back(defaults[i]);

  long long limit = std::strtoll(tokens[2].c_str(), nullptr, 10);
  const std::string& list = tokens[3];
  const std::string& type = tokens[4];

  // The hash size and thread count become settings of the engine: outside the options' ranges they
  // would leave it without a table or without a search thread.
  long long hash = std::strtoll(tokens[0].c_str(), nullptr, 10);
  long long threads = std::strtoll(tokens[1].c_str(), nullptr, 10);
  const Option& hashOpt = eng->options[OPT_HASH];
  const Option& threadsOpt = eng->options[OPT_THREADS];
  if (hash < hashOpt.min || hash > hashOpt.max || threads < threadsOpt.min || threads > threadsOpt.max) {
    out_printf(out, "info string Invalid bench arguments: hash %s threads %s\n", tokens[0].c_str(), tokens[1].c_str());
    out_flush(out);
    return;
  }

  BenchRun* run = new (std::nothrow) BenchRun();
  if (!run) {
    out_eprintf(out, "Out of memory for the benchmark.\n");
    return;
  }
  run->eng = eng;
  run->perft = type == "perft";
  run->chess960 = option_value(eng, OPT_CHESS960);

  LimitsType* limits = &run->limits;
  limits_clear(limits);
  settings_wish(eng, uint64_t(hash), threads);
  process_delayed_settings(eng);
  search_clear(&eng->pool);
  eng->tableEvaluation = -1;

  if (type == "time")
    limits->movetime = int(limit);
  else if (type == "nodes")
    limits->nodes = limit;
  else if (type == "mate")
    limits->mate = int(limit);
  else
    limits->depth = int(limit);

  if (list == "default") {
    for (const char* f : BenchDefaults) run->fens.emplace_back(f), run->lineNumbers.push_back(0);
  } else if (list == "current") {
    char fen[128];
    pos_fen(current, fen);
    run->fens.emplace_back(fen), run->lineNumbers.push_back(0);
  } else {
    FILE* f = std::fopen(list.c_str(), "r");
    if (!f) {
      out_eprintf(out, "Unable to open file %s\n", list.c_str());
      delete run;
      return;
    }
    LineBuffer line;
    int lineNumber = 0;
    bool tooLong;
    while (read_line(&line, f, &tooLong)) {
      lineNumber++;
      if (line.length || tooLong)
        run->fens.emplace_back(tooLong ? "" : line.text), run->lineNumbers.push_back(lineNumber);
    }
    line_free(&line);
    std::fclose(f);
  }

  run->depth = int(limit);
  if (run->perft && limit > MaxPerftDepth) {
    out_printf(out, "info string Perft depth limited to %d\n", MaxPerftDepth);
    out_flush(out);
    run->depth = MaxPerftDepth;
  }

  SearchOptions opts = search_options(eng);
  threads_start_job(&eng->pool, bench_job, run, &opts, &eng->skillRng);
}
