// Entry points of kernel32.dll that older Windows versions lack, looked up at run time so that the
// engine still starts there, and the Windows topology reader, which tests reach below the interface.
#pragma once

#include <windows.h>

#include <cstddef>

#include "platform/platform.h"

// The address of a kernel32.dll function as type F, or null when this Windows does not have it.
template <typename F>
F kernel32_entry(const char* name) {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (!kernel) return nullptr;
  // Through the generic function type, which converts to and from every other without a warning.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(kernel, name)));
}

using GetLogicalProcessorInformationExFn = BOOL(WINAPI*)(LOGICAL_PROCESSOR_RELATIONSHIP,
                                                         PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, PDWORD);
using SetThreadGroupAffinityFn = BOOL(WINAPI*)(HANDLE, const GROUP_AFFINITY*, PGROUP_AFFINITY);

// Whether the processor-group calls exist: then nodes are read and threads bound group by group.
bool numa_group_mode_available();

// The nodes of this machine, read in group mode (GetLogicalProcessorInformationEx) or in the legacy
// mode (GetLogicalProcessorInformation), with only the processors this process may use; a node without
// any is left out. A failure of the system call or of the buffer allocation ends the program with code
// 1 after one line on standard error.
void numa_read_windows_topology(bool groupMode, NumaTopology* topo);

// The topology described by a buffer of variable-length GetLogicalProcessorInformationEx records, or
// of fixed-size GetLogicalProcessorInformation records; len is the length the call returned. Every
// NUMA-node record becomes a node, in record order; each processor-core record counts as one physical
// core of every node it shares a processor with (in the same group). False only when out of memory.
bool numa_topology_from_group_records(const void* records, size_t len, NumaTopology* topo);
bool numa_topology_from_legacy_records(const void* records, size_t len, NumaTopology* topo);
