// Read-only file mapping on Linux, with mmap; files locked for one writer, with flock; the signals
// that stop a tool.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

bool map_file(const char* path, MappedFile* out) {
  out->data = nullptr;
  out->size = 0;
  out->mapping = nullptr;
  // Without O_NONBLOCK, opening a FIFO waits for a writer.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    close(fd);
    return false;
  }
  void* p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return false;
  out->data = static_cast<const uint8_t*>(p);
  out->size = size_t(st.st_size);
  return true;
}

void unmap_file(MappedFile* file) {
  if (file->data) munmap(const_cast<uint8_t*>(file->data), file->size);
  file->data = nullptr;
  file->size = 0;
}

bool file_exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

FileReadResult read_regular_file(const char* path, size_t maxSize, unsigned char** data, size_t* size) {
  *data = nullptr;
  *size = 0;
  // Without O_NONBLOCK, opening a FIFO waits for a writer; the type is known only once it is open.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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
  size_t got = 0;
  while (got < length) {
    ssize_t n = read(fd, buf + got, length - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  close(fd);
  // A file that shrank while it was read is as unreadable as one that could not be read at all.
  if (got != length) {
    std::free(buf);
    return FileReadFailed;
  }
  *data = buf;
  *size = length;
  return FileReadOk;
}

FILE* open_log_file(const char* path) {
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* f = fdopen(fd, "a");
  if (!f) close(fd);
  return f;
}

FILE* open_output_stream(const char* path) {
  // O_NONBLOCK makes the open of a FIFO without a reader fail with ENXIO instead of waiting for one.
  int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  int flags = fcntl(fd, F_GETFL);
  int error = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? EEXIST : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (!error && (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) error = errno;
  FILE* f = error ? nullptr : fdopen(fd, "w");
  if (!f) {
    if (!error) error = errno;
    close(fd);
    errno = error;
  }
  return f;
}

struct LockedFile {
  int fd;
};

namespace {

// Whether path (a link followed) names the file open as fd.
bool fd_is_file(int fd, const char* path) {
  struct stat open, named;
  return fstat(fd, &open) == 0 && stat(path, &named) == 0 && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace

LockedFile* locked_file_open(const char* path, LockResult* result) {
  *result = LOCK_CANNOT_OPEN;
  struct stat st;
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    *result = LOCK_NOT_REGULAR;
    return nullptr;
  }
  int fd = open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return nullptr;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *result = LOCK_NOT_REGULAR;
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    if (error == EWOULDBLOCK) *result = LOCK_HELD_ELSEWHERE;
    return nullptr;
  }
  auto* f = new LockedFile{fd};
  *result = LOCK_TAKEN;
  return f;
}

bool locked_file_append(LockedFile* f, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size) {
    ssize_t n = write(f->fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    p += n;
    size -= size_t(n);
  }
  return true;
}

int64_t locked_file_size(LockedFile* f) {
  struct stat st;
  return fstat(f->fd, &st) == 0 ? int64_t(st.st_size) : -1;
}

bool locked_file_read_all(LockedFile* f, unsigned char** data, size_t* size) {
  *data = nullptr;
  *size = 0;
  int64_t length = locked_file_size(f);
  if (length <= 0) return length == 0;
  auto* buf = static_cast<unsigned char*>(std::malloc(size_t(length)));
  if (!buf) return false;
  size_t got = 0;
  while (got < size_t(length)) {
    ssize_t n = pread(f->fd, buf + got, size_t(length) - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  if (got != size_t(length)) {
    std::free(buf);
    return false;
  }
  *data = buf;
  *size = got;
  return true;
}

bool locked_file_read_at(LockedFile* f, int64_t offset, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  for (size_t got = 0; got < size;) {
    ssize_t n = pread(f->fd, p + got, size - got, off_t(offset + int64_t(got)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += size_t(n);
  }
  return true;
}

bool locked_file_truncate(LockedFile* f, int64_t size) {
  int64_t now = locked_file_size(f);
  if (now < 0 || size < 0 || size > now) return false;
  while (ftruncate(f->fd, off_t(size)) != 0)
    if (errno != EINTR) return false;
  return true;
}

void locked_file_close(LockedFile* f) {
  if (!f) return;
  close(f->fd);
  delete f;
}

bool locked_file_is(LockedFile* f, const char* path) { return f && fd_is_file(f->fd, path); }

void fail_writes_past_size_limit() { std::signal(SIGXFSZ, SIG_IGN); }

bool machine_files_available() { return true; }

int console_getc() { return std::fgetc(stdin); }

void catch_stop_signals(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a read of a pipe that waits returns EINTR
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

void open_missing_standard_streams() {
  // open gives the lowest free descriptor: it fills the closed ones among 0, 1 and 2 in turn.
  for (;;) {
    const int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    if (fd > 2) {
      close(fd);
      return;
    }
    fcntl(fd, F_SETFD, 0);  // kept by the engines and runners a tool starts, as a standard stream is
  }
}

bool stdin_is_file(const char* path) {
  struct stat in;
  return fstat(STDIN_FILENO, &in) == 0 && S_ISREG(in.st_mode) && fd_is_file(STDIN_FILENO, path);
}

bool own_program_path(char* path, size_t size) {
  const ssize_t n = size ? readlink("/proc/self/exe", path, size - 1) : -1;
  if (n <= 0 || size_t(n) >= size - 1) return false;
  path[n] = 0;
  return true;
}

namespace {

int fsync_retrying(int fd) {
  int r;
  do r = fsync(fd);
  while (r != 0 && errno == EINTR);
  return r;
}

// A rename that fails with EEXIST when to exists, atomically: no file made there a moment before is lost.
int rename_no_replace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without that rename: a hard link is made only where no name is.
  if (link(from, to) != 0) return -1;
  unlink(from);
  return 0;
}

}  // namespace

bool locked_file_flush(LockedFile* f) { return fsync_retrying(f->fd) == 0; }

ReplaceResult replace_file_durably(const char* from, const char* to, bool replaceExisting) {
  int fd = open(from, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return REPLACE_CANNOT_FLUSH_FILE;
  const int flushed = fsync_retrying(fd), error = errno;
  close(fd);
  if (flushed != 0) return errno = error, REPLACE_CANNOT_FLUSH_FILE;
  if (replaceExisting ? rename(from, to) != 0 : rename_no_replace(from, to) != 0)
    return errno == EEXIST && !replaceExisting ? REPLACE_TARGET_EXISTS : REPLACE_CANNOT_RENAME;
  // The rename is the folder's change: until the folder is flushed, a power loss can undo it.
  std::string folder(to);
  const size_t slash = folder.find_last_of('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return REPLACE_CANNOT_FLUSH_FOLDER;
  const int folderFlushed = fsync_retrying(dir), folderError = errno;
  close(dir);
  // Some file systems cannot flush a folder (EINVAL): they keep its entries by other means.
  if (folderFlushed != 0 && folderError != EINVAL) return errno = folderError, REPLACE_CANNOT_FLUSH_FOLDER;
  return REPLACE_DONE;
}
