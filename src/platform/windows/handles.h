// A C stream over a Windows file handle, for the file and process layers.
#pragma once

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

// The stream owns the handle from then on; on failure the handle is closed and the result is null.
inline FILE* stream_from_handle(HANDLE h, int flags, const char* mode) {
  int fd = _open_osfhandle(intptr_t(h), flags);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  FILE* f = _fdopen(fd, mode);
  if (!f) _close(fd);
  return f;
}
