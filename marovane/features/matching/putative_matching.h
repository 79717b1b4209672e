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

// Number k of matches; out holds k columns (first-set index, second-set
// index). The GPU matcher serves when permitted and active.
int MatchDescriptors(const ByteMatrix& first, const ByteMatrix& second, IntMatrix& out,
                     int gpuPermitted);
// The CPU path with explicit settings (mutual: keep only mutual best).
int MatchDescriptorsCpu(const ByteMatrix& first, const ByteMatrix& second, double maxAngle,
                        double ratio, int mutual, IntMatrix& out);
// Matches from a full a x b table (row-major) of dot products.
int SelectDescriptorMatches(int a, int b, const int32_t* table, double maxAngle, double ratio,
                            IntMatrix& out, int rowWise);
// Same with the mutual switch given rather than read from the settings.
int SelectDescriptorMatchesWith(int a, int b, const int32_t* table, double maxAngle,
                                double ratio, int mutual, IntMatrix& out, int rowWise);
// Repeated structures: pairs (i, j) with cosine >= cos(0.23) that lie at
// least 20 pixels apart in x or y, at most 101 per feature of the first set.
int MatchSelfPair(const ByteMatrix& first, const ByteMatrix& second, const FloatMatrix& locations1,
                  const FloatMatrix& locations2, IntMatrix& out);

// The tracker kernels, for tests and benchmarks.
// kAvx512Vnni computes the products itself, 16 columns per register.
enum class TrackerKernel { kPortable, kAvx2, kAvx512Vnni };
bool TrackerKernelAvailable(TrackerKernel kernel);
int MatchDescriptorsCpuWith(TrackerKernel kernel, const ByteMatrix& first, const ByteMatrix& second,
                            double maxAngle, double ratio, int mutual, IntMatrix& out);

}  // namespace marovane
