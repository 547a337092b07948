// The tools' referee: how a game ends by the rules, by the ply cap and by adjudication, which move
// texts it accepts, and its clocks.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "common/referee.h"
#include "support/tablebases.h"

namespace {

const char* const Start = nullptr;

// Plays the moves (coordinate texts), each of which must be legal in a game still going on, and
// returns how the game stands afterwards.
GameEnd play(Referee* r, const std::string& moves) {
  std::istringstream in(moves);
  for (std::string text; in >> text;) {
    EXPECT_EQ(referee_check_end(r), END_NONE) << "before " << text;
    Move m = referee_legal_move(r, text);
    EXPECT_NE(m, MOVE_NONE) << text;
    if (!m) return END_NONE;
    referee_play(r, m);
  }
  return referee_check_end(r);
}

TEST(Referee, GameEndsByTheRulesAndTheCap) {
  struct Case {
    const char* fen;
    const char* moves;
    int plyCap;
    GameEnd end;
    GameResult result;
  } cases[] = {
      {Start, "f2f3 e7e5 g2g4 d8h4", 0, END_MATE, RESULT_BLACK_WINS},
      {"7k/8/5QK1/8/8/8/8/8 w - - 0 1", "f6f7", 0, END_STALEMATE, RESULT_DRAW},
      {"8/8/8/4k3/8/8/4K3/4R3 w - - 99 80", "e1d1", 0, END_FIFTY_MOVES, RESULT_DRAW},
      // A mate on the hundredth quiet ply is still a mate.
      {"7k/8/6K1/8/8/8/8/R7 w - - 99 80", "a1a8", 0, END_MATE, RESULT_WHITE_WINS},
      // The start position for the third time; twice is not enough.
      {Start, "g1f3 g8f6 f3g1 f6g8", 0, END_NONE, RESULT_NONE},
      {Start, "g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1 f6g8", 0, END_REPETITION, RESULT_DRAW},
      // The occurrences need not follow each other.
      {Start, "g1f3 g8f6 f3g1 f6g8 b1c3 b8c6 c3b1 c6b8", 0, END_REPETITION, RESULT_DRAW},
      {"8/8/8/4k3/8/8/4K3/3r4 w - - 0 1", "e2d1", 0, END_INSUFFICIENT_MATERIAL, RESULT_DRAW},
      {"8/8/8/4k3/8/8/3nK3/8 w - - 0 1", "", 0, END_INSUFFICIENT_MATERIAL, RESULT_DRAW},
      // Bishops on squares of one colour cannot mate; on both colours they can, and so can two knights.
      {"8/8/2b5/4k3/8/8/4K3/3B4 w - - 0 1", "", 0, END_INSUFFICIENT_MATERIAL, RESULT_DRAW},
      {"8/8/3b4/4k3/8/8/4K3/3B4 w - - 0 1", "", 0, END_NONE, RESULT_NONE},
      {"8/8/8/4k3/8/8/3NK3/3N4 w - - 0 1", "", 0, END_NONE, RESULT_NONE},
      {Start, "e2e4 e7e5", 2, END_PLY_CAP, RESULT_DRAW},
      {Start, "e2e4", 2, END_NONE, RESULT_NONE},
  };
  auto r = std::make_unique<Referee>();
  for (const Case& c : cases) {
    referee_start(r.get(), c.fen, c.plyCap);
    EXPECT_EQ(play(r.get(), c.moves), c.end) << (c.fen ? c.fen : "startpos") << " " << c.moves;
    EXPECT_EQ(r->result, c.result) << c.moves;
  }
}

TEST(Referee, AcceptsOnlyLegalMoveTextsAndRepeatsTheGameAsAPositionCommand) {
  auto r = std::make_unique<Referee>();
  referee_start(r.get(), "r5k1/4P3/8/8/8/8/8/R3K2R w KQ - 0 1", 0);
  for (const char* bad : {"e7e8", "e7f8q", "e1c3", "e1e2e3", "", "a8a1", "0000", "g8h8"})
    EXPECT_EQ(referee_legal_move(r.get(), bad), MOVE_NONE) << bad;
  for (const char* good : {"e7e8q", "e7e8n", "e1g1", "e1c1", "h1h8"}) EXPECT_NE(referee_legal_move(r.get(), good), MOVE_NONE) << good;
  EXPECT_EQ(play(r.get(), "e1g1 a8a1"), END_NONE);
  EXPECT_EQ(referee_position_command(r.get()), "position fen r5k1/4P3/8/8/8/8/8/R3K2R w KQ - 0 1 moves e1g1 a8a1");
  EXPECT_EQ(referee_game_ply(r.get()), 2);
  referee_start(r.get(), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0);
  EXPECT_EQ(referee_position_command(r.get()), "position startpos");
  // In Chess960 castling is the king taking its rook, also where the king does not move at all.
  referee_start(r.get(), "r1k3r1/pppppppp/8/8/8/8/PPPPPPPP/R1K3R1 w GAga - 0 1", 0, true);
  for (const char* good : {"c1g1", "c1a1"}) EXPECT_NE(referee_legal_move(r.get(), good), MOVE_NONE) << good;
  EXPECT_EQ(referee_legal_move(r.get(), "c1e1"), MOVE_NONE);
}

TEST(Referee, AdjudicatesOnRunsOfReportedScores) {
  struct Case {
    const char* scores;  // the mover's own view, one per ply from the start position
    GameEnd end;
    GameResult result;
  } cases[] = {
      // White is winning by White's and Black's word for eight plies.
      {"1000 -1000 1200 -1100 1000 -32000 1000 -1000", END_ADJUDICATED_WIN, RESULT_WHITE_WINS},
      {"-1000 1000 -1000 1000 -1000 1000 -1000 1000", END_ADJUDICATED_WIN, RESULT_BLACK_WINS},
      // One ply below the bar breaks the run.
      {"1000 -1000 1000 -999 1000 -1000 1000 -1000", END_NONE, RESULT_NONE},
      // Level scores count only from ply 4 on here: twelve of them are needed after it.
      {"0 0 0 0 0 0 0 0 0 0 0 0 0 0 0", END_NONE, RESULT_NONE},
      {"0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0", END_ADJUDICATED_DRAW, RESULT_DRAW},
      {"0 0 0 0 0 0 0 0 0 0 0 0 0 0 11 0 0 0 0", END_NONE, RESULT_NONE},
  };
  Adjudication rules;
  rules.winScore = 1000, rules.winPlies = 8;
  rules.drawScore = 10, rules.drawPlies = 12, rules.drawFromPly = 4;
  auto r = std::make_unique<Referee>();
  // Knights that go back and forth without repeating a position three times in the first 19 plies.
  const char* tour[] = {"g1f3", "g8f6", "b1c3", "b8c6", "f3g5", "f6g4", "c3b5", "c6b4", "g5f3", "g4f6",
                        "b5c3", "b4c6", "f3d4", "f6d5", "c3e4", "c6e5", "d4f5", "d5f4", "e4g3"};
  for (const Case& c : cases) {
    referee_start(r.get(), Start, 0);
    referee_set_adjudication(r.get(), rules);
    std::istringstream in(c.scores);
    int ply = 0;
    for (int score; in >> score; ply++) {
      ASSERT_EQ(referee_check_end(r.get()), END_NONE) << c.scores << " at ply " << ply;
      referee_report_score(r.get(), score);
      referee_play(r.get(), referee_legal_move(r.get(), tour[ply]));
    }
    EXPECT_EQ(referee_check_end(r.get()), c.end) << c.scores;
    EXPECT_EQ(r->result, c.result) << c.scores;
  }
}

TEST(Referee, TablebasesEndTheGameWithTheirResultForTheSideToMove) {
  struct Case {
    const char* fen;
    const char* moves;
    bool use50MoveRule;
    GameEnd end;
    GameResult result;
  } cases[] = {
      {"8/8/8/4k3/8/8/8/KQ6 w - - 0 1", "", true, END_TABLEBASES, RESULT_WHITE_WINS},
      {"8/8/8/4k3/8/8/8/KQ6 b - - 0 1", "", true, END_TABLEBASES, RESULT_WHITE_WINS},
      {"kq6/8/8/8/4K3/8/8/8 w - - 0 1", "", true, END_TABLEBASES, RESULT_BLACK_WINS},
      // The king takes the queen: the tables see the draw the material does not show.
      {"8/8/8/8/8/2k5/1Q6/7K b - - 0 1", "", true, END_TABLEBASES, RESULT_DRAW},
      {"8/8/3b4/4k3/8/8/4K3/3B4 w - - 0 1", "", true, END_TABLEBASES, RESULT_DRAW},
      // Ninety quiet plies leave too few for the mate: a draw by the rule, a win without it.
      {"8/8/8/4k3/8/8/8/KR6 w - - 0 1", "", true, END_TABLEBASES, RESULT_WHITE_WINS},
      {"8/8/8/4k3/8/8/8/KR6 w - - 90 60", "", true, END_TABLEBASES, RESULT_DRAW},
      {"8/8/8/4k3/8/8/8/KR6 w - - 90 60", "", false, END_TABLEBASES, RESULT_WHITE_WINS},
      // Castling rights keep a position out of the tables until they are gone; five pieces are beyond
      // these tables until a capture brings them into them.
      {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "", true, END_NONE, RESULT_NONE},
      {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "h1h2", true, END_TABLEBASES, RESULT_WHITE_WINS},
      {"4k3/8/8/8/8/3p4/8/3RK2R w - - 0 1", "", true, END_NONE, RESULT_NONE},
      {"4k3/8/8/8/8/3p4/8/3RK2R w - - 0 1", "d1d3", true, END_TABLEBASES, RESULT_WHITE_WINS},
  };
  TbRegistry* tables = TB_create();
  ASSERT_NE(tables, nullptr);
  ASSERT_EQ(TB_init(tables, tb_dir()), TbRepoTables);
  auto r = std::make_unique<Referee>();
  for (const Case& c : cases) {
    referee_start(r.get(), c.fen, 0);
    referee_set_tablebases(r.get(), tables, c.use50MoveRule);
    EXPECT_EQ(play(r.get(), c.moves), c.end) << c.fen << " " << c.moves << " rule " << c.use50MoveRule;
    EXPECT_EQ(r->result, c.result) << c.fen << " " << c.moves << " rule " << c.use50MoveRule;
  }
  // Without tables nothing changes.
  referee_start(r.get(), "8/8/8/4k3/8/8/8/KQ6 w - - 0 1", 0);
  EXPECT_EQ(referee_check_end(r.get()), END_NONE);
  TB_destroy(tables);
}

TEST(Referee, ClocksChargeTheMoverAndAFallenFlagLosesTheGame) {
  auto r = std::make_unique<Referee>();
  referee_start(r.get(), Start, 0);
  referee_set_clock(r.get(), 1000, 100);
  EXPECT_EQ(referee_go_command(r.get()), "go wtime 1000 btime 1000 winc 100 binc 100");
  EXPECT_TRUE(referee_charge_time(r.get(), 300));
  referee_play(r.get(), referee_legal_move(r.get(), "e2e4"));
  EXPECT_EQ(referee_go_command(r.get()), "go wtime 800 btime 1000 winc 100 binc 100");
  // Black may use all of its time, not a millisecond more.
  EXPECT_TRUE(referee_charge_time(r.get(), 1000));
  referee_play(r.get(), referee_legal_move(r.get(), "e7e5"));
  EXPECT_EQ(r->clockMs[BLACK], 100);
  EXPECT_FALSE(referee_charge_time(r.get(), 801));
  EXPECT_EQ(referee_check_end(r.get()), END_TIME);
  EXPECT_EQ(r->result, RESULT_BLACK_WINS);
  // Forfeits name the loser, whoever is to move.
  referee_start(r.get(), Start, 0);
  referee_forfeit(r.get(), END_ENGINE_FAILED, BLACK);
  EXPECT_EQ(referee_check_end(r.get()), END_ENGINE_FAILED);
  EXPECT_EQ(r->result, RESULT_WHITE_WINS);
}

}  // namespace
