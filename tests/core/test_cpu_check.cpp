// The start-up processor check: which of a build's required extensions a processor lacks.
#include <gtest/gtest.h>

#include "core/cpu_check.h"

TEST(CpuCheck, ReportsEveryMissingExtension) {
  struct Case {
    const char* needed;
    const char* present;
    bool ok;
    const char* missing;
  } cases[] = {
      {"", "", true, ""},
      {"", "sse3 popcnt", true, ""},
      {"popcnt", "sse3 popcnt avx2", true, ""},
      {"popcnt bmi bmi2", " sse3 popcnt bmi bmi2", true, ""},
      {"popcnt", "sse3", false, "popcnt"},
      {"popcnt bmi bmi2", "sse3 popcnt", false, "bmi bmi2"},
      {"bmi2", "bmi", false, "bmi2"},          // a name is matched whole, never as a prefix
      {"bmi", "bmi2", false, "bmi"},
      {"sse4.1 sse4.2", "sse4.1", false, "sse4.2"},
  };
  for (const Case& c : cases) {
    char missing[64];
    EXPECT_EQ(cpu_find_missing(c.needed, c.present, missing, sizeof missing), c.ok) << c.needed << " / " << c.present;
    EXPECT_STREQ(missing, c.missing) << c.needed << " / " << c.present;
  }
}

TEST(CpuCheck, OverflowingReportStillFails) {
  char missing[8];
  EXPECT_FALSE(cpu_find_missing("avx512f avx512bw", "", missing, sizeof missing));
}
