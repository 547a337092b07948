// The start-up and shutdown sequences of the engine.
#pragma once

// Fills every precomputed table in the start-up order. Tests call it too.
void engine_init_tables();
// Creates the main search thread and gives every option its default (tests that search call it
// once after the tables).
void engine_init_shell();
// The whole start-up sequence of the program, tables included; prints the banner.
void engine_startup();
void engine_shutdown();
