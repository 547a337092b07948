// "genfens": opening positions for distributed testing, run as the one-shot command line the workers
// use. Every line must be a distinct legal position with a move to play, and a seed must always give
// the same list.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/fen.h"
#include "support/run_engine.h"

namespace {

const std::string Prefix = "info string genfens ";

std::vector<std::string> genfens_lines(const std::vector<std::string>& args, EngineRun* run = nullptr) {
  EngineRun r = run_engine("", args);
  std::vector<std::string> fens;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(Prefix, 0) == 0) fens.push_back(line.substr(Prefix.size()));
  if (run) *run = r;
  return fens;
}

// Board part of a FEN without the piece letters in `allowed`: empty when only those pieces appear.
std::string other_pieces(const std::string& fen, const std::string& allowed) {
  std::string rest;
  for (char c : fen.substr(0, fen.find(' ')))
    if (std::isalpha(static_cast<unsigned char>(c)) && allowed.find(c) == std::string::npos) rest += c;
  return rest;
}

void expect_playable(const std::vector<std::string>& fens) {
  std::set<std::string> boards;
  for (const std::string& fen : fens) {
    ASSERT_EQ(fen_error(fen.c_str(), 0), nullptr) << fen;
    auto tp = make_position(fen.c_str());
    ExtMove list[MAX_MOVES];
    EXPECT_GT(generate_legal(&tp->pos, list) - list, 0) << "no move to play in " << fen;
    // Distinct as positions: the move counters alone do not make two lines different.
    boards.insert(fen.substr(0, fen.rfind(' ', fen.rfind(' ') - 1)));
  }
  EXPECT_EQ(boards.size(), fens.size());
}

}  // namespace

TEST(Genfens, SeededListOfDistinctPlayablePositions) {
  EngineRun run;
  std::vector<std::string> fens = genfens_lines({"genfens 10 seed 7 book None"}, &run);
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_EQ(fens.size(), 10u) << run.out;
  expect_playable(fens);
  // The same seed gives the same list, also with the "quit" the workers append; another seed differs.
  EXPECT_EQ(genfens_lines({"genfens 10 seed 7 book None"}), fens);
  EXPECT_EQ(genfens_lines({"genfens", "10", "seed", "7", "book", "None", "quit"}), fens);
  EXPECT_NE(genfens_lines({"genfens 10 seed 8 book None"}), fens);
  // Random plies from the start position keep every piece type in play, and no side is far ahead in
  // material (the capture search rejects lopsided walks).
  for (const std::string& fen : genfens_lines({"genfens 200 seed 1 book None"})) {
    int balance = 0;
    for (char c : fen.substr(0, fen.find(' '))) {
      const std::string pieces = "pnbrqPNBRQ";
      const int values[] = {1, 3, 3, 5, 9};
      size_t i = pieces.find(c);
      if (i != std::string::npos) balance += i < 5 ? -values[i] : values[i - 5];
    }
    EXPECT_LE(std::abs(balance), 3) << fen;
  }
}

TEST(Genfens, BookLinesInFenOrEpdAreTheStartingPoints) {
  std::filesystem::path book = std::filesystem::path(::testing::TempDir()) / "genfens_book.epd";
  {
    FILE* f = std::fopen(book.string().c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Kings and pawns only, one EPD line with an operation and one FEN line; no promotion is in reach.
    std::fprintf(f, "4k3/pppppppp/8/8/8/8/PPPPPPPP/4K3 w - - id \"pawns\";\n");
    std::fprintf(f, "\nnot a position\n3k4/ppp2ppp/3p4/4p3/4P3/3P4/PPP2PPP/3K4 b - - 0 12\n");
    std::fclose(f);
  }
  EngineRun run;
  std::vector<std::string> fens = genfens_lines({"genfens 12 seed 3 book " + book.string(), "quit"}, &run);
  ASSERT_EQ(fens.size(), 12u) << run.out;
  expect_playable(fens);
  for (const std::string& fen : fens) EXPECT_EQ(other_pieces(fen, "kpKP"), "") << fen;
  EXPECT_NE(run.out.find("skipped 1 unreadable"), std::string::npos) << run.out;
  std::filesystem::remove(book);
}

TEST(Genfens, UnreadableBookIsReportedAndNothingIsPrinted) {
  EngineRun run;
  std::vector<std::string> fens = genfens_lines({"genfens 5 seed 1 book /nonexistent/book.epd"}, &run);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(fens.empty());
  EXPECT_NE(run.out.find("info string genfens: cannot open book file /nonexistent/book.epd"), std::string::npos)
      << run.out;
  EngineRun bad;
  genfens_lines({"genfens many seed 1 book None"}, &bad);
  EXPECT_NE(bad.out.find("usage: genfens"), std::string::npos) << bad.out;
}
