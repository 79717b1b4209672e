// Putative matching: descriptor dot products with the best/second-best
// ratio test, optionally mutual, and the repeated-structure matching of an
// image with itself. The CPU matcher keeps running trackers per row and
// column over cache-sized tiles instead of the whole table; it gives the
// table scan's result. Re-entrant: working memory is the calling thread's
// scratch buffer "match".
#pragma once

#include <cstdint>

#include "marovane/features/geometry/matrix2d.h"

namespace marovane {

// What one putative matching uses; the caller fills it, usually from the
// feature settings (DescriptorMatchOptionsFromSettings).
struct DescriptorMatchOptions {
  double maxAngle = 0.7;      // largest angle in radians of an accepted match
  double ratio = 0.8;         // best angle below ratio x second best
  bool mutual = true;         // keep only matches both sides chose
  bool gpuPermitted = false;  // the feature library's matcher may serve
};
// The settings' siftMaxDist, siftMaxDistRatio and mutualBestMatch (on only at
// 1); gpuPermitted off.
DescriptorMatchOptions DescriptorMatchOptionsFromSettings();

// Number k of matches; out holds k columns (first-set index, second-set
// index). The GPU matcher serves when permitted and active.
int MatchDescriptors(const ByteMatrix& first, const ByteMatrix& second,
                     const DescriptorMatchOptions& options, IntMatrix& out);
// Matches from a full a x b table (row-major) of dot products; rowWise: each
// row picks its column (else each column its row, unless mutual).
int SelectDescriptorMatches(int a, int b, const int32_t* table,
                            const DescriptorMatchOptions& options, IntMatrix& out, bool rowWise);
// Repeated structures: pairs (i, j) with cosine >= cos(0.23) that lie at
// least 20 pixels apart in x or y, at most 101 per feature of the first set.
int MatchSelfPair(const ByteMatrix& first, const ByteMatrix& second, const FloatMatrix& locations1,
                  const FloatMatrix& locations2, IntMatrix& out);

// The tracker kernels of the CPU matcher; tests and benchmarks pick one.
// kAvx512Vnni computes the products itself, 16 columns per register.
enum class TrackerKernel { kPortable, kAvx2, kAvx512Vnni };
bool TrackerKernelAvailable(TrackerKernel kernel);
// The fastest kernel this processor runs.
TrackerKernel FastestTrackerKernel();
// The CPU path (the GPU matcher is never asked); an unavailable kernel falls
// back to the portable one.
int MatchDescriptorsCpu(const ByteMatrix& first, const ByteMatrix& second,
                        const DescriptorMatchOptions& options, IntMatrix& out,
                        TrackerKernel kernel = FastestTrackerKernel());

}  // namespace marovane
