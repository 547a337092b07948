// The match runner's command line: every flag, its value checked strictly (a whole number in its
// range, a time control or an SPRT bound pair that reads completely), into one record.
#pragma once

#include <string>
#include <vector>

#include "common/uci_driver.h"
#include "match/sprt.h"

struct MatchOptions {
  std::string engine[2];
  std::vector<EngineOption> uciOptions[2];
  std::string recordPath, pgnPath, bookPath;
  bool machine = false;
  int games = 10;  // the number of games; with --sprt the cap, SprtDefaultGames unless given
  bool gamesGiven = false;
  int baseMs = 10000, incMs = 100;
  long long nodes = 0;  // --nodes: every move a search of this many nodes, no clock (0: the clock of --tc)
  int threads = 1, hash = 16, concurrency = 1;
  unsigned seed = 1;
  int openingPlies = -1;  // -1: the generator's default
  bool sprt = false;
  SprtParams sprtParams;
  // --sprt-carry: the pentanomial counts of an earlier sitting of the same test, counted before the
  // first new pair (the ratio, the stopping rule and the summary include them).
  bool carried = false;
  int carry[5] = {};
};

// The ranges of the numeric flags.
constexpr int MatchMaxGames = 2000000;
constexpr int SprtDefaultGames = 40000;
constexpr int MatchMaxThreads = 128;
constexpr int MatchMaxHash = 1048576;
constexpr int MatchMaxConcurrency = 256;
constexpr int MatchMaxTcSeconds = 86400;
constexpr int MatchMaxCarriedPairs = 1000000;  // per cell
constexpr long long MatchMaxNodes = 1000000000000LL;

// Reads argv[1..argc-1] into *opt; false with a one-line reason naming the flag in *error.
bool match_parse_args(int argc, const char* const* argv, MatchOptions* opt, std::string* error);

extern const char* const MatchUsage;
