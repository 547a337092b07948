// The child processes of the test drivers on Windows: CreateProcess with inherited pipe or file
// handles; a pipe is read with a time limit by looking at what it holds before reading.
#include <windows.h>

#include <chrono>

#include "support/uci_driver_process.h"

struct ChildProcess {
  HANDLE process = nullptr;
  HANDLE toChild = nullptr;
  HANDLE fromChild = nullptr;
  bool ended = false;
  int exitCode = -1;
  bool heldReturn = false;  // a carriage return ended the last read; the next byte decides its fate
};

namespace {

// One argument as the C runtime of the child splits its command line: quoted when it holds blanks or
// quotes, with the backslashes before a quote doubled.
void append_quoted(std::string* line, const std::string& arg) {
  if (!line->empty()) *line += ' ';
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    *line += arg;
    return;
  }
  *line += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = backslashes * 2 + 1;
    line->append(backslashes, '\\');
    backslashes = 0;
    *line += c;
  }
  line->append(backslashes * 2, '\\');
  *line += '"';
}

// Starts argv with the three standard handles given (all inheritable); the caller closes its copies.
ChildProcess* spawn(const std::vector<std::string>& argv, HANDLE in, HANDLE out, HANDLE err) {
  std::string line;
  for (const std::string& a : argv) append_quoted(&line, a);
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION info;
  if (!CreateProcessA(argv[0].c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
    return nullptr;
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

ChildProcess* child_start_piped(const std::vector<std::string>& argv) {
  SECURITY_ATTRIBUTES sa = inheritable();
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
  if (!CreatePipe(&inRead, &inWrite, &sa, 0)) return nullptr;
  if (!CreatePipe(&outRead, &outWrite, &sa, 0)) {
    close_handle(&inRead), close_handle(&inWrite);
    return nullptr;
  }
  // The parent's ends stay with the parent, or the child would hold its own input open.
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  ChildProcess* child = spawn(argv, inRead, outWrite, outWrite);
  close_handle(&inRead);
  close_handle(&outWrite);
  if (!child) {
    close_handle(&inWrite), close_handle(&outRead);
    return nullptr;
  }
  child->toChild = inWrite;
  child->fromChild = outRead;
  return child;
}

ChildProcess* child_start_with_files(const std::vector<std::string>& argv, const std::string& inPath,
                                     const std::string& outPath, const std::string& errPath) {
  SECURITY_ATTRIBUTES sa = inheritable();
  constexpr DWORD Share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE in = CreateFileA(inPath.c_str(), GENERIC_READ, Share, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, Share, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, Share, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ChildProcess* child = nullptr;
  if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE)
    child = spawn(argv, in, out, err);
  close_handle(&in), close_handle(&out), close_handle(&err);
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

void child_plain_newlines(std::string* text) {
  std::string plain;
  plain.reserve(text->size());
  for (size_t i = 0; i < text->size(); ++i)
    if (!((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n')) plain += (*text)[i];
  *text = plain;
}

long child_current_process_id() { return long(GetCurrentProcessId()); }
