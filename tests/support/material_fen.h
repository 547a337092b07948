// Board letters to FEN, and random legal positions of a given material, for the tablebase tests and the tablebase fuzz target
// (which has no test framework, so this header needs none).
#pragma once

#include <random>
#include <string>

#include "position/position.h"

// The FEN of a board given as 64 piece letters (0 for an empty square, a1 first) with side to move:
// no castling, no en passant, fifty-move counter 0.
inline std::string board_fen(const char board[64], Color side) {
  std::string fen;
  for (int r = 7; r >= 0; r--) {
    int empty = 0;
    for (int f = 0; f < 8; f++) {
      char c = board[8 * r + f];
      if (!c) {
        empty++;
        continue;
      }
      if (empty) fen += char('0' + empty);
      empty = 0;
      fen += c;
    }
    if (empty) fen += char('0' + empty);
    if (r) fen += '/';
  }
  fen += side == WHITE ? " w - - 0 1" : " b - - 0 1";
  return fen;
}

// A random legal position with the material of a table name such as "KRPvKR": the first side is White
// unless swapColours, the side to move is random, no castling, no en passant, fifty-move counter 0.
inline std::string random_tb_fen(const std::string& name, std::mt19937_64& rng, bool swapColours) {
  for (;;) {
    char board[64];
    for (char& c : board) c = 0;
    bool black = swapColours;
    for (char letter : name) {
      if (letter == 'v') {
        black = !swapColours;
        continue;
      }
      char pc = black ? char(letter - 'A' + 'a') : letter;
      int sq;
      do {
        sq = int(rng() % 64);
      } while (board[sq] || (letter == 'P' && (sq < 8 || sq >= 56)));
      board[sq] = pc;
    }
    std::string fen = board_fen(board, rng() & 1 ? WHITE : BLACK);
    if (!fen_error(fen.c_str(), 0)) return fen;
  }
}
