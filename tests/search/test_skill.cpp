// The weakened move choice: how the level trades score against chance, the rating scale, and the seeded
// random stream that makes weakened games reproducible.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "search/skill.h"

namespace {

RootMoves candidates(std::initializer_list<int> scores) {
  RootMoves rm{};
  for (int s : scores) {
    RootMove& m = rm.move[rm.size];
    m.pv[0] = Move(100 + rm.size);
    m.pvSize = 1;
    m.score = m.previousScore = s;
    rm.size++;
  }
  return rm;
}

// How often, over many seeded searches, the best of the candidates is the one played.
double best_pick_rate(const RootMoves& rm, double level) {
  SkillRandom rng{};
  skill_set_seed(&rng, 12345);
  SkillState sk{};
  int best = 0;
  const int Trials = 4000;
  for (int t = 0; t < Trials; t++) {
    skill_start_search(&sk, &rng, level);
    best += skill_choose(rm.move, rm.size, level, sk.draws) == 0;
  }
  return double(best) / Trials;
}

}  // namespace

TEST(Skill, ChoiceFollowsTheDrawsWhenScoresAreClose) {
  RootMoves rm = candidates({50, 49, 48, 47});
  for (int favoured = 0; favoured < 4; favoured++) {
    uint32_t draws[4] = {1000, 1000, 1000, 1000};
    draws[favoured] = 0xFFFFFFFFu;
    EXPECT_EQ(skill_choose(rm.move, 4, 5, draws), favoured);
  }
}

TEST(Skill, HigherLevelsPlayTheBestMoveMoreOften) {
  // A close alternative and two clear mistakes.
  RootMoves rm = candidates({60, 40, -60, -250});
  double previous = 0;
  for (double level : {0.0, 5.0, 10.0, 15.0, 19.0}) {
    SCOPED_TRACE(level);
    double rate = best_pick_rate(rm, level);
    EXPECT_GT(rate, previous + 0.02);
    previous = rate;
  }
  // Even the lowest level prefers the best move to chance (one in four); the top level hardly strays.
  EXPECT_GT(best_pick_rate(rm, 0), 0.25);
  EXPECT_GT(best_pick_rate(rm, 19), 0.8);
}

TEST(Skill, AWinningMoveIsNeverTradedForALosingOne) {
  // A mate against a plain position: the reward for weaker moves cannot outweigh that difference.
  RootMoves rm = candidates({VALUE_MATE - 3, 0, -20, -40});
  EXPECT_EQ(best_pick_rate(rm, 0), 1.0);
}

TEST(Skill, FullStrengthLeavesTheSearchAlone) {
  SkillRandom rng{};
  skill_set_seed(&rng, 1);
  SkillState sk{};
  uint64_t before = rng.state;
  skill_start_search(&sk, &rng, SkillFullStrength);
  EXPECT_FALSE(skill_active(&sk));
  EXPECT_EQ(rng.state, before);  // no draws taken
  EXPECT_EQ(skill_lines(&sk, 1, 30), 1);
  EXPECT_EQ(skill_lines(&sk, 3, 2), 2);

  skill_start_search(&sk, &rng, 7);
  EXPECT_TRUE(skill_active(&sk));
  EXPECT_EQ(sk.depth, 8);
  EXPECT_EQ(skill_lines(&sk, 1, 30), SkillMinLines);
  EXPECT_EQ(skill_lines(&sk, 6, 30), 6);
  EXPECT_EQ(skill_lines(&sk, 1, 2), 2);
  skill_start_search(&sk, &rng, 16.5);
  EXPECT_EQ(skill_lines(&sk, 1, 30), 3);
  skill_start_search(&sk, &rng, 19);
  EXPECT_EQ(skill_lines(&sk, 1, 30), 2);
  EXPECT_EQ(skill_lines(&sk, 5, 30), 5);
}

TEST(Skill, SeedAndGameNumberFixTheDraws) {
  SkillRandom a{}, b{};
  SkillState sa{}, sb{};
  skill_set_seed(&a, 42);
  skill_set_seed(&b, 42);
  skill_new_game(&a);
  skill_new_game(&b);
  skill_start_search(&sa, &a, 3);
  skill_start_search(&sb, &b, 3);
  EXPECT_EQ(0, std::memcmp(sa.draws, sb.draws, sizeof sa.draws));

  // The next game, and another seed, give other draws; setting the seed again replays game 0.
  SkillState first = sa;
  skill_new_game(&a);
  skill_start_search(&sa, &a, 3);
  EXPECT_NE(0, std::memcmp(first.draws, sa.draws, sizeof sa.draws));
  skill_set_seed(&b, 43);
  skill_start_search(&sb, &b, 3);
  EXPECT_NE(0, std::memcmp(first.draws, sb.draws, sizeof sb.draws));
}

TEST(Skill, IterationsChooseUpToTheLevelsDepth) {
  RootMoves rm = candidates({30, 20, 10, 0});
  SkillRandom rng{};
  skill_set_seed(&rng, 9);
  SkillState sk{};
  skill_start_search(&sk, &rng, 2);  // depth 3
  EXPECT_FALSE(skill_iteration_done(&sk, &rm, 1, 4));
  EXPECT_NE(sk.pick, MOVE_NONE);
  EXPECT_FALSE(skill_iteration_done(&sk, &rm, 2, 4));
  EXPECT_TRUE(skill_iteration_done(&sk, &rm, 3, 4));
  Move pick = sk.pick;

  // The pick is moved to the front, the others keep their order.
  std::vector<Move> rest;
  for (int i = 0; i < rm.size; i++)
    if (rm.move[i].pv[0] != pick) rest.push_back(rm.move[i].pv[0]);
  skill_apply(&sk, &rm);
  ASSERT_EQ(rm.size, 4);
  EXPECT_EQ(rm.move[0].pv[0], pick);
  for (int i = 1; i < rm.size; i++) EXPECT_EQ(rm.move[i].pv[0], rest[size_t(i - 1)]);
}

TEST(Skill, RatingScaleIsMonotoneAndCoversTheLevels) {
  EXPECT_NEAR(skill_level_for_elo(SkillEloMin), 0.0, 0.05);
  EXPECT_EQ(skill_level_for_elo(SkillEloMin - 500), 0.0);
  EXPECT_EQ(skill_level_for_elo(SkillEloMax), SkillFullStrength);
  double previous = -1;
  for (int elo = SkillEloMin; elo < SkillEloMax; elo += 10) {
    double level = skill_level_for_elo(elo);
    EXPECT_GT(level, previous) << elo;
    EXPECT_LT(level, SkillFullStrength) << elo;
    EXPECT_NEAR(skill_elo_for_level(level), elo, 1) << elo;
    previous = level;
  }
  // The options: UCI_Elo counts only with UCI_LimitStrength.
  EXPECT_EQ(skill_level_from_options(7, 0, SkillEloMin), 7.0);
  EXPECT_NEAR(skill_level_from_options(20, 1, SkillEloMin), 0.0, 0.05);
}

// The measured ratings of the calibration ladder; a rating between two of them maps linearly.
TEST(Skill, RatingScaleGoesThroughTheMeasuredPoints) {
  struct Point {
    int elo;
    double level;
  } points[] = {{1193, 0}, {1434, 1}, {1703, 3}, {1898, 4}, {2362, 6}, {2562, 8},
                {2689, 10}, {2763, 13}, {2848, 16}, {2999, 18}, {3190, SkillFullStrength}};
  for (const Point& p : points) {
    SCOPED_TRACE(p.elo);
    EXPECT_DOUBLE_EQ(skill_level_for_elo(p.elo), p.level);
    EXPECT_EQ(skill_elo_for_level(p.level), p.elo);
  }
  EXPECT_DOUBLE_EQ(skill_level_for_elo(1600), 1 + 2.0 * (1600 - 1434) / (1703 - 1434));
  EXPECT_EQ(skill_elo_for_level(7), (2362 + 2562) / 2);
}
