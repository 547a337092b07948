// The evaluation driver and the piece terms: attack maps, mobility, outposts, bishop, rook and queen
// specifics, space, initiative, scale factors and the blend of the middlegame and endgame halves.
#include "eval/evaluate.h"

#include <cstdlib>

#include "eval/endgame.h"
#include "eval/evalinfo.h"
#include "eval/nnue.h"
#include "position/psqt.h"

namespace {

#define S(mg, eg) make_score(mg, eg)

constexpr Value LazyThreshold = 1500;
constexpr Value SpaceThreshold = 12221;

// By piece type and number of mobility squares.
const Score MobilityBonus[8][32] = {
    {},
    {},
    {S(-75, -76), S(-57, -54), S(-9, -28), S(-2, -10), S(6, 5), S(14, 12), S(22, 26), S(29, 29), S(36, 29)},
    {S(-48, -59), S(-20, -23), S(16, -3), S(26, 13), S(38, 24), S(51, 42), S(55, 54), S(63, 57), S(63, 65),
     S(68, 73), S(81, 78), S(81, 86), S(91, 88), S(98, 97)},
    {S(-60, -77), S(-26, -20), S(-11, 27), S(-6, 57), S(-3, 69), S(-1, 82), S(10, 109), S(16, 121), S(24, 131),
     S(25, 143), S(32, 155), S(32, 163), S(43, 167), S(48, 171), S(56, 173)},
    {S(-39, -36), S(-21, -15), S(3, 8), S(3, 18), S(14, 34), S(22, 54), S(28, 61), S(41, 73), S(43, 79),
     S(48, 92), S(56, 94), S(60, 104), S(60, 113), S(66, 120), S(67, 123), S(70, 126), S(71, 133), S(73, 136),
     S(79, 140), S(88, 143), S(88, 148), S(99, 166), S(102, 170), S(102, 175), S(106, 184), S(109, 191),
     S(113, 206), S(116, 212)}};

// By piece type and distance to the own king.
const Score Protector[8][8] = {
    {},
    {},
    {S(0, 0), S(7, 9), S(7, 1), S(1, 5), S(-10, -4), S(-1, -4), S(-7, -3), S(-16, -10)},
    {S(0, 0), S(11, 8), S(-7, -1), S(-1, -2), S(-1, -7), S(-11, -3), S(-9, -1), S(-16, -1)},
    {S(0, 0), S(10, 0), S(-2, 2), S(-5, 4), S(-6, 2), S(-14, -3), S(-2, -9), S(-12, -7)},
    {S(0, 0), S(3, -5), S(2, -5), S(-4, 0), S(-9, -6), S(-4, 7), S(-13, -7), S(-10, -7)}};

// [0 knight, 1 bishop][supported by a pawn].
const Score Outpost[2][2] = {{S(22, 6), S(33, 9)}, {S(9, 2), S(14, 4)}};
// [0 only the enemy has pawns on the file, 1 no pawns at all].
const Score RookOnFile[2] = {S(20, 7), S(45, 20)};

constexpr Score MinorShielded = S(16, 0);
constexpr Score BishopPawnColour = S(8, 12);
constexpr Score CornerBishop = S(50, 50);
constexpr Score RookPawnLine = S(8, 24);
constexpr Score QueenExposed = S(50, 10);

#undef S

// Weight of a piece attacking the enemy king zone, by type.
constexpr int KingAttackWeights[8] = {0, 0, 78, 56, 45, 11};

constexpr Bitboard QueenSideFiles = FileABB | FileABB << 1 | FileABB << 2 | FileABB << 3;
constexpr Bitboard KingSideFiles = QueenSideFiles << 4;
constexpr Bitboard CentreFiles = QueenSideFiles << 2;

// Attack maps from kings and pawns, mobility zones and king zones. Both colours' pawn attacks are in
// attackMap already.
template <Color Us>
void init_attacks(const Position* pos, EvalInfo* ei) {
  constexpr Color Them = Us == WHITE ? BLACK : WHITE;
  constexpr int Up = Us == WHITE ? NORTH : SOUTH;
  constexpr int Down = Us == WHITE ? SOUTH : NORTH;
  constexpr Bitboard LowRanks = Us == WHITE ? rank_mask(RANK_2) | rank_mask(RANK_3)
                                            : rank_mask(RANK_7) | rank_mask(RANK_6);

  const Square ksq = king_square(pos, Us);
  const Bitboard kingAttacks = StepAttacksBB[KING][ksq];
  const Bitboard pawnAttacks = ei->attackMap[Us][PAWN];
  const Bitboard enemyPawnAttacks = ei->attackMap[Them][PAWN];

  ei->pinned[Us] = pos->st->blockersForKing[Us] & pieces_c(pos, Us);
  ei->attackMap[Us][KING] = kingAttacks;
  ei->attackMap[Us][KNIGHT] = ei->attackMap[Us][BISHOP] = ei->attackMap[Us][ROOK] = ei->attackMap[Us][QUEEN] = 0;
  ei->attackMap[Us][ALL_PIECES] = kingAttacks | pawnAttacks;
  ei->attackMap2[Us] = kingAttacks & pawnAttacks;

  // Pieces earn nothing for squares held by our blocked or unadvanced pawns, our king, or enemy pawns.
  const Bitboard lockedPawns = pieces_cp(pos, Us, PAWN) & (shift_bb<Down>(pieces(pos)) | LowRanks);
  ei->mobilityZone[Us] = ~(lockedPawns | sq_bb(ksq) | enemyPawnAttacks);

  // The zone around our king is worth attacking only while the enemy has a queen's worth of pieces.
  ei->zoneAttackerWeight[Them] = ei->zoneAdjacentHits[Them] = 0;
  if (non_pawn_material(pos, Them) >= QueenValueMg) {
    ei->kingZone[Us] = kingAttacks | shift_bb<Up>(kingAttacks);
    ei->zoneAttackerCount[Them] = popcount(kingAttacks & enemyPawnAttacks);
  } else {
    ei->kingZone[Us] = 0;
    ei->zoneAttackerCount[Them] = 0;
  }
}

// Inlined into the driver: the eight calls an evaluation made cost more than the set-up they share
// (1.5% of bench's instructions, docs/speed.md).
template <Color Us, PieceType Pt>
[[gnu::always_inline]] inline Score evaluate_pieces(const Position* pos, EvalInfo* ei, Score* mobility) {
  constexpr Color Them = Us == WHITE ? BLACK : WHITE;
  constexpr int Up = Us == WHITE ? NORTH : SOUTH;
  constexpr Bitboard OutpostRanks = Us == WHITE ? rank_mask(RANK_4) | rank_mask(RANK_5) | rank_mask(RANK_6)
                                                : rank_mask(RANK_5) | rank_mask(RANK_4) | rank_mask(RANK_3);

  const Square ksq = king_square(pos, Us);
  Score score = 0;

  const uint8_t* list = piece_list(pos, Us, Pt);
  for (Square s; (s = *list) != SQ_NONE; list++) {
    // Bishops see through our queens, rooks through our rooks and queens: the batteries.
    Bitboard b = Pt == KNIGHT ? StepAttacksBB[KNIGHT][s]
               : Pt == BISHOP ? attacks_bb_bishop(s, pieces(pos) ^ pieces_cp(pos, Us, QUEEN))
               : Pt == ROOK   ? attacks_bb_rook(s, pieces(pos) ^ pieces_cpp(pos, Us, ROOK, QUEEN))
                              : attacks_bb_queen(s, pieces(pos));

    // A pinned piece may still move along the pin, and nowhere else.
    if (ei->pinned[Us] & sq_bb(s)) b &= LineBB[ksq][s];

    ei->attackMap2[Us] |= ei->attackMap[Us][ALL_PIECES] & b;
    ei->attackMap[Us][ALL_PIECES] |= b;
    ei->attackMap[Us][Pt] |= b;

    if (b & ei->kingZone[Them]) {
      ei->zoneAttackerCount[Us]++;
      ei->zoneAttackerWeight[Us] += KingAttackWeights[Pt];
      ei->zoneAdjacentHits[Us] += popcount(b & ei->attackMap[Them][KING]);
    }

    const int mob = popcount(b & ei->mobilityZone[Us]);
    *mobility += MobilityBonus[Pt][mob];

    score += Protector[Pt][distance(s, ksq)];

    if constexpr (Pt == KNIGHT || Pt == BISHOP) {
      // Squares no enemy pawn can ever attack, on our side of the enemy camp.
      const Bitboard outposts = OutpostRanks & ~ei->pe->pawnAttacksSpan[Them];
      if (outposts & sq_bb(s)) {
        score += score_mul(Outpost[Pt == BISHOP][bool(ei->attackMap[Us][PAWN] & sq_bb(s))], 2);
      } else {
        const Bitboard reach = outposts & b & ~pieces_c(pos, Us);
        if (reach) score += Outpost[Pt == BISHOP][bool(reach & ei->attackMap[Us][PAWN])];
      }

      if (relative_rank_of(Us, s) < RANK_5 && (pieces_p(pos, PAWN) & sq_bb(s + Up))) score += MinorShielded;

      if constexpr (Pt == BISHOP) {
        // Own pawns on the bishop's colour restrict it.
        score -= score_mul(BishopPawnColour, pawns_on_same_color_squares(ei->pe, Us, s));

        // A bishop in the corner behind its own pawn is shut in (only possible in Chess960).
        if (pos->chess960 && (s == relative_square(Us, SQ_A1) || s == relative_square(Us, SQ_H1))) {
          const int d = Up + (file_of(s) == FILE_A ? EAST : WEST);
          if (piece_on(pos, s + d) == make_piece(Us, PAWN))
            score -= score_mul(CornerBishop, piece_on(pos, s + d + Up)                  ? 4
                                             : piece_on(pos, s + d + d) == make_piece(Us, PAWN) ? 2
                                                                                                : 1);
        }
      }
    }

    if constexpr (Pt == ROOK) {
      if (relative_rank_of(Us, s) >= RANK_5)
        score += score_mul(RookPawnLine, popcount(pieces_cp(pos, Them, PAWN) & PseudoAttacks[ROOK][s]));

      if (semiopen_file(ei->pe, Us, file_of(s))) {
        score += RookOnFile[semiopen_file(ei->pe, Them, file_of(s))];
      } else if (mob <= 3) {
        // A rook shut in on the king's side of the board by its own uncastled king.
        const File kf = file_of(ksq);
        if ((kf < FILE_E) == (file_of(s) < kf) && !semiopen_side(ei->pe, Us, kf, file_of(s) < kf)) {
          constexpr int Rights = Us == WHITE ? WHITE_OO | WHITE_OOO : BLACK_OO | BLACK_OOO;
          score -= score_mul(make_score(92 - 22 * mob, 0), 1 + !(pos->st->castlingRights & Rights));
        }
      }
    }

    if constexpr (Pt == QUEEN) {
      // A queen with a single piece between it and an enemy rook or bishop line can be won.
      Bitboard pinners;
      if (slider_blockers(pos, pieces_cpp(pos, Them, ROOK, BISHOP), s, &pinners)) score -= QueenExposed;
    }
  }
  return score;
}

template <Color Us>
Score evaluate_space(const Position* pos, const EvalInfo* ei) {
  constexpr Color Them = Us == WHITE ? BLACK : WHITE;
  constexpr Bitboard SpaceMask =
      CentreFiles & (Us == WHITE ? rank_mask(RANK_2) | rank_mask(RANK_3) | rank_mask(RANK_4)
                                 : rank_mask(RANK_7) | rank_mask(RANK_6) | rank_mask(RANK_5));

  const Bitboard safe = SpaceMask & ~pieces_cp(pos, Us, PAWN) & ~ei->attackMap[Them][PAWN] &
                        (ei->attackMap[Us][ALL_PIECES] | ~ei->attackMap[Them][ALL_PIECES]);

  // Safe squares up to three squares behind an own pawn count twice.
  Bitboard behind = pieces_cp(pos, Us, PAWN);
  behind |= Us == WHITE ? behind >> 8 : behind << 8;
  behind |= Us == WHITE ? behind >> 16 : behind << 16;

  int bonus = popcount(safe) + popcount(safe & behind);
  bonus = bonus < 16 ? bonus : 16;
  const int weight = popcount(pieces_c(pos, Us)) - 2 * ei->pe->openFiles;
  return make_score(bonus * weight * weight / 18, 0);
}

// The side ahead in the endgame gains from asymmetric pawns, pawns on both wings and kings that
// stand apart across files; the correction never flips the sign of the endgame value.
Score evaluate_initiative(const Position* pos, int asymmetry, Value eg) {
  const Square wk = king_square(pos, WHITE), bk = king_square(pos, BLACK);
  const int kingOffset = file_distance(wk, bk) - rank_distance(wk, bk);
  const Bitboard pawns = pieces_p(pos, PAWN);
  const bool bothWings = (pawns & QueenSideFiles) && (pawns & KingSideFiles);
  const int initiative = 8 * (asymmetry + kingOffset - 17) + 12 * popcount(pawns) + 16 * bothWings;
  const int bound = -std::abs(eg);
  const int value = ((eg > 0) - (eg < 0)) * (initiative > bound ? initiative : bound);
  return make_score(0, value);
}

int evaluate_scale_factor(const Position* pos, const EvalInfo* ei, Value eg) {
  const Color strongSide = eg > VALUE_DRAW ? WHITE : BLACK;
  const Color weakSide = opposite(strongSide);
  const MaterialEntry* me = ei->me;

  int sf = ScaleNone;
  if (me->scalFunc[strongSide]) sf = endgame_funcs[me->scalFunc[strongSide]](pos, strongSide);
  if (sf == ScaleNone) sf = me->factor[strongSide];

  if (sf == ScaleNormal || sf == ScaleOnePawn) {
    if (opposite_bishops(pos)) {
      // Opposite-coloured bishops are drawish, the more so without other pieces.
      if (non_pawn_material(pos, WHITE) == BishopValueMg && non_pawn_material(pos, BLACK) == BishopValueMg)
        sf = more_than_one(pieces_p(pos, PAWN)) ? 31 : 9;
      else
        sf = 46;
    } else if (std::abs(eg) <= BishopValueEg && piece_count(pos, strongSide, PAWN) <= 2 &&
               (pieces_cp(pos, strongSide, PAWN) & PassedPawnMask[weakSide][king_square(pos, weakSide)])) {
      // An enemy king in front of our few pawns holds them back.
      sf = 37 + 7 * piece_count(pos, strongSide, PAWN);
    }
  }
  return sf;
}

// The network's score, with the drawish endings scaled down as the hand-tuned evaluation does, in
// proportion to how far the game is into the endgame.
Value evaluate_network(Position* pos, const EvalCaches* caches, const EvalInfo* ei) {
  const Value v = nnue_evaluate(pos, caches);
  const Value white = pos->sideToMove == WHITE ? v : -v;
  const int sf = evaluate_scale_factor(pos, ei, white);
  if (sf == ScaleNormal) return v;
  const int phase = ei->me->gamePhase;
  const Value scaled = white * (phase * ScaleNormal + (PhaseMidgame - phase) * sf) / (PhaseMidgame * ScaleNormal);
  return pos->sideToMove == WHITE ? scaled : -scaled;
}

// Material plus placement of one colour's pieces, from that colour's point of view.
Score material_share(const Position* pos, Color c) {
  Score s = 0;
  for (Bitboard b = pieces_c(pos, c); b;) {
    const Square sq = pop_lsb(&b);
    s += psqt[piece_on(pos, sq)][sq];
  }
  return c == WHITE ? s : -s;
}

template <bool Trace>
void record(EvalTrace* trace, EvalTerm term, Score white, Score black) {
  if constexpr (Trace) {
    trace->side[term][WHITE] = white;
    trace->side[term][BLACK] = black;
    trace->total[term] = white - black;
  }
}

template <bool Trace>
Value do_evaluate(Position* pos, const EvalCaches* caches, EvalTrace* trace) {
  EvalInfo ei;
  if constexpr (Trace) *trace = EvalTrace{};

  ei.me = material_probe(pos, caches->materialTable);
  if (ei.me->evalFunc) {
    const Value v = endgame_funcs[ei.me->evalFunc](pos, ei.me->evalFuncSide);
    if constexpr (Trace) {
      trace->outcome = EvalEndgameFunction;
      trace->endgameFunc = ei.me->evalFunc;
      trace->strongSide = ei.me->evalFuncSide;
      trace->phase = ei.me->gamePhase;
      trace->value = v;
    }
    return v;
  }
  if constexpr (!Trace)
    if (caches->network) return evaluate_network(pos, caches, &ei);

  ei.pe = pawn_probe(pos, caches->pawnTable);
  ei.shelters = caches->shelterTable;
  Score score = pos->st->psq + make_score(ei.me->value, ei.me->value) + ei.pe->pawnScore;

  if constexpr (Trace) {
    trace->phase = ei.me->gamePhase;
    trace->scaleFactor = ScaleNormal;
    record<Trace>(trace, TermMaterial, material_share(pos, WHITE), material_share(pos, BLACK));
    trace->total[TermImbalance] = make_score(ei.me->value, ei.me->value);
    record<Trace>(trace, TermPawns, pawn_side_score(pos, WHITE), pawn_side_score(pos, BLACK));
  }

  // Material, placement and pawns alone already decide: skip the attack work.
  const Value lazy = (mg_value(score) + eg_value(score)) / 2;
  if (std::abs(lazy) > LazyThreshold) {
    const Value v = pos->sideToMove == WHITE ? lazy : -lazy;
    if constexpr (Trace) {
      trace->outcome = EvalLazy;
      trace->sum = score;
      trace->value = v;
    }
    return v;
  }

  ei.attackMap[WHITE][PAWN] = pawn_attacks_set<WHITE>(pieces_cp(pos, WHITE, PAWN));
  ei.attackMap[BLACK][PAWN] = pawn_attacks_set<BLACK>(pieces_cp(pos, BLACK, PAWN));
  init_attacks<WHITE>(pos, &ei);
  init_attacks<BLACK>(pos, &ei);

  Score mobility[2] = {0, 0};
  const Score knightsW = evaluate_pieces<WHITE, KNIGHT>(pos, &ei, &mobility[WHITE]);
  const Score knightsB = evaluate_pieces<BLACK, KNIGHT>(pos, &ei, &mobility[BLACK]);
  const Score bishopsW = evaluate_pieces<WHITE, BISHOP>(pos, &ei, &mobility[WHITE]);
  const Score bishopsB = evaluate_pieces<BLACK, BISHOP>(pos, &ei, &mobility[BLACK]);
  const Score rooksW = evaluate_pieces<WHITE, ROOK>(pos, &ei, &mobility[WHITE]);
  const Score rooksB = evaluate_pieces<BLACK, ROOK>(pos, &ei, &mobility[BLACK]);
  const Score queensW = evaluate_pieces<WHITE, QUEEN>(pos, &ei, &mobility[WHITE]);
  const Score queensB = evaluate_pieces<BLACK, QUEEN>(pos, &ei, &mobility[BLACK]);
  score += knightsW - knightsB + bishopsW - bishopsB + rooksW - rooksB + queensW - queensB;
  score += mobility[WHITE] - mobility[BLACK];

  // Everything below reads the complete attack maps of both colours.
  const Score kingW = evaluate_king<WHITE>(pos, &ei), kingB = evaluate_king<BLACK>(pos, &ei);
  const Score threatsW = evaluate_threats<WHITE>(pos, &ei), threatsB = evaluate_threats<BLACK>(pos, &ei);
  const Score passedW = evaluate_passed_pawns<WHITE>(pos, &ei), passedB = evaluate_passed_pawns<BLACK>(pos, &ei);
  score += kingW - kingB + threatsW - threatsB + passedW - passedB;

  Score spaceW = 0, spaceB = 0;
  if (non_pawn_material_total(pos) > SpaceThreshold) {
    spaceW = evaluate_space<WHITE>(pos, &ei);
    spaceB = evaluate_space<BLACK>(pos, &ei);
    score += spaceW - spaceB;
  }

  const Score initiative = evaluate_initiative(pos, ei.pe->asymmetry, eg_value(score));
  score += initiative;

  const int sf = evaluate_scale_factor(pos, &ei, eg_value(score));
  const int phase = ei.me->gamePhase;
  const int e = eg_value(score) * (PhaseMidgame - phase) * sf / ScaleNormal;
  const Value v = (mg_value(score) * phase + e) / PhaseMidgame;
  const Value result = pos->sideToMove == WHITE ? v + TempoBonus : TempoBonus - v;

  if constexpr (Trace) {
    trace->outcome = EvalFull;
    record<Trace>(trace, TermKnights, knightsW, knightsB);
    record<Trace>(trace, TermBishops, bishopsW, bishopsB);
    record<Trace>(trace, TermRooks, rooksW, rooksB);
    record<Trace>(trace, TermQueens, queensW, queensB);
    record<Trace>(trace, TermMobility, mobility[WHITE], mobility[BLACK]);
    record<Trace>(trace, TermKingSafety, kingW, kingB);
    record<Trace>(trace, TermThreats, threatsW, threatsB);
    record<Trace>(trace, TermPassed, passedW, passedB);
    record<Trace>(trace, TermSpace, spaceW, spaceB);
    trace->total[TermInitiative] = initiative;
    trace->sum = score;
    trace->scaleFactor = sf;
    trace->value = result;
  }
  return result;
}

}  // namespace

Value evaluate(Position* pos, const EvalCaches* caches) { return do_evaluate<false>(pos, caches, nullptr); }

Value evaluate_trace(Position* pos, const EvalCaches* caches, EvalTrace* trace) {
  return do_evaluate<true>(pos, caches, trace);
}

size_t pawn_table_bytes() { return PawnTableSize * sizeof(PawnEntry); }
size_t material_table_bytes() { return MaterialTableSize * sizeof(MaterialEntry); }
size_t shelter_table_bytes() { return ShelterTableSize * sizeof(ShelterEntry); }
