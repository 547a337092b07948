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

TTEntry* tt_probe(const TranspositionTable* tt, Key key, bool* found) {
  TTEntry* tte = tt->table[key & tt->mask].entry;
  uint16_t key16 = uint16_t(key >> 48);
  uint8_t generation = tt_load(tt->generation8);

  for (int i = 0; i < ClusterSize; i++) {
    uint16_t k = tt_load(tte[i].key16);
    if (!k) {
      *found = false;
      return &tte[i];
    }
    if (k == key16) {
      // Refresh the entry to the current search so that ageing spares it; keep its bound.
      uint8_t genBound = tt_load(tte[i].genBound8);
      if ((genBound & 0xFC) != generation) tt_store(tte[i].genBound8, uint8_t(generation | (genBound & 3)));
      *found = true;
      return &tte[i];
    }
  }

  // Every search of age costs an entry 8 plies of depth; 259 keeps the difference positive across the
  // wrap of the generation counter and absorbs the bound bits.
  TTEntry* replace = tte;
  for (int i = 1; i < ClusterSize; i++)
    if (tt_load(replace->depth8) - 2 * ((259 + generation - tt_load(replace->genBound8)) & 0xFC) >
        tt_load(tte[i].depth8) - 2 * ((259 + generation - tt_load(tte[i].genBound8)) & 0xFC))
      replace = &tte[i];
  *found = false;
  return replace;
}

void tte_save(const TranspositionTable* tt, TTEntry* tte, Key key, Value value, int bound, Depth depth, Move move, Value eval) {
  uint16_t key16 = uint16_t(key >> 48);
  uint16_t oldKey = tt_load(tte->key16);
  // A store without a move keeps the move already known for the same position.
  if (move || key16 != oldKey) tt_store(tte->move16, uint16_t(move));
  // A same-position entry more than 3 plies deeper survives a shallower, inexact result.
  if (key16 != oldKey || bound == BOUND_EXACT || depth >= tt_load(tte->depth8) - 3) {
    tt_store(tte->key16, key16);
    tt_store(tte->value16, int16_t(value));
    tt_store(tte->eval16, int16_t(eval));
    tt_store(tte->genBound8, uint8_t(tt_load(tt->generation8) | bound));
    tt_store(tte->depth8, int8_t(depth));
  }
}
