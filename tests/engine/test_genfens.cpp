// "genfens": opening positions for distributed testing, run as the one-shot command line the workers
// use. Every line must be a distinct legal position with a move to play, a seed must always give the
// same list, and a failure must show in the exit code. Below it, the opening generator the tools share.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/genfens.h"
#include "support/fen.h"
#include "support/run_engine.h"
#include "support/uci_driver.h"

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
  if (EngineIsWebAssembly) GTEST_SKIP() << EngineSeesNoFiles;
  std::filesystem::path book = std::filesystem::path(::testing::TempDir()) / "genfens_book.epd";
  {
    FILE* f = std::fopen(book.string().c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Kings and pawns only, one EPD line with an operation and one FEN line; no promotion is in reach.
    std::fprintf(f, "4k3/pppppppp/8/8/8/8/PPPPPPPP/4K3 w - - id \"pawns\";\n");
    std::fprintf(f, "\nnot a position\n3k4/ppp2ppp/3p4/4p3/4P3/3P4/PPP2PPP/3K4 b - - 0 12\n");
    // A line far beyond any position is passed over whole, not read as pieces of lines.
    std::fprintf(f, "%s\n", std::string(5000, 'p').c_str());
    std::fclose(f);
  }
  EngineRun run;
  std::vector<std::string> fens = genfens_lines({"genfens 12 seed 3 book " + book.string(), "quit"}, &run);
  ASSERT_EQ(fens.size(), 12u) << run.out;
  EXPECT_EQ(run.exitCode, 0);
  expect_playable(fens);
  for (const std::string& fen : fens) EXPECT_EQ(other_pieces(fen, "kpKP"), "") << fen;
  EXPECT_NE(run.out.find("skipped 1 unreadable"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("skipped 1 lines longer than 1024 bytes"), std::string::npos) << run.out;
  std::filesystem::remove(book);
}

TEST(Genfens, FailuresPrintNoPositionAndEndTheCommandLineWithAnError) {
  std::filesystem::path dir = std::filesystem::path(::testing::TempDir());
  std::string junk = (dir / "genfens_junk.epd").string(), lopsided = (dir / "genfens_lopsided.epd").string();
  std::ofstream(junk) << "no position here\n\n";
  // A bare king against two queens and two rooks: no walk from here is level enough.
  std::ofstream(lopsided) << "k7/8/8/8/8/8/8/KQQRR3 w - - 0 1\n";
  struct Case {
    std::string command, message;
  } cases[] = {
      {"genfens 5 seed 1 book /nonexistent/book.epd", "cannot open book file /nonexistent/book.epd"},
      // The WebAssembly engine cannot see the files at all, which it says as for a missing one.
      {"genfens 5 seed 1 book " + junk,
       EngineIsWebAssembly ? "cannot open book file " + junk : "book file " + junk + " holds no usable position"},
      {"genfens 3 seed 1 book " + lopsided,
       EngineIsWebAssembly ? "cannot open book file " + lopsided : "only 0 of 3 positions found"},
      {"genfens many seed 1 book None", "usage: genfens"},
      // A seed that is missing or no number must not quietly stand for seed 0.
      {"genfens 5 book None", "usage: genfens"},
      {"genfens 5 seed x1 book None", "usage: genfens"},
      {"genfens 5 seed -3 book None", "usage: genfens"},
      {"genfens 5 seed 99999999999999999999 book None", "usage: genfens"},
      {"genfens 5 book None seed", "usage: genfens"},
      {"genfens 1000001 seed 1 book None", "at most 1000000 positions"},
      {"genfens 9223372036854775807 seed 1 book None", "at most 1000000 positions"},
      {"genfens 99999999999999999999999 seed 1 book None", "at most 1000000 positions"},
  };
  for (const Case& c : cases) {
    EngineRun run;
    EXPECT_TRUE(genfens_lines({c.command}, &run).empty()) << c.command;
    EXPECT_EQ(run.exitCode, 1) << c.command << "\n" << run.out;
    EXPECT_NE(run.out.find("info string genfens: " + c.message), std::string::npos) << c.command << "\n" << run.out;
  }
  std::filesystem::remove(junk);
  std::filesystem::remove(lopsided);
}

TEST(Genfens, ASessionGoesOnAfterAFailedCommand) {
  EngineRun run = run_engine("genfens 2 seed oops book None\ngenfens 2 seed 5 book None\nisready\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("usage: genfens"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("readyok"), std::string::npos) << run.out;
  std::istringstream in(run.out);
  int found = 0;
  for (std::string line; std::getline(in, line);) found += line.rfind(Prefix, 0) == 0;
  EXPECT_EQ(found, 2) << run.out;
}

namespace {

struct Collected {
  std::vector<std::pair<uint64_t, std::string>> positions;
  int polls = 0, cancelAfter = -1;
};

void collect(void* ctx, uint64_t index, const char* fen) {
  static_cast<Collected*>(ctx)->positions.emplace_back(index, fen);
}

bool cancel_after(void* ctx) {
  auto* c = static_cast<Collected*>(ctx);
  return c->cancelAfter >= 0 && c->polls++ >= c->cancelAfter;
}

OpeningResult run_generator(OpeningParams p, Collected* c) {
  p.deliver = collect, p.deliverContext = c;
  p.cancelled = cancel_after, p.cancelContext = c;
  return generate_openings(&p);
}

}  // namespace

TEST(OpeningGenerator, EachIndexDependsOnlyOnTheSeedAndItself) {
  OpeningParams p;
  p.seed = 42, p.first = 0, p.count = 8;
  Collected all;
  OpeningResult r = run_generator(p, &all);
  ASSERT_EQ(r.outcome, OPENINGS_DONE);
  ASSERT_EQ(all.positions.size(), 8u);
  for (size_t i = 0; i < all.positions.size(); i++) EXPECT_EQ(all.positions[i].first, i);
  // Game 5 of a data-generator run, asked for alone, and a later stretch come out the same.
  for (uint64_t first : {5u, 3u}) {
    Collected part;
    p.first = first, p.count = first == 5 ? 1 : 4;
    ASSERT_EQ(run_generator(p, &part).outcome, OPENINGS_DONE);
    for (size_t i = 0; i < part.positions.size(); i++) EXPECT_EQ(part.positions[i], all.positions[first + i]);
  }
  Collected other;
  p.seed = 43, p.first = 0, p.count = 8;
  run_generator(p, &other);
  int same = 0;
  for (size_t i = 0; i < 8; i++) same += other.positions[i].second == all.positions[i].second;
  EXPECT_EQ(same, 0);
}

TEST(OpeningGenerator, PliesBoundsAndCancellationAreObeyed) {
  OpeningParams p;
  p.seed = 7, p.count = 5, p.minPlies = 3, p.maxPlies = 3;
  Collected three;
  ASSERT_EQ(run_generator(p, &three).outcome, OPENINGS_DONE);
  for (const auto& [index, fen] : three.positions) EXPECT_NE(fen.find(" b "), std::string::npos) << fen;
  for (const auto& [index, fen] : three.positions) EXPECT_EQ(fen.substr(fen.size() - 2), " 2") << fen;
  // No random ply at all: the start position, and only once however many are asked for.
  p.minPlies = p.maxPlies = 0, p.count = 2;
  Collected none;
  OpeningResult r = run_generator(p, &none);
  EXPECT_EQ(r.outcome, OPENINGS_SHORT);
  ASSERT_EQ(none.positions.size(), 1u);
  EXPECT_EQ(none.positions[0].second, StartFEN);
  // A cancel test that answers yes stops the work between attempts.
  p.minPlies = p.maxPlies = -1, p.count = 50;
  Collected cut;
  cut.cancelAfter = 10;
  r = run_generator(p, &cut);
  EXPECT_EQ(r.outcome, OPENINGS_CANCELLED);
  EXPECT_LE(cut.positions.size(), 10u);
  EXPECT_EQ(r.found, int64_t(cut.positions.size()));
  EXPECT_EQ(cut.polls, 11);
}

TEST(OpeningGenerator, RefusesParametersOutsideTheirRanges) {
  auto with = [](auto change) {
    OpeningParams p;
    change(&p);
    return p;
  };
  const OpeningParams bad[] = {
      with([](OpeningParams* p) { p->count = -1; }),
      with([](OpeningParams* p) { p->count = MaxOpenings + 1; }),
      with([](OpeningParams* p) { p->minPlies = 4, p->maxPlies = 3; }),
      with([](OpeningParams* p) { p->minPlies = 0, p->maxPlies = MaxRandomPlies + 1; }),
      with([](OpeningParams* p) { p->minPlies = -1, p->maxPlies = 3; }),
      with([](OpeningParams* p) { p->balanceBound = -1; }),
  };
  for (const OpeningParams& p : bad) {
    Collected c;
    EXPECT_EQ(run_generator(p, &c).outcome, OPENINGS_BAD_PARAMS);
    EXPECT_TRUE(c.positions.empty());
  }
}
