// Threads, events, locks and console input in the threaded WebAssembly build, for pages that may share
// their memory between workers (cross-origin isolated ones) and for Node.js: posix threads, each a
// worker of its own, and a command loop that runs on one of them, so that the worker the page talks to
// (the program's first thread) stays free to take the page's messages and hand them over.
// The single-threaded build has fibers instead (src/platform/wasm/fibers.cpp).
#if defined(__EMSCRIPTEN_PTHREADS__)
#include <emscripten.h>
#include <emscripten/threading.h>
#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>

#include "core/types.h"
#include "platform/platform.h"

// Starts reading Node.js's standard input, on the program's first thread (src/platform/wasm/library.js).
extern "C" void vireo_console_open();

namespace {

struct ThreadBlock {
  pthread_t id;
  OsThreadFn fn;
  void* arg;
};

void* thread_entry(void* block) {
  auto* b = static_cast<ThreadBlock*>(block);
  b->fn(b->arg);
  return nullptr;
}

struct EventBlock {
  std::mutex mutex;
  std::condition_variable cv;
  bool signalled = false;
};

std::mutex inputLock;
std::condition_variable inputCame;
std::string input;  // console input not yet read
size_t inputRead;
bool inputEnded;
bool inputOpened;

}  // namespace

bool os_thread_start(OsThread* t, OsThreadFn fn, void* arg) {
  t->handle = nullptr;
  auto* b = new (std::nothrow) ThreadBlock{pthread_t(), fn, arg};
  if (!b) return false;
  if (pthread_create(&b->id, nullptr, thread_entry, b) != 0) {
    delete b;
    return false;
  }
  t->handle = b;
  return true;
}

void os_thread_join(OsThread* t) { pthread_join(static_cast<ThreadBlock*>(t->handle)->id, nullptr); }

void os_thread_close(OsThread* t) {
  delete static_cast<ThreadBlock*>(t->handle);
  t->handle = nullptr;
}

// A search thread is a worker of the browser: no more of them than the machine has processors.
int os_max_threads() {
  const int cores = emscripten_num_logical_cores();
  return cores < 1 ? 1 : cores > MAX_THREADS ? MAX_THREADS : cores;
}

bool event_create(Event* e) {
  e->handle = new (std::nothrow) EventBlock;
  return e->handle != nullptr;
}

void event_signal(Event* e) {
  auto* b = static_cast<EventBlock*>(e->handle);
  // Notify under the lock: the woken thread may destroy the event as soon as it can take the lock.
  std::lock_guard<std::mutex> lock(b->mutex);
  b->signalled = true;
  b->cv.notify_one();
}

void event_wait(Event* e) {
  auto* b = static_cast<EventBlock*>(e->handle);
  std::unique_lock<std::mutex> lock(b->mutex);
  b->cv.wait(lock, [b] { return b->signalled; });
  b->signalled = false;
}

void event_destroy(Event* e) {
  delete static_cast<EventBlock*>(e->handle);
  e->handle = nullptr;
}

static_assert(sizeof(std::mutex) <= sizeof(OsMutex::storage) && alignof(std::mutex) <= alignof(OsMutex),
              "OsMutex storage too small for a standard mutex");

namespace {
std::mutex* std_mutex(OsMutex* m) { return std::launder(reinterpret_cast<std::mutex*>(m->storage)); }
}  // namespace

OsMutex::OsMutex() { new (storage) std::mutex; }
OsMutex::~OsMutex() { std_mutex(this)->~mutex(); }
void OsMutex::lock() { std_mutex(this)->lock(); }
void OsMutex::unlock() { std_mutex(this)->unlock(); }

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
