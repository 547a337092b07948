// Console input in the threaded WebAssembly build, for pages that may share their memory between workers
// (cross-origin isolated ones) and for Node.js. Its threads are posix threads (src/platform/
// posix_threads.cpp), each a worker of its own, and the command loop runs on one of them, so that the
// worker the page talks to (the program's first thread) stays free to take the page's messages and
// hand them over. The single-threaded build has fibers instead (src/platform/wasm/fibers.cpp).
#if defined(__EMSCRIPTEN_PTHREADS__)
#include <emscripten.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/platform.h"

// Starts reading Node.js's standard input, on the program's first thread (src/platform/wasm/library.js).
extern "C" void vireo_console_open();

namespace {

std::mutex inputLock;
std::condition_variable inputCame;
std::string input;  // console input not yet read
size_t inputRead;
bool inputEnded;
bool inputOpened;

}  // namespace

// The page (src/platform/wasm/pre.js) hands over what it was sent, and the end of its input, on the
// program's first thread; the command loop waits for it on its own.
extern "C" EMSCRIPTEN_KEEPALIVE void vireo_console_input(const char* text, int length) {
  std::lock_guard<std::mutex> lock(inputLock);
  if (inputRead == input.size()) input.clear(), inputRead = 0;
  input.append(text, size_t(length));
  inputCame.notify_one();
}

extern "C" EMSCRIPTEN_KEEPALIVE void vireo_console_end() {
  std::lock_guard<std::mutex> lock(inputLock);
  inputEnded = true;
  inputCame.notify_one();
}

int console_getc() {
  // Only the command loop reads the console.
  if (!inputOpened) inputOpened = true, vireo_console_open();
  std::unique_lock<std::mutex> lock(inputLock);
  inputCame.wait(lock, [] { return inputRead < input.size() || inputEnded; });
  if (inputRead == input.size()) return EOF;
  return static_cast<unsigned char>(input[inputRead++]);
}
#endif
