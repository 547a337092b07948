// The static evaluation: a score for the side to move from material, placement, pawn structure,
// mobility, king safety, threats, passed pawns and specialised endgame knowledge.
#pragma once

#include <cstddef>

#include "position/position.h"

// The side to move's bonus for having the move, included in every evaluation.
constexpr Value TempoBonus = 20;

Value evaluate(Position* pos);

// Byte sizes of the per-thread pawn and material hash tables. The thread pool allocates them
// zero-filled, on the thread's own NUMA node, and stores them in pos->pawnTable and pos->materialTable.
size_t pawn_table_bytes();
size_t material_table_bytes();

// The evaluation broken down by term, filled by the very code that evaluate runs.
enum EvalTerm : int {
  TermMaterial, TermImbalance, TermPawns, TermKnights, TermBishops, TermRooks, TermQueens,
  TermMobility, TermKingSafety, TermThreats, TermPassed, TermSpace, TermInitiative, TermCount
};
// Imbalance and initiative exist only as a white-minus-black total.
constexpr bool eval_term_has_sides(int term) { return term != TermImbalance && term != TermInitiative; }

enum EvalOutcome : int { EvalFull, EvalEndgameFunction, EvalLazy };

struct EvalTrace {
  EvalOutcome outcome;
  Score side[TermCount][2];  // each colour's share from its own point of view
  Score total[TermCount];    // white minus black
  Score sum;                 // every term together, white's point of view, before the blend
  int phase;                 // 0 (endgame) .. 128 (middlegame)
  int scaleFactor;           // of the endgame half, in 1/64
  int endgameFunc;           // index of the specialised evaluation function, when one decided
  Color strongSide;          // its strong side
  Value value;               // what evaluate returns: side to move's point of view, tempo included
};

// Evaluates pos exactly as evaluate does and fills *trace; returns the same value.
Value evaluate_trace(Position* pos, EvalTrace* trace);
