// Threads, events and locks on Windows: CreateThread, auto-reset events of CreateEventA and mutexes
// of CreateMutexA; all are waited for with WaitForSingleObject and released with CloseHandle.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/types.h"
#include "platform/platform.h"

namespace {

struct ThreadStart {
  OsThreadFn fn;
  void* arg;
};

DWORD WINAPI thread_entry(LPVOID param) {
  ThreadStart start = *static_cast<ThreadStart*>(param);
  delete static_cast<ThreadStart*>(param);
  start.fn(start.arg);
  return 0;
}

}  // namespace

bool os_thread_start(OsThread* t, OsThreadFn fn, void* arg) {
  t->handle = nullptr;
  auto* start = new (std::nothrow) ThreadStart{fn, arg};
  if (!start) return false;
  HANDLE h = CreateThread(nullptr, 0, thread_entry, start, 0, nullptr);
  if (!h) {
    delete start;
    return false;
  }
  t->handle = h;
  return true;
}

void os_thread_join(OsThread* t) { WaitForSingleObject(t->handle, INFINITE); }

void os_thread_close(OsThread* t) {
  CloseHandle(t->handle);
  t->handle = nullptr;
}

bool event_create(Event* e) {
  // Auto-reset, not signalled, unnamed.
  e->handle = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  return e->handle != nullptr;
}

void event_signal(Event* e) { SetEvent(e->handle); }

void event_wait(Event* e) { WaitForSingleObject(e->handle, INFINITE); }

void event_destroy(Event* e) {
  CloseHandle(e->handle);
  e->handle = nullptr;
}

namespace {
HANDLE* mutex_handle(OsMutex* m) { return reinterpret_cast<HANDLE*>(m->storage); }
}  // namespace

OsMutex::OsMutex() {
  // Not owned by its creator, unnamed.
  HANDLE h = CreateMutexA(nullptr, FALSE, nullptr);
  if (!h) {
    std::fprintf(stderr, "CreateMutexA() failed, error = %lu.\n", (unsigned long)GetLastError());
    std::exit(1);
  }
  *mutex_handle(this) = h;
}
OsMutex::~OsMutex() { CloseHandle(*mutex_handle(this)); }
void OsMutex::lock() { WaitForSingleObject(*mutex_handle(this), INFINITE); }
void OsMutex::unlock() { ReleaseMutex(*mutex_handle(this)); }

int os_max_threads() { return MAX_THREADS; }
