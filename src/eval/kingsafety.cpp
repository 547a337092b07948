// King safety: the pawn shelter and enemy pawn storm in front of the king (cached per pawn
// structure), and the danger from enemy pieces around the king computed on every evaluation.
#include <algorithm>

#include "eval/evalinfo.h"

namespace {

#define S(mg, eg) make_score(mg, eg)

// Penalty by [file distance from the edge][relative rank of the rearmost own pawn, 0 = none].
const Value ShelterWeakness[4][8] = {
    {100, 20, 10, 46, 82, 86, 98, 0},
    {116, 4, 28, 87, 94, 108, 104, 0},
    {109, 1, 59, 87, 62, 91, 116, 0},
    {75, 12, 43, 59, 90, 84, 112, 0}};

enum StormKind { BlockedByKing, Unopposed, BlockedByPawn, Unblocked };

// Danger by [kind][file distance from the edge][relative rank of the nearest enemy pawn, 0 = none].
const Value StormDanger[4][4][8] = {
    {{0, -290, -274, 57, 41, 0, 0, 0},
     {0, 60, 144, 39, 13, 0, 0, 0},
     {0, 65, 141, 41, 34, 0, 0, 0},
     {0, 53, 127, 56, 14, 0, 0, 0}},
    {{4, 73, 132, 46, 31, 0, 0, 0},
     {1, 64, 143, 26, 13, 0, 0, 0},
     {1, 47, 110, 44, 24, 0, 0, 0},
     {0, 72, 127, 50, 31, 0, 0, 0}},
    {{0, 0, 79, 23, 1, 0, 0, 0},
     {0, 0, 148, 27, 2, 0, 0, 0},
     {0, 0, 161, 16, 1, 0, 0, 0},
     {0, 0, 171, 22, 15, 0, 0, 0}},
    {{22, 45, 104, 62, 6, 0, 0, 0},
     {31, 30, 99, 39, 19, 0, 0, 0},
     {23, 29, 96, 41, 15, 0, 0, 0},
     {21, 23, 116, 41, 15, 0, 0, 0}}};

constexpr Value ShelterBase = 258;
constexpr int KingAttackCap = 807;
constexpr int SafeCheckQueen = 745;
constexpr int SafeCheckRook = 688;
constexpr int SafeCheckBishop = 588;
constexpr int SafeCheckKnight = 924;
constexpr Score UnsafeCheck = S(10, 10);
constexpr Score FlankAttack = S(7, 0);
constexpr Score FlankWithoutPawns = S(20, 80);

#undef S

constexpr Bitboard QueenSideFiles = FileABB | FileABB << 1 | FileABB << 2 | FileABB << 3;
constexpr Bitboard CentreFiles = QueenSideFiles << 2;
constexpr Bitboard KingSideFiles = QueenSideFiles << 4;
constexpr Bitboard WhiteCamp = 0xFFFFFFFFFFULL;          // ranks 1-5
constexpr Bitboard BlackCamp = 0xFFFFFFFFFFULL << 24;    // ranks 4-8

// The files next to a king on each file, in each colour's own camp.
constexpr Bitboard KingFlank[2][8] = {
    {QueenSideFiles & WhiteCamp, QueenSideFiles & WhiteCamp, QueenSideFiles & WhiteCamp, CentreFiles & WhiteCamp,
     CentreFiles & WhiteCamp, KingSideFiles & WhiteCamp, KingSideFiles & WhiteCamp, KingSideFiles & WhiteCamp},
    {QueenSideFiles & BlackCamp, QueenSideFiles & BlackCamp, QueenSideFiles & BlackCamp, CentreFiles & BlackCamp,
     CentreFiles & BlackCamp, KingSideFiles & BlackCamp, KingSideFiles & BlackCamp, KingSideFiles & BlackCamp}};

// The square of b nearest to Us's back rank.
template <Color Us>
Square backmost(Bitboard b) {
  return Us == WHITE ? lsb(b) : msb(b);
}

template <Color Us>
Value shelter_storm(const Position* pos, Square ksq) {
  constexpr Color Them = Us == WHITE ? BLACK : WHITE;

  // Pawns behind the king no longer shelter it nor storm it.
  const Bitboard b = pieces_p(pos, PAWN) & (InFrontBB[Us][rank_of(ksq)] | rank_bb(ksq));
  const Bitboard ourPawns = b & pieces_c(pos, Us);
  const Bitboard theirPawns = b & pieces_c(pos, Them);
  Value safety = ShelterBase;
  const File centre = std::clamp(file_of(ksq), int(FILE_B), int(FILE_G));

  for (File f = centre - 1; f <= centre + 1; f++) {
    Bitboard ours = ourPawns & FileBB[f];
    const Rank rUs = ours ? relative_rank_of(Us, backmost<Us>(ours)) : RANK_1;
    Bitboard theirs = theirPawns & FileBB[f];
    const Rank rThem = theirs ? relative_rank_of(Us, backmost<Us>(theirs)) : RANK_1;
    const int d = std::min(f, FILE_H - f);
    const int kind = f == file_of(ksq) && rThem == relative_rank_of(Us, ksq) + 1 ? BlockedByKing
                     : rUs == RANK_1                                            ? Unopposed
                     : rThem == rUs + 1                                         ? BlockedByPawn
                                                                                : Unblocked;
    safety -= ShelterWeakness[d][rUs] + StormDanger[kind][d][rThem];
  }
  return safety;
}

template <Color Us>
Score do_king_safety(const Position* pos, PawnEntry* e, ShelterEntry* shelters) {
  constexpr int Rights = Us == WHITE ? WHITE_OO | WHITE_OOO : BLACK_OO | BLACK_OOO;
  constexpr int KingSide = Us == WHITE ? WHITE_OO : BLACK_OO;
  constexpr int QueenSide = Us == WHITE ? WHITE_OOO : BLACK_OOO;

  const Square ksq = king_square(pos, Us);
  const int rights = pos->st->castlingRights & Rights;
  if (e->kingSquares[Us] == ksq && e->castlingRightsCache[Us] == rights) return e->kingSafety[Us];

  e->kingSquares[Us] = uint8_t(ksq);
  e->castlingRightsCache[Us] = uint8_t(rights);

  // Rights are bits 0-1 (White) or 2-3 (Black), so the record fits 16 bits and is never 0.
  const uint16_t kingSide = uint16_t(1 + Us + 2 * ksq + 128 * rights);
  const Key pawnKey = pos->st->pawnKey;
  ShelterEntry* cached =
      shelters ? &shelters[(pawnKey ^ (kingSide * 0x9E3779B97F4A7C15ULL)) & (ShelterTableSize - 1)] : nullptr;
  if (cached && cached->pawnKey == pawnKey && cached->kingSide == kingSide) return e->kingSafety[Us] = cached->score;

  int dist = 0;
  const Bitboard pawns = pieces_cp(pos, Us, PAWN);
  if (pawns)
    while (!(DistanceRingBB[ksq][dist++] & pawns)) {
    }

  // A king that may still castle is as safe as the better of its shelters after castling.
  Value bonus = shelter_storm<Us>(pos, ksq);
  if (rights & KingSide) bonus = std::max(bonus, shelter_storm<Us>(pos, relative_square(Us, SQ_G1)));
  if (rights & QueenSide) bonus = std::max(bonus, shelter_storm<Us>(pos, relative_square(Us, SQ_C1)));

  e->kingSafety[Us] = make_score(bonus, -16 * dist);
  if (cached) *cached = {pawnKey, e->kingSafety[Us], kingSide};
  return e->kingSafety[Us];
}

}  // namespace

Score do_king_safety_white(const Position* pos, PawnEntry* entry, ShelterEntry* shelters) {
  return do_king_safety<WHITE>(pos, entry, shelters);
}
Score do_king_safety_black(const Position* pos, PawnEntry* entry, ShelterEntry* shelters) {
  return do_king_safety<BLACK>(pos, entry, shelters);
}

template <Color Us>
Score evaluate_king(const Position* pos, const EvalInfo* ei) {
  constexpr Color Them = Us == WHITE ? BLACK : WHITE;
  constexpr int Up = Us == WHITE ? NORTH : SOUTH;

  const Square ksq = king_square(pos, Us);
  Score score = Us == WHITE ? do_king_safety_white(pos, ei->pe, ei->shelters)
                            : do_king_safety_black(pos, ei->pe, ei->shelters);

  if (ei->zoneAttackerCount[Them]) {
    // Squares next to the king that the enemy attacks and only the king defends...
    const Bitboard undefended = ei->attackMap[Them][ALL_PIECES] & ei->attackMap[Us][KING] & ~ei->attackMap2[Us];
    // ...and squares of the wider zone the enemy attacks and nothing defends.
    const Bitboard zoneHoles = ei->attackMap[Them][ALL_PIECES] & ~ei->attackMap[Us][ALL_PIECES] & ei->kingZone[Us] &
                               ~pieces_c(pos, Them);

    int danger = std::min(KingAttackCap, ei->zoneAttackerCount[Them] * ei->zoneAttackerWeight[Them]) +
                 101 * ei->zoneAdjacentHits[Them] + 235 * popcount(undefended) +
                 134 * (popcount(zoneHoles) + (ei->pinned[Us] != 0)) - 717 * !pieces_cp(pos, Them, QUEEN) -
                 7 * mg_value(score) / 5 - 5;

    // Checks the enemy could give next move from squares where the checking piece is safe.
    Bitboard safe = ~pieces_c(pos, Them) & (~ei->attackMap[Us][ALL_PIECES] | (undefended & ei->attackMap2[Them]));
    const Bitboard rookLines = attacks_bb_rook(ksq, pieces(pos));
    const Bitboard diagonals = attacks_bb_bishop(ksq, pieces(pos));

    if ((rookLines | diagonals) & ei->attackMap[Them][QUEEN] & safe) danger += SafeCheckQueen;

    // A minor or rook checking from a square that is hit twice and held only by our queen is safe too.
    safe |= ei->attackMap2[Them] & ~(ei->attackMap2[Us] | pieces_c(pos, Them)) & ei->attackMap[Us][QUEEN];

    // Unsafe checks still help an attack, unless our pawns hold the square or a blocked pawn stands there.
    const Bitboard other =
        ~(ei->attackMap[Us][PAWN] | (pieces_cp(pos, Them, PAWN) & shift_bb<Up>(pieces_p(pos, PAWN))));

    if (rookLines & ei->attackMap[Them][ROOK] & safe)
      danger += SafeCheckRook;
    else if (rookLines & ei->attackMap[Them][ROOK] & other)
      score -= UnsafeCheck;

    if (diagonals & ei->attackMap[Them][BISHOP] & safe)
      danger += SafeCheckBishop;
    else if (diagonals & ei->attackMap[Them][BISHOP] & other)
      score -= UnsafeCheck;

    const Bitboard knightSteps = StepAttacksBB[KNIGHT][ksq];
    if (knightSteps & ei->attackMap[Them][KNIGHT] & safe)
      danger += SafeCheckKnight;
    else if (knightSteps & ei->attackMap[Them][KNIGHT] & other)
      score -= UnsafeCheck;

    if (danger > 0) score -= make_score(std::min(danger * danger / 4096, 2 * int(BishopValueMg)), 0);
  }

  // Enemy attacks on the king's flank, counting squares hit twice and not held by our pawns again.
  const File kf = file_of(ksq);
  const Bitboard flank = ei->attackMap[Them][ALL_PIECES] & KingFlank[Us][kf];
  score -= score_mul(FlankAttack,
                     popcount(flank) + popcount(flank & ei->attackMap2[Them] & ~ei->attackMap[Us][PAWN]));

  // A king on a flank without pawns is exposed to every file.
  if (!(pieces_p(pos, PAWN) & (KingFlank[WHITE][kf] | KingFlank[BLACK][kf]))) score -= FlankWithoutPawns;

  return score;
}

template Score evaluate_king<WHITE>(const Position*, const EvalInfo*);
template Score evaluate_king<BLACK>(const Position*, const EvalInfo*);
