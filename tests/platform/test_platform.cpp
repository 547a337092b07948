// The platform layer: NUMA topology read from fake device trees, the thread-to-node rule, binding and
// node-local memory on this machine, and large-page and aligned allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/fake_topology.h"

namespace {

bool has_cpu(const NumaNode& node, int k) { return node.cpus[k / 64] >> (k % 64) & 1; }

struct ExpectedNode {
  int osNumber;
  int physicalCores;
  std::vector<std::pair<int, int>> cpuRanges;  // inclusive ranges of the node's processors
};

struct TopologyCase {
  const char* name;
  std::function<void(const FakeTree&)> build;
  std::vector<ExpectedNode> nodes;
};

TEST(PlatformTopology, ReadsNodesProcessorsAndPhysicalCores) {
  auto zero = [](int) { return 0; };
  const TopologyCase cases[] = {
      {"one node, four cores with two threads each",
       [&](const FakeTree& t) {
         t.node(0, "0-7");
         t.cpus(0, 7, zero, [](int k) { return k % 4; });
       },
       {{0, 4, {{0, 7}}}}},
      {"two nodes of eight cores with hyper-threads",
       [](const FakeTree& t) {
         t.node(0, "0-7,16-23");
         t.node(1, "8-15,24-31");
         t.cpus(0, 31, [](int k) { return k / 8 % 2; }, [](int k) { return k % 8; });
       },
       {{0, 8, {{0, 7}, {16, 23}}}, {1, 8, {{8, 15}, {24, 31}}}}},
      {"core identifiers repeat in the second package of a node",
       [](const FakeTree& t) {
         t.node(0, "0-7");
         t.cpus(0, 7, [](int k) { return k / 4; }, [](int k) { return k % 4; });
       },
       {{0, 8, {{0, 7}}}}},
      {"a memory-only node receives no entry",
       [&](const FakeTree& t) {
         t.node(0, "0-3");
         t.node(1, "");
         t.cpus(0, 3, zero, [](int k) { return k; });
       },
       {{0, 4, {{0, 3}}}}},
      {"a memory-only node 0 leaves node 1 as the first entry",
       [&](const FakeTree& t) {
         t.node(0, "");
         t.node(1, "0-1,5");
         t.cpus(0, 5, zero, [](int k) { return k; });
       },
       {{1, 3, {{0, 1}, {5, 5}}}}},
      {"nodes come in numeric order, gaps allowed",
       [&](const FakeTree& t) {
         t.node(10, "2-3");
         t.node(2, "0-1");
         t.cpus(0, 3, zero, [](int k) { return k; });
       },
       {{2, 2, {{0, 1}}}, {10, 2, {{2, 3}}}}},
  };
  for (const TopologyCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTree tree;
    c.build(tree);
    NumaTopology topo;
    char err[256] = "unset";
    ASSERT_TRUE(numa_read_topology(tree.root.c_str(), &topo, err, sizeof err)) << err;
    ASSERT_EQ(topo.numNodes, int(c.nodes.size()));
    for (int n = 0; n < topo.numNodes; ++n) {
      const ExpectedNode& want = c.nodes[n];
      EXPECT_EQ(topo.nodes[n].osNumber, want.osNumber) << "node entry " << n;
      EXPECT_EQ(topo.nodes[n].numPhysicalCores, want.physicalCores) << "node entry " << n;
      for (int k = 0; k < MaxCpus; ++k) {
        bool inRange = std::any_of(want.cpuRanges.begin(), want.cpuRanges.end(),
                                   [k](auto r) { return k >= r.first && k <= r.second; });
        EXPECT_EQ(has_cpu(topo.nodes[n], k), inRange) << "node entry " << n << ", processor " << k;
      }
    }
    numa_free_topology(&topo);
    EXPECT_EQ(topo.nodes, nullptr);
  }
}

struct MalformedCase {
  const char* name;
  std::function<void(const FakeTree&)> build;
  const char* messagePart;
};

TEST(PlatformTopology, UnreadableOrMalformedTreeFailsWithOneLineMessage) {
  auto zero = [](int) { return 0; };
  auto one = [](int k) { return k; };
  auto oneNode = [&](const char* cpulist) {
    return [=](const FakeTree& t) {
      t.node(0, cpulist);
      t.cpus(0, 3, zero, one);
    };
  };
  const MalformedCase cases[] = {
      {"no node directory", [](const FakeTree&) {}, "cannot read"},
      {"node directory without nodes", [](const FakeTree& t) { t.write("node/online", "0\n"); }, "no NUMA node"},
      {"node without cpulist", [](const FakeTree& t) { t.write("node/node0/meminfo", "x\n"); }, "cannot read"},
      {"letters in a range", oneNode("0-x"), "malformed processor list"},
      {"reversed range", oneNode("3-1"), "malformed processor list"},
      {"empty list item", oneNode("0,,2"), "malformed processor list"},
      {"trailing dash", oneNode("0-"), "malformed processor list"},
      {"stride notation", oneNode("0-3:2"), "malformed processor list"},
      {"processor beyond the supported count", oneNode("0-4095"), "beyond the supported"},
      {"huge processor number", oneNode("99999999999999999999"), "malformed processor list"},
      {"core_id not a number",
       [&](const FakeTree& t) {
         oneNode("0-3")(t);
         t.write("cpu/cpu2/topology/core_id", "abc\n");
       },
       "not a number"},
      {"core_id empty",
       [&](const FakeTree& t) {
         oneNode("0-3")(t);
         t.write("cpu/cpu2/topology/core_id", "");
       },
       "not a number"},
      {"physical_package_id with trailing garbage",
       [&](const FakeTree& t) {
         oneNode("0-3")(t);
         t.write("cpu/cpu1/topology/physical_package_id", "0x\n");
       },
       "not a number"},
      {"listed processor without topology", oneNode("0-4"), "cannot read"},
      {"only memory-only nodes",
       [](const FakeTree& t) {
         t.node(0, "");
         t.node(1, "");
       },
       "no NUMA node has processors"},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTree tree;
    c.build(tree);
    NumaTopology topo{7, reinterpret_cast<NumaNode*>(&tree)};
    char err[256] = "";
    EXPECT_FALSE(numa_read_topology(tree.root.c_str(), &topo, err, sizeof err));
    EXPECT_EQ(topo.numNodes, 0);
    EXPECT_EQ(topo.nodes, nullptr);
    EXPECT_NE(std::strstr(err, c.messagePart), nullptr) << err;
    EXPECT_EQ(std::strchr(err, '\n'), nullptr) << err;
  }
}

TEST(PlatformTopology, MessageFitsAnyBufferAndMayBeOmitted) {
  NumaTopology topo;
  char err[8];
  EXPECT_FALSE(numa_read_topology("/nonexistent-vireo-root", &topo, err, sizeof err));
  EXPECT_EQ(std::strlen(err), sizeof err - 1);
  EXPECT_FALSE(numa_read_topology("/nonexistent-vireo-root", &topo, nullptr, 0));
}

TEST(PlatformTopology, OnlyAMissingNodeDirectoryMeansTheKernelHasNoNuma) {
  FakeTree tree;
  EXPECT_FALSE(numa_topology_present(tree.root.c_str()));
  EXPECT_FALSE(numa_topology_present((tree.root / "absent").c_str()));
  // A file where the directory belongs is a broken tree, for the reader to report.
  tree.write("node", "x\n");
  EXPECT_TRUE(numa_topology_present(tree.root.c_str()));
  FakeTree nodes;
  nodes.node(0, "0");
  EXPECT_TRUE(numa_topology_present(nodes.root.c_str()));
}

struct ThreadNodeCase {
  std::vector<int> coresPerNode;
  std::vector<int> nodeOfThread;
};

TEST(PlatformThreadNode, FillsPhysicalCoresNodeByNodeThenAlternates) {
  const ThreadNodeCase cases[] = {
      {{8, 8}, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 1}},
      {{4, 2}, {0, 0, 0, 0, 1, 1, 0, 1, 0}},
      {{2, 2, 2}, {0, 0, 1, 1, 2, 2, 0, 1, 2, 0}},
      {{1}, {0, 0, 0}},
  };
  for (const ThreadNodeCase& c : cases) {
    std::vector<NumaNode> nodes(c.coresPerNode.size());
    for (size_t n = 0; n < nodes.size(); ++n) nodes[n].numPhysicalCores = c.coresPerNode[n];
    NumaTopology topo{int(nodes.size()), nodes.data()};
    for (size_t i = 0; i < c.nodeOfThread.size(); ++i)
      EXPECT_EQ(numa_node_for_thread(&topo, int(i)), c.nodeOfThread[i])
          << c.coresPerNode.size() << " nodes, thread " << i;
  }
}

TEST(PlatformMachine, BindsThreadsToEveryRealNode) {
  NumaTopology topo;
  char err[256];
  if (!numa_read_topology("/sys/devices/system", &topo, err, sizeof err))
    GTEST_SKIP() << "no readable NUMA topology here: " << err;
  ASSERT_GE(topo.numNodes, 1);
  EXPECT_GE(topo.nodes[0].numPhysicalCores, 1);
  // A thread of its own, so that the test process keeps its affinity.
  std::thread([&] {
    for (int n = 0; n < topo.numNodes; ++n) EXPECT_EQ(numa_bind_thread(&topo, n), 0) << "node entry " << n;
    EXPECT_EQ(numa_bind_thread(&topo, topo.numNodes), EINVAL);
    EXPECT_EQ(numa_bind_thread(&topo, -1), EINVAL);
  }).join();
  numa_free_topology(&topo);
}

bool all_zero(const void* mem, size_t size) {
  auto* p = static_cast<const unsigned char*>(mem);
  return std::all_of(p, p + size, [](unsigned char b) { return b == 0; });
}

// Writes a pattern over the whole block and reads it back: every byte must be mapped and writable.
bool writable(void* mem, size_t size) {
  auto* p = static_cast<unsigned char*>(mem);
  for (size_t i = 0; i < size; ++i) p[i] = static_cast<unsigned char>(i * 7 + 1);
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
    large_page_free(mem, size);
  }
}

TEST(PlatformMemory, LargePageAllocIsAlignedAndRoundedToWholePages) {
  size_t page = 0;
  if (!large_pages_available(&page)) GTEST_SKIP() << "no large pages on this machine";
  ASSERT_GE(page, size_t(4096));
  ASSERT_EQ(page & (page - 1), 0u) << "page size " << page;
  const struct {
    size_t size, rounded;
  } cases[] = {{1, page}, {page, page}, {page + 1, 2 * page}, {3 * page - 1, 3 * page}};
  for (const auto& c : cases) {
    size_t allocated = 0;
    void* mem = large_page_alloc(c.size, &allocated);
    ASSERT_NE(mem, nullptr) << c.size;
    EXPECT_EQ(allocated, c.rounded) << c.size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(mem) % page, 0u) << c.size;
    EXPECT_TRUE(all_zero(mem, allocated)) << c.size;
    EXPECT_TRUE(writable(mem, allocated)) << c.size;
    large_page_free(mem, allocated);
  }
}

TEST(PlatformMemory, LargePageAllocRefusesSizesThatCannotBeRounded) {
  for (size_t size : {size_t(0), SIZE_MAX, SIZE_MAX / 2 + 1}) {
    size_t allocated = 12345;
    EXPECT_EQ(large_page_alloc(size, &allocated), nullptr) << size;
    EXPECT_EQ(allocated, 0u) << size;
  }
}

}  // namespace
