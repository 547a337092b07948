// The referee of the tools' games (the match runner's and the data generator's): its own board with
// every move checked for legality, the end of the game by the rules or a ply cap, adjudication by the
// scores the engines report or by the tablebases, and the players' clocks.
#pragma once

#include <cstdint>
#include <string>

#include "position/position.h"
#include "tablebases/tbprobe.h"

// The most plies a game can run to from its starting position (the referee's state array).
constexpr int MaxGamePlies = 1024;
// A mate the engine reports, as a score in centipawns for adjudication.
constexpr int MateScoreCp = 32000;

enum GameResult { RESULT_NONE, RESULT_WHITE_WINS, RESULT_BLACK_WINS, RESULT_DRAW };

enum GameEnd {
  END_NONE,
  END_MATE,
  END_STALEMATE,
  END_FIFTY_MOVES,
  END_REPETITION,            // the third occurrence of a position
  END_INSUFFICIENT_MATERIAL,
  END_PLY_CAP,               // a draw
  END_ADJUDICATED_WIN,
  END_ADJUDICATED_DRAW,
  END_TABLEBASES,            // the tables' result, once the position is in them
  END_TIME,                  // the side to move ran out of time
  END_ILLEGAL_MOVE,          // the side to move answered with a move it may not play
  END_ENGINE_FAILED          // the side to move's engine ended or stopped answering
};

// A win is adjudicated once the score has been at least winScore (centipawns, White's point of view)
// for the same side in winPlies consecutive reports; a draw once it has stayed within drawScore in
// drawPlies consecutive reports made at or after ply drawFromPly. A plies count of 0 turns a rule off.
struct Adjudication {
  int winScore = 1000, winPlies = 0;
  int drawScore = 10, drawPlies = 0, drawFromPly = 80;
};

struct Referee {
  Position pos;
  BoardState states[MaxGamePlies + 1];  // contiguous from the starting position: the repetition test walks it
  char startFen[128];
  bool fromStartPosition;
  int startPly;  // game ply of the starting position
  int plies;     // played since
  int plyCap;    // plies after which the game is drawn
  std::string moveText;  // " e2e4 e7e5 ...", for "position ... moves"
  Adjudication adjudication;
  int winRun, drawRun;  // consecutive reports for the adjudication rules; a win run is signed (White +)
  TbRegistry* tables;     // null: no adjudication by the tablebases
  bool tbUse50MoveRule;
  bool timed;
  int64_t clockMs[2], incMs;  // by colour
  GameEnd end;
  GameResult result;
};

// Sets up a game from fen (null: the start position; the start position's FEN counts as that too),
// in Chess960 when asked. The game is drawn after plyCap plies from there (0, or more than the state
// array holds: after MaxGamePlies). No adjudication and no clock until they are set.
void referee_start(Referee* r, const char* fen, int plyCap, bool chess960 = false);
void referee_set_adjudication(Referee* r, const Adjudication& rules);
// Ends the game with the tables' result once the position has no castling rights and no more pieces than
// the largest table: the result of the position's best root move as the engine ranks them before a
// search, so that with use50MoveRule a win the fifty-move rule spoils and a loss it saves are draws.
// Where a probe fails (a table is missing) the game goes on. The tables' distance cache belongs to one
// thread: only that thread may call referee_check_end.
void referee_set_tablebases(Referee* r, TbRegistry* tables, bool use50MoveRule);
void referee_set_clock(Referee* r, int64_t baseMs, int64_t incMs);

inline int referee_game_ply(const Referee* r) { return r->startPly + r->plies; }
inline Color referee_side_to_move(const Referee* r) { return r->pos.sideToMove; }
// "position startpos moves ..." or "position fen <FEN> moves ..." for the game so far.
std::string referee_position_command(const Referee* r);
// "go wtime .. btime .. winc .. binc .." from the clocks.
std::string referee_go_command(const Referee* r);

// The legal move of the current position with this coordinate text, or MOVE_NONE.
Move referee_legal_move(const Referee* r, const std::string& text);
// The score the side to move's engine reported for the move it is about to play (centipawns from its
// own point of view; a mate as +-MateScoreCp), for adjudication.
void referee_report_score(Referee* r, int moverScoreCp);
// Plays a move that referee_legal_move returned.
void referee_play(Referee* r, Move m);
// Charges the side to move's clock with usedMs and adds the increment; false, with the game lost on
// time, when the flag has fallen. Time left is read from clockMs.
bool referee_charge_time(Referee* r, int64_t usedMs);
// Ends the game against loser (END_TIME, END_ILLEGAL_MOVE or END_ENGINE_FAILED).
void referee_forfeit(Referee* r, GameEnd why, Color loser);
// Decides whether the game has ended, by the rules, the ply cap or adjudication, and records it in
// r->end and r->result; END_NONE while it goes on.
GameEnd referee_check_end(Referee* r);

// Short name of an end for logs ("mate", "fifty moves", ...).
const char* game_end_name(GameEnd end);
