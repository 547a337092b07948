// Reading and writing FEN, the check information of a position, and the from-scratch invariant check.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "position/psqt.h"
#include "position/placement.h"

namespace {

void set_castling_right(Position* pos, Color c, Square rsq) {
  Square ksq = king_square(pos, c);
  bool kingSide = rsq > ksq;
  int cr = (kingSide ? WHITE_OO : WHITE_OOO) << (2 * c);
  pos->st->castlingRights |= cr;
  pos->castlingRightsMask[ksq] |= cr;
  pos->castlingRightsMask[rsq] |= cr;
  pos->castlingRookSquare[cr] = uint8_t(rsq);

  Square kto = relative_square(c, kingSide ? SQ_G1 : SQ_C1);
  Square rto = relative_square(c, kingSide ? SQ_F1 : SQ_D1);
  Bitboard path = 0;
  for (Square s = rsq < rto ? rsq : rto; s <= (rsq > rto ? rsq : rto); s++) path |= sq_bb(s);
  for (Square s = ksq < kto ? ksq : kto; s <= (ksq > kto ? ksq : kto); s++) path |= sq_bb(s);
  pos->castlingPath[cr] = path & ~(sq_bb(ksq) | sq_bb(rsq));
}

// A castling letter counts only when the colour has exactly its king on the back rank and the letter
// names one of its rooks there; GUIs send stale letters, so anything else is silently dropped.
void read_castling_letter(Position* pos, char token) {
  Color c = (token >= 'a' && token <= 'z') ? BLACK : WHITE;
  char up = (token >= 'a' && token <= 'z') ? char(token - 32) : token;
  if (piece_count(pos, c, KING) != 1) return;
  Square ksq = king_square(pos, c);
  if (relative_rank_of(c, ksq) != RANK_1) return;
  Piece rook = make_piece(c, ROOK);
  Square rsq = SQ_NONE;
  if (up == 'K') {
    for (Square s = relative_square(c, SQ_H1); s >= relative_square(c, SQ_A1); s--)
      if (pos->board[s] == rook) { rsq = s; break; }
  } else if (up == 'Q') {
    for (Square s = relative_square(c, SQ_A1); s <= relative_square(c, SQ_H1); s++)
      if (pos->board[s] == rook) { rsq = s; break; }
  } else if (up >= 'A' && up <= 'H') {
    Square s = relative_square(c, make_square(up - 'A', RANK_1));
    if (pos->board[s] == rook) rsq = s;
  } else {
    return;
  }
  if (rsq == SQ_NONE) return;
  set_castling_right(pos, c, rsq);
}

// An en-passant square is kept only when a capture onto it could really follow a double step:
// the pushed pawn stands in front of it, its origin and the square are empty, and a pawn of the side
// to move attacks it.
bool en_passant_possible(const Position* pos, Square ep) {
  Color us = pos->sideToMove, them = opposite(us);
  if (relative_rank_of(us, ep) != RANK_6) return false;
  if (pos->board[ep] != NO_PIECE || pos->board[ep + pawn_push(us)] != NO_PIECE) return false;
  if (pos->board[ep - pawn_push(us)] != make_piece(them, PAWN)) return false;
  return attackers_to(pos, ep) & pieces_cp(pos, us, PAWN);
}

const char* skip_blanks(const char* p) {
  while (*p == ' ' || *p == '\t') p++;
  return p;
}

// Decimal number with leading blanks skipped, 0 when missing; one too large for 32 bits reads as the
// largest, so that no count wraps round to a small one.
uint32_t read_number(const char** pp) {
  const char* p = skip_blanks(*pp);
  uint64_t n = 0;
  while (*p >= '0' && *p <= '9') {
    n = n * 10 + uint64_t(*p - '0');
    if (n > UINT32_MAX) n = UINT32_MAX;
    p++;
  }
  *pp = p;
  return uint32_t(n);
}

void compute_state(Position* pos) {
  BoardState* st = pos->st;
  st->key = 0;
  st->pawnKey = zob.noPawns;
  st->materialKey = 0;
  st->psq = 0;
  st->nonPawnMaterial = 0;
  for (Bitboard b = pieces(pos); b;) {
    Square s = pop_lsb(&b);
    Piece pc = pos->board[s];
    st->key ^= zob.psq[pc][s];
    if (type_of(pc) == PAWN) st->pawnKey ^= zob.psq[pc][s];
    // Wrapping sum: fen_error sets up positions with more material than any game reaches (and
    // then refuses them), whose packed sum does not fit.
    st->psq = Score(uint32_t(st->psq) + uint32_t(psqt[pc][s]));
  }
  if (st->epSquare) st->key ^= zob.enpassant[file_of(st->epSquare)];
  if (pos->sideToMove == BLACK) st->key ^= zob.side;
  st->key ^= zob.castling[st->castlingRights];
  for (Piece pc = W_PAWN; pc <= B_KING; pc++) {
    int n = pos->pieceListEnd[pc] - 16 * pc;
    st->materialKey += Key(n) * mat_key[pc];
    st->nonPawnMaterial += uint32_t(n) * NonPawnPieceValue[pc];
  }
}

// The board field must be eight ranks of eight squares: pos_set would read any other shape as some
// other position, its pieces shifted onto the next rank or off the board.
const char* board_field_error(const char* fen) {
  if (!*fen) return "empty FEN";
  int ranks = 1, squares = 0;
  for (const char* p = fen; *p && *p != ' '; p++) {
    if (*p == '/') {
      if (squares < 8) return "a rank with fewer than 8 squares";
      if (++ranks > 8) return "more than 8 ranks";
      squares = 0;
      continue;
    }
    if (*p >= '0' && *p <= '9')
      squares += *p - '0';
    else if (std::strchr(PieceToChar, *p))  // the blanks in it end the field before this
      squares++;
    else
      return "a character that is not a piece, a digit or a slash";
    if (squares > 8) return "a rank with more than 8 squares";
  }
  if (squares < 8) return "a rank with fewer than 8 squares";
  if (ranks < 8) return "fewer than 8 ranks";
  return nullptr;
}

// The fields after the board, one blank apart as pos_set reads them: any other side to move would be
// read as Black, and counters that are no plain numbers ("-5", "7x") as what digits they hold. A FEN
// may end after any field (blanks and a line end after it are no field), but not between its two
// counters: a lone number may be either of them.
const char* fields_error(const char* fen) {
  const char* p = std::strchr(fen, ' ');  // the end of the board field
  if (!p) return nullptr;
  const char* end = p + std::strlen(p);
  while (end > p && std::strchr(" \t\r\n", end[-1])) end--;
  const char* field[5];
  size_t length[5];
  int fields = 0;
  while (p < end && fields < 5) {
    const char* start = ++p;
    while (p < end && *p != ' ') p++;
    if (p == start) return "two blanks in a row between fields";
    field[fields] = start, length[fields] = size_t(p - start), fields++;
  }
  if (fields >= 1 && (length[0] != 1 || (field[0][0] != 'w' && field[0][0] != 'b')))
    return "a side to move other than w or b";
  if (fields == 4) return "one move counter (a FEN has both the halfmove clock and the move number, or neither)";
  for (int i = 3; i < fields; i++)
    if (std::strspn(field[i], "0123456789") < length[i])
      return i == 3 ? "a halfmove clock that is not a whole number" : "a move number that is not a whole number";
  return nullptr;
}

}  // namespace

void pos_set(Position* pos, const char* fen, int chess960) {
  BoardState* st = pos->st;
  std::memset(pos->byTypeBB, 0, sizeof(pos->byTypeBB));
  std::memset(pos->byColorBB, 0, sizeof(pos->byColorBB));
  pos->sideToMove = WHITE;
  pos->chess960 = 0;
  std::memset(pos->board, 0, sizeof(pos->board));
  std::memset(pos->index, 0, sizeof(pos->index));
  std::memset(pos->castlingRightsMask, 0, sizeof(pos->castlingRightsMask));
  std::memset(pos->castlingRookSquare, 0, sizeof(pos->castlingRookSquare));
  std::memset(pos->castlingPath, 0, sizeof(pos->castlingPath));
  pos->gamePly = 0;
  std::memset(pos->pieceList, SQ_NONE, sizeof(pos->pieceList));
  for (Piece pc = 0; pc < 16; pc++) pos->pieceListEnd[pc] = uint8_t(16 * pc);
  *st = BoardState{};

  // Placement, from a8 onwards. Squares off the board, squares already taken and a seventeenth piece
  // of one kind are skipped rather than written.
  const char* p = fen;
  int sq = SQ_A8;
  for (; *p && *p != ' '; p++) {
    char c = *p;
    if (c >= '0' && c <= '9') {
      sq += c - '0';
    } else if (c == '/') {
      sq -= 16;
    } else {
      const char* found = std::strchr(PieceToChar, c);
      if (!found || c == ' ') continue;
      Piece pc = Piece(found - PieceToChar);
      if (type_of(pc) >= PAWN && type_of(pc) <= KING && sq >= 0 && sq < 64 && pos->board[sq] == NO_PIECE &&
          pos->pieceListEnd[pc] < 16 * pc + 16)
        put_piece(pos, color_of(pc), pc, sq);
      sq++;
    }
    if (sq < -64 || sq > 128) sq = 128;  // keeps a runaway placement from wrapping the counter
  }

  // Side to move: the character after the terminator; anything but "w" is Black.
  if (*p) p++;
  pos->sideToMove = (*p == 'w') ? WHITE : BLACK;
  if (*p) p++;
  if (*p) p++;

  // A king must be the first entry of its list; a king placed after a second king of the same kind
  // cannot exist (the list holds it first), so castling only needs the lists as they are.
  for (; *p && *p != ' ' && *p != '\t'; p++) read_castling_letter(pos, *p);

  // En passant: a file letter and a rank digit after one separator.
  if (*p) p++;
  if (p[0] >= 'a' && p[0] <= 'h' && (p[1] == '3' || p[1] == '6')) {
    Square ep = make_square(p[0] - 'a', p[1] - '1');
    if (piece_count(pos, WHITE, KING) == 1 && piece_count(pos, BLACK, KING) == 1 && en_passant_possible(pos, ep))
      st->epSquare = uint8_t(ep);
    p += 2;
  }
  while (*p && *p != ' ' && *p != '\t') p++;

  // From a hundred plies on every count means the same to the fifty-move rule (the draw is there to
  // claim), so a larger one is read as 100, as the history ring keeps it; in its byte it would wrap.
  uint32_t halfmoves = read_number(&p);
  st->rule50 = uint8_t(halfmoves > 100 ? 100 : halfmoves);
  // The game ply has 16 bits: a move number past what they hold (no game is that long) reads as the
  // last one they do.
  uint32_t moveNumber = read_number(&p);
  uint32_t ply = moveNumber > 1 ? 2 * (moveNumber - 1 < 32767 ? moveNumber - 1 : 32767) : 0;
  pos->gamePly = uint16_t(ply + (pos->sideToMove == BLACK));

  pos->chess960 = uint8_t(chess960 != 0);
  compute_state(pos);
  st->pliesFromNull = 0;
  st->capturedPiece = NO_PIECE;
  if (piece_count(pos, pos->sideToMove, KING) == 1)
    st->checkersBB = attackers_to(pos, king_square(pos, pos->sideToMove)) & pieces_c(pos, opposite(pos->sideToMove));
  if (piece_count(pos, WHITE, KING) == 1 && piece_count(pos, BLACK, KING) == 1) pos_set_check_info(pos);
}

void pos_fen(const Position* pos, char* out) {
  char* p = out;
  for (Rank r = RANK_8; r >= RANK_1; r--) {
    for (File f = FILE_A; f <= FILE_H; f++) {
      int empty = 0;
      for (; f <= FILE_H && pos->board[make_square(f, r)] == NO_PIECE; f++) empty++;
      if (empty) *p++ = char('0' + empty);
      if (f <= FILE_H) *p++ = PieceToChar[pos->board[make_square(f, r)]];
    }
    if (r > RANK_1) *p++ = '/';
  }
  *p++ = ' ';
  *p++ = pos->sideToMove == WHITE ? 'w' : 'b';
  *p++ = ' ';
  int cr = pos->st->castlingRights;
  if (!cr) *p++ = '-';
  for (int right : {WHITE_OO, WHITE_OOO, BLACK_OO, BLACK_OOO}) {
    if (!(cr & right)) continue;
    if (pos->chess960) {
      char letter = char('A' + file_of(pos->castlingRookSquare[right]));
      *p++ = right & (WHITE_OO | WHITE_OOO) ? letter : char(letter + 32);
    } else {
      *p++ = "KQkq"[right == WHITE_OO ? 0 : right == WHITE_OOO ? 1 : right == BLACK_OO ? 2 : 3];
    }
  }
  *p++ = ' ';
  if (pos->st->epSquare) {
    *p++ = char('a' + file_of(pos->st->epSquare));
    *p++ = char('1' + rank_of(pos->st->epSquare));
  } else {
    *p++ = '-';
  }
  std::snprintf(p, 32, " %d %d", pos->st->rule50, 1 + (pos->gamePly - (pos->sideToMove == BLACK)) / 2);
}

const char* fen_error(const char* fen, int chess960) {
  if (const char* why = board_field_error(fen)) return why;
  if (const char* why = fields_error(fen)) return why;
  Position board;
  BoardState state;
  Position* pos = &board;
  pos->st = &state;
  pos_set(pos, fen, chess960);

  for (Color c = WHITE; c <= BLACK; c++) {
    int kings = piece_count(pos, c, KING);
    if (kings == 0) return c == WHITE ? "no white king" : "no black king";
    if (kings > 1) return c == WHITE ? "more than one white king" : "more than one black king";
    if (popcount(pieces_c(pos, c)) > 16) return c == WHITE ? "more than 16 white pieces" : "more than 16 black pieces";
    if (piece_count(pos, c, PAWN) > 8) return c == WHITE ? "more than 8 white pawns" : "more than 8 black pawns";
    // Each piece beyond the starting set is a promoted pawn. More would not fit the packed scores
    // (sixteen queens overflow the endgame half) nor the material signature's counts.
    int promoted = 0;
    for (PieceType pt : {KNIGHT, BISHOP, ROOK, QUEEN}) {
      int extra = piece_count(pos, c, pt) - (pt == QUEEN ? 1 : 2);
      promoted += extra > 0 ? extra : 0;
    }
    if (promoted > 8 - piece_count(pos, c, PAWN))
      return c == WHITE ? "more white promoted pieces than missing pawns" : "more black promoted pieces than missing pawns";
  }
  if (pieces_p(pos, PAWN) & (Rank1BB | Rank8BB)) return "pawn on the first or last rank";
  Color them = opposite(pos->sideToMove);
  if (attackers_to(pos, king_square(pos, them)) & pieces_c(pos, pos->sideToMove)) return "the side not to move is in check";
  return nullptr;
}

bool pos_is_ok(const Position* pos, const char** why) {
  auto fail = [why](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  const BoardState* st = pos->st;
  if (pos->sideToMove != WHITE && pos->sideToMove != BLACK) return fail("side to move");
  if (piece_count(pos, WHITE, KING) != 1 || piece_count(pos, BLACK, KING) != 1) return fail("king count");
  if (pos->board[king_square(pos, WHITE)] != W_KING || pos->board[king_square(pos, BLACK)] != B_KING)
    return fail("king square");

  Bitboard all = 0;
  for (Square s = SQ_A1; s <= SQ_H8; s++) {
    Piece pc = pos->board[s];
    if (pc == NO_PIECE) continue;
    all |= sq_bb(s);
    if (!(pieces_cp(pos, color_of(pc), type_of(pc)) & sq_bb(s))) return fail("board and bitboards disagree");
    if (pos->pieceList[pos->index[s]] != s || pos->index[s] / 16 != pc) return fail("piece list index");
  }
  if (all != pieces(pos) || (pieces_c(pos, WHITE) | pieces_c(pos, BLACK)) != all ||
      (pieces_c(pos, WHITE) & pieces_c(pos, BLACK)))
    return fail("occupancy");
  for (PieceType pt = PAWN; pt <= KING; pt++)
    for (PieceType pt2 = PAWN; pt2 <= KING; pt2++)
      if (pt != pt2 && (pieces_p(pos, pt) & pieces_p(pos, pt2))) return fail("type bitboards overlap");
  for (Piece pc = 0; pc < 16; pc++) {
    int n = pos->pieceListEnd[pc] - 16 * pc;
    Bitboard b = (type_of(pc) >= PAWN && type_of(pc) <= KING) ? pieces_cp(pos, color_of(pc), type_of(pc)) : 0;
    if (n != popcount(b)) return fail("piece count");
    for (int i = 0; i < 16; i++) {
      Square s = pos->pieceList[16 * pc + i];
      if (i < n ? (s >= 64 || pos->board[s] != pc) : s != SQ_NONE) return fail("piece list content");
    }
  }

  BoardState copy = *st;
  Position* mut = const_cast<Position*>(pos);
  BoardState* saved = mut->st;
  mut->st = &copy;
  compute_state(mut);
  Bitboard checkersNow = attackers_to(pos, king_square(pos, pos->sideToMove)) & pieces_c(pos, opposite(pos->sideToMove));
  mut->st = saved;
  if (copy.key != st->key) return fail("key");
  if (copy.pawnKey != st->pawnKey) return fail("pawn key");
  if (copy.materialKey != st->materialKey) return fail("material key");
  if (copy.psq != st->psq) return fail("psq");
  if (copy.nonPawnMaterial != st->nonPawnMaterial) return fail("non-pawn material");
  if (checkersNow != st->checkersBB) return fail("checkers");

  Bitboard pinners;
  for (Color c = WHITE; c <= BLACK; c++) {
    if (slider_blockers(pos, pieces_c(pos, opposite(c)), king_square(pos, c), &pinners) != st->blockersForKing[c] ||
        pinners != st->pinnersForKing[c])
      return fail("blockers or pinners");
  }
  if (st->ksq != king_square(pos, opposite(pos->sideToMove))) return fail("ksq");
  if (st->epSquare && !(relative_rank_of(pos->sideToMove, st->epSquare) == RANK_6)) return fail("en passant square");
  for (int cr : {WHITE_OO, WHITE_OOO, BLACK_OO, BLACK_OOO}) {
    if (!(st->castlingRights & cr)) continue;
    Color c = cr & (WHITE_OO | WHITE_OOO) ? WHITE : BLACK;
    Square rsq = pos->castlingRookSquare[cr];
    if (pos->board[rsq] != make_piece(c, ROOK) || !(pos->castlingRightsMask[rsq] & cr) ||
        !(pos->castlingRightsMask[king_square(pos, c)] & cr))
      return fail("castling rights");
  }
  return true;
}
