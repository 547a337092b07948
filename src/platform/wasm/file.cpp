// Files in the WebAssembly builds: the program's own file system (Emscripten's, in memory), which holds
// only what the program wrote itself; "mapping" a file reads it into memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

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
  if (length && !buf) errno = ENOMEM;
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

// Nothing in this file system blocks on opening, so the kind of file is asked first.
FileReadResult read_regular_file(const char* path, size_t maxSize, unsigned char** data, size_t* size) {
  *data = nullptr;
  *size = 0;
  struct stat st;
  if (stat(path, &st) != 0) return FileCannotOpen;
  if (!S_ISREG(st.st_mode)) return FileNotRegular;
  if (uint64_t(st.st_size) > maxSize) return FileTooLarge;
  if (st.st_size == 0) return FileReadOk;
  MappedFile whole;
  if (!map_file(path, &whole)) return errno == ENOMEM ? FileOutOfMemory : FileReadFailed;
  *data = const_cast<uint8_t*>(whole.data);
  *size = whole.size;
  return FileReadOk;
}

FILE* open_log_file(const char* path) {
  struct stat st;
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) return nullptr;
  return std::fopen(path, "a");
}

FILE* open_output_stream(const char* path) {
  // The program's own file system holds no FIFO; only its devices are opened here.
  struct stat st;
  if (stat(path, &st) != 0) return nullptr;
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    errno = S_ISREG(st.st_mode) ? EEXIST : EISDIR;
    return nullptr;
  }
  return std::fopen(path, "w");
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

// A WebAssembly program has its file system to itself, so the lock is the program's own: a second
// open of a file it holds is refused as one held elsewhere. (The test program sees the machine's files
// through Node.js, which has no lock between processes.) The file is a stream of the C library.
struct LockedFile {
  FILE* file;
  std::string path;
};

namespace {
std::set<std::string> heldFiles;
}

LockedFile* locked_file_open(const char* path, LockResult* result) {
  *result = LOCK_CANNOT_OPEN;
  struct stat st;
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    *result = LOCK_NOT_REGULAR;
    return nullptr;
  }
  FILE* file = std::fopen(path, "a+b");
  if (!file) return nullptr;
  char* real = realpath(path, nullptr);
  std::string key = real ? real : path;
  std::free(real);
  if (heldFiles.count(key)) {
    std::fclose(file);
    *result = LOCK_HELD_ELSEWHERE;
    return nullptr;
  }
  heldFiles.insert(key);
  *result = LOCK_TAKEN;
  return new LockedFile{file, key};
}

// A stream open for update needs a seek between a read and a write.
bool locked_file_append(LockedFile* f, const void* data, size_t size) {
  return std::fseek(f->file, 0, SEEK_END) == 0 && std::fwrite(data, 1, size, f->file) == size &&
         std::fflush(f->file) == 0;
}

int64_t locked_file_size(LockedFile* f) {
  struct stat st;
  return std::fflush(f->file) == 0 && fstat(fileno(f->file), &st) == 0 ? int64_t(st.st_size) : -1;
}

bool locked_file_read_all(LockedFile* f, unsigned char** data, size_t* size) {
  *data = nullptr;
  *size = 0;
  const int64_t length = locked_file_size(f);
  if (length <= 0) return length == 0;
  auto* buf = static_cast<unsigned char*>(std::malloc(size_t(length)));
  // Reads start where they are put; writes in append mode go to the end whatever the position.
  if (!buf || std::fseek(f->file, 0, SEEK_SET) != 0 || std::fread(buf, 1, size_t(length), f->file) != size_t(length)) {
    std::free(buf);
    return false;
  }
  *data = buf;
  *size = size_t(length);
  return true;
}

bool locked_file_truncate(LockedFile* f, int64_t size) {
  const int64_t now = locked_file_size(f);
  return now >= 0 && size >= 0 && size <= now && ftruncate(fileno(f->file), off_t(size)) == 0;
}

void locked_file_close(LockedFile* f) {
  if (!f) return;
  heldFiles.erase(f->path);
  std::fclose(f->file);
  delete f;
}

// The files live in memory (the page's, or Node.js's file layer, whose fsync fails): handing the
// buffered bytes over is all there is to do.
bool locked_file_flush(LockedFile* f) { return std::fflush(f->file) == 0; }

// There is no file-size limit to run into.
void fail_writes_past_size_limit() {}

// The file system is the page's (or Node.js's) memory: there is no disk to flush. A written file that
// cannot be opened still fails at the first step, as on the other systems.
ReplaceResult replace_file_durably(const char* from, const char* to, bool replaceExisting) {
  std::FILE* written = std::fopen(from, "rb");
  if (!written) return REPLACE_CANNOT_FLUSH_FILE;
  std::fclose(written);
  // One program runs at a time here: a check before the rename is enough.
  if (!replaceExisting && file_exists(to)) return errno = EEXIST, REPLACE_TARGET_EXISTS;
  return std::rename(from, to) == 0 ? REPLACE_DONE : REPLACE_CANNOT_RENAME;
}
