// For in-process search tests: the main search thread and the option defaults, built once.
#pragma once

#include "engine/options.h"
#include "engine/startup.h"

inline void ensure_engine_shell() {
  static bool done = false;
  if (done) return;
  engine_init_shell();
  process_delayed_settings();
  done = true;
}
