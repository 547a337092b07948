// The tuning engine: network mode's search constants as spin options with their ranges, the "spsa"
// parameter list, the options steering network mode's searches only; and the plain engine, which has
// neither options nor command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/engine_shell.h"
#include "support/fen.h"

namespace {

EngineSetup tuning_setup(bool tuning) {
  EngineSetup setup;
  setup.tuning = tuning;
  return setup;
}

const char* const MiddleGame = "r1bq1rk1/pp2bppp/2n2n2/3p4/3P4/2NB1N2/PP3PPP/R1BQ1RK1 w - - 0 10";
const char* const Tactics = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";

// Nodes of a fixed-depth search from a cleared table, with the network or the hand-tuned evaluation.
uint64_t search_nodes_at(CapturedEngine& e, const char* fen, bool network, int depth) {
  e.command(std::string("setoption name Use NNUE value ") + (network ? "true" : "false"));
  e.command("ucinewgame");
  e.command(std::string("position fen ") + fen);
  LimitsType limits;
  limits_clear(&limits);
  limits.depth = depth;
  SearchResult r = engine_search(e.eng, &limits);
  EXPECT_NE(r.bestMove, MOVE_NONE) << fen;
  e.take_out();
  return engine_nodes(e.eng);
}

// Nodes of a search under a clock counted in nodes ("nodestime"), where the time manager decides the
// depth and nothing depends on the machine's speed.
uint64_t clock_nodes_at(CapturedEngine& e, const char* fen) {
  e.command("setoption name Use NNUE value true");
  e.command("setoption name nodestime value 1");
  e.command("ucinewgame");
  e.command(std::string("position fen ") + fen);
  LimitsType limits;
  limits_clear(&limits);
  limits.time[WHITE] = limits.time[BLACK] = 2000000;
  SearchResult r = engine_search(e.eng, &limits);
  EXPECT_NE(r.bestMove, MOVE_NONE) << fen;
  e.take_out();
  e.command("setoption name nodestime value 0");
  return engine_nodes(e.eng);
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

}  // namespace

TEST(TuningOptions, EveryParameterIsListedWithItsRangeAfterTheOtherOptions) {
  CapturedEngine e(tuning_setup(true));
  const std::string listing = e.command("uci");
  size_t last = listing.find("option name SyzygyProbeLimit ");
  ASSERT_NE(last, std::string::npos) << listing;
  for (const SearchParamInfo& p : SearchParamTable) {
    SCOPED_TRACE(p.name);
    const int def = NetworkSearchParams.*p.field;
    EXPECT_LT(p.min, p.max);
    EXPECT_GE(def, p.min);
    EXPECT_LE(def, p.max);
    const std::string line = std::string("option name ") + p.name + " type spin default " + std::to_string(def) +
                             " min " + std::to_string(p.min) + " max " + std::to_string(p.max) + "\n";
    const size_t at = listing.find(line);
    ASSERT_NE(at, std::string::npos) << listing;
    EXPECT_GT(at, last) << "in the table's order, after the other options";
    last = at;
  }
  EXPECT_LT(last, listing.find("uciok"));
}

TEST(TuningOptions, ThePlainEngineHasNoneOfThem) {
  CapturedEngine e(tuning_setup(false));
  const std::string listing = e.command("uci");
  for (const SearchParamInfo& p : SearchParamTable)
    EXPECT_EQ(listing.find(std::string("option name ") + p.name + " "), std::string::npos) << p.name;
  EXPECT_NE(e.command("spsa").find("Unknown command: spsa"), std::string::npos);
  e.command("setoption name LmrFactor value 700");
  EXPECT_NE(e.take_err().find("No such option: LmrFactor"), std::string::npos);
  EXPECT_EQ(network_search_params(e.eng), NetworkSearchParams);
}

// OpenBench's input format: name, int, value, min, max, c_end, r_end; the value within its range and
// the step sizes positive, each line a parameter of the table in its order. The values are those of the
// evaluation selected: with the network the options' current values, without it the hand-tuned set,
// which the options leave alone.
TEST(TuningOptions, SpsaListsTheSelectedEvaluationsSetInOpenBenchFormat) {
  CapturedEngine e(tuning_setup(true));
  e.command("setoption name AspirationDelta value 25");
  for (bool network : {true, false}) {
    SCOPED_TRACE(network ? "network" : "hand-tuned");
    e.command(std::string("setoption name Use NNUE value ") + (network ? "true" : "false"));
    const std::vector<std::string> lines = split(e.command("spsa"), '\n');
    ASSERT_EQ(lines.size(), size_t(SearchParamCount));
    for (int i = 0; i < SearchParamCount; i++) {
      const SearchParamInfo& p = SearchParamTable[i];
      SCOPED_TRACE(lines[i]);
      std::vector<std::string> f = split(lines[i], ',');
      ASSERT_EQ(f.size(), 7u);
      for (std::string& field : f) field = trimmed(field);
      EXPECT_EQ(f[0], p.name);
      EXPECT_EQ(f[1], "int");
      char* end;
      const long value = std::strtol(f[2].c_str(), &end, 10), min = std::strtol(f[3].c_str(), nullptr, 10),
                 max = std::strtol(f[4].c_str(), nullptr, 10);
      EXPECT_EQ(*end, 0);
      EXPECT_EQ(min, p.min);
      EXPECT_EQ(max, p.max);
      EXPECT_GE(value, min);
      EXPECT_LE(value, max);
      const int expected = !network                              ? HandTunedSearchParams.*p.field
                           : std::string(p.name) == "AspirationDelta" ? 25
                                                                      : NetworkSearchParams.*p.field;
      EXPECT_EQ(value, expected);
      const double cEnd = std::strtod(f[5].c_str(), &end);
      EXPECT_EQ(*end, 0);
      EXPECT_GE(cEnd, 1);
      EXPECT_LE(cEnd, (max - min) / 10.0 + 1) << "a small step of the range";
      EXPECT_DOUBLE_EQ(std::strtod(f[6].c_str(), nullptr), 0.002);
    }
  }
}

// Every tuning option changes network mode's searches (at one end of its range or the other, where it
// takes effect: a fixed-depth search of a quiet or a tactical position, or one under a clock for the
// time manager's); set back to their
// defaults they give the default searches again, and with all of them at either end of their ranges
// the hand-tuned evaluation searches as before. An option that takes effect only with another at some
// value (a margin of a technique that is off, a constant of one that another replaces) is tried so.
TEST(TuningOptions, EveryOptionSteersNetworkSearchesOnly) {
  constexpr int Depth = 10;
  struct Needs {
    const char* option;
    const char* other;
    int value;
  };
  const Needs needs[] = {
      {"IidMargin", "IirReduction", 0},
      {"IirDepth", "IirReduction", 1},
      {"HistoryPruneMargin", "HistoryPruneDepth", 4},
  };
  CapturedEngine e(tuning_setup(true));
  auto set = [&e](const std::string& name, int value) {
    e.command("setoption name " + name + " value " + std::to_string(value));
  };
  auto network_default = [](const std::string& name) {
    for (const SearchParamInfo& q : SearchParamTable)
      if (q.name == name) return NetworkSearchParams.*q.field;
    ADD_FAILURE() << "no option " << name;
    return 0;
  };
  const uint64_t defaultNetwork = search_nodes_at(e, MiddleGame, true, Depth);
  const uint64_t defaultTactics = search_nodes_at(e, Tactics, true, Depth);
  const uint64_t defaultClock = clock_nodes_at(e, MiddleGame);
  const uint64_t handTuned = search_nodes_at(e, MiddleGame, false, Depth);
  for (const SearchParamInfo& p : SearchParamTable) {
    SCOPED_TRACE(p.name);
    const Needs* need = nullptr;
    for (const Needs& n : needs)
      if (std::string(n.option) == p.name) need = &n;
    if (need) set(need->other, need->value);
    const uint64_t network = need ? search_nodes_at(e, MiddleGame, true, Depth) : defaultNetwork;
    const uint64_t tactics = need ? search_nodes_at(e, Tactics, true, Depth) : defaultTactics;
    const uint64_t clock = need ? clock_nodes_at(e, MiddleGame) : defaultClock;
    const int def = NetworkSearchParams.*p.field;
    bool changed = false;
    for (int value : {p.min, p.max}) {
      if (value == def || changed) continue;
      set(p.name, value);
      EXPECT_EQ(e.take_err(), "");
      changed = search_nodes_at(e, MiddleGame, true, Depth) != network ||
                search_nodes_at(e, Tactics, true, Depth) != tactics || clock_nodes_at(e, MiddleGame) != clock;
    }
    EXPECT_TRUE(changed) << "neither end of the range changes the search";
    set(p.name, def);
    if (need) set(need->other, network_default(need->other));
  }
  EXPECT_EQ(search_nodes_at(e, MiddleGame, true, Depth), defaultNetwork);
  EXPECT_EQ(search_nodes_at(e, Tactics, true, Depth), defaultTactics);
  EXPECT_EQ(clock_nodes_at(e, MiddleGame), defaultClock);
  for (int end = 0; end < 2; end++) {
    SCOPED_TRACE(end ? "every option at its upper end" : "every option at its lower end");
    for (const SearchParamInfo& p : SearchParamTable) set(p.name, end ? p.max : p.min);
    EXPECT_EQ(search_nodes_at(e, MiddleGame, false, Depth), handTuned);
  }
}

namespace {

// A search the engine must finish soundly with every parameter at one end of its range.
struct EdgeCase {
  const char* what;
  const char* fen;
  std::vector<std::string> options;  // set before the search, put back after it
  int depth, mate, clockMs;
  std::vector<std::string> searchmoves;
};

// Sets every parameter to its lower (then its upper) bound and runs each case: the search must end with
// a legal move, one of the search moves when there are some, and the mate when one was asked for.
void search_at_the_ends_of_the_ranges(CapturedEngine& e, const std::vector<EdgeCase>& cases) {
  for (int end = 0; end < 2; end++) {
    for (const SearchParamInfo& p : SearchParamTable)
      e.command(std::string("setoption name ") + p.name + " value " + std::to_string(end ? p.max : p.min));
    ASSERT_EQ(e.take_err(), "");
    e.command("setoption name Use NNUE value true");
    for (const EdgeCase& c : cases) {
      SCOPED_TRACE(testing::Message() << (end ? "upper ends: " : "lower ends: ") << c.what);
      bool chess960 = false;
      for (const std::string& o : c.options) {
        e.command("setoption name " + o);
        chess960 = chess960 || o.rfind("UCI_Chess960", 0) == 0;
      }
      ASSERT_EQ(e.take_err(), "");
      e.command("ucinewgame");
      e.command(std::string("position fen ") + c.fen);
      auto tp = make_position(c.fen, chess960);
      LimitsType limits;
      limits_clear(&limits);
      limits.depth = c.depth;
      limits.mate = c.mate;
      limits.time[WHITE] = limits.time[BLACK] = c.clockMs;
      limits.inc[WHITE] = limits.inc[BLACK] = c.clockMs / 100;
      for (const std::string& m : c.searchmoves) limits.searchmoves[limits.numSearchmoves++] = find_move(&tp->pos, m);
      const SearchResult r = engine_search(e.eng, &limits);
      const std::string out = e.take_out();
      char text[8];
      EXPECT_NE(find_move(&tp->pos, uci_move(text, r.bestMove, chess960)), MOVE_NONE) << out;
      if (!c.searchmoves.empty()) {
        EXPECT_TRUE(r.bestMove == limits.searchmoves[0] || r.bestMove == limits.searchmoves[1]) << out;
      }
      if (c.mate) {
        EXPECT_NE(out.find("score mate 1 "), std::string::npos) << out;
      }
      for (const std::string& o : c.options) {
        const std::string name = o.substr(0, o.find(" value "));
        const char* reset = name == "MultiPV" || name == "Threads" ? "1"
                            : name == "Skill Level"                ? "20"
                            : name == "NebulaPath"                 ? "<empty>"
                                                                   : "false";
        e.command("setoption name " + name + " value " + reset);
      }
      ASSERT_EQ(e.take_err(), "");
    }
  }
}

}  // namespace

// Every range keeps the search sound: with all parameters at their lower or all at their upper bounds
// the searches end with a legal move (no division by zero, no depth out of the tables, no runaway
// extension), under the sanitizers too, in every kind of search a GUI can ask for. Divisors outside
// their range are refused.
TEST(TuningOptions, SearchesStaySoundAtTheEndsOfTheRanges) {
  CapturedEngine e(tuning_setup(true));
  const std::string tables = std::string("NebulaPath value ") + VIREO_TABLEBASE_DIR;
  search_at_the_ends_of_the_ranges(
      e, {
             {"middle game", MiddleGame, {}, 11, 0, 0, {}},
             {"pawn ending", "8/8/1p1k4/1P6/2K5/8/8/8 w - - 0 1", {}, 14, 0, 0, {}},
             {"tactics", Tactics, {}, 10, 0, 0, {}},
             {"MultiPV", MiddleGame, {"MultiPV value 4"}, 9, 0, 0, {}},
             {"Chess960", "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9",
              {"UCI_Chess960 value true"}, 10, 0, 0, {}},
             {"tablebases", "8/8/8/4k3/8/8/3BN3/4K3 w - - 0 1", {tables}, 14, 0, 0, {}},
             {"go mate", "r1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - 4 4", {}, 0, 2, 0, {}},
             {"searchmoves", MiddleGame, {}, 10, 0, 0, {"a2a3", "h2h3"}},
             {"Skill Level", MiddleGame, {"Skill Level value 3"}, 9, 0, 0, {}},
             {"clock", MiddleGame, {}, 0, 0, 1500, {}},
         });
  for (const char* divisor : {"LmrHistoryDivisor", "AspirationGrowthDivisor"}) {
    e.command(std::string("setoption name ") + divisor + " value 0");
    EXPECT_NE(e.take_err().find("refused"), std::string::npos) << divisor;
  }
}

// The same with eight threads, which "make test-tsan" runs under the thread sanitizer.
TEST(ThreadedTuningOptions, EightThreadsStaySoundAtTheEndsOfTheRanges) {
  if (os_max_threads() < 8) GTEST_SKIP() << "this build runs fewer than eight search threads at once";
  CapturedEngine e(tuning_setup(true));
  search_at_the_ends_of_the_ranges(e, {
                                          {"depth", MiddleGame, {"Threads value 8"}, 11, 0, 0, {}},
                                          {"MultiPV", MiddleGame, {"Threads value 8", "MultiPV value 3"}, 9, 0, 0, {}},
                                          {"clock", MiddleGame, {"Threads value 8"}, 0, 0, 1500, {}},
                                      });
}
