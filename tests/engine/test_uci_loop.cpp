// The command loop as a whole process: start-up, "uci", "isready", the command-line form, "position"
// and "d", and input that must never crash or hang the engine.
#include <gtest/gtest.h>

#include <string>

#include "core/bitboard.h"
#include "support/run_engine.h"

namespace {

// Matches may overlap, because each new search starts one character after the previous hit: "aa"
// occurs twice in "aaa". The tests use it where a reply must appear an exact number of times,
// which a plain find cannot show.
size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
  return n;
}

}  // namespace

TEST(UciLoop, BannerIdentityAndReady) {
  // With no input at all the engine must still print its banner and leave with code 0 at end of
  // input, without waiting for "quit".
  EngineRun empty = run_engine("");
  EXPECT_EQ(empty.exitCode, 0);
  // The instruction-set suffix names the variant built (" 64 BMI2" for the bit-extract build).
  const std::string name = std::string("Vireo 270317") + ArchSuffix + " NUMA";
  // Searching backwards from position 0 can only match at the very start, so nothing may be
  // printed ahead of the banner.
  EXPECT_EQ(empty.out.rfind(name + " by ", 0), 0u) << empty.out;

  EngineRun r = run_engine("uci\nisready\nquit\n");
  ASSERT_EQ(r.exitCode, 0);
  // The line breaks around the name make this a whole-line match: "id name" must carry exactly the
  // banner's name, with the author on the next line.
  EXPECT_NE(r.out.find("\nid name " + name + "\nid author "), std::string::npos) << r.out;
  size_t author = r.out.find("id author ");
  // The search for the blank line starts at the author line, so a blank line further up cannot
  // satisfy the check.
  size_t blank = r.out.find("\n\n", author);
  ASSERT_NE(blank, std::string::npos);
  EXPECT_LT(blank, r.out.find("uciok\n"));
  // The first "isready" applies the settings; only notices of how the table was allocated may come
  // between the two replies.
  size_t uciok = r.out.find("uciok\n");
  size_t readyok = r.out.find("readyok\n", uciok);
  ASSERT_NE(readyok, std::string::npos) << r.out;
  // "uciok\n" is 6 characters long, so p starts on the line after it and then moves from line
  // start to line start. If "readyok" follows at once, the body never runs. The newline that ends
  // "readyok" guarantees that each find succeeds.
  for (size_t p = uciok + 6; p < readyok; p = r.out.find('\n', p) + 1)
    EXPECT_EQ(r.out.compare(p, 12, "info string "), 0) << r.out.substr(p);
}

TEST(UciLoop, UnknownCommandsAreReportedCaseSensitively) {
  // The reply is the first word, a space, then the rest of the line untouched. That is why "UCI"
  // comes back with a trailing space, the empty line gives two spaces after the colon, and the
  // double space before "baz" survives.
  EngineRun r = run_engine("UCI\n\nfoo bar  baz\n");
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Unknown command: UCI \n"), std::string::npos);
  EXPECT_NE(r.out.find("Unknown command:  \n"), std::string::npos);
  EXPECT_NE(r.out.find("Unknown command: foo bar  baz\n"), std::string::npos);
}

TEST(UciLoop, CommandLineRunsOneCommandAndExits) {
  // Perft 2 from the start position counts 20 white moves times 20 replies, 400 nodes. The count
  // is expected on the error stream.
  EngineRun r = run_engine("isready\n", {"perft", "2"});
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find("Nodes searched  : 400\n"), std::string::npos);
  EXPECT_EQ(r.out.find("readyok"), std::string::npos);  // standard input is not read
}

TEST(UciLoop, PositionAndDisplay) {
  // Four boards are displayed: the untouched start position, a move list cut at "xyz" so that g1f3
  // is not played, a rook giving check, and a promotion. In the last, Black's king steps to d7 and
  // back, so only White's castling rights "KQ" remain.
  EngineRun r = run_engine("d\nposition startpos moves e2e4 e7e5 xyz g1f3\nd\nposition fen 4k3/8/8/8/8/8/8/4K2r w - - 0 1\nd\n"
                           "position startpos moves e2e4 d7d5 e4d5 e8d7 d5d6 d7e8 d6c7 d8d7 c7b8Q\nd\n");
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Fen: rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\nKey: "), std::string::npos);
  // The move list ends at the first token that is not a legal move.
  EXPECT_NE(r.out.find("Fen: rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2\n"), std::string::npos);
  EXPECT_NE(r.out.find("Fen: 4k3/8/8/8/8/8/8/4K2r w - - 0 1\nKey: "), std::string::npos);
  EXPECT_NE(r.out.find("Checkers: h1 \n"), std::string::npos);
  // An upper-case promotion letter is accepted.
  EXPECT_NE(r.out.find("Fen: rQb1kbnr/pp1qpppp/8/8/8/8/PPPP1PPP/RNBQKBNR b KQ - 0 5\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" | r | n | b | q | k | b | n | r |\n +---+---+---+---+---+---+---+---+\n"), std::string::npos);
}

TEST(UciLoop, InvalidFenKeepsThePreviousPosition) {
  // A valid position is set first, and "d" follows each refused FEN to reveal what the engine
  // still holds. The second FEN is refused because the rook on h1 attacks the white king while
  // Black is to move. In the last, "moves" stands where the second counter belongs, and e1e2 must
  // not be played either.
  EngineRun r = run_engine("position startpos moves e2e4\nposition fen 8/8/8/8/8/8/8/8 w - - 0 1\nd\n"
                           "position fen 4k3/8/8/8/8/8/8/4K2r b - - 0 1\nd\n"
                           "position fen 4k3/8/8/8/8/8/8/4K3 x - - 0 3\nd\n"
                           "position fen 4k3/8/8/8/8/8/8/4K3 w - - -5 3\nd\n"
                           "position fen 4k3/8/8/8/8/8/8/4K3 w - - 5 moves e1e2\nd\n");
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("info string Invalid FEN: no white king\n"), std::string::npos);
  EXPECT_NE(r.out.find("info string Invalid FEN: the side not to move is in check\n"), std::string::npos);
  EXPECT_NE(r.out.find("info string Invalid FEN: a side to move other than w or b\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("info string Invalid FEN: a halfmove clock that is not a whole number\n"), std::string::npos);
  EXPECT_NE(r.out.find("info string Invalid FEN: one move counter"), std::string::npos) << r.out;
  // All five displays must show the position after e2e4, so none of the refusals may alter it even
  // partly.
  EXPECT_EQ(count(r.out, "Fen: rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1\n"), 5u) << r.out;
}

TEST(UciLoop, BoardFieldsOfAnotherShapeAreRefused) {
  EngineRun r = run_engine("position startpos moves e2e4\n"
                           "position fen rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\n"
                           "position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPPP/RNBQKBNR w KQkq - 0 1\n"
                           "position fen 4k3/8/8/8/8/8/8/4K3/8 w - - 0 1\nposition fen\nd\n");
  ASSERT_EQ(r.exitCode, 0);
  // Two different inputs give this message: the digit 9 as a rank, and a rank of nine pawns.
  EXPECT_EQ(count(r.out, "info string Invalid FEN: a rank with more than 8 squares\n"), 2u) << r.out;
  EXPECT_NE(r.out.find("info string Invalid FEN: more than 8 ranks\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("info string Invalid FEN: empty FEN\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Fen: rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1\n"), std::string::npos) << r.out;
}

TEST(UciLoop, LongMoveListsWrapTheHistoryRing) {
  // 60 knight shuffles (240 plies) leave the start position with White to move.
  std::string moves;
  // Each round is four plies, or two full moves, so 60 rounds raise the move number from 1 to 121.
  // The closing e2e4 resets the halfmove clock to 0 and shows that the list was played to its end.
  for (int i = 0; i < 60; i++) moves += " g1f3 g8f6 f3g1 f6g8";
  EngineRun r = run_engine("position startpos moves" + moves + " e2e4\nd\n");
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Fen: rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 121\n"), std::string::npos)
      << r.out.substr(r.out.size() > 600 ? r.out.size() - 600 : 0);
}

// No input line of any length or content may crash or hang the engine; afterwards it still answers.
TEST(UciLoop, HostileInputNeverCrashesOrHangs) {
  std::string longMoves = "position startpos moves";
  for (int i = 0; i < 20000; i++) longMoves += " g1f3 g8f6 f3g1 f6g8";
  // 20u << 20 is 20,971,520 characters.
  std::string huge(20u << 20, 'x');  // longer than any line the loop keeps
  // Order matters here: the stalemate has to stand directly before the perfts with an enormous and
  // a non-numeric depth, since from a position with moves a deep perft would not finish. The
  // explicit lengths 6 and 10 build those strings by size; without the second, "uci\0hidden" would
  // end at its zero byte.
  const std::string lines[] = {
      std::string("position fen ") + std::string(5000, 'p'),
      "position fen 9999999999999999/////////// w KQkqKQkq zz 99999999999999999999 -5",
      "position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e3 0 1 moves e2e4 e7e5 e1e2 e8e7",
      "position fen kK w",
      "position fen",
      "position",
      "position startpos moves",
      "position startpos moves e7e8q e2e4 zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz",
      "position moves e2e4",
      longMoves,
      "perft -7",
      "position fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",  // stalemate: even the capped depth ends at once
      "perft 99999999999999999999",
      "perft abc",
      std::string("d") + std::string(3000, ' ') + "d",
      std::string("\x01\x02\x03\x7f\x80\xfe", 6),
      std::string("uci\0hidden", 10),
      "\t\t  \t",
      huge,
      "isready",
  };
  std::string input;
  for (const std::string& l : lines) input += l + "\n";
  // A known position and a perft of depth 1, which must count 20 nodes, show that the engine still
  // works properly after the bad lines and has not merely survived them.
  input += "position startpos\nperft 1\nisready\n";
  EngineRun r = run_engine(input, {}, 120000);
  ASSERT_FALSE(r.timedOut);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // One reply belongs to the "isready" right after the oversized line, which must not swallow it,
  // and one to the "isready" that ends the input.
  EXPECT_EQ(count(r.out, "readyok\n"), 2u);
  EXPECT_NE(r.out.find("info string Input line longer than"), std::string::npos);
  EXPECT_NE(r.out.find("info string Perft depth limited to"), std::string::npos);
  EXPECT_NE(r.err.find("Nodes searched  : 20\n"), std::string::npos);
}

TEST(UciLoop, ByteFFEndsALine) {
  // The literal is split after \xff because a hex escape takes every hex digit that follows, and
  // "d" is one. The byte must separate "isready" from "d", so both commands are answered.
  EngineRun r = run_engine(std::string("isready\xff" "d\nquit\n"));
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("readyok\n"), std::string::npos);
  EXPECT_NE(r.out.find("Fen: "), std::string::npos);
}
