// NUMA discovery when an engine starts and the binding of search threads to their nodes.
#include "engine/numa.h"

#include <cstdio>

bool numa_discover(const char* root, NumaTopology* topo, Output* out) {
  numa_free_topology(topo);
  char err[512];
  if (numa_topology_present(root) && !numa_read_topology(root, topo, err, sizeof err)) {
    // The engine runs well without binding; a broken tree only costs the node placement.
    out_eprintf(out, "NUMA topology unusable, threads stay unbound: %s\n", err);
    out_flush(out);
  }
  if (topo->numNodes > 1) return true;
  // One node is no choice at all: nothing to bind, and node-local memory is all memory.
  numa_free_topology(topo);
  return false;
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

int numa_bind_search_thread(const NumaTopology* topo, int threadIdx, Output* out) {
  int node = numa_node_for_thread(topo, threadIdx);
  // The threads are created one at a time and nothing else prints meanwhile, so these lines need no
  // output lock.
  char line[128];
  numa_binding_line(topo, threadIdx, node, line, sizeof line);
  out_printf(out, "%s\n", line);
  int error = numa_bind_thread(topo, node);
  if (error) out_printf(out, "info string error code = %d\n", error);
  out_flush(out);
  return node;
}
