/*
 * Finds pairs of features with a high descriptor dot product, keeping for each row (image 0) and
 * each column (image 1) only the best, the second best and the index of the best. SetDescriptors
 * has to come first, since SetLocations and both match calls take their sizes from the counts it
 * stores. Match and GuidedMatch split the rows into consecutive ranges, and a worker writes only
 * its own rows and its own column set, so no lock is needed. The column sets are then merged in
 * worker order, which keeps ties as in one serial scan, and Select turns both lists into pairs.
 */
#include "standins/quillon/quillon_matcher.h"

#include <algorithm>
#include <cmath>

#include "marovane/features/matching/descriptor_dot_products.h"
#include "platform/thread_count.h"

using marovane::ComputeDescriptorDotMatrix;
using marovane::DescriptorDotProduct;
using marovane::kDescriptorBytes;
using marovane::kUnitDescriptorDot;

namespace quillon {
namespace {

// Unit descriptors scaled to 512 give 2^18 for identical ones.
double Angle(int32_t dot) { return std::acos(std::min(dot / static_cast<double>(kUnitDescriptorDot), 1.0)); }

constexpr int kBlockRows = 64;
constexpr int kMaxWorkers = 16;

// Gives a worker at least 4 * 64 = 256 rows: 1300 rows allow 5 workers, and below 512 rows the
// result is 1.
int WorkerCount(int rows) {
  int by_size = rows / (4 * kBlockRows);
  return std::max(1, std::min({platform::DefaultThreadCount(), by_size, kMaxWorkers}));
}

// Runs body(first, last, worker) over [0, rows) split in contiguous ranges,
// one per worker, in row order, on the pool (on the caller for one worker).
template <typename Body>
void ForRowRanges(platform::WorkerPool* pool, int rows, int workers, Body body) {
  // Rounded up so that the ranges cover the last rows: 1300 rows on 3 workers give 434, 434 and
  // 432.
  const int per = (rows + workers - 1) / workers;
  auto range = [&](int w) {
    const int first = w * per, last = std::min(rows, first + per);
    if (first < last) body(first, last, w);
  };
  if (workers == 1) {
    range(0);
    return;
  }
  // range refers to locals of this call and the callers merge right afterwards, so both rely on
  // Run returning only when the ranges are done.
  pool->Run(workers, range);
}

// The row and column scans, compiled once per instruction set from one body
// and chosen by one processor check (no ifunc resolvers: those run before a
// sanitizer's runtime is ready). Every variant gives the same integers.
inline __attribute__((always_inline)) int32_t LineMaxBody(const int32_t* line, int first, int last) {
  // Starting from 0 makes an empty range, or one without positive values, give 0; RowBest needs
  // this when the best is at either end.
  int32_t best = 0;
  for (int j = first; j < last; ++j) best = line[j] > best ? line[j] : best;
  return best;
}

// Every column's best, second best and best row, updated by one row.
inline __attribute__((always_inline)) void UpdateColumnsBody(const int32_t* line, int b, int32_t row,
                                                             int32_t* best, int32_t* second, int32_t* index) {
  // Selects instead of branches, so that the loop can become vector code. The old best is read
  // before it is overwritten because it becomes the second: with best 90 and second 70, a 95
  // leaves 95 and 90, while another 90 leaves 90 and 90 with the index unchanged.
  for (int j = 0; j < b; ++j) {
    const int32_t v = line[j], cb = best[j], cs = second[j];
    const bool above = v > cb;
    second[j] = above ? cb : (v > cs ? v : cs);
    index[j] = above ? row : index[j];
    best[j] = above ? v : cb;
  }
}

struct ScanKernels {
  int32_t (*line_max)(const int32_t* line, int first, int last);
  void (*update_columns)(const int32_t* line, int b, int32_t row, int32_t* best, int32_t* second,
                         int32_t* index);
};

// The attribute allows the instruction set in these two functions only, so the rest still runs on
// older processors. The bodies must be inlined here to be compiled for it.
#define QUILLON_SCAN_KERNELS(suffix, target_attribute)                                                    \
  target_attribute int32_t LineMax##suffix(const int32_t* line, int first, int last) {                    \
    return LineMaxBody(line, first, last);                                                                \
  }                                                                                                       \
  target_attribute void UpdateColumns##suffix(const int32_t* line, int b, int32_t row, int32_t* best,     \
                                              int32_t* second, int32_t* index) {                          \
    UpdateColumnsBody(line, b, row, best, second, index);                                                 \
  }
QUILLON_SCAN_KERNELS(Portable, )
#if defined(__x86_64__) || defined(__i386__)
QUILLON_SCAN_KERNELS(Avx2, __attribute__((target("avx2"))))
QUILLON_SCAN_KERNELS(Avx512, __attribute__((target("avx512f"))))
#endif
#undef QUILLON_SCAN_KERNELS

const ScanKernels& Kernels() {
  // A local static is initialised once, even with several threads calling.
  static const ScanKernels chosen = [] {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx512f")) return ScanKernels{LineMaxAvx512, UpdateColumnsAvx512};
    if (__builtin_cpu_supports("avx2")) return ScanKernels{LineMaxAvx2, UpdateColumnsAvx2};
#endif
    return ScanKernels{LineMaxPortable, UpdateColumnsPortable};
  }();
  return chosen;
}

// The best, its first index and the second best of one row: the scan's
// result does not depend on the order, except that ties keep the first.
LineBest RowBest(const ScanKernels& k, const int32_t* line, int b) {
  LineBest row;
  row.best = k.line_max(line, 0, b);
  // Without a positive value the index stays -1, which Accepted turns into no match.
  if (row.best <= 0) {
    row.best = 0;
    return row;
  }
  row.index = static_cast<int>(std::find(line, line + b, row.best) - line);
  // Scans everything except the chosen index. A repeat of the best lies to its right and so
  // becomes the second: {5, 9, 3, 9} gives best 9, index 1, second 9.
  row.second = std::max(k.line_max(line, 0, row.index), k.line_max(line, row.index + 1, b));
  return row;
}

// Columns of one worker as arrays, for the vector update.
struct ColumnBests {
  // The same start as an empty LineBest, so a column that never sees a positive value keeps index
  // -1.
  explicit ColumnBests(int b) : best(b, 0), second(b, 0), index(b, -1) {}
  LineBest At(int j) const {
    LineBest line;
    line.best = best[j];
    line.second = second[j];
    line.index = index[j];
    return line;
  }
  std::vector<int32_t> best, second, index;
};

}  // namespace

void LineBest::Merge(const LineBest& later) {
  // Strictly greater, so on a tie the earlier row keeps the index. A second is never above its own
  // best, so one comparison is enough in either case: (90, 70) merged with (95, 60) gives (95,
  // 90), and with (90, 60) it gives (90, 90).
  if (later.best > best) {
    second = std::max(best, later.second);
    best = later.best;
    index = later.index;
  } else {
    second = std::max(second, later.best);
  }
}

// Angles fall as dot products rise, so the best has the smaller angle. Cosines 0.9 and 0.8 are
// angles of about 0.451 and 0.644: a ratio of 0.8 sets the limit at 0.515 and accepts, 0.6 sets it
// at 0.386 and rejects. With no second, its angle is that of dot 0, about 1.571. Equal best and
// second fail for any ratio up to 1.
int LineBest::Accepted(float distance_max, float ratio_max) const {
  if (index < 0) return -1;
  double angle = Angle(best);
  if (angle < distance_max && angle < ratio_max * Angle(second)) return index;
  return -1;
}

void CpuMatcher::SetDescriptors(int image, int count, const uint8_t* descriptors, int) {
  if (image < 0 || image > 1) return;
  // The limit applies at this call only; a later SetMaxFeatures does not trim what is stored.
  count = std::max(0, std::min(count, max_features_));
  if (!descriptors) count = 0;
  counts_[image] = count;
  descriptors_[image].assign(descriptors, descriptors + static_cast<size_t>(count) * kDescriptorBytes);
}

// Reads x and y from rows of 2 + gap floats, so with gap 3 the second feature starts at rows[5].
// The number of rows read is the stored descriptor count, which must already be set for this
// image. Rejected arguments leave the earlier locations in place.
void CpuMatcher::SetLocations(int image, const float* rows, int gap) {
  if (image < 0 || image > 1 || !rows || gap < 0) return;
  std::vector<float>& out = locations_[image];
  out.resize(2 * static_cast<size_t>(counts_[image]));
  for (int i = 0; i < counts_[image]; ++i) {
    out[2 * i] = rows[static_cast<size_t>(i) * (2 + gap)];
    out[2 * i + 1] = rows[static_cast<size_t>(i) * (2 + gap) + 1];
  }
}

platform::WorkerPool* CpuMatcher::Pool(int workers) {
  if (workers <= 1) return nullptr;
  // Sized by the thread count and not by workers, so calls with different feature counts share one
  // pool.
  const int threads = std::max(1, std::min(platform::DefaultThreadCount(), kMaxWorkers));
  if (!pool_ || pool_->Threads() != threads) pool_ = std::make_unique<platform::WorkerPool>(threads);
  return pool_.get();
}

// Walks the rows upwards, so pairs come out ordered by row and max_matches keeps the lowest ones.
// With mutual_best the column must pass the same angle and ratio tests itself, not merely have row
// i as its best.
int CpuMatcher::Select(const std::vector<LineBest>& rows, const std::vector<LineBest>& columns, int max_matches,
                       int32_t (*pairs)[2], float distance_max, float ratio_max, int mutual_best) const {
  int found = 0;
  for (int i = 0; i < counts_[0] && found < max_matches; ++i) {
    int j = rows[i].Accepted(distance_max, ratio_max);
    if (j < 0) continue;
    if (mutual_best && columns[j].Accepted(distance_max, ratio_max) != i) continue;
    pairs[found][0] = i;
    pairs[found][1] = j;
    ++found;
  }
  return found;
}

int CpuMatcher::Match(int max_matches, int32_t (*pairs)[2], float distance_max, float ratio_max, int mutual_best) {
  const int a = counts_[0], b = counts_[1];
  if (a == 0 || b == 0 || max_matches <= 0 || !pairs) return 0;
  std::vector<const uint8_t*> set1(a), set2(b);
  for (int i = 0; i < a; ++i) set1[i] = &descriptors_[0][static_cast<size_t>(i) * kDescriptorBytes];
  for (int j = 0; j < b; ++j) set2[j] = &descriptors_[1][static_cast<size_t>(j) * kDescriptorBytes];

  const ScanKernels& kernels = Kernels();
  int workers = WorkerCount(a);
  std::vector<LineBest> rows(a);
  std::vector<ColumnBests> columns(workers, ColumnBests(b));
  ForRowRanges(Pool(workers), a, workers, [&](int first, int last, int worker) {
    // One block of dot products per worker, reused for each block: 64 * 1600 values of 4 bytes are
    // 400 KB, whatever the number of rows.
    std::vector<int32_t> table(static_cast<size_t>(kBlockRows) * b);
    ColumnBests& mine = columns[worker];
    for (int r0 = first; r0 < last; r0 += kBlockRows) {
      int n = std::min(kBlockRows, last - r0);
      ComputeDescriptorDotMatrix(n, b, &set1[r0], set2.data(), table.data());
      for (int r = 0; r < n; ++r) {
        const int32_t* line = &table[static_cast<size_t>(r) * b];
        rows[r0 + r] = RowBest(kernels, line, b);
        // Takes the row number in the whole set, not in the block, since Select compares it with
        // i.
        kernels.update_columns(line, b, r0 + r, mine.best.data(), mine.second.data(), mine.index.data());
      }
    }
  });
  // Workers hold consecutive row ranges, so merging in worker order is the
  // scan of each column from its first row to its last.
  std::vector<LineBest> merged(b);
  for (int j = 0; j < b; ++j) {
    merged[j] = columns[0].At(j);
    for (int w = 1; w < workers; ++w) merged[j].Merge(columns[w].At(j));
  }
  return Select(rows, merged, max_matches, pairs, distance_max, ratio_max, mutual_best);
}

int CpuMatcher::GuidedMatch(int max_matches, int32_t (*pairs)[2], const float* H, const float* F,
                            float distance_max, float ratio_max, float h_max, float f_max, int mutual_best) {
  const int a = counts_[0], b = counts_[1];
  if (a == 0 || b == 0 || max_matches <= 0 || !pairs || !H || !F) return 0;
  // Catches locations that were never set or that belong to an earlier descriptor count, before
  // they are indexed.
  if (locations_[0].size() != 2 * static_cast<size_t>(a) || locations_[1].size() != 2 * static_cast<size_t>(b)) {
    return 0;
  }
  int workers = WorkerCount(a);
  std::vector<LineBest> rows(a);
  std::vector<std::vector<LineBest>> columns(workers, std::vector<LineBest>(b));
  ForRowRanges(Pool(workers), a, workers, [&](int first, int last, int worker) {
    std::vector<LineBest>& my_columns = columns[worker];
    for (int i = first; i < last; ++i) {
      double x1 = locations_[0][2 * i], y1 = locations_[0][2 * i + 1];
      // a = F x1, p = H x1
      double f0 = F[0] * x1 + F[1] * y1 + F[2], f1 = F[3] * x1 + F[4] * y1 + F[5], f2 = F[6] * x1 + F[7] * y1 + F[8];
      double p0 = H[0] * x1 + H[1] * y1 + H[2], p1 = H[3] * x1 + H[4] * y1 + H[5], p2 = H[6] * x1 + H[7] * y1 + H[8];
      // If p2 is 0 these become infinite or NaN, the comparisons below are false, and the row gets
      // no candidates.
      double hx = p0 / p2, hy = p1 / p2;
      const uint8_t* d1 = &descriptors_[0][static_cast<size_t>(i) * kDescriptorBytes];
      for (int j = 0; j < b; ++j) {
        double x2 = locations_[1][2 * j], y2 = locations_[1][2 * j + 1];
        // A candidate that fails a test counts as 0, so it can be neither best nor second and does
        // not affect the ratio test.
        int32_t dot = 0;
        if (std::fabs(hx - x2) < h_max && std::fabs(hy - y2) < h_max) {
          // b = F^T x2, e = x2^T F x1
          double g0 = F[0] * x2 + F[3] * y2 + F[6], g1 = F[1] * x2 + F[4] * y2 + F[7];
          double e = x2 * f0 + y2 * f1 + f2;
          double norm = f0 * f0 + f1 * f1 + g0 * g0 + g1 * g1;
          // Compares e * e / norm with f_max without dividing, so a zero norm simply fails. If F
          // asks for y2 = y1, e is y1 - y2 and norm is 2, so an f_max of 2 admits features less
          // than 2 apart in y.
          if (e * e < f_max * norm) {
            dot = DescriptorDotProduct(d1, &descriptors_[1][static_cast<size_t>(j) * kDescriptorBytes]);
          }
        }
        rows[i].Take(dot, j);
        my_columns[j].Take(dot, i);
      }
    }
  });
  // Ascending worker order is ascending row order, which Merge needs to keep the first row on a
  // tie.
  for (int w = 1; w < workers; ++w) {
    for (int j = 0; j < b; ++j) columns[0][j].Merge(columns[w][j]);
  }
  return Select(rows, columns[0], max_matches, pairs, distance_max, ratio_max, mutual_best);
}

}  // namespace quillon
