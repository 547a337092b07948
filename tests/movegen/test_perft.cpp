// Perft totals against the published counts of the usual reference positions.
#include <gtest/gtest.h>

#include "support/perft.h"
#include "support/run_engine.h"

namespace {

// One row of a reference table: `nodes` is the number of move sequences exactly `depth` plies long
// from `fen`, so shorter sequences are not added in. From the start position depth 3 gives 8902,
// not 20 + 400 + 8902.
struct PerftCase {
  const char* fen;
  int depth;
  uint64_t nodes;
  // Passed on to perft_count with the position. The start position has a row with each value and
  // must give 197281 at depth 4 both ways.
  bool chess960;
};

// Named because both tables use it, which keeps the depth 3 and depth 5 counts tied to the same
// position.
const char* const Kiwipete = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";

// Depths chosen so that the whole table runs in seconds even in a sanitizer build.
const PerftCase ShallowCases[] = {
    {StartFEN, 4, 197281, false},
    {Kiwipete, 3, 97862, false},
    {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 5, 674624, false},
    {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 3, 9467, false},
    {"r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1", 3, 9467, false},
    {"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", 3, 62379, false},
    {"r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", 3, 89890, false},
    // En passant, castling and promotion traps.
    {"3k4/3p4/8/K1P4r/8/8/8/8 b - - 0 1", 6, 1134888, false},
    {"8/8/4k3/8/2p5/8/B2P2K1/8 w - - 0 1", 6, 1015133, false},
    {"8/8/1k6/2b5/2pP4/8/5K2/8 b - d3 0 1", 6, 1440467, false},
    {"5k2/8/8/8/8/8/8/4K2R w K - 0 1", 6, 661072, false},
    {"3k4/8/8/8/8/8/8/R3K3 w Q - 0 1", 6, 803711, false},
    {"r3k2r/1b4bq/8/8/8/8/7B/R3K2R w KQkq - 0 1", 4, 1274206, false},
    {"r3k2r/8/3Q4/8/8/5q2/8/R3K2R b KQkq - 0 1", 4, 1720476, false},
    {"2K2r2/4P3/8/8/8/8/8/3k4 w - - 0 1", 6, 3821001, false},
    {"8/8/1P2K3/8/2n5/1q6/8/5k2 b - - 0 1", 5, 1004658, false},
    {"4k3/1P6/8/8/8/8/K7/8 w - - 0 1", 6, 217342, false},
    {"8/P1k5/K7/8/8/8/8/8 w - - 0 1", 6, 92683, false},
    {"K1k5/8/P7/8/8/8/8/8 w - - 0 1", 6, 2217, false},
    {"8/k1P5/8/1K6/8/8/8/8 w - - 0 1", 7, 567584, false},
    {"8/8/2k5/5q2/5n2/8/5K2/8 b - - 0 1", 4, 23527, false},
    // Chess960: the standard start in Chess960 mode, and middlegame positions with file letters.
    {StartFEN, 4, 197281, true},
    {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", 4, 326672, true},
    {"2nnrbkr/p1qppppp/8/1ppb4/6PP/3PP3/PPP2P2/BQNNRBKR w HEhe - 1 9", 4, 667366, true},
    {"b1q1rrkb/pppppppp/3nn3/8/P7/1PPP4/4PPPP/BQNNRKRB w GE - 1 9", 4, 273318, true},
};

// Every position here also has a row in ShallowCases, one or two plies shallower, so a miscount
// can often be chased there with far fewer nodes: 197281 instead of 119060324 for the start
// position.
const PerftCase DeepCases[] = {
    {StartFEN, 6, 119060324, false},
    {Kiwipete, 5, 193690690, false},
    {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 7, 178633661, false},
    {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 5, 15833292, false},
    {"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", 5, 89941194, false},
    {"r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", 5, 164075551, false},
    {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", 6, 227689589, true},
    {"2nnrbkr/p1qppppp/8/1ppb4/6PP/3PP3/PPP2P2/BQNNRBKR w HEhe - 1 9", 5, 16253601, true},
    {"b1q1rrkb/pppppppp/3nn3/8/P7/1PPP4/4PPPP/BQNNRKRB w GE - 1 9", 5, 6417013, true},
};

// Walks the half-open range [begin, end). EXPECT_EQ does not stop the loop, so one wrong count
// still lets the remaining positions run, and the message names the position and depth that
// failed.
void check_cases(const PerftCase* begin, const PerftCase* end) {
  for (const PerftCase* c = begin; c != end; c++)
    EXPECT_EQ(perft_count(c->fen, c->depth, c->chess960), c->nodes) << c->fen << " depth " << c->depth;
}

}  // namespace

TEST(Perft, ReferencePositionsMatchPublishedCounts) {
  check_cases(std::begin(ShallowCases), std::end(ShallowCases));
}

// A suite name of its own lets a GoogleTest filter such as -DeepPerft.* leave out these long runs
// while keeping the shallow ones.
TEST(DeepPerft, ReferencePositionsAtFullDepth) {
  check_cases(std::begin(DeepCases), std::end(DeepCases));
}

// The command prints one line per root move on standard output and its report on standard error.
TEST(PerftCommand, PrintsPerMoveCountsAndReport) {
  // Each perft in its own run: a new command would stop a perft still running, the end of input does not.
  EngineRun r = run_engine("position startpos\nperft 3\n");
  EngineRun one = run_engine("position startpos\nperft 1\n");
  EngineRun zero = run_engine("position startpos\nperft 0\n");
  // The exit codes are checked before the outputs are joined, since the joined text no longer
  // shows which run a line came from.
  ASSERT_EQ(r.exitCode, 0);
  ASSERT_EQ(one.exitCode, 0);
  ASSERT_EQ(zero.exitCode, 0);
  r.out += one.out + zero.out;
  r.err += one.err + zero.err;
  // A root move's count is the number of sequences that begin with it, so at depth 3 the 20 lines
  // add up to the 8902 reported below.
  EXPECT_NE(r.out.find("e2e4: 600\n"), std::string::npos);
  EXPECT_NE(r.out.find("g1f3: 440\n"), std::string::npos);
  EXPECT_NE(r.err.find("Nodes searched  : 8902\n"), std::string::npos);
  // Time and speed differ from run to run, so only their labels are matched.
  EXPECT_NE(r.err.find("Total time (ms) : "), std::string::npos);
  EXPECT_NE(r.err.find("Nodes/second    : "), std::string::npos);
  // Depth 1 and depth 0 both give 20 lines of count 1.
  size_t ones = 0;
  // The newline in the pattern keeps counts that merely start with 1 from matching. The depth 3
  // lines add nothing, as no first move has just one continuation there.
  for (size_t p = r.out.find(": 1\n"); p != std::string::npos; p = r.out.find(": 1\n", p + 1)) ones++;
  EXPECT_EQ(ones, 40u);
  EXPECT_EQ(r.err.find("Nodes searched  : 20\n") != std::string::npos, true);
}

// With a king on e1, e1g1 and e1c1 can only be castling, and at depth 1 each root move counts
// once.
TEST(PerftCommand, CastlingIsPrintedWithTheKingsDestination) {
  EngineRun r = run_engine("position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1\nperft 1\n");
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("e1g1: 1\n"), std::string::npos);
  EXPECT_NE(r.out.find("e1c1: 1\n"), std::string::npos);
}

TEST(PerftCommand, Chess960OptionPrintsCastlingAsKingTakesRook) {
  EngineRun r = run_engine("setoption name UCI_Chess960 value true\n"
                           "position fen bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9\n"
                           "perft 3\n");
  // The option is sent again because each run starts a fresh engine. The board is the one from the
  // standard castling test, so only the notation should differ: e1h1 for e1g1 and e1a1 for e1c1.
  EngineRun castling = run_engine("setoption name UCI_Chess960 value true\n"
                                  "position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1\nperft 1\n");
  ASSERT_EQ(r.exitCode, 0);
  ASSERT_EQ(castling.exitCode, 0);
  r.out += castling.out;
  EXPECT_NE(r.err.find("Nodes searched  : 12189\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("e1h1: 1\n"), std::string::npos);
  EXPECT_NE(r.out.find("e1a1: 1\n"), std::string::npos);
}
