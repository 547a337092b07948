// Games as PGN, in the shape distributed-testing match runners write them (the files the training
// converter reads): the usual tags, standard algebraic moves, and after each move a comment
// {score/depth time, n=nodes, sd=seldepth}.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/referee.h"
#include "position/position.h"

// Standard algebraic notation of the legal move m in pos ("Nbd7", "exd6", "e8=Q+", "O-O-O", "Qh7#").
// pos->st + 1 must be a usable state entry: the move is made and taken back to see check and mate.
std::string san_move(Position* pos, Move m);

// One move of a game and what its engine said about it.
struct PgnMove {
  std::string san;
  bool scored = false;  // the engine reported a score
  bool mate = false;    // value is "mate N" (moves, negative when mated), else centipawns
  int value = 0;
  int depth = 0, seldepth = 0;
  int64_t nodes = 0;
  int64_t timeMs = 0;
};

struct PgnGame {
  std::string event = "?", site = "?";
  int round = 1;
  std::string white, black;
  std::string whiteEngine, blackEngine;  // the engines' "id name", when known
  std::string fen;                       // the starting position, empty for the standard one
  bool chess960 = false;
  int64_t startMs = 0, endMs = 0;        // milliseconds since 1970 (UTC)
  std::string timeControl = "-";
  int firstMoveNumber = 1;
  bool blackMovesFirst = false;
  std::vector<PgnMove> moves;
  GameResult result = RESULT_NONE;
  GameEnd end = END_NONE;
  std::string illegalMove;  // the text of the move that ended the game as illegal
};

// The comment's score: "+0.25", "-1.30", "0.00"; a mate as the plies to it, "+M5" or "-M4".
std::string pgn_score(bool mate, int value);
// "1-0", "0-1", "1/2-1/2" or "*".
const char* pgn_result(GameResult result);
// The whole game: tags, a blank line, the moves wrapped at 80 columns with the result, a blank line.
std::string pgn_text(const PgnGame* game);
