// Set-wise pawn generation and per-piece lookups; the order in which moves are written is fixed
// because the picker's stable sorts, perft's per-move lines and root ordering all depend on it.
#include "movegen/movegen.h"

namespace {

// Builds move lists from bitboards: each generation type gets a target set, pawns are shifted as a
// whole set, and other pieces are looked up square by square. Each helper takes the write position
// and returns it advanced, so generate_all can chain pawns, knights, bishops, rooks, queens and
// then, for some types, the king and castling. Evasions and quiet checks first write moves of
// their own and leave the rest to that chain. The king square, blockers and check squares come
// from pos->st and must already match the position. generate_legal sits on top and filters the
// finished list in place.
enum GenType { CAPTURES, QUIETS, QUIET_CHECKS, EVASIONS, NON_EVASIONS };

// A piece has no capture or one more often than not: there the first move is written whether or not
// it exists (the slot after the list is free), so that the loop's test is the rarer "one more". With
// many targets (quiet moves, perft) the plain loop is faster.
template <bool Sparse>
inline ExtMove* add_moves(ExtMove* list, Square from, Bitboard b) {
  // With b empty, the h8 bit gives lsb a bit to find, the dummy move is written, and list stays
  // put so the next write covers it. With b = {c3, e5}, c3 is written, list advances by one, and b
  // & (b - 1) leaves e5 for the loop.
  if constexpr (Sparse) {
    list->move = make_move(from, lsb(b | sq_bb(SQ_H8)));
    list += b != 0;
    b &= b - 1;
  }
  while (b) (list++)->move = make_move(from, pop_lsb(&b));
  return list;
}

// D is the step the pawn took, so to - D is its origin. Queen promotions go with the captures and
// the other three with the quiets, even when they capture, so the two stages together give each
// promotion once.
template <GenType Type, int D>
ExtMove* make_promotions(ExtMove* list, Square to, Square ksq) {
  if (Type == CAPTURES || Type == EVASIONS || Type == NON_EVASIONS)
    (list++)->move = make_move(to - D, to, PROMOTION, QUEEN);
  if (Type == QUIETS || Type == EVASIONS || Type == NON_EVASIONS) {
    (list++)->move = make_move(to - D, to, PROMOTION, ROOK);
    (list++)->move = make_move(to - D, to, PROMOTION, BISHOP);
    (list++)->move = make_move(to - D, to, PROMOTION, KNIGHT);
  }
  // A knight promotion is the only promotion whose check the queen promotion does not already give.
  if (Type == QUIET_CHECKS && (StepAttacksBB[KNIGHT][to] & sq_bb(ksq)))
    (list++)->move = make_move(to - D, to, PROMOTION, KNIGHT);
  return list;
}

template <Color Us, GenType Type>
ExtMove* generate_pawn_moves(const Position* pos, ExtMove* list, Bitboard target) {
  constexpr Color Them = Us == WHITE ? BLACK : WHITE;
  constexpr Bitboard TRank7BB = Us == WHITE ? rank_mask(RANK_7) : rank_mask(RANK_2);
  constexpr Bitboard TRank3BB = Us == WHITE ? rank_mask(RANK_3) : rank_mask(RANK_6);
  constexpr int Up = Us == WHITE ? NORTH : SOUTH;
  constexpr int Right = Us == WHITE ? NORTH_EAST : SOUTH_WEST;  // first diagonal
  constexpr int Left = Us == WHITE ? NORTH_WEST : SOUTH_EAST;   // second diagonal

  const BoardState* st = pos->st;
  Bitboard pawnsOn7 = pieces_cp(pos, Us, PAWN) & TRank7BB;
  Bitboard pawnsNotOn7 = pieces_cp(pos, Us, PAWN) & ~TRank7BB;
  // An evasion may capture only the checker: the other squares of target lie between it and the
  // king and are empty.
  Bitboard enemies = Type == EVASIONS ? pieces_c(pos, Them) & target
                   : Type == CAPTURES ? target
                                      : pieces_c(pos, Them);
  Bitboard emptySquares = 0;
  Square ksq = st->ksq;

  if (Type != CAPTURES) {
    // For evasions and non-evasions target is not the set of empty squares, so these are computed
    // from the occupancy.
    emptySquares = (Type == QUIETS || Type == QUIET_CHECKS) ? target : ~pieces(pos);
    Bitboard b1 = shift_bb<Up>(pawnsNotOn7) & emptySquares;
    // A single push that lands on the third rank started from the second, so e2 reaches e4 only if
    // e3 and e4 are both empty.
    Bitboard b2 = shift_bb<Up>(b1 & TRank3BB) & emptySquares;
    // The target is applied only after b2 is derived: if e2-e4 blocks a check on e4, e3 is not in
    // target, and masking b1 earlier would lose the move.
    if (Type == EVASIONS) {
      b1 &= target;
      b2 &= target;
    }
    if (Type == QUIET_CHECKS) {
      // The squares from which our pawn checks are those an enemy pawn on the king's square would
      // attack: with a black king on e6, d5 and f5.
      b1 &= pawn_attacks_bb(Them, ksq);
      b2 &= pawn_attacks_bb(Them, ksq);
      // Pushes of a blocking pawn off the king's file give discovered check.
      Bitboard dc = st->blockersForKing[Them] & pieces_c(pos, Us);
      if (pawnsNotOn7 & dc) {
        Bitboard dc1 = shift_bb<Up>(pawnsNotOn7 & dc) & emptySquares & ~file_bb(ksq);
        Bitboard dc2 = shift_bb<Up>(dc1 & TRank3BB) & emptySquares;
        // A push that checks both directly and by discovery is merged here, so it is written once.
        b1 |= dc1;
        b2 |= dc2;
      }
    }
    while (b1) {
      Square to = pop_lsb(&b1);
      (list++)->move = make_move(to - Up, to);
    }
    while (b2) {
      Square to = pop_lsb(&b2);
      (list++)->move = make_move(to - Up - Up, to);
    }
  }

  constexpr Bitboard TRank8BB = Us == WHITE ? rank_mask(RANK_8) : rank_mask(RANK_1);
  // A promotion answers a check only if the checker or a blocking square is on the last rank.
  if (pawnsOn7 && (Type != EVASIONS || (target & TRank8BB))) {
    // The push block above was skipped for captures and left this set empty; without it,
    // promotions by a plain push would be missing.
    if (Type == CAPTURES) emptySquares = ~pieces(pos);
    if (Type == EVASIONS) emptySquares &= target;
    Bitboard b1 = shift_bb<Right>(pawnsOn7) & enemies;
    Bitboard b2 = shift_bb<Left>(pawnsOn7) & enemies;
    Bitboard b3 = shift_bb<Up>(pawnsOn7) & emptySquares;
    while (b1) list = make_promotions<Type, Right>(list, pop_lsb(&b1), ksq);
    while (b2) list = make_promotions<Type, Left>(list, pop_lsb(&b2), ksq);
    while (b3) list = make_promotions<Type, Up>(list, pop_lsb(&b3), ksq);
  }

  if (Type == CAPTURES || Type == EVASIONS || Type == NON_EVASIONS) {
    Bitboard b1 = shift_bb<Right>(pawnsNotOn7) & enemies;
    Bitboard b2 = shift_bb<Left>(pawnsNotOn7) & enemies;
    while (b1) {
      Square to = pop_lsb(&b1);
      (list++)->move = make_move(to - Right, to);
    }
    while (b2) {
      Square to = pop_lsb(&b2);
      (list++)->move = make_move(to - Left, to);
    }
    if (st->epSquare) {
      // In check, en passant helps only when the pawn it removes is the checker.
      if (Type == EVASIONS && !(target & sq_bb(st->epSquare - Up))) return list;
      // Looked up in reverse: for an en passant square of e6, a black pawn there would attack d5
      // and f5, the squares our capturing pawns must stand on.
      b1 = pawnsNotOn7 & pawn_attacks_bb(Them, st->epSquare);
      while (b1) (list++)->move = make_move(pop_lsb(&b1), st->epSquare, ENPASSANT);
    }
  }
  return list;
}

template <PieceType Pt, bool Checks, bool Sparse>
ExtMove* generate_piece_moves(const Position* pos, ExtMove* list, Color us, Bitboard target) {
  const uint8_t* pl = piece_list(pos, us, Pt);
  const BoardState* st = pos->st;
  for (Square from = *pl; from != SQ_NONE; from = *++pl) {
    if (Checks) {
      // Uses empty-board attacks to reject a slider that cannot reach a checking square, before
      // the lookup with occupancy.
      if ((Pt == BISHOP || Pt == ROOK || Pt == QUEEN) && !(PseudoAttacks[Pt][from] & target & st->checkSquares[Pt]))
        continue;
      // generate_quiet_checks has already written the quiet moves of these pieces, so going on
      // would duplicate them.
      if (st->blockersForKing[opposite(us)] & sq_bb(from)) continue;
    }
    Bitboard b = attacks_bb(Pt, from, pieces(pos)) & target;
    if (Checks) b &= st->checkSquares[Pt];
    list = add_moves<Sparse>(list, from, b);
  }
  return list;
}

// The move is encoded as the king going to its own rook's square. For quiet checks it is kept only
// if gives_check_special confirms the check.
template <Color Us, bool Checks>
ExtMove* generate_castling(const Position* pos, ExtMove* list, int cr) {
  if (!castling_allowed(pos, Us, cr)) return list;
  Move m = make_move(king_square(pos, Us), pos->castlingRookSquare[cr], CASTLING);
  if (Checks && !gives_check_special(pos, pos->st, m)) return list;
  (list++)->move = m;
  return list;
}

template <Color Us, GenType Type>
ExtMove* generate_all(const Position* pos, ExtMove* list, Bitboard target) {
  constexpr bool Checks = Type == QUIET_CHECKS;
  list = generate_pawn_moves<Us, Type>(pos, list, target);
  list = generate_piece_moves<KNIGHT, Checks, Type == CAPTURES>(pos, list, Us, target);
  list = generate_piece_moves<BISHOP, Checks, Type == CAPTURES>(pos, list, Us, target);
  list = generate_piece_moves<ROOK, Checks, Type == CAPTURES>(pos, list, Us, target);
  list = generate_piece_moves<QUEEN, Checks, Type == CAPTURES>(pos, list, Us, target);
  // Evasions already contain the king's steps, and a king can check only by discovery, which
  // generate_quiet_checks handles.
  if (Type != QUIET_CHECKS && Type != EVASIONS) {
    Square ksq = king_square(pos, Us);
    list = add_moves<Type == CAPTURES>(list, ksq, StepAttacksBB[KING][ksq] & target);
  }
  // The mask holds one side's two rights: 3 << 0 = 3 for White, 3 << 2 = 12 for Black.
  if (Type != CAPTURES && Type != EVASIONS && (pos->st->castlingRights & (ANY_CASTLING & (3 << (2 * Us))))) {
    list = generate_castling<Us, Checks>(pos, list, WHITE_OO << (2 * Us));
    list = generate_castling<Us, Checks>(pos, list, WHITE_OOO << (2 * Us));
  }
  return list;
}

template <GenType Type>
ExtMove* generate(const Position* pos, ExtMove* list) {
  Color us = pos->sideToMove;
  Bitboard target = Type == CAPTURES ? pieces_c(pos, opposite(us))
                  : Type == QUIETS ? ~pieces(pos)
                                   : ~pieces_c(pos, us);
  return us == WHITE ? generate_all<WHITE, Type>(pos, list, target) : generate_all<BLACK, Type>(pos, list, target);
}

}  // namespace

ExtMove* generate_captures(const Position* pos, ExtMove* list) { return generate<CAPTURES>(pos, list); }
ExtMove* generate_quiets(const Position* pos, ExtMove* list) { return generate<QUIETS>(pos, list); }
ExtMove* generate_non_evasions(const Position* pos, ExtMove* list) { return generate<NON_EVASIONS>(pos, list); }

ExtMove* generate_quiet_checks(const Position* pos, ExtMove* list) {
  Color us = pos->sideToMove;
  const BoardState* st = pos->st;
  // Our own pieces that stand between one of our sliders and the enemy king; moving one off the
  // line uncovers a check.
  Bitboard dc = st->blockersForKing[opposite(us)] & pieces_c(pos, us);
  while (dc) {
    Square from = pop_lsb(&dc);
    PieceType pt = type_of(pos->board[from]);
    if (pt == PAWN) continue;  // pawns are generated with the direct checks
    Bitboard b = attacks_bb(pt, from, pieces(pos)) & ~pieces(pos);
    // A king moving along the line would still block it, so squares on the enemy king's queen
    // lines are dropped.
    if (pt == KING) b &= ~PseudoAttacks[QUEEN][st->ksq];
    while (b) (list++)->move = make_move(from, pop_lsb(&b));
  }
  return us == WHITE ? generate_all<WHITE, QUIET_CHECKS>(pos, list, ~pieces(pos))
                     : generate_all<BLACK, QUIET_CHECKS>(pos, list, ~pieces(pos));
}

ExtMove* generate_evasions(const Position* pos, ExtMove* list) {
  Color us = pos->sideToMove;
  Square ksq = king_square(pos, us);
  Bitboard sliderAttacks = 0;
  Bitboard sliders = checkers(pos) & ~pieces_pp(pos, KNIGHT, PAWN);
  // The king may not step back along a checking line: it still hides those squares from the checker.
  while (sliders) {
    Square checksq = pop_lsb(&sliders);
    // The checker's own square stays available: with a king on e4 and a rook on e5, e3 is ruled
    // out but taking on e5 is not.
    sliderAttacks |= LineBB[checksq][ksq] ^ sq_bb(checksq);
  }
  Bitboard b = StepAttacksBB[KING][ksq] & ~pieces_c(pos, us) & ~sliderAttacks;
  while (b) (list++)->move = make_move(ksq, pop_lsb(&b));

  // In double check no single block or capture stops both checkers, so only king moves remain.
  if (more_than_one(checkers(pos))) return list;

  Square checksq = lsb(checkers(pos));
  // For a rook on e8 checking a king on e4, the other pieces may go to e5, e6, e7 or e8.
  Bitboard target = BetweenBB[checksq][ksq] | sq_bb(checksq);
  return us == WHITE ? generate_all<WHITE, EVASIONS>(pos, list, target)
                     : generate_all<BLACK, EVASIONS>(pos, list, target);
}

ExtMove* generate_legal(const Position* pos, ExtMove* list) {
  Color us = pos->sideToMove;
  Bitboard pinned = pos->st->blockersForKing[us] & pieces_c(pos, us);
  Square ksq = king_square(pos, us);
  ExtMove* end = checkers(pos) ? generate_evasions(pos, list) : generate_non_evasions(pos, list);
  ExtMove* cur = list;
  while (cur != end) {
    // Only a move by the king, an en passant capture, or any move while one of our pieces is
    // pinned can leave the king attacked; the rest skip the costlier test. The last move fills the
    // gap and cur stays, so that move is tested too: if A fails in A, B, C, the list becomes C, B.
    // The result therefore need not keep generation order.
    if ((pinned || from_sq(cur->move) == ksq || type_of_move(cur->move) == ENPASSANT) && !is_legal(pos, cur->move))
      cur->move = (--end)->move;
    else
      cur++;
  }
  return end;
}
