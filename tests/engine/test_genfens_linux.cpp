// "genfens" with a book that is no regular file: a device that never ends and a FIFO that nobody
// writes are refused at once, from the command line and inside a session that then goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/run_engine.h"

TEST(GenfensLinux, BooksThatAreNoRegularFileAreRefusedWithoutWaiting) {
  std::string fifo = (std::filesystem::path(::testing::TempDir()) / "genfens_book.fifo").string();
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& book : {std::string("/dev/zero"), fifo, std::string("/tmp")}) {
    EngineRun line = run_engine("", {"genfens 3 seed 1 book " + book}, 20000);
    EXPECT_FALSE(line.timedOut) << book;
    EXPECT_EQ(line.exitCode, 1) << book;
    EXPECT_NE(line.out.find("info string genfens: book " + book + " is not a regular file"), std::string::npos)
        << line.out;
    EngineRun session = run_engine("genfens 3 seed 1 book " + book + "\nisready\n", {}, 20000);
    EXPECT_FALSE(session.timedOut) << book;
    EXPECT_EQ(session.exitCode, 0) << book;
    EXPECT_NE(session.out.find("is not a regular file"), std::string::npos) << session.out;
    EXPECT_NE(session.out.find("readyok"), std::string::npos) << session.out;
    EXPECT_EQ(session.out.find("info string genfens "), std::string::npos) << "a position from " << book;
  }
  std::filesystem::remove(fifo);
}
