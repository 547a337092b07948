// NUMA in the WebAssembly builds: a page sees no nodes, and its memory is all one.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

bool numa_topology_present(const char*) { return false; }

bool numa_read_topology(const char*, NumaTopology* topo, char* err, size_t errSize) {
  topo->numNodes = 0;
  topo->nodes = nullptr;
  if (err && errSize) std::snprintf(err, errSize, "no NUMA topology in a WebAssembly build");
  return false;
}

int numa_bind_thread(const NumaTopology*, int) { return EINVAL; }

void* numa_alloc(size_t size) { return std::calloc(1, size ? size : 1); }

void numa_free(void* mem, size_t) { std::free(mem); }
