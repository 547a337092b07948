// Threats: enemy pieces attacked by our pawns, minors, rooks and king, loose enemy pieces, and
// pawn pushes that would attack an enemy piece.
#include "eval/evalinfo.h"

namespace {

#define S(mg, eg) make_score(mg, eg)

// By the type of the attacked piece: none, pawn, knight, bishop, rook, queen, king.
const Score ThreatBySafePawn[8] = {S(0, 0), S(0, 0), S(176, 139), S(131, 127), S(217, 218), S(203, 215)};
const Score ThreatByMinor[8] = {S(0, 0), S(0, 33), S(45, 43), S(46, 47), S(72, 107), S(48, 118)};
const Score ThreatByRook[8] = {S(0, 0), S(0, 25), S(40, 62), S(40, 59), S(0, 34), S(35, 48)};
const Score ThreatByKing[2] = {S(3, 62), S(9, 138)};  // [more than one target]

constexpr Score PawnThreatUnsafe = S(71, 61);
constexpr Score ThreatRankStep = S(16, 3);
constexpr Score LooseTarget = S(48, 27);
constexpr Score PawnPushThreat = S(38, 22);

#undef S

}  // namespace

template <Color Us>
Score evaluate_threats(const Position* pos, const EvalInfo* ei) {
  constexpr Color Them = Us == WHITE ? BLACK : WHITE;
  constexpr int Up = Us == WHITE ? NORTH : SOUTH;
  constexpr Bitboard RelativeRank2 = Us == WHITE ? rank_mask(RANK_2) : rank_mask(RANK_7);
  constexpr Bitboard RelativeRank7 = Us == WHITE ? rank_mask(RANK_7) : rank_mask(RANK_2);

  const Bitboard* ours = ei->attackMap[Us];
  const Bitboard* theirs = ei->attackMap[Them];
  const Bitboard theirPieces = pieces_c(pos, Them);
  const Bitboard theirNonPawns = theirPieces ^ pieces_cp(pos, Them, PAWN);
  Score score = 0;

  // Enemy pieces attacked by our pawns; a pawn that can itself be taken for free threatens less.
  const Bitboard targets = theirNonPawns & ours[PAWN];
  if (targets) {
    const Bitboard safePawns = pieces_cp(pos, Us, PAWN) & (ours[ALL_PIECES] | ~theirs[ALL_PIECES]);
    Bitboard safeThreats = pawn_attacks_set<Us>(safePawns) & targets;
    if (targets ^ safeThreats) score += PawnThreatUnsafe;
    while (safeThreats) score += ThreatBySafePawn[type_of(piece_on(pos, pop_lsb(&safeThreats)))];
  }

  const Bitboard guarded = theirs[PAWN] | (ei->attackMap2[Them] & ei->attackMap2[Us]);
  const Bitboard defended = theirNonPawns & guarded;
  const Bitboard weak = theirPieces & ~guarded & ours[ALL_PIECES];

  if (defended | weak) {
    for (Bitboard b = (defended | weak) & (ours[KNIGHT] | ours[BISHOP]); b;) {
      const Square s = pop_lsb(&b);
      const PieceType pt = type_of(piece_on(pos, s));
      score += ThreatByMinor[pt];
      if (pt != PAWN) score += score_mul(ThreatRankStep, relative_rank_of(Them, s));
    }
    for (Bitboard b = (pieces_cp(pos, Them, QUEEN) | weak) & ours[ROOK]; b;) {
      const Square s = pop_lsb(&b);
      const PieceType pt = type_of(piece_on(pos, s));
      score += ThreatByRook[pt];
      if (pt != PAWN) score += score_mul(ThreatRankStep, relative_rank_of(Them, s));
    }
    score += score_mul(LooseTarget, popcount(weak & ~theirs[ALL_PIECES]));

    const Bitboard kingHits = weak & ours[KING];
    if (kingHits) score += ThreatByKing[more_than_one(kingHits)];
  }

  // Pawn pushes to squares where the pawn is safe and would attack an enemy piece.
  const Bitboard pushers = pieces_cp(pos, Us, PAWN) & ~RelativeRank7;
  Bitboard pushes = shift_bb<Up>(pushers) | shift_bb<Up>(shift_bb<Up>(pushers & RelativeRank2) & ~pieces(pos));
  pushes &= ~pieces(pos) & ~theirs[PAWN] & (ours[ALL_PIECES] | ~theirs[ALL_PIECES]);
  const Bitboard hit = pawn_attacks_set<Us>(pushes) & theirPieces & ~ours[PAWN];
  score += score_mul(PawnPushThreat, popcount(hit));

  return score;
}

template Score evaluate_threats<WHITE>(const Position*, const EvalInfo*);
template Score evaluate_threats<BLACK>(const Position*, const EvalInfo*);
