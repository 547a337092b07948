// Evaluations per second over the bench positions, printed for the record and never asserted; what is
// checked is that evaluating from warm tables gives exactly what the first evaluation gave.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "core/clock.h"
#include "engine/benchmark.h"
#include "eval/evaluate.h"
#include "support/eval_tables.h"

TEST(EvalSpeed, BenchPositionsRepeatedFromWarmTables) {
  EvalTables tables;
  const EvalCaches caches = eval_caches_of(&tables);
  std::vector<std::unique_ptr<TestPosition>> positions;
  std::vector<Value> first;
  for (const char* fen : BenchDefaults) {
    positions.push_back(make_position(fen));
    first.push_back(evaluate(&positions.back()->pos, &caches));
  }

  constexpr int Rounds = 20000;
  long long sum = 0;
  TimePoint start = now_ms();
  for (int round = 0; round < Rounds; round++)
    for (size_t i = 0; i < positions.size(); i++) sum += evaluate(&positions[i]->pos, &caches);
  TimePoint elapsed = now_ms() - start;

  long long expected = 0;
  for (Value v : first) expected += v;
  EXPECT_EQ(sum, expected * Rounds);

  double evals = double(Rounds) * double(positions.size());
  std::printf("[ speed    ] %.0f evaluations in %lld ms: %.0f evaluations per second\n", evals,
              static_cast<long long>(elapsed), elapsed > 0 ? evals * 1000.0 / double(elapsed) : 0.0);
}
