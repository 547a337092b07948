// One engine: everything a UCI engine changes while it runs -- its threads and their search context, its
// transposition table, option values, game, tablebases, evaluation and output -- in one record, so that
// several engines can live in one process. The command loop (uci.h) is one client of it; tools and
// tests hold engines of their own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/options.h"
#include "engine/threads.h"
#include "eval/nnue.h"
#include "platform/platform.h"
#include "search/output.h"
#include "search/skill.h"
#include "search/tt.h"
#include "tablebases/tbprobe.h"

// The game position the commands keep between them: the position and the ring of history entries
// behind it (so that any number of moves fits while the repetition test still sees earlier positions).
constexpr int GameHistorySize = 215;
constexpr int GameRootSlot = 100;
struct GamePosition {
  Position pos;
  BoardState history[GameHistorySize];
};

struct Settings {
  int numaEnabled;
  uint64_t ttSize;  // MiB; 0 in the settings in force while no table exists
  int64_t numThreads;
  int largePages;
};

struct Engine {
  Output out;
  ThreadPool pool;
  TranspositionTable tt;
  TbRegistry* tables;
  NumaTopology numa;
  bool numaAvailable;
  Option options[OPT_COUNT];
  bool tuning;  // made for tuning: see EngineSetup
  // The settings in force, and those the options ask for, which take effect only while no search runs.
  Settings settings, wished;
  GamePosition game;
  SkillRandom skillRng;
  // The network read from "EvalFile" (owned), or null while the embedded one is in use; searches take
  // the one in use into their option values at "go".
  NnueNetwork* fileNetwork;
  char networkDescription[256];
  // Work that must wait until no search runs, done before the next command once it has ended.
  bool pendingTbPath, pendingClear, pendingNewGame, pendingEvalFile;
  // The evaluation whose scores the table holds: 0 the hand-tuned one, else a network's id; -1 while
  // the table holds nothing.
  int64_t tableEvaluation;
  std::atomic<bool> commandFailed;  // the last command that can fail ("genfens") did
};

inline int option_value(const Engine* eng, OptionIndex idx) { return eng->options[idx].value; }
inline const char* option_string(const Engine* eng, OptionIndex idx) { return eng->options[idx].valString.c_str(); }

// How an engine is made. numaRoot: a scratch device tree in place of this machine's (tests). quiet: it
// prints nothing (an engine inside a tool). sink: where its text goes instead of standard output and
// standard error.
struct EngineSetup {
  const char* numaRoot = nullptr;
  bool quiet = false;
  // It offers network mode's search constants as options and answers "spsa" (the tuning build's engines).
  bool tuning = TuningBuild;
  void (*sink)(void* arg, OutputStream stream, const char* text, size_t length) = nullptr;
  void* sinkArg = nullptr;
};

// A new engine with its main search thread and every option at its default; its settings (table size,
// threads) take effect at the first "isready", "go", "bench" or "perft". The precomputed tables
// (engine_init_tables) must exist. Null when memory for the engine cannot be had.
Engine* engine_create(const EngineSetup& setup = EngineSetup{});
// Stops a running search, ends every thread and releases everything the engine holds.
void engine_destroy(Engine* eng);

// Runs one command line as the command loop does (the line is changed in place); false when it was "quit".
bool engine_command(Engine* eng, char* line);

// Sets the game position from a FEN and a list of moves, as "position fen ... moves ..." does; false
// (the position unchanged) when the FEN is refused. Moves that are not legal end the list.
bool engine_set_position(Engine* eng, const char* fen, const Move* moves, int count);
// Starts a search of the game position under limits (the option values, and the table cleared when it
// holds another evaluation's scores, as at "go"); returns at once.
void engine_start_search(Engine* eng, const LimitsType* limits);
// Searches the game position under limits and waits for the result (the "bestmove" line is printed as
// usual, unless the engine is quiet).
SearchResult engine_search(Engine* eng, const LimitsType* limits);
// Nodes of the last search.
inline uint64_t engine_nodes(const Engine* eng) { return threads_nodes_searched(&eng->pool); }
