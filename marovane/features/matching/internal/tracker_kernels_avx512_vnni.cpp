#include "marovane/features/matching/internal/tracker_kernels.h"

#ifdef MV_X86

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "marovane/features/matching/descriptor_dot_products.h"

namespace marovane {
namespace tracker_kernels {

// The VNNI kernel: the second set is stored once as 16-column blocks of
// 4-byte groups, biased to signed bytes (u - 128), so one multiply-add
// instruction advances 16 dot products by 4 bytes with no horizontal sum;
// 128 times the first descriptor's byte sum restores the exact product.
// Sixteen rows share each loaded block; trackers are updated from registers.
constexpr int kVnniRows = 16;
constexpr int kVnniLanes = 16;

__attribute__((target("avx512f,avx512bw,avx512vnni"))) void TrackAvx512Vnni(
    const ByteMatrix& first, const ByteMatrix& second, Tracker* rowTrackers, Tracker* columnTrackers) {
  const int a = first.height, b = second.height;
  const int blocks = (b + kVnniLanes - 1) / kVnniLanes;
  const size_t blockBytes = static_cast<size_t>(kVnniLanes) * kDescriptorBytes;
  const BlockedState state = TakeBlockedState(a, blocks, kVnniLanes, kVnniRows, blockBytes);
  uint8_t* interleaved = state.interleaved;
  for (int k = 0; k < blocks; ++k) {
    uint8_t* block = interleaved + k * blockBytes;
    for (int c = 0; c < kVnniLanes; ++c) {
      const int j = k * kVnniLanes + c;
      for (int g = 0; g < kDescriptorBytes / 4; ++g) {
        for (int t = 0; t < 4; ++t) {
          const uint8_t u = j < b ? second.rows[j][4 * g + t] : 0;
          block[(g * kVnniLanes + c) * 4 + t] = u ^ 0x80;
        }
      }
    }
  }

  static const uint8_t zero[kDescriptorBytes] = {};
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  // Column chunks small enough to stay in the core's cache while every row
  // block passes over them; each column still sees the rows in order.
  constexpr int kChunkBlocks = 64;
  for (int k0 = 0; k0 < blocks; k0 += kChunkBlocks) {
    const int k1 = std::min(blocks, k0 + kChunkBlocks);
    for (int r0 = 0; r0 < a; r0 += kVnniRows) {
      const uint8_t* rows[kVnniRows];
      __m512i bias[kVnniRows];
      for (int r = 0; r < kVnniRows; ++r) {
        // Rows past the end are zero descriptors: products 0 change no tracker.
        rows[r] = r0 + r < a ? first.rows[r0 + r] : zero;
        int sum = 0;
        for (int i = 0; i < kDescriptorBytes; ++i) sum += rows[r][i];
        bias[r] = _mm512_set1_epi32(128 * sum);
      }
      int32_t* rowBest = state.rowBest + static_cast<size_t>(r0) * kVnniLanes;
      int32_t* rowSecond = state.rowSecond + static_cast<size_t>(r0) * kVnniLanes;
      int32_t* rowIndex = state.rowIndex + static_cast<size_t>(r0) * kVnniLanes;
      for (int k = k0; k < k1; ++k) {
        const uint8_t* block = interleaved + k * blockBytes;
        // Unrolled so that the accumulators stay in registers.
        __m512i acc[kVnniRows];
#pragma GCC unroll 16
        for (int r = 0; r < kVnniRows; ++r) acc[r] = bias[r];
        for (int g = 0; g < kDescriptorBytes / 4; ++g) {
          const __m512i column = _mm512_load_si512(block + g * 64);
#pragma GCC unroll 16
          for (int r = 0; r < kVnniRows; ++r) {
            int32_t group;
            std::memcpy(&group, rows[r] + 4 * g, 4);
            acc[r] = _mm512_dpbusd_epi32(acc[r], _mm512_set1_epi32(group), column);
          }
        }
        __m512i cb = _mm512_load_si512(state.columnBest + k * kVnniLanes);
        __m512i cs = _mm512_load_si512(state.columnSecond + k * kVnniLanes);
        __m512i ci = _mm512_load_si512(state.columnIndex + k * kVnniLanes);
        const __m512i columnNumbers = _mm512_add_epi32(_mm512_set1_epi32(k * kVnniLanes), lanes);
#pragma GCC unroll 16
        for (int r = 0; r < kVnniRows; ++r) {
          const __m512i v = acc[r];
          __mmask16 above = _mm512_cmpgt_epi32_mask(v, cb);
          cs = _mm512_mask_mov_epi32(_mm512_maskz_max_epi32(0xFFFF, cs, v), above, cb);
          cb = _mm512_maskz_max_epi32(0xFFFF, cb, v);
          ci = _mm512_mask_mov_epi32(ci, above, _mm512_set1_epi32(r0 + r));
          int32_t* best = rowBest + r * kVnniLanes;
          int32_t* sec = rowSecond + r * kVnniLanes;
          int32_t* idx = rowIndex + r * kVnniLanes;
          __m512i rb = _mm512_load_si512(best);
          __m512i rs = _mm512_load_si512(sec);
          above = _mm512_cmpgt_epi32_mask(v, rb);
          _mm512_store_si512(sec, _mm512_mask_mov_epi32(_mm512_maskz_max_epi32(0xFFFF, rs, v), above, rb));
          _mm512_store_si512(best, _mm512_maskz_max_epi32(0xFFFF, rb, v));
          _mm512_store_si512(idx, _mm512_mask_mov_epi32(_mm512_load_si512(idx), above, columnNumbers));
        }
        _mm512_store_si512(state.columnBest + k * kVnniLanes, cb);
        _mm512_store_si512(state.columnSecond + k * kVnniLanes, cs);
        _mm512_store_si512(state.columnIndex + k * kVnniLanes, ci);
      }
    }
  }
  FinishBlocked(state, a, b, kVnniLanes, rowTrackers, columnTrackers);
}

}  // namespace tracker_kernels
}  // namespace marovane

#endif  // MV_X86
