// The command loop: reads one command per line (or runs the command-line command once), splits off
// the command word and dispatches it. Whatever a command prints is flushed when it is done; "bench" and
// "perft" run on the main search thread, so the loop goes on reading while they run.
#include "engine/uci.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/clock.h"
#include "engine/benchmark.h"
#include "engine/engine.h"
#include "engine/evalcmd.h"
#include "engine/genfens.h"
#include "engine/options.h"
#include "engine/threads.h"
#include "platform/platform.h"
#include "search/search.h"

namespace {

const char* const Version = "270317";
const char* const BuildDate = "Apr  1 2017";
const char* const Months = "JanFebMarAprMayJunJulAugSepOctNovDec";
const char* const AuthorCredit = "the Vireo developers";
const char* const BannerCredit = " by the Vireo developers";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void print_engine_info(Output* out, int what) {
  out_printf(out, "Vireo %s", Version);
  if (!*Version) {
    char month[4] = {BuildDate[0], BuildDate[1], BuildDate[2], 0};
    int day = std::atoi(BuildDate + 4), year = std::atoi(BuildDate + 7);
    const char* found = std::strstr(Months, month);
    int monthNumber = found ? int(found - Months) / 3 + 1 : 0;
    out_printf(out, "%02d%02d%02d", day, monthNumber, year % 100);
  }
  char tail[128];
  std::snprintf(tail, sizeof tail, "%s%s", what ? "\nid author " : "", what ? AuthorCredit : BannerCredit);
  out_printf(out, "%s%s%s\n", ArchSuffix, " NUMA", tail);
  out_flush(out);
}

bool read_line(LineBuffer* line, FILE* in, bool* tooLong) {
  if (line->size == 0) {
    line->size = 1024;
    line->text = static_cast<char*>(std::malloc(line->size));
    if (!line->text) {
      std::fprintf(stderr, "Out of memory reading input.\n");
      std::exit(1);
    }
  }
  if (tooLong) *tooLong = false;
  size_t n = 0;
  bool overflow = false, gotAny = false;
  for (;;) {
    int c = in == stdin ? console_getc() : std::fgetc(in);
    if (c == EOF) break;
    gotAny = true;
    if (c == 0xFF) break;
    if (overflow) {
      if (c == '\n') break;
      continue;
    }
    // Room for the newline and the terminating zero; growth is geometric so that a long
    // "position ... moves" line costs linear time.
    if (n + 2 >= line->size) {
      size_t grown = line->size * 2 < MaxLineLength ? line->size * 2 : MaxLineLength;
      char* p = grown > line->size ? static_cast<char*>(std::realloc(line->text, grown)) : nullptr;
      if (!p) {
        overflow = true;
        if (c == '\n') break;
        continue;
      }
      line->text = p;
      line->size = grown;
    }
    line->text[n++] = char(c);
    if (c == '\n') break;
  }
  if (overflow) {
    n = 0;
    if (tooLong) *tooLong = true;
  }
  line->text[n] = 0;
  line->length = n;
  return gotAny;
}

void line_free(LineBuffer* line) {
  std::free(line->text);
  *line = LineBuffer{};
}

namespace {

void cmd_uci(Engine* eng) {
  out_printf(&eng->out, "id name ");
  print_engine_info(&eng->out, 1);
  out_printf(&eng->out, "\n");
  options_print(eng);
  out_flush(&eng->out);
  out_printf(&eng->out, "uciok\n");
  out_flush(&eng->out);
}

// Settings change only while no search runs; a search in progress keeps what it started with and
// "readyok" is answered at once.
void cmd_isready(Engine* eng) {
  if (thread_main_idle(&eng->pool)) {
    threads_wait_search_finished(&eng->pool);
    run_pending_work(eng);
    process_delayed_settings(eng);
  }
  out_printf(&eng->out, "readyok\n");
  out_flush(&eng->out);
}

// A decimal number for a "go" field, saturated to the range of an int.
int parse_int(const char* token) {
  long long n = std::strtoll(token, nullptr, 10);
  return n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : int(n);
}

void cmd_go(Engine* eng, char* args) {
  // A new search never starts under a running one: stop it (it prints its move) and wait.
  threads_stop_and_wait(&eng->pool);
  run_pending_work(eng);
  process_delayed_settings(eng);

  LimitsType limits;
  limits_clear(&limits);
  limits.startTime = now_ms();

  char* tokens[2048];
  int count = 0;
  for (char* p = args; *p && count < 2048;) {
    while (is_blank(*p)) p++;
    if (!*p) break;
    tokens[count++] = p;
    while (*p && !is_blank(*p)) p++;
    if (*p) *p++ = 0;
  }

  Position* pos = &eng->game.pos;
  for (int i = 0; i < count; i++) {
    const char* t = tokens[i];
    const char* next = i + 1 < count ? tokens[i + 1] : nullptr;
    if (!std::strcmp(t, "searchmoves")) {
      for (i++; i < count; i++)
        if (limits.numSearchmoves < MAX_MOVES) limits.searchmoves[limits.numSearchmoves++] = uci_to_move(pos, tokens[i]);
    } else if (!std::strcmp(t, "infinite")) {
      limits.infinite = 1;
    } else if (!std::strcmp(t, "ponder")) {
      limits.ponder = 1;
    } else {
      int* field = !std::strcmp(t, "wtime") ? &limits.time[WHITE]
                 : !std::strcmp(t, "btime") ? &limits.time[BLACK]
                 : !std::strcmp(t, "winc") ? &limits.inc[WHITE]
                 : !std::strcmp(t, "binc") ? &limits.inc[BLACK]
                 : !std::strcmp(t, "movestogo") ? &limits.movestogo
                 : !std::strcmp(t, "depth") ? &limits.depth
                 : !std::strcmp(t, "movetime") ? &limits.movetime
                 : !std::strcmp(t, "mate") ? &limits.mate
                 : nullptr;
      if (field) {
        if (next) *field = parse_int(next), i++;
      } else if (!std::strcmp(t, "nodes") && next) {
        limits.nodes = parse_int(next);
        i++;
      }
    }
  }
  if (limits.numSearchmoves) {
    bool anyLegal = false;
    for (int i = 0; i < limits.numSearchmoves && !anyLegal; i++) anyLegal = limits.searchmoves[i] != MOVE_NONE;
    if (!anyLegal) {
      out_printf(&eng->out, "info string No legal move among the searchmoves\n");
      out_flush(&eng->out);
    }
  }
  engine_start_search(eng, &limits);
}

void cmd_bench(Engine* eng, char* args) {
  threads_stop_and_wait(&eng->pool);
  run_pending_work(eng);
  benchmark(eng, args);
}

void cmd_perft(Engine* eng, char* args) {
  threads_stop_and_wait(&eng->pool);
  run_pending_work(eng);
  char text[96];
  std::snprintf(text, sizeof text, "%d %d %d current perft", option_value(eng, OPT_HASH),
                option_value(eng, OPT_THREADS), parse_int(args));
  benchmark(eng, text);
}

// "genfens" runs as a job of the main search thread, as "bench" does: the loop answers "isready"
// meanwhile, "stop" ends it with a notice, "quit" ends the program.
struct GenfensJob {
  Engine* eng;
  GenfensRequest req;
};

void genfens_job(ThreadPool* pool, int, void* arg) {
  GenfensJob* job = static_cast<GenfensJob*>(arg);
  Output* out = &job->eng->out;
  OpeningParams* params = &job->req.params;
  params->cancelled = [](void* ctx) { return job_cancelled(static_cast<ThreadPool*>(ctx)); };
  params->cancelContext = pool;
  params->deliver = [](void* ctx, uint64_t, const char* fen) {
    Output* o = static_cast<Output*>(ctx);
    out_printf(o, "info string genfens %s\n", fen);
    out_flush(o);
  };
  params->deliverContext = out;
  OpeningResult result = generate_openings(params);
  job_ending(pool);
  job->eng->commandFailed.store(!genfens_report(&job->req, &result, out));
  out_flush(out);
  delete job;
}

void cmd_genfens(Engine* eng, char* args) {
  threads_stop_and_wait(&eng->pool);
  run_pending_work(eng);
  GenfensJob* job = new (std::nothrow) GenfensJob();
  if (!job) {
    out_printf(&eng->out, "info string genfens: not enough memory\n");
    eng->commandFailed.store(true);
    return;
  }
  job->eng = eng;
  if (!genfens_prepare(args, &job->req, &eng->out)) {
    delete job;
    eng->commandFailed.store(true);
    return;
  }
  SearchOptions opts = search_options(eng);
  threads_start_job(&eng->pool, genfens_job, job, &opts, &eng->skillRng);
}

// Runs one command line; returns false when the loop is to end.
bool execute(Engine* eng, char* line) {
  size_t len = std::strlen(line);
  while (len && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = 0;
  out_log_input(&eng->out, line);

  char* cmd = line;
  while (is_blank(*cmd)) cmd++;
  char* args = cmd;
  while (*args && !is_blank(*args)) args++;
  if (*args) {
    *args++ = 0;
    while (is_blank(*args)) args++;
  }

  // Work deferred because a search was running is done as soon as it has ended.
  run_pending_work(eng);

  ThreadPool* pool = &eng->pool;
  if (!std::strcmp(cmd, "quit")) {
    threads_stop(pool);
    return false;
  }
  if (!std::strcmp(cmd, "stop")) threads_stop(pool);
  else if (!std::strcmp(cmd, "ponderhit")) threads_ponderhit(pool);
  else if (!std::strcmp(cmd, "uci")) cmd_uci(eng);
  else if (!std::strcmp(cmd, "ucinewgame")) request_search_clear(eng, true);
  else if (!std::strcmp(cmd, "isready")) cmd_isready(eng);
  else if (!std::strcmp(cmd, "go")) cmd_go(eng, args);
  else if (!std::strcmp(cmd, "position")) cmd_position(eng, args);
  else if (!std::strcmp(cmd, "setoption")) cmd_setoption(eng, args);
  else if (!std::strcmp(cmd, "bench")) cmd_bench(eng, args);
  else if (!std::strcmp(cmd, "d")) cmd_display(eng);
  else if (!std::strcmp(cmd, "perft")) cmd_perft(eng, args);
  else if (!std::strcmp(cmd, "eval")) cmd_eval(eng);
  else if (!std::strcmp(cmd, "genfens")) cmd_genfens(eng, args);
  else if (eng->tuning && !std::strcmp(cmd, "spsa")) options_print_spsa(eng);
  else out_printf(&eng->out, "Unknown command: %s %s\n", cmd, args);
  // A reader waiting for the answer must get it without sending anything else.
  std::fflush(stdout);
  out_flush(&eng->out);
  return true;
}

}  // namespace

bool engine_command(Engine* eng, char* line) { return execute(eng, line); }

int uci_loop(Engine* eng, int argc, char** argv) {
  LineBuffer line;
  if (argc > 1) {
    std::string joined;
    for (int i = 1; i < argc; i++) {
      joined += argv[i];
      joined += ' ';
    }
    line.size = joined.size() + 1 > 1024 ? joined.size() + 1 : 1024;
    line.text = static_cast<char*>(std::malloc(line.size));
    std::memcpy(line.text, joined.c_str(), joined.size() + 1);
    execute(eng, line.text);
  } else {
    for (;;) {
      bool tooLong = false;
      if (!read_line(&line, stdin, &tooLong)) {
        // The input ends as "quit" would end it, except that a "bench" or "perft" still running is
        // let finish: stopped it would have nothing to show, and the input did not ask for a stop.
        if (threads_job_running(&eng->pool)) threads_wait_search_finished(&eng->pool);
        char quit[] = "quit";
        execute(eng, quit);
        break;
      }
      if (tooLong) {
        out_printf(&eng->out, "info string Input line longer than %zu bytes ignored\n", MaxLineLength);
        out_flush(&eng->out);
        continue;
      }
      if (!execute(eng, line.text)) break;
    }
  }
  // The move of a search still running is printed before the loop ends.
  threads_wait_search_finished(&eng->pool);
  line_free(&line);
  // A command given on the command line that failed (only "genfens" can) fails the program, for the
  // scripts that run it so.
  return argc > 1 && eng->commandFailed.load() ? 1 : 0;
}
