// Start-up order matters: tables are written only here, before the first search thread exists,
// and are read-only afterwards.
#include "engine/startup.h"

#include "core/bitboard.h"
#include "engine/options.h"
#include "engine/threads.h"
#include "engine/uci.h"
#include "eval/bitbase.h"
#include "eval/material.h"
#include "eval/pawns.h"
#include "eval/psqt.h"
#include "position/position.h"
#include "search/search.h"
#include "search/tt.h"
#include "tablebases/tbprobe.h"

namespace {

// NUMA binding and large pages are not wired into the engine yet; until they are, their options stay
// hidden, as on a machine without the feature.
constexpr bool NumaBindingAvailable = false;
constexpr bool LargePagesAvailable = false;

}  // namespace

void engine_init_tables() {
  psqt_init();
  zobrist_init();
  bitboards_init();
  bitbases_init();
  search_init();
  pawn_init();
  endgames_init();
}

void engine_init_shell() {
  threads_set_number(1);
  if (!NumaBindingAvailable) option_hide(OPT_NUMA);
  if (!LargePagesAvailable) option_hide(OPT_LARGE_PAGES);
  options_init();
}

void engine_startup() {
  print_engine_info(0);
  engine_init_tables();
  engine_init_shell();
}

void engine_shutdown() {
  threads_set_number(0);
  TB_free();
  options_free();
  tt_free();
}
