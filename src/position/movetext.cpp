// Coordinate notation of moves.
#include "position/position.h"

char* uci_move(char* buf, Move m, int chess960) {
  if (m == MOVE_NONE) {
    buf[0] = '(', buf[1] = 'n', buf[2] = 'o', buf[3] = 'n', buf[4] = 'e', buf[5] = ')', buf[6] = 0;
    return buf;
  }
  if (m == MOVE_NULL) {
    buf[0] = buf[1] = buf[2] = buf[3] = '0', buf[4] = 0;
    return buf;
  }
  Square from = from_sq(m), to = to_sq(m);
  // Castling is stored as the king taking its own rook; standard notation names the king's destination.
  if (type_of_move(m) == CASTLING && !chess960)
    to = make_square(to > from ? FILE_G : FILE_C, rank_of(from));
  char* p = buf;
  *p++ = char('a' + file_of(from));
  *p++ = char('1' + rank_of(from));
  *p++ = char('a' + file_of(to));
  *p++ = char('1' + rank_of(to));
  if (type_of_move(m) == PROMOTION) *p++ = " pnbrqk"[promotion_type(m)];
  *p = 0;
  return buf;
}
