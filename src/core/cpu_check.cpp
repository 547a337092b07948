// The processor check. This file is compiled WITHOUT the build's instruction-set flags and runs from a
// high-priority constructor, before any static constructor or code compiled with those flags.
#include "core/cpu_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef VIREO_CPU_NEEDS
#define VIREO_CPU_NEEDS ""
#endif

namespace {

// Matches whole words only: the length is compared as well as the characters, so "avx" is not
// found in a list that holds just "avx2".
bool has_word(const char* list, const char* word, size_t len) {
  for (const char* p = list; *p;) {
    while (*p == ' ') p++;
    const char* end = p;
    while (*end && *end != ' ') end++;
    if (size_t(end - p) == len && std::strncmp(p, word, len) == 0) return true;
    p = end;
  }
  return false;
}

#if defined(__x86_64__) || defined(__i386__)
// Every extension a variant may be compiled for; the builtin needs each name as a literal.
#define VIREO_FEATURE(name) {name, __builtin_cpu_supports(name) != 0}
void present_features(char* out, size_t outSize) {
  // Fills the data that __builtin_cpu_supports reads; a constructor this early cannot count on it
  // having been set up already.
  __builtin_cpu_init();
  const struct {
    const char* name;
    bool present;
  } table[] = {
      VIREO_FEATURE("sse3"),     VIREO_FEATURE("ssse3"),    VIREO_FEATURE("sse4.1"),
      VIREO_FEATURE("sse4.2"),   VIREO_FEATURE("popcnt"),   VIREO_FEATURE("avx"),
      VIREO_FEATURE("avx2"),     VIREO_FEATURE("fma"),      VIREO_FEATURE("bmi"),
      VIREO_FEATURE("bmi2"),     VIREO_FEATURE("avx512f"),  VIREO_FEATURE("avx512bw"),
      VIREO_FEATURE("avx512dq"), VIREO_FEATURE("avx512vl"), VIREO_FEATURE("avx512cd"),
  };
  out[0] = 0;
  // The 2 covers the separating space and the terminator. A name that does not fit is left out and
  // so counts as absent.
  for (const auto& f : table)
    if (f.present && std::strlen(out) + std::strlen(f.name) + 2 < outSize) {
      std::strcat(out, " ");
      std::strcat(out, f.name);
    }
}
#undef VIREO_FEATURE
#else
// With no names reported, any feature the build lists counts as missing.
void present_features(char* out, size_t) { out[0] = 0; }
#endif

// Priorities up to 100 are reserved for the implementation, so 101 is the earliest available.
__attribute__((constructor(101))) void check_processor() {
  const char* needed = cpu_needed_features();
  if (!*needed) return;
  char present[512], missing[256];
  present_features(present, sizeof present);
  if (cpu_find_missing(needed, present, missing, sizeof missing)) return;
  std::fprintf(stderr, "This Vireo build needs processor instructions this machine lacks (%s); use a build for older processors such as x86-64.\n",
               missing);
  // _Exit runs no exit handlers or static destructors and need not flush streams, hence the
  // explicit flush.
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

const char* cpu_needed_features() { return VIREO_CPU_NEEDS; }

// Returns true if every needed word is present; otherwise out lists the missing ones, separated by
// spaces. outSize must be at least 1 for the terminator.
bool cpu_find_missing(const char* needed, const char* present, char* out, size_t outSize) {
  size_t n = 0;
  bool complete = true;
  out[0] = 0;
  for (const char* p = needed; *p;) {
    while (*p == ' ') p++;
    const char* end = p;
    while (*end && *end != ' ') end++;
    size_t len = size_t(end - p);
    if (len && !has_word(present, p, len)) {
      complete = false;
      // A name too long for the remaining space is dropped from the message, but the result is
      // still false.
      if (n + len + 2 < outSize) {
        if (n) out[n++] = ' ';
        std::memcpy(out + n, p, len);
        // n stays on the terminator, which the next name's space overwrites.
        out[n += len] = 0;
      }
    }
    p = end;
  }
  return complete;
}
