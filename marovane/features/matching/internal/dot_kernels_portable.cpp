/*
 * Computes the table in plain C++ by filling it row by row through one advancing pointer; the
 * int16 operands are promoted to int before they are multiplied.
 */
#include "marovane/features/matching/internal/dot_kernels.h"

namespace marovane {
namespace dot_kernels {

void TablePortable(int count1, int count2, const int16_t* set1, const int16_t* set2,
                   int32_t* table) {
  for (int i = 0; i < count1; ++i) {
    const int16_t* a = Row(set1, i);
    for (int j = 0; j < count2; ++j) {
      const int16_t* b = Row(set2, j);
      int32_t sum = 0;
      for (int k = 0; k < kDescriptorBytes; ++k) sum += a[k] * b[k];
      *table++ = sum;
    }
  }
}

}  // namespace dot_kernels
}  // namespace marovane
