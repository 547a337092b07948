// The static evaluation: a score for the side to move from material, placement, pawn structure,
// mobility, king safety, threats, passed pawns and specialised endgame knowledge.
#pragma once

#include <cstddef>

#include "eval/material.h"
#include "eval/nnue.h"
#include "eval/pawns.h"
#include "position/position.h"

// The side to move's bonus for having the move, included in every evaluation.
constexpr Value TempoBonus = 20;

// The pawn and material hash tables of one search thread, allocated zero-filled by its owner (on the
// thread's own NUMA node for a search thread) with the sizes below.
struct EvalCaches {
  PawnEntry* pawnTable;
  MaterialEntry* materialTable;
  // ShelterTableSize entries, zero-filled; null where the owner keeps none (shelters are then
  // recomputed whenever the pawn entry's own one does not fit).
  ShelterEntry* shelterTable = nullptr;
  // The network's accumulators, one per entry of the state array that starts at nnueStates
  // (STATE_STACK_SIZE of each); null where the owner keeps none, and every evaluation rebuilds.
  NnueAccumulator* nnueAccumulators = nullptr;
  const BoardState* nnueStates = nullptr;
  // The sums last seen in each king view, for a king move into another one; null: such moves rebuild.
  NnueRefreshCache* nnueRefresh = nullptr;
  // The network that evaluates; null for the hand-tuned evaluation.
  const NnueNetwork* network = nullptr;
};
size_t pawn_table_bytes();
size_t material_table_bytes();
size_t shelter_table_bytes();

Value evaluate(Position* pos, const EvalCaches* caches);
// With a network, brings the current position's accumulator up to date, so that the positions after its
// moves update from it by one move's rows. The search calls it before every move it makes; nothing for
// the hand-tuned evaluation.
inline void evaluate_prepare(Position* pos, const EvalCaches* caches) {
  if (caches->network) nnue_accumulator(pos, caches);
}

// Cache hints for the entries of the position after m, issued before the move is made, as the child's
// evaluation reads them at once. The keys are those do_move will compute but for en passant, castling
// and promotions, where a hint may miss; nothing depends on them for correctness.
inline void prefetch_eval_entries(const EvalCaches* caches, const Position* pos, Move m) {
  const Square from = from_sq(m), to = to_sq(m);
  const Piece pc = pos->board[from], captured = pos->board[to];
  Key pawnKey = pos->st->pawnKey;
  if (type_of(pc) == PAWN) pawnKey ^= zob.psq[pc][from] ^ zob.psq[pc][to];
  if (type_of(captured) == PAWN) pawnKey ^= zob.psq[captured][to];
  __builtin_prefetch(&caches->pawnTable[pawnKey & (PawnTableSize - 1)]);
  __builtin_prefetch(&caches->materialTable[(pos->st->materialKey - mat_key[captured]) >> 51]);
}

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
Value evaluate_trace(Position* pos, const EvalCaches* caches, EvalTrace* trace);
