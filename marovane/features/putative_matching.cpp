/*
 * Finds putative matches by comparing descriptors through integer dot products and keeping, per
 * feature, the best partner that passes an angle limit and a ratio test. ComputePutativeMatches
 * sends an image paired with itself to MatchSelfPair and other pairs to MatchDescriptors, which
 * uses the GPU hook or the tiled CPU matcher. The CPU matcher updates row and column trackers tile
 * by tile in scratch memory and passes the choices to EmitMatches; SelectDescriptorMatchesWith
 * makes the same choices from a complete table. The result is then filtered, stored in the pair
 * and saved, and the old geometry is reset.
 */
#include "marovane/features/putative_matching.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "marovane/features/descriptor_dot_products.h"
#include "marovane/features/image_pair.h"
#include "marovane/features/match_file.h"
#include "marovane/features/matching_settings.h"
#include "marovane/features/pair_image_access.h"
#include "marovane/features/scratch_buffer.h"
#include "platform/clock.h"

namespace {

// Running best and second-best of one line: a value above the best pushes
// the best down to second; otherwise a value above the second replaces it.
// Starting at 0 with index -1, a line of values <= 0 has no best.
struct Tracker {
  int32_t best, second, index;
};

// 262144 is 512 * 512, so for vectors of length 512 the quotient is the cosine of their angle:
// 131072 gives 0.5, about 1.047 radians. The cap at 1 is needed because acos of anything larger is
// NaN.
double Angle(int32_t dot) { return std::acos(std::min(dot / 262144.0, 1.0)); }

int Accept(const Tracker& t, double maxAngle, double ratio) {
  if (t.index < 0) return -1;
  const double best = Angle(t.best);
  // With ratio 0.8, dot products 235930 and 209715 give angles of about 0.451 and 0.644; 0.451 is
  // below 0.8 * 0.644 = 0.515, so the match passes if maxAngle allows it. Without a rival the
  // second is 0, an angle of about 1.571, and the ratio test still applies. Two equal bests fail
  // for any ratio up to 1.
  return best < maxAngle && best < ratio * Angle(t.second) ? t.index : -1;
}

void Update(Tracker& t, int32_t value, int32_t index) {
  // Strictly greater, so the first of equal values keeps the index while the later one becomes the
  // second: 5, 9, 9, 7 ends with best 9 at index 1 and second 9.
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
int EmitMatches(int a, int b, const int* rowChoice, const int* columnChoice, int rowWise, int mutual,
                IntMatrix& out) {
  int k = 0;
  // Mutual matching also goes by rows, whatever rowWise says. The column choices are read here
  // only when mutual is 1, so otherwise they need not have been computed.
  if (rowWise || mutual) {
    // Sized for the most matches possible, one per row. Only the first k entries are filled, so
    // callers must go by the returned count and not by the width.
    if (!out.Allocate(std::max(a, 1), 2)) return 0;
    for (int i = 0; i < a; ++i) {
      const int j = rowChoice[i];
      if (j < 0 || (mutual == 1 && columnChoice[j] != i)) continue;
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

// A tile takes 32 * 512 * 4 bytes = 64 KB. The eight lanes are the 32-bit values of one 256-bit
// register, so kLanes cannot change without rewriting the vector kernel.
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

// Cuts one buffer of the calling thread into nine parts, each rounded up to 16 values so that it
// starts on a 64-byte boundary. For a = 100 and b = 10 the parts add up to 16384 + 3 * 256 + 3 *
// 16 + 112 + 16 = 17328 values. The contents are left over from earlier use, and a second call on
// the same thread hands out the same memory, so two workspaces must not be in use at once.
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
  // The 64 extra bytes make room for moving the start up to the next boundary, at most 63 bytes
  // on.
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

// One tile: rows r0.., columns c0.. of width w (its row stride; a multiple
// of 8 except at the right edge). Row trackers are per lane (column mod 8); column trackers
// see the rows in increasing order, as the table scan does.
void UpdatePortable(const Workspace& ws, int rows, int r0, int c0, int w) {
  for (int r = 0; r < rows; ++r) {
    const int32_t* values = ws.tile + static_cast<size_t>(r) * w;
    int32_t* rb = ws.rowBest + r * kLanes;
    int32_t* rs = ws.rowSecond + r * kLanes;
    int32_t* ri = ws.rowIndex + r * kLanes;
    for (int c = 0; c < w; ++c) {
      const int32_t v = values[c];
      // Rows are split into lanes here too, so both kernels leave the same layout and MergeLanes
      // can serve either.
      const int lane = c % kLanes;
      Tracker row{rb[lane], rs[lane], ri[lane]};
      Update(row, v, c0 + c);
      rb[lane] = row.best;
      rs[lane] = row.second;
      ri[lane] = row.index;
      const int j = c0 + c;
      Tracker column{ws.columnBest[j], ws.columnSecond[j], ws.columnIndex[j]};
      Update(column, v, r0 + r);
      ws.columnBest[j] = column.best;
      ws.columnSecond[j] = column.second;
      ws.columnIndex[j] = column.index;
    }
  }
}

// Does for eight columns at a time what UpdatePortable does for one, and has to leave the same
// trackers. The target attribute compiles AVX2 code whatever the build flags, so this may run only
// after HasAvx2 has said yes; elsewhere the processor would stop at an illegal instruction.
__attribute__((target("avx2"))) void UpdateAvx2(const Workspace& ws, int rows, int r0, int c0,
                                                 int w) {
  // A tile of width 20 has 16 columns done in vectors and the last 4 singly.
  const int full = w / kLanes * kLanes;
  for (int r = 0; r < rows; ++r) {
    const int32_t* values = ws.tile + static_cast<size_t>(r) * w;
    // Aligned loads work because each row part starts on a 64-byte boundary and a row of eight
    // lanes is 32 bytes. The tile and column pointers use the unaligned forms.
    __m256i rb = _mm256_load_si256(reinterpret_cast<const __m256i*>(ws.rowBest + r * kLanes));
    __m256i rs = _mm256_load_si256(reinterpret_cast<const __m256i*>(ws.rowSecond + r * kLanes));
    __m256i ri = _mm256_load_si256(reinterpret_cast<const __m256i*>(ws.rowIndex + r * kLanes));
    const __m256i rowIndex = _mm256_set1_epi32(r0 + r);
    __m256i columnIndex = _mm256_add_epi32(_mm256_set1_epi32(c0), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i step = _mm256_set1_epi32(kLanes);
    for (int c = 0; c < full; c += kLanes) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + c));
      // Row lanes.
      __m256i above = _mm256_cmpgt_epi32(v, rb);
      // The second must be computed before rb changes, since it may take over the old best. From
      // best 9 and second 4, a value of 12 gives 12 and 9, a value of 7 gives 9 and 7, and an
      // equal 9 gives 9 and 9 with the index kept, just as Update does.
      rs = _mm256_blendv_epi8(_mm256_max_epi32(rs, v), rb, above);
      rb = _mm256_max_epi32(rb, v);
      ri = _mm256_blendv_epi8(ri, columnIndex, above);
      // Columns.
      int32_t* cbp = ws.columnBest + c0 + c;
      int32_t* csp = ws.columnSecond + c0 + c;
      int32_t* cip = ws.columnIndex + c0 + c;
      __m256i cb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cbp));
      __m256i cs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(csp));
      __m256i ci = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cip));
      above = _mm256_cmpgt_epi32(v, cb);
      // The same order as for the rows: the old column best is needed before it is replaced.
      cs = _mm256_blendv_epi8(_mm256_max_epi32(cs, v), cb, above);
      cb = _mm256_max_epi32(cb, v);
      ci = _mm256_blendv_epi8(ci, rowIndex, above);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(cbp), cb);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(csp), cs);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(cip), ci);
      columnIndex = _mm256_add_epi32(columnIndex, step);
    }
    // Stored before the right edge is handled, because the loop below continues from the trackers
    // in memory.
    _mm256_store_si256(reinterpret_cast<__m256i*>(ws.rowBest + r * kLanes), rb);
    _mm256_store_si256(reinterpret_cast<__m256i*>(ws.rowSecond + r * kLanes), rs);
    _mm256_store_si256(reinterpret_cast<__m256i*>(ws.rowIndex + r * kLanes), ri);
    // The right edge, lane by lane as the portable kernel does.
    for (int c = full; c < w; ++c) {
      const int lane = c % kLanes;
      const int32_t v = values[c];
      Tracker row{ws.rowBest[r * kLanes + lane], ws.rowSecond[r * kLanes + lane],
                  ws.rowIndex[r * kLanes + lane]};
      Update(row, v, c0 + c);
      ws.rowBest[r * kLanes + lane] = row.best;
      ws.rowSecond[r * kLanes + lane] = row.second;
      ws.rowIndex[r * kLanes + lane] = row.index;
      const int j = c0 + c;
      Tracker column{ws.columnBest[j], ws.columnSecond[j], ws.columnIndex[j]};
      Update(column, v, r0 + r);
      ws.columnBest[j] = column.best;
      ws.columnSecond[j] = column.second;
      ws.columnIndex[j] = column.index;
    }
  }
}

// The lanes of one row merged into the line's tracker: the best is the
// largest lane best at its first column; every other lane's best, and the
// chosen lane's second, compete for the second.
Tracker MergeLanes(const int32_t* best, const int32_t* second, const int32_t* index) {
  Tracker t{0, 0, -1};
  int chosen = -1;
  for (int lane = 0; lane < kLanes; ++lane) {
    // A lane that saw no positive value still has index -1 and best 0, so it cannot win and adds
    // nothing to the second.
    if (index[lane] < 0) continue;
    // On equal bests the smaller column wins, as in a scan from left to right. If lane 2 holds 9
    // at column 10 and lane 5 holds 9 at column 5 with second 4, the result is column 5, and lane
    // 2's 9 becomes the second.
    if (best[lane] > t.best || (best[lane] == t.best && index[lane] < t.index)) {
      t.best = best[lane];
      t.index = index[lane];
      chosen = lane;
    }
  }
  for (int lane = 0; lane < kLanes; ++lane) {
    const int32_t candidate = lane == chosen ? second[lane] : best[lane];
    t.second = std::max(t.second, candidate);
  }
  return t;
}

bool HasAvx2() { return __builtin_cpu_supports("avx2"); }

}  // namespace

bool TrackerKernelAvailable(TrackerKernel kernel) {
  return kernel == TrackerKernel::kPortable || HasAvx2();
}

int MatchDescriptorsCpuWith(TrackerKernel kernel, const ByteMatrix& first, const ByteMatrix& second,
                            double maxAngle, double ratio, int mutual, IntMatrix& out) {
  out.Release();
  const int a = first.height, b = second.height;
  // Rows shorter than a descriptor are refused, since the dot products would read past their end.
  if (a <= 0 || b <= 0 || first.width < kDescriptorBytes || second.width < kDescriptorBytes) {
    return 0;
  }
  if (!TrackerKernelAvailable(kernel)) kernel = TrackerKernel::kPortable;
  const Workspace ws = TakeWorkspace(a, b);
  // Column trackers run through the whole match, so they are set once here, while the row trackers
  // are reset for each block of 32 rows.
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
      if (kernel == TrackerKernel::kAvx2) {
        UpdateAvx2(ws, rows, r0, c0, w);
      } else {
        UpdatePortable(ws, rows, r0, c0, w);
      }
    }
    // A row has now met each column, so its choice is final; the columns have to wait until the
    // last block is done.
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
  return EmitMatches(a, b, ws.rowChoice, ws.columnChoice, 1, mutual, out);
}

int MatchDescriptorsCpu(const ByteMatrix& first, const ByteMatrix& second, double maxAngle,
                        double ratio, int mutual, IntMatrix& out) {
  return MatchDescriptorsCpuWith(HasAvx2() ? TrackerKernel::kAvx2 : TrackerKernel::kPortable,
                                 first, second, maxAngle, ratio, mutual, out);
}

int MatchDescriptors(const ByteMatrix& first, const ByteMatrix& second, IntMatrix& out,
                     int gpuPermitted) {
  const int a = first.height, b = second.height;
  // The hook receives plain data pointers, so both matrices must own their data; views go to the
  // CPU.
  if (gpuPermitted && GpuMatch && GpuMatcherActive && GpuMatcherActive() && a > 0 && b > 0 &&
      first.data && second.data && !first.isView && !second.isView) {
    std::vector<int32_t> pairs(2 * static_cast<size_t>(a));
    // The hook is told to return at most a pairs, the room in the vector. The clamp keeps a
    // negative or larger count from being used as a loop bound.
    const int k = std::clamp(GpuMatch(a, b, first.data, second.data, a, pairs.data(),
                                      static_cast<float>(SiftMaxDistance.load()),
                                      static_cast<float>(SiftMaxDistanceRatio.load())),
                             0, a);
    // Asked again after the call: if the matcher became inactive meanwhile, its result is dropped
    // and the CPU does the work.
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
  return MatchDescriptorsCpu(first, second, SiftMaxDistance, SiftMaxDistanceRatio,
                             MatchMutualBestOnly, out);
}

int SelectDescriptorMatchesWith(int a, int b, const int32_t* table, double maxAngle,
                                double ratio, int mutual, IntMatrix& out, int rowWise) {
  out.Release();
  if (a <= 0 || b <= 0) return 0;
  std::vector<int> rowChoice(a, -1), columnChoice(b, -1);
  // Only the side that EmitMatches will read is scanned: rows alone for a row-wise choice, columns
  // alone for a column-wise one, both for a mutual one. The table holds a rows of b values, so the
  // column scan steps by b.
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

int SelectDescriptorMatches(int a, int b, const int32_t* table, double maxAngle, double ratio,
                            IntMatrix& out, int rowWise) {
  return SelectDescriptorMatchesWith(a, b, table, maxAngle, ratio, MatchMutualBestOnly, out,
                                     rowWise);
}

int MatchSelfPair(const ByteMatrix& first, const ByteMatrix& second, const FloatMatrix& locations1,
                  const FloatMatrix& locations2, IntMatrix& out) {
  out.Release();
  const int a = std::min(first.height, locations1.height);
  const int b = std::min(second.height, locations2.height);
  if (a <= 0 || b <= 0 || !out.Allocate(a, 2)) return 0;
  // The limit is on the cosine, about 0.974, so a pair needs a dot product of at least about
  // 255240. There is no ratio test, since a feature may have several partners here, at most 101.
  const double c = std::cos(0.23);
  int k = 0;
  for (int i = 0; i < a; ++i) {
    if (k + 101 >= out.width && !out.Grow(out.width * 2, 2)) break;
    int taken = 0;
    const float xi = locations1.rows[i][0], yi = locations1.rows[i][1];
    for (int j = 0; j < b && taken < 101; ++j) {
      // Both differences must be below 20 pixels for a skip. This keeps a feature from matching
      // itself or its close surroundings, while a partner 25 pixels away in x alone is still
      // compared.
      if (std::fabs(xi - locations2.rows[j][0]) < 20.0f &&
          std::fabs(yi - locations2.rows[j][1]) < 20.0f) {
        continue;
      }
      const double s = std::min(DescriptorDotProduct(first.rows[i], second.rows[j]) / 262144.0, 1.0);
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

// ---------------------------------------------------------------------------

void ImagePair::ComputePutativeMatches(int force, int threadIndex) {
  if (!ImagesReady()) return;
  // A pair that has matches keeps them and its geometry. One without matches is tried again even
  // when not forced.
  if (!force && putativeCount >= 1) return;
  const double start = platform::SteadySeconds();
  const PairImageAccess& images = PairImages();
  const int limit = MatchMaxFeatures;
  const ByteMatrix* D1 = images.descriptors(image1, limit);
  const ByteMatrix* D2 = images.descriptors(image2, limit);
  const FloatMatrix* L1 = images.locations(image1);
  const FloatMatrix* L2 = images.locations(image2);
  IntMatrix temp;
  int k = 0;
  bool swapped = false;
  // If anything is missing, k stays 0 and the pair ends up like one without matches.
  if (D1 && D2 && L1 && L2) {
    if (IsSelfPair()) {
      k = MatchSelfPair(*D2, *D1, *L2, *L1, temp);
      swapped = true;
    } else if (D2->height < D1->height) {
      // The smaller set supplies the rows, which bounds the number of matches by its size. With
      // 300 and 200 features, image 2 becomes the first argument and temp[0] holds its indices,
      // which swapped records. Only thread 0 may use the GPU.
      k = MatchDescriptors(*D2, *D1, temp, threadIndex == 0);
      swapped = true;
    } else {
      k = MatchDescriptors(*D1, *D2, temp, threadIndex == 0);
    }
  }
  putative.Release();
  putativeCount = 0;
  if (k > 0 && putative.Allocate(k, 2)) {
    // Undoes the exchange, so putative[0] always refers to image 1.
    const int r1 = swapped ? 1 : 0;
    int kept = 0;
    const bool filter = NoStationaryPoints == 1 && ImageWidth(1) == ImageWidth(2);
    // The limit grows with the image: 1.28 pixels at a longer side of 640, 8 pixels at 4000.
    const float u = static_cast<float>(std::max(ImageWidth(1), ImageHeight(1))) / 500.0f;
    for (int c = 0; c < k; ++c) {
      const int i1 = temp[r1][c], i2 = temp[1 - r1][c];
      // A match is dropped only if it moved less than u in both x and y. One whose index has no
      // location cannot be judged and is kept.
      if (filter && i1 < L1->height && i2 < L2->height &&
          std::fabs(L1->rows[i1][0] - L2->rows[i2][0]) < u &&
          std::fabs(L1->rows[i1][1] - L2->rows[i2][1]) < u) {
        continue;
      }
      putative[0][kept] = i1;
      putative[1][kept] = i2;
      ++kept;
    }
    // The buffer was allocated for k matches, so after filtering its width can exceed this count,
    // which is the one to use.
    putativeCount = kept;
  }
  if (putativeCount > 0) SavePutativeMatches(0);
  // The earlier geometry belonged to the earlier matches. A new set starts at fInliers 0, while -1
  // marks the pair as failed when no match is left.
  geometry.triangulationAngle = 0.0f;
  geometry.hInliers = 0;
  geometry.poseInliers = 0;
  geometry.fInliers = putativeCount < 1 ? -1 : 0;
  MatchFileLog("%04d and %04d: %d matches, %.2fsec, #%d\r\n", ImageIndex(1), ImageIndex(2),
               putativeCount, platform::SteadySeconds() - start, threadIndex);
}
