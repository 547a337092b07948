// Thread binding inside a restricted process (started with an affinity, or under "taskset" in wine):
// both topology modes hold only the processors the process may use, and binding stays within them.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/windows/kernel32.h"

namespace {

struct RestrictedProcess {
  DWORD_PTR saved = 0, system = 0;
  bool ok = false;
  explicit RestrictedProcess(DWORD_PTR to) {
    ok = GetProcessAffinityMask(GetCurrentProcess(), &saved, &system) && SetProcessAffinityMask(GetCurrentProcess(), to);
  }
  ~RestrictedProcess() {
    if (ok) SetProcessAffinityMask(GetCurrentProcess(), saved);
  }
};

// The calling thread's affinity; setting it to allowed on the way is harmless, the thread is a scratch one.
DWORD_PTR thread_mask(DWORD_PTR allowed) { return SetThreadAffinityMask(GetCurrentThread(), allowed); }

}  // namespace

TEST(WindowsAffinity, BindingStaysWithinTheProcessorsTheProcessMayUse) {
  DWORD_PTR all = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &all, &system));
  if (all == 0) GTEST_SKIP() << "the process spans several processor groups";
  if ((all & (all - 1)) == 0) GTEST_SKIP() << "one processor only: nothing to restrict";
  DWORD_PTR first = all & (~all + 1);
  RestrictedProcess restricted(first);
  ASSERT_TRUE(restricted.ok);

  NumaNode handMade[2] = {};
  handMade[0].group = handMade[1].group = -1;
  handMade[0].cpus[0] = all;
  handMade[1].cpus[0] = all & ~first;
  handMade[0].numPhysicalCores = handMade[1].numPhysicalCores = 1;
  NumaTopology wide{2, handMade};

  std::vector<bool> modes = {false};
  if (numa_group_mode_available()) modes.push_back(true);
  for (bool groupMode : modes) {
    SCOPED_TRACE(groupMode ? "group mode" : "legacy mode");
    NumaTopology topo;
    numa_read_windows_topology(groupMode, &topo);
    ASSERT_GE(topo.numNodes, 1);
    for (int n = 0; n < topo.numNodes; ++n) {
      EXPECT_EQ(topo.nodes[n].cpus[0], first) << "node entry " << n;
      EXPECT_EQ(topo.nodes[n].numPhysicalCores, 1) << "node entry " << n;
    }
    std::thread([&] {
      for (int n = 0; n < topo.numNodes; ++n) {
        EXPECT_EQ(numa_bind_thread(&topo, n), 0) << "node entry " << n;
        EXPECT_EQ(thread_mask(first), first) << "node entry " << n;
      }
    }).join();
    numa_free_topology(&topo);
  }

  std::thread([&] {
    EXPECT_EQ(numa_bind_thread(&wide, 0), 0);
    EXPECT_EQ(thread_mask(first), first);
    EXPECT_EQ(numa_bind_thread(&wide, 1), ERROR_INVALID_PARAMETER);
  }).join();
}
