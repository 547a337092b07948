// The option table, its "uci" lines, "setoption", the change handlers and the deferred settings of
// one engine.
#include "engine/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/engine.h"
#include "eval/nnue.h"
#include "platform/platform.h"
#include "search/skill.h"
#include "search/tt.h"
#include "tablebases/tbprobe.h"

namespace {

// Indexed by an option's type, so the order has to follow the OPT_TYPE_ values. The hidden type
// has no word here, which is why options_print skips such options before it looks one up.
const char* const opt_type_str[] = {"check", "spin", "button", "string"};

// Both an empty string and "<empty>" close the log: the second is what cmd_setoption stores when
// the command carries no value, and it is also the default that options_init passes through here.
void on_logger(Engine* eng, Option* opt) {
  const char* path = opt->valString.c_str();
  if (!*path || !std::strcmp(path, "<empty>")) {
    out_close_log(&eng->out);
    return;
  }
  if (!out_open_log(&eng->out, path)) {
    out_printf(&eng->out, "info string Cannot open the debug log file %s\n", path);
    out_flush(&eng->out);
  }
}
// This handler records a wish and touches no thread; Hash, LargePages and NUMA work the same way.
// process_delayed_settings later compares wished with settings, so going from Hash 16 to 64 and
// then to 256 before it runs costs one reallocation, straight to 256.
void on_threads(Engine* eng, Option* opt) { eng->wished.numThreads = opt->value; }
void on_hash_size(Engine* eng, Option* opt) { eng->wished.ttSize = uint64_t(opt->value); }
void on_clear_hash(Engine* eng, Option*) {
  // options_init runs this handler too, as it does for each visible option that has one. At that
  // point no table has been allocated and settings.ttSize is still 0, so there is nothing to
  // clear.
  if (eng->settings.ttSize) request_search_clear(eng, false);
}

void load_tablebases(Engine* eng, const char* path) {
  // The call comes before the test for an empty path, so that taking the path away reaches the
  // tablebase code as well; only the report is left out.
  int found = TB_init(eng->tables, path);
  // No path, nothing to report (every engine starts so).
  if (!*path || !std::strcmp(path, "<empty>")) return;
  out_printf(&eng->out, "info string Found %d tablebases.\n", found);
  out_flush(&eng->out);
}
// While a search runs only a flag is set, not a copy of the path. run_pending_work reads the
// option's string again when the search is over, so of several paths set meanwhile the last one is
// loaded.
void on_tb_path(Engine* eng, Option* opt) {
  // The tables in use by a running search stay until it has finished.
  if (thread_main_idle(&eng->pool))
    load_tablebases(eng, opt->valString.c_str());
  else
    eng->pendingTbPath = true;
}
void on_skill_seed(Engine* eng, Option* opt) { skill_set_seed(&eng->skillRng, uint32_t(opt->value)); }
void on_largepages(Engine* eng, Option* opt) { eng->wished.largePages = opt->value; }
// The words are matched exactly, in lower case. Any other text leaves wished.numaEnabled as it
// was, so process_delayed_settings sees no change.
void on_numa(Engine* eng, Option* opt) {
  const char* v = opt->valString.c_str();
  if (!std::strcmp(v, "off")) {
    eng->wished.numaEnabled = 0;
    out_printf(&eng->out, "info string NUMA disabled.\n");
  } else if (!std::strcmp(v, "on") || !std::strcmp(v, "all")) {
    eng->wished.numaEnabled = 1;
    out_printf(&eng->out, "info string NUMA enabled.\n");
  } else {
    out_printf(&eng->out, "info string Invalid argument.\n");
  }
  out_flush(&eng->out);
}

// A network loaded from a file takes precedence over the embedded one. The result is null when no
// file is loaded and the embedded network is unusable; options_network passes that null on and the
// search falls back to the hand-tuned constants.
const NnueNetwork* network_in_use(const Engine* eng) {
  return eng->fileNetwork ? eng->fileNetwork : nnue_embedded();
}

// networkDescription has to be renewed whenever the network in use changes, since load_eval_file
// quotes it when it reports that a new file was refused and the present network stays.
void describe_embedded(Engine* eng) {
  if (const NnueNetwork* n = nnue_embedded()) {
    char what[128];
    nnue_describe(n, what, sizeof what);
    std::snprintf(eng->networkDescription, sizeof eng->networkDescription, "embedded, %.128s", what);
  } else {
    std::snprintf(eng->networkDescription, sizeof eng->networkDescription, "none (embedded network unusable: %s)",
                  nnue_embedded_error());
  }
}

// Only regular files are read, so that a FIFO or a device named by the user never blocks the loop.
NnueNetwork* read_network_file(const char* path, const char** why) {
  // The buffer filled by read_regular_file belongs to this function and is freed on each path
  // after a successful read. The network, if one is returned, belongs to the caller; on failure
  // the result is null and *why holds the reason.
  unsigned char* bytes = nullptr;
  size_t size = 0;
  FileReadResult read = read_regular_file(path, NnueMaxFileBytes, &bytes, &size);
  if (read != FileReadOk) return *why = file_read_reason(read), nullptr;
  NnueNetwork* n = nnue_network_alloc();
  if (!n) {
    std::free(bytes);
    return *why = "not enough memory for the network", nullptr;
  }
  // The file's bytes are freed right after this call, whatever its result, so a loaded network
  // must not point into them.
  const bool ok = nnue_load(n, bytes, size, why);
  std::free(bytes);
  if (ok) return n;
  nnue_network_free(n);
  return nullptr;
}

// Frees the network in use, so it may run only while no search is reading it: on_eval_file and
// run_pending_work both test for an idle main thread first. It does not flush its messages; those
// two callers do.
void load_eval_file(Engine* eng, const char* path) {
  if (!*path || !std::strcmp(path, "<empty>") || !std::strcmp(path, "<embedded>")) {
    if (!eng->fileNetwork) return;  // already in use: nothing to say
    nnue_network_free(eng->fileNetwork);
    eng->fileNetwork = nullptr;
    describe_embedded(eng);
    out_printf(&eng->out, "info string NNUE: using %s\n", eng->networkDescription);
    return;
  }
  const char* why = nullptr;
  NnueNetwork* n = read_network_file(path, &why);
  if (!n) {
    out_printf(&eng->out, "info string NNUE: cannot use %s: %s; keeping %s\n", path, why, eng->networkDescription);
    return;
  }
  // The old network is released only now that the new one has loaded completely. A missing or
  // damaged file returns above, with the present network untouched.
  nnue_network_free(eng->fileNetwork);
  eng->fileNetwork = n;
  char what[128];
  nnue_describe(n, what, sizeof what);
  std::snprintf(eng->networkDescription, sizeof eng->networkDescription, "%.120s, %.128s", path, what);
  out_printf(&eng->out, "info string NNUE: loaded %s\n", eng->networkDescription);
}

void on_eval_file(Engine* eng, Option* opt) {
  // The network is read by every search thread: a running search keeps it until it has finished.
  if (thread_main_idle(&eng->pool))
    load_eval_file(eng, opt->valString.c_str());
  else
    eng->pendingEvalFile = true;
  out_flush(&eng->out);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Option names match whatever the case of their letters.
bool same_name(const char* a, const char* b) {
  for (; *a && *b; a++, b++) {
    // Only the ASCII letters are folded: 'H' is 72 and becomes 104, 'h'. Other bytes must match
    // exactly.
    char x = *a >= 'A' && *a <= 'Z' ? char(*a + 32) : *a;
    char y = *b >= 'A' && *b <= 'Z' ? char(*b + 32) : *b;
    if (x != y) return false;
  }
  // At least one name has ended here. They are equal only if both have: "Hash" against "Hash Size"
  // compares the terminator with a blank and fails.
  return *a == *b;
}

// A whole decimal number, optionally signed, and nothing else.
bool parse_whole_number(const char* text, long long* n) {
  const char* p = text;
  if (*p == '-' || *p == '+') p++;
  // A digit must follow the optional sign, so an empty text, "-" and the "<empty>" of a missing
  // value are all turned down here.
  if (*p < '0' || *p > '9') return false;
  while (*p >= '0' && *p <= '9') p++;
  // strtoll would stop quietly at the first foreign character and read "12x" as 12, so leftovers
  // are refused before it is called.
  if (*p) return false;
  // strtoll sets errno on overflow but does not reset it on success, so an ERANGE left by an
  // earlier call would otherwise refuse a good number.
  errno = 0;
  *n = std::strtoll(text, nullptr, 10);
  return errno != ERANGE;
}

// cmd_setoption returns through this before it stores anything or runs the handler, so a refused
// value leaves the option as it was. It passes the option as the user named it, so the message
// shows an alias under its own name.
void refuse(Engine* eng, const Option* opt, const char* value, const char* why) {
  out_eprintf(&eng->out, "Option %s: value \"%s\" refused: %s\n", opt->name, value, why);
}

// The table every engine starts from; the tuning options follow it.
const Option OptionTable[OPT_TUNE_FIRST] = {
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
    {"Use NNUE", OPT_TYPE_CHECK, 0, 0, 0, nullptr, nullptr, 0, {}},
    {"EvalFile", OPT_TYPE_STRING, 0, 0, 0, "<embedded>", on_eval_file, 0, {}},
    {"SyzygyPath", OPT_TYPE_STRING, 0, 0, 0, "<empty>", nullptr, 0, {}, OPT_TB_PATH},
    {"SyzygyProbeDepth", OPT_TYPE_SPIN, 1, 1, 100, nullptr, nullptr, 0, {}, OPT_TB_PROBE_DEPTH},
    {"Syzygy50MoveRule", OPT_TYPE_CHECK, 1, 0, 0, nullptr, nullptr, 0, {}, OPT_TB_50_MOVE_RULE},
    {"SyzygyProbeLimit", OPT_TYPE_SPIN, 6, 0, 6, nullptr, nullptr, 0, {}, OPT_TB_PROBE_LIMIT},
};

// The row that holds the value a name sets: the option itself, or the one it is another name of.
Option* value_row(Engine* eng, Option* opt) { return opt->aliasOf >= 0 ? &eng->options[opt->aliasOf] : opt; }

}  // namespace

void options_init(Engine* eng) {
  for (int i = 0; i < OPT_TUNE_FIRST; i++) eng->options[i] = OptionTable[i];
  // A hidden tuning option keeps its default, which is then network mode's constant.
  for (int i = 0; i < SearchParamCount; i++) {
    const SearchParamInfo& p = SearchParamTable[i];
    const int def = NetworkSearchParams.*p.field;
    eng->options[OPT_TUNE_FIRST + i] =
        Option{p.name, eng->tuning ? OPT_TYPE_SPIN : OPT_TYPE_HIDDEN, def, p.min, p.max, nullptr, nullptr, def, {}};
  }
  if (!eng->numaAvailable) eng->options[OPT_NUMA].type = OPT_TYPE_HIDDEN;
  if (!large_pages_available(nullptr)) eng->options[OPT_LARGE_PAGES].type = OPT_TYPE_HIDDEN;
  // A system that cannot offer what an option asks for (the WebAssembly builds: threads that run at
  // once, memory beyond 4 GiB, the machine's files) narrows or hides it.
  Option& threads = eng->options[OPT_THREADS];
  if (os_max_threads() < threads.max) threads.max = os_max_threads();
  if (const uint64_t limit = address_space_limit_bytes()) {
    // Below half of it: no one block of memory reaches 2 GiB in a 4 GiB WebAssembly memory, and the
    // table (a power of two) of any size up to this one is at most a quarter of it.
    Option& hash = eng->options[OPT_HASH];
    const uint64_t most = limit / 2 >> 20;
    if (most < uint64_t(hash.max)) hash.max = int(most);
  }
  if (!machine_files_available())
    for (OptionIndex i : {OPT_TB_PATH, OPT_TB_PROBE_DEPTH, OPT_TB_50_MOVE_RULE, OPT_TB_PROBE_LIMIT, OPT_SYZYGY_PATH,
                          OPT_SYZYGY_PROBE_DEPTH, OPT_SYZYGY_50_MOVE_RULE, OPT_SYZYGY_PROBE_LIMIT})
      eng->options[i].type = OPT_TYPE_HIDDEN;
  describe_embedded(eng);
  for (Option& opt : eng->options) {
    if (opt.type == OPT_TYPE_HIDDEN || opt.aliasOf >= 0) continue;
    if (opt.type == OPT_TYPE_CHECK || opt.type == OPT_TYPE_SPIN) opt.value = opt.def;
    if (opt.type == OPT_TYPE_STRING) opt.valString = opt.defString;
    if (opt.onChange) opt.onChange(eng, &opt);
  }
}

void options_print(Engine* eng) {
  for (const Option& opt : eng->options) {
    if (opt.type == OPT_TYPE_HIDDEN) continue;
    out_printf(&eng->out, "option name %s type %s", opt.name, opt_type_str[opt.type]);
    if (opt.type == OPT_TYPE_SPIN) out_printf(&eng->out, " default %d min %d max %d", opt.def, opt.min, opt.max);
    if (opt.type == OPT_TYPE_STRING) out_printf(&eng->out, " default %s", opt.defString);
    // A check option shows its current value, as it has always done.
    if (opt.type == OPT_TYPE_CHECK) {
      // cmd_setoption writes an alias's value into the row it points to, so the alias's own value
      // field would be out of date here.
      const Option& shown = opt.aliasOf >= 0 ? eng->options[opt.aliasOf] : opt;
      out_printf(&eng->out, " default %s", shown.value ? "true" : "false");
    }
    out_printf(&eng->out, "\n");
  }
}

void cmd_setoption(Engine* eng, char* args) {
  char* name = std::strstr(args, "name");
  if (!name) {
    out_eprintf(&eng->out, "No such option: %s\n", "");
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

  Option* named = nullptr;
  for (Option& o : eng->options)
    if (o.type != OPT_TYPE_HIDDEN && same_name(o.name, name)) {
      named = &o;
      break;
    }
  if (!named) {
    out_eprintf(&eng->out, "No such option: %s\n", name);
    return;
  }
  Option* opt = value_row(eng, named);

  // Blanks after a number or a word are no part of it.
  char word[64] = "";
  if (opt->type == OPT_TYPE_SPIN || opt->type == OPT_TYPE_CHECK) {
    size_t n = std::strlen(value);
    while (n && is_blank(value[n - 1])) n--;
    if (n < sizeof word) {
      std::memcpy(word, value, n);
      word[n] = 0;
      value = word;
    }
  }
  switch (opt->type) {
    case OPT_TYPE_SPIN: {
      long long n;
      if (!parse_whole_number(value, &n)) return refuse(eng, named, value, "not a whole number");
      if (n < opt->min || n > opt->max) {
        char why[128];
        int used = std::snprintf(why, sizeof why, "outside %d to %d", opt->min, opt->max);
        // Where the system set the limit, the refusal says so.
        const OptionIndex idx = OptionIndex(opt - eng->options);
        if (n > opt->max && (idx == OPT_THREADS || idx == OPT_HASH) && opt->max < OptionTable[idx].max)
          std::snprintf(why + used, sizeof why - size_t(used), "%s",
                        idx == OPT_THREADS ? ", the search threads this build can run at once"
                                           : " MiB, the largest table this build's memory can hold");
        return refuse(eng, named, value, why);
      }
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
        return refuse(eng, named, value, "neither true nor false");
      break;
    default:
      break;
  }
  if (opt->onChange) opt->onChange(eng, opt);
}

// Makes the same wishes as the Hash and Threads handlers, with the size in megabytes, but leaves
// the option rows alone. Nothing is allocated until process_delayed_settings runs.
void settings_wish(Engine* eng, uint64_t ttSize, int64_t numThreads) {
  eng->wished.ttSize = ttSize;
  eng->wished.numThreads = numThreads;
}

namespace {

// Ordinary pages that were simply asked for give no line.
void report_large_pages(Engine* eng, TtAllocation how) {
  if (how == TtLargePages)
    out_printf(&eng->out, "info string Transposition table allocated using large pages.\n");
  else if (how == TtLargePagesRefused)
    out_printf(&eng->out, "info string Unable to allocate large pages for the transposition table.\n");
  out_flush(&eng->out);
}

// A new table of the wished size. When that size cannot be had the table in force stays (or, before
// the first table, one of the default size comes); a size beyond the machine's memory is not even
// tried. Only an engine that cannot have any table at all cannot go on.
void resize_table(Engine* eng) {
  const Settings old = eng->settings;
  const uint64_t wanted = eng->wished.ttSize;
  const bool largePages = eng->wished.largePages != 0;
  const uint64_t physical = physical_memory_bytes();
  // A physical size of 0 counts as unknown and skips this test, leaving the decision to the
  // allocation itself.
  const bool beyondMemory = physical && tt_cluster_count(wanted) * sizeof(TTCluster) > physical;
  TtAllocation how = TtOrdinaryPages;
  bool ok = false;
  if (!beyondMemory) {
    // The new table is first built beside the old one, so that the old one is given up only once
    // its successor exists.
    TranspositionTable fresh{};
    if (tt_allocate(&fresh, wanted, largePages, &how)) {
      tt_free(&eng->tt);
      fresh.generation8 = eng->tt.generation8;
      eng->tt = fresh;
      ok = true;
    } else {
      // Both tables at once may not fit where the new one alone does.
      report_large_pages(eng, how);
      ok = tt_allocate(&eng->tt, wanted, largePages, &how);
    }
  }
  eng->tableEvaluation = -1;
  if (ok) {
    report_large_pages(eng, how);
    eng->settings.ttSize = wanted;
    eng->settings.largePages = eng->wished.largePages;
    return;
  }
  // The size to fall back on: the one in force, or the Hash default of 16 if no table has been
  // made yet.
  const uint64_t keep = old.ttSize ? old.ttSize : uint64_t(OptionTable[OPT_HASH].def);
  const int keepLargePages = old.ttSize ? old.largePages : eng->wished.largePages;
  // A size refused as beyond memory leaves an existing table alone, so nothing is allocated here
  // then. The table is missing when this was to be the first one, or when the second attempt above
  // gave up the old one without getting the new.
  if (!eng->tt.table) {
    if (!tt_allocate(&eng->tt, keep, keepLargePages != 0, &how)) {
      std::fprintf(stderr, "Failed to allocate %zuMB for transposition table.\n", size_t(wanted));
      std::exit(1);
    }
    report_large_pages(eng, how);
  }
  out_printf(&eng->out, "info string Failed to allocate %zuMB for transposition table; keeping %zuMB.\n",
             size_t(wanted), size_t(keep));
  out_flush(&eng->out);
  // The wish is forgotten, so that it is not tried again at every "isready", and the option reads the
  // size in force.
  eng->settings.ttSize = eng->wished.ttSize = keep;
  // For example, with 16 in force and Hash set to 1048576 (1 TiB) on a machine with less memory,
  // settings, wish and option all read 16 afterwards, and the next comparison finds no change.
  eng->settings.largePages = eng->wished.largePages = keepLargePages;
  eng->options[OPT_HASH].value = int(keep);
}

}  // namespace

// Brings threads and table in line with the wishes. It recreates threads and frees the table
// without testing for a running search itself, so the caller has to see to that. The threads come
// first because the pool then touches the new table's pages.
void process_delayed_settings(Engine* eng) {
  Settings& settings = eng->settings;
  const Settings& wished = eng->wished;
  // The three differences are taken before anything is applied, since the code below overwrites
  // settings.numaEnabled, which the test for a new table still depends on.
  bool numaChanged = wished.numaEnabled != settings.numaEnabled;
  bool sizeChanged = wished.ttSize != settings.ttSize;
  bool largePagesChanged = wished.largePages != settings.largePages;

  if (numaChanged) {
    // Every thread is recreated so that its record and tables are allocated on its node.
    threads_set_number(&eng->pool, 0, false);
    // Matches the pool just emptied, and stays 0 if no threads are wished for.
    settings.numThreads = 0;
    settings.numaEnabled = wished.numaEnabled;
    if (wished.numThreads) {
      settings.numThreads = wished.numThreads;
      threads_set_number(&eng->pool, int(settings.numThreads), settings.numaEnabled != 0);
    }
  } else if (wished.numThreads != settings.numThreads) {
    settings.numThreads = wished.numThreads;
    threads_set_number(&eng->pool, int(settings.numThreads), settings.numaEnabled != 0);
  }

  // A NUMA change renews the table even at the same size, so that its pages are touched afresh by
  // the recreated threads.
  if (numaChanged || sizeChanged || largePagesChanged) {
    resize_table(eng);
    // The pages are touched now, by the pool in parallel, rather than by the first search.
    threads_touch_new_tt(&eng->pool);
  }
}

void request_search_clear(Engine* eng, bool newGame) {
  // The skill generator is told at once, even during a search; only the clearing of threads and
  // tables waits for the search to end.
  if (newGame) skill_new_game(&eng->skillRng);
  if (thread_main_idle(&eng->pool)) {
    if (newGame)
      threads_new_game(&eng->pool);
    else
      search_clear(&eng->pool);
    eng->tableEvaluation = -1;
  } else {
    eng->pendingClear = true;
    // A new game once asked for stays asked for: a later Clear Hash, which passes false, must not
    // reduce it to a plain clear.
    eng->pendingNewGame = eng->pendingNewGame || newGame;
  }
}

void run_pending_work(Engine* eng) {
  // Costs almost nothing when no work is waiting, and while the search still runs it leaves the
  // flags set for a later call.
  if (!(eng->pendingTbPath || eng->pendingClear || eng->pendingEvalFile) || !thread_main_idle(&eng->pool)) return;
  if (eng->pendingTbPath) load_tablebases(eng, option_string(eng, OPT_TB_PATH));
  if (eng->pendingEvalFile) load_eval_file(eng, option_string(eng, OPT_EVAL_FILE));
  eng->pendingEvalFile = false;
  // The clearing comes last, after the tablebases and the network have been replaced, so the next
  // search starts from cleared tables with both already in place.
  if (eng->pendingClear) {
    if (eng->pendingNewGame)
      threads_new_game(&eng->pool);
    else
      search_clear(&eng->pool);
    eng->tableEvaluation = -1;
  }
  eng->pendingTbPath = eng->pendingClear = eng->pendingNewGame = false;
  out_flush(&eng->out);
}

SearchParams network_search_params(const Engine* eng) {
  SearchParams p = NetworkSearchParams;
  // Each field in the parameter table is overwritten from its option, in the order in which
  // options_init laid the options out after OPT_TUNE_FIRST. With tuning off the options hold their
  // defaults and the result equals NetworkSearchParams in those fields.
  for (int i = 0; i < SearchParamCount; i++)
    p.*SearchParamTable[i].field = option_value(eng, OptionIndex(OPT_TUNE_FIRST + i));
  return p;
}

void options_print_spsa(Engine* eng) {
  // The set of the evaluation selected now: the options' values with the network, the fixed hand-tuned
  // constants without it.
  const SearchParams set = options_network(eng) ? network_search_params(eng) : HandTunedSearchParams;
  for (int i = 0; i < SearchParamCount; i++) {
    const SearchParamInfo* p = &SearchParamTable[i];
    out_printf(&eng->out, "%s, int, %d, %d, %d, %d, %g\n", p->name, set.*p->field, p->min, p->max,
               search_param_c_end(p), SearchParamREnd);
  }
}

// Null means the hand-tuned evaluation, either because "Use NNUE" is off or because it is on and
// no usable network exists.
const NnueNetwork* options_network(const Engine* eng) {
  return option_value(eng, OPT_USE_NNUE) ? network_in_use(eng) : nullptr;
}

// Scores stored under one evaluation must not be read under another, so a change clears the
// tables. If the last search used the hand-tuned constants (0) and this one a network with id 5,
// they are cleared and 5 is noted. A tableEvaluation of -1, set after a clear, skips this. Id 0
// stands for the constants, so a network must not carry it.
void prepare_evaluation(Engine* eng, const SearchOptions* opts) {
  const int64_t evaluation = opts->network ? int64_t(opts->network->id) : 0;
  if (eng->tableEvaluation >= 0 && eng->tableEvaluation != evaluation) search_clear(&eng->pool);
  eng->tableEvaluation = evaluation;
}

// Takes a copy of the option values, so a setoption during the search does not alter them. The
// network is a pointer, not a copy, which is why on_eval_file puts off replacing it while a search
// runs.
SearchOptions search_options(Engine* eng) {
  SearchOptions o;
  o.multiPV = option_value(eng, OPT_MULTIPV);
  o.contempt = option_value(eng, OPT_CONTEMPT);
  o.moveOverhead = option_value(eng, OPT_MOVE_OVERHEAD);
  o.minThinkingTime = option_value(eng, OPT_MIN_THINKING_TIME);
  o.slowMover = option_value(eng, OPT_SLOW_MOVER);
  o.nodestime = option_value(eng, OPT_NODESTIME);
  o.ponder = option_value(eng, OPT_PONDER);
  o.tb50MoveRule = option_value(eng, OPT_TB_50_MOVE_RULE);
  o.tbProbeLimit = option_value(eng, OPT_TB_PROBE_LIMIT);
  o.tbProbeDepth = option_value(eng, OPT_TB_PROBE_DEPTH);
  o.showWDL = option_value(eng, OPT_SHOW_WDL);
  o.skillLevel = skill_level_from_options(option_value(eng, OPT_SKILL_LEVEL), option_value(eng, OPT_LIMIT_STRENGTH),
                                          option_value(eng, OPT_UCI_ELO));
  o.network = options_network(eng);
  // Chosen by the network actually found, not by the "Use NNUE" option, so that parameters and
  // evaluation match even when no network is usable.
  o.params = o.network ? network_search_params(eng) : HandTunedSearchParams;
  return o;
}
