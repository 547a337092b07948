// Start-up order matters: tables are written only here, before the first search thread exists,
// and are read-only afterwards.
#include "engine/startup.h"

#include "core/bitboard.h"
#include "engine/numa.h"
#include "engine/options.h"
#include "platform/platform.h"
#include "engine/threads.h"
#include "engine/uci.h"
#include "eval/bitbase.h"
#include "eval/material.h"
#include "eval/pawns.h"
#include "eval/nnue.h"
#include "position/psqt.h"
#include "position/position.h"
#include "search/search.h"
#include "search/tt.h"
#include "tablebases/tbprobe.h"

void engine_init_tables() {
  psqt_init();
  zobrist_init();
  bitboards_init();
  bitbases_init();
  search_init();
  pawn_init();
  endgames_init();
  nnue_init();
}

void engine_init_shell(const char* numaRoot) {
  numa_init(numaRoot);
  if (!numa_avail) settings_without_numa();
  // The main thread exists before any setting is in force, so it starts unbound; once NUMA is enabled
  // the first application of the settings recreates it on its node.
  threads_set_number(1, settings_in_force().numaEnabled != 0);
  if (!numa_avail) option_hide(OPT_NUMA);
  if (!large_pages_available(nullptr)) option_hide(OPT_LARGE_PAGES);
  options_init();
}

void engine_startup() {
  print_engine_info(0);
  engine_init_tables();
  engine_init_shell();
}

void engine_shutdown() {
  threads_set_number(0, false);
  numa_shutdown();
  TB_free();
  options_free();
  tt_free();
}
