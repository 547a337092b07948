// The precomputed tables every engine of the process shares, filled once before the first engine.
#pragma once

// Fills every precomputed table in the start-up order. Tests and tools call it too.
void engine_init_tables();
