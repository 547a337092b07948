// Relaxed atomic loads and stores of plain fields that threads share by design (the transposition table,
// the counter-move histories): each race on a field is then a defined one.
#pragma once

#include <atomic>

// std::atomic_ref where the standard library has it; the WebAssembly build's library does not, and the
// compiler's atomic builtins, which atomic_ref is made of, do the same there.
#if defined(__cpp_lib_atomic_ref)
template <typename T>
inline T relaxed_load(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <typename T>
inline void relaxed_store(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
#else
template <typename T>
inline T relaxed_load(const T& field) {
  return __atomic_load_n(&field, __ATOMIC_RELAXED);
}
template <typename T>
inline void relaxed_store(T& field, T value) {
  __atomic_store_n(&field, value, __ATOMIC_RELAXED);
}
#endif
