// The static exchange test: does a capture sequence on one square win at least a threshold?
// It stops as soon as the outcome relative to the threshold is decided and never makes moves.
#include "position/position.h"

namespace {

constexpr Value SeeValue[8] = {0, PawnValueMg, KnightValueMg, BishopValueMg, RookValueMg, QueenValueMg, 0, 0};

}  // namespace

bool see_test(const Position* pos, Move m, int value) {
  if (type_of_move(m) == CASTLING) return value <= 0;

  Square from = from_sq(m), to = to_sq(m);
  Bitboard occ = pieces(pos);
  int swap = SeeValue[type_of(pos->board[to])] - value;
  if (type_of_move(m) == ENPASSANT) {
    occ ^= sq_bb(to - pawn_push(pos->sideToMove));
    swap += PawnValueMg;
  }
  if (swap < 0) return false;

  swap = SeeValue[type_of(pos->board[from])] - swap;
  if (swap <= 0) return true;

  occ ^= sq_bb(from) ^ sq_bb(to);
  Bitboard attackers = attackers_to_occ(pos, to, occ);
  Color stm = color_of(pos->board[from]);
  bool res = true;

  while (true) {
    stm = opposite(stm);
    attackers &= occ;
    Bitboard mine = attackers & pieces_c(pos, stm);
    if (!mine) return res;

    // Pieces pinned to their king do not recapture while their pinner is still on the board.
    if ((mine & pos->st->blockersForKing[stm]) && (pos->st->pinnersForKing[stm] & occ) == pos->st->pinnersForKing[stm]) {
      mine &= ~pos->st->blockersForKing[stm];
      if (!mine) return res;
    }

    res = !res;

    // The least valuable recapturing type, found without a branch per type: which one it is changes
    // from capture to capture too often to be guessed.
    Bitboard present = Bitboard(1) << KING;
    for (PieceType t = PAWN; t <= QUEEN; t++) present |= Bitboard((mine & pieces_p(pos, t)) != 0) << t;
    const PieceType pt = lsb(present);

    if (pt == KING) {
      // Only the king is left: it may not capture into a defended square.
      return (attackers & ~pieces_c(pos, stm)) ? !res : res;
    }

    swap = SeeValue[pt] - swap;
    if (swap < int(res)) return res;
    const Bitboard bb = mine & pieces_p(pos, pt);
    occ ^= bb & (0 - bb);  // lowest square of that type
    if (pt == PAWN || pt == BISHOP || pt == QUEEN)
      attackers |= attacks_bb_bishop(to, occ) & pieces_pp(pos, BISHOP, QUEEN);
    if (pt == ROOK || pt == QUEEN)
      attackers |= attacks_bb_rook(to, occ) & pieces_pp(pos, ROOK, QUEEN);
  }
}
