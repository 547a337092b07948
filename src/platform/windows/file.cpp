// Read-only file mapping on Windows: the file opened for shared reading, a read-only mapping object
// of its whole length and one view of all of it.
#include <windows.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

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
  DWORD error = low == INVALID_FILE_SIZE ? GetLastError() : NO_ERROR;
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

void unmap_file(MappedFile* file) {
  if (file->data) UnmapViewOfFile(file->data);
  if (file->mapping) CloseHandle(file->mapping);
  *file = MappedFile{nullptr, 0, nullptr};
}

bool file_exists(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

FileReadResult read_regular_file(const char* path, size_t maxSize, unsigned char** data, size_t* size) {
  *data = nullptr;
  *size = 0;
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileCannotOpen;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileNotRegular;
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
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
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
  FILE* f = std::fopen(path, "a");
  if (!f) return nullptr;
  // Devices (CON, NUL) and pipes are not files on a disk.
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  if (GetFileType(h) != FILE_TYPE_DISK) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

bool machine_files_available() { return true; }

int console_getc() { return std::fgetc(stdin); }
