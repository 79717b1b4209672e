// Homography RANSAC in raw pixel coordinates and the symmetric transfer
// count, which give a verified pair its NH and H transfer inliers.
// Re-entrant (sampling uses the calling thread's generator); any thread.
#pragma once

#include <cstdint>

namespace marovane {

// The RANSAC threshold of the NH count a verified pair stores.
constexpr double kNhThreshold = 128.0;

// Points are n rows of (x, y) doubles, contiguous. Returns the inlier count
// of the best model (0 when below 5); flags (n bytes, or null) receive the
// inliers of the refitted model.
int RansacHomography(const double* points1, const double* points2, int n, double* H,
                     double threshold, uint8_t* flags);
// Correspondences whose symmetric transfer error under H is below threshold.
int CountHomographyInliers(const double* points1, const double* points2, int n, const double* H,
                           double threshold);

// Iterations for the chance 1 - 0.99 of missing an all-inlier sample of
// sampleSize, with inliers of n; computed in double and clamped before the
// conversion. Shared by the homography and the F/E loops.
int AdaptiveIterationLimit(int inliers, int n, int sampleSize, int low, int cap);

}  // namespace marovane
