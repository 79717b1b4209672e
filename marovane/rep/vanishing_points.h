// Vanishing points from Hough lines: a RANSAC fit of one point to a set of
// homogeneous lines (a, b, c), a x + b y + c = 0, sampled with Rand15 (so a
// seeded thread gives the same result), and its two line helpers.
#pragma once

namespace marovane {

struct VPLine {
  double a, b, c;
};

// 1000 random pairs from 100 lines on, every pair below; the consensus is
// refitted by least squares. Returns the inlier count (0 below 2, vp_out
// then unchanged); vp_out is a unit 3-vector with z >= 0. inlier_flags (one
// per line, may be null) marks the inliers.
int FitVanishingPointToLines(int count, const VPLine* lines, double* vp_out, int* inlier_flags, double threshold);
bool LinesNearlyParallel(const double* l1, const double* l2);
// The unit cross product; 1.
int IntersectLines(const double* l1, const double* l2, double* out);

}  // namespace marovane
