// Integer dot products of 128-byte SIFT descriptors: the scalar product, the
// all-pairs table that CPU matching spends its time in, and the descriptors of
// mirrored patches. The table kernel is picked once at run time by CPU feature
// (AVX-512 VNNI, AVX-512, AVX2, SSE2); every kernel gives the same integers.
// Re-entrant: scratch memory is per call; any thread may call.
#pragma once

#include <cstdint>

namespace marovane {

constexpr int kDescriptorBytes = 128;
// Descriptors are scaled to length 512, so two equal ones have this product:
// a product divided by it is the cosine of their angle.
constexpr int32_t kUnitDescriptorDot = 512 * 512;

// Sum over the 128 positions of the products of the two unsigned bytes.
int32_t DescriptorDotProduct(const uint8_t* a, const uint8_t* b);

// table (count1 x count2, row-major) entry (i, j) = dot product of
// descriptor i of set1 with descriptor j of set2. The sets are arrays of
// pointers to descriptors, normally the rows of a 128-wide ByteMatrix.
void ComputeDescriptorDotMatrix(int count1, int count2, const uint8_t* const* set1,
                                const uint8_t* const* set2, int32_t* table);

// destination = descriptors of the left-right (up-down) mirrored patches;
// count descriptors, contiguous. destination may be source.
void MirrorDescriptorsHorizontally(int count, const uint8_t* source, uint8_t* destination);
void MirrorDescriptorsVertically(int count, const uint8_t* source, uint8_t* destination);

// The table kernels, for tests and benchmarks.
enum class DotKernel { kPortable, kSse2, kAvx2, kAvx512, kAvx512Vnni };
bool DotKernelAvailable(DotKernel kernel);
// The fastest available kernel, the one ComputeDescriptorDotMatrix uses.
DotKernel SelectedDotKernel();
const char* DotKernelName(DotKernel kernel);
// ComputeDescriptorDotMatrix with a given kernel; false (table untouched)
// when the CPU lacks it.
bool ComputeDescriptorDotMatrixWith(DotKernel kernel, int count1, int count2,
                                    const uint8_t* const* set1, const uint8_t* const* set2,
                                    int32_t* table);

}  // namespace marovane
