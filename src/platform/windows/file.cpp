// Read-only file mapping on Windows: the file opened for shared reading, a read-only mapping object
// of its whole length and one view of all of it.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/windows/handles.h"

// Implements the platform file layer on Win32 handles: mapping and reading whole files, opening
// log and output streams, keeping a locked file, and replacing one file by another durably. Path
// functions look at the attributes or the handle's type first, so that directories, pipes and
// devices are told apart from disk files. A LockedFile comes from locked_file_open, is used
// through the other locked_file functions, which share its one file pointer and so place it before
// each transfer, and ends in locked_file_close. Most failures close what was opened and leave a
// code in errno or a result value.
bool map_file(const char* path, MappedFile* out) {
  *out = MappedFile{nullptr, 0, nullptr};
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errno = int(GetLastError());
    return false;
  }
  DWORD high = 0;
  DWORD low = GetFileSize(file, &high);
  // A low half of 0xFFFFFFFF can also belong to a valid length, so only the last error tells
  // failure from such a size.
  DWORD error = low == INVALID_FILE_SIZE ? GetLastError() : NO_ERROR;
  // The shift binds before the or: high 1 and low 5 give 4294967301 bytes, that is 4 GiB and 5.
  uint64_t size = uint64_t(high) << 32 | low;
  // An empty file cannot be mapped at all; the caller treats it as a damaged file.
  if (error != NO_ERROR || size == 0 || size > SIZE_MAX) {
    CloseHandle(file);
    errno = int(error);
    return false;
  }
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, high, low, nullptr);
  if (!mapping) {
    std::fprintf(stderr, "CreateFileMapping() failed.\n");
    std::exit(1);
  }
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  // Taken before CloseHandle, which may overwrite the thread's last error; it means something only
  // if view is null.
  error = GetLastError();
  // The mapping keeps the file open from here on.
  CloseHandle(file);
  if (!view) {
    CloseHandle(mapping);
    errno = int(error);
    return false;
  }
  out->data = static_cast<const uint8_t*>(view);
  out->size = size_t(size);
  out->mapping = mapping;
  return true;
}

// Null members are skipped and the structure is emptied at the end, so this also accepts one that
// map_file left empty on failure, or a second call.
void unmap_file(MappedFile* file) {
  if (file->data) UnmapViewOfFile(file->data);
  if (file->mapping) CloseHandle(file->mapping);
  *file = MappedFile{nullptr, 0, nullptr};
}

bool file_exists(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// On FileReadOk the caller owns the malloc'ed block in *data. An empty file is also FileReadOk,
// but with null data and size 0, so success must be judged by the result and not by the pointer.
FileReadResult read_regular_file(const char* path, size_t maxSize, unsigned char** data, size_t* size) {
  *data = nullptr;
  *size = 0;
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileCannotOpen;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileNotRegular;
  // Sharing writing too: a log that its writer holds open (a generator at work) is still read.
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FileCannotOpen;
  // Pipes and character devices (CON, NUL, a named pipe) are not files on a disk.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return FileNotRegular;
  }
  LARGE_INTEGER length;
  if (!GetFileSizeEx(file, &length)) {
    CloseHandle(file);
    return FileReadFailed;
  }
  // Compared in 64 bits before any narrowing: a length that passes is at most maxSize, so the
  // conversion to size_t below loses nothing.
  if (uint64_t(length.QuadPart) > maxSize) {
    CloseHandle(file);
    return FileTooLarge;
  }
  if (length.QuadPart == 0) {
    CloseHandle(file);
    return FileReadOk;
  }
  size_t total = size_t(length.QuadPart);
  auto* buf = static_cast<unsigned char*>(std::malloc(total));
  if (!buf) {
    CloseHandle(file);
    return FileOutOfMemory;
  }
  size_t got = 0;
  while (got < total) {
    // ReadFile counts in 32 bits, so large files go in pieces of at most 1 GiB: 2.5 GiB is read as
    // 1, 1 and 0.5. A read of 0 bytes means the file ended earlier than its length said; the loop
    // stops and the short total is reported as FileReadFailed.
    DWORD chunk = total - got > 0x40000000 ? 0x40000000 : DWORD(total - got), n = 0;
    if (!ReadFile(file, buf + got, chunk, &n, nullptr) || n == 0) break;
    got += n;
  }
  CloseHandle(file);
  if (got != total) {
    std::free(buf);
    return FileReadFailed;
  }
  *data = buf;
  *size = total;
  return FileReadOk;
}

FILE* open_log_file(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  // A missing file has no attributes and passes this test, since fopen in append mode creates it.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
  FILE* f = std::fopen(path, "a");
  if (!f) return nullptr;
  // Devices (CON, NUL) and pipes are not files on a disk.
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  if (GetFileType(h) != FILE_TYPE_DISK) {
    // The stream owns the handle underneath, so fclose releases both and h must not be closed
    // separately.
    std::fclose(f);
    return nullptr;
  }
  return f;
}

FILE* open_output_stream(const char* path) {
  // Opening a named pipe never waits: without a free instance of its server CreateFile fails at once.
  HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // The order of the two initializers matters: GetFileAttributesA may replace the error that
    // CreateFileA left.
    DWORD error = GetLastError(), attributes = GetFileAttributesA(path);
    errno = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EISDIR
            : error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND                ? ENOENT
                                                                                             : EACCES;
    return nullptr;
  }
  // Only pipes and devices are written here. OPEN_EXISTING neither creates nor truncates, so a
  // disk file refused at this point is unchanged.
  if (GetFileType(h) == FILE_TYPE_DISK) {
    CloseHandle(h);
    errno = EEXIST;
    return nullptr;
  }
  // No CloseHandle follows on failure, because stream_from_handle takes over the handle in either
  // case.
  return stream_from_handle(h, _O_WRONLY | _O_TEXT, "w");
}

// The open handle is itself the lock: its share mode keeps other writers out until it is closed.
struct LockedFile {
  HANDLE handle;
};

namespace {

// Whether path names the file open under handle. No access is asked, so that a handle sharing reading
// only (a lock's) does not refuse the look.
bool handle_is_file(HANDLE handle, const char* path) {
  BY_HANDLE_FILE_INFORMATION a, b;
  if (!GetFileInformationByHandle(handle, &a)) return false;
  HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(file, &b);
  CloseHandle(file);
  // Volume serial number and file index together identify the file, so two spellings of a path, or
  // two hard links, compare equal where a comparison of names would not.
  return known && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

LockedFile* locked_file_open(const char* path, LockResult* result) {
  *result = LOCK_CANNOT_OPEN;
  DWORD attributes = GetFileAttributesA(path);
  // Asked beforehand because CreateFileA refuses a directory with a plain access error, which
  // would come out as LOCK_CANNOT_OPEN.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *result = LOCK_NOT_REGULAR;
    return nullptr;
  }
  // Other processes may read the file meanwhile but not open it for writing.
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // A conflicting open counts as held elsewhere even if it was made by this same process, as
    // share modes apply to each handle.
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) *result = LOCK_HELD_ELSEWHERE;
    errno = int(error);
    return nullptr;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    *result = LOCK_NOT_REGULAR;
    return nullptr;
  }
  *result = LOCK_TAKEN;
  return new LockedFile{h};
}

bool locked_file_append(LockedFile* f, const void* data, size_t size) {
  LARGE_INTEGER zero{};
  // Reads and truncation move the same file pointer, so each append seeks to the end anew. If a
  // later chunk fails, the chunks already written stay in the file.
  if (!SetFilePointerEx(f->handle, zero, nullptr, FILE_END)) return false;
  const char* p = static_cast<const char*>(data);
  while (size) {
    DWORD chunk = size > 0x40000000 ? 0x40000000 : DWORD(size), n = 0;
    if (!WriteFile(f->handle, p, chunk, &n, nullptr) || n == 0) {
      errno = ENOSPC;
      return false;
    }
    p += n;
    size -= n;
  }
  return true;
}

int64_t locked_file_size(LockedFile* f) {
  LARGE_INTEGER length;
  return GetFileSizeEx(f->handle, &length) ? int64_t(length.QuadPart) : -1;
}

bool locked_file_read_all(LockedFile* f, unsigned char** data, size_t* size) {
  *data = nullptr;
  *size = 0;
  int64_t length = locked_file_size(f);
  // Length 0 is a success with null data; -1, from a failed size query, is a failure.
  if (length <= 0) return length == 0;
  LARGE_INTEGER zero{};
  if (uint64_t(length) > SIZE_MAX || !SetFilePointerEx(f->handle, zero, nullptr, FILE_BEGIN)) return false;
  auto* buf = static_cast<unsigned char*>(std::malloc(size_t(length)));
  if (!buf) return false;
  size_t got = 0;
  while (got < size_t(length)) {
    DWORD chunk = size_t(length) - got > 0x40000000 ? 0x40000000 : DWORD(size_t(length) - got), n = 0;
    if (!ReadFile(f->handle, buf + got, chunk, &n, nullptr) || n == 0) break;
    got += n;
  }
  if (got != size_t(length)) {
    std::free(buf);
    return false;
  }
  *data = buf;
  *size = got;
  return true;
}

// Succeeds only if all size bytes were read. A range that runs past the end of the file returns
// false, and data may then be partly filled.
bool locked_file_read_at(LockedFile* f, int64_t offset, void* data, size_t size) {
  LARGE_INTEGER at;
  at.QuadPart = offset;
  if (!SetFilePointerEx(f->handle, at, nullptr, FILE_BEGIN)) return false;
  auto* p = static_cast<char*>(data);
  for (size_t got = 0; got < size;) {
    DWORD chunk = size - got > 0x40000000 ? 0x40000000 : DWORD(size - got), n = 0;
    if (!ReadFile(f->handle, p + got, chunk, &n, nullptr) || n == 0) return false;
    got += n;
  }
  return true;
}

bool locked_file_truncate(LockedFile* f, int64_t size) {
  int64_t now = locked_file_size(f);
  // SetEndOfFile would also lengthen a file, so larger sizes are refused: with 100 bytes in the
  // file, 60 cuts it to 60 and 150 returns false.
  if (now < 0 || size < 0 || size > now) return false;
  LARGE_INTEGER at;
  at.QuadPart = size;
  return SetFilePointerEx(f->handle, at, nullptr, FILE_BEGIN) && SetEndOfFile(f->handle);
}

void locked_file_close(LockedFile* f) {
  if (!f) return;
  // Closing the handle is what releases the lock.
  CloseHandle(f->handle);
  delete f;
}

bool locked_file_is(LockedFile* f, const char* path) { return f && handle_is_file(f->handle, path); }

void fail_writes_past_size_limit() {}

bool machine_files_available() { return true; }

int console_getc() { return std::fgetc(stdin); }

// Windows runs a SIGINT handler on a separate thread, so the handler works alongside the
// interrupted code. SIGBREAK is Ctrl+Break.
void catch_stop_signals(void (*handler)(int)) {
  std::signal(SIGINT, handler);
  std::signal(SIGTERM, handler);
  std::signal(SIGBREAK, handler);
}

// A locked file is a handle of its own, which never takes the number of a standard stream.
void open_missing_standard_streams() {}

bool stdin_is_file(const char* path) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  // GetStdHandle gives null when the process has no standard input and INVALID_HANDLE_VALUE on
  // failure, so both are ruled out before the handle is used.
  return in && in != INVALID_HANDLE_VALUE && GetFileType(in) == FILE_TYPE_DISK && handle_is_file(in, path);
}

bool own_program_path(char* path, size_t size) {
  const DWORD n = size ? GetModuleFileNameA(nullptr, path, DWORD(size)) : 0;
  // A path that does not fit is cut and its length returned as size. With size 260, a path of 259
  // characters is accepted, while one of 260 or more returns 260 and fails.
  return n > 0 && n < size;
}

namespace {

int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    default: return EIO;
  }
}

}  // namespace

bool locked_file_flush(LockedFile* f) {
  // Appends go straight through WriteFile with no stream buffer in the program, so only the
  // system's cache has to be written out.
  if (FlushFileBuffers(f->handle)) return true;
  errno = errno_of(GetLastError());
  return false;
}

// MOVEFILE_WRITE_THROUGH returns once the move is on the disk, the folder's entry included.
ReplaceResult replace_file_durably(const char* from, const char* to, bool replaceExisting) {
  // FlushFileBuffers needs a handle with write access, although nothing is written through this
  // one.
  HANDLE h = CreateFileA(from, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return errno = errno_of(GetLastError()), REPLACE_CANNOT_FLUSH_FILE;
  // The contents are flushed before the move, so that the new name does not reach the disk ahead
  // of the data it stands for.
  const bool flushed = GetFileType(h) == FILE_TYPE_DISK && FlushFileBuffers(h);
  const DWORD error = flushed ? 0 : GetLastError();
  CloseHandle(h);
  if (!flushed) return errno = errno_of(error), REPLACE_CANNOT_FLUSH_FILE;
  // Without the replace flag the move itself fails on an existing target, so no separate check is
  // needed that another process could slip past. Copying is not allowed either, so a move to
  // another volume ends as REPLACE_CANNOT_RENAME.
  if (!MoveFileExA(from, to, (replaceExisting ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH)) {
    const DWORD moveError = GetLastError();
    errno = errno_of(moveError);
    return !replaceExisting && (moveError == ERROR_ALREADY_EXISTS || moveError == ERROR_FILE_EXISTS)
               ? REPLACE_TARGET_EXISTS
               : REPLACE_CANNOT_RENAME;
  }
  return REPLACE_DONE;
}
