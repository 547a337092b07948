// The engine's NUMA bookkeeping: the nodes found at start-up, and the choice and binding of each
// search thread's node. The system calls behind it live in the platform layer.
#pragma once

#include "platform/platform.h"

// Set when at least two nodes with processors were found; fixed after start-up.
extern int numa_avail;
// The nodes with processors, in increasing node number (empty when NUMA is unavailable).
extern NumaTopology NumaNodes;

// Reads the nodes of this machine (root null) or of a scratch device tree at root (tests). With fewer
// than two usable nodes NUMA is unavailable (numa_avail stays 0); a tree that exists but cannot be read
// or understood is reported in one line on standard error. Call only while no search thread exists.
void numa_init(const char* root);
void numa_shutdown();

// The line that announces the binding of search thread threadIdx to node (an index into topo), without
// its newline: the node's index, or its system number and group where processors come in groups.
void numa_binding_line(const NumaTopology* topo, int threadIdx, int node, char* out, size_t outSize);

// Chooses the node of search thread threadIdx, announces it, and binds the calling thread to the node's
// processors (a refused binding is announced and the thread runs unbound). Returns the node index.
int numa_bind_search_thread(int threadIdx);
