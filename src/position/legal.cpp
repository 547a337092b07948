// Legality of pseudo-legal moves, pseudo-legality of arbitrary 16-bit moves, and the gives-check test.
#include <initializer_list>

#include "position/position.h"

// Three yes-or-no tests on a move that has not been made yet; they read the board and state entry
// and change neither. is_legal in position.h settles ordinary moves itself and passes en passant,
// king moves and moves of blockers to is_legal_special. is_pseudo_legal checks a bare move against
// the board but ignores pins, so a true result still needs is_legal. gives_check_special relies on
// the blockers, check squares and king square that pos_set_check_info stored for the position
// before the move.
bool is_legal_special(const Position* pos, Move m) {
  Color us = pos->sideToMove, them = opposite(us);
  Square from = from_sq(m), to = to_sq(m);
  Square ksq = king_square(pos, us);

  if (type_of_move(m) == ENPASSANT) {
    Square capsq = to - pawn_push(us);
    // Two pawns leave at once, which blockersForKing cannot foresee because it records only lone
    // blockers. With king a5, pawns d5 and e5 and an enemy rook h5, d5xe6 opens the whole rank.
    Bitboard occ = (pieces(pos) ^ sq_bb(from) ^ sq_bb(capsq)) | sq_bb(to);
    return !(attacks_bb_rook(ksq, occ) & pieces_cpp(pos, them, QUEEN, ROOK)) &&
           !(attacks_bb_bishop(ksq, occ) & pieces_cpp(pos, them, QUEEN, BISHOP));
  }

  if (from == ksq) {
    // Castling squares were checked when the move was generated.
    if (type_of_move(m) == CASTLING) return true;
    // The king still counts as occupying from here, so a slider's reach through that square is not
    // seen; is_pseudo_legal lifts the king when in check.
    return !(attackers_to(pos, to) & pieces_c(pos, them));
  }

  // A pinned piece may still move along the pin.
  return !(pos->st->blockersForKing[us] & sq_bb(from)) || (LineBB[from][to] & sq_bb(ksq));
}

bool is_pseudo_legal(const Position* pos, Move m) {
  Color us = pos->sideToMove, them = opposite(us);
  Square from = from_sq(m), to = to_sq(m);
  Piece pc = pos->board[from];

  if (pc == NO_PIECE || color_of(pc) != us || from == to) return false;

  // Exactly the castling moves the generator would produce.
  if (type_of_move(m) == CASTLING) {
    // castling_allowed does not test for check itself, so it must be excluded first.
    if (checkers(pos) || from != king_square(pos, us)) return false;
    for (int cr : {WHITE_OO << (2 * us), WHITE_OOO << (2 * us)})
      if (pos->castlingRookSquare[cr] == to && castling_allowed(pos, us, cr)) return true;
    return false;
  }

  if (pieces_c(pos, us) & sq_bb(to)) return false;

  if (type_of(pc) == PAWN) {
    Bitboard attacks = pawn_attacks_bb(us, from);
    if (type_of_move(m) == NORMAL) {
      // A pawn reaching the last rank must come as a PROMOTION move.
      if (relative_rank_of(us, to) == RANK_8) return false;
      if (!((attacks & pieces_c(pos, them) & sq_bb(to)) ||
            (from + pawn_push(us) == to && pos->board[to] == NO_PIECE) ||
            (from + 2 * pawn_push(us) == to && relative_rank_of(us, from) == RANK_2 && pos->board[to] == NO_PIECE &&
             pos->board[to - pawn_push(us)] == NO_PIECE)))
        return false;
    } else if (type_of_move(m) == PROMOTION) {
      if (!((attacks & pieces_c(pos, them) & sq_bb(to)) || (from + pawn_push(us) == to && pos->board[to] == NO_PIECE)))
        return false;
    } else {
      // An epSquare of 0 means none, hence the second test.
      return to == pos->st->epSquare && pos->st->epSquare && (attacks & sq_bb(to));
    }
  } else {
    if (type_of_move(m) != NORMAL) return false;
    if (type_of(pc) == KING) {
      if (!(StepAttacksBB[KING][from] & sq_bb(to))) return false;
      if (!checkers(pos)) return true;
      // Without the king in the occupancy, a rook on e8 checking e2 also covers e1.
      return !(attackers_to_occ(pos, to, pieces(pos) ^ sq_bb(from)) & pieces_c(pos, them));
    }
    if (!(attacks_bb(type_of(pc), from, pieces(pos)) & sq_bb(to))) return false;
  }

  if (Bitboard chk = checkers(pos)) {
    if (more_than_one(chk)) return false;
    Square checksq = lsb(chk);
    // A single check is met only by capturing the checker or landing between it and the king.
    if (!((BetweenBB[checksq][king_square(pos, us)] | chk) & sq_bb(to))) return false;
  }
  return true;
}

bool gives_check_special(const Position* pos, const BoardState* st, Move m) {
  Color us = pos->sideToMove;
  Square from = from_sq(m), to = to_sq(m);
  Square ksq = st->ksq;

  // Discovered check.
  if ((st->blockersForKing[opposite(us)] & sq_bb(from)) && !(LineBB[from][to] & sq_bb(ksq))) return true;

  switch (type_of_move(m)) {
    case NORMAL:
      return st->checkSquares[type_of(pos->board[from])] & sq_bb(to);

    case PROMOTION: {
      // The pawn must go, or it would hide a check back along its own file, as from e8 through e7.
      Bitboard occ = pieces(pos) ^ sq_bb(from);
      switch (promotion_type(m)) {
        case KNIGHT: return StepAttacksBB[KNIGHT][to] & sq_bb(ksq);
        case BISHOP: return attacks_bb_bishop(to, occ) & sq_bb(ksq);
        case ROOK: return attacks_bb_rook(to, occ) & sq_bb(ksq);
        default: return attacks_bb_queen(to, occ) & sq_bb(ksq);
      }
    }

    case CASTLING: {
      Square rfrom = to;
      bool kingSide = rfrom > from;
      Square kto = relative_square(us, kingSide ? SQ_G1 : SQ_C1);
      Square rto = relative_square(us, kingSide ? SQ_F1 : SQ_D1);
      if (!(PseudoAttacks[ROOK][rto] & sq_bb(ksq))) return false;
      Bitboard occ = (pieces(pos) ^ sq_bb(from) ^ sq_bb(rfrom)) | sq_bb(rto) | sq_bb(kto);
      return attacks_bb_rook(rto, occ) & sq_bb(ksq);
    }

    default: {  // en passant
      if (st->checkSquares[PAWN] & sq_bb(to)) return true;
      // The captured pawn stands beside the origin; its removal can open a line that the blocker
      // test on from does not cover.
      Square capsq = make_square(file_of(to), rank_of(from));
      Bitboard occ = (pieces(pos) ^ sq_bb(from) ^ sq_bb(capsq)) | sq_bb(to);
      return (attacks_bb_rook(ksq, occ) & pieces_cpp(pos, us, QUEEN, ROOK)) ||
             (attacks_bb_bishop(ksq, occ) & pieces_cpp(pos, us, QUEEN, BISHOP));
    }
  }
}
