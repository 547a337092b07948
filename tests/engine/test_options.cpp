// "setoption" parsing and the deferred settings it records.
#include <gtest/gtest.h>

#include "engine/options.h"

namespace {

// Each test starts from the defaults with nothing else wished for, and gives back the option table
// with every option visible again and at its default.
struct OptionsTest : testing::Test {
  int savedTypes[OPT_COUNT];
  void SetUp() override {
    for (int i = 0; i < OPT_COUNT; i++) savedTypes[i] = options_map[i].type;
    settings_clear_wishes();
    options_init();
  }
  void TearDown() override {
    for (int i = 0; i < OPT_COUNT; i++) options_map[i].type = savedTypes[i];
    settings_clear_wishes();
    options_init();
  }
  void set(const char* text) {
    std::string copy = text;
    cmd_setoption(copy.data());
  }
};

}  // namespace

TEST_F(OptionsTest, DefaultsAndDeferredWishes) {
  EXPECT_EQ(option_value(OPT_HASH), 16);
  EXPECT_EQ(option_value(OPT_TB_50_MOVE_RULE), 1);
  EXPECT_STREQ(option_string(OPT_TB_PATH), "<empty>");
  EXPECT_EQ(settings_wished().ttSize, 16u);
  EXPECT_EQ(settings_wished().numThreads, 1);
  set("name Threads value 4");
  set("name Hash value 64");
  EXPECT_EQ(settings_wished().numThreads, 4);
  EXPECT_EQ(settings_wished().ttSize, 64u);
}

TEST_F(OptionsTest, ParsingEdgeCases) {
  struct Case {
    const char* text;
    OptionIndex opt;
    int value;
  } cases[] = {
      {"name hash value 64", OPT_HASH, 64},               // names match in any case
      {"name   HASH    value   128  ", OPT_HASH, 128},    // blanks around name and value
      {"name Hash value 0", OPT_HASH, 16},                // below the minimum: ignored
      {"name Hash value 1048577", OPT_HASH, 16},          // above the maximum
      {"name Hash value 99999999999999999999", OPT_HASH, 16},
      {"name Hash", OPT_HASH, 16},                        // no value
      {"name Contempt value -100", OPT_CONTEMPT, -100},
      {"name Contempt value -101", OPT_CONTEMPT, 0},
      {"name Threads value abc", OPT_THREADS, 1},         // no number reads as 0, below the minimum
      {"name Ponder value true", OPT_PONDER, 1},
      {"name Ponder value TRUE", OPT_PONDER, 0},          // check values are exact words
      {"name Ponder value maybe", OPT_PONDER, 0},
      {"name Nebula50MoveRule value false", OPT_TB_50_MOVE_RULE, 0},
      {"name move overhead value 5000", OPT_MOVE_OVERHEAD, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    options_init();
    set(c.text);
    EXPECT_EQ(option_value(c.opt), c.value);
  }
  // An ignored value calls no handler.
  options_init();
  set("name Threads value 0");
  EXPECT_EQ(settings_wished().numThreads, 1);
}

TEST_F(OptionsTest, StringValues) {
  set("name Debug Log File value /tmp/some file.log");
  EXPECT_STREQ(option_string(OPT_DEBUG_LOG_FILE), "/tmp/some file.log");
  set("name Debug Log File value");
  EXPECT_STREQ(option_string(OPT_DEBUG_LOG_FILE), "<empty>");
  set("name Debug Log File");
  EXPECT_STREQ(option_string(OPT_DEBUG_LOG_FILE), "<empty>");
}

TEST_F(OptionsTest, UnknownAndHiddenOptionsAreReported) {
  const char* lines[] = {"name NoSuchThing value 3", "", "value 3", "name NUMA value off", "name LargePages value false"};
  const char* names[] = {"NoSuchThing", "", "", "NUMA", "LargePages"};
  option_hide(OPT_NUMA);
  option_hide(OPT_LARGE_PAGES);
  settings_clear_wishes();
  options_init();
  for (int i = 0; i < 5; i++) {
    testing::internal::CaptureStderr();
    set(lines[i]);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("No such option: ") + names[i] + "\n");
  }
  EXPECT_EQ(settings_wished().numaEnabled, 0);
  EXPECT_EQ(settings_wished().largePages, 0);
}
