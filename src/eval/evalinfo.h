// Internal to the evaluation: the scratch record of one evaluate call (attack maps, king zones and
// zone counters) and the terms computed from it in their own files.
#pragma once

#include "eval/material.h"
#include "eval/pawns.h"

// Index of attackMap holding the union over all piece types.
constexpr int ALL_PIECES = 0;

struct EvalInfo {
  const MaterialEntry* me;
  PawnEntry* pe;
  ShelterEntry* shelters;  // may be null
  Bitboard attackMap[2][8];
  Bitboard attackMap2[2];  // squares attacked at least twice
  Bitboard mobilityZone[2];
  Bitboard kingZone[2];
  Bitboard pinned[2];
  int zoneAttackerCount[2];
  int zoneAttackerWeight[2];
  int zoneAdjacentHits[2];
};

// The pawn-only king shelter of one colour, cached in the pawn entry by king square and castling
// rights, and in shelters (a table of ShelterTableSize entries, or null) behind it.
Score do_king_safety_white(const Position* pos, PawnEntry* entry, ShelterEntry* shelters = nullptr);
Score do_king_safety_black(const Position* pos, PawnEntry* entry, ShelterEntry* shelters = nullptr);

// Each returns the term of colour Us from Us's point of view; the caller adds White's and
// subtracts Black's.
template <Color Us>
Score evaluate_king(const Position* pos, const EvalInfo* ei);
template <Color Us>
Score evaluate_threats(const Position* pos, const EvalInfo* ei);
template <Color Us>
Score evaluate_passed_pawns(const Position* pos, const EvalInfo* ei);
