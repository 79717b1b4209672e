// What the x86 table kernels share: the reduction of four pairs' partial
// sums and the loop over the second set. x86 only.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "marovane/features/matching/internal/dot_kernels.h"

namespace marovane {
namespace dot_kernels {

// Every kernel makes four 32-bit partial sums per pair and finishes four
// pairs at once: one shared reduction instead of a horizontal sum per pair.
inline __m128i Reduce4(__m128i s0, __m128i s1, __m128i s2, __m128i s3) {
  const __m128i u0 = _mm_add_epi32(_mm_unpacklo_epi32(s0, s1), _mm_unpackhi_epi32(s0, s1));
  const __m128i u1 = _mm_add_epi32(_mm_unpacklo_epi32(s2, s3), _mm_unpackhi_epi32(s2, s3));
  return _mm_add_epi32(_mm_unpacklo_epi64(u0, u1), _mm_unpackhi_epi64(u0, u1));
}

inline int32_t HorizontalSum128(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(v);
}

// The loop over the second set shared by the kernels: partial(a, b) gives
// the four partial sums of one pair.
#define MV_DOT_ROWS(partial)                                                                    \
  for (int i = 0; i < count1; ++i) {                                                            \
    const int16_t* a = Row(set1, i);                                                            \
    int j = 0;                                                                                  \
    for (; j + 4 <= count2; j += 4) {                                                           \
      const __m128i sums = Reduce4(partial(a, Row(set2, j)), partial(a, Row(set2, j + 1)),      \
                                   partial(a, Row(set2, j + 2)), partial(a, Row(set2, j + 3))); \
      _mm_storeu_si128(reinterpret_cast<__m128i*>(table), sums);                                \
      table += 4;                                                                               \
    }                                                                                           \
    for (; j < count2; ++j) *table++ = HorizontalSum128(partial(a, Row(set2, j)));              \
  }

// 512 to 128 bits with zero-masked extracts: the plain ones trip a false
// uninitialised-value warning in GCC 12's headers.
__attribute__((target("avx512f"))) inline __m128i Fold512(__m512i v) {
  const __m256i half = _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xff, v, 0),
                                        _mm512_maskz_extracti64x4_epi64(0xff, v, 1));
  return _mm_add_epi32(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
}

}  // namespace dot_kernels
}  // namespace marovane
