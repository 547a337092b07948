// Weakened play for "Skill Level" and "UCI_Elo": a shallow search over several candidate lines and a
// seeded, level-dependent error in the choice among them, so that the engine misses what a weaker player misses.
#pragma once

#include <cstdint>

#include "search/rootmoves.h"

// The level of full strength: at this level the weakening is off and the search runs untouched.
constexpr double SkillFullStrength = 20.0;
// Fewest candidate lines a weakened search looks at, whatever "MultiPV" asks to be printed. Every extra
// line costs search depth, so the levels just below full strength weigh fewer (SkillTopLines).
constexpr int SkillMinLines = 4;
struct SkillTopLines {
  double fromLevel;
  int lines;
};
constexpr SkillTopLines SkillFewerLines[2] = {{16.0, 3}, {18.0, 2}};
// The rating range of "UCI_Elo": about the measured strength of level 0, and full strength.
constexpr int SkillEloMin = 1200;
constexpr int SkillEloMax = 3190;

// One search's weakening, kept in the search context. Written in skill_start_search while no search
// runs; during the search only the main thread touches it (the pick).
struct SkillState {
  int active;        // this search is weakened
  double level;      // 0 up to (not including) SkillFullStrength
  int depth;         // the pick looks at iterations up to this depth, and deepening stops there
  int lines;         // the fewest candidate lines searched
  uint32_t draws[MAX_MOVES];  // one random draw per candidate line, taken when the search starts
  Move pick;         // the chosen root move; none until an iteration has completed
};

// The random stream behind the choice: reseeded from the seed and a game counter at every new game, so
// that a fixed seed replays the same games. Each engine owns one.
struct SkillRandom {
  uint32_t seed;
  uint32_t game;
  uint64_t state;
};

// The strength asked for by the options: "Skill Level", or with "UCI_LimitStrength" the (fractional)
// level that "UCI_Elo" maps to. SkillFullStrength means full strength.
double skill_level_from_options(int skillLevel, int limitStrength, int elo);
// The level of a rating, by interpolation in the measured table of skill.cpp; and back.
double skill_level_for_elo(int elo);
int skill_elo_for_level(double level);

// "Skill Seed": restarts the game counter with a new seed.
void skill_set_seed(SkillRandom* rng, uint32_t seed);
// "ucinewgame": the next game gets its own random stream.
void skill_new_game(SkillRandom* rng);

// Prepares the weakening of the next search (inactive at full strength) and takes its random draws.
void skill_start_search(SkillState* sk, SkillRandom* rng, double level);
inline bool skill_active(const SkillState* sk) { return sk->active != 0; }
// The number of lines the iterative deepening searches: multiPV, raised to the level's candidate count.
int skill_lines(const SkillState* sk, int multiPV, int rootMoveCount);
// After each completed iteration of the main thread: choose among the candidate lines. True when the
// depth of the level is reached and deepening should stop.
bool skill_iteration_done(SkillState* sk, const RootMoves* rm, int depth, int lines);
// At the end of the search: puts the chosen move first among the root moves.
void skill_apply(const SkillState* sk, RootMoves* rm);

// The choice itself: among moves[0 .. count) sorted best first, the index of the move with the highest
// score after adding the level's random push (draws, one per move) and the reward for weaker moves.
int skill_choose(const RootMove* moves, int count, double level, const uint32_t* draws);
