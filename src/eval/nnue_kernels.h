// The integer kernels of the evaluation network: first-layer row sums and the output layer on clipped or
// squared clipped activations, in AVX-512, AVX2, NEON, WebAssembly SIMD128 or plain C++ as the build
// selects, for hidden sizes fixed at compile time, and the plain versions that all must agree with.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__AVX512BW__) || defined(__AVX2__)
#include <immintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace nnue_kernels {

// dst = src + the rows of w in add - those in sub (hidden entries each, a multiple of 64, 64-byte
// aligned; dst may be src). output: the clipped (0..qa) activations of both halves times w2 (side to
// move's half first) plus bias. Plain C++; the vector versions below must agree with these bit for bit.
// int16 sums wrap like the vector instructions do (the conversion back to int16 is modular).
// add_rows_both: add_rows for both colours in one pass with NA rows added and NS taken away, fixed at
// compile time, for the common updates (a quiet move, a capture, castling).
// output_squared: the sum of the squared clipped activations times w2, no bias; the caller's weights
// satisfy |w2| * qa < 32768, so each activation times its weight fits 16 bits as the vector kernels need.
inline void add_rows_scalar(int16_t* dst, const int16_t* src, const int16_t* w, const int* add, int nadd,
                            const int* sub, int nsub, int hidden) {
  for (int i = 0; i < hidden; i++) dst[i] = src[i];
  for (int k = 0; k < nadd; k++)
    for (int i = 0; i < hidden; i++) dst[i] = int16_t(dst[i] + w[add[k] * hidden + i]);
  for (int k = 0; k < nsub; k++)
    for (int i = 0; i < hidden; i++) dst[i] = int16_t(dst[i] - w[sub[k] * hidden + i]);
}

inline int32_t output_scalar(const int16_t* us, const int16_t* them, const int16_t* w2, int32_t bias, int h, int qa) {
  int32_t sum = 0;
  for (int i = 0; i < h; i++) {
    int a = us[i] < 0 ? 0 : us[i] > qa ? qa : us[i];
    int b = them[i] < 0 ? 0 : them[i] > qa ? qa : them[i];
    sum += a * w2[i] + b * w2[h + i];
  }
  return sum + bias;
}

inline int32_t output_squared_scalar(const int16_t* us, const int16_t* them, const int16_t* w2, int h, int qa) {
  int32_t sum = 0;
  for (int i = 0; i < h; i++) {
    int a = us[i] < 0 ? 0 : us[i] > qa ? qa : us[i];
    int b = them[i] < 0 ? 0 : them[i] > qa ? qa : them[i];
    sum += a * a * w2[i] + b * b * w2[h + i];
  }
  return sum;
}

// Bit s set where the 64 bytes of a and b differ at s: the squares whose piece changed between two boards.
inline uint64_t changed_squares_scalar(const uint8_t* a, const uint8_t* b) {
  uint64_t m = 0;
  for (int s = 0; s < 64; s++) m |= uint64_t(a[s] != b[s]) << s;
  return m;
}

// One register's worth of int16 lanes and its operations, per instruction set. Every kernel below is
// written once over these.
#if defined(__AVX512BW__)
using Vec = __m512i;
using Sum = __m512i;
constexpr int Lanes = 32;
inline Vec load(const int16_t* p) { return _mm512_load_si512(p); }
inline void store(int16_t* p, Vec v) { _mm512_store_si512(p, v); }
inline Vec add16(Vec a, Vec b) { return _mm512_add_epi16(a, b); }
inline Vec sub16(Vec a, Vec b) { return _mm512_sub_epi16(a, b); }
inline Vec clip16(Vec a, Vec top) { return _mm512_min_epi16(_mm512_max_epi16(a, _mm512_setzero_si512()), top); }
inline Vec splat16(int x) { return _mm512_set1_epi16(int16_t(x)); }
inline Vec mul16(Vec a, Vec b) { return _mm512_mullo_epi16(a, b); }
inline Sum zero_sum() { return _mm512_setzero_si512(); }
// sum += the products of a and b, pairwise added into 32 bits.
#if defined(__AVX512VNNI__)
inline Sum dot16(Sum s, Vec a, Vec b) { return _mm512_dpwssd_epi32(s, a, b); }
constexpr const char* SimdName = "AVX-512 VNNI";
#else
inline Sum dot16(Sum s, Vec a, Vec b) { return _mm512_add_epi32(s, _mm512_madd_epi16(a, b)); }
constexpr const char* SimdName = "AVX-512";
#endif
// Through memory: GCC 12's extract intrinsics warn of an uninitialised value of their own.
inline int32_t reduce(Sum sum) {
  alignas(64) int32_t lanes[16];
  _mm512_store_si512(lanes, sum);
  int32_t total = 0;
  for (int32_t x : lanes) total += x;
  return total;
}
#elif defined(__AVX2__)
using Vec = __m256i;
using Sum = __m256i;
constexpr int Lanes = 16;
inline Vec load(const int16_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store(int16_t* p, Vec v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
inline Vec add16(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
inline Vec sub16(Vec a, Vec b) { return _mm256_sub_epi16(a, b); }
inline Vec clip16(Vec a, Vec top) { return _mm256_min_epi16(_mm256_max_epi16(a, _mm256_setzero_si256()), top); }
inline Vec splat16(int x) { return _mm256_set1_epi16(int16_t(x)); }
inline Vec mul16(Vec a, Vec b) { return _mm256_mullo_epi16(a, b); }
inline Sum zero_sum() { return _mm256_setzero_si256(); }
inline Sum dot16(Sum s, Vec a, Vec b) { return _mm256_add_epi32(s, _mm256_madd_epi16(a, b)); }
inline int32_t reduce(Sum sum) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return _mm_cvtsi128_si32(s);
}
constexpr const char* SimdName = "AVX2";
#elif defined(__ARM_NEON)
using Vec = int16x8_t;
using Sum = int32x4_t;
constexpr int Lanes = 8;
inline Vec load(const int16_t* p) { return vld1q_s16(p); }
inline void store(int16_t* p, Vec v) { vst1q_s16(p, v); }
inline Vec add16(Vec a, Vec b) { return vaddq_s16(a, b); }
inline Vec sub16(Vec a, Vec b) { return vsubq_s16(a, b); }
inline Vec clip16(Vec a, Vec top) { return vminq_s16(vmaxq_s16(a, vdupq_n_s16(0)), top); }
inline Vec splat16(int x) { return vdupq_n_s16(int16_t(x)); }
inline Vec mul16(Vec a, Vec b) { return vmulq_s16(a, b); }
inline Sum zero_sum() { return vdupq_n_s32(0); }
inline Sum dot16(Sum s, Vec a, Vec b) {
  s = vmlal_s16(s, vget_low_s16(a), vget_low_s16(b));
  return vmlal_s16(s, vget_high_s16(a), vget_high_s16(b));
}
inline int32_t reduce(Sum s) { return vaddvq_s32(s); }
constexpr const char* SimdName = "NEON";
#elif defined(__wasm_simd128__)
using Vec = v128_t;
using Sum = v128_t;
constexpr int Lanes = 8;
inline Vec load(const int16_t* p) { return wasm_v128_load(p); }
inline void store(int16_t* p, Vec v) { wasm_v128_store(p, v); }
inline Vec add16(Vec a, Vec b) { return wasm_i16x8_add(a, b); }
inline Vec sub16(Vec a, Vec b) { return wasm_i16x8_sub(a, b); }
inline Vec clip16(Vec a, Vec top) { return wasm_i16x8_min(wasm_i16x8_max(a, wasm_i16x8_splat(0)), top); }
inline Vec splat16(int x) { return wasm_i16x8_splat(int16_t(x)); }
inline Vec mul16(Vec a, Vec b) { return wasm_i16x8_mul(a, b); }
inline Sum zero_sum() { return wasm_i32x4_splat(0); }
inline Sum dot16(Sum s, Vec a, Vec b) { return wasm_i32x4_add(s, wasm_i32x4_dot_i16x8(a, b)); }
inline int32_t reduce(Sum s) {
  return wasm_i32x4_extract_lane(s, 0) + wasm_i32x4_extract_lane(s, 1) + wasm_i32x4_extract_lane(s, 2) +
         wasm_i32x4_extract_lane(s, 3);
}
constexpr const char* SimdName = "WebAssembly SIMD128";
#endif

#if defined(__AVX512BW__)
inline uint64_t changed_squares(const uint8_t* a, const uint8_t* b) {
  return _mm512_cmpneq_epi8_mask(_mm512_loadu_si512(a), _mm512_loadu_si512(b));
}
#elif defined(__AVX2__)
inline uint64_t changed_squares(const uint8_t* a, const uint8_t* b) {
  auto same = [&](int at) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + at));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + at));
    return uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, y))));
  };
  return ~(same(0) | same(32) << 32);
}
#elif defined(__wasm_simd128__)
inline uint64_t changed_squares(const uint8_t* a, const uint8_t* b) {
  uint64_t same = 0;
  for (int at = 0; at < 64; at += 16)
    same |= uint64_t(wasm_i8x16_bitmask(wasm_i8x16_eq(wasm_v128_load(a + at), wasm_v128_load(b + at)))) << at;
  return ~same;
}
#else
// Eight squares at a time: most words of two boards a move apart are equal.
inline uint64_t changed_squares(const uint8_t* a, const uint8_t* b) {
  uint64_t m = 0;
  for (int w = 0; w < 64; w += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + w, 8);
    std::memcpy(&y, b + w, 8);
    if (x == y) continue;
    for (int k = 0; k < 8; k++) m |= uint64_t(a[w + k] != b[w + k]) << (w + k);
  }
  return m;
}
#endif

#if defined(__AVX512BW__) || defined(__AVX2__) || defined(__ARM_NEON) || defined(__wasm_simd128__)
template <int H>
inline void add_rows(int16_t* dst, const int16_t* src, const int16_t* w, const int* add, int nadd, const int* sub,
                     int nsub) {
  static_assert(H % Lanes == 0);
  for (int i = 0; i < H; i += Lanes) {
    Vec v = load(src + i);
    for (int k = 0; k < nadd; k++) v = add16(v, load(w + add[k] * H + i));
    for (int k = 0; k < nsub; k++) v = sub16(v, load(w + sub[k] * H + i));
    store(dst + i, v);
  }
}

template <int H, int NA, int NS>
inline void add_rows_both(int16_t* const dst[2], const int16_t* const src[2], const int16_t* w, const int* const add[2],
                          const int* const sub[2]) {
  const int16_t *ra[2][NA], *rs[2][NS];
  for (int c = 0; c < 2; c++) {
    for (int k = 0; k < NA; k++) ra[c][k] = w + add[c][k] * H;
    for (int k = 0; k < NS; k++) rs[c][k] = w + sub[c][k] * H;
  }
  for (int i = 0; i < H; i += Lanes)
    for (int c = 0; c < 2; c++) {
      Vec v = load(src[c] + i);
      for (int k = 0; k < NA; k++) v = add16(v, load(ra[c][k] + i));
      for (int k = 0; k < NS; k++) v = sub16(v, load(rs[c][k] + i));
      store(dst[c] + i, v);
    }
}

template <int H>
inline int32_t output(const int16_t* us, const int16_t* them, const int16_t* w2, int32_t bias, int qa) {
  const Vec top = splat16(qa);
  Sum sum = zero_sum();
  for (int i = 0; i < H; i += Lanes) {
    sum = dot16(sum, clip16(load(us + i), top), load(w2 + i));
    sum = dot16(sum, clip16(load(them + i), top), load(w2 + H + i));
  }
  return reduce(sum) + bias;
}

// (a * w) * a: the first product fits 16 bits by the loader's check, the second is taken in 32.
template <int H>
inline int32_t output_squared(const int16_t* us, const int16_t* them, const int16_t* w2, int qa) {
  const Vec top = splat16(qa);
  Sum sum = zero_sum();
  for (int i = 0; i < H; i += Lanes) {
    const Vec a = clip16(load(us + i), top), b = clip16(load(them + i), top);
    sum = dot16(sum, mul16(a, load(w2 + i)), a);
    sum = dot16(sum, mul16(b, load(w2 + H + i)), b);
  }
  return reduce(sum);
}
#else
template <int H>
inline void add_rows(int16_t* dst, const int16_t* src, const int16_t* w, const int* add, int nadd, const int* sub,
                     int nsub) {
  add_rows_scalar(dst, src, w, add, nadd, sub, nsub, H);
}
template <int H, int NA, int NS>
inline void add_rows_both(int16_t* const dst[2], const int16_t* const src[2], const int16_t* w, const int* const add[2],
                          const int* const sub[2]) {
  for (int c = 0; c < 2; c++) add_rows_scalar(dst[c], src[c], w, add[c], NA, sub[c], NS, H);
}
template <int H>
inline int32_t output(const int16_t* us, const int16_t* them, const int16_t* w2, int32_t bias, int qa) {
  return output_scalar(us, them, w2, bias, H, qa);
}
template <int H>
inline int32_t output_squared(const int16_t* us, const int16_t* them, const int16_t* w2, int qa) {
  return output_squared_scalar(us, them, w2, H, qa);
}
constexpr const char* SimdName = "plain C++";
#endif

}  // namespace nnue_kernels
