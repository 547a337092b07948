// Strict reading of the tools' numeric flags: the whole word a decimal number within its range, or a
// refusal that names the flag. A tool that runs for days must not take "abc" as 0 or wrap 2^32.
#pragma once

#include <cstdint>
#include <cstdio>

// The value of text as a decimal integer in [min, max]; false when text is empty, has anything but an
// optional minus and digits, or lies outside the range.
inline bool parse_whole_number(const char* text, int64_t min, int64_t max, int64_t* value) {
  if (!text) return false;
  const char* p = text;
  bool negative = *p == '-';
  if (negative) p++;
  if (*p < '0' || *p > '9') return false;
  // Accumulated as a negative number, whose range holds the most negative value too.
  int64_t n = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    int digit = *p - '0';
    if (n < (INT64_MIN + digit) / 10) return false;
    n = n * 10 - digit;
  }
  if (*p) return false;
  if (!negative) {
    if (n == INT64_MIN) return false;
    n = -n;
  }
  if (n < min || n > max) return false;
  *value = n;
  return true;
}

// parse_whole_number for flag (as "--nodes"), with the refusal printed as "<tool>: <flag>: ..." on
// standard error.
inline bool parse_flag_number(const char* tool, const char* flag, const char* text, int64_t min, int64_t max,
                              int64_t* value) {
  if (parse_whole_number(text, min, max, value)) return true;
  std::fprintf(stderr, "%s: %s: \"%s\" is not a whole number from %lld to %lld\n", tool, flag, text ? text : "",
               static_cast<long long>(min), static_cast<long long>(max));
  return false;
}
