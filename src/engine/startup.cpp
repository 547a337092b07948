// Start-up order matters: tables are written only here, before the first search thread exists,
// and are read-only afterwards.
#include "engine/startup.h"

#include "core/bitboard.h"
#include "eval/bitbase.h"
#include "eval/material.h"
#include "eval/nnue.h"
#include "eval/pawns.h"
#include "position/position.h"
#include "position/psqt.h"

void engine_init_tables() {
  psqt_init();
  zobrist_init();
  bitboards_init();
  bitbases_init();
  pawn_init();
  endgames_init();
  nnue_init();
}
