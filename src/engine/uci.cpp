// The command loop: reads one command per line (or runs the command-line command once), splits off
// the command word and dispatches it. Replies are flushed at once.
#include "engine/uci.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/benchmark.h"
#include "engine/evalcmd.h"

namespace {

const char* const Version = "270317";
const char* const BuildDate = "Apr  1 2017";
const char* const Months = "JanFebMarAprMayJunJulAugSepOctNovDec";
const char* const AuthorCredit = "the Vireo developers";
const char* const BannerCredit = " by the Vireo developers";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// TODO(#4): read the "UCI_Chess960" option once the option table exists.
int game_chess960() { return 0; }

void print_engine_info(int what) {
  std::printf("Vireo %s", Version);
  if (!*Version) {
    char month[4] = {BuildDate[0], BuildDate[1], BuildDate[2], 0};
    int day = std::atoi(BuildDate + 4), year = std::atoi(BuildDate + 7);
    const char* found = std::strstr(Months, month);
    int monthNumber = found ? int(found - Months) / 3 + 1 : 0;
    std::printf("%02d%02d%02d", day, monthNumber, year % 100);
  }
  char tail[128];
  std::snprintf(tail, sizeof tail, "%s%s", what ? "\nid author " : "", what ? AuthorCredit : BannerCredit);
  std::printf("%s%s%s%s\n", " 64", " BMI2", " NUMA", tail);
  std::fflush(stdout);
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
    int c = std::fgetc(in);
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

void cmd_uci() {
  std::printf("id name ");
  print_engine_info(1);
  std::printf("\n");
  std::fflush(stdout);
  std::printf("uciok\n");
  std::fflush(stdout);
}

void cmd_isready() {
  std::printf("readyok\n");
  std::fflush(stdout);
}

void cmd_perft(char* args) {
  // Saturating parse: an absurd depth is capped by the benchmark, never wrapped.
  long long depth = std::strtoll(args, nullptr, 10);
  if (depth > 1000) depth = 1000;
  if (depth < -1000) depth = -1000;
  char text[96];
  std::snprintf(text, sizeof text, "%d %d %d current perft", 16, 1, int(depth));
  benchmark(game_position(), text);
}

// Runs one command line; returns false when the loop is to end.
bool execute(char* line) {
  size_t len = std::strlen(line);
  while (len && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = 0;

  char* cmd = line;
  while (is_blank(*cmd)) cmd++;
  char* args = cmd;
  while (*args && !is_blank(*args)) args++;
  if (*args) {
    *args++ = 0;
    while (is_blank(*args)) args++;
  }

  if (!std::strcmp(cmd, "quit")) return false;
  if (!std::strcmp(cmd, "uci")) cmd_uci();
  else if (!std::strcmp(cmd, "isready")) cmd_isready();
  else if (!std::strcmp(cmd, "position")) cmd_position(args);
  else if (!std::strcmp(cmd, "d")) cmd_display();
  else if (!std::strcmp(cmd, "perft")) cmd_perft(args);
  else if (!std::strcmp(cmd, "eval")) cmd_eval();
  else {
    std::printf("Unknown command: %s %s\n", cmd, args);
    std::fflush(stdout);
  }
  return true;
}

}  // namespace

void uci_loop(int argc, char** argv) {
  game_init();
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
    execute(line.text);
  } else {
    for (;;) {
      bool tooLong = false;
      if (!read_line(&line, stdin, &tooLong)) {
        char quit[] = "quit";
        execute(quit);
        break;
      }
      if (tooLong) {
        std::printf("info string Input line longer than %zu bytes ignored\n", MaxLineLength);
        std::fflush(stdout);
        continue;
      }
      if (!execute(line.text)) break;
    }
  }
  line_free(&line);
  game_free();
}
