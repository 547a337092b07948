// Processor check that runs before anything else in the program: a build whose instructions this
// processor lacks prints one line naming them and exits with code 1 instead of faulting.
#pragma once

#include <cstddef>

// Names (lower case, blank-separated, as in `needed`) of the instruction-set extensions this build was
// compiled for; empty for builds that need nothing beyond their base architecture.
const char* cpu_needed_features();

// Writes into `out` (blank-separated) every name of `needed` that is absent from `present`; returns
// true when none is missing. Both lists are blank-separated names.
bool cpu_find_missing(const char* needed, const char* present, char* out, size_t outSize);
