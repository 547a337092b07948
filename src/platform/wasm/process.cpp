// Child processes in the WebAssembly builds: under Node.js they are Node's own (src/platform/wasm/
// library.js), so that the tests can drive engines from a WebAssembly test program; a browser has none.
// A wait for a child's output or end is a turn of the event loop, so it may happen only on the
// program's first context (a test's body), never on a search thread.
#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/platform.h"

extern "C" {
int vireo_child_start(const char* const* argv, int errorsMerged, const char* inPath, const char* outPath,
                      const char* errPath);
int vireo_child_write(int id, const char* data, size_t size);
void vireo_child_close_input(int id);
long vireo_child_read(int id, char* buf, size_t size, int timeoutMs);
int vireo_child_wait(int id, int timeoutMs, int* exitCode);
void vireo_child_kill(int id);
void vireo_child_release(int id);
int vireo_process_id();
}

struct ChildProcess {
  int id;
};

namespace {

ChildProcess* started(int id) {
  if (id <= 0) return nullptr;
  auto* child = new (std::nothrow) ChildProcess{id};
  if (!child) vireo_child_release(id);
  return child;
}

}  // namespace

ChildProcess* child_start_piped(const char* const* argv, ChildErrors errors) {
  return started(vireo_child_start(argv, errors == CHILD_ERRORS_MERGED, nullptr, nullptr, nullptr));
}

ChildProcess* child_start_with_files(const char* const* argv, const char* inPath, const char* outPath,
                                     const char* errPath) {
  return started(vireo_child_start(argv, 0, inPath, outPath, errPath));
}

bool child_write(ChildProcess* child, const char* data, size_t size) {
  return vireo_child_write(child->id, data, size) != 0;
}

void child_close_input(ChildProcess* child) { vireo_child_close_input(child->id); }

long child_read(ChildProcess* child, char* buf, size_t size, int timeoutMs) {
  return vireo_child_read(child->id, buf, size, timeoutMs);
}

bool child_wait(ChildProcess* child, int timeoutMs, int* exitCode) {
  return vireo_child_wait(child->id, timeoutMs, exitCode) != 0;
}

void child_kill(ChildProcess* child) { vireo_child_kill(child->id); }

void child_release(ChildProcess* child) {
  if (!child) return;
  vireo_child_release(child->id);
  delete child;
}

size_t child_plain_newlines(char*, size_t size) { return size; }

long current_process_id() { return vireo_process_id(); }
