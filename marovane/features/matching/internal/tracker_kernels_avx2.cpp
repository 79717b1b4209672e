/*
 * Finds the best and second-best match of each row and column without storing the dot-product
 * table. The second set is first rearranged into blocks of eight columns; groups of eight rows
 * then pass over these blocks, and each finished group of products updates column and row trackers
 * at once. A row keeps eight trackers, one per lane, which FinishBlocked merges at the end.
 */
#include "marovane/features/matching/internal/tracker_kernels.h"

#ifdef MV_X86

#include <immintrin.h>

#include <algorithm>

#include "marovane/features/matching/descriptor_dot_products.h"

namespace marovane {
namespace tracker_kernels {

// The AVX2 kernel: the same blocking with 8 columns per register, the
// second set widened to 16-bit pairs so that one multiply-add advances 8
// dot products by 2 bytes (products of bytes cannot overflow it).
constexpr int kAvx2Rows = 8;
// Also the number of trackers each row keeps: lane 2 sees columns 2, 10, 18 and so on.
constexpr int kAvx2Lanes = 8;

__attribute__((target("avx2"))) void TrackAvx2(const ByteMatrix& first, const ByteMatrix& second,
                                               Tracker* rowTrackers, Tracker* columnTrackers) {
  const int a = first.height, b = second.height;
  constexpr int kPairs = kDescriptorBytes / 2;
  const int blocks = (b + kAvx2Lanes - 1) / kAvx2Lanes;
  const size_t blockBytes = static_cast<size_t>(kAvx2Lanes) * kDescriptorBytes * 2;
  const BlockedState state = TakeBlockedState(a, blocks, kAvx2Lanes, kAvx2Rows, blockBytes);
  int16_t* interleaved = reinterpret_cast<int16_t*>(state.interleaved);
  for (int k = 0; k < blocks; ++k) {
    int16_t* block = interleaved + k * blockBytes / 2;
    for (int c = 0; c < kAvx2Lanes; ++c) {
      const int j = k * kAvx2Lanes + c;
      for (int g = 0; g < kPairs; ++g) {
        // Bytes 2g and 2g + 1 of eight columns lie side by side in one register. Column 10 is lane
        // 2 of block 1, and its bytes 6 and 7 go to values 52 and 53 of that block. Columns past
        // the end are zero and cannot raise a tracker.
        block[(g * kAvx2Lanes + c) * 2] = j < b ? second.rows[j][2 * g] : 0;
        block[(g * kAvx2Lanes + c) * 2 + 1] = j < b ? second.rows[j][2 * g + 1] : 0;
      }
    }
  }

  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  constexpr int kChunkBlocks = 128;
  alignas(32) int32_t pairs[kAvx2Rows][kPairs];
  // A chunk is 128 blocks of 2048 bytes, 256 KB, and all rows pass over it before the next one
  // starts. Rows still reach each column in increasing order, and columns each row lane, so ties
  // keep the lowest index.
  for (int k0 = 0; k0 < blocks; k0 += kChunkBlocks) {
    const int k1 = std::min(blocks, k0 + kChunkBlocks);
    for (int r0 = 0; r0 < a; r0 += kAvx2Rows) {
      for (int r = 0; r < kAvx2Rows; ++r) {
        // Rows past the end are zero: products 0 change no tracker.
        for (int g = 0; g < kPairs; ++g) {
          // Two bytes packed as the int16 halves of one int: 3 and 5 give 3 + 5 * 65536 = 327683.
          // Broadcast to the lanes, madd then yields 3 * x + 5 * y for each column.
          pairs[r][g] = r0 + r < a ? first.rows[r0 + r][2 * g] | (first.rows[r0 + r][2 * g + 1] << 16) : 0;
        }
      }
      // Row trackers live in the shared state because a row comes back in each later chunk and has
      // to continue where it stopped.
      int32_t* rowBest = state.rowBest + static_cast<size_t>(r0) * kAvx2Lanes;
      int32_t* rowSecond = state.rowSecond + static_cast<size_t>(r0) * kAvx2Lanes;
      int32_t* rowIndex = state.rowIndex + static_cast<size_t>(r0) * kAvx2Lanes;
      for (int k = k0; k < k1; ++k) {
        const int16_t* block = interleaved + k * blockBytes / 2;
        __m256i acc[kAvx2Rows];
#pragma GCC unroll 8
        for (int r = 0; r < kAvx2Rows; ++r) acc[r] = _mm256_setzero_si256();
        for (int g = 0; g < kPairs; ++g) {
          const __m256i column = _mm256_load_si256(reinterpret_cast<const __m256i*>(block + g * 16));
#pragma GCC unroll 8
          for (int r = 0; r < kAvx2Rows; ++r) {
            acc[r] = _mm256_add_epi32(acc[r], _mm256_madd_epi16(_mm256_set1_epi32(pairs[r][g]), column));
          }
        }
        __m256i* cbp = reinterpret_cast<__m256i*>(state.columnBest + k * kAvx2Lanes);
        __m256i* csp = reinterpret_cast<__m256i*>(state.columnSecond + k * kAvx2Lanes);
        __m256i* cip = reinterpret_cast<__m256i*>(state.columnIndex + k * kAvx2Lanes);
        // The column trackers stay in registers for all eight rows and are stored once afterwards.
        // The aligned loads rely on the 64-byte base and on sizes that are multiples of 32 bytes.
        __m256i cb = _mm256_load_si256(cbp), cs = _mm256_load_si256(csp), ci = _mm256_load_si256(cip);
        const __m256i columnNumbers = _mm256_add_epi32(_mm256_set1_epi32(k * kAvx2Lanes), lanes);
#pragma GCC unroll 8
        for (int r = 0; r < kAvx2Rows; ++r) {
          const __m256i v = acc[r];
          __m256i above = _mm256_cmpgt_epi32(v, cb);
          // Update without branches. With best 9 and second 4, a value of 7 makes the second 7,
          // while 12 moves 9 down to second. This has to precede the next line, which overwrites
          // the old best.
          cs = _mm256_blendv_epi8(_mm256_max_epi32(cs, v), cb, above);
          cb = _mm256_max_epi32(cb, v);
          ci = _mm256_blendv_epi8(ci, _mm256_set1_epi32(r0 + r), above);
          __m256i* rbp = reinterpret_cast<__m256i*>(rowBest + r * kAvx2Lanes);
          __m256i* rsp = reinterpret_cast<__m256i*>(rowSecond + r * kAvx2Lanes);
          __m256i* rip = reinterpret_cast<__m256i*>(rowIndex + r * kAvx2Lanes);
          const __m256i rb = _mm256_load_si256(rbp);
          // The same update for the row, with column numbers as the index; rb still holds the old
          // best when it moves down to second.
          above = _mm256_cmpgt_epi32(v, rb);
          _mm256_store_si256(rsp, _mm256_blendv_epi8(_mm256_max_epi32(_mm256_load_si256(rsp), v), rb, above));
          _mm256_store_si256(rbp, _mm256_max_epi32(rb, v));
          _mm256_store_si256(rip, _mm256_blendv_epi8(_mm256_load_si256(rip), columnNumbers, above));
        }
        _mm256_store_si256(cbp, cb);
        _mm256_store_si256(csp, cs);
        _mm256_store_si256(cip, ci);
      }
    }
  }
  FinishBlocked(state, a, b, kAvx2Lanes, rowTrackers, columnTrackers);
}

}  // namespace tracker_kernels
}  // namespace marovane

#endif  // MV_X86
