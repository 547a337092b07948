// NUMA on Windows: the nodes and their physical cores from the processor information records, in
// processor groups where the system has them (else from the older single-group records), thread
// binding by group affinity or affinity mask, and node-local memory on the node of the running processor.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/windows/kernel32.h"

namespace {

using VirtualAllocExNumaFn = LPVOID(WINAPI*)(HANDLE, LPVOID, SIZE_T, DWORD, DWORD, DWORD);
using GetProcessGroupAffinityFn = BOOL(WINAPI*)(HANDLE, PUSHORT, PUSHORT);

bool masks_overlap(uint64_t a, uint64_t b) { return (a & b) != 0; }

// Calls a processor-information function with a buffer that grows to the length it asks for. The
// buffer is the caller's to free.
template <typename Call>
void* query_records(Call call, const char* name, DWORD* len) {
  void* buf = nullptr;
  *len = 0;
  while (!call(buf, len)) {
    std::free(buf);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      std::fprintf(stderr, "%s failed.\n", name);
      std::exit(1);
    }
    buf = std::malloc(*len);
    if (!buf) {
      std::fprintf(stderr, "%s malloc failed.\n", name);
      std::exit(1);
    }
  }
  return buf;
}

// Walks variable-length records, calling visit on each whole one; stops at a record of size 0 or one
// that would reach past len.
template <typename Visit>
void walk_group_records(const void* records, size_t len, Visit visit) {
  auto* base = static_cast<const char*>(records);
  size_t offset = 0;
  constexpr size_t Head = offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Processor);
  while (offset + Head <= len) {
    auto* rec = reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(base + offset);
    if (rec->Size == 0 || rec->Size > len - offset) break;
    visit(rec);
    offset += rec->Size;
  }
}

NumaNode* alloc_nodes(int count) {
  // At least one entry, so that an empty list is not mistaken for a failed allocation.
  return static_cast<NumaNode*>(std::calloc(size_t(count > 0 ? count : 1), sizeof(NumaNode)));
}

// The processors of a group (-1: the only group, without group support) this process may run on. A
// thread may not be bound beyond them (the system refuses it with error 87). The process's mask is
// that of its own group; another group, or a process whose threads span several groups (it has no
// single mask), is not restricted here.
KAFFINITY process_processors(int group) {
  DWORD_PTR processMask, systemMask;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) || !processMask) return ~KAFFINITY(0);
  if (group >= 0) {
    auto groupsOf = kernel32_entry<GetProcessGroupAffinityFn>("GetProcessGroupAffinity");
    USHORT count = 1, groups[1] = {0};
    if (groupsOf && groupsOf(GetCurrentProcess(), &count, groups) && count == 1 && groups[0] != group)
      return ~KAFFINITY(0);
  }
  return KAFFINITY(processMask);
}

// Narrows the node and core masks of the records (the caller's own buffer) to the processors this
// process may use, so that nodes and their physical cores are read as the process sees them.
void restrict_group_records(void* records, size_t len) {
  walk_group_records(records, len, [](const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX* constRec) {
    auto* rec = const_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(constRec);
    if (rec->Relationship == RelationNumaNode) {
      rec->NumaNode.GroupMask.Mask &= process_processors(rec->NumaNode.GroupMask.Group);
    } else if (rec->Relationship == RelationProcessorCore && rec->Processor.GroupCount) {
      // The reader looks only at a core's first group.
      rec->Processor.GroupMask[0].Mask &= process_processors(rec->Processor.GroupMask[0].Group);
    }
  });
}

void restrict_legacy_records(void* records, size_t len) {
  auto* recs = static_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION*>(records);
  KAFFINITY allowed = process_processors(-1);
  for (size_t r = 0; r < len / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION); ++r)
    if (recs[r].Relationship == RelationNumaNode || recs[r].Relationship == RelationProcessorCore)
      recs[r].ProcessorMask &= allowed;
}

// A node none of whose processors the process may use can hold no thread.
void drop_nodes_without_processors(NumaTopology* topo) {
  int kept = 0;
  for (int n = 0; n < topo->numNodes; ++n)
    if (topo->nodes[n].cpus[0]) topo->nodes[kept++] = topo->nodes[n];
  topo->numNodes = kept;
}

}  // namespace

bool numa_topology_from_group_records(const void* records, size_t len, NumaTopology* topo) {
  topo->numNodes = 0;
  topo->nodes = nullptr;
  int count = 0;
  walk_group_records(records, len, [&](const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX* rec) {
    if (rec->Relationship == RelationNumaNode) ++count;
  });
  NumaNode* nodes = alloc_nodes(count);
  if (!nodes) return false;
  int n = 0;
  walk_group_records(records, len, [&](const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX* rec) {
    if (rec->Relationship != RelationNumaNode) return;
    nodes[n].osNumber = int(rec->NumaNode.NodeNumber);
    nodes[n].group = rec->NumaNode.GroupMask.Group;
    nodes[n].cpus[0] = rec->NumaNode.GroupMask.Mask;
    ++n;
  });
  // A core counts for every node of its (first) group that shares a processor with its first mask.
  walk_group_records(records, len, [&](const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX* rec) {
    if (rec->Relationship != RelationProcessorCore || rec->Processor.GroupCount == 0) return;
    const GROUP_AFFINITY& core = rec->Processor.GroupMask[0];
    for (int i = 0; i < count; ++i)
      if (nodes[i].group == core.Group && masks_overlap(nodes[i].cpus[0], core.Mask)) ++nodes[i].numPhysicalCores;
  });
  topo->numNodes = count;
  topo->nodes = nodes;
  return true;
}

bool numa_topology_from_legacy_records(const void* records, size_t len, NumaTopology* topo) {
  topo->numNodes = 0;
  topo->nodes = nullptr;
  auto* recs = static_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION*>(records);
  size_t total = len / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION);
  int count = 0;
  for (size_t r = 0; r < total; ++r)
    if (recs[r].Relationship == RelationNumaNode) ++count;
  NumaNode* nodes = alloc_nodes(count);
  if (!nodes) return false;
  int n = 0;
  for (size_t r = 0; r < total; ++r) {
    if (recs[r].Relationship != RelationNumaNode) continue;
    nodes[n].osNumber = int(recs[r].NumaNode.NodeNumber);
    nodes[n].group = -1;
    nodes[n].cpus[0] = recs[r].ProcessorMask;
    ++n;
  }
  for (size_t r = 0; r < total; ++r) {
    if (recs[r].Relationship != RelationProcessorCore) continue;
    for (int i = 0; i < count; ++i)
      if (masks_overlap(nodes[i].cpus[0], recs[r].ProcessorMask)) ++nodes[i].numPhysicalCores;
  }
  topo->numNodes = count;
  topo->nodes = nodes;
  return true;
}

bool numa_group_mode_available() {
  return kernel32_entry<GetLogicalProcessorInformationExFn>("GetLogicalProcessorInformationEx") &&
         kernel32_entry<SetThreadGroupAffinityFn>("SetThreadGroupAffinity");
}

void numa_read_windows_topology(bool groupMode, NumaTopology* topo) {
  DWORD len;
  void* buf;
  bool ok;
  if (groupMode) {
    auto info = kernel32_entry<GetLogicalProcessorInformationExFn>("GetLogicalProcessorInformationEx");
    const char* name = "GetLogicalProcessorInformationEx";
    buf = query_records(
        [&](void* b, DWORD* l) {
          return info && info(RelationAll, static_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(b), l);
        },
        name, &len);
    restrict_group_records(buf, len);
    ok = numa_topology_from_group_records(buf, len, topo);
    if (!ok) std::fprintf(stderr, "%s malloc failed.\n", name);
  } else {
    const char* name = "GetLogicalProcessorInformation";
    buf = query_records(
        [](void* b, DWORD* l) {
          return GetLogicalProcessorInformation(static_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION>(b), l);
        },
        name, &len);
    restrict_legacy_records(buf, len);
    ok = numa_topology_from_legacy_records(buf, len, topo);
    if (!ok) std::fprintf(stderr, "%s malloc failed.\n", name);
  }
  std::free(buf);
  if (!ok) std::exit(1);
  drop_nodes_without_processors(topo);
}

bool numa_read_topology(const char* root, NumaTopology* topo, char* err, size_t errSize) {
  topo->numNodes = 0;
  topo->nodes = nullptr;
  if (err && errSize) err[0] = '\0';
  if (root) {
    if (err && errSize)
      std::snprintf(err, errSize, "%s: Windows describes its processors only through system calls", root);
    return false;
  }
  numa_read_windows_topology(numa_group_mode_available(), topo);
  return true;
}

bool numa_topology_present(const char*) { return true; }

int numa_bind_thread(const NumaTopology* topo, int node) {
  if (node < 0 || node >= topo->numNodes) return EINVAL;
  const NumaNode& n = topo->nodes[node];
  KAFFINITY mask = KAFFINITY(n.cpus[0]) & process_processors(n.group);
  if (!mask) return ERROR_INVALID_PARAMETER;
  if (n.group >= 0) {
    auto setGroupAffinity = kernel32_entry<SetThreadGroupAffinityFn>("SetThreadGroupAffinity");
    if (!setGroupAffinity) return ERROR_PROC_NOT_FOUND;
    GROUP_AFFINITY affinity;
    std::memset(&affinity, 0, sizeof affinity);
    affinity.Mask = mask;
    affinity.Group = WORD(n.group);
    if (!setGroupAffinity(GetCurrentThread(), &affinity, nullptr)) return int(GetLastError());
  } else {
    if (!SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR(mask))) return int(GetLastError());
  }
  return 0;
}

void* numa_alloc(size_t size) {
  // Committed pages are zero-filled; the node is the one of the processor this thread runs on now
  // (it has just been bound to its node).
  constexpr DWORD Flags = MEM_RESERVE | MEM_COMMIT;
  auto allocOnNode = kernel32_entry<VirtualAllocExNumaFn>("VirtualAllocExNuma");
  if (allocOnNode) {
    UCHAR node;
    DWORD preferred = GetNumaProcessorNode(UCHAR(GetCurrentProcessorNumber()), &node) ? node : NUMA_NO_PREFERRED_NODE;
    return allocOnNode(GetCurrentProcess(), nullptr, size, Flags, PAGE_READWRITE, preferred);
  }
  return VirtualAllocEx(GetCurrentProcess(), nullptr, size, Flags, PAGE_READWRITE);
}

void numa_free(void* mem, size_t) {
  if (mem) VirtualFree(mem, 0, MEM_RELEASE);
}
