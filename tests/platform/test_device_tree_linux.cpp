// The Linux topology reader on fake system device trees: nodes, processor lists and physical cores,
// the one-line messages for broken trees, and what a missing node directory means.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/fake_topology.h"

namespace {

// The processor set is an array of 64-bit words: processor k is bit k % 64 of word k / 64, so
// processor 70 is bit 6 of word 1. The shift binds tighter than the &, so the result is that
// single bit.
bool has_cpu(const NumaNode& node, int k) { return node.cpus[k / 64] >> (k % 64) & 1; }

// One entry the reader must return. The position in the topology and osNumber are separate things:
// they differ as soon as a node is left out or the numbering has gaps.
struct ExpectedNode {
  int osNumber;
  int physicalCores;
  std::vector<std::pair<int, int>> cpuRanges;  // inclusive ranges of the node's processors
};

// The build function writes its files into an empty fake tree, and nodes lists the expected
// entries in the order the reader must return them.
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
         // The core identifiers k % 4 run 0 to 3 twice over processors 0-7, so 1 and 5 are two
         // threads of one core and eight processors count as four cores.
         t.node(0, "0-7");
         t.cpus(0, 7, zero, [](int k) { return k % 4; });
       },
       {{0, 4, {{0, 7}}}}},
      {"two nodes of eight cores with hyper-threads",
       [](const FakeTree& t) {
         t.node(0, "0-7,16-23");
         t.node(1, "8-15,24-31");
         // Packages alternate in blocks of eight and cores repeat every eight: processors 3 and 19
         // are both package 0, core 3, hence one physical core. Each node has sixteen processors
         // but eight cores.
         t.cpus(0, 31, [](int k) { return k / 8 % 2; }, [](int k) { return k % 8; });
       },
       {{0, 8, {{0, 7}, {16, 23}}}, {1, 8, {{8, 15}, {24, 31}}}}},
      {"core identifiers repeat in the second package of a node",
       [](const FakeTree& t) {
         t.node(0, "0-7");
         // Processors 1 and 5 share core identifier 1 but sit in packages 0 and 1. A count of
         // distinct core identifiers alone would give 4; only the pair of package and core gives
         // the expected 8.
         t.cpus(0, 7, [](int k) { return k / 4; }, [](int k) { return k % 4; });
       },
       {{0, 8, {{0, 7}}}}},
      {"a memory-only node receives no entry",
       [&](const FakeTree& t) {
         t.node(0, "0-3");
         // An empty processor list is valid input here, not a malformed one: the node is skipped
         // and reading goes on.
         t.node(1, "");
         t.cpus(0, 3, zero, [](int k) { return k; });
       },
       {{0, 4, {{0, 3}}}}},
      {"a memory-only node 0 leaves node 1 as the first entry",
       [&](const FakeTree& t) {
         t.node(0, "");
         t.node(1, "0-1,5");
         // Processors 2-4 have topology files but stand in no node's list, so they must appear
         // nowhere: the entry holds 0, 1 and 5 and counts three cores.
         t.cpus(0, 5, zero, [](int k) { return k; });
       },
       {{1, 3, {{0, 1}, {5, 5}}}}},
      {"nodes come in numeric order, gaps allowed",
       [&](const FakeTree& t) {
         // Node 10 is written first, and it would also come first if directory names were sorted
         // as text. The expected order 2, 10 needs a comparison of the numbers.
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
    // If the reader failed without writing a message, the assertion below would print this word
    // instead of uninitialised bytes.
    char err[256] = "unset";
    ASSERT_TRUE(numa_read_topology(tree.root.c_str(), &topo, err, sizeof err)) << err;
    // This must stop the test on a mismatch, since the loop indexes the expected nodes with the
    // reader's count.
    ASSERT_EQ(topo.numNodes, int(c.nodes.size()));
    for (int n = 0; n < topo.numNodes; ++n) {
      const ExpectedNode& want = c.nodes[n];
      EXPECT_EQ(topo.nodes[n].osNumber, want.osNumber) << "node entry " << n;
      EXPECT_EQ(topo.nodes[n].numPhysicalCores, want.physicalCores) << "node entry " << n;
      EXPECT_EQ(topo.nodes[n].group, -1) << "node entry " << n;  // Linux has no processor groups
      // Going over all MaxCpus bits, not just the expected ranges, also catches stray processors
      // set in an entry.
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

// A broken tree together with a fragment its error message must contain; the rest of the wording
// is left open.
struct MalformedCase {
  const char* name;
  std::function<void(const FakeTree&)> build;
  const char* messagePart;
};

TEST(PlatformTopology, UnreadableOrMalformedTreeFailsWithOneLineMessage) {
  auto zero = [](int) { return 0; };
  auto one = [](int k) { return k; };
  // Makes a builder for a tree with node 0 and topology files for processors 0-3 only, so a list
  // such as "0-4" names a processor without files. The inner lambda captures by copy because it is
  // called after oneNode has returned.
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
         // The tree is first built whole and then one file is overwritten, so the bad core_id of
         // processor 2 is the only possible cause of the failure. The later cases of this kind
         // work the same way.
         oneNode("0-3")(t);
         t.write("cpu/cpu2/topology/core_id", "abc\n");
       },
       "not a number"},
      {"core_id empty",
       [&](const FakeTree& t) {
         oneNode("0-3")(t);
         // An empty file must not pass for core 0.
         t.write("cpu/cpu2/topology/core_id", "");
       },
       "not a number"},
      {"physical_package_id with trailing garbage",
       [&](const FakeTree& t) {
         oneNode("0-3")(t);
         // The text starts with a valid digit, so a parser that stops at the first other character
         // would accept it as 0.
         t.write("cpu/cpu1/topology/physical_package_id", "0x\n");
       },
       "not a number"},
      {"listed processor without topology", oneNode("0-4"), "cannot read"},
      {"only memory-only nodes",
       [](const FakeTree& t) {
         // Skipping memory-only nodes is fine one by one, but a topology left with no entry at all
         // is an error.
         t.node(0, "");
         t.node(1, "");
       },
       "no NUMA node has processors"},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTree tree;
    c.build(tree);
    // The count and pointer start as junk, so the checks below prove that a failed read clears
    // both and leaves nothing for a caller to free or follow.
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
  // The message is longer than this buffer, so it must be cut to 7 characters plus the terminating
  // zero. The second call passes no buffer at all and must still just return false.
  char err[8];
  EXPECT_FALSE(numa_read_topology("/nonexistent-vireo-root", &topo, err, sizeof err));
  EXPECT_EQ(std::strlen(err), sizeof err - 1);
  EXPECT_FALSE(numa_read_topology("/nonexistent-vireo-root", &topo, nullptr, 0));
}

TEST(PlatformTopology, OnlyAMissingNodeDirectoryMeansTheKernelHasNoNuma) {
  FakeTree tree;
  // The root exists but holds no node directory; the next line tries a root that does not exist.
  // Both count as absence, not as an error.
  EXPECT_FALSE(numa_topology_present(tree.root.c_str()));
  EXPECT_FALSE(numa_topology_present((tree.root / "absent").c_str()));
  // A file where the directory belongs is a broken tree, for the reader to report.
  tree.write("node", "x\n");
  EXPECT_TRUE(numa_topology_present(tree.root.c_str()));
  FakeTree nodes;
  nodes.node(0, "0");
  EXPECT_TRUE(numa_topology_present(nodes.root.c_str()));
}

}  // namespace
