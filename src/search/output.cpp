// One engine's output: the text as it goes to its stream, and its copy into the debug log.
#include "search/output.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Direction marks of the log: what came in, what went out, what went to standard error.
const char* const LogMarks[] = {">> ", "<< ", "!! "};

void log_line(FILE* log, int mark, const char* text, size_t length) {
  std::fputs(LogMarks[mark], log);
  std::fwrite(text, 1, length, log);
  std::fputc('\n', log);
}

// Copies text into the log line by line; a line longer than the buffer is logged in pieces.
void log_text(Output* out, OutputStream stream, const char* text, size_t length) {
  char* line = out->logLine[stream];
  size_t& used = out->logLength[stream];
  for (size_t i = 0; i < length; i++) {
    if (text[i] == '\n' || used == sizeof out->logLine[stream]) {
      log_line(out->log, 1 + stream, line, used);
      used = 0;
      if (text[i] == '\n') continue;
    }
    line[used++] = text[i];
  }
}

void vprint(Output* out, OutputStream stream, const char* fmt, va_list args) {
  if (out_silent(out)) return;
  char buf[2048];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(buf, sizeof buf, fmt, args);
  if (n < 0) {
    va_end(copy);
    return;
  }
  if (size_t(n) < sizeof buf) {
    out_write(out, stream, buf, size_t(n));
  } else if (char* big = static_cast<char*>(std::malloc(size_t(n) + 1))) {
    // Only long listings get here ("uci", a long move list shown by "d"), never a search.
    std::vsnprintf(big, size_t(n) + 1, fmt, copy);
    out_write(out, stream, big, size_t(n));
    std::free(big);
  }
  va_end(copy);
}

}  // namespace

void out_write(Output* out, OutputStream stream, const char* text, size_t length) {
  if (out_silent(out)) return;
  std::lock_guard<OsMutex> guard(out->lock);
  if (out->log) log_text(out, stream, text, length);
  if (out->silent) return;
  if (out->sink)
    out->sink(out->sinkArg, stream, text, length);
  else
    std::fwrite(text, 1, length, stream == OUT_STDOUT ? stdout : stderr);
}

void out_printf(Output* out, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vprint(out, OUT_STDOUT, fmt, args);
  va_end(args);
}

void out_eprintf(Output* out, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vprint(out, OUT_STDERR, fmt, args);
  va_end(args);
}

void out_flush(Output* out) {
  if (out_silent(out)) return;
  std::lock_guard<OsMutex> guard(out->lock);
  if (out->log) std::fflush(out->log);
  if (!out->silent && !out->sink) {
    std::fflush(stdout);
    std::fflush(stderr);
  }
}

bool out_open_log(Output* out, const char* path) {
  FILE* f = open_log_file(path);
  if (!f) return false;
  out_close_log(out);
  std::lock_guard<OsMutex> guard(out->lock);
  out->log = f;
  out->logLength[0] = out->logLength[1] = 0;
  return true;
}

void out_close_log(Output* out) {
  std::lock_guard<OsMutex> guard(out->lock);
  if (!out->log) return;
  for (int s = 0; s < 2; s++)
    if (out->logLength[s]) log_line(out->log, 1 + s, out->logLine[s], out->logLength[s]);
  std::fclose(out->log);
  out->log = nullptr;
  out->logLength[0] = out->logLength[1] = 0;
}

void out_log_input(Output* out, const char* line) {
  std::lock_guard<OsMutex> guard(out->lock);
  if (!out->log) return;
  size_t n = std::strlen(line);
  while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) n--;
  log_line(out->log, 0, line, n);
  std::fflush(out->log);
}
