// The "eval" command: the term table, the verdicts of the early exits, and the final line in pawns
// from White's side, both from the printer and from the running engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/evalcmd.h"
#include "eval/nnue.h"
#include "support/eval_tables.h"
#include "support/run_engine.h"

namespace {

std::string printed(const char* fen) {
  EvalPosition ep = make_eval_position(fen);
  EvalTrace trace;
  evaluate_trace(ep.pos(), ep.caches(), &trace);
  std::string out;
  Output to;
  to.sinkArg = &out;
  to.sink = [](void* arg, OutputStream, const char* text, size_t length) {
    static_cast<std::string*>(arg)->append(text, length);
  };
  print_eval_trace(&to, &trace, ep.pos()->sideToMove);
  return out;
}

std::string final_line(Value whiteValue) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "Final evaluation: %+.2f (white side)\n", whiteValue / 248.0);
  return buf;
}

}  // namespace

TEST(EvalCommand, PrintsEveryTermThenPhaseScaleAndFinalLine) {
  std::string out = printed(StartFEN);
  for (const char* row : {"Material", "Imbalance", "Pawns", "Knights", "Bishops", "Rooks", "Queens", "Mobility",
                          "King safety", "Threats", "Passed pawns", "Space", "Initiative", "Total"})
    EXPECT_NE(out.find(row), std::string::npos) << row;
  EXPECT_NE(out.find("Phase: 128"), std::string::npos);
  EXPECT_NE(out.find("Scale factor: 64"), std::string::npos);
  // Symmetric: only the tempo of the side to move is left.
  EXPECT_EQ(out.substr(out.rfind("Final")), final_line(20));
}

TEST(EvalCommand, EarlyExitsSaySoAndStillEndWithTheFinalLine) {
  // Black to move and a white queen up: the lazy value, shown from White's side.
  const char* lazyFen = "4k3/pppppppp/8/8/8/8/PPPPPPPP/3QK3 b - - 0 1";
  EvalPosition ep = make_eval_position(lazyFen);
  Value v = evaluate(ep.pos(), ep.caches());
  std::string out = printed(lazyFen);
  EXPECT_NE(out.find("lazy exit"), std::string::npos);
  EXPECT_EQ(out.find("Mobility"), std::string::npos);
  EXPECT_EQ(out.substr(out.rfind("Final")), final_line(-v));

  out = printed("4k3/8/8/8/8/8/8/R3K3 w - - 0 1");
  EXPECT_NE(out.find("Specialised endgame evaluation KXK, strong side White"), std::string::npos);
  EXPECT_NE(out.find("Final evaluation: "), std::string::npos);
}

TEST(EvalCommand, EngineEvaluatesTheGamePosition) {
  const char* fen = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b KQkq - 0 10";
  EvalPosition ep = make_eval_position(fen);
  Value v = evaluate(ep.pos(), ep.caches());
  EngineRun run = run_engine(std::string("position fen ") + fen + "\neval\nquit\n");
  EXPECT_EQ(run.exitCode, 0);
  const std::string& out = run.out;
  ASSERT_NE(out.rfind("Final"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.rfind("Final")), final_line(-v));
  EXPECT_NE(out.find("King safety"), std::string::npos);
}

// With "Use NNUE" on, the table still explains the hand-tuned value, and the final line is the value the
// search uses: the network's (here a middlegame with pawns, which no scale factor touches). A
// specialised endgame still decides alone.
TEST(EvalCommand, WithTheNetworkOnTheFinalLineIsTheNetworksValue) {
  const char* fen = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b KQkq - 0 10";
  EvalPosition ep = make_eval_position(fen);
  const Value classical = evaluate(ep.pos(), ep.caches());
  nnue_init();
  ASSERT_NE(nnue_embedded(), nullptr);
  ep.cacheRefs.network = nnue_embedded();
  const Value network = nnue_evaluate(ep.pos(), ep.caches());
  EngineRun run = run_engine(std::string("setoption name Use NNUE value true\nposition fen ") + fen +
                             "\neval\nposition fen 4k3/8/8/8/8/8/8/R3K3 w - - 0 1\neval\nquit\n");
  EXPECT_EQ(run.exitCode, 0);
  const std::string& out = run.out;
  char hand[64], net[64];
  std::snprintf(hand, sizeof hand, "Hand-tuned evaluation: %+.2f (white side)\n", -classical / 248.0);
  std::snprintf(net, sizeof net, "Network evaluation: %+.2f (white side), in use\n", -network / 248.0);
  EXPECT_NE(out.find(hand), std::string::npos) << out;
  EXPECT_NE(out.find(net), std::string::npos) << out;
  const size_t endgame = out.find("Specialised endgame evaluation KXK");
  ASSERT_NE(endgame, std::string::npos) << out;
  const size_t firstFinal = out.find("Final");
  ASSERT_LT(firstFinal, endgame);
  EXPECT_EQ(out.substr(firstFinal, out.find('\n', firstFinal) + 1 - firstFinal), final_line(-network));
  EXPECT_EQ(out.find("Network evaluation", endgame), std::string::npos) << out;
}
