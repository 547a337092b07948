// Start-up order matters: tables are written only here, before the first search thread exists,
// and are read-only afterwards.
#include "engine/startup.h"

#include "core/bitboard.h"
#include "engine/uci.h"
#include "eval/psqt.h"
#include "position/position.h"
#include "tablebases/tbprobe.h"

void engine_init_tables() {
  psqt_init();
  zobrist_init();
  bitboards_init();
}

void engine_startup() {
  print_engine_info(0);
  engine_init_tables();
}

void engine_shutdown() { TB_free(); }
