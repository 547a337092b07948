// Pawn structure evaluation: isolated, backward, unsupported, connected, doubled and lever pawns,
// plus the pawn-only facts the rest of the evaluation reads from the pawn hash entry.
#include "eval/pawns.h"

Score Connected[2][2][2][8];

namespace {

#define S(mg, eg) make_score(mg, eg)

const Score Isolated[2] = {S(45, 40), S(30, 27)};  // [opposed]
const Score Backward[2] = {S(56, 33), S(41, 19)};  // [opposed]
const Score Unsupported = S(17, 8);
const Score Doubled = S(18, 38);
const Score LeverBonus[8] = {S(0, 0), S(0, 0), S(0, 0), S(0, 0), S(17, 16), S(33, 32), S(0, 0), S(0, 0)};

#undef S

// Connected-pawn seed by relative rank.
const int Seed[8] = {0, 8, 19, 13, 71, 94, 169, 324};

template <Color Us>
Score evaluate_side(const Position* pos, PawnEntry* e) {
  constexpr Color Them = Us == WHITE ? BLACK : WHITE;
  constexpr int Up = Us == WHITE ? NORTH : SOUTH;

  const Bitboard ourPawns = pieces_cp(pos, Us, PAWN);
  const Bitboard theirPawns = pieces_cp(pos, Them, PAWN);

  e->passedPawns[Us] = 0;
  e->pawnAttacksSpan[Us] = 0;
  e->kingSquares[Us] = SQ_NONE;
  e->semiopenFiles[Us] = 0xFF;
  e->pawnsOnSquares[Us][0] = uint8_t(popcount(ourPawns & ~DarkSquares));
  e->pawnsOnSquares[Us][1] = uint8_t(popcount(ourPawns & DarkSquares));

  Score score = 0;
  const uint8_t* list = piece_list(pos, Us, PAWN);
  for (Square s; (s = *list) != SQ_NONE; list++) {
    const File f = file_of(s);
    e->semiopenFiles[Us] &= uint8_t(~(1 << f));
    e->pawnAttacksSpan[Us] |= PawnAttackSpan[Us][s];

    const bool opposed = theirPawns & ForwardBB[Us][s];
    const Bitboard stoppers = theirPawns & PassedPawnMask[Us][s];
    const bool lever = theirPawns & pawn_attacks_bb(Us, s);
    const bool doubled = ourPawns & sq_bb(s + Up);
    const Bitboard neighbours = ourPawns & AdjacentFilesBB[f];
    const Bitboard phalanx = neighbours & rank_bb(s);
    const Bitboard supported = neighbours & rank_bb(s - Up);

    // A pawn is backward when it stands behind every neighbour and cannot safely step up to the
    // rearmost rank holding a neighbour or a stopper.
    bool backward = false;
    if (neighbours && !lever && relative_rank_of(Us, s) < RANK_5) {
      const Bitboard both = neighbours | stoppers;
      const Bitboard b = rank_bb(Us == WHITE ? lsb(both) : msb(both));
      backward = (b | shift_bb<Up>(b & AdjacentFilesBB[f])) & stoppers;
    }

    // Only the front pawn of a file can be passed; the evaluation scores passers with full
    // attack information later.
    if (!stoppers && !(ourPawns & ForwardBB[Us][s])) e->passedPawns[Us] |= sq_bb(s);

    if (!neighbours)
      score -= Isolated[opposed];
    else if (backward)
      score -= Backward[opposed];
    else if (!supported)
      score -= Unsupported;

    if (phalanx | supported)
      score += Connected[opposed][phalanx != 0][more_than_one(supported)][relative_rank_of(Us, s)];

    if (doubled) score -= Doubled;

    if (lever) score += LeverBonus[relative_rank_of(Us, s)];
  }
  return score;
}

}  // namespace

void pawn_init() {
  for (int opposed = 0; opposed <= 1; opposed++)
    for (int phalanx = 0; phalanx <= 1; phalanx++)
      for (int support = 0; support <= 1; support++)
        for (Rank r = RANK_2; r <= RANK_7; r++) {
          int v = Seed[r] + (phalanx ? (Seed[r + 1] - Seed[r]) / 2 : 0);
          v >>= opposed;
          v += support ? v / 2 : 0;
          // Advanced connected pawns matter more as the board empties; those still at home less.
          Connected[opposed][phalanx][support][r] = make_score(v, v * (r - 2) / 4);
        }
}

void pawn_entry_fill(const Position* pos, PawnEntry* e) {
  e->key = pos->st->pawnKey;
  e->pawnScore = evaluate_side<WHITE>(pos, e) - evaluate_side<BLACK>(pos, e);
  e->asymmetry = uint8_t(popcount(uint64_t(e->semiopenFiles[WHITE] ^ e->semiopenFiles[BLACK])));
  e->openFiles = uint8_t(popcount(uint64_t(e->semiopenFiles[WHITE] & e->semiopenFiles[BLACK])));
}

Score pawn_side_score(const Position* pos, Color c) {
  PawnEntry scratch{};
  return c == WHITE ? evaluate_side<WHITE>(pos, &scratch) : evaluate_side<BLACK>(pos, &scratch);
}
