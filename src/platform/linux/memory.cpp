// Large pages on Linux: explicit huge pages where some are free and this process may lock memory,
// otherwise transparent huge pages asked for with madvise on an aligned mapping.
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

// Bit of CAP_IPC_LOCK in the capability masks of /proc/self/status.
constexpr int CapIpcLock = 14;

struct LargePageInfo {
  size_t pageSize;     // 0 when no usable large-page size is known
  bool transparent;    // the kernel gives huge pages to mappings that ask for them
  bool explicitPages;  // huge pages are free in the pool and this process may lock memory
};

// Reads the first line of a small system file; false when it cannot be read.
bool read_line(const char* path, char* buf, size_t size) {
  FILE* f = std::fopen(path, "r");
  if (!f) return false;
  bool ok = std::fgets(buf, int(size), f) != nullptr;
  std::fclose(f);
  return ok;
}

// The number after "key:" in a "key: value" file such as /proc/meminfo; false when the key is absent.
bool read_field(const char* path, const char* key, bool hex, unsigned long long* out) {
  FILE* f = std::fopen(path, "r");
  if (!f) return false;
  char line[256];
  size_t keyLen = std::strlen(key);
  bool found = false;
  while (!found && std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, keyLen) == 0 && line[keyLen] == ':')
      found = std::sscanf(line + keyLen + 1, hex ? "%llx" : "%llu", out) == 1;
  std::fclose(f);
  return found;
}

// The selected mode is the bracketed word, as in "always [madvise] never".
bool transparent_huge_pages_enabled() {
  char line[256];
  if (!read_line("/sys/kernel/mm/transparent_hugepage/enabled", line, sizeof line)) return false;
  return std::strstr(line, "[always]") || std::strstr(line, "[madvise]");
}

bool may_lock_memory(size_t bytes) {
  unsigned long long caps;
  if (read_field("/proc/self/status", "CapEff", true, &caps) && (caps >> CapIpcLock & 1)) return true;
  struct rlimit limit;
  return getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= bytes);
}

LargePageInfo detect_large_pages() {
  LargePageInfo info{0, false, false};
  unsigned long long kib = 0, bytes = 0;
  if (read_field("/proc/meminfo", "Hugepagesize", false, &kib)) bytes = kib * 1024;
  bool transparent = transparent_huge_pages_enabled();
  // A kernel without a huge-page pool may still have transparent huge pages of its own size.
  if (!bytes && transparent) {
    char line[64];
    if (read_line("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", line, sizeof line))
      std::sscanf(line, "%llu", &bytes);
  }
  // Anything but a power of two of at least a small page would break the alignment arithmetic.
  if (bytes < 4096 || (bytes & (bytes - 1)) || bytes > (1ULL << 40)) return info;
  info.pageSize = size_t(bytes);
  info.transparent = transparent;
  unsigned long long free = 0, reserved = 0;
  read_field("/proc/meminfo", "HugePages_Free", false, &free);
  read_field("/proc/meminfo", "HugePages_Rsvd", false, &reserved);
  info.explicitPages = free > reserved && may_lock_memory(info.pageSize);
  return info;
}

void* map_anonymous(size_t size, int extraFlags) {
  void* mem = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | extraFlags, -1, 0);
  return mem == MAP_FAILED ? nullptr : mem;
}

// A mapping of size bytes starting on an align boundary: map more, then give back both ends.
void* map_aligned(size_t size, size_t align) {
  if (size > SIZE_MAX - align) return nullptr;
  auto* base = static_cast<char*>(map_anonymous(size + align, 0));
  if (!base) return nullptr;
  auto start = (uintptr_t(base) + align - 1) & ~uintptr_t(align - 1);
  auto* mem = reinterpret_cast<char*>(start);
  size_t head = size_t(mem - base);
  if (head) munmap(base, head);
  if (align - head) munmap(mem + size, align - head);
  return mem;
}

}  // namespace

bool large_pages_available(size_t* pageSize) {
  LargePageInfo info = detect_large_pages();
  bool available = info.pageSize && (info.transparent || info.explicitPages);
  if (pageSize) *pageSize = available ? info.pageSize : 0;
  return available;
}

void* large_page_alloc(size_t size, size_t* allocated) {
  if (allocated) *allocated = 0;
  LargePageInfo info = detect_large_pages();
  if (!info.pageSize || size == 0 || size > SIZE_MAX - info.pageSize) return nullptr;
  size_t rounded = (size + info.pageSize - 1) & ~(info.pageSize - 1);

  void* mem = nullptr;
  // Pages from the pool are reserved by the mapping itself, so a short pool fails here, not later.
  if (info.explicitPages) mem = map_anonymous(rounded, MAP_HUGETLB);
  if (!mem && info.transparent) {
    mem = map_aligned(rounded, info.pageSize);
    if (mem && madvise(mem, rounded, MADV_HUGEPAGE) != 0) {
      munmap(mem, rounded);
      mem = nullptr;
    }
  }
  if (mem && allocated) *allocated = rounded;
  return mem;
}

void* aligned_zero_alloc(size_t size) {
  // A fresh anonymous mapping is zero-filled and page-aligned, which is more than a cache line.
  return size ? map_anonymous(size, 0) : nullptr;
}

void large_page_free(void* mem, size_t size) {
  if (mem) munmap(mem, size);
}

uint64_t physical_memory_bytes() {
  long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
}

uint64_t address_space_limit_bytes() { return 0; }
