// NUMA discovery at start-up and the binding of search threads to their nodes.
#include "engine/numa.h"

#include <cstdio>


int numa_avail = 0;
NumaTopology NumaNodes = {0, nullptr};

void numa_init(const char* root) {
  numa_free_topology(&NumaNodes);
  numa_avail = 0;

  char err[512];
  if (numa_topology_present(root) && !numa_read_topology(root, &NumaNodes, err, sizeof err)) {
    // The engine runs well without binding; a broken tree only costs the node placement.
    std::fprintf(stderr, "NUMA topology unusable, threads stay unbound: %s\n", err);
    std::fflush(stderr);
  }

  if (NumaNodes.numNodes > 1) {
    numa_avail = 1;
  } else {
    // One node is no choice at all: nothing to bind, and node-local memory is all memory.
    numa_free_topology(&NumaNodes);
  }
}

void numa_shutdown() {
  numa_free_topology(&NumaNodes);
  numa_avail = 0;
}

int numa_bind_search_thread(int threadIdx) {
  int node = numa_node_for_thread(&NumaNodes, threadIdx);
  // The threads are created one at a time and nothing else prints meanwhile, so these lines need no
  // output lock.
  std::printf("info string Binding thread %d to node %d.\n", threadIdx, node);
  int error = numa_bind_thread(&NumaNodes, node);
  if (error) std::printf("info string error code = %d\n", error);
  std::fflush(stdout);
  return node;
}
