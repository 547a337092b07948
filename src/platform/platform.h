// The engine's only door to the operating system: read-only file mapping, NUMA topology and thread
// binding, node-local memory and large-page memory. One implementation per system, in linux/ or windows/.
#pragma once

#include <cstddef>
#include <cstdint>

// Threads, mutexes, condition variables and the monotonic clock come from the C++ standard library on
// every system (on Windows its posix-thread runtime, over the system's own threads and performance
// counter), so the layer offers none of its own.

// ---- File mapping -------------------------------------------------------------------------------

struct MappedFile {
  const uint8_t* data;  // null when not mapped
  size_t size;
  void* mapping;        // the system's mapping object, where it has one apart from the view
};

// Maps a whole file read-only, sharing it with other readers. Returns false (and leaves *out empty)
// when the file cannot be opened, is empty, or cannot be mapped; errno then holds the system's error
// code.
bool map_file(const char* path, MappedFile* out);
void unmap_file(MappedFile* file);
// True when a regular file exists at path (used to discover tablebase files).
bool file_exists(const char* path);

// ---- NUMA topology ------------------------------------------------------------------------------

constexpr int MaxCpus = 1024;

struct NumaNode {
  int osNumber;             // the node's number as the system numbers it
  int group;                // processor group of the node (Windows with processor groups), else -1
  uint64_t cpus[MaxCpus / 64];  // logical processors of the node, numbered within its group if any
  int numPhysicalCores;     // distinct physical cores among them
};

struct NumaTopology {
  int numNodes;
  NumaNode* nodes;  // numNodes entries, owned
};

// Reads the NUMA nodes of this machine (root null), or of a copy of a Linux system device tree at
// root (normally "/sys/devices/system"): the node directories node<N>, each node's cpulist, and each
// processor's topology/core_id and physical_package_id. Nodes come in increasing node number; on Linux
// a node without processors (memory only) is left out, since no thread can run there. Returns false,
// with *topo empty and a one-line message without newline in err (if given), when the tree is
// unreadable or malformed or no node has processors, or when root is given on a system that does not
// describe itself in such a tree. On Windows the processor information comes from the system calls;
// when they fail the program ends with code 1 after one line on standard error.
bool numa_read_topology(const char* root, NumaTopology* topo, char* err, size_t errSize);
void numa_free_topology(NumaTopology* topo);
// Whether root (null: this machine) describes NUMA nodes at all: a Linux kernel built without NUMA
// support has no node directory, which means one node rather than a broken tree.
bool numa_topology_present(const char* root);

// The node a search thread goes to: threads fill the physical cores of node 0 first, then node 1, and
// so on; threads beyond all physical cores are spread over the nodes in turn.
int numa_node_for_thread(const NumaTopology* topo, int threadIdx);

// Binds the calling thread to the processors of a node (an index into topo->nodes). Returns 0, EINVAL
// for a node that is not in topo, or the system error code.
int numa_bind_thread(const NumaTopology* topo, int node);

// Zero-filled memory on the NUMA node of the calling thread, already placed there; null on failure.
void* numa_alloc(size_t size);
// Releases numa_alloc memory; size is the size that was asked for.
void numa_free(void* mem, size_t size);

// ---- Large pages --------------------------------------------------------------------------------

// Whether this process may place memory in large pages, and the large-page size in bytes (0 when
// unavailable). Linux: transparent huge pages available, or the right to lock memory for explicit huge
// pages. Windows: the system has large pages and the process holds the lock-memory privilege, which
// the first call enables in the process token.
bool large_pages_available(size_t* pageSize);

// Zero-filled memory in large pages, size rounded up to a whole number of large pages and aligned to
// one; null on failure. *allocated receives the rounded size.
void* large_page_alloc(size_t size, size_t* allocated);
// Ordinary zero-filled memory aligned to at least 64 bytes (a cache line); null on failure.
void* aligned_zero_alloc(size_t size);
// Releases memory from either allocator above. size is the rounded *allocated of large_page_alloc (huge
// pages are only released whole) or the size given to aligned_zero_alloc.
void large_page_free(void* mem, size_t size);
