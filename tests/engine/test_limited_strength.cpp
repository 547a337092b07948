// Skill Level, UCI_LimitStrength/UCI_Elo and UCI_ShowWDL as a GUI uses them: through the protocol,
// together with the other options (MultiPV, threads, Chess960, tablebases, ponder, infinite analysis).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "search/skill.h"
#include "support/fen.h"
#include "support/tablebases.h"
#include "support/uci_driver.h"

namespace {

void start_ready(UciDriver* e, const std::vector<std::string>& options = {}) {
  ASSERT_TRUE(start_engine(e));
  for (const std::string& o : options) e->send("setoption name " + o);
  e->send("isready");
  ASSERT_TRUE(e->expect("readyok", ReplyTimeoutMs));
}

// The move text of a "bestmove" line.
std::string bestmove_text(const std::string& line) { return line.substr(9, line.find(' ', 9) - 9); }

// Whether text is a legal move after playing moves from fen.
bool legal_after(const char* fen, const std::vector<std::string>& moves, const std::string& text,
                 bool chess960 = false) {
  auto tp = make_position(fen, chess960);
  for (const std::string& m : moves) {
    Move mv = find_move(&tp->pos, m);
    if (!mv) return false;
    do_move(&tp->pos, mv, gives_check(&tp->pos, tp->pos.st, mv));
  }
  return find_move(&tp->pos, text) != MOVE_NONE;
}

// Plays a few moves of a game in which the engine chooses every move, and returns them.
std::vector<std::string> self_play(UciDriver* e, int plies, const std::string& go) {
  std::vector<std::string> moves;
  e->send("ucinewgame");
  for (int i = 0; i < plies; i++) {
    std::string cmd = "position startpos";
    if (!moves.empty()) cmd += " moves";
    for (const std::string& m : moves) cmd += " " + m;
    e->send(cmd);
    e->send(go);
    std::string line;
    if (!e->expect("bestmove ", ReplyTimeoutMs, &line)) break;
    std::string text = bestmove_text(line);
    EXPECT_TRUE(legal_after(StartFEN, moves, text)) << text;
    moves.push_back(text);
  }
  return moves;
}

// The depth of an "info depth N ..." line, or -1.
int info_depth(const std::string& line) {
  return line.rfind("info depth ", 0) == 0 ? std::atoi(line.c_str() + 11) : -1;
}

// Checks the wdl field of every score line: right after the score and its bound, summing to 1000.
void expect_wdl_on_every_score(const std::vector<std::string>& lines, int* checked) {
  static const std::regex scoreWdl(
      " score (cp -?[0-9]+|mate -?[0-9]+)( lowerbound| upperbound)? wdl ([0-9]+) ([0-9]+) ([0-9]+)( |$)");
  for (const std::string& line : lines) {
    if (line.find(" score ") == std::string::npos) continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, scoreWdl)) << line;
    int w = std::stoi(m[3]), d = std::stoi(m[4]), l = std::stoi(m[5]);
    EXPECT_EQ(w + d + l, 1000) << line;
    if (m[1].str().rfind("mate ", 0) == 0) {
      bool winning = std::stoi(m[1].str().substr(5)) > 0;
      EXPECT_EQ(winning ? w : l, 1000) << line;
    }
    (*checked)++;
  }
}

}  // namespace

TEST(LimitedStrength, FixedSeedReplaysTheSameGame) {
  const std::vector<std::string> options = {"Skill Level value 3", "Skill Seed value 77"};
  UciDriver a, b, c;
  start_ready(&a, options);
  start_ready(&b, options);
  start_ready(&c, {"Skill Level value 3", "Skill Seed value 78"});
  std::vector<std::string> first = self_play(&a, 12, "go depth 30");
  ASSERT_EQ(first.size(), 12u);
  EXPECT_EQ(self_play(&b, 12, "go depth 30"), first);
  // Another seed, and the next game under the same seed, play differently.
  EXPECT_NE(self_play(&c, 12, "go depth 30"), first);
  EXPECT_NE(self_play(&a, 12, "go depth 30"), first);
}

TEST(LimitedStrength, LevelLimitsTheDepthAndEloOverridesTheLevel) {
  struct Case {
    std::vector<std::string> options;
    int lastDepth;
  } cases[] = {
      {{"Skill Level value 4"}, 5},
      {{"Skill Level value 0"}, 1},
      {{"Skill Level value 20"}, 9},  // full strength: the "go" limit alone
      {{"Skill Level value 20", "UCI_LimitStrength value true", "UCI_Elo value 1200"}, 1},
      {{"Skill Level value 2", "UCI_LimitStrength value true", "UCI_Elo value 3190"}, 9},
      {{"Skill Level value 4", "UCI_LimitStrength value false", "UCI_Elo value 1200"}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.back());
    UciDriver e;
    start_ready(&e, c.options);
    e.send("position startpos moves e2e4 e7e5");
    e.send("go depth 9");
    std::string line;
    std::vector<std::string> info;
    ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs, &line, &info));
    int deepest = 0;
    for (const std::string& l : info) deepest = std::max(deepest, info_depth(l));
    EXPECT_EQ(deepest, c.lastDepth);
    EXPECT_TRUE(legal_after(StartFEN, {"e2e4", "e7e5"}, bestmove_text(line))) << line;
  }
}

TEST(LimitedStrength, MultiPVPrintsWhatWasAskedAndPlaysACandidate) {
  const char* fen = "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4";
  for (int multiPV : {1, 3, 4, 6}) {
    for (int seed = 1; seed <= 4; seed++) {
      SCOPED_TRACE(testing::Message() << "MultiPV " << multiPV << " seed " << seed);
      UciDriver e;
      start_ready(&e, {"Skill Level value 5", "MultiPV value " + std::to_string(multiPV),
                       "Skill Seed value " + std::to_string(seed)});
      e.send(std::string("position fen ") + fen);
      e.send("go depth 20");
      std::string line;
      std::vector<std::string> info;
      ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs, &line, &info));
      // The last iteration (depth 6 for level 5) prints exactly the lines asked for.
      std::set<std::string> candidates;
      std::set<int> lineNumbers;
      for (const std::string& l : info) {
        if (info_depth(l) != 6) continue;
        size_t mpv = l.find(" multipv ");
        ASSERT_NE(mpv, std::string::npos) << l;
        lineNumbers.insert(std::atoi(l.c_str() + mpv + 9));
        size_t pv = l.find(" pv ");
        ASSERT_NE(pv, std::string::npos) << l;
        candidates.insert(l.substr(pv + 4, l.find(' ', pv + 4) - pv - 4));
      }
      EXPECT_EQ(int(lineNumbers.size()), multiPV);
      EXPECT_EQ(*lineNumbers.rbegin(), multiPV);
      std::string played = bestmove_text(line);
      EXPECT_TRUE(legal_after(fen, {}, played)) << line;
      // Below four lines the engine also weighs candidates it does not print.
      if (multiPV >= SkillMinLines) {
        EXPECT_TRUE(candidates.count(played)) << line;
      }
    }
  }
}

TEST(LimitedStrength, InfinitePonderAndChess960) {
  UciDriver e;
  start_ready(&e, {"Skill Level value 2", "UCI_Chess960 value true"});
  // The depth of the level is reached at once; an infinite search still waits for "stop".
  const char* fen960 = "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9";
  e.send(std::string("position fen ") + fen960);
  e.send("go infinite");
  EXPECT_TRUE(e.silent("bestmove", 1000));
  e.send("stop");
  std::string line;
  ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs, &line));
  EXPECT_TRUE(legal_after(fen960, {}, bestmove_text(line), true)) << line;

  // A ponder search waits for "ponderhit", then plays at once.
  e.send(std::string("position fen ") + fen960);
  e.send("go ponder wtime 60000 btime 60000");
  EXPECT_TRUE(e.silent("bestmove", 1000));
  e.send("ponderhit");
  ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs, &line));
  EXPECT_TRUE(legal_after(fen960, {}, bestmove_text(line), true)) << line;

  // "stop" before the level's depth is reached still plays a legal move.
  e.send("setoption name Skill Level value 19");
  e.send("position startpos");
  e.send("go infinite");
  e.send("stop");
  ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs, &line));
  EXPECT_TRUE(legal_after(StartFEN, {}, bestmove_text(line))) << line;
}

TEST(ThreadedLimitedStrength, WeakenedSearchWithThreadsPlaysLegally) {
  UciDriver e;
  start_ready(&e, {"Threads value 3", "Skill Level value 6", "UCI_ShowWDL value true"});
  std::vector<std::string> moves = self_play(&e, 6, "go wtime 2000 btime 2000 winc 20 binc 20");
  EXPECT_EQ(moves.size(), 6u);
}

TEST(ShowWdl, OffByDefault) {
  UciDriver e;
  start_ready(&e);
  e.send("go depth 6");
  std::vector<std::string> info;
  ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs, nullptr, &info));
  for (const std::string& l : info) EXPECT_EQ(l.find(" wdl "), std::string::npos) << l;
}

TEST(ThreadedShowWdl, EveryScoreLineCarriesOdds) {
  UciDriver e;
  start_ready(&e, {"UCI_ShowWDL value true", "Threads value 2", "MultiPV value 3"});
  const char* fens[] = {
      StartFEN,
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
      "6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1",        // mate in one
      "7k/8/6K1/8/8/8/8/6Q1 b - - 0 1",           // being mated
      "8/8/8/8/5k2/8/4K1p1/8 w - - 0 1",          // an endgame
  };
  int checked = 0;
  for (const char* fen : fens) {
    SCOPED_TRACE(fen);
    e.send(std::string("position fen ") + fen);
    e.send("go depth 8");
    std::vector<std::string> info;
    ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs, nullptr, &info));
    expect_wdl_on_every_score(info, &checked);
  }
  // Analysis lines printed during an infinite search and after "stop" carry them too.
  e.send("position startpos");
  e.send("go infinite");
  EXPECT_TRUE(e.silent("bestmove", 700));
  e.send("stop");
  std::vector<std::string> info;
  ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs, nullptr, &info));
  expect_wdl_on_every_score(info, &checked);
  EXPECT_GT(checked, 30);
}

TEST(ShowWdl, MateAndTablebaseResultsAreCertain) {
  UciDriver e;
  start_ready(&e, {"UCI_ShowWDL value true"});
  e.send("position fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1");
  e.send("go depth 5");
  std::vector<std::string> info;
  ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs, nullptr, &info));
  ASSERT_FALSE(info.empty());
  EXPECT_NE(info.back().find(" score mate 1 wdl 1000 0 0 "), std::string::npos) << info.back();

  // A mated or stalemated root has its own line.
  for (auto [fen, line] : {std::pair<const char*, const char*>{"R5k1/5ppp/8/8/8/8/8/6K1 b - - 1 1",
                                                               "info depth 0 score mate 0 wdl 0 0 1000"},
                           {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "info depth 0 score cp 0 wdl 0 1000 0"}}) {
    e.send(std::string("position fen ") + fen);
    e.send("go depth 5");
    info.clear();
    ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs, nullptr, &info));
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info.back(), line);
  }

  if (EngineIsWebAssembly) GTEST_SKIP() << "the rest probes tablebases: " << EngineSeesNoFiles;
  ASSERT_TRUE(std::filesystem::exists(std::string(tb_dir()) + "/KBvK.rtbw")) << tb_dir();
  e.send(std::string("setoption name NebulaPath value ") + tb_dir());
  // A bishop cannot win: every line of the tablebase root is a certain draw.
  e.send("position fen 8/8/4k3/8/8/3KB3/8/8 w - - 0 1");
  e.send("go depth 8");
  info.clear();
  ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs, nullptr, &info));
  int checked = 0;
  for (const std::string& l : info)
    if (l.find(" score ") != std::string::npos) {
      EXPECT_NE(l.find(" score cp 0 wdl 0 1000 0 "), std::string::npos) << l;
      checked++;
    }
  EXPECT_GT(checked, 0);
}
