// The match runner: its SPRT (log-likelihood ratios of pentanomial tables against values worked out by
// hand, the bounds, the stopping rule), its strict flags, and one sequential match to a decision.
#include <gtest/gtest.h>

#ifdef __linux__
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "match/args.h"
#include "match/sprt.h"
#include "support/engine_shell.h"
#include "support/run_engine.h"
#include "support/scratch.h"

namespace {

// s(e) = 1 / (1 + 10^(-e/400)): s(0) = 0.5, s(5) = 0.5071953, s(-5) = 0.4928047. The expected ratios
// come from a separate bisection of the two constrained likelihoods (in double precision, in Python);
// near the hypotheses they agree with the normal approximation N (s1 - s0) (2 m - s0 - s1) / (2 v),
// given beside them.
TEST(MatchSprt, LlrOfPentanomialTables) {
  struct Case {
    int penta[5];
    double elo0, elo1, llr, normal;
  } cases[] = {
      // mean 0.5, variance 0.075: 100 x 0.0071953 x (1 - 1.0071953) / 0.15
      {{10, 20, 40, 20, 10}, 0, 5, -0.034507, -0.034513},
      // mean 0.5375, variance 0.06421875
      {{5, 20, 40, 25, 10}, 0, 5, 0.374955, 0.379844},
      // a table of a real test (177 pairs)
      {{5, 51, 83, 34, 4}, 0, 5, -0.887575, -0.923},
      // mean 0.59, far from both hypotheses, where the approximation (1.607260) is poor
      {{1, 10, 50, 30, 9}, -5, 0, 1.248084, 0},
      {{4, 40, 200, 120, 36}, -5, 0, 4.992337, 0},
      // a single pair: nothing like a decision, however narrow its spread
      {{0, 0, 0, 0, 1}, 0, 5, 0.014316, 0},
      {{0, 1, 0, 0, 0}, 0, 10, -0.029228, 0},
      {{0, 0, 0, 0, 0}, 0, 5, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::vector<int>(c.penta, c.penta + 5)));
    EXPECT_NEAR(sprt_llr(c.penta, c.elo0, c.elo1), c.llr, 2e-5);
    if (c.normal) {
      EXPECT_NEAR(c.llr, c.normal, 0.05 * std::abs(c.normal));
    }
  }
}

// Engine 2's view of a match is engine 1's table reversed, with the bounds mirrored: the ratio changes sign.
TEST(MatchSprt, SwappingTheEnginesNegatesTheRatio) {
  const int tables[][5] = {{3, 17, 41, 29, 10}, {0, 2, 9, 1, 0}, {7, 0, 0, 0, 1}};
  for (const auto& t : tables) {
    const int reversed[5] = {t[4], t[3], t[2], t[1], t[0]};
    EXPECT_NEAR(sprt_llr(reversed, -5, 0), -sprt_llr(t, 0, 5), 1e-9);
    EXPECT_NEAR(sprt_llr(reversed, -3, 2), -sprt_llr(t, -2, 3), 1e-9);
  }
}

TEST(MatchSprt, BoundsAndDecisions) {
  SprtParams p;  // 0.05 each: +-ln 19
  EXPECT_NEAR(sprt_lower(p), -2.944439, 1e-6);
  EXPECT_NEAR(sprt_upper(p), 2.944439, 1e-6);
  SprtParams q;
  q.alpha = 0.01, q.beta = 0.1;
  EXPECT_NEAR(sprt_lower(q), std::log(0.1 / 0.99), 1e-12);
  EXPECT_NEAR(sprt_upper(q), std::log(90.0), 1e-12);
  struct Case {
    double llr;
    SprtResult result;
  } cases[] = {{0, SPRT_NONE}, {2.94, SPRT_NONE}, {-2.94, SPRT_NONE}, {std::log(19.0), SPRT_H1},
               {3.5, SPRT_H1}, {-std::log(19.0), SPRT_H0}, {-10, SPRT_H0}};
  for (const Case& c : cases) EXPECT_EQ(sprt_decide(p, c.llr), c.result) << c.llr;
  EXPECT_STREQ(sprt_result_name(SPRT_H0), "H0");
  EXPECT_STREQ(sprt_result_name(SPRT_H1), "H1");
  EXPECT_STREQ(sprt_result_name(SPRT_NONE), "none");
}

// Pairs arrive one at a time; the test stops at the first pair whose ratio leaves the bounds. However
// one-sided the first pairs, a test of 5 Elo needs many: a won pair adds ln(s1 / s0) = 0.0143 at most.
TEST(MatchSprt, StopsAtTheFirstPairOutsideTheBounds) {
  auto first_decision = [](const SprtParams& p, const std::vector<int>& pairs, SprtResult* result) {
    int penta[5] = {};
    for (size_t i = 0; i < pairs.size(); i++) {
      penta[pairs[i]]++;
      *result = sprt_decide(p, sprt_llr(penta, p.elo0, p.elo1));
      if (*result != SPRT_NONE) return int(i + 1);
    }
    return 0;
  };
  const SprtParams narrow;
  SprtResult r;
  EXPECT_EQ(first_decision(narrow, std::vector<int>(20, 4), &r), 0) << "twenty won pairs do not show 5 Elo";
  EXPECT_EQ(first_decision(narrow, std::vector<int>(20, 0), &r), 0);
  std::vector<int> even;
  for (int i = 0; i < 300; i++) even.push_back(i % 4 == 0 ? 1 : i % 4 == 2 ? 3 : 2);
  EXPECT_EQ(first_decision(narrow, even, &r), 0) << "even pairs alone decide nothing";
  // Wide bounds: a won pair adds ln(s(300) / s(0)) = 0.530, so the sixth decides; a lost one
  // ln((1 - s(300)) / (1 - s(0))) = -1.197, so the third.
  SprtParams wide;
  wide.elo1 = 300;
  EXPECT_EQ(first_decision(wide, std::vector<int>(10, 4), &r), 6);
  EXPECT_EQ(r, SPRT_H1);
  EXPECT_EQ(first_decision(wide, std::vector<int>(10, 0), &r), 3);
  EXPECT_EQ(r, SPRT_H0);
  // A steady edge, 60 % of the points in every block of five pairs, decides [0, 5] at pair 249.
  std::vector<int> ahead;
  for (int i = 0; i < 3000; i++) ahead.push_back(std::vector<int>{1, 2, 2, 3, 4}[i % 5]);
  EXPECT_EQ(first_decision(narrow, ahead, &r), 249);
  EXPECT_EQ(r, SPRT_H1);
}

// A test carried over from an earlier sitting decides exactly where one sitting of the same pairs
// would: the counts of the pairs before the split are carried, the later ones played as games.
TEST(MatchSprt, ACarriedTestDecidesAsOneSitting) {
  const SprtParams p;
  std::vector<int> pairs;
  for (int i = 0; i < 600; i++) pairs.push_back(std::vector<int>{1, 2, 2, 3, 4}[i % 5]);
  const int halves[5][2] = {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}};  // a pair's two games, by its points
  auto decide = [&](int split, int* at, double* llrAt) {
    int carry[5] = {};
    for (int i = 0; i < split; i++) carry[pairs[size_t(i)]]++;
    std::vector<int> games(2 * (pairs.size() - size_t(split)), -1);  // unplayed until their turn
    for (int i = split; i <= int(pairs.size()); i++) {
      int penta[5];
      pentanomial_of_games(games.data(), int(games.size()), carry, penta);
      const double llr = sprt_llr(penta, p.elo0, p.elo1);
      if (sprt_decide(p, llr) != SPRT_NONE || i == int(pairs.size())) {
        *at = penta[0] + penta[1] + penta[2] + penta[3] + penta[4], *llrAt = llr;
        return;
      }
      const size_t g = 2 * size_t(i - split);
      games[g] = halves[pairs[size_t(i)]][0];
      games[g + 1] = halves[pairs[size_t(i)]][1];
    }
  };
  int whole = 0;
  double wholeLlr = 0;
  decide(0, &whole, &wholeLlr);
  ASSERT_EQ(whole, 249) << "one sitting decides at pair 249";
  for (int split : {1, 100, 248, 249, 400}) {
    int at = 0;
    double llr = 0;
    decide(split, &at, &llr);
    // Carried counts that decide already are where the test stands: 400 carried pairs stop at 400.
    EXPECT_EQ(at, std::max(split, whole)) << "carried " << split;
    if (split <= whole) {
      EXPECT_DOUBLE_EQ(llr, wholeLlr) << "carried " << split;
    }
  }
  // An unfinished pair counts nowhere, carried counts or not.
  const int carry[5] = {3, 0, 1, 0, 2};
  const int games[5] = {2, 1, 0, -1, 2};
  int penta[5];
  pentanomial_of_games(games, 5, carry, penta);
  EXPECT_EQ(std::vector<int>(penta, penta + 5), (std::vector<int>{3, 0, 1, 1, 2}));
}

TEST(MatchSprt, EloEstimateOfPairs) {
  const double values[5] = {0, 0.25, 0.5, 0.75, 1};
  const int even[5] = {0, 0, 10, 0, 0};
  EloEstimate e = elo_estimate(values, even, 5);
  EXPECT_EQ(e.units, 10);
  EXPECT_DOUBLE_EQ(e.elo, 0);
  EXPECT_DOUBLE_EQ(e.margin, 0);
  // mean 0.6875: 400 log10(0.6875 / 0.3125) = 137.0 Elo
  const int ahead[5] = {0, 10, 20, 30, 20};
  e = elo_estimate(values, ahead, 5);
  EXPECT_NEAR(e.score, 0.6875, 1e-12);
  EXPECT_NEAR(e.elo, -400 * std::log10(1 / 0.6875 - 1), 1e-9);
  EXPECT_GT(e.margin, 0);
  EXPECT_NEAR(elo_of_score(score_of_elo(37.5)), 37.5, 1e-9);
}

bool parse(std::vector<const char*> args, MatchOptions* opt, std::string* error) {
  args.insert(args.begin(), "vireo_match");
  return match_parse_args(int(args.size()), args.data(), opt, error);
}

TEST(MatchFlags, GoodValuesAreRead) {
  MatchOptions opt;
  std::string error;
  ASSERT_TRUE(parse({"--engine", "a", "--games", "12", "--tc", "8+0.08", "--threads", "2", "--hash", "32",
                     "--concurrency", "6", "--seed", "4294967295", "--opening-plies", "0", "--sprt", "-1.5,3",
                     "--alpha", "0.1", "--beta", "0.02", "--option", "Use NNUE=true", "--option", "Contempt=5", "--machine"},
                    &opt, &error))
      << error;
  EXPECT_EQ(opt.engine[1], "a");
  EXPECT_EQ(opt.games, 12);
  EXPECT_EQ(opt.baseMs, 8000);
  EXPECT_EQ(opt.incMs, 80);
  EXPECT_EQ(opt.threads, 2);
  EXPECT_EQ(opt.hash, 32);
  EXPECT_EQ(opt.concurrency, 6);
  EXPECT_EQ(opt.seed, 4294967295u);
  EXPECT_EQ(opt.openingPlies, 0);
  EXPECT_TRUE(opt.sprt);
  EXPECT_DOUBLE_EQ(opt.sprtParams.elo0, -1.5);
  EXPECT_DOUBLE_EQ(opt.sprtParams.elo1, 3);
  EXPECT_DOUBLE_EQ(opt.sprtParams.alpha, 0.1);
  EXPECT_DOUBLE_EQ(opt.sprtParams.beta, 0.02);
  ASSERT_EQ(opt.uciOptions[1].size(), 2u) << "the options are meant to come many times";
  EXPECT_EQ(opt.uciOptions[1][0].value, "true");
  EXPECT_EQ(opt.uciOptions[1][1].value, "5");
  EXPECT_TRUE(opt.machine);

  // An option that agrees with the runner's size (as the tuner passes its hash) is taken.
  MatchOptions agreed;
  EXPECT_TRUE(parse({"--engine", "a", "--option", "Hash=16", "--option1", "threads=1"}, &agreed, &error)) << error;

  MatchOptions sprt;
  ASSERT_TRUE(parse({"--engine", "a", "--sprt", "0,5", "--tc", "10"}, &sprt, &error)) << error;
  EXPECT_EQ(sprt.games, SprtDefaultGames) << "an SPRT without --games has the default cap";
  EXPECT_EQ(sprt.incMs, 0);

  MatchOptions carried;
  ASSERT_TRUE(parse({"--engine", "a", "--sprt", "0,5", "--sprt-carry", "14,154,475,192,0", "--seed", "2"}, &carried,
                    &error))
      << error;
  EXPECT_TRUE(carried.carried);
  EXPECT_EQ(std::vector<int>(carried.carry, carried.carry + 5), (std::vector<int>{14, 154, 475, 192, 0}));
  EXPECT_FALSE(sprt.carried);

  MatchOptions nodes;
  ASSERT_TRUE(parse({"--engine", "a", "--nodes", "20000"}, &nodes, &error)) << error;
  EXPECT_EQ(nodes.nodes, 20000);
}

TEST(MatchFlags, BadValuesAreRefusedWithTheirFlag) {
  struct Case {
    std::vector<const char*> args;
    const char* message;
  } cases[] = {
      {{"--games", "-6"}, "--games: '-6' is not a whole number from 1 to 2000000"},
      {{"--games", "0"}, "--games: '0'"},
      {{"--games", "12x"}, "--games: '12x'"},
      {{"--games", ""}, "--games: ''"},
      {{"--games", "99999999999999999999"}, "--games:"},
      {{"--threads", "0"}, "--threads: '0' is not a whole number from 1 to 128"},
      {{"--threads", "1.5"}, "--threads:"},
      {{"--hash", "1048577"}, "--hash:"},
      {{"--concurrency", "-1"}, "--concurrency:"},
      {{"--seed", "-1"}, "--seed:"},
      {{"--seed", "4294967296"}, "--seed:"},
      {{"--opening-plies", "41"}, "--opening-plies: '41' is not a whole number from 0 to 40"},
      {{"--tc", "0+1"}, "--tc: '0+1'"},
      {{"--tc", "10+"}, "--tc:"},
      {{"--tc", "10+-1"}, "--tc:"},
      {{"--tc", "ten"}, "--tc:"},
      {{"--tc", "10+0.1x"}, "--tc:"},
      {{"--tc", "nan"}, "--tc:"},
      {{"--tc", "0.0001"}, "--tc:"},
      {{"--nodes", "0"}, "--nodes: '0' is not a whole number from 1 to 1000000000000"},
      {{"--nodes", "2e4"}, "--nodes:"},
      {{"--tc", "10", "--nodes", "5000"}, "--tc and --nodes exclude each other"},
      {{"--sprt", "5,0"}, "--sprt: '5,0' is not ELO0,ELO1"},
      {{"--sprt", "5"}, "--sprt:"},
      {{"--sprt", "0,5,"}, "--sprt:"},
      {{"--sprt", "0,5", "--alpha", "0"}, "--alpha: '0' is not a rate"},
      {{"--sprt", "0,5", "--beta", "0.5"}, "--beta:"},
      {{"--alpha", "0.05"}, "--alpha and --beta belong to --sprt"},
      {{"--sprt", "0,5", "--sprt-carry", "14,154,475,192"},
       "--sprt-carry: '14,154,475,192' is not five pair counts P0,P1,P2,P3,P4 (whole numbers from 0 to 1000000)"},
      {{"--sprt", "0,5", "--sprt-carry", "14,154,475,192,25,1"}, "--sprt-carry: '14,154,475,192,25,1'"},
      {{"--sprt", "0,5", "--sprt-carry", "14,154,-475,192,25"}, "--sprt-carry:"},
      {{"--sprt", "0,5", "--sprt-carry", "14,154,475.5,192,25"}, "--sprt-carry:"},
      {{"--sprt", "0,5", "--sprt-carry", "14,,475,192,25"}, "--sprt-carry:"},
      {{"--sprt", "0,5", "--sprt-carry", "14,154,475,192,+25"}, "--sprt-carry:"},
      {{"--sprt", "0,5", "--sprt-carry", "14,154,475,192,1000001"}, "--sprt-carry:"},
      {{"--sprt", "0,5", "--sprt-carry", "14,154,475,192,99999999999999999999"}, "--sprt-carry:"},
      {{"--sprt", "0,5", "--sprt-carry", ""}, "--sprt-carry:"},
      {{"--sprt-carry", "1,2,3,4,5"}, "--sprt-carry belongs to --sprt"},
      // The seed alone picks the openings: without a new one the earlier sitting's pairs come again.
      {{"--sprt", "0,5", "--sprt-carry", "1,2,3,4,5"}, "--sprt-carry needs a --seed other than the earlier"},
      {{"--option", "Hash"}, "--option: 'Hash' is not NAME=VALUE"},
      // The runner sets both and reports its own: an option saying otherwise plays unreported games.
      {{"--threads", "1", "--hash", "16", "--option", "Threads=2"}, "--option Threads=2 contradicts --threads 1"},
      {{"--option2", "hash=64", "--hash", "16"}, "--option2 hash=64 contradicts --hash 16"},
      {{"--option1", "THREADS=2"}, "--option1 THREADS=2 contradicts --threads 1"},
      {{"--option", "Hash=sixteen"}, "--option Hash=sixteen contradicts --hash 16"},
      // The rest of a line would reach the engine as a command of its own.
      {{"--option", "Contempt=0\nsetoption name Threads value 8"}, "--option: the option holds a control character"},
      {{"--option1", "Contempt=0\r"}, "--option1: the option holds a control character"},
      {{"--option2", "Skill\tLevel=3"}, "--option2: the option holds a control character"},
      {{"--option", "Contempt=\x7f"}, "--option: the option holds a control character"},
      // A script's unset variable: taken as not given, it would drop the games' file or play engine 1
      // against itself.
      {{"--engine", ""}, "--engine: an empty name"},
      {{"--engine2", ""}, "--engine2: an empty name"},
      {{"--book", ""}, "--book: an empty name"},
      {{"--record", ""}, "--record: an empty name"},
      {{"--pgn", ""}, "--pgn: an empty name"},
      // A flag given twice, as a script that adds its own after the user's would: one of them is dropped.
      {{"--games", "2", "--games", "4"}, "--games given twice"},
      {{"--engine", "a", "--engine", "b"}, "--engine given twice"},
      {{"--pgn", "a.pgn", "--nodes", "9", "--pgn", "b.pgn"}, "--pgn given twice"},
      {{"--machine", "--machine"}, "--machine given twice"},
      {{"--games"}, "--games needs a value"},
      {{"--gmaes", "5"}, "unknown flag --gmaes"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> args;
    if (std::find_if(c.args.begin(), c.args.end(), [](const char* a) { return !std::strcmp(a, "--engine"); }) ==
        c.args.end())
      args = {"--engine", "a"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    MatchOptions opt;
    std::string error;
    EXPECT_FALSE(parse(args, &opt, &error)) << c.message;
    EXPECT_EQ(error.find(c.message), 0u) << error;
  }
  MatchOptions opt;
  std::string error;
  EXPECT_FALSE(parse({"--games", "4"}, &opt, &error));
  EXPECT_EQ(error.find("usage: vireo_match --engine PATH"), 0u) << error;
}

// Every tool checks an option's value (against the files of its run) as parsed here: it must be the
// value the engine takes from the setoption line the tool sends, whatever the blanks around it.
TEST(ToolOptions, TheValueIsTheOneTheEngineReads) {
  struct Case {
    const char* given;
    const char* name;
    const char* value;
  } cases[] = {
      {"NebulaPath=tb", "NebulaPath", "tb"},
      {"NebulaPath= tb", "NebulaPath", "tb"},
      {" NebulaPath  =   tb", "NebulaPath", "tb"},
      {"NebulaPath=tb ", "NebulaPath", "tb "},
      {"NebulaPath=a = b", "NebulaPath", "a = b"},
      {"NebulaPath=", "NebulaPath", ""},
      {"NebulaPath=   ", "NebulaPath", ""},
  };
  CapturedEngine e;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EngineOption o;
    ASSERT_TRUE(parse_engine_option(c.given, &o));
    EXPECT_EQ(o.name, c.name);
    EXPECT_EQ(o.value, c.value);
    e.command(setoption_line(o));
    EXPECT_EQ(e.take_err(), "");
    EXPECT_EQ(option_string(e.eng, OPT_TB_PATH), o.value.empty() ? "<empty>" : o.value);
  }
  // Refused: no name, or one the engine would end at its "value" (it would set NebulaPath to "value tb").
  const struct {
    const char* given;
    const char* why;
  } refused[] = {{"  =tb", "is not NAME=VALUE"}, {"NebulaPath value=tb", "has \"value\" in its name"}};
  for (const auto& c : refused) {
    EngineOption o;
    const char* why = "";
    EXPECT_FALSE(parse_engine_option(c.given, &o, &why)) << c.given;
    EXPECT_EQ(std::string(why).find(c.why), 0u) << why;
  }
}

#ifdef VIREO_MATCH_BINARY
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A bad flag, or an engine that cannot play (so that its games would be scored as losses), ends the
// runner before any game, saying why.
TEST(MatchRunner, ABadFlagEndsItBeforeAnyGame) {
  const std::filesystem::path dir = scratch_name("vireo-match-engines");
  std::filesystem::create_directories(dir);
  const std::string missing = (dir / "no-such-engine").string(), text = (dir / "engine.txt").string();
  std::ofstream(text) << "not a program\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--engine", VIREO_BINARY, "--games", "-6"}, "--games: '-6' is not a whole number from 1 to 2000000\n"},
      {{"--engine", missing, "--games", "2"}, "engine 1 (" + missing + ") cannot be started: no such file\n"},
      {{"--engine", VIREO_BINARY, "--engine2", missing, "--games", "2"},
       "engine 2 (" + missing + ") cannot be started: no such file\n"},
#ifdef __linux__
      {{"--engine", text, "--games", "2"}, "engine 1 (" + text + ") cannot be started: not a program this system runs\n"},
#endif
      // A value the engine refuses would have the games played with its default.
      {{"--engine", VIREO_BINARY, "--games", "2", "--option", "Use NNUE=yes"},
       std::string("engine 1 (") + VIREO_BINARY +
           ") refuses option \"Use NNUE\" value \"yes\": Option Use NNUE: value \"yes\" refused: neither true nor false\n"},
      {{"--engine", VIREO_BINARY, "--games", "2", "--option1", "Contempt=3", "--option2", "UCI_Elo=100"},
       std::string("engine 2 (") + VIREO_BINARY +
           ") refuses option \"UCI_Elo\" value \"100\": Option UCI_Elo: value \"100\" refused: outside 1200 to 3190\n"},
  };
  for (const Case& c : cases) {
    EngineRun run = run_program(VIREO_MATCH_BINARY, "", c.args, 20000);
    EXPECT_EQ(run.exitCode, 2) << c.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
  std::filesystem::remove_all(dir);
}

// Without a clock every move is a search of the given nodes: the games end normally, no time is
// charged (a clock of the default 10 s would show as time left), and the PGN says there was no clock.
TEST(MatchRunner, FixedNodesPlaysWithoutAClock) {
  const std::string pgn = scratch_name("vireo_match_nodes") + ".pgn";
  std::remove(pgn.c_str());
  EngineRun run = run_program(VIREO_MATCH_BINARY, "",
                              {"--engine", VIREO_BINARY, "--games", "2", "--nodes", "3000", "--pgn", pgn.c_str(),
                               "--machine"},
                              120000);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("2 games, 3000 nodes a move"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("illegal moves: 0, losses on time: 0, crashes or hangs: 0, least time left: 0 ms"),
            std::string::npos)
      << run.out;
  std::FILE* f = std::fopen(pgn.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string text(1 << 16, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), f));
  std::fclose(f);
  EXPECT_NE(text.find("[TimeControl \"-\"]"), std::string::npos) << text.substr(0, 400);
  std::remove(pgn.c_str());
}

// A Skill Seed given by the user, in whatever letter case (the engine ignores it), is the one the
// engine keeps: the runner's own seed for the game does not come after it.
TEST(MatchRunner, AGivenSkillSeedIsKept) {
  const std::string log = scratch_name("vireo_match_seed") + ".log";
  for (const char* option : {"Skill Seed=7", "skill SEED= 7"}) {
    std::remove(log.c_str());
    EngineRun run = run_program(VIREO_MATCH_BINARY, "",
                                {"--engine", VIREO_BINARY, "--games", "2", "--nodes", "200", "--option1",
                                 ("Debug Log File=" + log).c_str(), "--option1", option},
                                60000);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // Every seed engine 1 was given, in both games (each start appends to the one log), is the user's.
    std::istringstream text(file_text(log));
    int seeds = 0;
    for (std::string line; std::getline(text, line);)
      if (line.find("Seed value") != std::string::npos || line.find("SEED value") != std::string::npos) {
        seeds++;
        EXPECT_EQ(line.substr(line.size() - 8), " value 7") << option << ": " << line;
      }
    EXPECT_GT(seeds, 0) << option;
  }
  std::remove(log.c_str());
}

// Full strength against the weakest level: the test accepts H1 long before the cap, prints the ratio
// as it goes, and the summary line holds the decision with the pairs it was made on. Fixed nodes, so
// that a slow (sanitizer) build plays the same games and cannot lose on time.
TEST(MatchRunner, AnSprtStopsAtItsDecision) {
  EngineRun run = run_program(VIREO_MATCH_BINARY, "",
                              {"--engine", VIREO_BINARY, "--option2", "Skill Level=0", "--nodes", "5000", "--games",
                               "40", "--concurrency", "2", "--sprt", "0,300", "--machine"},
                              240000);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("sprt: llr "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("H1 accepted"), std::string::npos) << run.out;
  const size_t line = run.out.find("\nresult games=");
  ASSERT_NE(line, std::string::npos) << run.out;
  const std::string summary = run.out.substr(line + 1);
  EXPECT_NE(summary.find(" lower=-2.944 upper=2.944 elo0=0 elo1=300 result=H1\n"), std::string::npos) << summary;
  int games = 0, pairs = 0, p[5];
  double llr = 0;
  ASSERT_EQ(std::sscanf(summary.c_str(), "result games=%d", &games), 1);
  const size_t at = summary.find(" pairs=");
  ASSERT_EQ(std::sscanf(summary.c_str() + at, " pairs=%d penta=%d,%d,%d,%d,%d", &pairs, &p[0], &p[1], &p[2], &p[3],
                        &p[4]),
            6);
  ASSERT_EQ(std::sscanf(summary.c_str() + summary.find(" llr="), " llr=%lf", &llr), 1);
  EXPECT_LT(games, 40) << "stopped before the cap";
  EXPECT_EQ(p[0] + p[1] + p[2] + p[3] + p[4], pairs);
  EXPECT_NEAR(sprt_llr(p, 0, 300), llr, 1e-3) << "the ratio of the pairs counted";
  EXPECT_GE(llr, 2.944);
}

// Carried pairs come before the first new one: six won pairs decide [0, 300] before any game is played,
// five leave one more to win. Either way the summary's pairs, ratio and decision include them.
TEST(MatchRunner, ACarriedSprtCountsTheEarlierPairs) {
  struct Case {
    const char* carry;
    bool played;
  } cases[] = {{"0,0,0,0,6", false}, {"0,0,0,0,5", true}};
  for (const Case& c : cases) {
    EngineRun run = run_program(VIREO_MATCH_BINARY, "",
                                {"--engine", VIREO_BINARY, "--option2", "Skill Level=0", "--nodes", "5000", "--games",
                                 "40", "--concurrency", "2", "--sprt", "0,300", "--sprt-carry", c.carry, "--seed", "2",
                                 "--machine"},
                                240000);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const size_t line = run.out.find("\nresult games=");
    ASSERT_NE(line, std::string::npos) << run.out;
    const std::string summary = run.out.substr(line + 1);
    int games = 0, pairs = 0, carried = 0, p[5];
    double llr = 0;
    ASSERT_EQ(std::sscanf(summary.c_str(), "result games=%d", &games), 1);
    ASSERT_EQ(std::sscanf(summary.c_str() + summary.find(" pairs="), " pairs=%d penta=%d,%d,%d,%d,%d", &pairs, &p[0],
                          &p[1], &p[2], &p[3], &p[4]),
              6);
    ASSERT_EQ(std::sscanf(summary.c_str() + summary.find(" carried="), " carried=%d llr=%lf", &carried, &llr), 2);
    EXPECT_EQ(carried, c.played ? 5 : 6) << c.carry;
    EXPECT_EQ(games > 0, c.played) << c.carry;
    // Played games count once their pair is complete (concurrency can leave a half pair behind).
    if (c.played) {
      EXPECT_GT(pairs, carried) << summary;
    } else {
      EXPECT_EQ(pairs, carried) << summary;
    }
    EXPECT_GE(p[4], carried) << summary;
    EXPECT_NEAR(sprt_llr(p, 0, 300), llr, 1e-3) << "the ratio of the carried and new pairs";
    EXPECT_NE(summary.find(" result=H1\n"), std::string::npos) << summary;
    EXPECT_NE(run.out.find("pairs carried from an earlier sitting"), std::string::npos) << run.out;
  }
}

// --pgn and --record write new files: an earlier match's games, or any file given by a slip, are
// refused before any game, and two flags naming one file too.
TEST(MatchRunner, RefusesToWriteOverAnyFile) {
  const std::filesystem::path dir = scratch_name("vireo-match-files");
  std::filesystem::create_directories(dir);
  const std::string old = (dir / "old.pgn").string(), fresh = (dir / "new.pgn").string();
  std::ofstream(old, std::ios::binary) << "[Event \"an earlier match\"]\n";
  const std::string book = (dir / "book.epd").string(), opening = "4k3/8/8/8/8/8/8/4K2R w K - 0 1\n";
  std::ofstream(book, std::ios::binary) << opening;
  // Two folders of tables; the runner reads no table, so any file stands for one.
  std::filesystem::create_directories(dir / "tbA");
  std::filesystem::create_directories(dir / "tbB");
  const std::string table = (dir / "tbB" / "KQvK.rtbw").string(), tables = (dir / "tbA").string() + ";" +
                                                                            (dir / "tbB").string();
  std::ofstream(table, std::ios::binary) << "a table";
  struct Case {
    std::vector<std::string> flags;
    const char* message;
  } cases[] = {
      {{"--pgn", old}, "old.pgn exists and is not empty"},
      {{"--record", old, "--pgn", fresh}, "old.pgn exists and is not empty"},
      {{"--record", fresh, "--pgn", old}, "old.pgn exists and is not empty"},
      {{"--record", fresh, "--pgn", (dir / "." / "new.pgn").string()}, "--record and --pgn name one file"},
      // An engine told to write a file of the run's own would write between the games.
      {{"--pgn", fresh, "--option", "Debug Log File=" + fresh}, "option \"Debug Log File\" of engine 1 names the --pgn"},
      {{"--record", fresh, "--option2", "Debug Log File=" + (dir / "." / "new.pgn").string()},
       "option \"Debug Log File\" of engine 2 names the --record"},
      // Nor into the files it reads.
      {{"--book", book, "--option1", "Debug Log File=" + (dir / "." / "book.epd").string()},
       "option \"Debug Log File\" of engine 1 names the --book"},
      {{"--option2", std::string("Debug Log File=") + VIREO_BINARY}, "option \"Debug Log File\" of engine 2 names the --engine"},
      // Nor into the tables a folder option gives, in any folder of its list, for either engine.
      {{"--option", "SyzygyPath=" + tables, "--option2", "Debug Log File=" + (dir / "tbA/../tbB/KQvK.rtbw").string()},
       "option \"Debug Log File\" of engine 2 names "},
      {{"--option2", "NebulaPath= " + (dir / "tbB").string(), "--option1", "Debug Log File=" + table},
       "a file of the folder that option \"NebulaPath\" of engine 2 gives"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--engine", VIREO_BINARY, "--games", "2", "--tc", "1+0.01"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    EngineRun run = run_program(VIREO_MATCH_BINARY, "", args, 20000);
    EXPECT_EQ(run.exitCode, 2) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("game "), std::string::npos) << run.out;
    EXPECT_EQ(file_text(old), "[Event \"an earlier match\"]\n");
    EXPECT_EQ(file_text(book), opening);
    EXPECT_TRUE(file_text(table) == "a table") << "the table grew to " << file_text(table).size() << " bytes";
    EXPECT_FALSE(std::filesystem::exists(fresh)) << "a refused run leaves no file of its own";
  }
  // A record named by a link to the games' file: the refusal takes back the file made through the link
  // and keeps the user's link.
  const std::filesystem::path link = dir / "moves.rec";
  std::filesystem::create_symlink("new.pgn", link);
  EngineRun run = run_program(VIREO_MATCH_BINARY, "",
                              {"--engine", VIREO_BINARY, "--games", "2", "--tc", "1+0.01", "--pgn", fresh, "--record",
                               link.string()},
                              20000);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("--record and --pgn name one file"), std::string::npos) << run.err;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_FALSE(std::filesystem::exists(fresh));
  std::filesystem::remove_all(dir);
}

#ifdef __linux__
// A stop (SIGTERM, as a queue or the tuner sends it) abandons the games in progress, which count
// nowhere, still prints the summary, and takes back the games' file it made when no game reached it;
// so does a stop while an engine is still being checked, before the first game, without waiting out
// an engine that keeps silent.
TEST(MatchRunner, AStopEndsItWithItsSummaryAndNoEmptyFile) {
  const std::filesystem::path dir = scratch_name("vireo-match-stop");
  std::filesystem::create_directories(dir);
  const std::string pgn = (dir / "games.pgn").string(), slow = (dir / "slow-engine").string(),
                    mute = (dir / "mute-engine").string();
  std::ofstream(slow) << "#!/bin/sh\nsleep 2\nexec '" << VIREO_BINARY << "'\n";  // answers after the stop
  std::ofstream(mute) << "#!/bin/sh\nexec sleep 8\n";  // answers nothing, ends after the test's limit
  std::filesystem::permissions(slow, std::filesystem::perms::owner_all);
  std::filesystem::permissions(mute, std::filesystem::perms::owner_all);
  // A move of two million nodes: no game ends within the second before the stop.
  for (const std::string& engine : {std::string(VIREO_BINARY), slow, mute}) {
    EngineRun run = run_program("/bin/sh", "",
                                {"-c", std::string("'") + VIREO_MATCH_BINARY + "' --engine '" + engine +
                                           "' --games 20 --nodes 2000000 --pgn '" + pgn +
                                           "' --machine & pid=$!; sleep 1; kill -TERM $pid; wait $pid; echo exit $?"},
                                engine == mute ? 6000 : 120000);
    EXPECT_NE(run.out.find("exit 143\n"), std::string::npos) << engine << ": " << run.out << run.err;
    EXPECT_NE(run.out.find("stopped by a signal"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("result games=0 "), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "") << engine;
    EXPECT_FALSE(std::filesystem::exists(pgn)) << "an empty games' file of its own is left";
  }
  std::filesystem::remove_all(dir);
}

// Standard output or error redirected into a file of the run (the games, the record, the book, an
// engine, a table of a tables folder) would mix the runner's words into it: refused before anything is
// written, the message on the other stream.
TEST(MatchRunner, AStreamIntoAFileOfTheRunIsRefused) {
  const std::filesystem::path dir = scratch_name("vireo-match-streams");
  const std::string book = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1\n";
  const std::string engine = std::string("#!/bin/sh\nexec '") + VIREO_BINARY + "'\n";
  struct Case {
    const char* flags;
    const char* redirect;
    const char* message;  // none where both streams go into the file
    bool onOut;           // the message comes on standard output
  } cases[] = {
      {"--pgn g.pgn", "> g.pgn", "standard output is the --pgn file, g.pgn", false},
      {"--pgn g.pgn", ">> ./g.pgn", "standard output is the --pgn file, g.pgn", false},
      {"--record r.txt --pgn g.pgn", "2> link.txt", "standard error is the --record file, r.txt", true},
      {"--pgn g.pgn", "> g.pgn 2>&1", "", false},
      {"--book book.epd", ">> book.epd 2>&1", "", false},
      {"--book book.epd", ">> book.epd", "standard output is the --book file, book.epd", false},
      {"--engine2 ./eng.sh", ">> eng.sh", "standard output is the --engine2 program, ./eng.sh", false},
      {"--option SyzygyPath=tb", ">> tb/KQvK.rtbw",
       "standard output is a file of the folder named by option \"SyzygyPath\" of engine 1, tb/KQvK.rtbw", false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "tb");
    std::filesystem::create_symlink("r.txt", dir / "link.txt");
    std::ofstream(dir / "book.epd") << book;
    std::ofstream(dir / "tb" / "KQvK.rtbw") << "table";
    std::ofstream(dir / "eng.sh") << engine;
    std::filesystem::permissions(dir / "eng.sh", std::filesystem::perms::owner_all);
    const std::string script = "cd '" + dir.string() + "' && '" + VIREO_MATCH_BINARY + "' --engine '" + VIREO_BINARY +
                               "' --games 2 --nodes 1000 " + c.flags + " " + c.redirect + "; echo exit $?";
    EngineRun run = run_program("/bin/sh", "", {"-c", script}, 60000);
    EXPECT_NE(run.out.find("exit 2\n"), std::string::npos) << c.redirect << ": " << run.out << run.err;
    const std::string& said = c.onOut ? run.out : run.err;
    if (*c.message) {
      EXPECT_NE(said.find(c.message), std::string::npos) << c.redirect << ": " << run.out << run.err;
    }
    for (const char* name : {"g.pgn", "r.txt"})
      EXPECT_EQ(file_text(dir / name), "") << c.redirect << ": " << name << " holds the runner's words";
    EXPECT_EQ(file_text(dir / "book.epd"), book) << c.redirect;
    EXPECT_EQ(file_text(dir / "tb" / "KQvK.rtbw"), "table") << c.redirect;
    EXPECT_EQ(file_text(dir / "eng.sh"), engine) << c.redirect;
  }
  std::filesystem::remove_all(dir);
}

// A write that fails (a file-size limit, a full device) is said, cut back to the whole games before
// it, and gives exit code 1 where the games themselves were clean.
TEST(MatchRunner, AFailedWriteIsCutBackAndSaid) {
  const std::filesystem::path dir = scratch_name("vireo-match-full");
  std::filesystem::create_directories(dir);
  const std::string pgn = (dir / "games.pgn").string();
  // The limit holds for the runner alone: its standard output reaches the test through a pipe.
  EngineRun run = run_program("/bin/sh", "",
                              {"-c", std::string("(ulimit -f 1 && '") + VIREO_MATCH_BINARY + "' --engine '" +
                                         VIREO_BINARY + "' --games 2 --tc 1+0.01 --pgn '" + pgn +
                                         "' --record /dev/full --machine; echo exit $?) | cat"},
                              60000);
  // Exit code 1 with games that were clean; a slow build (a sanitizer's) may also lose some on time.
  EXPECT_NE(run.out.find("\nexit 1\n"), std::string::npos) << run.out << run.err;
  EXPECT_NE(run.out.find("illegal=0"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("crash=0"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("writing " + pgn + " failed"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("writing /dev/full failed"), std::string::npos) << run.err;
  EXPECT_EQ(std::filesystem::file_size(pgn), 0u) << "no game is whole within 512 bytes";
  std::filesystem::remove_all(dir);
}

// A FIFO given for an output or for the book is never waited on: one that no process reads (or, for
// the book, writes) is refused at once, naming its flag, and leaves no file of the run behind; one that
// a process reads gets the games.
TEST(MatchRunner, AFifoWithoutItsOtherEndIsRefusedAtOnce) {
  const std::filesystem::path dir = scratch_name("vireo-match-fifo");
  std::filesystem::create_directories(dir);
  const std::string fifo = (dir / "games.fifo").string(), fresh = (dir / "new.pgn").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> flags;
    std::string message;
  } cases[] = {
      {{"--pgn", fifo}, "--pgn " + fifo + ": no process reads this pipe"},
      {{"--record", fifo}, "--record " + fifo + ": no process reads this pipe"},
      {{"--record", fresh, "--pgn", fifo}, "--pgn " + fifo + ": no process reads this pipe"},
      {{"--book", fifo}, "--book " + fifo + ": not a regular file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--engine", VIREO_BINARY, "--games", "2", "--nodes", "1000"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    EngineRun run = run_program(VIREO_MATCH_BINARY, "", args, 10000);
    EXPECT_FALSE(run.timedOut) << c.message;
    EXPECT_EQ(run.exitCode, 2) << c.message;
    EXPECT_EQ(run.err, c.message + "\n");
    EXPECT_EQ(run.out.find("game "), std::string::npos) << run.out;
    EXPECT_FALSE(std::filesystem::exists(fresh)) << "a refused run leaves no file of its own";
  }
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EngineRun run = run_program(VIREO_MATCH_BINARY, "",
                              {"--engine", VIREO_BINARY, "--games", "2", "--nodes", "1000", "--pgn", fifo}, 120000);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  close(reader);
  size_t games = 0;
  for (size_t at = 0; (at = text.find("[Event \"vireo_match\"]", at)) != std::string::npos; at++) games++;
  EXPECT_EQ(games, 2u) << text.substr(0, 400);
  std::filesystem::remove_all(dir);
}

// An engine built for Windows ends its lines with CR LF: it must play as any other, and no CR may reach
// the PGN's tags.
TEST(MatchRunner, AnEngineWhoseLinesEndInCrLfPlays) {
  const std::filesystem::path dir = scratch_name("vireo-match-crlf");
  std::filesystem::create_directories(dir);
  const std::string engine = (dir / "crlf-engine").string(), pgn = (dir / "games.pgn").string();
  std::ofstream(engine) << "#!/bin/sh\n'" << VIREO_BINARY << "' | sed -u 's/$/\\r/'\n";
  std::filesystem::permissions(engine, std::filesystem::perms::owner_all);
  EngineRun run = run_program(VIREO_MATCH_BINARY, "",
                              {"--engine", VIREO_BINARY, "--engine2", engine, "--games", "2", "--nodes", "1000",
                               "--pgn", pgn, "--machine"},
                              120000);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(" illegal=0 timeloss=0 crash=0"), std::string::npos) << run.out;
  const std::string text = file_text(pgn);
  EXPECT_NE(text.find("[EngineBlackName \"Vireo"), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  std::filesystem::remove_all(dir);
}
#endif
#else
TEST(MatchRunner, AnSprtStopsAtItsDecision) {
  GTEST_SKIP() << "an emulated match runner cannot start engines";
}
#endif

}  // namespace
