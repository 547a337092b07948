// The start-up and shutdown sequences of the engine.
#pragma once

#include "engine/numa.h"

// Fills every precomputed table in the start-up order. Tests call it too.
void engine_init_tables();
// Finds the NUMA nodes of this machine (or below numaRoot), creates the main search thread, hides the
// options whose feature is unavailable and gives every other option its default (tests that search
// call it once after the tables; tests of NUMA discovery give it a scratch device tree).
void engine_init_shell(const char* numaRoot = nullptr);
// The whole start-up sequence of the program, tables included; prints the banner.
void engine_startup();
void engine_shutdown();
