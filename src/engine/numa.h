// The engine's NUMA bookkeeping: the nodes found when an engine starts, and the choice and binding of
// each search thread's node. The system calls behind it live in the platform layer.
#pragma once

#include "platform/platform.h"
#include "search/output.h"

// Reads the nodes of this machine (root null) or of a scratch device tree at root (tests) into *topo.
// True when at least two nodes with processors were found (NUMA is available); otherwise *topo is left
// empty. A tree that exists but cannot be read or understood is reported in one line on the error
// stream of out.
bool numa_discover(const char* root, NumaTopology* topo, Output* out);

// The line that announces the binding of search thread threadIdx to node (an index into topo), without
// its newline: the node's index, or its system number and group where processors come in groups.
void numa_binding_line(const NumaTopology* topo, int threadIdx, int node, char* out, size_t outSize);

// Chooses the node of search thread threadIdx, announces it on out, and binds the calling thread to the
// node's processors (a refused binding is announced and the thread runs unbound). Returns the node index.
int numa_bind_search_thread(const NumaTopology* topo, int threadIdx, Output* out);
