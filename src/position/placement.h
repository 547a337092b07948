// The three helpers through which every placement change goes: they keep the board array, the
// bitboards and the piece lists in step. Only position-module code includes this header.
#pragma once

#include "position/position.h"

inline void put_piece(Position* pos, Color c, Piece pc, Square s) {
  pos->board[s] = uint8_t(pc);
  pos->byTypeBB[0] |= sq_bb(s);
  pos->byTypeBB[type_of(pc)] |= sq_bb(s);
  pos->byColorBB[c] |= sq_bb(s);
  pos->index[s] = pos->pieceListEnd[pc]++;
  pos->pieceList[pos->index[s]] = uint8_t(s);
}

// The list's last square moves into the freed slot.
inline void remove_piece(Position* pos, Color c, Piece pc, Square s) {
  pos->board[s] = NO_PIECE;
  pos->byTypeBB[0] ^= sq_bb(s);
  pos->byTypeBB[type_of(pc)] ^= sq_bb(s);
  pos->byColorBB[c] ^= sq_bb(s);
  uint8_t lastSquare = pos->pieceList[--pos->pieceListEnd[pc]];
  pos->index[lastSquare] = pos->index[s];
  pos->pieceList[pos->index[lastSquare]] = lastSquare;
  pos->pieceList[pos->pieceListEnd[pc]] = SQ_NONE;
}

inline void move_piece(Position* pos, Color c, Piece pc, Square from, Square to) {
  Bitboard fromTo = sq_bb(from) ^ sq_bb(to);
  pos->byTypeBB[0] ^= fromTo;
  pos->byTypeBB[type_of(pc)] ^= fromTo;
  pos->byColorBB[c] ^= fromTo;
  pos->board[from] = NO_PIECE;
  pos->board[to] = uint8_t(pc);
  pos->index[to] = pos->index[from];
  pos->pieceList[pos->index[to]] = uint8_t(to);
}
