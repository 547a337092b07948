// The converter of match-runner games into training records: SAN and score comments, the PGN syntax
// around them, the fixtures (real games, standard and Chess960) against an independent reading of their
// text, and damaged copies of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pgn2data/pgn.h"
#include "support/fen.h"

namespace {

struct Game {
  GameVerdict verdict;
  std::string detail;
  int64_t line;
  std::vector<TrainRecord> records;
};

struct Converted {
  std::vector<Game> games;
  ConvertStats stats;
  std::vector<TrainRecord> records() const {
    std::vector<TrainRecord> all;
    for (const Game& g : games) all.insert(all.end(), g.records.begin(), g.records.end());
    return all;
  }
};

void collect(void* ctx, const GameReport* g) {
  static_cast<Converted*>(ctx)->games.push_back(
      {g->verdict, g->detail, g->line, std::vector<TrainRecord>(g->records, g->records + g->count)});
}

// Converts text as one input, handed to the reader in pieces of chunk bytes (0: all at once).
Converted convert(const std::string& text, size_t chunk = 0, int minPieces = PgnDefaultMinPieces) {
  Converted run;
  PgnConverter* c = pgn_converter_new(minPieces);
  if (!chunk) chunk = text.size() + 1;
  for (size_t at = 0; at < text.size(); at += chunk)
    pgn_feed(c, text.data() + at, std::min(chunk, text.size() - at), collect, &run);
  pgn_finish(c, collect, &run);
  run.stats = *pgn_stats(c);
  pgn_converter_delete(c);
  return run;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string fixture(const char* name) { return read_file(std::string(VIREO_SOURCE_DIR) + "/tests/data/pgn/" + name); }

bool same_records(const std::vector<TrainRecord>& a, const std::vector<TrainRecord>& b) {
  return a.size() == b.size() && (a.empty() || !std::memcmp(a.data(), b.data(), a.size() * sizeof(TrainRecord)));
}

std::string uci_of(const char* fen, bool chess960, const char* san, const char** why) {
  auto tp = make_position(fen, chess960);
  Move m = san_move(&tp->pos, san, std::strlen(san), why);
  char buf[8];
  return m ? uci_move(buf, m, chess960) : "";
}

TEST(PgnSan, NamesTheOneLegalMoveOrSaysWhyNot) {
  const char* twoKnights = "4k3/8/8/8/8/5N2/8/1N2K3 w - - 0 1";
  const char* twoRooks = "7k/8/8/4R3/8/8/8/R5K1 w - - 0 1";
  const char* threeQueens = "1k6/8/8/8/4Q2Q/8/8/K6Q w - - 0 1";
  const char* promotion = "3r3k/4P3/8/8/8/8/8/4K3 w - - 0 1";
  const char* castling = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
  const char* castling960 = "rk5r/8/8/8/8/8/8/RK5R w HAha - 0 1";
  struct Case {
    const char* fen;
    bool chess960;
    const char* san;
    const char* uci;  // empty: refused
  } cases[] = {
      {StartFEN, false, "e4", "e2e4"},
      {StartFEN, false, "Nf3", "g1f3"},
      {StartFEN, false, "e4!", "e2e4"},
      {StartFEN, false, "Nf3?!", "g1f3"},
      {StartFEN, false, "d4!!", "d2d4"},
      {StartFEN, false, "Ng1-f3", "g1f3"},
      {StartFEN, false, "e5", ""},
      {StartFEN, false, "Nxf3", ""},  // no capture there
      {StartFEN, false, "Ke2", ""},
      {StartFEN, false, "O-O", ""},
      {StartFEN, false, "Zf3", ""},
      {StartFEN, false, "e9", ""},
      {twoKnights, false, "Nbd2", "b1d2"},
      {twoKnights, false, "Nfd2", "f3d2"},
      {twoKnights, false, "Nd2", ""},  // ambiguous
      {twoRooks, false, "R1e1", "a1e1"},
      {twoRooks, false, "R5e1+", "e5e1"},
      {twoRooks, false, "Rae1", "a1e1"},
      {twoRooks, false, "Re1", ""},
      {threeQueens, false, "Qh4e1", "h4e1"},
      {threeQueens, false, "Qh1e1", "h1e1"},
      {threeQueens, false, "Qee1", "e4e1"},
      {threeQueens, false, "Qhe1", ""},
      {threeQueens, false, "Q4e1", ""},
      {promotion, false, "e8=Q+", "e7e8q"},
      {promotion, false, "e8Q", "e7e8q"},
      {promotion, false, "e8=N", "e7e8n"},
      {promotion, false, "exd8=R#", "e7d8r"},
      {promotion, false, "e8", ""},  // a promotion must say its piece
      {promotion, false, "e8=K", ""},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", false, "exd6", "e5d6"},
      {castling, false, "O-O", "e1g1"},
      {castling, false, "0-0-0", "e1c1"},
      {castling, false, "O-O-O+", "e1c1"},
      {castling960, true, "O-O", "b1h1"},
      {castling960, true, "O-O-O", "b1a1"},
      {castling960, true, "Kc1", "b1c1"},
      // Long-side rooks on files e to g and short-side rooks on files b to d castle to their own side.
      {"4k3/8/8/8/8/8/8/5RKR w FH - 0 1", true, "O-O-O", "g1f1"},
      {"4k3/8/8/8/8/8/8/4RK1R w EH - 0 1", true, "O-O", "f1h1"},
      {"4k3/8/8/8/8/8/8/4RK1R w EH - 0 1", true, "O-O-O", "f1e1"},
      {"4k3/8/8/8/8/8/8/RKR5 w AC - 0 1", true, "O-O", "b1c1"},
      {"4k3/8/8/8/8/8/8/RKR5 w AC - 0 1", true, "O-O-O", ""},  // c1, the king's square, is taken
      {"4k3/8/8/8/8/8/8/1RKR4 w BD - 0 1", true, "O-O", "c1d1"},
  };
  for (const Case& k : cases) {
    const char* why = nullptr;
    std::string got = uci_of(k.fen, k.chess960, k.san, &why);
    EXPECT_EQ(got, k.uci) << k.san << " in " << k.fen;
    if (!*k.uci) {
      EXPECT_TRUE(why && *why) << k.san << " refused without a reason";
    }
  }
  const char* why = nullptr;
  uci_of(twoKnights, false, "Nd2", &why);
  EXPECT_STREQ(why, "ambiguous move");
  uci_of(StartFEN, false, "Ke2", &why);
  EXPECT_STREQ(why, "illegal move");
}

TEST(PgnComments, ReadTheEngineScoreAtTheirStart) {
  struct Case {
    const char* text;
    CommentScore kind;
    int cp;
  } cases[] = {
      {"+0.25/7 0.004s, n=5007, sd=9", SCORE_CP, 25},
      {"-1.30/10 0.002s, n=5001, sd=12", SCORE_CP, -130},
      {"0.00/14 0.002s, n=5006, sd=2, Draw by 3-fold repetition", SCORE_CP, 0},
      {"+57.20/6 0.001s", SCORE_CP, 5720},
      {"+0.5/3", SCORE_CP, 50},
      {"-0.005/1", SCORE_CP, -1},
      {" +2/9", SCORE_CP, 200},
      {"+M5/19 0.001s, n=5000, sd=6", SCORE_MATE, 32000},
      {"-M2/127 0.000s", SCORE_MATE, -32000},
      {"book", SCORE_NONE, 0},
      {"12 moves to go", SCORE_NONE, 0},
      {"+0.25 no depth", SCORE_NONE, 0},
      {"", SCORE_NONE, 0},
      {"-M/3", SCORE_NONE, 0},
  };
  for (const Case& k : cases) {
    int cp = 12345;
    EXPECT_EQ(comment_score(k.text, std::strlen(k.text), &cp), k.kind) << k.text;
    if (k.kind != SCORE_NONE) {
      EXPECT_EQ(cp, k.cp) << k.text;
    }
  }
}

// One short game, all its positions kept: each spelling of it must give the same records.
const char* PlainGame =
    "[Event \"t\"]\n[Result \"1-0\"]\n\n"
    "1. e4 {+0.30/10} e5 {-0.20/9} 2. Nf3 {+0.25/11} Nc6 {-0.10/8} 1-0\n";

TEST(PgnReader, EverySpellingOfAGameGivesTheSameRecords) {
  Converted plain = convert(PlainGame);
  ASSERT_EQ(plain.games.size(), 1u);
  ASSERT_EQ(plain.games[0].verdict, GAME_USED);
  ASSERT_EQ(plain.games[0].records.size(), 4u);
  const char* spellings[] = {
      // a comment over two lines, a long one, and one with junk inside
      "1. e4 {+0.30/10 0.1s,\n n=5, sd=3} e5 {-0.20/9 \x01\xff} 2. Nf3 {+0.25/11 \n\n\n} Nc6 {-0.10/8 ]]} 1-0",
      // variations, nested, with comments and results of their own
      "1. e4 {+0.30/10} (1. d4 {+0.10/2} d5 (1... Nf6 2. c4) 1-0) e5 {-0.20/9} 2. Nf3 {+0.25/11} (2. Qh5) Nc6 "
      "{-0.10/8} 1-0",
      // NAGs and glyphs, on the move or apart
      "1. e4 $1 {+0.30/10} e5!? {-0.20/9} 2. Nf3 ! $14 {+0.25/11} Nc6?? {-0.10/8} 1-0",
      // move numbers: none, glued, black's own
      "e4 {+0.30/10} 1... e5 {-0.20/9} 2.Nf3 {+0.25/11} 2...Nc6 {-0.10/8} 1-0",
      // a rest-of-line comment, an escape line, CR LF line ends, a comment without a score first
      "1. e4 ; ignored {+9.99/1}\r\n%escape {+9.99/1}\r\n{+0.30/10} e5 {book} {-0.20/9}\r\n2. Nf3 {+0.25/11} "
      "Nc6 {-0.10/8}\r\n1-0",
      // comment lines that start with a bracket, as clock and evaluation marks do: text, not the next game
      "1. e4 {+0.30/10 0.1s,\n[%clk 0:01:00]} e5 {-0.20/9\n[%eval 0.2] ]\n[ ]} 2. Nf3 {+0.25/11} Nc6 {-0.10/8} 1-0",
      // the result at the very end of the input
      "1. e4 {+0.30/10} e5 {-0.20/9} 2. Nf3 {+0.25/11} Nc6 {-0.10/8} 1-0",
  };
  for (const char* moves : spellings) {
    std::string text = std::string("[Event \"t\"]\n[Result \"1-0\"]\n\n") + moves;
    Converted run = convert(text);
    ASSERT_EQ(run.games.size(), 1u) << moves;
    EXPECT_EQ(run.games[0].verdict, GAME_USED) << moves << ": " << run.games[0].detail;
    EXPECT_TRUE(same_records(run.games[0].records, plain.games[0].records)) << moves;
  }
  // A byte-order mark before the first tag is no text of the games, however the input is cut up.
  for (size_t chunk : {size_t(0), size_t(1), size_t(2)}) {
    Converted marked = convert(std::string("\xEF\xBB\xBF") + PlainGame, chunk);
    ASSERT_EQ(marked.games.size(), 1u) << chunk;
    EXPECT_TRUE(same_records(marked.games[0].records, plain.games[0].records)) << chunk;
  }
  // The records themselves: the start position with White's score and result, then Black's.
  const TrainRecord& first = plain.games[0].records[0];
  EXPECT_EQ(record_fen(&first), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  EXPECT_EQ(first.score, 30);
  EXPECT_EQ(first.result, 1);
  const TrainRecord& second = plain.games[0].records[1];
  EXPECT_EQ(record_fen(&second), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
  EXPECT_EQ(second.score, -20);
  EXPECT_EQ(second.result, -1);
  EXPECT_EQ(second.ply, 1);
}

TEST(PgnReader, GamesThatGiveNoRecordsAreCountedByReason) {
  const char* tail = "1. e4 {+0.30/10} e5 {-0.20/9} ";
  struct Case {
    std::string text;
    GameVerdict verdict;
    const char* detail;  // part of the detail, where it matters
  } cases[] = {
      {std::string("[Result \"*\"]\n") + tail + "*", GAME_UNFINISHED, ""},
      {std::string("[Result \"1-0\"]\n") + tail + "0-1", GAME_RESULT_MISMATCH, "1-0"},
      {std::string("[Termination \"abandoned\"]\n") + tail + "0-1", GAME_CUT_SHORT, "abandoned"},
      {std::string("[Termination \"time forfeit\"]\n") + tail + "0-1", GAME_CUT_SHORT, "time forfeit"},
      {std::string("[Variant \"atomic\"]\n") + tail + "0-1", GAME_VARIANT, "atomic"},
      {std::string("[Variant \"Chess960\"]\n") + tail + "0-1", GAME_BAD_FEN, "without a FEN"},
      {std::string("[FEN \"8/8/8/8/8/8/8/K7 w - - 0 1\"]\n") + tail + "0-1", GAME_BAD_FEN, "king"},
      {std::string("[FEN \"") + std::string(300, '1') + "\"]\n" + tail + "0-1", GAME_BAD_FEN, "too long"},
      {std::string(tail) + "2. Nf6 {+0.1/1} 0-1", GAME_BAD_MOVE, "illegal move at 2. Nf6"},
      {std::string(tail) + "2. Nf3 Nc6 3. Bb5 Nf6 4. Bxc6 bxc6 5. Ke2 Ba6 6. Kd3 0-1", GAME_BAD_MOVE, "6. Kd3"},
      {std::string(tail) + ") 0-1", GAME_UNREADABLE, "unbalanced"},
      {std::string(tail) + "( 2. Nf3 0-1", GAME_TRUNCATED, ""},  // the variation never closes
      {std::string(tail) + "\x01 0-1", GAME_UNREADABLE, "0x01"},
      {std::string(tail) + "2. Nf3 < 0-1", GAME_UNREADABLE, "0x3c"},
      {std::string(tail) + std::string(5000, 'a') + " 0-1", GAME_UNREADABLE, "overlong"},
      {std::string("[Event \"t\n\"]\n") + tail + "0-1", GAME_UNREADABLE, "broken tag"},
      {std::string("[Event t]\n") + tail + "0-1", GAME_UNREADABLE, "broken tag"},
      {std::string(tail) + "2. Nf3 {+0.1/1", GAME_TRUNCATED, ""},
      {std::string(tail) + "2. Nf", GAME_TRUNCATED, ""},
      {std::string(tail) + "1/2-1", GAME_TRUNCATED, ""},
      {"[Event \"a\"]\n[Site \"b\"]\n", GAME_TRUNCATED, ""},
      {std::string("[Termination \"adjudication\"]\n") + tail + "1-0", GAME_USED, ""},
      // The board's own end: a mate or a stalemate gives the result, whatever the text says.
      {"[Result \"1-0\"]\n1. f3 {+0.1/1} e5 {+0.1/1} 2. g4 {+0.1/1} Qh4# 1-0", GAME_RESULT_MISMATCH, "Black mates"},
      {"1. e4 {+0.1/1} e5 {+0.1/1} 2. Bc4 {+0.1/1} Nc6 {+0.1/1} 3. Qh5 {+0.1/1} Nf6 {+0.1/1} 4. Qxf7# 0-1",
       GAME_RESULT_MISMATCH, "White mates"},
      {"[FEN \"7k/5Q2/8/8/8/8/8/K5R1 w - - 0 1\"]\n1. Rg6 {+0.1/1} 1-0", GAME_RESULT_MISMATCH, "stalemate"},
      {"1. f3 {+0.1/1} e5 {+0.1/1} 2. g4 {+0.1/1} Qh4# {-M1/1} 0-1", GAME_USED, ""},
  };
  for (const Case& k : cases) {
    Converted run = convert(k.text);
    ASSERT_EQ(run.games.size(), 1u) << k.text;
    EXPECT_EQ(run.games[0].verdict, k.verdict) << k.text << ": " << run.games[0].detail;
    EXPECT_NE(run.games[0].detail.find(k.detail), std::string::npos) << run.games[0].detail;
    EXPECT_EQ(run.stats.verdicts[k.verdict], 1) << k.text;
    if (k.verdict != GAME_USED) {
      EXPECT_TRUE(run.games[0].records.empty()) << k.text;
    }
  }

  // A game that stops without a result is truncated by the next one, in its moves or in its tags, and
  // a comment never closed ends at the next game's tags, blamed on its own line; the next game is read
  // in full.
  struct Cut {
    std::string text;
    GameVerdict first;
    const char* detail;
  } cut[] = {{std::string("[Event \"a\"]\n") + tail + "\n" + PlainGame, GAME_TRUNCATED, ""},
             {std::string("[Event \"a\"]\n[Site \"b\"]\n\n") + PlainGame, GAME_TRUNCATED, ""},
             {std::string("[Event \"a\"]\n\n1. e4 {+0.30/10} e5\n{-0.20/9 0-1\n\n") + PlainGame, GAME_UNREADABLE,
              "comment from line 4 not closed"}};
  for (const Cut& k : cut) {
    const std::string& text = k.text;
    Converted run = convert(text);
    ASSERT_EQ(run.games.size(), 2u) << text;
    EXPECT_EQ(run.games[0].verdict, k.first);
    EXPECT_NE(run.games[0].detail.find(k.detail), std::string::npos) << run.games[0].detail;
    EXPECT_EQ(run.games[0].line, 1);
    EXPECT_EQ(run.games[1].verdict, GAME_USED);
    EXPECT_EQ(run.games[1].records.size(), 4u);
    EXPECT_EQ(run.games[1].line, std::count(text.begin(), text.end() - std::strlen(PlainGame), '\n') + 1);
  }
}

// The counters of a FEN tag past their fields: a fifty-move counter of 300 is the limit (the game is
// over for the records, where one wrapped to 44 would keep them); a move number past what a record's
// ply holds refuses the game.
TEST(PgnReader, CountersOfTheStartPositionDoNotWrap) {
  Converted run = convert("[FEN \"4k3/8/8/8/8/8/8/R3K3 w - - 300 40\"]\n1. Ra2 {+0.1/1} Kd7 {+0.1/1} 1/2-1/2", 0, 2);
  ASSERT_EQ(run.games.size(), 1u);
  ASSERT_EQ(run.games[0].verdict, GAME_USED) << run.games[0].detail;
  EXPECT_EQ(run.games[0].records.size(), 0u);
  EXPECT_EQ(run.stats.pastFiftyMoves, 2);
  for (const char* moveNumber : {"32769", "40000", "99999999999"}) {
    Converted far = convert(std::string("[FEN \"4k3/8/8/8/8/8/8/R3K3 w - - 0 ") + moveNumber +
                            "\"]\n1. Ra2 {+0.1/1} 1/2-1/2", 0, 2);
    ASSERT_EQ(far.games.size(), 1u);
    EXPECT_EQ(far.games[0].verdict, GAME_TOO_LONG) << moveNumber;
  }
  // The last move number a record's ply holds; counters that are no plain numbers are a bad FEN, as
  // the engine's "position fen" refuses them.
  for (const char* counters : {"-5 -3", "+5 3", "7x 3", "5"}) {
    Converted bad = convert(std::string("[FEN \"4k3/8/8/8/8/8/8/R3K3 w - - ") + counters +
                            "\"]\n1. Ra2 {+0.1/1} 1/2-1/2", 0, 2);
    ASSERT_EQ(bad.games.size(), 1u);
    EXPECT_EQ(bad.games[0].verdict, GAME_BAD_FEN) << counters;
  }
  struct Kept {
    const char* counters;
    int ply, rule50;
  } kept[] = {{"0 32768", 65534, 0}};
  for (const Kept& k : kept) {
    Converted run = convert(std::string("[FEN \"4k3/8/8/8/8/8/8/R3K3 w - - ") + k.counters +
                            "\"]\n1. Ra2 {+0.1/1} 1/2-1/2", 0, 2);
    ASSERT_EQ(run.games.size(), 1u);
    ASSERT_EQ(run.games[0].verdict, GAME_USED) << k.counters << ": " << run.games[0].detail;
    ASSERT_EQ(run.games[0].records.size(), 1u);
    EXPECT_EQ(run.games[0].records[0].ply, k.ply) << k.counters;
    EXPECT_EQ(run.games[0].records[0].rule50, k.rule50) << k.counters;
  }
}

// The generator's game ends, drawn, at the first position whose halfmove clock has reached the
// fifty-move limit, unless the move that got there mates: nothing from there on is written, the
// records before it are labelled draws, and every clock written is one the engine reads back as it is.
TEST(PgnReader, TheFiftyMoveLimitEndsTheGameForTheRecords) {
  struct Case {
    const char* fen;
    const char* moves;
    std::vector<int> rule50, result;  // of the records written, in order
    int past;                         // positions left out past the limit
  } cases[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 98 1",
       "1. Nf3 {+0.10/7} Nf6 {-0.10/6} 2. Ng1 {+0.10/7} Ng8 {-0.10/6} 3. Nc3 {+0.1/3} 1/2-1/2", {98, 99}, {0, 0}, 3},
      // A decisive result given after the limit is no result of the generator's game.
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 98 1",
       "1. Nf3 {+0.10/7} Nf6 {-0.10/6} 2. Ng1 {+0.10/7} Ng8 {-9.10/6} 1-0", {98, 99}, {0, 0}, 2},
      // So is one given at the limit itself, the game ending there.
      {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 99 60", "60. Ra7 {+9.00/5} 1-0", {99}, {0}, 0},
      // A pawn move before the limit starts the count again.
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 98 1",
       "1. Nf3 {+0.10/7} e5 {-0.10/6} 2. Ng1 {+0.10/7} Nc6 {-0.10/6} 1-0", {98, 99, 0, 1}, {1, -1, 1, -1}, 0},
      // A mate on the move that reaches the limit wins.
      {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 99 60", "60. Ra8# {+9.90/5} 1-0", {99}, {1}, 0},
  };
  auto read_back = [](const std::string& fen) {
    auto tp = make_position(fen.c_str());
    char text[128];
    pos_fen(&tp->pos, text);
    return std::string(text);
  };
  for (const Case& k : cases) {
    const std::string text = std::string("[FEN \"") + k.fen + "\"]\n" + k.moves;
    Converted run = convert(text, 0, 2);
    ASSERT_EQ(run.games.size(), 1u) << text;
    ASSERT_EQ(run.games[0].verdict, GAME_USED) << text << ": " << run.games[0].detail;
    std::vector<int> rule50, result;
    for (const TrainRecord& r : run.games[0].records) {
      rule50.push_back(r.rule50);
      result.push_back(r.result);
      EXPECT_EQ(read_back(record_fen(&r)), record_fen(&r)) << text;
    }
    EXPECT_EQ(rule50, k.rule50) << text;
    EXPECT_EQ(result, k.result) << text;
    EXPECT_EQ(run.stats.pastFiftyMoves, k.past) << text;
  }
}

// A centipawn score at or past the mate bound is none that a record holds: its position is left out,
// not written as a near-mate score; those below the bound are written as they are.
TEST(PgnReader, ScoresPastWhatARecordHoldsAreLeftOut) {
  struct Case {
    const char* comment;
    bool kept;
    int score;
  } cases[] = {{"+400.00/9", false, 0}, {"-320.00/9", false, 0}, {"+320.00/9", false, 0},
               {"+319.99/9", true, 31999}, {"-319.99/9", true, -31999}, {"+127.99/9", true, 12799}};
  for (const Case& k : cases) {
    Converted run = convert(std::string("[FEN \"4k3/8/8/8/8/8/8/R3K3 w - - 0 40\"]\n40. Ra2 {") + k.comment +
                            "} 1/2-1/2", 0, 2);
    ASSERT_EQ(run.games.size(), 1u);
    ASSERT_EQ(run.games[0].verdict, GAME_USED) << k.comment << ": " << run.games[0].detail;
    ASSERT_EQ(run.games[0].records.size(), size_t(k.kept)) << k.comment;
    EXPECT_EQ(run.stats.scoreOutOfRange, k.kept ? 0 : 1) << k.comment;
    if (k.kept) {
      EXPECT_EQ(run.games[0].records[0].score, k.score) << k.comment;
    }
  }
}

TEST(PgnReader, FiltersPositionsAsTheDataGeneratorDoes) {
  // Each move below is left out for one reason, in the generator's order; the quiet ones are kept.
  const char* text =
      "[FEN \"4k3/8/8/3p4/4P3/8/1r6/R3K3 w Q - 0 30\"]\n[Result \"0-1\"]\n"
      "30. O-O-O {+0.40/9} Rb1+ {-0.50/9} 31. Kxb1 {+0.60/9} "  // kept, kept, in check
      "dxe4 {-0.70/9} 32. Kc2 {+M3/9} e3 {-0.80/9} 33. Kd3 {+0.90/9} Kf7 0-1";  // capture, mate, 4 pieces twice, no score
  Converted run = convert(text);
  ASSERT_EQ(run.games.size(), 1u);
  ASSERT_EQ(run.games[0].verdict, GAME_USED) << run.games[0].detail;
  const ConvertStats& s = run.stats;
  EXPECT_EQ(s.positions, 8);
  EXPECT_EQ(s.inCheck, 1);
  EXPECT_EQ(s.captureOrPromotion, 1);
  EXPECT_EQ(s.mateScore, 1);
  EXPECT_EQ(s.noScore, 1);
  EXPECT_EQ(s.fewPieces, 2);  // four pieces are left after the two captures
  EXPECT_EQ(s.records, 2);
  const auto& r = run.games[0].records;
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(record_fen(&r[0]), "4k3/8/8/3p4/4P3/8/1r6/R3K3 w Q - 0 30");
  EXPECT_EQ(r[0].score, 40);
  EXPECT_EQ(r[0].result, -1);
  EXPECT_EQ(r[0].castling, 2);
  EXPECT_EQ(record_fen(&r[1]), "4k3/8/8/3p4/4P3/8/1r6/2KR4 b - - 1 30");
  EXPECT_EQ(r[1].score, -50);
  EXPECT_EQ(r[1].result, 1);
  EXPECT_EQ(r[1].ply, 59);

  // With a lower bound on the pieces the four-piece positions come back.
  Converted low = convert(text, 0, 4);
  EXPECT_EQ(low.stats.fewPieces, 0);
  EXPECT_EQ(low.stats.records, 4);
}

// The fixtures read a second way, from the text alone: a position is in check when the move before it
// was marked + or #, a capture is marked x and a promotion =, the pieces are those of the FEN less one
// per capture, and the scores and results are those written. No board is kept.
struct TextRecord {
  int score, result, stm, ply, pieces;
};

std::vector<std::vector<TextRecord>> read_by_text(const std::string& pgn, int* games, int* plies) {
  std::vector<std::vector<TextRecord>> out;
  *games = *plies = 0;
  size_t at = 0;
  while ((at = pgn.find("[Event ", at)) != std::string::npos) {
    size_t end = pgn.find("\n[Event ", at + 1);
    std::string game = pgn.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? pgn.size() : end + 1;
    (*games)++;
    auto tag = [&](const std::string& name) {
      size_t p = game.find("[" + name + " \"");
      return p == std::string::npos ? std::string() : game.substr(p + name.size() + 3, game.find('"', p + name.size() + 3) - p - name.size() - 3);
    };
    std::string fen = tag("FEN"), result = tag("Result");
    *plies += std::atoi(tag("PlyCount").c_str());
    EXPECT_FALSE(fen.empty());
    int white = result == "1-0" ? 1 : result == "0-1" ? -1 : 0;
    std::istringstream fenFields(fen);
    std::string board, side, castling, ep;
    int rule50 = 0, moveNumber = 0;
    fenFields >> board >> side >> castling >> ep >> rule50 >> moveNumber;
    int pieces = 0;
    for (char ch : board) pieces += std::isalpha((unsigned char)ch) != 0;
    int stm = side == "b";
    int ply = 2 * (moveNumber - 1) + stm;
    // Whether the first position is in check is the one fact the text does not give.
    EXPECT_EQ(fen_error(fen.c_str(), 1), nullptr) << fen;
    bool inCheck = checkers(&make_position(fen.c_str(), true)->pos) != 0;

    std::vector<TextRecord> records;
    size_t body = game.find("\n\n");
    std::istringstream moves(game.substr(body));
    std::string token;
    std::string san;
    while (moves >> token) {
      if (token[0] == '{') {
        std::string comment = token;
        while (comment.find('}') == std::string::npos && moves >> token) comment += " " + token;
        bool mate = comment[1] == 'M' || comment[2] == 'M';
        double pawns = std::atof(comment.c_str() + 1);
        bool capture = san.find('x') != std::string::npos, promotion = san.find('=') != std::string::npos;
        if (!inCheck && !capture && !promotion && !mate && pieces >= 6)
          records.push_back({int(std::lround(pawns * 100)), stm == 0 ? white : -white, stm, ply, pieces});
        pieces -= capture;
        inCheck = san.back() == '+' || san.back() == '#';
        stm ^= 1, ply++;
        continue;
      }
      if (std::isdigit((unsigned char)token[0])) continue;  // a move number or the result
      san = token;
    }
    out.push_back(records);
  }
  return out;
}

TEST(PgnFixtures, RecordsMatchAReadingOfTheTextAlone) {
  int64_t total = 0;
  for (const char* name : {"standard.pgn", "chess960.pgn"}) {
    std::string text = fixture(name);
    ASSERT_FALSE(text.empty()) << name;
    int textGames = 0, textPlies = 0;
    auto expected = read_by_text(text, &textGames, &textPlies);
    Converted run = convert(text);
    ASSERT_EQ(int(run.games.size()), textGames) << name;
    EXPECT_EQ(run.stats.verdicts[GAME_USED], textGames) << name;
    EXPECT_EQ(run.stats.positions, textPlies) << name;
    for (size_t g = 0; g < run.games.size(); g++) {
      const auto& got = run.games[g].records;
      const auto& want = expected[g];
      ASSERT_EQ(got.size(), want.size()) << name << " game " << g + 1;
      for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(std::string(name) + " game " + std::to_string(g + 1) + " record " + std::to_string(i));
        EXPECT_EQ(got[i].score, want[i].score);
        EXPECT_EQ(got[i].result, want[i].result);
        EXPECT_EQ(got[i].stm, want[i].stm);
        EXPECT_EQ(got[i].ply, want[i].ply);
        EXPECT_EQ(popcount(got[i].occupancy), want[i].pieces);
      }
      total += int64_t(got.size());
    }
    // Fed a byte at a time or in odd pieces, the reader gives the same bytes.
    for (size_t chunk : {size_t(1), size_t(4093)})
      EXPECT_TRUE(same_records(convert(text, chunk).records(), run.records())) << name << " in pieces of " << chunk;
  }
  EXPECT_EQ(total, 2006);  // 1036 standard, 970 Chess960 (tests/data/pgn/README.md)
}

TEST(PgnFixtures, HandCheckedRecords) {
  // Standard game 1 (0-1): its first position, and the one after 9. O-O with Black to move.
  Converted standard = convert(fixture("standard.pgn"));
  ASSERT_FALSE(standard.games.empty());
  const auto& g1 = standard.games[0].records;
  ASSERT_GE(g1.size(), 10u);
  EXPECT_EQ(record_fen(&g1[0]), "r1bqkbnr/pp2ppp1/n6p/2pp4/8/1PNP4/P1PQPPPP/R1B1KBNR w KQkq - 0 5");
  EXPECT_EQ(g1[0].score, -2);
  EXPECT_EQ(g1[0].result, -1);
  EXPECT_EQ(g1[0].ply, 8);
  EXPECT_EQ(record_fen(&g1[9]), "r1bqkb1r/pp3pp1/2n1pn1p/2pp4/3P4/1PN1PN2/P1PQBPPP/R1B2RK1 b kq - 6 9");
  EXPECT_EQ(g1[9].score, 19);  // 9... Bd6 {+0.19/9}, Black's own view
  EXPECT_EQ(g1[9].result, 1);

  // Chess960 game 1 (0-1, castling rights GEge): the position before 11. Bg5, after Black castled short
  // (king f8 to g8, rook g8 to f8) and 10. Qxd8 Rxd8; White keeps both rights.
  Converted c960 = convert(fixture("chess960.pgn"));
  ASSERT_FALSE(c960.games.empty());
  const TrainRecord* before = nullptr;
  for (const TrainRecord& r : c960.games[0].records)
    if (r.ply == 20) before = &r;
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(record_fen(before), "n1br1rkb/pp2pppp/8/2P5/4P3/P1p2N2/2P2PPP/2B1RKRB w KQ - 0 11");
  EXPECT_EQ(before->score, 1);  // 11. Bg5 {+0.01/7}
  EXPECT_EQ(before->result, -1);
}

// Damage inside game k leaves games 1..k-1 as they were; the damaged game and those after it may go
// either way, but whatever is written must still be a record the generator could have written.
void expect_sane(const Converted& run, const std::string& what) {
  int64_t verdicts = 0, records = 0;
  for (int v = 0; v < GAME_VERDICTS; v++) verdicts += run.stats.verdicts[v];
  EXPECT_EQ(verdicts, int64_t(run.games.size())) << what;
  for (const Game& g : run.games) {
    records += int64_t(g.records.size());
    for (const TrainRecord& r : g.records) {
      std::string fen = record_fen(&r);
      ASSERT_EQ(fen_error(fen.c_str(), 1), nullptr) << what << ": " << fen;
      Position pos;
      BoardState st;
      pos.st = &st;
      pos_set(&pos, fen.c_str(), 1);
      EXPECT_EQ(checkers(&pos), 0u) << what << ": " << fen;
      EXPECT_GE(popcount(r.occupancy), PgnDefaultMinPieces) << what;
      EXPECT_LT(std::abs(r.score), 32000) << what;
      EXPECT_TRUE(r.result >= -1 && r.result <= 1) << what;
    }
  }
  EXPECT_EQ(records, run.stats.records) << what;
}

std::vector<size_t> game_starts(const std::string& text) {
  std::vector<size_t> starts;
  for (size_t at = text.find("[Event "); at != std::string::npos; at = text.find("\n[Event ", at + 1))
    starts.push_back(text[at] == '\n' ? at + 1 : at);
  return starts;
}

TEST(PgnFixtures, TruncatedCopiesLoseOnlyTheCutGame) {
  for (const char* name : {"standard.pgn", "chess960.pgn"}) {
    std::string text = fixture(name);
    Converted whole = convert(text);
    std::vector<size_t> starts = game_starts(text);
    ASSERT_EQ(starts.size(), whole.games.size());
    // Cuts inside game 3: in its tags, in a move number, in a move, in a comment, in its result.
    size_t g3 = starts[2], next = starts[3];
    std::string game = text.substr(g3, next - g3);
    size_t result = game.rfind(' ') + 1;
    size_t cuts[] = {g3 + 3, g3 + game.find("[FEN ") + 10, g3 + game.find("\n\n") + 4, g3 + game.find("\n\n") + 5,
                     g3 + game.find("{", 500) + 6, g3 + game.find("} ", 900) + 3, g3 + result + 1,
                     g3 + game.find(']', game.find("\n\n") - 2) - 3};
    std::vector<TrainRecord> firstTwo = whole.games[0].records;
    firstTwo.insert(firstTwo.end(), whole.games[1].records.begin(), whole.games[1].records.end());
    for (size_t cut : cuts) {
      Converted run = convert(text.substr(0, cut));
      SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut) + " after \"" + text.substr(cut - 8, 8) + "\"");
      ASSERT_EQ(run.games.size(), 3u);
      EXPECT_EQ(run.stats.verdicts[GAME_USED], 2);
      EXPECT_EQ(run.games[2].verdict, GAME_TRUNCATED) << run.games[2].detail;
      EXPECT_TRUE(same_records(run.records(), firstTwo));
    }
    // Cut right after its result, game 3 is whole.
    Converted three = convert(text.substr(0, next - 1));
    ASSERT_EQ(three.games.size(), 3u);
    EXPECT_EQ(three.stats.verdicts[GAME_USED], 3);
  }
}

TEST(PgnFixtures, RandomlyDamagedCopiesNeverBreakTheReader) {
  std::mt19937 rng(20261225);
  std::string hugeComment(300002, ' ');
  hugeComment.front() = '{', hugeComment.back() = '}';
  for (const char* name : {"standard.pgn", "chess960.pgn"}) {
    std::string text = fixture(name);
    Converted whole = convert(text);
    std::vector<size_t> starts = game_starts(text);
    for (int trial = 0; trial < 120; trial++) {
      std::string bad = text;
      size_t at = rng() % text.size();
      int kind = trial % 6;
      switch (kind) {
        case 0: bad[at] = char(rng()); break;                                          // one byte changed
        case 1: bad.insert(at, std::string(1 + rng() % 8, char(rng()))); break;        // junk inserted
        case 2: bad.erase(at, 1 + rng() % 400); break;                                 // a span dropped
        case 3: bad.insert(at, std::string(200000 + rng() % 1000, 'a')); break;        // one huge token
        case 4: bad.insert(at, hugeComment); break;                                     // one huge comment
        case 5:
          for (size_t p = at; p < std::min(bad.size(), at + 64 * 97); p += 97) bad[p] = char(rng());  // binary spray
          break;
      }
      std::string what = std::string(name) + " damage " + std::to_string(kind) + " at " + std::to_string(at);
      Converted run = convert(bad, 1 + rng() % 5000);
      expect_sane(run, what);
      // Games that end before the damage are read exactly as before.
      size_t intact = 0;
      while (intact + 1 < starts.size() && starts[intact + 1] <= at) intact++;
      ASSERT_GE(run.games.size(), intact) << what;
      for (size_t g = 0; g < intact; g++) {
        EXPECT_EQ(run.games[g].verdict, GAME_USED) << what << " game " << g + 1;
        EXPECT_TRUE(same_records(run.games[g].records, whole.games[g].records)) << what << " game " << g + 1;
      }
    }
  }
}

}  // namespace
