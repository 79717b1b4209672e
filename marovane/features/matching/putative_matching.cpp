#include "marovane/features/matching/putative_matching.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "marovane/features/base/feature_settings.h"
#include "marovane/features/base/matching_settings.h"
#include "marovane/features/base/scratch_buffer.h"
#include "marovane/features/matching/descriptor_dot_products.h"

namespace marovane {

namespace {

// Running best and second-best of one line: a value above the best pushes
// the best down to second; otherwise a value above the second replaces it.
// Starting at 0 with index -1, a line of values <= 0 has no best.
struct Tracker {
  int32_t best, second, index;
};

double Angle(int32_t dot) { return std::acos(std::min(dot / static_cast<double>(kUnitDescriptorDot), 1.0)); }

int Accept(const Tracker& t, double maxAngle, double ratio) {
  if (t.index < 0) return -1;
  const double best = Angle(t.best);
  return best < maxAngle && best < ratio * Angle(t.second) ? t.index : -1;
}

void Update(Tracker& t, int32_t value, int32_t index) {
  if (value > t.best) {
    t.second = t.best;
    t.best = value;
    t.index = index;
  } else if (value > t.second) {
    t.second = value;
  }
}

// Appends the accepted matches; rows ascending, a mutual match kept only
// when its column chose the same row.
int EmitMatches(int a, int b, const int* rowChoice, const int* columnChoice, bool rowWise, bool mutual,
                IntMatrix& out) {
  int k = 0;
  if (rowWise || mutual) {
    if (!out.Allocate(std::max(a, 1), 2)) return 0;
    for (int i = 0; i < a; ++i) {
      const int j = rowChoice[i];
      if (j < 0 || (mutual && columnChoice[j] != i)) continue;
      out[0][k] = i;
      out[1][k] = j;
      ++k;
    }
  } else {
    if (!out.Allocate(std::max(b, 1), 2)) return 0;
    for (int j = 0; j < b; ++j) {
      if (columnChoice[j] < 0) continue;
      out[0][k] = columnChoice[j];
      out[1][k] = j;
      ++k;
    }
  }
  return k;
}

constexpr int kTileRows = 32;
constexpr int kTileColumns = 512;
constexpr int kLanes = 8;

// Scratch layout of one CPU match: the dot-product tile, per-row lane
// trackers of the current row block, column trackers, the two choices.
struct Workspace {
  int32_t* tile;
  int32_t* rowBest;
  int32_t* rowSecond;
  int32_t* rowIndex;
  int32_t* columnBest;
  int32_t* columnSecond;
  int32_t* columnIndex;
  int* rowChoice;
  int* columnChoice;
};

Workspace TakeWorkspace(int a, int b) {
  const size_t bPadded = (static_cast<size_t>(b) + kLanes - 1) / kLanes * kLanes;
  const size_t counts[9] = {static_cast<size_t>(kTileRows) * kTileColumns,
                            kTileRows * kLanes,
                            kTileRows * kLanes,
                            kTileRows * kLanes,
                            bPadded,
                            bPadded,
                            bPadded,
                            static_cast<size_t>(a),
                            static_cast<size_t>(b)};
  size_t total = 0;
  for (size_t c : counts) total += (c + 15) / 16 * 16;
  auto* base = reinterpret_cast<int32_t*>(
      GetThreadScratchBuffer("match", total * sizeof(int32_t) + 64));
  // 32-byte alignment for the vector loads.
  base = reinterpret_cast<int32_t*>((reinterpret_cast<uintptr_t>(base) + 63) & ~uintptr_t{63});
  int32_t* parts[9];
  int32_t* p = base;
  for (int i = 0; i < 9; ++i) {
    parts[i] = p;
    p += (counts[i] + 15) / 16 * 16;
  }
  return Workspace{parts[0], parts[1], parts[2], parts[3], parts[4],
                   parts[5], parts[6], parts[7], parts[8]};
}

// One value of the tile at (row r, column c) into its row lane and column.
inline void UpdateOne(const Workspace& ws, int r, int c, int r0, int c0, int32_t v) {
  const int slot = r * kLanes + c % kLanes;
  Tracker row{ws.rowBest[slot], ws.rowSecond[slot], ws.rowIndex[slot]};
  Update(row, v, c0 + c);
  ws.rowBest[slot] = row.best;
  ws.rowSecond[slot] = row.second;
  ws.rowIndex[slot] = row.index;
  const int j = c0 + c;
  Tracker column{ws.columnBest[j], ws.columnSecond[j], ws.columnIndex[j]};
  Update(column, v, r0 + r);
  ws.columnBest[j] = column.best;
  ws.columnSecond[j] = column.second;
  ws.columnIndex[j] = column.index;
}

// One tile: rows r0.., columns c0.. of width w (its row stride; a multiple
// of 8 except at the right edge). Row trackers are per lane (column mod 8); column trackers
// see the rows in increasing order, as the table scan does.
void UpdatePortable(const Workspace& ws, int rows, int r0, int c0, int w) {
  for (int r = 0; r < rows; ++r) {
    const int32_t* values = ws.tile + static_cast<size_t>(r) * w;
    for (int c = 0; c < w; ++c) UpdateOne(ws, r, c, r0, c0, values[c]);
  }
}

// The lanes of one row merged into the line's tracker: the best is the
// largest lane best at its first column; every other lane's best, and the
// chosen lane's second, compete for the second.
Tracker MergeLanes(const int32_t* best, const int32_t* second, const int32_t* index,
                   int lanes = kLanes) {
  Tracker t{0, 0, -1};
  int chosen = -1;
  for (int lane = 0; lane < lanes; ++lane) {
    if (index[lane] < 0) continue;
    if (best[lane] > t.best || (best[lane] == t.best && index[lane] < t.index)) {
      t.best = best[lane];
      t.index = index[lane];
      chosen = lane;
    }
  }
  for (int lane = 0; lane < lanes; ++lane) {
    const int32_t candidate = lane == chosen ? second[lane] : best[lane];
    t.second = std::max(t.second, candidate);
  }
  return t;
}

// Scratch of a blocked matcher: the interleaved second set, the column
// trackers and the per-row lane trackers, all in the "match" buffer and
// initialised (best 0, second 0, index -1).
struct BlockedState {
  uint8_t* interleaved;
  int32_t* columnBest;
  int32_t* columnSecond;
  int32_t* columnIndex;
  int32_t* rowBest;
  int32_t* rowSecond;
  int32_t* rowIndex;
};

BlockedState TakeBlockedState(int a, int blocks, int lanes, int rows, size_t blockBytes) {
  const size_t stateInts = static_cast<size_t>(blocks) * lanes;
  const size_t rowStateInts = static_cast<size_t>((a + rows - 1) / rows) * rows * lanes;
  const size_t bytes = blocks * blockBytes + 3 * stateInts * 4 + 3 * rowStateInts * 4 + 64;
  uint8_t* base = GetThreadScratchBuffer("match", bytes);
  base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(base) + 63) & ~uintptr_t{63});
  BlockedState state;
  state.interleaved = base;
  state.columnBest = reinterpret_cast<int32_t*>(base + blocks * blockBytes);
  state.columnSecond = state.columnBest + stateInts;
  state.columnIndex = state.columnSecond + stateInts;
  state.rowBest = state.columnIndex + stateInts;
  state.rowSecond = state.rowBest + rowStateInts;
  state.rowIndex = state.rowSecond + rowStateInts;
  std::fill(state.columnBest, state.columnBest + 2 * stateInts, 0);
  std::fill(state.columnIndex, state.columnIndex + stateInts, -1);
  std::fill(state.rowBest, state.rowBest + 2 * rowStateInts, 0);
  std::fill(state.rowIndex, state.rowIndex + rowStateInts, -1);
  return state;
}

// The choices of every row (its lanes merged) and every column.
void FinishBlocked(const BlockedState& state, int a, int b, int lanes, double maxAngle, double ratio,
                   int* rowChoice, int* columnChoice) {
  for (int i = 0; i < a; ++i) {
    const size_t at = static_cast<size_t>(i) * lanes;
    rowChoice[i] = Accept(MergeLanes(state.rowBest + at, state.rowSecond + at, state.rowIndex + at, lanes),
                          maxAngle, ratio);
  }
  for (int j = 0; j < b; ++j) {
    columnChoice[j] =
        Accept(Tracker{state.columnBest[j], state.columnSecond[j], state.columnIndex[j]}, maxAngle, ratio);
  }
}

bool HasAvx2() { return __builtin_cpu_supports("avx2"); }

// Per-thread choice lists of the VNNI path, which uses the scratch buffer
// for its blocks; they only grow.
std::vector<int>& ChoiceBuffer(int which, int size) {
  thread_local std::vector<int> buffers[2];
  if (static_cast<int>(buffers[which].size()) < size) buffers[which].resize(size);
  return buffers[which];
}

bool HasVnni() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vnni");
}

// The VNNI matcher: the second set is stored once as 16-column blocks of
// 4-byte groups, biased to signed bytes (u - 128), so one multiply-add
// instruction advances 16 dot products by 4 bytes with no horizontal sum;
// 128 times the first descriptor's byte sum restores the exact product.
// Sixteen rows share each loaded block; trackers are updated from registers.
constexpr int kVnniRows = 16;
constexpr int kVnniLanes = 16;

__attribute__((target("avx512f,avx512bw,avx512vnni"))) void MatchVnni(
    const ByteMatrix& first, const ByteMatrix& second, int* rowChoice, int* columnChoice,
    double maxAngle, double ratio) {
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
  FinishBlocked(state, a, b, kVnniLanes, maxAngle, ratio, rowChoice, columnChoice);
}

// The AVX2 matcher: the same blocking with 8 columns per register, the
// second set widened to 16-bit pairs so that one multiply-add advances 8
// dot products by 2 bytes (products of bytes cannot overflow it).
constexpr int kAvx2Rows = 8;
constexpr int kAvx2Lanes = 8;

__attribute__((target("avx2"))) void MatchAvx2(const ByteMatrix& first, const ByteMatrix& second,
                                                int* rowChoice, int* columnChoice, double maxAngle,
                                                double ratio) {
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
        block[(g * kAvx2Lanes + c) * 2] = j < b ? second.rows[j][2 * g] : 0;
        block[(g * kAvx2Lanes + c) * 2 + 1] = j < b ? second.rows[j][2 * g + 1] : 0;
      }
    }
  }

  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  constexpr int kChunkBlocks = 128;
  alignas(32) int32_t pairs[kAvx2Rows][kPairs];
  for (int k0 = 0; k0 < blocks; k0 += kChunkBlocks) {
    const int k1 = std::min(blocks, k0 + kChunkBlocks);
    for (int r0 = 0; r0 < a; r0 += kAvx2Rows) {
      for (int r = 0; r < kAvx2Rows; ++r) {
        // Rows past the end are zero: products 0 change no tracker.
        for (int g = 0; g < kPairs; ++g) {
          pairs[r][g] = r0 + r < a ? first.rows[r0 + r][2 * g] | (first.rows[r0 + r][2 * g + 1] << 16) : 0;
        }
      }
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
        __m256i cb = _mm256_load_si256(cbp), cs = _mm256_load_si256(csp), ci = _mm256_load_si256(cip);
        const __m256i columnNumbers = _mm256_add_epi32(_mm256_set1_epi32(k * kAvx2Lanes), lanes);
#pragma GCC unroll 8
        for (int r = 0; r < kAvx2Rows; ++r) {
          const __m256i v = acc[r];
          __m256i above = _mm256_cmpgt_epi32(v, cb);
          cs = _mm256_blendv_epi8(_mm256_max_epi32(cs, v), cb, above);
          cb = _mm256_max_epi32(cb, v);
          ci = _mm256_blendv_epi8(ci, _mm256_set1_epi32(r0 + r), above);
          __m256i* rbp = reinterpret_cast<__m256i*>(rowBest + r * kAvx2Lanes);
          __m256i* rsp = reinterpret_cast<__m256i*>(rowSecond + r * kAvx2Lanes);
          __m256i* rip = reinterpret_cast<__m256i*>(rowIndex + r * kAvx2Lanes);
          const __m256i rb = _mm256_load_si256(rbp);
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
  FinishBlocked(state, a, b, kAvx2Lanes, maxAngle, ratio, rowChoice, columnChoice);
}

}  // namespace

bool TrackerKernelAvailable(TrackerKernel kernel) {
  switch (kernel) {
    case TrackerKernel::kPortable:
      return true;
    case TrackerKernel::kAvx2:
      return HasAvx2();
    case TrackerKernel::kAvx512Vnni:
      return HasVnni();
  }
  return false;
}

TrackerKernel FastestTrackerKernel() {
  static const TrackerKernel fastest = HasVnni()   ? TrackerKernel::kAvx512Vnni
                                       : HasAvx2() ? TrackerKernel::kAvx2
                                                   : TrackerKernel::kPortable;
  return fastest;
}

DescriptorMatchOptions DescriptorMatchOptionsFromSettings() {
  const FeatureSettings& settings = GetFeatureSettings();
  DescriptorMatchOptions options;
  options.maxAngle = settings.siftMaxDist;
  options.ratio = settings.siftMaxDistRatio;
  options.mutual = settings.mutualBestMatch == 1;
  return options;
}

int MatchDescriptorsCpu(const ByteMatrix& first, const ByteMatrix& second,
                        const DescriptorMatchOptions& options, IntMatrix& out, TrackerKernel kernel) {
  const double maxAngle = options.maxAngle, ratio = options.ratio;
  const bool mutual = options.mutual;
  out.Release();
  const int a = first.height, b = second.height;
  if (a <= 0 || b <= 0 || first.width < kDescriptorBytes || second.width < kDescriptorBytes) {
    return 0;
  }
  if (!TrackerKernelAvailable(kernel)) kernel = TrackerKernel::kPortable;
  if (kernel != TrackerKernel::kPortable) {
    std::vector<int>& rowChoice = ChoiceBuffer(0, a);
    std::vector<int>& columnChoice = ChoiceBuffer(1, b);
    if (kernel == TrackerKernel::kAvx512Vnni) {
      MatchVnni(first, second, rowChoice.data(), columnChoice.data(), maxAngle, ratio);
    } else {
      MatchAvx2(first, second, rowChoice.data(), columnChoice.data(), maxAngle, ratio);
    }
    return EmitMatches(a, b, rowChoice.data(), columnChoice.data(), true, mutual, out);
  }
  const Workspace ws = TakeWorkspace(a, b);
  std::fill(ws.columnBest, ws.columnBest + b, 0);
  std::fill(ws.columnSecond, ws.columnSecond + b, 0);
  std::fill(ws.columnIndex, ws.columnIndex + b, -1);
  for (int r0 = 0; r0 < a; r0 += kTileRows) {
    const int rows = std::min(kTileRows, a - r0);
    std::fill(ws.rowBest, ws.rowBest + kTileRows * kLanes, 0);
    std::fill(ws.rowSecond, ws.rowSecond + kTileRows * kLanes, 0);
    std::fill(ws.rowIndex, ws.rowIndex + kTileRows * kLanes, -1);
    for (int c0 = 0; c0 < b; c0 += kTileColumns) {
      const int w = std::min(kTileColumns, b - c0);
      // A rows x w tile, row stride w.
      ComputeDescriptorDotMatrix(rows, w, first.rows + r0, second.rows + c0, ws.tile);
      UpdatePortable(ws, rows, r0, c0, w);
    }
    for (int r = 0; r < rows; ++r) {
      const Tracker t = MergeLanes(ws.rowBest + r * kLanes, ws.rowSecond + r * kLanes,
                                   ws.rowIndex + r * kLanes);
      ws.rowChoice[r0 + r] = Accept(t, maxAngle, ratio);
    }
  }
  for (int j = 0; j < b; ++j) {
    ws.columnChoice[j] =
        Accept(Tracker{ws.columnBest[j], ws.columnSecond[j], ws.columnIndex[j]}, maxAngle, ratio);
  }
  return EmitMatches(a, b, ws.rowChoice, ws.columnChoice, true, mutual, out);
}

int MatchDescriptors(const ByteMatrix& first, const ByteMatrix& second,
                     const DescriptorMatchOptions& options, IntMatrix& out) {
  const int a = first.height, b = second.height;
  if (options.gpuPermitted && GpuMatch && GpuMatcherActive && GpuMatcherActive() && a > 0 && b > 0 &&
      first.data && second.data && !first.isView && !second.isView) {
    std::vector<int32_t> pairs(2 * static_cast<size_t>(a));
    const int k = std::clamp(GpuMatch(a, b, first.data, second.data, a, pairs.data(),
                                      static_cast<float>(options.maxAngle),
                                      static_cast<float>(options.ratio)),
                             0, a);
    if (GpuMatcherActive()) {
      out.Release();
      if (k > 0 && out.Allocate(k, 2)) {
        for (int i = 0; i < k; ++i) {
          out[0][i] = pairs[2 * i];
          out[1][i] = pairs[2 * i + 1];
        }
      }
      return k;
    }
  }
  return MatchDescriptorsCpu(first, second, options, out);
}

int SelectDescriptorMatches(int a, int b, const int32_t* table,
                            const DescriptorMatchOptions& options, IntMatrix& out, bool rowWise) {
  const double maxAngle = options.maxAngle, ratio = options.ratio;
  const bool mutual = options.mutual;
  out.Release();
  if (a <= 0 || b <= 0) return 0;
  std::vector<int> rowChoice(a, -1), columnChoice(b, -1);
  if (rowWise || mutual) {
    for (int i = 0; i < a; ++i) {
      Tracker t{0, 0, -1};
      const int32_t* row = table + static_cast<size_t>(i) * b;
      for (int j = 0; j < b; ++j) Update(t, row[j], j);
      rowChoice[i] = Accept(t, maxAngle, ratio);
    }
  }
  if (mutual || !rowWise) {
    for (int j = 0; j < b; ++j) {
      Tracker t{0, 0, -1};
      for (int i = 0; i < a; ++i) Update(t, table[static_cast<size_t>(i) * b + j], i);
      columnChoice[j] = Accept(t, maxAngle, ratio);
    }
  }
  return EmitMatches(a, b, rowChoice.data(), columnChoice.data(), rowWise, mutual, out);
}

int MatchSelfPair(const ByteMatrix& first, const ByteMatrix& second, const FloatMatrix& locations1,
                  const FloatMatrix& locations2, IntMatrix& out) {
  out.Release();
  const int a = std::min(first.height, locations1.height);
  const int b = std::min(second.height, locations2.height);
  if (a <= 0 || b <= 0 || !out.Allocate(a, 2)) return 0;
  const double c = std::cos(0.23);
  int k = 0;
  for (int i = 0; i < a; ++i) {
    if (k + 101 >= out.width && !out.Grow(out.width * 2, 2)) break;
    // One doubling leaves room for a feature's matches only when the first
    // set is not the smaller one.
    while (k + std::min(b, 101) > out.width) {
      const int before = out.width;
      if (!out.Grow(before * 2, 2) || out.width <= before) return k;
    }
    int taken = 0;
    const float xi = locations1.rows[i][0], yi = locations1.rows[i][1];
    for (int j = 0; j < b && taken < 101; ++j) {
      if (std::fabs(xi - locations2.rows[j][0]) < 20.0f &&
          std::fabs(yi - locations2.rows[j][1]) < 20.0f) {
        continue;
      }
      const double s =
          std::min(DescriptorDotProduct(first.rows[i], second.rows[j]) / static_cast<double>(kUnitDescriptorDot), 1.0);
      if (s >= c) {
        out[0][k] = i;
        out[1][k] = j;
        ++k;
        ++taken;
      }
    }
  }
  return k;
}

}  // namespace marovane
