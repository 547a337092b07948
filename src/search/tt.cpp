// Sizing, allocation, probing, replacement and ageing of the transposition table.
#include "search/tt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

// The one place the table memory comes from. Large pages spare the search most of its address
// translation misses; when they cannot be had the table still comes, from ordinary pages. Either way
// the memory is fresh, so zero-filled, and at least cache-line aligned.
void* tt_alloc_memory(size_t bytes, bool largePages, size_t* allocated, TtAllocation* how) {
  if (largePages) {
    void* mem = large_page_alloc(bytes, allocated);
    *how = mem ? TtLargePages : TtLargePagesRefused;
    if (mem) return mem;
  }
  *allocated = bytes;
  return aligned_zero_alloc(bytes);
}

}  // namespace

uint64_t tt_cluster_count(uint64_t mbSize) {
  uint64_t clusters = mbSize * (uint64_t(1) << 20) / sizeof(TTCluster);
  uint64_t count = 1;
  while (count * 2 <= clusters) count *= 2;
  return count;
}

bool tt_allocate(TranspositionTable* tt, uint64_t mbSize, bool largePages, TtAllocation* how) {
  *how = TtOrdinaryPages;
  uint64_t count = tt_cluster_count(mbSize);
  if (count > SIZE_MAX / sizeof(TTCluster)) return false;
  // The old table goes first: with both at once a size near the memory limit could not be had.
  tt_free(tt);
  size_t allocated = 0;
  void* mem = tt_alloc_memory(size_t(count * sizeof(TTCluster)), largePages, &allocated, how);
  if (!mem) return false;
  tt->mem = mem;
  tt->bytes = allocated;
  tt->table = static_cast<TTCluster*>(mem);
  tt->mask = count - 1;
  return true;
}

void tt_free(TranspositionTable* tt) {
  // Large-page blocks are released whole: bytes is the rounded size they were given with.
  if (tt->mem) large_page_free(tt->mem, tt->bytes);
  tt->mem = nullptr;
  tt->table = nullptr;
  tt->bytes = 0;
  tt->mask = 0;
}

void tt_clear(TranspositionTable* tt) { tt_clear_slice(tt, 0, 1); }

namespace {

// The clusters [begin, end) of slice index of count; false for a request outside the table.
bool tt_slice(const TranspositionTable* tt, int index, int count, uint64_t* begin, uint64_t* end) {
  if (!tt->table || count < 1 || index < 0 || index >= count) return false;
  uint64_t clusters = tt->mask + 1;
  // Slices are whole blocks of 2 MiB (the large-page size) unless the table has fewer blocks than slices.
  uint64_t block = (uint64_t(2) << 20) / sizeof(TTCluster);
  if (clusters < block * uint64_t(count)) block = 1;
  uint64_t blocks = clusters / block;
  *begin = blocks * uint64_t(index) / uint64_t(count) * block;
  *end = blocks * uint64_t(index + 1) / uint64_t(count) * block;
  return true;
}

}  // namespace

void tt_clear_slice(TranspositionTable* tt, int index, int count) {
  uint64_t begin, end;
  if (tt_slice(tt, index, count, &begin, &end))
    std::memset(static_cast<void*>(tt->table + begin), 0, size_t(end - begin) * sizeof(TTCluster));
}

void tt_touch_slice(TranspositionTable* tt, int index, int count) {
  uint64_t begin, end;
  if (!tt_slice(tt, index, count, &begin, &end)) return;
  // One store at the start of every 4 KiB (the smallest page there is) that begins in the slice; the
  // table starts on a page, so each page is stored to once. The memory is zero already: the zero changes
  // nothing but makes the system back the page now.
  constexpr size_t Stride = 4096;
  auto* table = reinterpret_cast<volatile uint8_t*>(tt->table);
  size_t first = (size_t(begin) * sizeof(TTCluster) + Stride - 1) / Stride * Stride;
  for (size_t off = first, stop = size_t(end) * sizeof(TTCluster); off < stop; off += Stride) table[off] = 0;
}

// The main thread moves the generation on while the helpers may already be probing.
void tt_new_search(TranspositionTable* tt) { tt_store(tt->generation8, uint8_t(tt_load(tt->generation8) + 4)); }

int tt_hashfull(const TranspositionTable* tt) {
  int cnt = 0;
  uint8_t generation = tt_load(tt->generation8);
  for (int i = 0; i < 1000 / ClusterSize; i++)
    for (int j = 0; j < ClusterSize; j++)
      cnt += (tt_load(tt->table[i].entry[j].genBound8) & 0xFC) == generation;
  return cnt;
}
