// The engine's only door to the operating system: read-only file mapping, NUMA topology and thread
// binding, node-local memory and large-page memory. One implementation per system, in linux/ or windows/.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- File mapping -------------------------------------------------------------------------------

struct MappedFile {
  const uint8_t* data;  // null when not mapped
  size_t size;
};

// Maps a whole file read-only. Returns false (and leaves *out empty) when the file cannot be opened,
// is empty, or cannot be mapped.
bool map_file(const char* path, MappedFile* out);
void unmap_file(MappedFile* file);
// True when a regular file exists at path (used to discover tablebase files).
bool file_exists(const char* path);

// ---- NUMA topology ------------------------------------------------------------------------------

constexpr int MaxCpus = 1024;

struct NumaNode {
  int osNumber;             // the node's number in the system's device tree
  uint64_t cpus[MaxCpus / 64];  // logical processors of the node
  int numPhysicalCores;     // distinct (package, core) pairs among them
};

struct NumaTopology {
  int numNodes;
  NumaNode* nodes;  // numNodes entries, owned
};

// Reads the topology below root (normally "/sys/devices/system"): the node directories node<N>, each
// node's cpulist, and each processor's topology/core_id and physical_package_id. Nodes come in
// increasing node number; a node without processors (memory only) is left out, since no thread can run
// there. Returns false, with *topo empty and a one-line message without newline in err (if given), when
// the tree is unreadable or malformed or no node has processors.
bool numa_read_topology(const char* root, NumaTopology* topo, char* err, size_t errSize);
void numa_free_topology(NumaTopology* topo);
// Whether root describes NUMA nodes at all: a kernel built without NUMA support has no node directory,
// which means one node rather than a broken tree.
bool numa_topology_present(const char* root);

// The node a search thread goes to: threads fill the physical cores of node 0 first, then node 1, and
// so on; threads beyond all physical cores are spread over the nodes in turn.
int numa_node_for_thread(const NumaTopology* topo, int threadIdx);

// Binds the calling thread to the processors of a node (an index into topo->nodes). Returns 0, or the
// system error code.
int numa_bind_thread(const NumaTopology* topo, int node);

// Zero-filled memory on the NUMA node of the calling thread, already placed there; null on failure.
void* numa_alloc(size_t size);
// Releases numa_alloc memory; size is the size that was asked for.
void numa_free(void* mem, size_t size);

// ---- Large pages --------------------------------------------------------------------------------

// Whether this process may place memory in large pages (transparent huge pages available, or the right
// to lock memory for explicit huge pages), and the large-page size in bytes (0 when unavailable).
bool large_pages_available(size_t* pageSize);

// Zero-filled memory in large pages, size rounded up to a whole number of large pages and aligned to
// one; null on failure. *allocated receives the rounded size.
void* large_page_alloc(size_t size, size_t* allocated);
// Ordinary zero-filled memory aligned to at least 64 bytes (a cache line); null on failure.
void* aligned_zero_alloc(size_t size);
// Releases memory from either allocator above. size is the rounded *allocated of large_page_alloc (huge
// pages are only released whole) or the size given to aligned_zero_alloc.
void large_page_free(void* mem, size_t size);
