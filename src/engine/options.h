// The UCI options of one engine: the table with its "uci" lines, "setoption", the change handlers,
// the deferred settings (threads, hash, large pages, NUMA) that take effect only while no search
// runs, and the option values a search takes at "go".
#pragma once

#include <cstdint>
#include <string>

#include "search/search.h"

struct Engine;

enum OptionIndex : int {
  OPT_DEBUG_LOG_FILE, OPT_CONTEMPT, OPT_THREADS, OPT_HASH, OPT_CLEAR_HASH, OPT_PONDER, OPT_MULTIPV,
  OPT_SKILL_LEVEL, OPT_MOVE_OVERHEAD, OPT_MIN_THINKING_TIME, OPT_SLOW_MOVER, OPT_NODESTIME, OPT_CHESS960,
  OPT_TB_PATH, OPT_TB_PROBE_DEPTH, OPT_TB_50_MOVE_RULE, OPT_TB_PROBE_LIMIT, OPT_LARGE_PAGES, OPT_NUMA,
  OPT_LIMIT_STRENGTH, OPT_UCI_ELO, OPT_SKILL_SEED, OPT_SHOW_WDL,
  OPT_USE_NNUE, OPT_EVAL_FILE,
  // The names most GUIs and match runners use for the tablebase options: other names of the four
  // options above, listed last.
  OPT_SYZYGY_PATH, OPT_SYZYGY_PROBE_DEPTH, OPT_SYZYGY_50_MOVE_RULE, OPT_SYZYGY_PROBE_LIMIT,
  // Network mode's search constants, one spin option each in SearchParamTable's order; hidden unless the
  // engine was made for tuning.
  OPT_TUNE_FIRST,
  OPT_COUNT = OPT_TUNE_FIRST + SearchParamCount
};

enum OptionType : int { OPT_TYPE_CHECK, OPT_TYPE_SPIN, OPT_TYPE_BUTTON, OPT_TYPE_STRING, OPT_TYPE_HIDDEN };

struct Option {
  const char* name;
  int type;
  int def, min, max;
  const char* defString;
  void (*onChange)(Engine* eng, Option* opt);
  int value;
  std::string valString;
  int aliasOf = -1;  // the option whose value this name sets and shows, or -1
};

// Gives every option of a new engine its default and runs its handler; hides first the options whose
// feature is unavailable.
void options_init(Engine* eng);

// The "option name ..." lines of the "uci" reply.
void options_print(Engine* eng);
// "setoption name <name> [value <value>]". A value that the option cannot take is refused with one line
// on standard error naming the option and the value, and the old value stays.
void cmd_setoption(Engine* eng, char* args);

// The option values a search takes at "go".
SearchOptions search_options(Engine* eng);
// Network mode's search constants as the options stand (NetworkSearchParams unless tuned).
SearchParams network_search_params(const Engine* eng);
// "spsa" of an engine made for tuning: the search constants of the evaluation selected now as OpenBench's
// parameter list, one a line ("name, int, value, min, max, c_end, r_end"): with "Use NNUE" on the
// options' current values, else the hand-tuned set, which no option changes.
void options_print_spsa(Engine* eng);
// Before a search from the loop with opts: a table and histories filled under another evaluation (the
// hand-tuned one, or another network) are cleared, so that the same search gives the same move.
void prepare_evaluation(Engine* eng, const SearchOptions* opts);
// The network that evaluates with the options as they stand: null with "Use NNUE" off or without a
// usable network.
const NnueNetwork* options_network(const Engine* eng);

// Applies the wished settings; only while no search runs. A table size that cannot be had keeps the
// table in force (one "info string" line says so); only an engine without any table ends the program.
void process_delayed_settings(Engine* eng);
// The hash size (MiB) and thread count wished for, as "bench" asks for them.
void settings_wish(Engine* eng, uint64_t ttSize, int64_t numThreads);

// Clearing the table and histories ("Clear Hash", "ucinewgame"), re-reading the tablebases
// ("NebulaPath") and loading a network ("EvalFile") must not happen under a running search: they are
// done at once when no search runs, otherwise once the loop finds the search finished
// (run_pending_work, before the next command).
void request_search_clear(Engine* eng, bool newGame);
void run_pending_work(Engine* eng);
