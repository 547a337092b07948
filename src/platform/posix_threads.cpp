// Threads, events and locks where the system has posix threads -- Linux, and the threaded WebAssembly
// build, whose threads are workers that share the memory: an event made of a standard mutex, condition
// variable and flag, and the standard mutex as the lock (all of which ThreadSanitizer follows).
#if defined(__linux__) || defined(__EMSCRIPTEN_PTHREADS__)
#include <pthread.h>
#if defined(__EMSCRIPTEN_PTHREADS__)
#include <emscripten/threading.h>
#endif

#include <condition_variable>
#include <mutex>
#include <new>

#include "core/types.h"
#include "platform/platform.h"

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

// The standard mutex lives in the record's own storage: nothing is allocated, and its destruction
// frees nothing that a thread still running at exit might touch.
static_assert(sizeof(std::mutex) <= sizeof(OsMutex::storage) && alignof(std::mutex) <= alignof(OsMutex),
              "OsMutex storage too small for a standard mutex");

namespace {
std::mutex* std_mutex(OsMutex* m) { return std::launder(reinterpret_cast<std::mutex*>(m->storage)); }
}  // namespace

OsMutex::OsMutex() { new (storage) std::mutex; }
OsMutex::~OsMutex() { std_mutex(this)->~mutex(); }
void OsMutex::lock() { std_mutex(this)->lock(); }
void OsMutex::unlock() { std_mutex(this)->unlock(); }

#if defined(__EMSCRIPTEN_PTHREADS__)
// A search thread is a worker of the browser: no more of them than the machine has processors.
int os_max_threads() {
  const int cores = emscripten_num_logical_cores();
  return cores < 1 ? 1 : cores > MAX_THREADS ? MAX_THREADS : cores;
}
#else
int os_max_threads() { return MAX_THREADS; }
#endif
#endif
