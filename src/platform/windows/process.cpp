// Child processes on Windows: CreateProcess with inherited pipe or file handles; a pipe is read with a
// time limit by looking at what it holds before reading. And the regular-file test by handle type.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <chrono>

#include "platform/platform.h"
#include "platform/windows/handles.h"

struct ChildProcess {
  HANDLE process = nullptr;
  HANDLE toChild = nullptr;
  HANDLE fromChild = nullptr;
  bool ended = false;
  int exitCode = -1;
  bool heldReturn = false;  // a carriage return ended the last read; the next byte decides its fate
};

namespace {

// A child inherits every inheritable handle that exists while it is created, so the handles meant for
// one child are made, passed and closed under this lock: two threads starting children at once would
// otherwise hand each other's pipe ends to both, and a pipe would stay open after its child ended.
SRWLOCK StartLock = SRWLOCK_INIT;

// One argument as the C runtime of the child splits its command line: quoted when it holds blanks or
// quotes, with the backslashes before a quote doubled.
void append_quoted(char** out, char* end, const char* arg) {
  auto put = [&](char c) {
    if (*out < end) *(*out)++ = c;
  };
  bool plain = *arg != 0;
  for (const char* p = arg; *p; p++) plain = plain && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\v' && *p != '"';
  if (plain) {
    for (const char* p = arg; *p; p++) put(*p);
    return;
  }
  put('"');
  size_t backslashes = 0;
  for (const char* p = arg; *p; p++) {
    if (*p == '\\') {
      ++backslashes;
      continue;
    }
    if (*p == '"') backslashes = backslashes * 2 + 1;
    for (; backslashes; backslashes--) put('\\');
    put(*p);
  }
  for (backslashes *= 2; backslashes; backslashes--) put('\\');
  put('"');
}

// Starts argv with the three standard handles given (all inheritable); the caller closes its copies.
ChildProcess* spawn(const char* const* argv, HANDLE in, HANDLE out, HANDLE err) {
  size_t length = 1;
  for (const char* const* a = argv; *a; a++) length += 3 + 2 * lstrlenA(*a);
  char* line = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, length));
  if (!line) return nullptr;
  char* p = line;
  for (const char* const* a = argv; *a; a++) {
    if (a != argv) *p++ = ' ';
    append_quoted(&p, line + length - 1, *a);
  }
  *p = 0;
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION info;
  BOOL started = CreateProcessA(argv[0], line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
  HeapFree(GetProcessHeap(), 0, line);
  if (!started) return nullptr;
  CloseHandle(info.hThread);
  auto* child = new ChildProcess;
  child->process = info.hProcess;
  return child;
}

SECURITY_ATTRIBUTES inheritable() {
  SECURITY_ATTRIBUTES sa;
  sa.nLength = sizeof sa;
  sa.lpSecurityDescriptor = nullptr;
  sa.bInheritHandle = TRUE;
  return sa;
}

void close_handle(HANDLE* h) {
  if (*h && *h != INVALID_HANDLE_VALUE) CloseHandle(*h);
  *h = nullptr;
}

}  // namespace

ChildProcess* child_start_piped(const char* const* argv, ChildErrors errors) {
  SECURITY_ATTRIBUTES sa = inheritable();
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr, errWrite = nullptr;
  AcquireSRWLockExclusive(&StartLock);
  ChildProcess* child = nullptr;
  if (CreatePipe(&inRead, &inWrite, &sa, 0) && CreatePipe(&outRead, &outWrite, &sa, 0)) {
    // The parent's ends stay with the parent, or the child would hold its own input open.
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    if (errors == CHILD_ERRORS_DISCARDED)
      errWrite = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    if (errWrite != INVALID_HANDLE_VALUE) child = spawn(argv, inRead, outWrite, errWrite ? errWrite : outWrite);
  }
  close_handle(&inRead);
  close_handle(&outWrite);
  close_handle(&errWrite);
  ReleaseSRWLockExclusive(&StartLock);
  if (!child) {
    close_handle(&inWrite), close_handle(&outRead);
    return nullptr;
  }
  child->toChild = inWrite;
  child->fromChild = outRead;
  return child;
}

ChildProcess* child_start_with_files(const char* const* argv, const char* inPath, const char* outPath,
                                     const char* errPath) {
  SECURITY_ATTRIBUTES sa = inheritable();
  constexpr DWORD Share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  AcquireSRWLockExclusive(&StartLock);
  HANDLE in = CreateFileA(inPath, GENERIC_READ, Share, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE out = CreateFileA(outPath, GENERIC_WRITE, Share, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE err = CreateFileA(errPath, GENERIC_WRITE, Share, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ChildProcess* child = nullptr;
  if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE)
    child = spawn(argv, in, out, err);
  close_handle(&in), close_handle(&out), close_handle(&err);
  ReleaseSRWLockExclusive(&StartLock);
  return child;
}

bool child_write(ChildProcess* child, const char* data, size_t size) {
  if (!child->toChild) return false;
  size_t done = 0;
  while (done < size) {
    DWORD n = 0;
    if (!WriteFile(child->toChild, data + done, DWORD(size - done), &n, nullptr) || n == 0) return false;
    done += n;
  }
  return true;
}

void child_close_input(ChildProcess* child) { close_handle(&child->toChild); }

namespace {

// Reads once from the pipe, waiting up to the deadline for data: bytes read, 0 on time-out, -1 at end.
long read_pipe(ChildProcess* child, char* buf, size_t size, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    DWORD available = 0;
    // Fails once the child's end is closed and everything it wrote has been read.
    if (!PeekNamedPipe(child->fromChild, nullptr, 0, nullptr, &available, nullptr)) return -1;
    if (available > 0) {
      DWORD n = 0;
      DWORD want = available < size ? available : DWORD(size);
      if (!ReadFile(child->fromChild, buf, want, &n, nullptr) || n == 0) return -1;
      return long(n);
    }
    if (std::chrono::steady_clock::now() >= deadline) return 0;
    Sleep(1);
  }
}

}  // namespace

long child_read(ChildProcess* child, char* buf, size_t size, int timeoutMs) {
  if (!child->fromChild || size < 2) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Room for the carriage return held back from the last read, should the next byte not be a newline.
  long n = read_pipe(child, buf + 1, size - 1, deadline);
  if (n < 0) {
    close_handle(&child->fromChild);
    if (!child->heldReturn) return -1;
    child->heldReturn = false;
    buf[0] = '\r';
    return 1;
  }
  if (n == 0) return 0;
  // Text-mode output ends lines with CR LF: keep the LF alone, and hold a CR that ends the data.
  const char* in = buf + 1;
  const char* end = in + n;
  char* out = buf;
  if (child->heldReturn && *in != '\n') *out++ = '\r';
  child->heldReturn = false;
  for (; in < end; ++in) {
    if (*in != '\r') {
      *out++ = *in;
    } else if (in + 1 == end) {
      child->heldReturn = true;
    } else if (in[1] != '\n') {
      *out++ = '\r';
    }
  }
  return long(out - buf);
}

bool child_wait(ChildProcess* child, int timeoutMs, int* exitCode) {
  if (!child->ended) {
    if (WaitForSingleObject(child->process, DWORD(timeoutMs < 0 ? 0 : timeoutMs)) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    GetExitCodeProcess(child->process, &code);
    child->ended = true;
    // Codes from 0xC0000000 up are the system's reports of a crash, not an exit code the program chose.
    child->exitCode = code >= 0xC0000000u ? -1 : int(code);
  }
  *exitCode = child->exitCode;
  return true;
}

void child_kill(ChildProcess* child) {
  if (child->ended) return;
  TerminateProcess(child->process, 1);
  WaitForSingleObject(child->process, INFINITE);
  child->ended = true;
  child->exitCode = -1;
}

void child_release(ChildProcess* child) {
  if (!child) return;
  child_kill(child);
  close_handle(&child->process);
  close_handle(&child->toChild);
  close_handle(&child->fromChild);
  delete child;
}

size_t child_plain_newlines(char* text, size_t size) {
  size_t n = 0;
  for (size_t i = 0; i < size; ++i)
    if (!(text[i] == '\r' && i + 1 < size && text[i + 1] == '\n')) text[n++] = text[i];
  return n;
}

long current_process_id() { return long(GetCurrentProcessId()); }

FILE* open_regular_file(const char* path, bool* notRegular) {
  bool unused;
  if (!notRegular) notRegular = &unused;
  *notRegular = false;
  // Opening a named pipe or a device does not wait here; their handle type gives them away.
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // A directory does not open without backup semantics; it is still no regular file.
    DWORD attributes = GetFileAttributesA(path);
    *notRegular = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    *notRegular = true;
    return nullptr;
  }
  return stream_from_handle(h, _O_RDONLY | _O_TEXT, "r");
}
