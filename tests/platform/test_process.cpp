// The child processes of the platform layer, with the engine as the child: lines both ways through the
// pipes, standard error merged or discarded, reads that wait no longer than asked, exit codes, kills,
// and the regular-file test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// Puts the engine's path in front of the arguments and the null pointer that ends the list behind
// them. The result may be null, and a child that did start must be given to child_release by the
// caller.
ChildProcess* start(const std::vector<const char*>& args, ChildErrors errors = CHILD_ERRORS_MERGED) {
  std::vector<const char*> argv{VIREO_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(nullptr);
  return child_start_piped(argv.data(), errors);
}

bool send(ChildProcess* c, const std::string& text) { return child_write(c, text.data(), text.size()); }

// Everything the child writes until want appears (true) or the output ends or 20 s pass (false).
bool read_until(ChildProcess* c, const std::string& want, std::string* out) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buf[4096];
  // The whole collected text is searched on each round, so a match split over two reads is still
  // found. Text left in out by an earlier call counts too: a caller that waits for the same answer
  // again needs an empty string.
  while (out->find(want) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // A read waits at most 100 ms, so the deadline is looked at often even if the child stays
    // silent. Zero means nothing has arrived yet and appends nothing; a negative value means no
    // more output will come.
    long n = child_read(c, buf, sizeof buf, 100);
    if (n < 0) return false;
    out->append(buf, size_t(n));
  }
  return true;
}

long long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

TEST(PlatformProcess, PipesCarryLinesBothWaysAndStandardErrorGoesWhereAsked) {
  for (ChildErrors errors : {CHILD_ERRORS_MERGED, CHILD_ERRORS_DISCARDED}) {
    ChildProcess* c = start({}, errors);
    ASSERT_NE(c, nullptr);
    // The engine complains about an unknown option on its standard error.
    ASSERT_TRUE(send(c, "setoption name Nonsense value 1\nisready\n"));
    std::string out;
    ASSERT_TRUE(read_until(c, "readyok\n", &out)) << out;
    EXPECT_EQ(out.find('\r'), std::string::npos) << "lines end in a bare newline";
    // The engine answers isready after it has handled the setoption line, so the complaint would
    // already be in out by now. Comparing the two truth values tests both modes: the text must be
    // there when merged and must be missing when discarded.
    EXPECT_EQ(out.find("No such option: Nonsense") != std::string::npos, errors == CHILD_ERRORS_MERGED) << out;
    ASSERT_TRUE(send(c, "quit\n"));
    // Waiting for text that does not come reads the remaining output up to its end.
    EXPECT_FALSE(read_until(c, "never printed", &out)) << "the output ends with the child";
    // A start value that is neither an expected exit code nor the -1 of a killed child, so the
    // check shows that child_wait stored the code.
    int code = -2;
    EXPECT_TRUE(child_wait(c, 20000, &code));
    EXPECT_EQ(code, 0);
    child_release(c);
  }
}

TEST(PlatformProcess, ReadsWaitNoLongerThanAskedAndAKilledChildIsGone) {
  ChildProcess* c = start({});
  ASSERT_NE(c, nullptr);
  std::string out;
  ASSERT_TRUE(send(c, "isready\n"));
  // The answer has to be read first; otherwise the timed read below would return it at once
  // instead of waiting.
  ASSERT_TRUE(read_until(c, "readyok\n", &out)) << out;
  char buf[256];
  auto t0 = std::chrono::steady_clock::now();
  // Zero is the result of a read that ran out of time while the child lives, as opposed to the
  // negative value at the end of output.
  EXPECT_EQ(child_read(c, buf, sizeof buf, 200), 0) << "the engine says nothing unasked";
  long long waited = elapsed_ms(t0);
  // The bounds are wide on purpose: the lower one allows for coarse timers, the upper one for a
  // busy machine.
  EXPECT_GE(waited, 150);
  EXPECT_LT(waited, 10000);
  int code = -2;
  // A wait that runs out of time returns false and leaves the child running, so it can be waited
  // for again.
  EXPECT_FALSE(child_wait(c, 50, &code)) << "it still waits for input";
  child_kill(c);
  // With a wait of 0 ms this holds only if child_kill returns after the child has really ended. A
  // killed child reports -1 instead of an exit code of its own.
  EXPECT_TRUE(child_wait(c, 0, &code));
  EXPECT_EQ(code, -1);
  // A write to a child that has gone fails; it does not end the writer.
  EXPECT_FALSE(send(c, std::string(1 << 20, '\n')));
  EXPECT_FALSE(read_until(c, "never printed", &out));
  child_release(c);
}

TEST(PlatformProcess, ExitCodesComeThroughAndMissingProgramsDoNotStart) {
  struct Case {
    std::vector<const char*> args;
    int code;
  } cases[] = {
      {{"genfens", "1", "seed", "5", "book", "None"}, 0},
      {{"genfens", "1", "seed", "x", "book", "None"}, 1},
  };
  for (const Case& k : cases) {
    ChildProcess* c = start(k.args);
    ASSERT_NE(c, nullptr);
    std::string out;
    // Reads the output to its end before waiting, since a child that fills the pipe would block
    // and not exit. The result does not matter here; the text is kept for the failure messages.
    read_until(c, "never printed", &out);
    int code = -2;
    EXPECT_TRUE(child_wait(c, 20000, &code)) << out;
    EXPECT_EQ(code, k.code) << out;
    child_release(c);
  }
  const char* missing[] = {"/nonexistent/vireo-no-such-program", nullptr};
  // A program that cannot be started is reported by the start call itself, not by a child that
  // exits with an error code.
  EXPECT_EQ(child_start_piped(missing, CHILD_ERRORS_MERGED), nullptr);
  // Releasing null is allowed, so cleanup code needs no check after a failed start.
  child_release(nullptr);
}

TEST(PlatformProcess, OnlyRegularFilesOpenForReading) {
  std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "vireo-open-regular";
  std::filesystem::create_directories(dir);
  std::string file = (dir / "book.epd").string();
  std::ofstream(file) << "line one\nline two\n";
  // Starts as true so that the successful open is seen to set it to false.
  bool notRegular = true;
  FILE* f = open_regular_file(file.c_str(), &notRegular);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(notRegular);
  char line[64];
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "line one\n");
  // Closed before the directory is removed, because Windows can refuse to delete a file that is
  // still open.
  std::fclose(f);
  EXPECT_EQ(open_regular_file(dir.string().c_str(), &notRegular), nullptr);
  EXPECT_TRUE(notRegular) << "a directory";
  // The directory case has left notRegular true, so this call must write false even though it
  // fails. The flag lets a caller tell a missing file from one of the wrong kind.
  EXPECT_EQ(open_regular_file((dir / "missing").string().c_str(), &notRegular), nullptr);
  EXPECT_FALSE(notRegular) << "a missing file is not a file of another kind";
  std::filesystem::remove_all(dir);
}
