// The protocol as a GUI sees it: the engine binary driven through its standard input and output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/numa.h"
#include "platform/platform.h"
#include "search/params.h"
#include "engine/uci.h"
#include "support/fen.h"
#include "support/uci_driver.h"

namespace {

// The move text after "bestmove", and whether it is legal in fen.
bool bestmove_is_legal(const std::string& line, const char* fen) {
  // The prefix "bestmove " is nine characters, so the move starts at index 9 and the line must be
  // at least that long. With "bestmove e2e4 ponder e7e5" the next space is at 13 and 13 - 9 takes
  // "e2e4". Without a ponder move find returns npos, the count stays huge and substr stops at the
  // end of the line.
  std::string text = line.substr(9, line.find(' ', 9) - 9);
  auto tp = make_position(fen);
  // A vector built from the string's characters has no terminator, so the zero is pushed by hand
  // before the buffer is handed on as C text.
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back(0);
  return uci_to_move(&tp->pos, buf.data()) != MOVE_NONE;
}

// Returns void because ASSERT_TRUE leaves a function by a plain return. Waiting for "readyok"
// means the engine is already reading and answering commands before a test sends its first one.
void start_ready(UciDriver* e) {
  ASSERT_TRUE(start_engine(e));
  e->send("isready");
  ASSERT_TRUE(e->expect("readyok", ReplyTimeoutMs));
}

}  // namespace

// Gathers the "option" lines of the whole "uci" answer and compares them with a list built for
// this build and machine. Text, order and number must all match, so a new engine option needs its
// line here at the same place.
TEST(UciProtocol, UciListsEveryOptionExactly) {
  UciDriver e;
  ASSERT_TRUE(start_engine(&e));
  e.send("uci");
  std::vector<std::string> lines;
  ASSERT_TRUE(e.expect("uciok", ReplyTimeoutMs, nullptr, &lines));
  std::vector<std::string> options;
  size_t author = 0;
  for (size_t i = 0; i < lines.size(); i++) {
    // rfind with start position 0 can match only at index 0, which makes it a test for the start
    // of the line.
    if (lines[i].rfind("id author ", 0) == 0) author = i;
    if (lines[i].rfind("option ", 0) == 0) options.push_back(lines[i]);
  }
  // This has to be fatal, because the next check reads the element at author + 1.
  ASSERT_LT(author + 1, lines.size());
  EXPECT_EQ(lines[author + 1], "");
  // The WebAssembly engine runs one search thread, holds tables up to 2047 MiB and offers no tablebases.
  std::vector<std::string> expected = {
      "option name Debug Log File type string default <empty>",
      "option name Contempt type spin default 0 min -100 max 100",
      EngineIsWebAssembly ? "option name Threads type spin default 1 min 1 max 1"
                          : "option name Threads type spin default 1 min 1 max 128",
      EngineIsWebAssembly ? "option name Hash type spin default 16 min 1 max 2047"
                          : "option name Hash type spin default 16 min 1 max 1048576",
      "option name Clear Hash type button",
      "option name Ponder type check default false",
      "option name MultiPV type spin default 1 min 1 max 500",
      "option name Skill Level type spin default 20 min 0 max 20",
      "option name Move Overhead type spin default 30 min 0 max 5000",
      "option name Minimum Thinking Time type spin default 20 min 0 max 5000",
      "option name Slow Mover type spin default 89 min 10 max 1000",
      "option name nodestime type spin default 0 min 0 max 10000",
      "option name UCI_Chess960 type check default false",
  };
  // The pushes from here on follow the engine's own listing order; moving a block changes the
  // expected order and fails the comparison.
  if (!EngineIsWebAssembly)
    for (const char* line : {"option name NebulaPath type string default <empty>",
                             "option name NebulaProbeDepth type spin default 1 min 1 max 100",
                             "option name Nebula50MoveRule type check default true",
                             "option name NebulaProbeLimit type spin default 6 min 0 max 6"})
      expected.push_back(line);
  // The last two are offered only where the machine has the feature.
  if (large_pages_available(nullptr)) expected.push_back("option name LargePages type check default true");
  // A machine with a single node gets no NUMA option. The topology is freed whenever the read
  // succeeded, whatever the number of nodes.
  NumaTopology topo;
  if (numa_read_topology(nullptr, &topo, nullptr, 0)) {
    if (topo.numNodes > 1) expected.push_back("option name NUMA type string default all");
    numa_free_topology(&topo);
  }
  for (const char* line : {"option name UCI_LimitStrength type check default false",
                           "option name UCI_Elo type spin default 1200 min 1200 max 3190",
                           "option name Skill Seed type spin default 0 min 0 max 2147483647",
                           "option name UCI_ShowWDL type check default false"})
    expected.push_back(line);
  expected.push_back("option name Use NNUE type check default false");
  expected.push_back("option name EvalFile type string default <embedded>");
  if (!EngineIsWebAssembly)
    for (const char* line : {"option name SyzygyPath type string default <empty>",
                             "option name SyzygyProbeDepth type spin default 1 min 1 max 100",
                             "option name Syzygy50MoveRule type check default true",
                             "option name SyzygyProbeLimit type spin default 6 min 0 max 6"})
      expected.push_back(line);
  // A tuning build lists network mode's search constants last.
  if (TuningBuild)
    for (const SearchParamInfo& p : SearchParamTable)
      expected.push_back(std::string("option name ") + p.name + " type spin default " +
                         std::to_string(NetworkSearchParams.*p.field) + " min " + std::to_string(p.min) + " max " +
                         std::to_string(p.max));
  // Comparing whole vectors also catches extra, missing and swapped options. In a tuning build the
  // defaults come from NetworkSearchParams through each entry's member pointer, so changing a
  // constant needs no edit here.
  EXPECT_EQ(options, expected);

  // A check option lists its current value; spin options keep listing their default.
  e.send("setoption name Ponder value true");
  // The value 64 must not appear in the next listing, where the Hash line still has to read its
  // default.
  e.send("setoption name hash value 64");
  e.send("uci");
  // The first answer already held the unchanged Hash line; left in the vector, it could satisfy
  // the search below without the engine having listed it again.
  lines.clear();
  ASSERT_TRUE(e.expect("uciok", ReplyTimeoutMs, nullptr, &lines));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "option name Ponder type check default true"), lines.end());
  // Index 3 is the Hash line, counted from the head of the list: Debug Log File 0, Contempt 1,
  // Threads 2. An option inserted before it shifts this index.
  EXPECT_NE(std::find(lines.begin(), lines.end(), expected[3]), lines.end());
}

// Where the system limits Threads and Hash (the WebAssembly build), a value beyond the limit is refused
// with a line that says why, and the engine goes on with what it has.
TEST(UciProtocol, ValuesBeyondTheSystemsLimitsAreRefusedWithTheReason) {
  // Elsewhere 2 threads and 2048 MiB lie inside the options' ranges of 128 and 1048576, so there
  // would be no refusal to wait for.
  if (!EngineIsWebAssembly) GTEST_SKIP() << "no limit of the system's below the options' own here";
  UciDriver e;
  start_ready(&e);
  struct Case {
    const char* command;
    const char* refusal;
  } cases[] = {
      {"setoption name Threads value 2",
       "Option Threads: value \"2\" refused: outside 1 to 1, the search threads this build can run at once"},
      {"setoption name Hash value 2048",
       "Option Hash: value \"2048\" refused: outside 1 to 2047 MiB, the largest table this build's memory can hold"},
      {"setoption name SyzygyPath value /tmp", "No such option: SyzygyPath"},
      {"setoption name LargePages value true", "No such option: LargePages"},
  };
  for (const Case& c : cases) {
    e.send(c.command);
    ASSERT_TRUE(e.expect(c.refusal, ReplyTimeoutMs)) << c.command;
  }
  // No position command has been sent, so the search runs from the starting position, and the
  // legality check below uses StartFEN.
  e.send("go depth 5");
  std::string line;
  ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs, &line));
  EXPECT_TRUE(bestmove_is_legal(line, StartFEN)) << line;
}

TEST(UciProtocol, GoDepthEndsWithLegalBestmove) {
  const char* fens[] = {
      StartFEN,
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 11",
      "4k3/1P6/8/8/8/8/8/4K3 w - - 0 1",  // the promotion is the move
      "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3",
  };
  UciDriver e;
  start_ready(&e);
  // One engine plays through all the positions without "ucinewgame" between them, so each search
  // starts with what the earlier ones left behind.
  for (const char* fen : fens) {
    SCOPED_TRACE(fen);
    e.send(std::string("position fen ") + fen);
    e.send("go depth 7");
    std::string line;
    std::vector<std::string> info;
    ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs, &line, &info));
    EXPECT_TRUE(bestmove_is_legal(line, fen)) << line;
    // Guards the back() call below, which is undefined on an empty vector.
    ASSERT_FALSE(info.empty());
    // The last line before "bestmove" must belong to depth 7, which shows that the search reached
    // the depth asked for and did not stop short.
    EXPECT_EQ(info.back().rfind("info depth 7 seldepth ", 0), 0u) << info.back();
  }
}

TEST(UciProtocol, InfiniteSearchWaitsForStop) {
  UciDriver e;
  start_ready(&e);
  // Mate in one is found at once; the search must still wait for "stop".
  e.send("position fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1");
  e.send("go infinite");
  EXPECT_TRUE(e.silent("bestmove", 1500));
  e.send("stop");
  std::string line;
  ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs, &line));
  // Thirteen characters are "bestmove " and the four of a1a8, so a ponder move after it would not
  // matter.
  EXPECT_EQ(line.substr(0, 13), "bestmove a1a8");
  // "stop" without a search changes nothing.
  e.send("stop");
  e.send("isready");
  ASSERT_TRUE(e.expect("readyok", ReplyTimeoutMs));
}

TEST(UciProtocol, PonderhitPlaysUnderTheClock) {
  UciDriver e;
  start_ready(&e);
  e.send("position startpos moves e2e4");
  e.send("go ponder wtime 3000 btime 3000");
  // Half of the 3000 ms on the clock passes here without an answer: while pondering, the engine
  // may not move on its own.
  EXPECT_TRUE(e.silent("bestmove", 1500));
  e.send("ponderhit");
  std::string line;
  ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs, &line));
  // The helper takes only a FEN, so the position after e2e4 is written out, with Black to move
  // because the engine answers for Black.
  EXPECT_TRUE(bestmove_is_legal(line, "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1")) << line;

  // A ponder search that has finished early answers "ponderhit" at once.
  e.send("position fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1");
  e.send("go ponder wtime 100000 btime 100000");
  // The silence gives the mate in one time to be found, so that "ponderhit" meets a search with
  // nothing left to do.
  EXPECT_TRUE(e.silent("bestmove", 1500));
  e.send("ponderhit");
  ASSERT_TRUE(e.expect("bestmove a1a8", ReplyTimeoutMs));
}

TEST(UciProtocol, QuitDuringSearchStillPrintsBestmove) {
  UciDriver e;
  start_ready(&e);
  e.send("go infinite");
  // No "stop" comes first: "quit" itself must end the infinite search, let the move be printed and
  // then end the process with code 0.
  e.send("quit");
  ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs));
  EXPECT_EQ(e.wait_exit(ReplyTimeoutMs), 0);
}

TEST(UciProtocol, EndOfInputDuringPonderStillPrintsBestmove) {
  UciDriver e;
  start_ready(&e);
  e.send("go ponder wtime 1000 btime 1000");
  // Closing the input stands in for a GUI that has gone away. Neither "ponderhit" nor "stop" can
  // follow, so the end of input alone must finish the ponder search and the process.
  e.close_input();
  ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs));
  EXPECT_EQ(e.wait_exit(ReplyTimeoutMs), 0);
}

// Both roots have no legal move: in the first the queen on b7 gives mate, in the second the queen
// on c7 leaves stalemate. They must report different scores but the same "bestmove (none)".
TEST(UciProtocol, RootWithoutLegalMoves) {
  struct Case {
    const char* fen;
    const char* info;
  } cases[] = {
      {"k7/1Q6/1K6/8/8/8/8/8 b - - 0 1", "info depth 0 score mate 0"},
      {"k7/2Q5/1K6/8/8/8/8/8 b - - 0 1", "info depth 0 score cp 0"},
  };
  // Runs with one thread and with several, each time in a fresh engine, so that the answer for an
  // empty move list does not depend on the thread count.
  for (int threads : {1, 3}) {
    UciDriver e;
    start_ready(&e);
    e.send("setoption name Threads value " + std::to_string(threads));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.fen) + " threads " + std::to_string(threads));
      e.send(std::string("position fen ") + c.fen);
      e.send("go depth 5");
      std::string line;
      ASSERT_TRUE(e.expect("info depth 0", ReplyTimeoutMs, &line));
      EXPECT_EQ(line, c.info);
      ASSERT_TRUE(e.expect("bestmove", ReplyTimeoutMs, &line));
      EXPECT_EQ(line, "bestmove (none)");
    }
    // An infinite search of such a root still waits for "stop".
    e.send("go infinite");
    // The root is still the stalemate of the last case, since no position command has followed the
    // loop.
    EXPECT_TRUE(e.silent("bestmove", 500));
    e.send("stop");
    ASSERT_TRUE(e.expect("bestmove (none)", ReplyTimeoutMs));
  }
}

TEST(UciProtocol, GoDuringInfiniteSearchStopsItFirst) {
  UciDriver e;
  start_ready(&e);
  e.send("go infinite");
  // The reply comes while the infinite search is on, so the commands below are sent to an engine
  // already past "go infinite".
  e.send("isready");
  ASSERT_TRUE(e.expect("readyok", ReplyTimeoutMs));
  e.send("position fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1");
  e.send("go depth 4");
  std::string first, second;
  ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs, &first));
  // The first answer belongs to the old search and is checked against the starting position,
  // although a new position was sent before it was read. There a1a8 is illegal, so answers in the
  // wrong order would fail.
  EXPECT_TRUE(bestmove_is_legal(first, StartFEN)) << first;
  ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs, &second));
  EXPECT_EQ(second.substr(0, 13), "bestmove a1a8");
}

TEST(UciProtocol, IsreadyDuringSearchAnswersAtOnceAndChangesNothing) {
  UciDriver e;
  start_ready(&e);
  e.send("go infinite");
  // Settings asked for during the search wait until it has ended.
  e.send("setoption name Threads value 3");
  e.send("setoption name Hash value 32");
  e.send("setoption name NebulaPath value /nonexistent");
  e.send("ucinewgame");
  e.send("isready");
  ASSERT_TRUE(e.expect("readyok", ReplyTimeoutMs));
  // "readyok" followed by silence shows that none of the commands above ended the search or held
  // up the reply.
  EXPECT_TRUE(e.silent("bestmove", 500));
  e.send("stop");
  ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs));
  // A second search, begun after the settings have had their turn, must still end with a move.
  e.send("go depth 6");
  ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs));
}

// Outside input of every kind is reported or ignored; the engine keeps answering.
TEST(UciProtocol, HostileLinesDoNotCrashOrHang) {
  // A single word of 200000 characters, used alone and as an argument, goes far beyond the length
  // of an ordinary command.
  std::string huge(200000, 'x');
  std::string manyMoves = "position startpos moves";
  // The four moves g1f3, g8f6, f3g1, f6g8 bring the knights home again, so 300 plies are 75 legal
  // rounds. The game is long and full of repetitions, without a capture or pawn move.
  for (int i = 0; i < 300; i++) manyMoves += i % 4 < 2 ? (i % 2 ? " g8f6" : " g1f3") : (i % 2 ? " f6g8" : " f3g1");
  // Control bytes and bytes above 0x7f, which are negative where char is signed. There is no zero
  // byte among them, so the string keeps its full length.
  std::string binary = "go \x01\x02\x7f\x80\xfe wtime";
  // All lines go to the same engine in this order, so settings and positions carry over. MultiPV,
  // for instance, is set to 500 and then back to 1 before the lines that follow.
  const std::vector<std::string> lines = {
      "",
      "   ",
      "UCI",
      huge,
      "go " + huge,
      "setoption " + huge,
      "position fen " + huge,
      binary,
      "go wtime",
      "go wtime abc btime -5 movestogo -3 depth 2",
      "go depth -3",
      "go depth 99999999999999999999 movetime 1",
      "go nodes -1",
      "go movetime -100",
      "go searchmoves e2e4 xyz a1a1 depth 3",
      "go searchmoves",
      "go mate 0 depth 2",
      "go winc 99999999999 binc -99999999999 movetime 20",
      "setoption",
      "setoption name",
      "setoption name value",
      "setoption name Hash value",
      "setoption name Hash value 0",
      "setoption name Hash value -5",
      "setoption name Hash value 99999999999999999999999",
      "setoption name Threads value 1000",
      "setoption name Threads value abc",
      "setoption name Ponder value maybe",
      "setoption name MultiPV value 500",
      "setoption name MultiPV value 1",
      "setoption name NUMA value off",
      "setoption name LargePages value false",
      "setoption name Clear Hash",
      "setoption name NebulaPath value ;;;;/no/such/dir;",
      "position",
      "position fen",
      "position fen 8/8/8/8/8/8/8/8 w - - 0 1",
      "position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 moves e2e4 e7e5 e1e2 e8e7 zzzz",
      "position startpos moves e7e8Q",
      manyMoves,
      "bench 0 0",
      "bench 16 -1",
      "bench 16 1 1 /no/such/file depth",
      "bench 1 1 2 current nodes",
      "bench 1 1 -5 current nodes",
      "bench 1 1 20 current time",
      "perft",
      "perft -1",
      "perft 2",
      "d",
      "ponderhit",
      "stop",
      "ucinewgame",
  };
  UciDriver e;
  start_ready(&e);
  for (const std::string& l : lines) {
    // Only the first 80 characters go into the trace, or a failure on one of the huge lines would
    // print all of it.
    SCOPED_TRACE(l.substr(0, 80));
    e.send(l);
    // Every search a line may have started is ended the normal way.
    e.send("stop");
    // Waiting for "readyok" after every line ties a crash or hang to the line that caused it.
    e.send("isready");
    ASSERT_TRUE(e.expect("readyok", ReplyTimeoutMs));
  }
  // The lines above leave some other position behind; without this reset the check against
  // StartFEN would judge the move on the wrong board.
  e.send("position startpos");
  e.send("go depth 4");
  std::string line;
  ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs, &line));
  EXPECT_TRUE(bestmove_is_legal(line, StartFEN)) << line;
  e.send("quit");
  EXPECT_EQ(e.wait_exit(ReplyTimeoutMs), 0);
}

// A reader that sends one command and waits gets the whole answer without sending anything else.
TEST(UciProtocol, EveryAnswerArrivesWithoutFurtherInput) {
  struct Case {
    const char* command;
    const char* lastLine;
  } cases[] = {
      {"d", "Checkers:"},
      {"eval", "Final evaluation: "},
      {"foo bar", "Unknown command: foo bar"},
      {"setoption name NoSuchOption value 1", "No such option: NoSuchOption"},
      {"position fen 8/8/8/8/8/8/8/8 w - - 0 1", "info string Invalid FEN: "},
      {"perft 2", "Nodes searched  : 400"},
      {"bench 0 1", "info string Invalid bench arguments: "},
      {"bench 16 1 2 current depth", "Nodes searched  : "},
      {"uci", "uciok"},
      {"go depth 2", "bestmove "},
  };
  UciDriver e;
  start_ready(&e);
  // The next command goes out only after the last line of the previous answer has arrived, so
  // output held back in a buffer runs into the timeout. Order matters too: "perft 2" expects 400,
  // the starting position's 20 x 20, so the FEN refused before it must leave the board unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    e.send(c.command);
    ASSERT_TRUE(e.expect(c.lastLine, ReplyTimeoutMs));
  }
}

TEST(UciProtocol, CommandLineRunsOneCommand) {
  UciDriver e;
  // The command is given as program arguments and nothing is sent on the input; the engine must
  // finish the search and exit by itself with code 0.
  ASSERT_TRUE(start_engine(&e, {"go", "depth", "5"}));
  ASSERT_TRUE(e.expect("bestmove ", ReplyTimeoutMs));
  EXPECT_EQ(e.wait_exit(ReplyTimeoutMs), 0);
}
