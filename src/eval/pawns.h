// Pawn structure: the per-thread pawn hash entry with everything that depends on the pawns alone
// (structure score, passed pawns, pawn attacks, half-open files, the cached king shelter).
#pragma once

#include "position/position.h"

// 64 bytes, one cache line of a table that starts on one (as the search threads' do): the pawns'
// attacks, cheap to recompute from the board, are not kept.
struct PawnEntry {
  Key key;
  Bitboard passedPawns[2];
  Bitboard pawnAttacksSpan[2];
  Score kingSafety[2];
  Score pawnScore;
  uint8_t kingSquares[2];
  uint8_t castlingRightsCache[2];
  uint8_t semiopenFiles[2];
  uint8_t pawnsOnSquares[2][2];  // [colour][0 light, 1 dark]
  uint8_t asymmetry;
  uint8_t openFiles;
};

static_assert(sizeof(PawnEntry) == 64);

constexpr int PawnTableSize = 16384;

// A second cache of king shelters for the pawn entries' single one per colour, which the king
// stepping to and fro keeps overwriting: the shelter by pawn key, colour, king square and that
// colour's castling rights (a record of them in kingSide, 0 for an empty slot).
struct ShelterEntry {
  Key pawnKey;
  Score score;
  uint16_t kingSide;  // 1 + colour + 2 x king square + 128 x rights
};
constexpr int ShelterTableSize = 4096;

// Bonus of a connected pawn by [opposed][phalanx][two supporters][relative rank]; built by pawn_init.
extern Score Connected[2][2][2][8];

void pawn_init();

// Recomputes every field from the position; the king shelter cache is only invalidated.
void pawn_entry_fill(const Position* pos, PawnEntry* entry);

// The structure score of one colour alone, from its own point of view (the evaluation trace shows
// the two halves of pawnScore with it).
Score pawn_side_score(const Position* pos, Color c);

// The entry of pos in a pawn hash table of PawnTableSize entries, filled when it held another.
inline PawnEntry* pawn_probe(const Position* pos, PawnEntry* table) {
  PawnEntry* e = &table[pos->st->pawnKey & (PawnTableSize - 1)];
  if (e->key != pos->st->pawnKey) pawn_entry_fill(pos, e);
  return e;
}

inline bool semiopen_file(const PawnEntry* e, Color c, File f) { return e->semiopenFiles[c] & (1 << f); }
// Whether c has a half-open file strictly left (leftSide) or strictly right of file f.
inline bool semiopen_side(const PawnEntry* e, Color c, File f, bool leftSide) {
  return e->semiopenFiles[c] & (leftSide ? (1 << f) - 1 : ~((1 << (f + 1)) - 1));
}
inline int pawns_on_same_color_squares(const PawnEntry* e, Color c, Square s) {
  return e->pawnsOnSquares[c][(DarkSquares >> s) & 1];
}
