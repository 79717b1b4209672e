/*
 * Builds tables of descriptor dot products and mirrors descriptors. Both table calls go through
 * RunTable, which widens the two pointer sets into one aligned block and hands it to a kernel; one
 * call picks its kernel once and keeps it, the other takes the caller's choice and can refuse it.
 * DotKernelAvailable has to approve a kernel before it runs, because an unsupported instruction
 * would stop the process. The mirror calls share one routine and differ just in their cell and bin
 * maps.
 */
#include "marovane/features/matching/descriptor_dot_products.h"

#include <cstring>
#include <initializer_list>
#include <memory>

#include "marovane/features/matching/internal/dot_kernels.h"

namespace marovane {

// The macros write out 16 groups of eight products. The largest possible sum, 128 * 255 * 255 =
// 8323200, fits int32_t.
int32_t DescriptorDotProduct(const uint8_t* a, const uint8_t* b) {
#define MV_P(i) (a[i] * b[i])
#define MV_P8(i)                                                                                 \
  (MV_P(i) + MV_P(i + 1) + MV_P(i + 2) + MV_P(i + 3) + MV_P(i + 4) + MV_P(i + 5) + MV_P(i + 6) + \
   MV_P(i + 7))
  return MV_P8(0) + MV_P8(8) + MV_P8(16) + MV_P8(24) + MV_P8(32) + MV_P8(40) + MV_P8(48) +
         MV_P8(56) + MV_P8(64) + MV_P8(72) + MV_P8(80) + MV_P8(88) + MV_P8(96) + MV_P8(104) +
         MV_P8(112) + MV_P8(120);
#undef MV_P8
#undef MV_P
}

namespace {

using TableKernel = dot_kernels::TableKernel;

// Null stands for a kernel that is not built on this platform.
TableKernel KernelFunction(DotKernel kernel) {
  switch (kernel) {
    case DotKernel::kPortable:
      return dot_kernels::TablePortable;
#ifdef MV_X86
    case DotKernel::kSse2:
      return dot_kernels::TableSse2;
    case DotKernel::kAvx2:
      return dot_kernels::TableAvx2;
    case DotKernel::kAvx512:
      return dot_kernels::TableAvx512;
    case DotKernel::kAvx512Vnni:
      return dot_kernels::TableAvx512Vnni;
#endif
    default:
      return nullptr;
  }
}

// Spare room for aligning the block: the shift in RunTable is at most 62 bytes, or 31 values.
constexpr size_t kAlignValues = 32;  // 64 bytes of int16

void RunTable(TableKernel function, int count1, int count2, const uint8_t* const* set1,
              const uint8_t* const* set2, int32_t* table) {
  if (count1 <= 0 || count2 <= 0) return;
  // The cast makes the sum and the product run in size_t, so large counts do not overflow int.
  const size_t values = (static_cast<size_t>(count1) + count2) * kDescriptorBytes;
  std::unique_ptr<int16_t[]> block(new int16_t[values + kAlignValues]);
  const uintptr_t address = reinterpret_cast<uintptr_t>(block.get());
  // Distance to the next multiple of 64, in values: an address 16 past one moves by 48 bytes, 24
  // values, and the outer modulo turns 64 into 0 for an aligned one. A widened descriptor takes
  // 256 bytes, so the second set starts aligned as well.
  int16_t* widened = block.get() + ((64 - address % 64) % 64) / sizeof(int16_t);
  int16_t* out = widened;
  for (int i = 0; i < count1; ++i)
    for (int k = 0; k < kDescriptorBytes; ++k) *out++ = set1[i][k];
  for (int j = 0; j < count2; ++j)
    for (int k = 0; k < kDescriptorBytes; ++k) *out++ = set2[j][k];
  function(count1, count2, widened, widened + static_cast<size_t>(count1) * kDescriptorBytes,
           table);
}

}  // namespace

bool DotKernelAvailable(DotKernel kernel) {
  switch (kernel) {
    case DotKernel::kPortable:
      return true;
#ifdef MV_X86
    case DotKernel::kSse2:
      return true;  // part of every x86-64
    case DotKernel::kAvx2:
      return __builtin_cpu_supports("avx2");
    case DotKernel::kAvx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    case DotKernel::kAvx512Vnni:
      return DotKernelAvailable(DotKernel::kAvx512) && __builtin_cpu_supports("avx512vnni");
#endif
    default:
      return false;
  }
}

DotKernel SelectedDotKernel() {
  // Tried from the most to the least demanding kernel, once per process; initialisation of a local
  // static is thread-safe.
  static const DotKernel selected = [] {
    for (DotKernel k :
         {DotKernel::kAvx512Vnni, DotKernel::kAvx512, DotKernel::kAvx2, DotKernel::kSse2}) {
      if (DotKernelAvailable(k)) return k;
    }
    return DotKernel::kPortable;
  }();
  return selected;
}

const char* DotKernelName(DotKernel kernel) {
  switch (kernel) {
    case DotKernel::kPortable:
      return "portable";
    case DotKernel::kSse2:
      return "sse2";
    case DotKernel::kAvx2:
      return "avx2";
    case DotKernel::kAvx512:
      return "avx512";
    case DotKernel::kAvx512Vnni:
      return "avx512vnni";
  }
  return "unknown";
}

void ComputeDescriptorDotMatrix(int count1, int count2, const uint8_t* const* set1,
                                const uint8_t* const* set2, int32_t* table) {
  static const TableKernel function = KernelFunction(SelectedDotKernel());
  RunTable(function, count1, count2, set1, set2, table);
}

bool ComputeDescriptorDotMatrixWith(DotKernel kernel, int count1, int count2,
                                    const uint8_t* const* set1, const uint8_t* const* set2,
                                    int32_t* table) {
  TableKernel function = DotKernelAvailable(kernel) ? KernelFunction(kernel) : nullptr;
  if (!function) return false;
  RunTable(function, count1, count2, set1, set2, table);
  return true;
}

namespace {

// Moves cell (r, c) to cellOf(r, c) and bin k to binOf(k), one descriptor at a
// time through a copy so that source and destination may be one buffer.
template <typename CellMap, typename BinMap>
void MirrorDescriptors(int count, const uint8_t* source, uint8_t* destination, CellMap cellOf,
                       BinMap binOf) {
  uint8_t copy[kDescriptorBytes];
  for (int i = 0; i < count; ++i) {
    // Without the copy, an in-place call would overwrite bins that are still to be read.
    std::memcpy(copy, source + static_cast<size_t>(i) * kDescriptorBytes, kDescriptorBytes);
    uint8_t* out = destination + static_cast<size_t>(i) * kDescriptorBytes;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 8; ++k) out[8 * cellOf(r, c) + binOf(k)] = copy[8 * (4 * r + c) + k];
  }
}

}  // namespace

// Columns swap, c to 3 - c, and an angle t becomes 180 degrees - t: bin 1 goes to (12 - 1) % 8 =
// 3. Using 12 instead of 4 keeps the left side positive up to bin 7.
void MirrorDescriptorsHorizontally(int count, const uint8_t* source, uint8_t* destination) {
  MirrorDescriptors(
      count, source, destination, [](int r, int c) { return 4 * r + 3 - c; },
      [](int k) { return (12 - k) % 8; });
}

// Rows swap and an angle changes sign: bin 2 goes to 6, while bin 0 stays 0 through the modulo.
void MirrorDescriptorsVertically(int count, const uint8_t* source, uint8_t* destination) {
  MirrorDescriptors(
      count, source, destination, [](int r, int c) { return 4 * (3 - r) + c; },
      [](int k) { return (8 - k) % 8; });
}

}  // namespace marovane
