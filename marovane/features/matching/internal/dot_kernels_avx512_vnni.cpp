/*
 * Computes the table with 512-bit registers, leaving four partial sums per pair for the shared row
 * loop to finish.
 */
#include "marovane/features/matching/internal/dot_kernels.h"

#ifdef MV_X86

#include "marovane/features/matching/internal/dot_kernels_x86.h"

namespace marovane {
namespace dot_kernels {

__attribute__((target("avx512f,avx512bw,avx512vnni"))) inline __m128i PartialAvx512Vnni(
    const int16_t* a, const int16_t* b) {
  // VPDPWSSD: the multiply-add and the accumulation in one instruction.
  __m512i sum = _mm512_madd_epi16(_mm512_load_si512(a), _mm512_load_si512(b));
  // Four registers of 32 values cover a descriptor. The first is multiplied before the loop, so no
  // zeroed accumulator is needed.
  for (int k = 32; k < kDescriptorBytes; k += 32)
    sum = _mm512_dpwssd_epi32(sum, _mm512_load_si512(a + k), _mm512_load_si512(b + k));
  return Fold512(sum);
}

__attribute__((target("avx512f,avx512bw,avx512vnni"))) void TableAvx512Vnni(
    int count1, int count2, const int16_t* set1, const int16_t* set2,
    int32_t* table) {
  MV_DOT_ROWS(PartialAvx512Vnni)
}

}  // namespace dot_kernels
}  // namespace marovane

#endif  // MV_X86
