// A small benchmark, run by hand: single-thread WDL probes over random positions of the five-piece
// tables (skipped without them). ./build/vireo_tests --gtest_filter='DeepTablebaseBench.*'
#include <gtest/gtest.h>

#include <chrono>

#include "support/tablebases.h"

TEST(DeepTablebaseBench, WdlProbesOfFivePieceTables) {
  TB_REQUIRE_FIVE_PIECE(dir);
  tb_init_quiet(dir.c_str());
  std::mt19937_64 rng(31);
  std::vector<std::string> fens;
  for (const std::string& name : tb_files(".rtbw", dir))
    if (name.size() == 6)
      for (int i = 0; i < 2000; i++) fens.push_back(random_tb_fen(name, rng, rng() & 1));
  ASSERT_EQ(fens.size(), 46u * 2000);

  // Positions are set from their FEN in both loops; the difference is the probing alone.
  auto tp = make_position(StartFEN);
  Position* pos = &tp->pos;
  auto run = [&](bool probe, long* sum) {
    auto start = std::chrono::steady_clock::now();
    for (const std::string& fen : fens) {
      pos_set(pos, fen.c_str(), 0);
      if (!probe) continue;
      int success;
      *sum += TB_probe_wdl(test_tables(), pos, &success);
      if (!success) ADD_FAILURE() << "probe failed: " << fen;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  long sum = 0;
  run(true, &sum);  // map and decode every table first
  double setOnly = 0, withProbe = 0;
  for (int pass = 0; pass < 5; pass++) {
    setOnly += run(false, &sum);
    withProbe += run(true, &sum);
  }
  double probes = 5.0 * double(fens.size());
  std::printf("%.0f WDL probes in %.3f s: %.0f probes/s (checksum %ld)\n", probes, withProbe - setOnly,
              probes / (withProbe - setOnly), sum);
  TB_init(test_tables(), "");
}
