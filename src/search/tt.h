// The transposition table shared by all search threads: 32-byte clusters of three entries, probed and
// written without locks; a stale or foreign entry is caught by its 16 check bits and the callers' tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/relaxed.h"
#include "core/types.h"

enum : uint8_t { BOUND_NONE = 0, BOUND_UPPER = 1, BOUND_LOWER = 2, BOUND_EXACT = 3 };

struct TTEntry {
  uint16_t key16;
  uint16_t move16;
  int16_t value16;
  int16_t eval16;
  uint8_t genBound8;
  int8_t depth8;
};
static_assert(sizeof(TTEntry) == 10);

constexpr int ClusterSize = 3;

// Two clusters share a cache line, so a probe touches one line.
struct TTCluster {
  TTEntry entry[ClusterSize];
  uint8_t padding[2];
};
static_assert(sizeof(TTCluster) == 32);

// Every field of an entry, and the generation, is read and written as a relaxed atomic: the threads
// race on entries by design, and relaxed accesses make each field's race a defined one. An entry may
// still be torn as a whole; that is what its check bits and the callers' tests are for.
template <typename T>
inline T tt_load(const T& field) {
  return RelaxedRef<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <typename T>
inline void tt_store(T& field, T value) {
  RelaxedRef<T>(field).store(value, std::memory_order_relaxed);
}

struct TranspositionTable {
  uint64_t mask;  // cluster count - 1
  TTCluster* table;
  void* mem;      // what tt_free releases
  size_t bytes;   // size of the allocation at mem (whole large pages for a large-page table)
  uint8_t generation8;  // multiple of 4; the low two bits of genBound8 hold the bound
};
// One engine's table; every function below takes it first.

// Number of clusters a table of mbSize MiB gets: the largest power of two that fits.
uint64_t tt_cluster_count(uint64_t mbSize);
// How the memory of a table was had.
enum TtAllocation : int { TtOrdinaryPages, TtLargePages, TtLargePagesRefused };
// Replaces the table by a zero-filled one of mbSize MiB, in large pages when largePages is set and they
// can be had (*how tells). The old table is released first; false when no memory could be had at all,
// the table then being empty.
bool tt_allocate(TranspositionTable* tt, uint64_t mbSize, bool largePages, TtAllocation* how);
void tt_free(TranspositionTable* tt);
void tt_clear(TranspositionTable* tt);
// Clears slice index of count contiguous slices that together cover the table, so that count threads
// can clear it at once. Slices start on 2 MiB boundaries when the table is large enough (a page is then
// touched first by one thread only).
void tt_clear_slice(TranspositionTable* tt, int index, int count);
// The same slices of a table just allocated (zero-filled, not yet touched): stores a zero in each of its
// pages so that they are backed now, by the thread that will be first to use them.
void tt_touch_slice(TranspositionTable* tt, int index, int count);
void tt_new_search(TranspositionTable* tt);
int tt_hashfull(const TranspositionTable* tt);

// The entry of key's cluster that holds key (found true), or the slot to overwrite (found false).
// Inline, as is the store: the searches call both at nearly every node.
inline TTEntry* tt_probe(const TranspositionTable* tt, Key key, bool* found) {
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

inline void tte_save(const TranspositionTable* tt, TTEntry* tte, Key key, Value value, int bound, Depth depth, Move move,
                     Value eval) {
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

// Readers of an entry. Other threads may be rewriting it at the same moment; the search tests every
// value it takes from here, so a torn entry costs at most a wasted probe.
inline Move tte_move(const TTEntry* tte) { return tt_load(tte->move16); }
inline Value tte_value(const TTEntry* tte) { return tt_load(tte->value16); }
inline Value tte_eval(const TTEntry* tte) { return tt_load(tte->eval16); }
inline int tte_bound(const TTEntry* tte) { return tt_load(tte->genBound8) & 3; }
inline Depth tte_depth(const TTEntry* tte) { return tt_load(tte->depth8); }

inline void tt_prefetch(const TranspositionTable* tt, Key key) { __builtin_prefetch(&tt->table[key & tt->mask]); }

// Mate scores are stored relative to the node, so that a mate found along one path means the same
// distance when the position is reached at another ply.
inline Value value_to_tt(Value v, int ply) {
  return v >= VALUE_MATE_IN_MAX_PLY ? v + ply : v <= -VALUE_MATE_IN_MAX_PLY ? v - ply : v;
}
inline Value value_from_tt(Value v, int ply) {
  return v == VALUE_NONE ? VALUE_NONE
       : v >= VALUE_MATE_IN_MAX_PLY ? v - ply
       : v <= -VALUE_MATE_IN_MAX_PLY ? v + ply
       : v;
}
