// Engines of a test's own, in process: the shared one that in-process search tests use, and engines
// made for one test (on this machine or on a fake device tree) whose output the test reads.
#pragma once

#include <mutex>
#include <string>

#include "engine/engine.h"
#include "engine/options.h"
#include "engine/startup.h"

// One engine for the in-process search tests of this process, its settings applied; it prints to
// standard output.
inline Engine* test_engine() {
  static Engine* eng = [] {
    Engine* e = engine_create();
    process_delayed_settings(e);
    return e;
  }();
  return eng;
}

// An engine whose standard output and standard error go into strings.
struct CapturedEngine {
  Engine* eng = nullptr;
  std::string out, err;

  explicit CapturedEngine(const char* numaRoot = nullptr) {
    EngineSetup setup;
    setup.numaRoot = numaRoot;
    create(setup);
  }
  // An engine made with setup, its output captured.
  explicit CapturedEngine(EngineSetup setup) { create(setup); }
  void create(EngineSetup setup) {
    setup.sink = &capture;
    setup.sinkArg = this;
    eng = engine_create(setup);
  }
  ~CapturedEngine() { engine_destroy(eng); }
  CapturedEngine(const CapturedEngine&) = delete;
  CapturedEngine& operator=(const CapturedEngine&) = delete;

  static void capture(void* arg, OutputStream stream, const char* text, size_t length) {
    auto* self = static_cast<CapturedEngine*>(arg);
    (stream == OUT_STDOUT ? self->out : self->err).append(text, length);
  }
  // What was printed on standard output (or standard error) since the last call.
  std::string take_out() { return take(&out); }
  std::string take_err() { return take(&err); }
  std::string take(std::string* text) {
    std::lock_guard<OsMutex> guard(eng->out.lock);
    std::string taken;
    taken.swap(*text);
    return taken;
  }
  // Runs one command line; returns what it printed on standard output.
  std::string command(const std::string& line) {
    std::string copy = line;
    engine_command(eng, copy.data());
    return take_out();
  }
};
