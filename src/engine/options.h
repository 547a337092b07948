// The UCI options: one table with the "uci" lines, "setoption" and the change handlers, and the
// deferred settings (threads, hash, large pages, NUMA) that take effect only while no search runs.
#pragma once

#include <cstdint>
#include <string>

#include "search/search.h"

enum OptionIndex : int {
  OPT_DEBUG_LOG_FILE, OPT_CONTEMPT, OPT_THREADS, OPT_HASH, OPT_CLEAR_HASH, OPT_PONDER, OPT_MULTIPV,
  OPT_SKILL_LEVEL, OPT_MOVE_OVERHEAD, OPT_MIN_THINKING_TIME, OPT_SLOW_MOVER, OPT_NODESTIME, OPT_CHESS960,
  OPT_TB_PATH, OPT_TB_PROBE_DEPTH, OPT_TB_50_MOVE_RULE, OPT_TB_PROBE_LIMIT, OPT_LARGE_PAGES, OPT_NUMA,
  OPT_LIMIT_STRENGTH, OPT_UCI_ELO, OPT_SKILL_SEED, OPT_SHOW_WDL,
  OPT_USE_NNUE, OPT_EVAL_FILE, OPT_COUNT
};

enum OptionType : int { OPT_TYPE_CHECK, OPT_TYPE_SPIN, OPT_TYPE_BUTTON, OPT_TYPE_STRING, OPT_TYPE_HIDDEN };

struct Option {
  const char* name;
  int type;
  int def, min, max;
  const char* defString;
  void (*onChange)(Option* opt);
  int value;
  std::string valString;
};
extern Option options_map[OPT_COUNT];

struct Settings {
  int numaEnabled;
  uint64_t ttSize;  // MiB; 0 in settings while no table exists
  int64_t numThreads;
  int largePages;
};
// The settings in force, and those asked for that process_delayed_settings will apply.
const Settings& settings_in_force();
const Settings& settings_wished();
// The hash size (MiB) and thread count wished for, as "bench" asks for them.
void settings_wish(uint64_t ttSize, int64_t numThreads);
// NUMA is unavailable: it is neither in force nor wished for.
void settings_without_numa();
// Nothing wished for: every wish reads 0 until an option handler records one.
void settings_clear_wishes();
// Back to the state before start-up: nothing in force, nothing wished for but NUMA as numaEnabled says
// (for a shell started again, as the tests do).
void settings_reset(int numaEnabled = 0);

// Marks an option whose feature is unavailable; call before options_init.
void option_hide(OptionIndex idx);
// Gives every visible option its default and runs its handler.
void options_init();
void options_free();

inline int option_value(OptionIndex idx) { return options_map[idx].value; }
inline const char* option_string(OptionIndex idx) { return options_map[idx].valString.c_str(); }

// The "option name ..." lines of the "uci" reply.
void options_print();
// "setoption name <name> [value <value>]".
void cmd_setoption(char* args);

// The option values a search takes at "go".
SearchOptions search_options();
// The network that evaluates with the options as they stand: null with "Use NNUE" off or without a
// usable network. And the description of the network in use ("embedded, 256 hidden ...").
const NnueNetwork* options_network();
const char* options_network_description();

// Applies the wished settings; only while no search runs.
void process_delayed_settings();

// Clearing the table and histories ("Clear Hash", "ucinewgame") and re-reading the tablebases
// ("NebulaPath") must not happen under a running search: they are done at once when no search runs,
// otherwise once the loop finds the search finished (run_pending_work, before the next command).
void request_search_clear(bool newGame);
void run_pending_work();
