/*
 * Computes the table with 256-bit registers: PartialAvx2 gives four partial sums per pair of
 * descriptors, and the shared row loop reduces and stores them.
 */
#include "marovane/features/matching/internal/dot_kernels.h"

#ifdef MV_X86

#include "marovane/features/matching/internal/dot_kernels_x86.h"

namespace marovane {
namespace dot_kernels {

// Eight registers of 16 values cover the 128 positions. The eight int32 sums are folded to four,
// the form Reduce4 takes. The loads need 32-byte alignment.
__attribute__((target("avx2"))) inline __m128i PartialAvx2(const int16_t* a, const int16_t* b) {
  const __m256i* va = reinterpret_cast<const __m256i*>(a);
  const __m256i* vb = reinterpret_cast<const __m256i*>(b);
  __m256i sum = _mm256_madd_epi16(_mm256_load_si256(va), _mm256_load_si256(vb));
  for (int k = 1; k < 8; ++k)
    sum = _mm256_add_epi32(sum,
                           _mm256_madd_epi16(_mm256_load_si256(va + k), _mm256_load_si256(vb + k)));
  return _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
}

__attribute__((target("avx2"))) void TableAvx2(int count1, int count2, const int16_t* set1,
                                               const int16_t* set2, int32_t* table) {
  MV_DOT_ROWS(PartialAvx2)
}

}  // namespace dot_kernels
}  // namespace marovane

#endif  // MV_X86
