// The integer kernels of the evaluation network: first-layer row sums and the
// output layer on clipped or squared clipped activations, in AVX2, NEON or plain
// C++ as the build selects, and the plain versions that all must agree with.
#pragma once

#include <cstdint>

#if defined(__AVX2__)
#include <immintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace nnue_kernels {

// dst = src + the rows of w in add - those in sub (hidden entries each, a
// multiple of 16, 32-byte aligned). output: the clipped (0..qa) activations of
// both halves times w2 (side to move's half first) plus bias. Plain C++; the
// vector versions below must agree with these bit for bit. int16 sums wrap like
// the vector instructions do (the conversion back to int16 is modular).
// add_rows_both: add_rows for both colours in one pass with NA rows added and NS
// taken away, fixed at compile time, for the common updates (a quiet move, a
// capture, castling); the plain build runs add_rows_scalar for each colour.
// output_squared: the sum of the squared clipped activations times w2, no bias;
// the caller's weights satisfy |w2| * qa < 32768, so each activation times its
// weight fits 16 bits as the vector kernels need.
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

#if defined(__AVX2__)
inline void add_rows(int16_t* dst, const int16_t* src, const int16_t* w, const int* add, int nadd, const int* sub,
                     int nsub, int hidden) {
  for (int i = 0; i < hidden; i += 16) {
    __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(src + i));
    for (int k = 0; k < nadd; k++)
      v = _mm256_add_epi16(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(w + add[k] * hidden + i)));
    for (int k = 0; k < nsub; k++)
      v = _mm256_sub_epi16(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(w + sub[k] * hidden + i)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(dst + i), v);
  }
}

template <int NA, int NS>
inline void add_rows_both(int16_t* const dst[2], const int16_t* const src[2], const int16_t* w, const int* const add[2],
                          const int* const sub[2], int hidden) {
  const int16_t *ra[2][NA], *rs[2][NS];
  for (int c = 0; c < 2; c++) {
    for (int k = 0; k < NA; k++) ra[c][k] = w + add[c][k] * hidden;
    for (int k = 0; k < NS; k++) rs[c][k] = w + sub[c][k] * hidden;
  }
  for (int i = 0; i < hidden; i += 16)
    for (int c = 0; c < 2; c++) {
      __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(src[c] + i));
      for (int k = 0; k < NA; k++)
        v = _mm256_add_epi16(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(ra[c][k] + i)));
      for (int k = 0; k < NS; k++)
        v = _mm256_sub_epi16(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(rs[c][k] + i)));
      _mm256_store_si256(reinterpret_cast<__m256i*>(dst[c] + i), v);
    }
}

inline int32_t output(const int16_t* us, const int16_t* them, const int16_t* w2, int32_t bias, int h, int qa) {
  const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi16(int16_t(qa));
  __m256i sum = _mm256_setzero_si256();
  for (int i = 0; i < h; i += 16) {
    __m256i a =
        _mm256_min_epi16(_mm256_max_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(us + i)), zero), top);
    __m256i b =
        _mm256_min_epi16(_mm256_max_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(them + i)), zero), top);
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(a, _mm256_load_si256(reinterpret_cast<const __m256i*>(w2 + i))));
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(b, _mm256_load_si256(reinterpret_cast<const __m256i*>(w2 + h + i))));
  }
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return _mm_cvtsi128_si32(s) + bias;
}

inline int32_t output_squared(const int16_t* us, const int16_t* them, const int16_t* w2, int h, int qa) {
  const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi16(int16_t(qa));
  __m256i sum = _mm256_setzero_si256();
  for (int i = 0; i < h; i += 16) {
    __m256i a =
        _mm256_min_epi16(_mm256_max_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(us + i)), zero), top);
    __m256i b =
        _mm256_min_epi16(_mm256_max_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(them + i)), zero), top);
    const __m256i aw = _mm256_mullo_epi16(a, _mm256_load_si256(reinterpret_cast<const __m256i*>(w2 + i)));
    const __m256i bw = _mm256_mullo_epi16(b, _mm256_load_si256(reinterpret_cast<const __m256i*>(w2 + h + i)));
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(aw, a));
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(bw, b));
  }
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return _mm_cvtsi128_si32(s);
}
constexpr const char* SimdName = "AVX2";
#elif defined(__ARM_NEON)
inline void add_rows(int16_t* dst, const int16_t* src, const int16_t* w, const int* add, int nadd, const int* sub,
                     int nsub, int hidden) {
  for (int i = 0; i < hidden; i += 8) {
    int16x8_t v = vld1q_s16(src + i);
    for (int k = 0; k < nadd; k++) v = vaddq_s16(v, vld1q_s16(w + add[k] * hidden + i));
    for (int k = 0; k < nsub; k++) v = vsubq_s16(v, vld1q_s16(w + sub[k] * hidden + i));
    vst1q_s16(dst + i, v);
  }
}

template <int NA, int NS>
inline void add_rows_both(int16_t* const dst[2], const int16_t* const src[2], const int16_t* w, const int* const add[2],
                          const int* const sub[2], int hidden) {
  const int16_t *ra[2][NA], *rs[2][NS];
  for (int c = 0; c < 2; c++) {
    for (int k = 0; k < NA; k++) ra[c][k] = w + add[c][k] * hidden;
    for (int k = 0; k < NS; k++) rs[c][k] = w + sub[c][k] * hidden;
  }
  for (int i = 0; i < hidden; i += 8)
    for (int c = 0; c < 2; c++) {
      int16x8_t v = vld1q_s16(src[c] + i);
      for (int k = 0; k < NA; k++) v = vaddq_s16(v, vld1q_s16(ra[c][k] + i));
      for (int k = 0; k < NS; k++) v = vsubq_s16(v, vld1q_s16(rs[c][k] + i));
      vst1q_s16(dst[c] + i, v);
    }
}

inline int32_t output(const int16_t* us, const int16_t* them, const int16_t* w2, int32_t bias, int h, int qa) {
  const int16x8_t zero = vdupq_n_s16(0), top = vdupq_n_s16(int16_t(qa));
  int32x4_t sum = vdupq_n_s32(0);
  for (int i = 0; i < h; i += 8) {
    int16x8_t a = vminq_s16(vmaxq_s16(vld1q_s16(us + i), zero), top);
    int16x8_t b = vminq_s16(vmaxq_s16(vld1q_s16(them + i), zero), top);
    int16x8_t wa = vld1q_s16(w2 + i), wb = vld1q_s16(w2 + h + i);
    sum = vmlal_s16(sum, vget_low_s16(a), vget_low_s16(wa));
    sum = vmlal_s16(sum, vget_high_s16(a), vget_high_s16(wa));
    sum = vmlal_s16(sum, vget_low_s16(b), vget_low_s16(wb));
    sum = vmlal_s16(sum, vget_high_s16(b), vget_high_s16(wb));
  }
  return vaddvq_s32(sum) + bias;
}

inline int32_t output_squared(const int16_t* us, const int16_t* them, const int16_t* w2, int h, int qa) {
  const int16x8_t zero = vdupq_n_s16(0), top = vdupq_n_s16(int16_t(qa));
  int32x4_t sum = vdupq_n_s32(0);
  for (int i = 0; i < h; i += 8) {
    int16x8_t a = vminq_s16(vmaxq_s16(vld1q_s16(us + i), zero), top);
    int16x8_t b = vminq_s16(vmaxq_s16(vld1q_s16(them + i), zero), top);
    int16x8_t aw = vmulq_s16(a, vld1q_s16(w2 + i)), bw = vmulq_s16(b, vld1q_s16(w2 + h + i));
    sum = vmlal_s16(sum, vget_low_s16(aw), vget_low_s16(a));
    sum = vmlal_s16(sum, vget_high_s16(aw), vget_high_s16(a));
    sum = vmlal_s16(sum, vget_low_s16(bw), vget_low_s16(b));
    sum = vmlal_s16(sum, vget_high_s16(bw), vget_high_s16(b));
  }
  return vaddvq_s32(sum);
}
constexpr const char* SimdName = "NEON";
#else
inline void add_rows(int16_t* dst, const int16_t* src, const int16_t* w, const int* add, int nadd, const int* sub,
                     int nsub, int hidden) {
  add_rows_scalar(dst, src, w, add, nadd, sub, nsub, hidden);
}
inline int32_t output(const int16_t* us, const int16_t* them, const int16_t* w2, int32_t bias, int h, int qa) {
  return output_scalar(us, them, w2, bias, h, qa);
}
template <int NA, int NS>
inline void add_rows_both(int16_t* const dst[2], const int16_t* const src[2], const int16_t* w, const int* const add[2],
                          const int* const sub[2], int hidden) {
  for (int c = 0; c < 2; c++) add_rows_scalar(dst[c], src[c], w, add[c], NA, sub[c], NS, hidden);
}
inline int32_t output_squared(const int16_t* us, const int16_t* them, const int16_t* w2, int h, int qa) {
  return output_squared_scalar(us, them, w2, h, qa);
}
constexpr const char* SimdName = "plain C++";
#endif

}  // namespace nnue_kernels
