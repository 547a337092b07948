// Threads, events, locks and console input in the single-threaded WebAssembly build. A web page's worker
// (or Node.js) gives the program one thread, so every thread of the program is a fiber with stacks of its
// own, and they take turns: a fiber runs until it waits or yields (os_thread_yield), and then the
// program's first context -- main, the command loop -- runs whatever can run next. Only that context
// ever returns to the JavaScript event loop, the one place where the page's messages (console input)
// arrive: when it waits for input, or when a fiber yields while it does.
// The threaded build has threads of its own (src/platform/wasm/pthreads.cpp).
#if !defined(__EMSCRIPTEN_PTHREADS__)
#include <emscripten.h>
#include <emscripten/fiber.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <new>
#include <string>

#include "core/clock.h"
#include "platform/platform.h"

// Waits in the JavaScript event loop (src/platform/wasm/library.js): for one turn of it, until console
// input or its end has come, or for ms milliseconds.
enum SleepKind : int { SleepOneTurn, SleepUntilInput, SleepFor };
extern "C" void vireo_sleep(int kind, int ms);
// Starts reading Node.js's standard input; the page's messages need no such start.
extern "C" void vireo_console_open();

namespace {

// A search runs MAX_PLY deep with its move lists on the stack; a native thread's default stack is 8 MiB.
constexpr size_t FiberStackBytes = size_t(8) << 20;
// What a fiber's frames leave behind while it is switched out: a few hundred bytes for each frame of a
// search's deepest line.
constexpr size_t FiberUnwindBytes = size_t(1) << 20;
// How long a fiber runs before the command loop gets a turn to read the page's messages.
constexpr TimePoint YieldIntervalMs = 10;

using Ready = bool (*)(const void* arg);

struct Fiber {
  emscripten_fiber_t context;
  OsThreadFn fn;
  void* arg;
  void* stack;
  void* unwind;
  Ready ready;  // what the fiber waits for, or null when it can run
  const void* readyArg;
  bool finished;
  Fiber* next;  // the ring of live fibers, in creation order
};

emscripten_fiber_t mainContext;
bool mainContextReady;
Fiber* running;     // the fiber that runs now; null while the main context runs
Fiber* ring;        // any fiber of the ring, the next one to be given a turn
bool yieldWanted;   // a fiber gave way so that the main context can look at its input
TimePoint lastYield;

std::string input;  // console input not yet read
size_t inputRead;
bool inputEnded;
bool inputOpened;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

bool can_run(const Fiber* f) { return !f->finished && (!f->ready || f->ready(f->readyArg)); }

Fiber* next_runnable() {
  if (!ring) return nullptr;
  Fiber* f = ring;
  do {
    if (can_run(f)) {
      ring = f->next;  // the others come first next time
      return f;
    }
    f = f->next;
  } while (f != ring);
  return nullptr;
}

bool input_ready(const void*) { return inputRead < input.size() || inputEnded; }
bool time_reached(const void* until) { return now_ms() >= *static_cast<const TimePoint*>(until); }

void run_fiber(Fiber* f) {
  running = f;
  emscripten_fiber_swap(&mainContext, &f->context);
  running = nullptr;
}

// The main context waits until ready(arg) holds, running the fibers that can run meanwhile. What it
// waits for tells how it waits when none can: for input, or for the time (a sleep) to come.
void main_wait(Ready ready, const void* arg) {
  const bool forInput = ready == input_ready, forTime = ready == time_reached;
  while (!ready(arg)) {
    if (yieldWanted && forInput) {
      yieldWanted = false;
      vireo_sleep(SleepOneTurn, 0);
      continue;
    }
    yieldWanted = false;
    if (Fiber* f = next_runnable()) {
      run_fiber(f);
      continue;
    }
    if (forTime) {
      vireo_sleep(SleepFor, int(*static_cast<const TimePoint*>(arg) - now_ms()));
      continue;
    }
    // Nothing can run: only input can change that, and only if it is input that is waited for.
    if (!forInput) fail("Every thread waits and none can wake the others.");
    vireo_sleep(SleepUntilInput, 0);
  }
}

// The calling context, fiber or main, waits until ready(arg) holds.
void wait_until(Ready ready, const void* arg) {
  Fiber* self = running;
  if (!self) return main_wait(ready, arg);
  // A fiber waiting for the time stays runnable, so the main context must look at its input meanwhile.
  const bool forTime = ready == time_reached;
  self->ready = forTime ? nullptr : ready;
  self->readyArg = arg;
  while (!ready(arg)) {
    if (forTime) yieldWanted = true;
    emscripten_fiber_swap(&self->context, &mainContext);
  }
  self->ready = nullptr;
}

extern "C" void vireo_fiber_entry(void* arg) {
  Fiber* f = static_cast<Fiber*>(arg);
  f->fn(f->arg);
  f->finished = true;
  // Never resumed: whoever joins the thread releases its stacks.
  emscripten_fiber_swap(&f->context, &mainContext);
}

struct EventBlock {
  bool signalled;
};

bool signalled(const void* e) { return static_cast<const EventBlock*>(e)->signalled; }
bool finished(const void* f) { return static_cast<const Fiber*>(f)->finished; }
bool unlocked(const void* m) { return !*static_cast<const bool*>(m); }

}  // namespace

bool os_thread_start(OsThread* t, OsThreadFn fn, void* arg) {
  t->handle = nullptr;
  if (!mainContextReady) {
    void* unwind = std::malloc(FiberUnwindBytes);
    if (!unwind) return false;
    emscripten_fiber_init_from_current_context(&mainContext, unwind, FiberUnwindBytes);
    mainContextReady = true;
  }
  auto* f = new (std::nothrow) Fiber{};
  if (!f) return false;
  f->fn = fn;
  f->arg = arg;
  f->stack = std::aligned_alloc(16, FiberStackBytes);
  f->unwind = std::malloc(FiberUnwindBytes);
  if (!f->stack || !f->unwind) {
    std::free(f->stack);
    std::free(f->unwind);
    delete f;
    return false;
  }
  emscripten_fiber_init(&f->context, vireo_fiber_entry, f, f->stack, FiberStackBytes, f->unwind, FiberUnwindBytes);
  if (ring) {
    Fiber* last = ring;
    while (last->next != ring) last = last->next;
    last->next = f;
    f->next = ring;
  } else {
    f->next = f;
    ring = f;
  }
  t->handle = f;
  return true;
}

void os_thread_join(OsThread* t) { wait_until(finished, t->handle); }

void os_thread_close(OsThread* t) {
  auto* f = static_cast<Fiber*>(t->handle);
  Fiber* before = f;
  while (before->next != f) before = before->next;
  before->next = f->next;
  if (ring == f) ring = f->next == f ? nullptr : f->next;
  std::free(f->stack);
  std::free(f->unwind);
  delete f;
  t->handle = nullptr;
}

int os_max_threads() { return 1; }

void os_thread_yield() {
  if (!running) return;
  const TimePoint now = now_ms();
  if (now - lastYield < YieldIntervalMs) return;
  lastYield = now;
  yieldWanted = true;
  emscripten_fiber_swap(&running->context, &mainContext);
}

// A thread that sleeps or yields lets the others run, as it does where threads run at once; the
// standard library's sleep_for and yield come here.
extern "C" int nanosleep(const struct timespec* req, struct timespec* rem) {
  // The request is read before rem is written: they may be the same record.
  const TimePoint until = now_ms() + TimePoint(req->tv_sec) * 1000 + req->tv_nsec / 1000000;
  wait_until(time_reached, &until);
  if (rem) *rem = timespec{0, 0};
  return 0;
}

extern "C" int sched_yield() {
  if (running) {
    yieldWanted = true;
    emscripten_fiber_swap(&running->context, &mainContext);
  } else if (Fiber* f = next_runnable()) {
    run_fiber(f);
  }
  return 0;
}

bool event_create(Event* e) {
  e->handle = new (std::nothrow) EventBlock{false};
  return e->handle != nullptr;
}

void event_signal(Event* e) { static_cast<EventBlock*>(e->handle)->signalled = true; }

void event_wait(Event* e) {
  auto* b = static_cast<EventBlock*>(e->handle);
  wait_until(signalled, b);
  b->signalled = false;
}

void event_destroy(Event* e) {
  delete static_cast<EventBlock*>(e->handle);
  e->handle = nullptr;
}

// A lock is a flag: a fiber that finds it taken waits for its turn like any other waiter.
static_assert(sizeof(bool) <= sizeof(OsMutex::storage), "OsMutex storage too small for its flag");

OsMutex::OsMutex() { storage[0] = 0; }
OsMutex::~OsMutex() {}
void OsMutex::lock() {
  bool* taken = reinterpret_cast<bool*>(storage);
  wait_until(unlocked, taken);
  *taken = true;
}
void OsMutex::unlock() { *reinterpret_cast<bool*>(storage) = false; }

// The page (src/platform/wasm/pre.js) hands over what it was sent, and the end of its input.
extern "C" EMSCRIPTEN_KEEPALIVE void vireo_console_input(const char* text, int length) {
  if (inputRead == input.size()) input.clear(), inputRead = 0;
  input.append(text, size_t(length));
}

extern "C" EMSCRIPTEN_KEEPALIVE void vireo_console_end() { inputEnded = true; }

int console_getc() {
  if (!inputOpened) inputOpened = true, vireo_console_open();
  wait_until(input_ready, nullptr);
  if (inputRead == input.size()) return EOF;
  return static_cast<unsigned char>(input[inputRead++]);
}
#endif
