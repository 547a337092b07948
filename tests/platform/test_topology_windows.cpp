// The Windows topology reader: nodes and physical cores out of hand-made processor information
// records in both layouts (with processor groups and without), and both modes on this machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/windows/kernel32.h"

namespace {

struct ExpectedNode {
  int osNumber;
  int group;
  uint64_t mask;
  int physicalCores;
};

void expect_nodes(const NumaTopology& topo, const std::vector<ExpectedNode>& want) {
  ASSERT_EQ(topo.numNodes, int(want.size()));
  for (int n = 0; n < topo.numNodes; ++n) {
    EXPECT_EQ(topo.nodes[n].osNumber, want[n].osNumber) << "node entry " << n;
    EXPECT_EQ(topo.nodes[n].group, want[n].group) << "node entry " << n;
    EXPECT_EQ(topo.nodes[n].cpus[0], want[n].mask) << "node entry " << n;
    EXPECT_EQ(topo.nodes[n].numPhysicalCores, want[n].physicalCores) << "node entry " << n;
  }
}

// A buffer of variable-length records as GetLogicalProcessorInformationEx returns them; each record
// may carry extra bytes after its fields, which the reader must step over by the record's size.
struct GroupRecords {
  std::vector<char> bytes;

  // Padding in multiples of 8 keeps every record aligned as the system aligns them.
  void add(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX rec, size_t padding) {
    rec.Size = DWORD(sizeof rec + padding);
    const char* p = reinterpret_cast<const char*>(&rec);
    bytes.insert(bytes.end(), p, p + sizeof rec);
    bytes.insert(bytes.end(), padding, 0);
  }
  void node(DWORD number, WORD group, KAFFINITY mask, size_t padding = 0) {
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX rec;
    std::memset(&rec, 0, sizeof rec);
    rec.Relationship = RelationNumaNode;
    rec.NumaNode.NodeNumber = number;
    rec.NumaNode.GroupMask.Group = group;
    rec.NumaNode.GroupMask.Mask = mask;
    add(rec, padding);
  }
  void core(WORD group, KAFFINITY mask, size_t padding = 0) {
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX rec;
    std::memset(&rec, 0, sizeof rec);
    rec.Relationship = RelationProcessorCore;
    rec.Processor.GroupCount = 1;
    rec.Processor.GroupMask[0].Group = group;
    rec.Processor.GroupMask[0].Mask = mask;
    add(rec, padding);
  }
  void cache(WORD group, KAFFINITY mask) {
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX rec;
    std::memset(&rec, 0, sizeof rec);
    rec.Relationship = RelationCache;
    rec.Cache.GroupMask.Group = group;
    rec.Cache.GroupMask.Mask = mask;
    add(rec, 0);
  }
};

TEST(WindowsTopology, GroupRecordsGiveNodesByGroupAndCoresWithinTheirGroup) {
  GroupRecords r;
  // Two nodes share group 0; a third has group 1 with the same processor numbers as node 0.
  r.core(0, 0x3, 8);  // cores may come before the nodes they belong to
  r.node(0, 0, 0x0F);
  r.node(1, 0, 0xF0, 16);
  r.node(4, 1, 0x0F);
  r.core(0, 0xC);
  r.core(0, 0x30);
  r.core(0, 0xC0);
  r.cache(0, 0xFF);
  for (KAFFINITY m : {0x1, 0x2, 0x4, 0x8}) r.core(1, m);
  NumaTopology topo;
  ASSERT_TRUE(numa_topology_from_group_records(r.bytes.data(), r.bytes.size(), &topo));
  expect_nodes(topo, {{0, 0, 0x0F, 2}, {1, 0, 0xF0, 2}, {4, 1, 0x0F, 4}});
  numa_free_topology(&topo);
}

TEST(WindowsTopology, GroupRecordWalkStopsAtAnEmptyOrOverlongRecord) {
  GroupRecords r;
  r.node(0, 0, 0x3);
  r.core(0, 0x1);
  size_t whole = r.bytes.size();
  r.node(1, 0, 0xC);
  r.core(0, 0x3);  // would count for both nodes if it were read
  NumaTopology topo;

  // The returned length ends inside the third record: it and everything after it are left out.
  ASSERT_TRUE(numa_topology_from_group_records(r.bytes.data(), whole + 8, &topo));
  expect_nodes(topo, {{0, 0, 0x3, 1}});
  numa_free_topology(&topo);

  // A record of size 0 ends the walk as well.
  std::vector<char> zeroed = r.bytes;
  reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(zeroed.data() + whole)->Size = 0;
  ASSERT_TRUE(numa_topology_from_group_records(zeroed.data(), zeroed.size(), &topo));
  expect_nodes(topo, {{0, 0, 0x3, 1}});
  numa_free_topology(&topo);

  ASSERT_TRUE(numa_topology_from_group_records(r.bytes.data(), 0, &topo));
  EXPECT_EQ(topo.numNodes, 0);
  numa_free_topology(&topo);
}

TEST(WindowsTopology, LegacyRecordsGiveNodesWithoutGroups) {
  auto rec = [](LOGICAL_PROCESSOR_RELATIONSHIP relation, ULONG_PTR mask, DWORD node) {
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION r;
    std::memset(&r, 0, sizeof r);
    r.Relationship = relation;
    r.ProcessorMask = mask;
    if (relation == RelationNumaNode) r.NumaNode.NodeNumber = node;
    return r;
  };
  std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> recs = {
      rec(RelationProcessorCore, 0x3, 0), rec(RelationNumaNode, 0x0F, 0), rec(RelationCache, 0xFF, 0),
      rec(RelationProcessorCore, 0xC, 0), rec(RelationNumaNode, 0xF0, 2), rec(RelationProcessorCore, 0x10, 0),
      rec(RelationProcessorCore, 0x18, 0),  // a core across both nodes counts for each
  };
  NumaTopology topo;
  // A length that ends inside a record leaves that record out.
  size_t len = recs.size() * sizeof recs[0] + sizeof recs[0] / 2;
  recs.push_back(rec(RelationProcessorCore, 0x80, 0));
  ASSERT_TRUE(numa_topology_from_legacy_records(recs.data(), len, &topo));
  expect_nodes(topo, {{0, -1, 0x0F, 3}, {2, -1, 0xF0, 2}});
  numa_free_topology(&topo);
}

TEST(WindowsTopology, BothModesAgreeOnThisMachine) {
  NumaTopology legacy, groups;
  numa_read_windows_topology(false, &legacy);
  ASSERT_GE(legacy.numNodes, 1);
  int legacyCores = 0;
  for (int n = 0; n < legacy.numNodes; ++n) legacyCores += legacy.nodes[n].numPhysicalCores;
  EXPECT_GE(legacyCores, 1);
  if (numa_group_mode_available()) {
    numa_read_windows_topology(true, &groups);
    ASSERT_EQ(groups.numNodes, legacy.numNodes);
    // With a single processor group both layouts describe the same processors.
    for (int n = 0; n < legacy.numNodes; ++n) {
      EXPECT_EQ(groups.nodes[n].osNumber, legacy.nodes[n].osNumber);
      EXPECT_EQ(groups.nodes[n].numPhysicalCores, legacy.nodes[n].numPhysicalCores);
      if (groups.nodes[n].group == 0) {
        EXPECT_EQ(groups.nodes[n].cpus[0], legacy.nodes[n].cpus[0]);
      }
    }
    numa_free_topology(&groups);
  }
  // Legacy-mode nodes bind by affinity mask.
  std::thread([&] { EXPECT_EQ(numa_bind_thread(&legacy, 0), 0); }).join();
  numa_free_topology(&legacy);
}

}  // namespace
