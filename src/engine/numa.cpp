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

void numa_binding_line(const NumaTopology* topo, int threadIdx, int node, char* out, size_t outSize) {
  // Where processors come in groups, the line names the system's node number and the group.
  const NumaNode* n = node >= 0 && node < topo->numNodes ? &topo->nodes[node] : nullptr;
  if (n && n->group >= 0)
    std::snprintf(out, outSize, "info string Binding thread %d to node %d in group %d.", threadIdx, n->osNumber,
                  n->group);
  else
    std::snprintf(out, outSize, "info string Binding thread %d to node %d.", threadIdx, node);
}

int numa_bind_search_thread(int threadIdx) {
  int node = numa_node_for_thread(&NumaNodes, threadIdx);
  // The threads are created one at a time and nothing else prints meanwhile, so these lines need no
  // output lock.
  char line[128];
  numa_binding_line(&NumaNodes, threadIdx, node, line, sizeof line);
  std::printf("%s\n", line);
  int error = numa_bind_thread(&NumaNodes, node);
  if (error) std::printf("info string error code = %d\n", error);
  std::fflush(stdout);
  return node;
}
