#include "marovane/features/matching/descriptor_dot_products.h"

#include <cstring>
#include <initializer_list>
#include <memory>

#if defined(__x86_64__) || defined(__i386__)
#define MV_X86 1
#include <immintrin.h>
#endif

namespace marovane {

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

// Widened sets: each descriptor as 128 int16 values, contiguous, the block
// 64-byte aligned. Products of 0..255 pairs summed pairwise fit int32
// exactly, so multiply-add kernels of any width agree bit for bit.
using TableKernel = void (*)(int count1, int count2, const int16_t* set1, const int16_t* set2,
                             int32_t* table);

inline const int16_t* Row(const int16_t* set, int i) {
  return set + static_cast<size_t>(i) * kDescriptorBytes;
}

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

#ifdef MV_X86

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

// 512 to 128 bits with zero-masked extracts: the plain ones trip a false
// uninitialised-value warning in GCC 12's headers.
__attribute__((target("avx512f"))) inline __m128i Fold512(__m512i v) {
  const __m256i half = _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xff, v, 0),
                                        _mm512_maskz_extracti64x4_epi64(0xff, v, 1));
  return _mm_add_epi32(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
}

__attribute__((target("avx512f,avx512bw"))) inline __m128i PartialAvx512(const int16_t* a,
                                                                         const int16_t* b) {
  __m512i sum = _mm512_madd_epi16(_mm512_load_si512(a), _mm512_load_si512(b));
  for (int k = 32; k < kDescriptorBytes; k += 32)
    sum = _mm512_add_epi32(sum,
                           _mm512_madd_epi16(_mm512_load_si512(a + k), _mm512_load_si512(b + k)));
  return Fold512(sum);
}

__attribute__((target("avx512f,avx512bw"))) void TableAvx512(int count1, int count2,
                                                             const int16_t* set1,
                                                             const int16_t* set2, int32_t* table) {
  MV_DOT_ROWS(PartialAvx512)
}

__attribute__((target("avx512f,avx512bw,avx512vnni"))) inline __m128i PartialAvx512Vnni(
    const int16_t* a, const int16_t* b) {
  // VPDPWSSD: the multiply-add and the accumulation in one instruction.
  __m512i sum = _mm512_madd_epi16(_mm512_load_si512(a), _mm512_load_si512(b));
  for (int k = 32; k < kDescriptorBytes; k += 32)
    sum = _mm512_dpwssd_epi32(sum, _mm512_load_si512(a + k), _mm512_load_si512(b + k));
  return Fold512(sum);
}

__attribute__((target("avx512f,avx512bw,avx512vnni"))) void TableAvx512Vnni(
    int count1, int count2, const int16_t* set1, const int16_t* set2,
    int32_t* table){MV_DOT_ROWS(PartialAvx512Vnni)}
#undef MV_DOT_ROWS

#endif  // MV_X86

TableKernel KernelFunction(DotKernel kernel) {
  switch (kernel) {
    case DotKernel::kPortable:
      return TablePortable;
#ifdef MV_X86
    case DotKernel::kSse2:
      return TableSse2;
    case DotKernel::kAvx2:
      return TableAvx2;
    case DotKernel::kAvx512:
      return TableAvx512;
    case DotKernel::kAvx512Vnni:
      return TableAvx512Vnni;
#endif
    default:
      return nullptr;
  }
}

constexpr size_t kAlignValues = 32;  // 64 bytes of int16

void RunTable(TableKernel function, int count1, int count2, const uint8_t* const* set1,
              const uint8_t* const* set2, int32_t* table) {
  if (count1 <= 0 || count2 <= 0) return;
  const size_t values = (static_cast<size_t>(count1) + count2) * kDescriptorBytes;
  std::unique_ptr<int16_t[]> block(new int16_t[values + kAlignValues]);
  const uintptr_t address = reinterpret_cast<uintptr_t>(block.get());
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
    std::memcpy(copy, source + static_cast<size_t>(i) * kDescriptorBytes, kDescriptorBytes);
    uint8_t* out = destination + static_cast<size_t>(i) * kDescriptorBytes;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 8; ++k) out[8 * cellOf(r, c) + binOf(k)] = copy[8 * (4 * r + c) + k];
  }
}

}  // namespace

void MirrorDescriptorsHorizontally(int count, const uint8_t* source, uint8_t* destination) {
  MirrorDescriptors(
      count, source, destination, [](int r, int c) { return 4 * r + 3 - c; },
      [](int k) { return (12 - k) % 8; });
}

void MirrorDescriptorsVertically(int count, const uint8_t* source, uint8_t* destination) {
  MirrorDescriptors(
      count, source, destination, [](int r, int c) { return 4 * (3 - r) + c; },
      [](int k) { return (8 - k) % 8; });
}

}  // namespace marovane
