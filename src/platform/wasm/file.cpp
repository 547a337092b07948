// Files in the WebAssembly builds: the program's own file system (Emscripten's, in memory), which holds
// only what the program wrote itself; "mapping" a file reads it into memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace {

// Opens a regular file for reading; -1 (errno set) for anything else.
int open_regular(const char* path, struct stat* st) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

bool read_all(int fd, unsigned char* buf, size_t length) {
  size_t got = 0;
  while (got < length) {
    ssize_t n = read(fd, buf + got, length - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += size_t(n);
  }
  return true;
}

}  // namespace

bool map_file(const char* path, MappedFile* out) {
  *out = MappedFile{nullptr, 0, nullptr};
  struct stat st;
  int fd = open_regular(path, &st);
  if (fd < 0) return false;
  // An empty file has nothing to map, as on the other systems.
  size_t length = size_t(st.st_size);
  auto* buf = length ? static_cast<unsigned char*>(std::malloc(length)) : nullptr;
  bool ok = buf && read_all(fd, buf, length);
  close(fd);
  if (!ok) {
    std::free(buf);
    return false;
  }
  out->data = buf;
  out->size = length;
  return true;
}

void unmap_file(MappedFile* file) {
  std::free(const_cast<uint8_t*>(file->data));
  *file = MappedFile{nullptr, 0, nullptr};
}

bool file_exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Only a program linked to see the machine's files through Node.js (the test program) sees them.
extern "C" int vireo_machine_files();
bool machine_files_available() { return vireo_machine_files() != 0; }

FileReadResult read_regular_file(const char* path, size_t maxSize, unsigned char** data, size_t* size) {
  *data = nullptr;
  *size = 0;
  int fd = open(path, O_RDONLY);
  if (fd < 0) return FileCannotOpen;
  struct stat st;
  FileReadResult result = FileReadOk;
  if (fstat(fd, &st) != 0)
    result = FileReadFailed;
  else if (!S_ISREG(st.st_mode))
    result = FileNotRegular;
  else if (uint64_t(st.st_size) > maxSize)
    result = FileTooLarge;
  if (result != FileReadOk || st.st_size == 0) {
    close(fd);
    return result;
  }
  size_t length = size_t(st.st_size);
  auto* buf = static_cast<unsigned char*>(std::malloc(length));
  if (!buf) {
    close(fd);
    return FileOutOfMemory;
  }
  const bool ok = read_all(fd, buf, length);
  close(fd);
  if (!ok) {
    std::free(buf);
    return FileReadFailed;
  }
  *data = buf;
  *size = length;
  return FileReadOk;
}

FILE* open_log_file(const char* path) {
  struct stat st;
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) return nullptr;
  return std::fopen(path, "a");
}

FILE* open_regular_file(const char* path, bool* notRegular) {
  if (notRegular) *notRegular = false;
  struct stat st;
  if (stat(path, &st) != 0) return nullptr;
  if (!S_ISREG(st.st_mode)) {
    if (notRegular) *notRegular = true;
    return nullptr;
  }
  return std::fopen(path, "r");
}
