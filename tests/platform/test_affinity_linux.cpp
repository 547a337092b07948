// Thread binding inside a restricted process (as under "taskset"): the topology of this machine holds
// only the processors the process may use, and a bound thread never leaves them.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/platform.h"

namespace {

// Narrows the affinity of the main thread, which is what the process may use, for the record's life.
struct RestrictedProcess {
  cpu_set_t saved;
  bool ok = false;
  explicit RestrictedProcess(const cpu_set_t& to) {
    ok = sched_getaffinity(0, sizeof saved, &saved) == 0 && sched_setaffinity(0, sizeof to, &to) == 0;
  }
  ~RestrictedProcess() {
    if (ok) sched_setaffinity(0, sizeof saved, &saved);
  }
};

bool within(const cpu_set_t& set, const cpu_set_t& allowed) {
  cpu_set_t both;
  CPU_AND(&both, &set, &allowed);
  return CPU_EQUAL(&both, &set);
}

void fill_node(NumaNode* node, const cpu_set_t& cpus) {
  *node = NumaNode{};
  node->group = -1;
  for (int c = 0; c < MaxCpus; ++c)
    if (CPU_ISSET(c, &cpus)) node->cpus[c / 64] |= uint64_t(1) << (c % 64);
  node->numPhysicalCores = 1;
}

}  // namespace

TEST(PlatformAffinity, BindingStaysWithinTheProcessorsTheProcessMayUse) {
  if (syscall(SYS_gettid) != getpid()) GTEST_SKIP() << "the test must run on the main thread";
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one processor only: nothing to restrict";
  cpu_set_t first, rest;
  CPU_ZERO(&first);
  int firstCpu = 0;
  while (!CPU_ISSET(firstCpu, &all)) ++firstCpu;
  CPU_SET(firstCpu, &first);
  CPU_XOR(&rest, &all, &first);

  RestrictedProcess restricted(first);
  ASSERT_TRUE(restricted.ok);

  // A node of every processor the process could use before, and one of only the forbidden ones.
  NumaNode handMade[2];
  fill_node(&handMade[0], all);
  fill_node(&handMade[1], rest);
  NumaTopology wide{2, handMade};

  NumaTopology machine{0, nullptr};
  char err[256];
  bool haveMachine = numa_read_topology(nullptr, &machine, err, sizeof err);
  if (haveMachine) {
    ASSERT_GE(machine.numNodes, 1);
    for (int n = 0; n < machine.numNodes; ++n) {
      cpu_set_t cpus;
      CPU_ZERO(&cpus);
      for (int c = 0; c < MaxCpus; ++c)
        if (machine.nodes[n].cpus[c / 64] >> (c % 64) & 1) CPU_SET(c, &cpus);
      EXPECT_TRUE(CPU_EQUAL(&cpus, &first)) << "node entry " << n << " lists other processors";
      EXPECT_EQ(machine.nodes[n].numPhysicalCores, 1) << "node entry " << n;
    }
  }

  std::thread([&] {
    cpu_set_t now;
    EXPECT_EQ(numa_bind_thread(&wide, 0), 0);
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof now, &now), 0);
    EXPECT_TRUE(within(now, first)) << CPU_COUNT(&now) << " processors after binding";
    EXPECT_EQ(numa_bind_thread(&wide, 1), EINVAL);
    for (int n = 0; haveMachine && n < machine.numNodes; ++n) {
      EXPECT_EQ(numa_bind_thread(&machine, n), 0) << "node entry " << n;
      ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof now, &now), 0);
      EXPECT_TRUE(within(now, first)) << "node entry " << n;
    }
  }).join();
  numa_free_topology(&machine);
  if (!haveMachine) GTEST_SKIP() << "binding checked; no readable NUMA topology here: " << err;
}
