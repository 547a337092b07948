// The option table, its "uci" lines, "setoption", the change handlers and the deferred settings.
#include "engine/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/threads.h"
#include "eval/nnue.h"
#include "platform/platform.h"
#include "search/skill.h"
#include "search/tt.h"
#include "tablebases/tbprobe.h"

namespace {

Settings settings, delayed_settings;

const char* const opt_type_str[] = {"check", "spin", "button", "string"};

bool pendingTbPath = false;
bool pendingClear = false;
bool pendingNewGame = false;

void on_logger(Option*) {}
void on_threads(Option* opt) { delayed_settings.numThreads = opt->value; }
void on_hash_size(Option* opt) { delayed_settings.ttSize = uint64_t(opt->value); }
void on_clear_hash(Option*) {
  if (settings.ttSize) request_search_clear(false);
}
void on_tb_path(Option* opt) {
  // The tables in use by a running search stay until it has finished.
  if (thread_main_idle())
    TB_init(opt->valString.c_str());
  else
    pendingTbPath = true;
}
void on_skill_seed(Option* opt) { skill_set_seed(&SkillRng, uint32_t(opt->value)); }
void on_largepages(Option* opt) { delayed_settings.largePages = opt->value; }
void on_numa(Option* opt) {
  const char* v = opt->valString.c_str();
  if (!std::strcmp(v, "off")) {
    delayed_settings.numaEnabled = 0;
    std::printf("info string NUMA disabled.\n");
  } else if (!std::strcmp(v, "on") || !std::strcmp(v, "all")) {
    delayed_settings.numaEnabled = 1;
    std::printf("info string NUMA enabled.\n");
  } else {
    std::printf("info string Invalid argument.\n");
  }
  std::fflush(stdout);
}

// The network read from "EvalFile" (owned), or null while the embedded one is in use. A search takes
// the network in use into its option values at "go", so a new one waits until no search runs.
NnueNetwork* fileNetwork = nullptr;
char networkDescription[192] = "none";
bool useNnueSeen = false;

const NnueNetwork* network_in_use() { return fileNetwork ? fileNetwork : nnue_embedded(); }

void describe_embedded() {
  if (const NnueNetwork* n = nnue_embedded()) {
    char what[128];
    nnue_describe(n, what, sizeof what);
    std::snprintf(networkDescription, sizeof networkDescription, "embedded, %.150s", what);
  } else {
    std::snprintf(networkDescription, sizeof networkDescription, "none (embedded network unusable: %s)",
                  nnue_embedded_error());
  }
}

// Another evaluation makes the table's scores and the histories another evaluation's: they go.
void evaluation_changed() {
  if (settings.ttSize) request_search_clear(false);
}

// Only regular files are read, so that a FIFO or a device named by the user never blocks the loop.
NnueNetwork* read_network_file(const char* path, const char** why) {
  unsigned char* bytes = nullptr;
  size_t size = 0;
  FileReadResult read = read_regular_file(path, NnueMaxFileBytes, &bytes, &size);
  if (read != FileReadOk) return *why = file_read_reason(read), nullptr;
  NnueNetwork* n = nnue_network_alloc();
  if (!n) {
    std::free(bytes);
    return *why = "not enough memory for the network", nullptr;
  }
  const bool ok = nnue_load(n, bytes, size, why);
  std::free(bytes);
  if (ok) return n;
  nnue_network_free(n);
  return nullptr;
}

void load_eval_file(const char* path) {
  if (!*path || !std::strcmp(path, "<empty>") || !std::strcmp(path, "<embedded>")) {
    if (!fileNetwork) return;  // already in use: nothing to say
    nnue_network_free(fileNetwork);
    fileNetwork = nullptr;
    describe_embedded();
    std::printf("info string NNUE: using %s\n", networkDescription);
    if (option_value(OPT_USE_NNUE)) evaluation_changed();
    return;
  }
  const char* why = nullptr;
  NnueNetwork* n = read_network_file(path, &why);
  if (!n) {
    std::printf("info string NNUE: cannot use %s: %s; keeping %s\n", path, why, networkDescription);
    return;
  }
  nnue_network_free(fileNetwork);
  fileNetwork = n;
  char what[128];
  nnue_describe(n, what, sizeof what);
  std::snprintf(networkDescription, sizeof networkDescription, "%.100s, %.80s", path, what);
  std::printf("info string NNUE: loaded %s\n", networkDescription);
  if (option_value(OPT_USE_NNUE)) evaluation_changed();
}

void on_use_nnue(Option* opt) {
  if (useNnueSeen && opt->value != options_map[OPT_USE_NNUE].def) evaluation_changed();
  useNnueSeen = true;
}
bool pendingEvalFile = false;
void on_eval_file(Option* opt) {
  // The network is read by every search thread: a running search keeps it until it has finished.
  if (thread_main_idle())
    load_eval_file(opt->valString.c_str());
  else
    pendingEvalFile = true;
  std::fflush(stdout);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Option names match whatever the case of their letters.
bool same_name(const char* a, const char* b) {
  for (; *a && *b; a++, b++) {
    char x = *a >= 'A' && *a <= 'Z' ? char(*a + 32) : *a;
    char y = *b >= 'A' && *b <= 'Z' ? char(*b + 32) : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

}  // namespace

Option options_map[OPT_COUNT] = {
    {"Debug Log File", OPT_TYPE_STRING, 0, 0, 0, "<empty>", on_logger, 0, {}},
    {"Contempt", OPT_TYPE_SPIN, 0, -100, 100, nullptr, nullptr, 0, {}},
    {"Threads", OPT_TYPE_SPIN, 1, 1, 128, nullptr, on_threads, 0, {}},
    {"Hash", OPT_TYPE_SPIN, 16, 1, 1048576, nullptr, on_hash_size, 0, {}},
    {"Clear Hash", OPT_TYPE_BUTTON, 0, 0, 0, nullptr, on_clear_hash, 0, {}},
    {"Ponder", OPT_TYPE_CHECK, 0, 0, 0, nullptr, nullptr, 0, {}},
    {"MultiPV", OPT_TYPE_SPIN, 1, 1, 500, nullptr, nullptr, 0, {}},
    {"Skill Level", OPT_TYPE_SPIN, 20, 0, 20, nullptr, nullptr, 0, {}},
    {"Move Overhead", OPT_TYPE_SPIN, 30, 0, 5000, nullptr, nullptr, 0, {}},
    {"Minimum Thinking Time", OPT_TYPE_SPIN, 20, 0, 5000, nullptr, nullptr, 0, {}},
    {"Slow Mover", OPT_TYPE_SPIN, 89, 10, 1000, nullptr, nullptr, 0, {}},
    {"nodestime", OPT_TYPE_SPIN, 0, 0, 10000, nullptr, nullptr, 0, {}},
    {"UCI_Chess960", OPT_TYPE_CHECK, 0, 0, 0, nullptr, nullptr, 0, {}},
    {"NebulaPath", OPT_TYPE_STRING, 0, 0, 0, "<empty>", on_tb_path, 0, {}},
    {"NebulaProbeDepth", OPT_TYPE_SPIN, 1, 1, 100, nullptr, nullptr, 0, {}},
    {"Nebula50MoveRule", OPT_TYPE_CHECK, 1, 0, 0, nullptr, nullptr, 0, {}},
    {"NebulaProbeLimit", OPT_TYPE_SPIN, 6, 0, 6, nullptr, nullptr, 0, {}},
    {"LargePages", OPT_TYPE_CHECK, 1, 0, 0, nullptr, on_largepages, 0, {}},
    {"NUMA", OPT_TYPE_STRING, 0, 0, 0, "all", on_numa, 0, {}},
    {"UCI_LimitStrength", OPT_TYPE_CHECK, 0, 0, 0, nullptr, nullptr, 0, {}},
    {"UCI_Elo", OPT_TYPE_SPIN, SkillEloMin, SkillEloMin, SkillEloMax, nullptr, nullptr, 0, {}},
    {"Skill Seed", OPT_TYPE_SPIN, 0, 0, 2147483647, nullptr, on_skill_seed, 0, {}},
    {"UCI_ShowWDL", OPT_TYPE_CHECK, 0, 0, 0, nullptr, nullptr, 0, {}},
    {"Use NNUE", OPT_TYPE_CHECK, 0, 0, 0, nullptr, on_use_nnue, 0, {}},
    {"EvalFile", OPT_TYPE_STRING, 0, 0, 0, "<embedded>", on_eval_file, 0, {}},
};

void option_hide(OptionIndex idx) { options_map[idx].type = OPT_TYPE_HIDDEN; }

void options_init() {
  describe_embedded();
  for (Option& opt : options_map) {
    if (opt.type == OPT_TYPE_HIDDEN) continue;
    if (opt.type == OPT_TYPE_CHECK || opt.type == OPT_TYPE_SPIN) opt.value = opt.def;
    if (opt.type == OPT_TYPE_STRING) opt.valString = opt.defString;
    if (opt.onChange) opt.onChange(&opt);
  }
}

void options_free() {
  for (Option& opt : options_map) std::string().swap(opt.valString);
  nnue_network_free(fileNetwork);
  fileNetwork = nullptr;
  std::snprintf(networkDescription, sizeof networkDescription, "none");
  useNnueSeen = false;
}

const NnueNetwork* options_network() { return option_value(OPT_USE_NNUE) ? network_in_use() : nullptr; }
const char* options_network_description() { return networkDescription; }

void options_print() {
  for (const Option& opt : options_map) {
    if (opt.type == OPT_TYPE_HIDDEN) continue;
    std::printf("option name %s type %s", opt.name, opt_type_str[opt.type]);
    if (opt.type == OPT_TYPE_SPIN) std::printf(" default %d min %d max %d", opt.def, opt.min, opt.max);
    if (opt.type == OPT_TYPE_STRING) std::printf(" default %s", opt.defString);
    if (opt.type == OPT_TYPE_CHECK) std::printf(" default %s", opt.value ? "true" : "false");
    std::printf("\n");
  }
}

void cmd_setoption(char* args) {
  char* name = std::strstr(args, "name");
  if (!name) {
    std::fprintf(stderr, "No such option: %s\n", "");
    return;
  }
  name += 4;
  while (is_blank(*name)) name++;

  const char* value = "<empty>";
  char* valueWord = std::strstr(name, "value");
  char* nameEnd = valueWord ? valueWord : name + std::strlen(name);
  if (valueWord) {
    char* v = valueWord + 5;
    while (is_blank(*v)) v++;
    if (*v) value = v;
  }
  while (nameEnd > name && is_blank(nameEnd[-1])) nameEnd--;
  *nameEnd = 0;

  Option* opt = nullptr;
  for (Option& o : options_map)
    if (o.type != OPT_TYPE_HIDDEN && same_name(o.name, name)) {
      opt = &o;
      break;
    }
  if (!opt) {
    std::fprintf(stderr, "No such option: %s\n", name);
    return;
  }

  switch (opt->type) {
    case OPT_TYPE_SPIN: {
      // Out-of-range values, those that do not even fit a number included, are ignored.
      errno = 0;
      long long n = std::strtoll(value, nullptr, 10);
      if (errno == ERANGE || n < opt->min || n > opt->max) return;
      opt->value = int(n);
      break;
    }
    case OPT_TYPE_STRING:
      opt->valString = value;
      break;
    case OPT_TYPE_CHECK:
      if (!std::strcmp(value, "true"))
        opt->value = 1;
      else if (!std::strcmp(value, "false"))
        opt->value = 0;
      else
        return;
      break;
    default:
      break;
  }
  if (opt->onChange) opt->onChange(opt);
}

const Settings& settings_in_force() { return settings; }
const Settings& settings_wished() { return delayed_settings; }

void settings_wish(uint64_t ttSize, int64_t numThreads) {
  delayed_settings.ttSize = ttSize;
  delayed_settings.numThreads = numThreads;
}

void settings_without_numa() { settings.numaEnabled = delayed_settings.numaEnabled = 0; }

void settings_clear_wishes() { delayed_settings = Settings{}; }

void settings_reset(int numaEnabled) {
  settings = delayed_settings = Settings{};
  settings.numaEnabled = delayed_settings.numaEnabled = numaEnabled;
}

void process_delayed_settings() {
  bool numaChanged = delayed_settings.numaEnabled != settings.numaEnabled;
  bool sizeChanged = delayed_settings.ttSize != settings.ttSize;
  bool largePagesChanged = delayed_settings.largePages != settings.largePages;

  if (numaChanged) {
    // Every thread is recreated so that its record and tables are allocated on its node.
    threads_set_number(0, false);
    settings.numThreads = 0;
    settings.numaEnabled = delayed_settings.numaEnabled;
    if (delayed_settings.numThreads) {
      settings.numThreads = delayed_settings.numThreads;
      threads_set_number(int(settings.numThreads), settings.numaEnabled != 0);
    }
  } else if (delayed_settings.numThreads != settings.numThreads) {
    settings.numThreads = delayed_settings.numThreads;
    threads_set_number(int(settings.numThreads), settings.numaEnabled != 0);
  }

  if (numaChanged || sizeChanged || largePagesChanged) {
    settings.largePages = delayed_settings.largePages;
    settings.ttSize = delayed_settings.ttSize;
    tt_allocate(settings.ttSize, settings.largePages != 0);
    // The pages are touched now, by the pool in parallel, rather than by the first search.
    threads_touch_new_tt();
  }
}

void request_search_clear(bool newGame) {
  if (newGame) skill_new_game(&SkillRng);
  if (thread_main_idle()) {
    if (newGame)
      threads_new_game();
    else
      search_clear();
  } else {
    pendingClear = true;
    pendingNewGame = pendingNewGame || newGame;
  }
}

void run_pending_work() {
  if (!(pendingTbPath || pendingClear || pendingEvalFile) || !thread_main_idle()) return;
  if (pendingTbPath) TB_init(option_string(OPT_TB_PATH));
  if (pendingEvalFile) load_eval_file(option_string(OPT_EVAL_FILE));
  pendingEvalFile = false;
  if (pendingClear) {
    if (pendingNewGame)
      threads_new_game();
    else
      search_clear();
  }
  pendingTbPath = pendingClear = pendingNewGame = false;
}

SearchOptions search_options() {
  SearchOptions o;
  o.multiPV = option_value(OPT_MULTIPV);
  o.contempt = option_value(OPT_CONTEMPT);
  o.moveOverhead = option_value(OPT_MOVE_OVERHEAD);
  o.minThinkingTime = option_value(OPT_MIN_THINKING_TIME);
  o.slowMover = option_value(OPT_SLOW_MOVER);
  o.nodestime = option_value(OPT_NODESTIME);
  o.ponder = option_value(OPT_PONDER);
  o.tb50MoveRule = option_value(OPT_TB_50_MOVE_RULE);
  o.tbProbeLimit = option_value(OPT_TB_PROBE_LIMIT);
  o.tbProbeDepth = option_value(OPT_TB_PROBE_DEPTH);
  o.showWDL = option_value(OPT_SHOW_WDL);
  o.network = options_network();
  o.skillLevel = skill_level_from_options(option_value(OPT_SKILL_LEVEL), option_value(OPT_LIMIT_STRENGTH),
                                          option_value(OPT_UCI_ELO));
  return o;
}
