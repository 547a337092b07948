// The board record with its per-ply state entries, Zobrist keys and FEN,
// move making, and the legality, check and static-exchange tests on single moves.
#pragma once

#include <cstddef>

#include "core/bitboard.h"
#include "core/types.h"

// Counter-move history: a slice per (piece, destination) of an earlier move, each slice indexed by
// (piece, destination) of the move being scored. Its entries stay within +-32 x 936, so 16 bits hold
// them and the table takes half the cache lines.
using PieceToHistory = int16_t[16][64];
using CounterMoveHistory = PieceToHistory[16 * 64];

// The part of a state entry that do_move carries into the next entry before updating it.
struct BoardStateCarried {
  Key pawnKey;
  Key materialKey;
  Score psq;
  uint32_t nonPawnMaterial;  // White's middlegame non-pawn material in the low 16 bits, Black's in the high
  uint8_t castlingRights;
  uint8_t pliesFromNull;
  uint8_t rule50;
  uint8_t capturedPiece;
  uint8_t epSquare;
};

// One entry per ply of what a move changes irreversibly. Entries before the current one stay intact:
// the repetition test reads their keys.
struct BoardState : BoardStateCarried {
  Key key;
  Bitboard checkersBB;

  // Check information, recomputed after every move.
  Bitboard blockersForKing[2];
  Bitboard pinnersForKing[2];
  Bitboard checkSquares[7];
  Square ksq;
};

// Entries of a state array: the plies before a root that the repetition test may look back on, the
// plies of a search and those of the tablebase probes below its last ply.
constexpr int STATE_STACK_SIZE = 238;

// The board. It knows nothing of threads or searches: whoever owns a Position also owns the state
// array st points into.
struct Position {
  BoardState* st;
  Bitboard byTypeBB[7];
  Bitboard byColorBB[2];
  Color sideToMove;
  uint8_t chess960;
  uint8_t board[64];
  uint8_t pieceListEnd[16];
  uint8_t pieceList[256];
  uint8_t index[64];
  uint8_t castlingRightsMask[64];
  uint8_t castlingRookSquare[16];
  Bitboard castlingPath[16];
  uint16_t gamePly;
};

// Zobrist keys, drawn once at start-up from a fixed seed so that every run hashes alike.
struct Zobrist {
  Key psq[16][64];
  Key enpassant[8];
  Key castling[16];
  Key side;
  Key noPawns;
};
extern Zobrist zob;
extern const Key mat_key[16];

void zobrist_init();

// Accessors.
inline Bitboard pieces(const Position* pos) { return pos->byTypeBB[0]; }
inline Bitboard pieces_c(const Position* pos, Color c) { return pos->byColorBB[c]; }
inline Bitboard pieces_p(const Position* pos, PieceType pt) { return pos->byTypeBB[pt]; }
inline Bitboard pieces_pp(const Position* pos, PieceType a, PieceType b) { return pos->byTypeBB[a] | pos->byTypeBB[b]; }
inline Bitboard pieces_cp(const Position* pos, Color c, PieceType pt) { return pos->byColorBB[c] & pos->byTypeBB[pt]; }
inline Bitboard pieces_cpp(const Position* pos, Color c, PieceType a, PieceType b) {
  return pos->byColorBB[c] & (pos->byTypeBB[a] | pos->byTypeBB[b]);
}
inline Piece piece_on(const Position* pos, Square s) { return pos->board[s]; }
inline int piece_count(const Position* pos, Color c, PieceType pt) {
  Piece pc = make_piece(c, pt);
  return pos->pieceListEnd[pc] - 16 * pc;
}
inline const uint8_t* piece_list(const Position* pos, Color c, PieceType pt) {
  return &pos->pieceList[16 * make_piece(c, pt)];
}
inline Square square_of(const Position* pos, Color c, PieceType pt) { return pos->pieceList[16 * make_piece(c, pt)]; }
inline Square king_square(const Position* pos, Color c) { return pos->pieceList[16 * make_piece(c, KING)]; }
inline Bitboard checkers(const Position* pos) { return pos->st->checkersBB; }
inline Value non_pawn_material(const Position* pos, Color c) {
  return Value((pos->st->nonPawnMaterial >> (16 * c)) & 0xFFFF);
}
inline Value non_pawn_material_total(const Position* pos) { return non_pawn_material(pos, WHITE) + non_pawn_material(pos, BLACK); }
inline Piece moved_piece(const Position* pos, Move m) { return pos->board[from_sq(m)]; }
inline bool is_capture_or_promotion(const Position* pos, Move m) {
  return type_of_move(m) != NORMAL ? type_of_move(m) != CASTLING : pos->board[to_sq(m)] != NO_PIECE;
}
inline bool is_capture(const Position* pos, Move m) {
  return (pos->board[to_sq(m)] != NO_PIECE && type_of_move(m) != CASTLING) || type_of_move(m) == ENPASSANT;
}
inline Piece captured_piece(const Position* pos) { return pos->st->capturedPiece; }
inline bool pawn_passed(const Position* pos, Color c, Square s) {
  return !(pieces_cp(pos, opposite(c), PAWN) & PassedPawnMask[c][s]);
}
inline bool opposite_bishops(const Position* pos) {
  return piece_count(pos, WHITE, BISHOP) == 1 && piece_count(pos, BLACK, BISHOP) == 1 &&
         opposite_colors(square_of(pos, WHITE, BISHOP), square_of(pos, BLACK, BISHOP));
}
inline bool can_castle(const Position* pos, int rights) { return pos->st->castlingRights & rights; }

// Pieces of both colours attacking s with occupancy occ.
inline Bitboard attackers_to_occ(const Position* pos, Square s, Bitboard occ) {
  return (pawn_attacks_bb(BLACK, s) & pieces_cp(pos, WHITE, PAWN)) |
         (pawn_attacks_bb(WHITE, s) & pieces_cp(pos, BLACK, PAWN)) |
         (StepAttacksBB[KNIGHT][s] & pieces_p(pos, KNIGHT)) |
         (attacks_bb_rook(s, occ) & pieces_pp(pos, ROOK, QUEEN)) |
         (attacks_bb_bishop(s, occ) & pieces_pp(pos, BISHOP, QUEEN)) |
         (StepAttacksBB[KING][s] & pieces_p(pos, KING));
}
inline Bitboard attackers_to(const Position* pos, Square s) { return attackers_to_occ(pos, s, pieces(pos)); }

// Castling right cr (one bit of side us) may be used now: the right exists, the path is empty, no
// square the king crosses is attacked. The side must not be in check.
inline bool castling_allowed(const Position* pos, Color us, int cr) {
  if (!(pos->st->castlingRights & cr) || (pos->castlingPath[cr] & pieces(pos))) return false;
  bool kingSide = cr == (WHITE_OO << (2 * us));
  Square ksq = king_square(pos, us);
  Square rsq = pos->castlingRookSquare[cr];
  Square kto = relative_square(us, kingSide ? SQ_G1 : SQ_C1);
  Bitboard enemies = pieces_c(pos, opposite(us));
  int step = kto > ksq ? -1 : 1;
  for (Square s = kto; s != ksq; s += step)
    if (attackers_to(pos, s) & enemies) return false;
  // In Chess960 the castling rook may have been the only shield of the king's destination.
  return !(pos->chess960 && (attacks_bb_rook(kto, pieces(pos) ^ sq_bb(rsq)) & pieces_cpp(pos, opposite(us), ROOK, QUEEN)));
}

// FEN. pos->st must point at the state entry to use. pos_set is tolerant: it never writes outside the
// record, skips what it does not understand and drops castling letters without a rook to match.
void pos_set(Position* pos, const char* fen, int chess960);
void pos_fen(const Position* pos, char* out);  // out must hold at least 128 bytes
// Checks that a FEN describes a position the engine can play from (kings, piece counts, pawn ranks,
// the side not to move not in check). Returns nullptr when it does, else a short reason.
const char* fen_error(const char* fen, int chess960);

// The pieces of either colour that alone stand between s and one of the sliders aligned with it; the
// sliders so blocked by a piece of s's own colour (the pinners) go to *pinners.
inline Bitboard slider_blockers(const Position* pos, Bitboard sliders, Square s, Bitboard* pinners) {
  Bitboard result = 0;
  *pinners = 0;
  Bitboard snipers = ((PseudoAttacks[ROOK][s] & pieces_pp(pos, QUEEN, ROOK)) |
                      (PseudoAttacks[BISHOP][s] & pieces_pp(pos, QUEEN, BISHOP))) & sliders;
  const Bitboard own = pieces_c(pos, color_of(pos->board[s]));
  while (snipers) {
    Square sniperSq = pop_lsb(&snipers);
    Bitboard b = BetweenBB[s][sniperSq] & pieces(pos);
    if (b && !more_than_one(b)) {
      result |= b;
      if (b & own) *pinners |= sq_bb(sniperSq);
    }
  }
  return result;
}

// Inline because do_move runs it after every move.
inline void pos_set_check_info(Position* pos) {
  BoardState* st = pos->st;
  st->blockersForKing[WHITE] = slider_blockers(pos, pieces_c(pos, BLACK), king_square(pos, WHITE), &st->pinnersForKing[WHITE]);
  st->blockersForKing[BLACK] = slider_blockers(pos, pieces_c(pos, WHITE), king_square(pos, BLACK), &st->pinnersForKing[BLACK]);
  Color them = opposite(pos->sideToMove);
  Square ksq = king_square(pos, them);
  st->ksq = ksq;
  st->checkSquares[PAWN] = pawn_attacks_bb(them, ksq);
  st->checkSquares[KNIGHT] = StepAttacksBB[KNIGHT][ksq];
  st->checkSquares[BISHOP] = attacks_bb_bishop(ksq, pieces(pos));
  st->checkSquares[ROOK] = attacks_bb_rook(ksq, pieces(pos));
  st->checkSquares[QUEEN] = st->checkSquares[BISHOP] | st->checkSquares[ROOK];
  st->checkSquares[KING] = 0;
}

// Making and unmaking moves.
void do_move(Position* pos, Move m, int givesCheck);
void undo_move(Position* pos, Move m);
void do_null_move(Position* pos);
void undo_null_move(Position* pos);
// Inline: the search asks for it for nearly every move it makes.
inline Key key_after(const Position* pos, Move m) {
  Square from = from_sq(m), to = to_sq(m);
  Piece pc = pos->board[from], captured = pos->board[to];
  Key k = pos->st->key ^ zob.side;
  if (captured) k ^= zob.psq[captured][to];
  return k ^ zob.psq[pc][to] ^ zob.psq[pc][from];
}
// The position occurred before since the last irreversible move (and after the last null move).
bool is_repetition(const Position* pos);

// Legality, check and exchange tests on single moves.
// The moves that is_legal must look at closely: en passant, king moves and moves of pinned pieces.
bool is_legal_special(const Position* pos, Move m);
inline bool is_legal(const Position* pos, Move m) {
  const Color us = pos->sideToMove;
  const Square from = from_sq(m);
  // Any other move of a piece that shields no line to its own king leaves that king as safe as before.
  if (type_of_move(m) != ENPASSANT && from != king_square(pos, us) && !(pos->st->blockersForKing[us] & sq_bb(from)))
    return true;
  return is_legal_special(pos, m);
}
bool is_pseudo_legal(const Position* pos, Move m);
bool gives_check_special(const Position* pos, const BoardState* st, Move m);
inline bool gives_check(const Position* pos, const BoardState* st, Move m) {
  return (type_of_move(m) == NORMAL && !(st->blockersForKing[opposite(pos->sideToMove)] & pieces_c(pos, pos->sideToMove)))
             ? bool(st->checkSquares[type_of(pos->board[from_sq(m)])] & sq_bb(to_sq(m)))
             : gives_check_special(pos, st, m);
}
bool see_test(const Position* pos, Move m, int value);

// Recomputes every incremental value from scratch and compares; used by tests and debug builds.
// On failure writes a short description into why (if given) and returns false.
bool pos_is_ok(const Position* pos, const char** why);

// Coordinate text of a move ("e2e4", "e7e8q", castling as e1g1 or, in Chess960, e1h1).
// buf must hold at least 8 bytes.
char* uci_move(char* buf, Move m, int chess960);
