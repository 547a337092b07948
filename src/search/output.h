// Where one engine's text goes: standard output and standard error by default, a function of the
// owner's choosing (tests, tools that hold engines in their own process), or nowhere; and, while a
// debug log is open, a copy of every line in and out of the engine, each marked with its direction.
#pragma once

#include <cstddef>
#include <cstdio>

#include "platform/platform.h"

enum OutputStream : int { OUT_STDOUT, OUT_STDERR };

struct Output {
  // Receives every piece of text when set; standard output and standard error are then left alone.
  void (*sink)(void* arg, OutputStream stream, const char* text, size_t length) = nullptr;
  void* sinkArg = nullptr;
  bool silent = false;  // nothing goes anywhere (an engine inside a tool)
  FILE* log = nullptr;  // the debug log, when one is open
  // Text of the current line of each stream, kept until its newline so that the log gets whole lines.
  char logLine[2][512];
  size_t logLength[2] = {0, 0};
  OsMutex lock;  // one piece of text at a time, from whichever thread
};

// True when nothing printed would reach anyone: callers may skip formatting.
inline bool out_silent(const Output* out) { return out->silent && !out->log; }

void out_write(Output* out, OutputStream stream, const char* text, size_t length);
void out_printf(Output* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void out_eprintf(Output* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Standard output and standard error are flushed (protocol lines go out at once).
void out_flush(Output* out);

// The debug log: opens (or replaces) the log at path, false when it cannot be opened; closes it.
bool out_open_log(Output* out, const char* path);
void out_close_log(Output* out);
// A line the engine received, for the log.
void out_log_input(Output* out, const char* line);
