// The parts of NUMA handling that are the same on every system: releasing a topology and the rule
// that places search threads on nodes.
#include <cstdlib>

#include "platform/platform.h"

void numa_free_topology(NumaTopology* topo) {
  std::free(topo->nodes);
  topo->nodes = nullptr;
  topo->numNodes = 0;
}

int numa_node_for_thread(const NumaTopology* topo, int threadIdx) {
  if (topo->numNodes <= 0) return 0;
  int i = threadIdx;
  for (int n = 0; n < topo->numNodes; ++n) {
    if (i < topo->nodes[n].numPhysicalCores) return n;
    i -= topo->nodes[n].numPhysicalCores;
  }
  return i % topo->numNodes;
}
