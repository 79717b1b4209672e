// The table kernels of the descriptor dot products, one file per
// instruction set; only descriptor_dot_products.cpp calls them. The sets are
// widened: each descriptor as 128 int16 values, contiguous, the block 64-byte
// aligned. Products of 0..255 pairs summed pairwise fit int32 exactly, so
// multiply-add kernels of any width agree bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "marovane/features/matching/descriptor_dot_products.h"

#if defined(__x86_64__) || defined(__i386__)
#define MV_X86 1
#endif

namespace marovane {
namespace dot_kernels {

using TableKernel = void (*)(int count1, int count2, const int16_t* set1, const int16_t* set2,
                             int32_t* table);

inline const int16_t* Row(const int16_t* set, int i) {
  return set + static_cast<size_t>(i) * kDescriptorBytes;
}

void TablePortable(int count1, int count2, const int16_t* set1, const int16_t* set2, int32_t* table);
#ifdef MV_X86
void TableSse2(int count1, int count2, const int16_t* set1, const int16_t* set2, int32_t* table);
void TableAvx2(int count1, int count2, const int16_t* set1, const int16_t* set2, int32_t* table);
void TableAvx512(int count1, int count2, const int16_t* set1, const int16_t* set2, int32_t* table);
void TableAvx512Vnni(int count1, int count2, const int16_t* set1, const int16_t* set2, int32_t* table);
#endif

}  // namespace dot_kernels
}  // namespace marovane
