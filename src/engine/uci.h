// The UCI command loop and the pieces of the shell shared by its commands: the line reader, the
// banner, and the game position the loop keeps between commands.
#pragma once

#include <cstddef>
#include <cstdio>

#include "position/position.h"

// Runs the loop on standard input, or the single command formed by the arguments when there are any.
// Returns the exit code: 1 when that single command failed, else 0.
int uci_loop(int argc, char** argv);
// Runs one command line as the loop does (the line is changed in place); false when it was "quit".
bool uci_execute(char* line);

// Prints the start-up banner (what = 0) or the rest of the "id name" reply and the "id author" line (what = 1).
void print_engine_info(int what);

// Reads one line into a growable buffer (a newline is stored, then reading stops; a byte 0xFF ends
// the line without being stored). Returns false at end of input when nothing at all was read.
// A line longer than MaxLineLength is consumed, reported through *tooLong and left empty.
constexpr size_t MaxLineLength = size_t(16) << 20;
struct LineBuffer {
  char* text = nullptr;
  size_t size = 0;
  size_t length = 0;
};
bool read_line(LineBuffer* line, FILE* in, bool* tooLong);
void line_free(LineBuffer* line);

// The game position of the loop, with its history ring.
struct GamePosition;
extern GamePosition* Game;
Position* game_position();
BoardState* game_history();
void game_init();
void game_free();

// Whether "position" and the benchmark read FENs in Chess960 mode ("UCI_Chess960").
int game_chess960();

// "position" and "d".
void cmd_position(char* args);
void cmd_display();
// The legal move of pos whose coordinate text equals str, or MOVE_NONE. A five-character text has its
// promotion letter lowered first.
Move uci_to_move(const Position* pos, char* str);
