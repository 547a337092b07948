// The opening generator: varied, playable, roughly balanced positions, the same for the same seed and
// index; the "genfens N seed S book <None|file>" command prints them for distributed testing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// The "genfens" command; args is the text after the command word, and tokens after the recognised
// ones (a trailing "quit") are ignored. Prints the positions as "info string genfens <FEN>" lines and
// any problem as an "info string genfens: ..." line; true when every position asked for was printed.
bool genfens(const char* args);
