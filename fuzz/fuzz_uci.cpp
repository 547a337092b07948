// Fuzz target for the command loop: the input is split into lines by the loop's own line reader and
// each line runs as a command, as if typed at the engine. Searches are kept short so that every input
// ends quickly and a hang is a fault of the engine: "go" gets a depth and node cap (a search that
// waits for "stop" is stopped at the end of the input), perft and bench (which run on the main search
// thread while the loop reads on) are capped, "genfens" asks for a few positions, and the hash and
// thread settings are held small. Every input gets an engine of its own, so that each starts from the
// same state. File names pass through as given (a network file, a book: the engine must refuse what is
// no regular file without blocking), with three stand-ins the harness provides: @fifo (a FIFO nobody
// writes to), @dir (a directory) and @bench (a small FEN file). A debug log goes to the harness's own
// scratch file whatever name is given, so that no input writes elsewhere.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/options.h"
#include "engine/startup.h"
#include "engine/threads.h"
#include "engine/uci.h"
#include "search/search.h"

namespace {

constexpr int MaxGoDepth = 5;
constexpr long long MaxGoNodes = 5000;
constexpr long long MaxPerftDepth = 3;
constexpr int MaxHashMiB = 16;
constexpr int MaxThreads = 2;
constexpr int MaxLines = 512;
constexpr int MaxHeavyCommands = 12;  // searches, perfts, benchmarks and table re-reads per input
constexpr int MaxBenchmarks = 2;      // of those, benchmarks (each searches 37 positions)

std::string BenchFile;  // a small FEN file that stands in for any file name given to "bench"
std::string FifoFile, ScratchDir, LogFile;
constexpr long long MaxGenfens = 3;
Engine* Current = nullptr;  // the engine of the input being run

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string> split(const std::string& s, bool tabsToo) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || (tabsToo && s[i] == '\t'))) i++;
    size_t start = i;
    while (i < s.size() && !(s[i] == ' ' || (tabsToo && s[i] == '\t'))) i++;
    if (i > start) tokens.push_back(s.substr(start, i - start));
  }
  return tokens;
}

long long to_number(const std::string& s) {
  errno = 0;
  long long n = std::strtoll(s.c_str(), nullptr, 10);
  return errno == ERANGE ? (n > 0 ? LLONG_MAX : LLONG_MIN) : n;
}

bool run(const std::string& line) {
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back(0);
  return engine_command(Current, buf.data());
}

void wait_for_search() { threads_wait_search_finished(&Current->pool); }

// "go": the same tokens, with a depth and a node cap placed where the loop reads them as limits (before
// "searchmoves", which takes every token after it). A depth above the cap or none becomes the cap, and
// so does a node count above it; a negative depth is kept. Returns whether the search ends by itself.
std::string bounded_go(const std::string& args, bool* endsByItself) {
  std::vector<std::string> t = split(args, true);
  static const char* const valued[] = {"wtime", "btime", "winc", "binc", "movestogo", "depth", "movetime", "mate", "nodes"};
  long long depth = 0, nodes = 0;
  bool waits = false;
  size_t i = 0;
  while (i < t.size() && t[i] != "searchmoves") {
    bool isValued = false;
    for (const char* v : valued) isValued |= t[i] == v;
    if (isValued && i + 1 < t.size()) {
      if (t[i] == "depth") depth = to_number(t[i + 1]);
      if (t[i] == "nodes") nodes = to_number(t[i + 1]);
      i += 2;
      continue;
    }
    waits |= t[i] == "infinite" || t[i] == "ponder";
    i++;
  }
  if (depth == 0 || depth > MaxGoDepth) depth = MaxGoDepth;
  if (depth < INT_MIN) depth = INT_MIN;
  if (nodes <= 0 || nodes > MaxGoNodes) nodes = MaxGoNodes;
  std::string out = "go";
  for (size_t k = 0; k < i; k++) out += " " + t[k];
  out += " depth " + std::to_string(depth) + " nodes " + std::to_string(nodes);
  for (size_t k = i; k < t.size(); k++) out += " " + t[k];
  *endsByItself = !waits;
  return out;
}

// "bench": all five fields given, each small enough; a FEN file name becomes the harness's own file,
// and a mate limit (which would search on until it finds a mate) a depth limit.
std::string bounded_bench(const std::string& args) {
  std::vector<std::string> t = split(args, false);
  const char* defaults[5] = {"16", "1", "13", "default", "depth"};
  while (t.size() < 5) t.push_back(defaults[t.size()]);
  t.resize(5);
  long long hash = to_number(t[0]), threads = to_number(t[1]), limit = to_number(t[2]);
  if (hash > MaxHashMiB && hash <= Current->options[OPT_HASH].max) t[0] = std::to_string(MaxHashMiB);
  if (threads > MaxThreads && threads <= Current->options[OPT_THREADS].max) t[1] = std::to_string(MaxThreads);
  if (t[3] != "default" && t[3] != "current") t[3] = BenchFile;
  if (t[4] == "mate") t[4] = "depth";
  long long cap = t[4] == "time" ? 2 : t[4] == "nodes" ? 2000 : 2;
  if (limit < 1 || limit > cap) t[2] = std::to_string(cap);
  return "bench " + t[0] + " " + t[1] + " " + t[2] + " " + t[3] + " " + t[4];
}

// The harness's stand-ins for file names.
std::string with_standins(std::string text) {
  const std::pair<const char*, const std::string*> standins[] = {
      {"@fifo", &FifoFile}, {"@dir", &ScratchDir}, {"@bench", &BenchFile}};
  for (const auto& [word, path] : standins)
    for (size_t at; (at = text.find(word)) != std::string::npos;) text.replace(at, std::strlen(word), *path);
  return text;
}

// "genfens": at most a few positions, whatever the count asked for.
std::string bounded_genfens(const std::string& args) {
  std::vector<std::string> t = split(args, true);
  if (!t.empty()) {
    long long n = to_number(t[0]);
    if (n > MaxGenfens) t[0] = std::to_string(MaxGenfens);
  }
  std::string out = "genfens";
  for (const std::string& w : t) out += " " + w;
  return out;
}

// A fresh engine for an input: a small table and the repository's tablebases.
void new_engine() {
  Current = engine_create();
  if (!Current) std::abort();
  run("setoption name Hash value 1");
  run("setoption name NebulaPath value " VIREO_TABLEBASE_DIR);
  run("isready");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The engine's replies are of no interest; its standard error stays for the sanitizers.
  if (!std::getenv("VIREO_FUZZ_VERBOSE")) (void)!std::freopen("/dev/null", "w", stdout);
  engine_init_tables();

  char dir[] = "/tmp/vireo-fuzz-XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  BenchFile = std::string(dir) + "/bench.fen";
  ScratchDir = dir;
  FifoFile = std::string(dir) + "/fifo";
  LogFile = std::string(dir) + "/debug.log";
  if (mkfifo(FifoFile.c_str(), 0600) != 0) std::abort();
  if (FILE* f = std::fopen(BenchFile.c_str(), "w")) {
    std::fputs("8/8/8/4k3/8/8/8/KQ6 w - - 0 1\nnot a position\n\nr3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1\n", f);
    std::fclose(f);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> bytes(data, data + size);
  FILE* in = size ? fmemopen(bytes.data(), size, "r") : nullptr;
  if (!in) return 0;
  new_engine();

  LineBuffer line;
  int lines = 0, heavy = 0, benchmarks = 0;
  bool tooLong;
  while (lines++ < MaxLines && read_line(&line, in, &tooLong)) {
    if (tooLong) continue;
    std::string text(line.text);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    size_t c = 0;
    while (c < text.size() && is_blank(text[c])) c++;
    size_t e = c;
    while (e < text.size() && !is_blank(text[e])) e++;
    std::string cmd = text.substr(c, e - c);
    while (e < text.size() && is_blank(text[e])) e++;
    std::string args = text.substr(e);

    text = with_standins(text);
    args = with_standins(args);
    bool isHeavy = cmd == "go" || cmd == "perft" || cmd == "bench" || cmd == "ucinewgame" || cmd == "genfens" ||
                   (cmd == "setoption" && text.find("NebulaPath") != std::string::npos);
    if (isHeavy && ++heavy > MaxHeavyCommands) continue;
    if (cmd == "bench" && ++benchmarks > MaxBenchmarks) continue;

    bool endsByItself = false;
    if (cmd == "go") {
      text = bounded_go(args, &endsByItself);
    } else if (cmd == "perft") {
      errno = 0;
      long long n = std::strtoll(args.c_str(), nullptr, 10);
      if (errno == ERANGE || n > MaxPerftDepth) text = "perft " + std::to_string(MaxPerftDepth);
    } else if (cmd == "bench") {
      text = bounded_bench(args);
    } else if (cmd == "genfens") {
      text = bounded_genfens(args);
    } else if (cmd == "setoption" && text.find("Debug Log File") != std::string::npos) {
      const size_t value = text.find(" value ");
      if (value != std::string::npos && text.find_first_not_of(' ', value + 7) != std::string::npos)
        text = "setoption name Debug Log File value " + LogFile;
    }

    if (!run(text)) break;
    if (cmd == "setoption") {
      if (option_value(Current, OPT_HASH) > MaxHashMiB) run("setoption name Hash value " + std::to_string(MaxHashMiB));
      if (option_value(Current, OPT_THREADS) > MaxThreads)
        run("setoption name Threads value " + std::to_string(MaxThreads));
    }
    if (endsByItself) wait_for_search();
  }
  line_free(&line);
  std::fclose(in);
  // As at the end of the loop's input: a "bench" or "perft" still running is let finish, and a search
  // that waits for "stop" (infinite, ponder) gets it now.
  if (threads_job_running(&Current->pool)) wait_for_search();
  run("stop");
  wait_for_search();
  engine_destroy(Current);
  Current = nullptr;
  return 0;
}
