// A small benchmark, run by hand: single-thread WDL probes over random positions of the five-piece
// tables. ./build/vireo_tests --gtest_filter='DeepTablebaseBench.*'
#include <gtest/gtest.h>

#include <chrono>

#include "support/tablebases.h"

TEST(DeepTablebaseBench, WdlProbesOfFivePieceTables) {
  tb_init_quiet(tb_dir());
  std::mt19937_64 rng(31);
  std::vector<std::unique_ptr<TestPosition>> positions;
  for (const std::string& name : tb_files(".rtbw"))
    if (name.size() == 6)
      for (int i = 0; i < 500; i++) positions.push_back(make_position(random_tb_fen(name, rng, rng() & 1).c_str()));
  ASSERT_EQ(positions.size(), 46u * 500);

  int success;
  for (auto& tp : positions) {  // map and decode every table before timing
    TB_probe_wdl(&tp->pos, &success);
    ASSERT_NE(success, 0);
  }
  const int passes = 20;
  long sum = 0;
  auto start = std::chrono::steady_clock::now();
  for (int pass = 0; pass < passes; pass++)
    for (auto& tp : positions) {
      sum += TB_probe_wdl(&tp->pos, &success);
      if (!success) FAIL() << "probe failed";
    }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double probes = double(passes) * double(positions.size());
  std::printf("%.0f WDL probes in %.3f s: %.0f probes/s (checksum %ld)\n", probes, seconds, probes / seconds, sum);
  TB_init("");
}
