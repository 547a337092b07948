// The opening generator: varied, playable, roughly balanced positions, the same for the same seed and
// index; the "genfens N seed S book <None|file>" command prints them for distributed testing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "search/output.h"

// Starting points read from a book file: one FEN or EPD per line.
struct OpeningBook {
  std::vector<std::string> fens;
  int unreadable = 0;  // lines that are no position the engine can play from
  int tooLong = 0;     // lines longer than MaxBookLine, skipped unread
};
constexpr int MaxBookLine = 1024;

enum BookStatus { BOOK_OK, BOOK_CANNOT_OPEN, BOOK_NOT_A_FILE, BOOK_EMPTY };
// Reads the book at path. Only a regular file is read: a FIFO or a device is refused without
// waiting on it.
BookStatus opening_book_read(OpeningBook* book, const char* path);

// Plies random plies are drawn from this range (inclusive); -1 in both picks the default: 8 or 9 from
// the start position (either side may be to move), 1 to 3 from a book line.
constexpr int MaxRandomPlies = 40;
// The largest number of positions one call may ask for.
constexpr int64_t MaxOpenings = 1000000;

struct OpeningParams {
  uint64_t seed = 0;
  // Positions first .. first + count - 1. Position i depends only on (seed, i), the book and the
  // other parameters, except that a call gives no position twice (a repeat is drawn again).
  uint64_t first = 0;
  int64_t count = 1;
  int minPlies = -1, maxPlies = -1;
  // A kept position's capture-search score (quiescence over the static evaluation, side to move,
  // internal units where PawnValueEg is a pawn) lies within +-balanceBound.
  int balanceBound = 120;
  const OpeningBook* book = nullptr;  // null or empty: from the start position
  // Polled between attempts; a true answer ends the call.
  bool (*cancelled)(void* ctx) = nullptr;
  void* cancelContext = nullptr;
  // Receives each position as it is found, in index order.
  void (*deliver)(void* ctx, uint64_t index, const char* fen) = nullptr;
  void* deliverContext = nullptr;
};

enum OpeningOutcome {
  OPENINGS_DONE,       // every position asked for was delivered
  OPENINGS_SHORT,      // some indices found no position within their attempts
  OPENINGS_CANCELLED,
  OPENINGS_BAD_PARAMS,
  OPENINGS_NO_MEMORY
};
struct OpeningResult {
  OpeningOutcome outcome;
  int64_t found;
};

// Never prints; the caller reports. Thread-safe: every call has its own boards and tables.
OpeningResult generate_openings(const OpeningParams* params);

// The "genfens" command, which the loop runs as a job of the main search thread: its request is read
// first (the arguments after the command word; tokens after the recognised ones, such as a trailing
// "quit", are ignored), then the positions are generated and printed as "info string genfens <FEN>"
// lines, and the outcome is reported.
struct GenfensRequest {
  OpeningParams params;
  OpeningBook book;
};
// Reads the count, the seed and the book; false, with the reason printed on out, when the request
// cannot be served (a bad count or seed, a book that is missing, no regular file or empty).
bool genfens_prepare(const char* args, GenfensRequest* req, Output* out);
// Reports what generate_openings gave for req; true when every position asked for was printed.
bool genfens_report(const GenfensRequest* req, const OpeningResult* result, Output* out);
