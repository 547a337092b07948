// Memory in the WebAssembly builds: one linear memory that grows as the browser (or Node.js) allows, up
// to 4 GiB, and no large pages.
#include <emscripten/heap.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

bool large_pages_available(size_t* pageSize) {
  if (pageSize) *pageSize = 0;
  return false;
}

void* large_page_alloc(size_t, size_t* allocated) {
  if (allocated) *allocated = 0;
  return nullptr;
}

void* aligned_zero_alloc(size_t size) {
  if (!size || size > SIZE_MAX - 63) return nullptr;
  void* mem = std::aligned_alloc(64, (size + 63) & ~size_t(63));
  if (mem) std::memset(mem, 0, size);
  return mem;
}

void large_page_free(void* mem, size_t) { std::free(mem); }

uint64_t physical_memory_bytes() { return emscripten_get_heap_max(); }

uint64_t address_space_limit_bytes() { return emscripten_get_heap_max(); }
