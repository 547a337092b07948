// do_move / undo_move, the null move, the cheap key forecast and the fifty-move and repetition test.
// Every incremental value is updated by XOR and addition only; undo restores placement and steps back.
#include <cassert>

#include "position/psqt.h"
#include "position/placement.h"

namespace {

// Castling is encoded as the king taking its own rook; both leave before either lands, so in Chess960
// a destination may be the other piece's origin.
void do_castling(Position* pos, Color us, Square from, Square rfrom, Square* kto, Square* rto) {
  bool kingSide = rfrom > from;
  *kto = relative_square(us, kingSide ? SQ_G1 : SQ_C1);
  *rto = relative_square(us, kingSide ? SQ_F1 : SQ_D1);
  Piece king = make_piece(us, KING), rook = make_piece(us, ROOK);
  remove_piece(pos, us, king, from);
  remove_piece(pos, us, rook, rfrom);
  put_piece(pos, us, king, *kto);
  put_piece(pos, us, rook, *rto);
}

// The landing squares are derived again from the same comparison, so the state entry need not
// store them.
void undo_castling(Position* pos, Color us, Square from, Square rfrom) {
  bool kingSide = rfrom > from;
  Square kto = relative_square(us, kingSide ? SQ_G1 : SQ_C1);
  Square rto = relative_square(us, kingSide ? SQ_F1 : SQ_D1);
  Piece king = make_piece(us, KING), rook = make_piece(us, ROOK);
  remove_piece(pos, us, king, kto);
  remove_piece(pos, us, rook, rto);
  put_piece(pos, us, king, from);
  put_piece(pos, us, rook, rfrom);
}

}  // namespace

// Expects a legal move, a free entry after pos->st, and a nonzero givesCheck whenever the move
// checks; with zero, checkersBB is simply left empty.
void do_move(Position* pos, Move m, int givesCheck) {
  Color us = pos->sideToMove, them = opposite(us);
  Square from = from_sq(m), to = to_sq(m);
  Piece pc = pos->board[from];
  Piece captured = type_of_move(m) == ENPASSANT ? make_piece(them, PAWN) : pos->board[to];

  BoardState* st = pos->st + 1;
  // Only the carried part is copied; key, checkersBB and the check information are filled in
  // below.
  static_cast<BoardStateCarried&>(*st) = *pos->st;
  pos->st = st;
  st->rule50++;
  st->pliesFromNull++;

  Key key = (st - 1)->key ^ zob.side;

  if (type_of_move(m) == CASTLING) {
    Square rfrom = to, kto, rto;
    Piece rook = make_piece(us, ROOK);
    do_castling(pos, us, from, rfrom, &kto, &rto);
    // Only the rook is accounted for here. Setting to to the king's landing square lets the shared
    // updates below handle the king.
    st->psq += psqt[rook][rto] - psqt[rook][rfrom];
    key ^= zob.psq[rook][rfrom] ^ zob.psq[rook][rto];
    captured = NO_PIECE;
    to = kto;
  }

  if (captured) {
    Square capsq = to;
    if (type_of_move(m) == ENPASSANT) capsq = to - pawn_push(us);
    if (type_of(captured) == PAWN)
      st->pawnKey ^= zob.psq[captured][capsq];
    else
      st->nonPawnMaterial -= NonPawnPieceValue[captured];
    // The victim must leave before move_piece, which overwrites board[to] and toggles the
    // occupancy bits.
    remove_piece(pos, them, captured, capsq);
    key ^= zob.psq[captured][capsq];
    st->materialKey -= mat_key[captured];
    st->rule50 = 0;
    st->pliesFromNull = 0;
    st->psq -= psqt[captured][capsq];
  }
  st->capturedPiece = uint8_t(captured);

  key ^= zob.psq[pc][from] ^ zob.psq[pc][to];

  if (st->epSquare) {
    key ^= zob.enpassant[file_of(st->epSquare)];
    st->epSquare = 0;
  }

  if (st->castlingRights) {
    // Uses to_sq(m) because to has changed for castling. Including the destination also drops a
    // right when its rook is captured at home.
    int mask = pos->castlingRightsMask[from] | pos->castlingRightsMask[to_sq(m)];
    if (mask & st->castlingRights) {
      // Each combined castling key is the XOR of its single-right keys, so XORing out the lost
      // rights leaves the key of the rest.
      key ^= zob.castling[st->castlingRights & mask];
      st->castlingRights &= uint8_t(~mask);
    }
  }

  if (type_of_move(m) != CASTLING) move_piece(pos, us, pc, from, to);

  if (type_of(pc) == PAWN) {
    // Only a double step differs by exactly 16: e2 to e4 is 12 ^ 28 = 16, and the average, 20, is
    // e3. The square is recorded only if an enemy pawn attacks it, so an unusable one does not
    // alter the key.
    if ((from ^ to) == 16 && (pawn_attacks_bb(us, to - pawn_push(us)) & pieces_cp(pos, them, PAWN))) {
      st->epSquare = uint8_t((from + to) / 2);
      key ^= zob.enpassant[file_of(st->epSquare)];
    } else if (type_of_move(m) == PROMOTION) {
      Piece promo = make_piece(us, promotion_type(m));
      remove_piece(pos, us, pc, to);
      put_piece(pos, us, promo, to);
      // Cancels the pawn on to that the general update already hashed in; pawnKey and psq are
      // likewise balanced against the lines below.
      key ^= zob.psq[pc][to] ^ zob.psq[promo][to];
      st->pawnKey ^= zob.psq[pc][to];
      st->psq += psqt[promo][to] - psqt[pc][to];
      st->materialKey += mat_key[promo] - mat_key[pc];
      st->nonPawnMaterial += NonPawnPieceValue[promo];
    }
    st->pawnKey ^= zob.psq[pc][from] ^ zob.psq[pc][to];
    st->rule50 = 0;
    st->pliesFromNull = 0;
  }

  st->psq += psqt[pc][to] - psqt[pc][from];
  st->key = key;
  st->checkersBB = givesCheck ? attackers_to(pos, king_square(pos, them)) & pieces_c(pos, us) : 0;

  pos->sideToMove = them;
  // Must follow the side switch, since the check squares are computed around the king of the side
  // not to move.
  pos_set_check_info(pos);
  assert(pos_is_ok(pos, nullptr));
}

void undo_move(Position* pos, Move m) {
  Color them = pos->sideToMove, us = opposite(them);
  pos->sideToMove = us;
  Square from = from_sq(m), to = to_sq(m);
  Piece pc = pos->board[to];

  // The promoted piece becomes a pawn again on to, so the common path can move it back.
  if (type_of_move(m) == PROMOTION) {
    remove_piece(pos, us, pc, to);
    pc = make_piece(us, PAWN);
    put_piece(pos, us, pc, to);
  }

  if (type_of_move(m) == CASTLING) {
    undo_castling(pos, us, from, to);
    pos->st--;
    assert(pos_is_ok(pos, nullptr));
    return;
  }

  move_piece(pos, us, pc, to, from);

  // Restored only after the mover has left, because move_piece clears board[to].
  if (Piece captured = pos->st->capturedPiece) {
    Square capsq = type_of_move(m) == ENPASSANT ? to - pawn_push(us) : to;
    put_piece(pos, them, captured, capsq);
  }
  pos->st--;
  assert(pos_is_ok(pos, nullptr));
}

void do_null_move(Position* pos) {
  // Copies the whole entry, checkersBB included, so the side passing must not be in check.
  BoardState* st = pos->st + 1;
  *st = *pos->st;
  pos->st = st;
  if (st->epSquare) {
    st->key ^= zob.enpassant[file_of(st->epSquare)];
    st->epSquare = 0;
  }
  st->key ^= zob.side;
  st->rule50++;
  // Keeps is_repetition from looking back across the null move.
  st->pliesFromNull = 0;
  pos->sideToMove = opposite(pos->sideToMove);
  pos_set_check_info(pos);
  assert(pos_is_ok(pos, nullptr));
}

void undo_null_move(Position* pos) {
  pos->st--;
  pos->sideToMove = opposite(pos->sideToMove);
  assert(pos_is_ok(pos, nullptr));
}

// Steps by two to compare positions with the same side to move, starting at 4, the shortest cycle.
// With pliesFromNull at 7 it checks 4 and 6 plies back, and one match is enough. That many earlier
// entries must exist behind pos->st.
bool is_repetition(const Position* pos) {
  const BoardState* st = pos->st;
  int e = st->pliesFromNull;
  if (e < 4) return false;
  for (int i = 4; i <= e; i += 2)
    if ((st - i)->key == st->key) return true;
  return false;
}
