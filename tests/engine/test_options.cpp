// "setoption" parsing, the refusals of values an option cannot take, the other names of the tablebase
// options, the debug log, and the deferred settings the options record.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/options.h"
#include "platform/platform.h"
#include "support/engine_shell.h"
#include "support/fifo.h"
#include "support/scratch.h"
#include "support/tablebases.h"

namespace {

void set(CapturedEngine* e, const char* text) {
  std::string copy = text;
  cmd_setoption(e->eng, copy.data());
}

}  // namespace

TEST(Options, DefaultsAndDeferredWishes) {
  CapturedEngine e;
  Engine* eng = e.eng;
  EXPECT_EQ(option_value(eng, OPT_HASH), 16);
  EXPECT_EQ(option_value(eng, OPT_TB_50_MOVE_RULE), 1);
  EXPECT_STREQ(option_string(eng, OPT_TB_PATH), "<empty>");
  EXPECT_EQ(eng->wished.ttSize, 16u);
  EXPECT_EQ(eng->wished.numThreads, 1);
  EXPECT_EQ(eng->settings.ttSize, 0u) << "nothing is allocated before the first isready or go";
  // Four threads where the system runs as many at once.
  const int threads = os_max_threads() < 4 ? os_max_threads() : 4;
  set(&e, ("name Threads value " + std::to_string(threads)).c_str());
  set(&e, "name Hash value 64");
  EXPECT_EQ(eng->wished.numThreads, threads);
  EXPECT_EQ(eng->wished.ttSize, 64u);
}

// A value the option cannot take keeps the old one and says so in one line on standard error, naming
// the option and the value; standard output is left alone.
TEST(Options, ValuesAnOptionCannotTakeAreRefusedAndTheOldOneKept) {
  // The WebAssembly build's memory holds tables of at most 2047 MiB.
  const std::string hashRange = address_space_limit_bytes() ? "outside 1 to 2047" : "outside 1 to 1048576";
  const std::string zeroHash = "\"0\" refused: " + hashRange;
  struct Case {
    const char* text;
    OptionIndex opt;
    int value;         // after the line, from the defaults
    const char* said;  // part of the refusal line, or null when the value is taken
  } cases[] = {
      {"name hash value 64", OPT_HASH, 64, nullptr},             // names match in any case
      {"name   HASH    value   128  ", OPT_HASH, 128, nullptr},  // blanks around name and value
      {"name Hash value 0", OPT_HASH, 16, zeroHash.c_str()},
      {"name Hash value 1048577", OPT_HASH, 16, "outside"},
      {"name Hash value 99999999999999999999", OPT_HASH, 16, "not a whole number"},
      {"name Hash", OPT_HASH, 16, "\"<empty>\" refused: not a whole number"},
      {"name Contempt value -100", OPT_CONTEMPT, -100, nullptr},
      {"name Contempt value +7", OPT_CONTEMPT, 7, nullptr},
      {"name Contempt value -101", OPT_CONTEMPT, 0, "outside -100 to 100"},
      {"name Skill Level value abc", OPT_SKILL_LEVEL, 20, "Skill Level: value \"abc\" refused: not a whole number"},
      {"name Skill Level value", OPT_SKILL_LEVEL, 20, "not a whole number"},
      {"name Skill Level value 3xyz", OPT_SKILL_LEVEL, 20, "\"3xyz\" refused"},
      {"name Skill Level value 3.5", OPT_SKILL_LEVEL, 20, "not a whole number"},
      {"name Skill Level value 3", OPT_SKILL_LEVEL, 3, nullptr},
      {"name Threads value abc", OPT_THREADS, 1, "not a whole number"},
      {"name Ponder value true", OPT_PONDER, 1, nullptr},
      {"name Ponder value TRUE", OPT_PONDER, 0, "Ponder: value \"TRUE\" refused: neither true nor false"},
      {"name Ponder value maybe", OPT_PONDER, 0, "neither true nor false"},
      {"name Nebula50MoveRule value false", OPT_TB_50_MOVE_RULE, 0, nullptr},
      {"name move overhead value 5000", OPT_MOVE_OVERHEAD, 5000, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CapturedEngine e;
    e.take_out();
    set(&e, c.text);
    EXPECT_EQ(option_value(e.eng, c.opt), c.value);
    const std::string err = e.take_err();
    if (c.said) {
      EXPECT_NE(err.find(c.said), std::string::npos) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    } else {
      EXPECT_EQ(err, "");
    }
    EXPECT_EQ(e.take_out(), "");
  }
  // A refused value calls no handler.
  CapturedEngine e;
  set(&e, "name Threads value 0");
  EXPECT_EQ(e.eng->wished.numThreads, 1);
}

TEST(Options, UnknownAndHiddenOptionsAreReported) {
  CapturedEngine e;
  e.eng->options[OPT_NUMA].type = OPT_TYPE_HIDDEN;
  e.eng->options[OPT_LARGE_PAGES].type = OPT_TYPE_HIDDEN;
  const int numaWished = e.eng->wished.numaEnabled, largePagesWished = e.eng->wished.largePages;
  const char* lines[] = {"name NoSuchThing value 3", "", "value 3", "name NUMA value off", "name LargePages value false"};
  const char* names[] = {"NoSuchThing", "", "", "NUMA", "LargePages"};
  for (int i = 0; i < 5; i++) {
    set(&e, lines[i]);
    EXPECT_EQ(e.take_err(), std::string("No such option: ") + names[i] + "\n");
  }
  EXPECT_EQ(e.eng->wished.numaEnabled, numaWished);
  EXPECT_EQ(e.eng->wished.largePages, largePagesWished);
}

// The names GUIs and match runners use for the tablebase options set the very same values, and the
// tables they name are loaded and limited just as through the engine's own names.
TEST(Options, SyzygyNamesSetTheTablebaseOptions) {
  CapturedEngine e;
  Engine* eng = e.eng;
  const std::string listing = e.command("uci");
  const size_t own = listing.find("option name NebulaProbeLimit type spin default 6 min 0 max 6\n");
  const size_t other = listing.find("option name SyzygyPath type string default <empty>\n");
  ASSERT_NE(own, std::string::npos) << listing;
  ASSERT_NE(other, std::string::npos) << listing;
  EXPECT_GT(other, listing.find("option name EvalFile")) << "listed after the other options";
  for (const char* line : {"option name SyzygyProbeDepth type spin default 1 min 1 max 100\n",
                           "option name Syzygy50MoveRule type check default true\n",
                           "option name SyzygyProbeLimit type spin default 6 min 0 max 6\n"})
    EXPECT_NE(listing.find(line), std::string::npos) << line;

  EXPECT_EQ(e.command(std::string("setoption name SyzygyPath value ") + tb_dir()),
            "info string Found " + std::to_string(TbRepoTables) + " tablebases.\n");
  EXPECT_STREQ(option_string(eng, OPT_TB_PATH), tb_dir());
  EXPECT_EQ(TB_max_cardinality(eng->tables), 4);
  struct Case {
    const char* line;
    OptionIndex opt;
    int value;
  } cases[] = {{"name SyzygyProbeDepth value 7", OPT_TB_PROBE_DEPTH, 7},
               {"name syzygy50moverule value false", OPT_TB_50_MOVE_RULE, 0},
               {"name SyzygyProbeLimit value 3", OPT_TB_PROBE_LIMIT, 3},
               {"name NebulaProbeLimit value 4", OPT_TB_PROBE_LIMIT, 4}};
  for (const Case& c : cases) {
    set(&e, c.line);
    EXPECT_EQ(option_value(eng, c.opt), c.value) << c.line;
  }
  EXPECT_EQ(search_options(eng).tbProbeLimit, 4);
  set(&e, "name SyzygyProbeLimit value 9");
  EXPECT_NE(e.take_err().find("SyzygyProbeLimit: value \"9\" refused"), std::string::npos);
  EXPECT_EQ(option_value(eng, OPT_TB_PROBE_LIMIT), 4);

  // A limit of 3 pieces keeps the four-piece root out of the tables; 4 lets it in.
  e.command("position fen 8/8/8/4k3/8/8/2P5/K1Q5 w - - 0 1");
  e.command("setoption name SyzygyProbeLimit value 3");
  std::string out = e.command("go depth 1");
  threads_wait_search_finished(&eng->pool);
  out += e.take_out();
  EXPECT_EQ(eng->pool.ctx.tb.rootInTB, 0) << out;
  e.command("setoption name SyzygyProbeLimit value 4");
  e.command("go depth 1");
  threads_wait_search_finished(&eng->pool);
  EXPECT_EQ(eng->pool.ctx.tb.rootInTB, 1) << e.take_out();
}

// "Debug Log File": every line in and out, each marked with its direction, until the name is emptied;
// a name that cannot be a log is reported and the engine goes on.
TEST(Options, DebugLogFileRecordsBothDirectionsUntilEmptied) {
  const std::string path = scratch_name("vireo_debug_log") + ".txt";
  std::remove(path.c_str());
  {
    CapturedEngine e;
    e.command("setoption name Debug Log File value " + path);
    e.command("isready");
    e.command("position fen 8/8/8/8/8/8/8/8 w - - 0 1");
    e.command("setoption name Debug Log File value");
    e.command("isready");  // no longer logged
  }
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  EXPECT_NE(log.find(">> isready\n"), std::string::npos) << log;
  EXPECT_NE(log.find("<< readyok\n>> position fen"), std::string::npos) << log;
  EXPECT_NE(log.find(">> position fen 8/8/8/8/8/8/8/8 w - - 0 1\n<< info string Invalid FEN: "), std::string::npos)
      << log;
  EXPECT_NE(log.find(">> setoption name Debug Log File value\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("readyok"), log.rfind("readyok")) << "nothing after the log was closed: " << log;
  std::remove(path.c_str());

  const std::string fifo = scratch_name("vireo_debug_log_fifo");
  std::remove(fifo.c_str());
  std::vector<std::string> bad = {::testing::TempDir(), "/nonexistent/dir/log.txt"};
  if (make_fifo(fifo)) bad.push_back(fifo);
  for (const std::string& name : bad) {
    CapturedEngine e;
    EXPECT_EQ(e.command("setoption name Debug Log File value " + name),
              "info string Cannot open the debug log file " + name + "\n");
    const std::string ready = e.command("isready");
    EXPECT_EQ(ready.substr(ready.size() - 8), "readyok\n");
  }
  std::remove(fifo.c_str());
}
