// The platform layer on this machine: the thread-to-node rule, binding to the real nodes, node-local
// memory, and large-page and aligned allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

// The expected node of thread i is nodeOfThread[i], for nodes with the given numbers of physical
// cores.
struct ThreadNodeCase {
  std::vector<int> coresPerNode;
  std::vector<int> nodeOfThread;
};

// With {4, 2}, threads 0-3 fill node 0 and threads 4-5 fill node 1. From thread 6 on the nodes
// take turns starting at node 0 again, whatever their core counts: 6 goes to 0, 7 to 1 and 8 to 0.
TEST(PlatformThreadNode, FillsPhysicalCoresNodeByNodeThenAlternates) {
  const ThreadNodeCase cases[] = {
      {{8, 8}, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 1}},
      {{4, 2}, {0, 0, 0, 0, 1, 1, 0, 1, 0}},
      {{2, 2, 2}, {0, 0, 1, 1, 2, 2, 0, 1, 2, 0}},
      {{1}, {0, 0, 0}},
  };
  for (const ThreadNodeCase& c : cases) {
    std::vector<NumaNode> nodes(c.coresPerNode.size());
    // Only the core count is set; the processor sets stay zero, so the rule must work from the
    // counts alone.
    for (size_t n = 0; n < nodes.size(); ++n) nodes[n].numPhysicalCores = c.coresPerNode[n];
    // The topology borrows the vector's storage, so it must not be given to numa_free_topology.
    NumaTopology topo{int(nodes.size()), nodes.data()};
    for (size_t i = 0; i < c.nodeOfThread.size(); ++i)
      EXPECT_EQ(numa_node_for_thread(&topo, int(i)), c.nodeOfThread[i])
          << c.coresPerNode.size() << " nodes, thread " << i;
  }
}

TEST(PlatformMachine, BindsThreadsToEveryRealNode) {
  NumaTopology topo;
  char err[256];
  if (!numa_read_topology(nullptr, &topo, err, sizeof err))
    GTEST_SKIP() << "no readable NUMA topology here: " << err;
  ASSERT_GE(topo.numNodes, 1);
  EXPECT_GE(topo.nodes[0].numPhysicalCores, 1);
  // A thread of its own, so that the test process keeps its affinity.
  std::thread([&] {
    // One thread is bound to the nodes in turn, so a binding to one node must not stop a later
    // binding to another.
    for (int n = 0; n < topo.numNodes; ++n) EXPECT_EQ(numa_bind_thread(&topo, n), 0) << "node entry " << n;
    // Valid entries run from 0 to numNodes - 1. An index just past either end must give an error
    // code instead of reading outside the node array.
    EXPECT_EQ(numa_bind_thread(&topo, topo.numNodes), EINVAL);
    EXPECT_EQ(numa_bind_thread(&topo, -1), EINVAL);
  }).join();
  // The thread uses topo by reference, so the topology may be freed only after the join.
  numa_free_topology(&topo);
}

// Has to run before writable() on the same block, which overwrites the content.
bool all_zero(const void* mem, size_t size) {
  auto* p = static_cast<const unsigned char*>(mem);
  return std::all_of(p, p + size, [](unsigned char b) { return b == 0; });
}

// Writes a pattern over the whole block and reads it back: every byte must be mapped and writable.
bool writable(void* mem, size_t size) {
  auto* p = static_cast<unsigned char*>(mem);
  for (size_t i = 0; i < size; ++i) p[i] = static_cast<unsigned char>(i * 7 + 1);
  // Reading starts only after the last write, so two parts of the block that shared memory would
  // show up as well, wherever their patterns differ.
  for (size_t i = 0; i < size; ++i)
    if (p[i] != static_cast<unsigned char>(i * 7 + 1)) return false;
  return true;
}

TEST(PlatformMemory, NumaAllocGivesZeroedWritableMemory) {
  // 4 MiB is the size of a counter-move-history table.
  for (size_t size : {size_t(1), size_t(4097), size_t(4) << 20}) {
    void* mem = numa_alloc(size);
    ASSERT_NE(mem, nullptr) << size;
    EXPECT_TRUE(all_zero(mem, size)) << size;
    EXPECT_TRUE(writable(mem, size)) << size;
    // Releasing needs the size that was asked for, so callers have to keep it with the pointer.
    numa_free(mem, size);
  }
}

TEST(PlatformMemory, AlignedZeroAllocIsCacheLineAlignedAndZeroed) {
  for (size_t size : {size_t(1), size_t(64), size_t(100000)}) {
    void* mem = aligned_zero_alloc(size);
    ASSERT_NE(mem, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(mem) % 64, 0u) << size;
    EXPECT_TRUE(all_zero(mem, size)) << size;
    EXPECT_TRUE(writable(mem, size)) << size;
    // Blocks from aligned_zero_alloc are released with large_page_free, not with free or
    // numa_free.
    large_page_free(mem, size);
  }
}

TEST(PlatformMemory, LargePageAllocIsAlignedAndRoundedToWholePages) {
  size_t page = 0;
  if (!large_pages_available(&page)) GTEST_SKIP() << "no large pages on this machine";
  ASSERT_GE(page, size_t(4096));
  // A power of two has a single bit set, so page & (page - 1) is 0: for 2 MiB, 0x200000 &
  // 0x1FFFFF.
  ASSERT_EQ(page & (page - 1), 0u) << "page size " << page;
  // Sizes round up to whole pages, and an exact multiple stays as it is. With 2 MiB pages, 2097152
  // stays 2097152 while 2097153 becomes 4194304.
  const struct {
    size_t size, rounded;
  } cases[] = {{1, page}, {page, page}, {page + 1, 2 * page}, {3 * page - 1, 3 * page}};
  for (const auto& c : cases) {
    size_t allocated = 0;
    void* mem = large_page_alloc(c.size, &allocated);
    ASSERT_NE(mem, nullptr) << c.size;
    EXPECT_EQ(allocated, c.rounded) << c.size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(mem) % page, 0u) << c.size;
    // Checked over the rounded size, not the requested one: the caller may use the tail of the
    // last page too.
    EXPECT_TRUE(all_zero(mem, allocated)) << c.size;
    EXPECT_TRUE(writable(mem, allocated)) << c.size;
    // The size to release is the rounded one that the allocation reported.
    large_page_free(mem, allocated);
  }
}

TEST(PlatformMemory, LargePageAllocRefusesSizesThatCannotBeRounded) {
  // Zero needs no page, and SIZE_MAX would wrap around when rounded up to a small block. The last
  // value is a power of two that rounding leaves unchanged, so it has to be refused for its sheer
  // size.
  for (size_t size : {size_t(0), SIZE_MAX, SIZE_MAX / 2 + 1}) {
    // A nonzero start shows that a refusal sets the reported size to 0.
    size_t allocated = 12345;
    EXPECT_EQ(large_page_alloc(size, &allocated), nullptr) << size;
    EXPECT_EQ(allocated, 0u) << size;
  }
}

}  // namespace
