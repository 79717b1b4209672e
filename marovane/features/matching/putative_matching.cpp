/*
 * Turns two descriptor sets into a list of index pairs. A tracker kernel, or a scan of a ready
 * dot-product table, reduces each row and column to a best value, a second best and an index;
 * Accept turns such a tracker into a choice or -1, and EmitMatches writes the choices out. Because
 * both routes share these last two steps, they differ only in how the trackers are filled.
 * MatchDescriptors asks the GPU matcher first when allowed and otherwise takes the CPU route.
 * MatchSelfPair stands apart: it uses no trackers and compares each product with a fixed
 * threshold.
 */
#include "marovane/features/matching/putative_matching.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "marovane/features/base/feature_settings.h"
#include "marovane/features/base/matching_settings.h"
#include "marovane/features/matching/descriptor_dot_products.h"
#include "marovane/features/matching/internal/tracker_kernels.h"

namespace marovane {

namespace {

using tracker_kernels::Tracker;
using tracker_kernels::Update;

// The clamp keeps a product slightly above the unit value from giving acos a NaN, which would fail
// every comparison in Accept.
double Angle(int32_t dot) { return std::acos(std::min(dot / static_cast<double>(kUnitDescriptorDot), 1.0)); }

// Both tests are strict, so equal best and second values give no match for a ratio up to 1. With a
// lone candidate the second value stays 0, an angle of pi/2: at ratio 0.8 the limit is then about
// 1.257, and the default maxAngle of 0.7 decides.
int Accept(const Tracker& t, double maxAngle, double ratio) {
  // The index stays -1 when no value of the line was above 0.
  if (t.index < 0) return -1;
  const double best = Angle(t.best);
  return best < maxAngle && best < ratio * Angle(t.second) ? t.index : -1;
}

// Appends the accepted matches; rows ascending, a mutual match kept only
// when its column chose the same row.
int EmitMatches(int a, int b, const int* rowChoice, const int* columnChoice, bool rowWise, bool mutual,
                IntMatrix& out) {
  int k = 0;
  if (rowWise || mutual) {
    // One column per row is the upper bound, so out is usually wider than the result. Callers must
    // read only the first k columns.
    if (!out.Allocate(std::max(a, 1), 2)) return 0;
    for (int i = 0; i < a; ++i) {
      const int j = rowChoice[i];
      // The test for j < 0 has to come first, since j then indexes columnChoice.
      if (j < 0 || (mutual && columnChoice[j] != i)) continue;
      out[0][k] = i;
      out[1][k] = j;
      ++k;
    }
  } else {
    if (!out.Allocate(std::max(b, 1), 2)) return 0;
    // Several columns may choose the same row here, so first-set indices can repeat and are not
    // sorted.
    for (int j = 0; j < b; ++j) {
      if (columnChoice[j] < 0) continue;
      out[0][k] = columnChoice[j];
      out[1][k] = j;
      ++k;
    }
  }
  return k;
}

#ifdef MV_X86
bool HasAvx2() { return __builtin_cpu_supports("avx2"); }

bool HasVnni() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vnni");
}
#else
bool HasAvx2() { return false; }
bool HasVnni() { return false; }
#endif

// Does not check the processor: the caller must have asked TrackerKernelAvailable first. A build
// without the x86 kernels maps every value to the portable one.
tracker_kernels::TrackKernel KernelFunction(TrackerKernel kernel) {
  switch (kernel) {
    case TrackerKernel::kPortable:
      break;
#ifdef MV_X86
    case TrackerKernel::kAvx2:
      return tracker_kernels::TrackAvx2;
    case TrackerKernel::kAvx512Vnni:
      return tracker_kernels::TrackAvx512Vnni;
#else
    default:
      break;
#endif
  }
  return tracker_kernels::TrackPortable;
}

// Per-thread trackers and choice lists; the kernels use the scratch buffer
// for their working memory. They only grow.
struct LineBuffers {
  std::vector<Tracker> rowTrackers, columnTrackers;
  std::vector<int> rowChoice, columnChoice;
};

// The reference is to the calling thread's own buffers and its contents are left from earlier
// calls, so only the first a and b entries mean anything after a kernel has run. A later call may
// move the storage.
LineBuffers& TakeLineBuffers(int a, int b) {
  thread_local LineBuffers buffers;
  // Trackers and choices grow together, so one size check covers both vectors.
  if (static_cast<int>(buffers.rowTrackers.size()) < a) {
    buffers.rowTrackers.resize(a);
    buffers.rowChoice.resize(a);
  }
  if (static_cast<int>(buffers.columnTrackers.size()) < b) {
    buffers.columnTrackers.resize(b);
    buffers.columnChoice.resize(b);
  }
  return buffers;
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
  // Tested from the widest instruction set down, once per process.
  static const TrackerKernel fastest = HasVnni()   ? TrackerKernel::kAvx512Vnni
                                       : HasAvx2() ? TrackerKernel::kAvx2
                                                   : TrackerKernel::kPortable;
  return fastest;
}

DescriptorMatchOptions DescriptorMatchOptionsFromSettings() {
  const FeatureSettings& settings = GetFeatureSettings();
  DescriptorMatchOptions options;
  // The library's matcher takes its limits as floats; the CPU takes the same
  // values, so that a pair matches alike on whichever worker it lands.
  options.maxAngle = static_cast<float>(settings.siftMaxDist);
  options.ratio = static_cast<float>(settings.siftMaxDistRatio);
  options.mutual = settings.mutualBestMatch == 1;
  return options;
}

int MatchDescriptorsCpu(const ByteMatrix& first, const ByteMatrix& second,
                        const DescriptorMatchOptions& options, IntMatrix& out, TrackerKernel kernel) {
  const double maxAngle = options.maxAngle, ratio = options.ratio;
  const bool mutual = options.mutual;
  // Released before the checks, so that an early return leaves no matches of an earlier call
  // behind.
  out.Release();
  const int a = first.height, b = second.height;
  // The kernels read kDescriptorBytes from each row without looking at the width.
  if (a <= 0 || b <= 0 || first.width < kDescriptorBytes || second.width < kDescriptorBytes) {
    return 0;
  }
  // Running a kernel the processor lacks would end in an illegal instruction.
  if (!TrackerKernelAvailable(kernel)) kernel = TrackerKernel::kPortable;
  LineBuffers& lines = TakeLineBuffers(a, b);
  KernelFunction(kernel)(first, second, lines.rowTrackers.data(), lines.columnTrackers.data());
  for (int i = 0; i < a; ++i) lines.rowChoice[i] = Accept(lines.rowTrackers[i], maxAngle, ratio);
  for (int j = 0; j < b; ++j) lines.columnChoice[j] = Accept(lines.columnTrackers[j], maxAngle, ratio);
  // With rowWise true the column choices matter only for a mutual match.
  return EmitMatches(a, b, lines.rowChoice.data(), lines.columnChoice.data(), true, mutual, out);
}

int MatchDescriptors(const ByteMatrix& first, const ByteMatrix& second,
                     const DescriptorMatchOptions& options, IntMatrix& out) {
  const int a = first.height, b = second.height;
  // The GPU matcher gets bare data pointers and counts, not row pointers, so views go to the CPU.
  // So do empty sets, for which the CPU path clears out and returns 0.
  if (options.gpuPermitted && GpuMatch && GpuMatcherActive && GpuMatcherActive() && a > 0 && b > 0 &&
      first.data && second.data && !first.isView && !second.isView) {
    std::vector<int32_t> pairs(2 * static_cast<size_t>(a));
    // The clamp turns a negative return into no matches and keeps a large one from reading past
    // the a pairs allocated.
    const int k = std::clamp(GpuMatch(a, b, first.data, second.data, a, pairs.data(),
                                      static_cast<float>(options.maxAngle),
                                      static_cast<float>(options.ratio)),
                             0, a);
    // Asked again after the call: if the matcher went inactive meanwhile, its result is dropped
    // and the CPU computes the pair afresh.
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
  // A side that is not scanned keeps -1 throughout; EmitMatches does not read it in that case.
  std::vector<int> rowChoice(a, -1), columnChoice(b, -1);
  if (rowWise || mutual) {
    for (int i = 0; i < a; ++i) {
      Tracker t{0, 0, -1};
      // Widened before multiplying, since 50000 x 50000 entries would overflow an int.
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
  // Features without both a descriptor and a location are left out.
  const int b = std::min(second.height, locations2.height);
  if (a <= 0 || b <= 0 || !out.Allocate(a, 2)) return 0;
  // Comparing cosines with about 0.9737 spares an acos for each pair.
  const double c = std::cos(0.23);
  int k = 0;
  for (int i = 0; i < a; ++i) {
    // If growing fails, the matches found so far are still returned.
    if (k + 101 >= out.width && !out.Grow(out.width * 2, 2)) break;
    // One doubling leaves room for a feature's matches only when the first
    // set is not the smaller one.
    while (k + std::min(b, 101) > out.width) {
      const int before = out.width;
      // The width must really increase, or this loop would not end. With a = 1 and b = 150 the
      // width goes from 2 up to 128 before the first feature is compared.
      if (!out.Grow(before * 2, 2) || out.width <= before) return k;
    }
    int taken = 0;
    const float xi = locations1.rows[i][0], yi = locations1.rows[i][1];
    // The cap keeps the first 101 partners by index, not the 101 best.
    for (int j = 0; j < b && taken < 101; ++j) {
      // Both distances must be below 20 to skip a pair, which also drops a feature's match with
      // itself. A pair 25 apart in x and 0 in y stays.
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
