// The UCI command loop and the pieces of the shell shared by its commands: the line reader, the
// banner, and the commands on the game position an engine keeps between commands.
#pragma once

#include <cstddef>
#include <cstdio>

#include "position/position.h"
#include "search/output.h"

struct Engine;

// Runs the loop of eng on standard input, or the single command formed by the arguments when there are
// any. Returns the exit code of the program: 0, or 1 when the command of the arguments failed.
int uci_loop(Engine* eng, int argc, char** argv);

// Prints the start-up banner (what = 0) or the rest of the "id name" reply and the "id author" line (what = 1).
void print_engine_info(Output* out, int what);

// Reads one line into a growable buffer (a newline is stored, then reading stops; a byte 0xFF ends
// the line without being stored); stdin is the console of the platform layer. Returns false at end of input when nothing at all was read.
// A line longer than MaxLineLength is consumed, reported through *tooLong and left empty.
constexpr size_t MaxLineLength = size_t(16) << 20;
struct LineBuffer {
  char* text = nullptr;
  size_t size = 0;
  size_t length = 0;
};
bool read_line(LineBuffer* line, FILE* in, bool* tooLong);
void line_free(LineBuffer* line);

// The game position: set to the start position, "position" and "d".
void game_init(Engine* eng);
void cmd_position(Engine* eng, char* args);
void cmd_display(Engine* eng);
// The legal move of pos whose coordinate text equals str, or MOVE_NONE. A five-character text has its
// promotion letter lowered first.
Move uci_to_move(const Position* pos, char* str);
