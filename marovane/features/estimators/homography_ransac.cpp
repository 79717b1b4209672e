/*
 * Estimates a homography between two point sets by random sampling and counts the matches that
 * agree with it in both directions. RansacHomography draws four distinct matches, solves for a
 * candidate and scores it with CountHomographyInliers; each better candidate resets the iteration
 * limit through AdaptiveIterationLimit. When the caller wants flags, the inliers of the best
 * candidate are collected and used for a final fit.
 */
#include "marovane/features/estimators/homography_ransac.h"

#include <cmath>
#include <vector>

#include "marovane/features/base/feature_settings.h"
#include "marovane/features/geometry/linear_algebra.h"
#include "platform/random.h"

namespace marovane {

namespace {

// Sum of squared pixel errors in both images: 8 pixels off in each gives 64 + 64 = 128. A zero w1
// or w2 makes the result infinite or NaN, which fails the callers' "< threshold" test.
double TransferError(const double* H, const double* Hinv, const double* p1, const double* p2) {
  const double w1 = H[6] * p1[0] + H[7] * p1[1] + H[8];
  const double u1 = (H[0] * p1[0] + H[1] * p1[1] + H[2]) / w1 - p2[0];
  const double v1 = (H[3] * p1[0] + H[4] * p1[1] + H[5]) / w1 - p2[1];
  const double w2 = Hinv[6] * p2[0] + Hinv[7] * p2[1] + Hinv[8];
  const double u2 = (Hinv[0] * p2[0] + Hinv[1] * p2[1] + Hinv[2]) / w2 - p1[0];
  const double v2 = (Hinv[3] * p2[0] + Hinv[4] * p2[1] + Hinv[5]) / w2 - p1[1];
  return u1 * u1 + v1 * v1 + u2 * u2 + v2 * v2;
}

int DrawIndex(int n) {
  // One draw reaches only 32767, so larger sets combine two. The largest value, 32767 * 32767 +
  // 32767, still fits in an int.
  const int r = n > 32767 ? platform::Rand15() * 32767 + platform::Rand15() : platform::Rand15();
  return r % n;
}

}  // namespace

int AdaptiveIterationLimit(int inliers, int n, int sampleSize, int low, int cap) {
  const double ratio = static_cast<double>(inliers) / n;
  // log1p keeps tiny inlier ratios from rounding to log(1) = 0, which would
  // end the search after the minimum instead of running to the cap.
  const double miss = std::log1p(-std::pow(ratio, sampleSize));
  // Reached with no inliers, and with NaN from n = 0. For 80 of 100 and samples of four, miss is
  // log(1 - 0.4096) = -0.527 and h becomes 8.
  if (!(miss < 0)) return cap;
  // All inliers (miss = -inf) gives 0 and so the minimum.
  double h = std::floor(std::log(1.0 - 0.99) / miss);
  if (!(h >= low)) h = low;
  if (h > cap) h = cap;
  return static_cast<int>(h);
}

int CountHomographyInliers(const double* points1, const double* points2, int n, const double* H,
                           double threshold) {
  double Hinv[9];
  if (!InvertMatrix3x3(H, Hinv)) return 0;
  int count = 0;
  for (int i = 0; i < n; ++i) {
    if (TransferError(H, Hinv, points1 + 2 * i, points2 + 2 * i) < threshold) ++count;
  }
  return count;
}

int RansacHomography(const double* points1, const double* points2, int n, double* H,
                     double threshold, uint8_t* flags) {
  // Fewer than four points could never fill a sample of distinct indices, and the drawing loop
  // would not end.
  if (n < 4) return 0;
  const int cap = GetFeatureSettings().ransacIterationCap;
  int limit = 100, best = 0;
  for (int it = 0; it < limit; ++it) {
    int sample[4];
    for (int k = 0; k < 4;) {
      sample[k] = DrawIndex(n);
      bool repeated = false;
      for (int j = 0; j < k; ++j) repeated |= sample[j] == sample[k];
      // A repeat draws the whole sample again without counting an iteration.
      k = repeated ? 0 : k + 1;
    }
    double s1[8], s2[8], candidate[9];
    for (int k = 0; k < 4; ++k) {
      s1[2 * k] = points1[2 * sample[k]];
      s1[2 * k + 1] = points1[2 * sample[k] + 1];
      s2[2 * k] = points2[2 * sample[k]];
      s2[2 * k + 1] = points2[2 * sample[k] + 1];
    }
    if (!SolveHomographyDlt(s1, s2, 4, candidate)) continue;
    const int c = CountHomographyInliers(points1, points2, n, candidate, threshold);
    // Four matches fit their own model anyway, so a candidate needs a fifth. H stays untouched
    // until one qualifies.
    if (c > best && c > 4) {
      for (int i = 0; i < 9; ++i) H[i] = candidate[i];
      best = c;
      const int h = AdaptiveIterationLimit(c, n, 4, 0, cap);
      limit = h <= 20 ? 20 : h;
    }
  }
  if (best > 3 && flags) {
    double Hinv[9];
    std::vector<double> in1, in2;
    const bool invertible = InvertMatrix3x3(H, Hinv) != 0;
    for (int i = 0; i < n; ++i) {
      // Flags and count belong to the sampled model; the fit below replaces H afterwards. Without
      // flags, H stays the four-point solution.
      flags[i] = invertible && TransferError(H, Hinv, points1 + 2 * i, points2 + 2 * i) < threshold;
      if (flags[i]) {
        in1.insert(in1.end(), {points1[2 * i], points1[2 * i + 1]});
        in2.insert(in2.end(), {points2[2 * i], points2[2 * i + 1]});
      }
    }
    best = static_cast<int>(in1.size() / 2);
    double refit[9];
    // A degenerate inlier set keeps the four-point model.
    if (best >= 4 && estimate_homography_dlt(in1.data(), in2.data(), best, refit)) {
      for (int i = 0; i < 9; ++i) H[i] = refit[i];
    }
  }
  return best >= 5 ? best : 0;
}

}  // namespace marovane
