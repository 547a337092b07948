// The training record written by the data generator and read by the trainer: one position in 32 bytes,
// with its search score and the result of its game, both from the side to move's point of view.
#pragma once

#include <cstdint>
#include <string>

#include "position/position.h"

// Layout (little endian, no padding; see README.md):
//   0  uint64 occupancy   bit s set when square s (a1 = 0, h8 = 63) holds a piece
//   8  uint8  pieces[16]  the engine's piece codes (1-6 white pawn..king, 9-14 black), one nibble per
//                         occupied square in ascending square order, low nibble first; unused nibbles 0
//  24  int16  score       search score in centipawns, side to move's point of view
//  26  int8   result      game result for the side to move: 1 win, 0 draw, -1 loss
//  27  uint8  stm         side to move: 0 white, 1 black
//  28  uint16 ply         game ply of the position (0 = start position)
//  30  uint8  rule50      halfmove clock
//  31  uint8  castling    castling rights (1 white short, 2 white long, 4 black short, 8 black long)
struct TrainRecord {
  uint64_t occupancy;
  uint8_t pieces[16];
  int16_t score;
  int8_t result;
  uint8_t stm;
  uint16_t ply;
  uint8_t rule50;
  uint8_t castling;
};
static_assert(sizeof(TrainRecord) == 32, "the record is 32 bytes on disk");

// Board array (64 piece codes) to and from the packed form.
inline void record_pack_board(TrainRecord* r, const uint8_t board[64]) {
  r->occupancy = 0;
  for (int i = 0; i < 16; i++) r->pieces[i] = 0;
  int n = 0;
  for (int s = 0; s < 64; s++)
    if (board[s]) {
      r->occupancy |= uint64_t(1) << s;
      if (n < 32) r->pieces[n / 2] |= uint8_t((board[s] & 15) << (4 * (n & 1)));
      n++;
    }
}

inline void record_unpack_board(const TrainRecord* r, uint8_t board[64]) {
  int n = 0;
  for (int s = 0; s < 64; s++) {
    board[s] = 0;
    if ((r->occupancy >> s) & 1) {
      board[s] = n < 32 ? (r->pieces[n / 2] >> (4 * (n & 1))) & 15 : 0;
      n++;
    }
  }
}

// The record's position as a FEN, written by the engine's FEN writer. The writer reads the board
// array, the side to move, the castling rights and the two counters, which is all a record holds; no
// en-passant square is stored.
inline std::string record_fen(const TrainRecord* r) {
  Position pos{};
  BoardState st{};
  pos.st = &st;
  record_unpack_board(r, pos.board);
  pos.sideToMove = r->stm ? BLACK : WHITE;
  pos.gamePly = r->ply;
  st.castlingRights = r->castling;
  st.rule50 = r->rule50;
  char fen[128];
  pos_fen(&pos, fen);
  return fen;
}

// Why the 32 bytes at r are no record of a position the engine can play from (null when they are
// one); castling rights are left out of the test, since a Chess960 record's rooks may stand anywhere.
inline const char* record_fault(const TrainRecord* r) {
  if (r->stm > 1 || r->result < -1 || r->result > 1 || r->castling > 15) return "a field outside its values";
  TrainRecord plain = *r;
  plain.castling = 0;
  return fen_error(record_fen(&plain).c_str(), 0);
}
