// Read-only file mapping, whole-file reading and the file test of the platform layer, on scratch files:
// the whole content is seen, the file stays readable by others while mapped, and what cannot be mapped
// or read is refused -- a FIFO without a writer at once, never by blocking --, outputs that are pipes or
// devices, opened without waiting for a reader, and a file replaced whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cerrno>
#include <iterator>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "support/fifo.h"
#include "support/scratch.h"

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

struct ScratchDir {
  std::filesystem::path root;
  ScratchDir() {
    root = scratch_name("vireo-file");
    std::filesystem::create_directories(root);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::string write(const std::string& name, const std::string& bytes) const {
    std::filesystem::path p = root / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(PlatformFile, MapsTheWholeFileAndSharesItWithOtherReaders) {
  ScratchDir dir;
  std::string bytes;
  // Only the low eight bits remain, giving 7, 38, 69 and so on; as 31 is odd, all 256 byte values
  // occur before the pattern repeats. Zero bytes and line ends are thus part of the content that
  // must survive.
  for (int i = 0; i < 100000; ++i) bytes += char(i * 31 + 7);
  std::string path = dir.write("table.rtbw", bytes);

  MappedFile file;
  ASSERT_TRUE(map_file(path.c_str(), &file));
  ASSERT_NE(file.data, nullptr);
  ASSERT_EQ(file.size, bytes.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data), file.size), bytes);
  // A second mapping and a plain reader get the same bytes while the first mapping lives.
  MappedFile second;
  ASSERT_TRUE(map_file(path.c_str(), &second));
  EXPECT_EQ(second.data[12345], file.data[12345]);
  unmap_file(&second);
  std::ifstream reader(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this line from being parsed as the
  // declaration of a function.
  std::string read((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
  EXPECT_EQ(read, bytes);

  unmap_file(&file);
  EXPECT_EQ(file.data, nullptr);
  EXPECT_EQ(file.size, 0u);
  unmap_file(&file);  // releasing twice is harmless
}

TEST(PlatformFile, RefusesWhatIsNotANonEmptyFile) {
  ScratchDir dir;
  std::string empty = dir.write("empty.rtbw", "");
  std::string missing = (dir.root / "missing.rtbw").string();
  std::string folder = (dir.root / "folder.rtbw").string();
  std::filesystem::create_directories(folder);
  for (const std::string& path : {empty, missing, folder}) {
    // Filled with junk so that the checks below show a refused mapping resetting data and size,
    // rather than leaving what the caller had there.
    MappedFile file{reinterpret_cast<const uint8_t*>(&dir), 99, &dir};
    EXPECT_FALSE(map_file(path.c_str(), &file)) << path;
    EXPECT_EQ(file.data, nullptr) << path;
    EXPECT_EQ(file.size, 0u) << path;
  }
  // An empty file exists although map_file has just refused it: file_exists asks for the kind of
  // file, not whether it can be mapped. A folder, in contrast, does not count.
  EXPECT_TRUE(file_exists(empty.c_str()));
  EXPECT_TRUE(file_exists(dir.write("x.rtbz", "x").c_str()));
  EXPECT_FALSE(file_exists(missing.c_str()));
  EXPECT_FALSE(file_exists(folder.c_str()));
  // Mapping a FIFO nobody writes to is refused at once.
  const std::string fifo = (dir.root / "fifo.rtbw").string();
  // Where no FIFO can be made, this part is left out and the rest of the test still counts.
  if (make_fifo(fifo)) {
    MappedFile file;
    EXPECT_FALSE(map_file(fifo.c_str(), &file));
  }
}

TEST(PlatformFile, ReadsWholeRegularFilesAndRefusesTheRest) {
  ScratchDir dir;
  const std::string bytes(70000, 'v');
  const std::string good = dir.write("net.nnue", bytes);
  unsigned char* data = nullptr;
  size_t size = 0;
  ASSERT_EQ(read_regular_file(good.c_str(), bytes.size(), &data, &size), FileReadOk);
  ASSERT_EQ(size, bytes.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), bytes);
  std::free(data);
  ASSERT_EQ(read_regular_file(dir.write("empty", "").c_str(), 10, &data, &size), FileReadOk);
  EXPECT_EQ(size, 0u);
  // A log that its writer holds open under its lock, appending, is still read (a trainer reads the
  // games log of a generator at work).
  LockResult taken;
  LockedFile* writer = locked_file_open(dir.write("data.bin.games", "0 5 1\n").c_str(), &taken);
  ASSERT_EQ(taken, LOCK_TAKEN);
  ASSERT_TRUE(locked_file_append(writer, "1 7 0\n", 6));
  EXPECT_TRUE(locked_file_flush(writer));  // the holder flushes through its own handle, lock held
  ASSERT_EQ(read_regular_file((dir.root / "data.bin.games").string().c_str(), 100, &data, &size), FileReadOk);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), "0 5 1\n1 7 0\n");
  std::free(data);
#ifndef __EMSCRIPTEN__  // the native tools' question: does this name still lead to the file held?
  EXPECT_TRUE(locked_file_is(writer, (dir.root / "data.bin.games").string().c_str()));
  EXPECT_TRUE(locked_file_is(writer, (dir.root / "." / "data.bin.games").string().c_str()));
  EXPECT_FALSE(locked_file_is(writer, good.c_str()));
  EXPECT_FALSE(locked_file_is(writer, (dir.root / "missing").string().c_str()));
#ifdef __linux__
  const std::string link = (dir.root / "link").string(), named = (dir.root / "data.bin.games").string();
  ASSERT_EQ(symlink(named.c_str(), link.c_str()), 0);
  EXPECT_TRUE(locked_file_is(writer, link.c_str()));
  // Another file under the name since: no longer the one held.
  std::filesystem::rename(dir.write("other", "x"), named);
  EXPECT_FALSE(locked_file_is(writer, named.c_str()));
  EXPECT_FALSE(locked_file_is(writer, link.c_str()));
#endif
#endif
  locked_file_close(writer);

  std::filesystem::create_directories(dir.root / "folder");
  struct Case {
    std::string path;
    size_t maxSize;
    FileReadResult result;
    const char* reason;
  };
  std::vector<Case> cases = {{(dir.root / "missing").string(), 100, FileCannotOpen, "cannot open"},
                             {(dir.root / "folder").string(), 100, FileNotRegular, "not a regular file"},
                             {good, bytes.size() - 1, FileTooLarge, "too large"}};
  const std::string fifo = (dir.root / "fifo").string();
  if (make_fifo(fifo)) cases.push_back({fifo, 100, FileNotRegular, "not a regular file"});
  for (const Case& c : cases) {
    data = reinterpret_cast<unsigned char*>(&dir);
    size = 99;
    EXPECT_EQ(read_regular_file(c.path.c_str(), c.maxSize, &data, &size), c.result) << c.path;
    EXPECT_EQ(data, nullptr) << c.path;
    EXPECT_EQ(size, 0u) << c.path;
    EXPECT_NE(std::string(file_read_reason(c.result)).find(c.reason), std::string::npos) << c.path;
  }
}

// An output named by a user may be a pipe or a device, never a file that the open would change; a FIFO
// that no process reads is refused at once rather than waited on, and one with a reader carries the
// writes.
TEST(PlatformFile, OutputStreamsOpenPipesAndDevicesWithoutWaiting) {
  ScratchDir dir;
  const std::string file = dir.write("games.pgn", "an earlier match\n");
  std::filesystem::create_directories(dir.root / "folder");
  struct Case {
    std::string path;
    int error;
  };
  std::vector<Case> cases = {{(dir.root / "missing").string(), ENOENT},
                             {(dir.root / "folder").string(), EISDIR},
                             {file, EEXIST}};
  const std::string fifo = (dir.root / "fifo").string();
  const bool haveFifo = make_fifo(fifo);
  if (haveFifo) cases.push_back({fifo, ENXIO});
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(open_output_stream(c.path.c_str()), nullptr) << c.path;
    EXPECT_EQ(errno, c.error) << c.path;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.root / "missing")) << "nothing is created";
  EXPECT_EQ(slurp(file), "an earlier match\n") << "nor truncated";
#ifdef _WIN32
  const char* device = "NUL";
#else
  const char* device = "/dev/null";
#endif
  FILE* null = open_output_stream(device);
  ASSERT_NE(null, nullptr);
  EXPECT_TRUE(std::fputs("into the void\n", null) >= 0 && std::fflush(null) == 0);
  std::fclose(null);
#ifdef __linux__
  if (!haveFifo) return;
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  FILE* out = open_output_stream(fifo.c_str());
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(fcntl(fileno(out), F_GETFL) & O_NONBLOCK, 0) << "writes wait for the reader";
  std::fputs("1. e4 e5\n", out);
  std::fclose(out);
  char buf[64];
  const ssize_t n = read(reader, buf, sizeof buf);
  close(reader);
  EXPECT_EQ(std::string(buf, size_t(n > 0 ? n : 0)), "1. e4 e5\n");
#endif
}

// A replace puts the new bytes in place of the old, by a name with a folder or without one; one that
// cannot flush the written file (a FIFO here) or cannot rename it (over a folder) says which step
// failed and leaves the old file as it was, the written one for the caller to remove. One told not to
// replace a file refuses the one it finds there.
TEST(PlatformFile, ReplacesAFileWholeOrLeavesItAsItWas) {
  ScratchDir dir;
  std::string written = dir.write("net.nnue.part1", "new"), target = dir.write("net.nnue", "old");
  ASSERT_EQ(replace_file_durably(written.c_str(), target.c_str()), REPLACE_DONE);
  EXPECT_EQ(slurp(target), "new");
  EXPECT_FALSE(std::filesystem::exists(written));
  {
    const std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(dir.root);
    dir.write("here.part1", "here");
    EXPECT_EQ(replace_file_durably("here.part1", "net.nnue"), REPLACE_DONE);
    std::filesystem::current_path(was);
    EXPECT_EQ(slurp(target), "here");
  }

  std::filesystem::create_directories(dir.root / "folder");
  const std::string inFolder = dir.write("folder/kept", "kept");
  struct Case {
    std::string from, to;
    ReplaceResult result;
    const char* reason;
    bool replaceExisting = true;
  };
  std::vector<Case> cases = {
      {(dir.root / "missing").string(), target, REPLACE_CANNOT_FLUSH_FILE, "cannot flush the written file"},
      {dir.write("x.part1", "x"), (dir.root / "folder").string(), REPLACE_CANNOT_RENAME, "cannot rename"},
      {dir.write("y.part1", "y"), target, REPLACE_TARGET_EXISTS, "not replaced", false}};
  const std::string fifo = (dir.root / "fifo").string();
  if (make_fifo(fifo)) cases.push_back({fifo, target, REPLACE_CANNOT_FLUSH_FILE, "cannot flush the written file"});
  for (const Case& c : cases) {
    EXPECT_EQ(replace_file_durably(c.from.c_str(), c.to.c_str(), c.replaceExisting), c.result) << c.from;
    EXPECT_NE(std::string(replace_result_reason(c.result)).find(c.reason), std::string::npos) << c.from;
    EXPECT_EQ(slurp(target), "here") << c.from;
    EXPECT_EQ(slurp(inFolder), "kept") << c.from;
    if (c.from != (dir.root / "missing").string()) EXPECT_TRUE(std::filesystem::exists(c.from)) << c.from;
  }
}

}  // namespace
