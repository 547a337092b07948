// Relaxed atomic access to plain fields that threads share by design (the transposition table, the
// counter-move histories): each race on a field is then a defined one.
#pragma once

#include <atomic>

// std::atomic_ref where the standard library has it; the WebAssembly build's library does not, and
// there the compiler's atomic builtins, which atomic_ref is made of, do the same.
#if defined(__cpp_lib_atomic_ref)
template <typename T>
using RelaxedRef = std::atomic_ref<T>;
#else
template <typename T>
struct RelaxedRef {
  explicit RelaxedRef(T& f) : field(f) {}
  T load(std::memory_order) const { return __atomic_load_n(&field, __ATOMIC_RELAXED); }
  void store(T value, std::memory_order) const { __atomic_store_n(&field, value, __ATOMIC_RELAXED); }
  T& field;
};
#endif
