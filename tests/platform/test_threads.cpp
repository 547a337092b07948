// The platform's threads, auto-reset events and locks: a started thread runs and is joined, a signal
// given before the wait is kept for exactly one wait, long signal/wait exchanges between two threads,
// and a lock that admits one thread at a time.
// The suites are named Threaded* so that they also run under ThreadSanitizer, which sees through the
// events whether every hand-over orders the plain data passed with it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace {

struct Slot {
  int in;
  int out;
};

void square(void* arg) {
  auto* s = static_cast<Slot*>(arg);
  s->out = s->in * s->in;
}

TEST(ThreadedPlatformThread, RunsItsFunctionAndIsJoined) {
  constexpr int N = 8;
  Slot slots[N];
  OsThread threads[N];
  for (int i = 0; i < N; ++i) {
    slots[i] = {i + 1, 0};
    ASSERT_TRUE(os_thread_start(&threads[i], square, &slots[i])) << i;
    EXPECT_NE(threads[i].handle, nullptr);
  }
  // Joining orders each thread's write before the reads below.
  for (int i = 0; i < N; ++i) {
    os_thread_join(&threads[i]);
    os_thread_close(&threads[i]);
    EXPECT_EQ(threads[i].handle, nullptr);
    EXPECT_EQ(slots[i].out, (i + 1) * (i + 1)) << i;
  }
}

struct Waiter {
  Event* event;
  std::atomic<int> wakeUps{0};
  int waits;
};

void wait_repeatedly(void* arg) {
  auto* w = static_cast<Waiter*>(arg);
  for (int i = 0; i < w->waits; ++i) {
    event_wait(w->event);
    w->wakeUps.fetch_add(1);
  }
}

TEST(ThreadedPlatformEvent, KeepsASignalGivenBeforeTheWaitForOneWaitOnly) {
  Event e;
  ASSERT_TRUE(event_create(&e));
  // Given before anyone waits: the wait returns at once instead of hanging.
  event_signal(&e);
  event_wait(&e);

  // Two signals before a wait count as one: of the waiter's two waits only the first returns until the
  // event is signalled again.
  event_signal(&e);
  event_signal(&e);
  Waiter w{&e, {}, 2};
  OsThread t;
  ASSERT_TRUE(os_thread_start(&t, wait_repeatedly, &w));
  while (w.wakeUps.load() < 1) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(w.wakeUps.load(), 1) << "a second signal before the wait was kept";
  event_signal(&e);
  os_thread_join(&t);
  os_thread_close(&t);
  EXPECT_EQ(w.wakeUps.load(), 2);
  event_destroy(&e);
  EXPECT_EQ(e.handle, nullptr);
}

// Two threads hand a plain counter back and forth: each adds one on its turn and signals the other.
struct PingPong {
  Event ping, pong;
  int rounds;
  int counter;  // touched only by the thread whose turn it is
  bool inOrder;
};

void pong_side(void* arg) {
  auto* p = static_cast<PingPong*>(arg);
  for (int i = 0; i < p->rounds; ++i) {
    event_wait(&p->ping);
    if (p->counter != 2 * i + 1) p->inOrder = false;
    p->counter++;
    event_signal(&p->pong);
  }
}

TEST(ThreadedPlatformEvent, ManySignalWaitRoundsBetweenTwoThreads) {
  PingPong p{};
  p.rounds = 20000;
  p.inOrder = true;
  ASSERT_TRUE(event_create(&p.ping));
  ASSERT_TRUE(event_create(&p.pong));
  OsThread t;
  ASSERT_TRUE(os_thread_start(&t, pong_side, &p));
  for (int i = 0; i < p.rounds; ++i) {
    ASSERT_EQ(p.counter, 2 * i);
    p.counter++;
    event_signal(&p.ping);
    event_wait(&p.pong);
  }
  os_thread_join(&t);
  os_thread_close(&t);
  EXPECT_EQ(p.counter, 2 * p.rounds);
  EXPECT_TRUE(p.inOrder);
  event_destroy(&p.ping);
  event_destroy(&p.pong);
}

// Threads add to a plain counter under the lock; a lock that let two in at once would lose additions
// (and ThreadSanitizer would report the race).
struct Counter {
  OsMutex mutex;
  long value = 0;
  int additions;
  int threads;
  std::atomic<int> started{0};
};

void add_under_lock(void* arg) {
  auto* c = static_cast<Counter*>(arg);
  // All threads start adding together, so that they really contend for the lock.
  c->started.fetch_add(1);
  while (c->started.load() < c->threads) std::this_thread::yield();
  for (int i = 0; i < c->additions; ++i) {
    std::lock_guard<OsMutex> lock(c->mutex);
    c->value++;
  }
}

TEST(ThreadedPlatformMutex, LetsOneThreadInAtATime) {
  constexpr int N = 4;
  Counter c;
  c.additions = 5000;
  c.threads = N;
  OsThread threads[N];
  for (OsThread& t : threads) ASSERT_TRUE(os_thread_start(&t, add_under_lock, &c));
  for (OsThread& t : threads) {
    os_thread_join(&t);
    os_thread_close(&t);
  }
  EXPECT_EQ(c.value, long(N) * c.additions);
}

}  // namespace
