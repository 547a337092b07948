// Memory on Windows: fresh committed pages for ordinary blocks, and large pages once the process has
// enabled its lock-memory privilege.
#include <windows.h>

#include <cstdint>

#include "platform/platform.h"
#include "platform/windows/kernel32.h"

namespace {

using GetLargePageMinimumFn = SIZE_T(WINAPI*)();

struct LargePages {
  bool available;
  size_t minimum;  // the system's large-page size, 0 when it has none
};

// Asks for the lock-memory privilege in the process token. AdjustTokenPrivileges reports success
// even when the token does not hold the privilege at all; the error code tells that case apart.
bool enable_lock_memory_privilege() {
  LUID luid;
  if (!LookupPrivilegeValueA(nullptr, "SeLockMemoryPrivilege", &luid)) return false;
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return false;
  TOKEN_PRIVILEGES privileges;
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Luid = luid;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  BOOL adjusted = AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
  DWORD error = GetLastError();
  CloseHandle(token);
  return adjusted && error != ERROR_NOT_ALL_ASSIGNED;
}

LargePages detect_large_pages() {
  auto minimumFn = kernel32_entry<GetLargePageMinimumFn>("GetLargePageMinimum");
  size_t minimum = minimumFn ? size_t(minimumFn()) : 0;
  if (minimum == 0) return {false, 0};
  return {enable_lock_memory_privilege(), minimum};
}

// The privilege is asked for once per process, on the first question about large pages.
const LargePages& large_pages() {
  static const LargePages state = detect_large_pages();
  return state;
}

void* commit(size_t size, DWORD extraFlags) {
  if (size == 0) return nullptr;
  return VirtualAlloc(nullptr, size, extraFlags | MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

}  // namespace

bool large_pages_available(size_t* pageSize) {
  const LargePages& lp = large_pages();
  if (pageSize) *pageSize = lp.available ? lp.minimum : 0;
  return lp.available;
}

void* large_page_alloc(size_t size, size_t* allocated) {
  if (allocated) *allocated = 0;
  const LargePages& lp = large_pages();
  if (!lp.available || size == 0 || size > SIZE_MAX - lp.minimum) return nullptr;
  // Large pages are handed out whole: round up to the system's granularity.
  size_t rounded = (size + lp.minimum - 1) / lp.minimum * lp.minimum;
  void* mem = commit(rounded, MEM_LARGE_PAGES);
  if (mem && allocated) *allocated = rounded;
  return mem;
}

void* aligned_zero_alloc(size_t size) {
  // Committed pages are zero-filled and aligned to the allocation granularity (64 KiB).
  return commit(size, 0);
}

void large_page_free(void* mem, size_t) {
  if (mem) VirtualFree(mem, 0, MEM_RELEASE);
}

uint64_t physical_memory_bytes() {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? uint64_t(status.ullTotalPhys) : 0;
}

uint64_t address_space_limit_bytes() { return 0; }
