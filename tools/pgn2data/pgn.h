// Games in PGN as a match runner writes them (standard and Chess960, a score comment after every move)
// turned into the data generator's training records, kept and labelled the way the generator keeps them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "datagen/record.h"
#include "position/position.h"

// What became of one game. Only GAME_USED gives records.
enum GameVerdict : int {
  GAME_USED,
  GAME_UNFINISHED,       // result "*"
  GAME_CUT_SHORT,        // a Termination tag saying the game did not end on the board or by adjudication
  GAME_TRUNCATED,        // no result before the next game or the end of the input
  GAME_BAD_MOVE,         // a move that is not legal SAN in its position
  GAME_BAD_FEN,          // a start position the engine cannot play from
  GAME_UNREADABLE,       // text that is not PGN (binary junk, unbalanced brackets, broken tags)
  GAME_RESULT_MISMATCH,  // the Result tag and the result after the moves differ
  GAME_VARIANT,          // a variant other than standard chess and Chess960
  GAME_TOO_LONG,         // more plies than a record can number
  GAME_VERDICTS
};
extern const char* const GameVerdictName[GAME_VERDICTS];

// Longest game converted; longer ones are refused rather than buffered without bound.
constexpr int PgnMaxGamePlies = 8192;
// The generator leaves positions with fewer pieces to the tablebases.
constexpr int PgnDefaultMinPieces = 6;

struct ConvertStats {
  int64_t games = 0;
  int64_t verdicts[GAME_VERDICTS] = {};
  // Positions of used games, and those left out by the generator's filters (first reason that applies).
  int64_t positions = 0;
  int64_t noScore = 0, inCheck = 0, captureOrPromotion = 0, mateScore = 0, fewPieces = 0;
  int64_t scoreOutOfRange = 0;  // a centipawn score at or past the mate bound, which no record holds
  int64_t pastFiftyMoves = 0;   // played once the halfmove clock had reached the fifty-move limit
  int64_t records = 0;
};

// The legal move that the SAN text (suffixes +, #, !, ? allowed; O-O and 0-0 castling) names in pos;
// MOVE_NONE when it names none or more than one, with the reason in *why.
Move san_move(const Position* pos, const char* san, size_t len, const char** why);

// The engine score at the start of a move comment ("+0.25/7 0.004s, n=..." or "-M3/12 ...").
enum CommentScore { SCORE_NONE, SCORE_CP, SCORE_MATE };
CommentScore comment_score(const char* text, size_t len, int* cp);

// A finished game: its verdict (with a detail such as the refused move), the line of the input it
// started on, and its records when it was used.
struct GameReport {
  GameVerdict verdict;
  const char* detail;
  int64_t line;
  const TrainRecord* records;
  int count;
};
using GameSink = void (*)(void* ctx, const GameReport* game);

// The reader works on a stream of bytes in pieces of any size; it keeps a bounded amount of text, so
// huge lines and junk cost time, not memory. Allocate it with pgn_converter_new (it holds a game's
// records and the board's state entries).
struct PgnConverter;
PgnConverter* pgn_converter_new(int minPieces = PgnDefaultMinPieces);
void pgn_converter_delete(PgnConverter* c);
void pgn_feed(PgnConverter* c, const char* data, size_t len, GameSink sink, void* ctx);
// End of one input: a game still open is truncated. The converter then reads a new input.
void pgn_finish(PgnConverter* c, GameSink sink, void* ctx);
const ConvertStats* pgn_stats(const PgnConverter* c);
