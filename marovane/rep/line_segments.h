// Fitting a vanishing point to line segments: each segment scores by how
// well the line from its midpoint to the point runs along it.
#pragma once

#include "marovane/rep/analysis_records.h"

namespace marovane {

// vp: start value in, result out (unit, z >= 0). inlier_flags may be null.
// Returns the inlier count. Samples with Rand15 above 200 segments.
int FitVanishingPointToSegments(int count, const LineSegment* segments, double* vp, int* inlier_flags, double threshold);

}  // namespace marovane
