/*
 * Computes the table with 128-bit registers, handing partial sums to the shared row loop.
 */
#include "marovane/features/matching/internal/dot_kernels.h"

#ifdef MV_X86

#include "marovane/features/matching/internal/dot_kernels_x86.h"

namespace marovane {
namespace dot_kernels {

// Sixteen registers of eight values cover a descriptor. A register already holds just four int32
// sums, so no folding is needed before the reduction.
inline __m128i PartialSse2(const int16_t* a, const int16_t* b) {
  const __m128i* va = reinterpret_cast<const __m128i*>(a);
  const __m128i* vb = reinterpret_cast<const __m128i*>(b);
  __m128i sum = _mm_madd_epi16(_mm_load_si128(va), _mm_load_si128(vb));
  for (int k = 1; k < 16; ++k)
    sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_load_si128(va + k), _mm_load_si128(vb + k)));
  return sum;
}

void TableSse2(int count1, int count2, const int16_t* set1, const int16_t* set2, int32_t* table) {
  MV_DOT_ROWS(PartialSse2)
}

}  // namespace dot_kernels
}  // namespace marovane

#endif  // MV_X86
