/*
 * Fits similarities, camera poses and planes to points, in closed form and by random sampling. The
 * 3D similarity also serves the pose solver: three viewing rays lead to a quartic, a usable root
 * gives three camera-frame points, and the similarity from world to those points becomes a camera
 * matrix. The sampling loops draw distinct indices, fit a candidate, count its inliers over the
 * whole set and derive their trial limit from the inlier share. The similarity solvers normalise
 * their input arrays in place, so a caller that still needs its points passes copies. A return of
 * 0 means no usable result.
 */
#include "marovane/sfm/estimators/pose_solvers.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "marovane/features/geometry/linear_algebra.h"
#include "marovane/features/geometry/polynomial_roots.h"
#include "marovane/features/geometry/rotation_helpers.h"
#include "platform/random.h"

namespace marovane {

namespace {

// n must be positive. One draw covers small n; above that two draws are joined, the first counting
// in steps of kRand15Max.
int RandomIndex(int n) {
  if (n <= platform::kRand15Max) return platform::Rand15() % n;
  // Two statements: the language leaves the order of two calls in one expression open.
  const int high = platform::Rand15();
  const int low = platform::Rand15();
  return (high * platform::kRand15Max + low) % n;
}

// Draws count distinct indices; a repeated index throws the sample away.
void DrawSample(int n, int count, int* sample) {
  // Ends only if n is at least count, which the callers check before they sample.
  for (;;) {
    for (int i = 0; i < count; ++i) sample[i] = RandomIndex(n);
    bool distinct = true;
    for (int i = 0; i < count && distinct; ++i) {
      for (int j = 0; j < i; ++j) distinct = distinct && sample[i] != sample[j];
    }
    if (distinct) return;
  }
}

// floor(ln(1 - p) / ln(1 - w^s)), INT_MAX when too large for an int. A w^s
// below rounding makes the logarithm 0: the estimate is then unbounded, not
// the -inf of the division.
int IterationEstimate(double logFailure, double w, int s) {
  // With p = 0.99, w = 0.5 and s = 3 this is ln(0.875) = -0.1335, and ln(0.01) / -0.1335 gives 34
  // trials. With w = 1 the logarithm is -inf and the estimate 0, which the callers raise to their
  // minimum.
  const double logInlierFailure = std::log(1.0 - std::pow(w, s));
  // The negated test also catches NaN.
  if (!(logInlierFailure < 0.0)) return INT_MAX;
  const double e = logFailure / logInlierFailure;
  if (!(e < double(INT_MAX))) return INT_MAX;
  return int(e);
}

// The sampled correspondences copied out (the solvers change their inputs).
void GatherSample(const int* sample, int count, const double* imagePoints,
                  const double* worldPoints, double* image, double* world) {
  for (int i = 0; i < count; ++i) {
    std::memcpy(world + 3 * i, worldPoints + 3 * sample[i], 3 * sizeof(double));
    std::memcpy(image + 2 * i, imagePoints + 2 * sample[i], 2 * sizeof(double));
  }
}

// Best camera of a RANSAC loop: most inliers, ties to the smaller mean error.
struct BestCamera {
  // Starting at 0 means a camera without inliers is never stored, and the caller's array then
  // stays as it was.
  int inliers = 0;
  double mean = 0.0;
  // Returns true when P has more inliers than any camera before.
  bool Consider(const double* P, int count, double countMean, double* camera) {
    if (count > inliers) {
      inliers = count;
      mean = countMean;
      std::memcpy(camera, P, 12 * sizeof(double));
      return true;
    }
    // A tie swaps the camera but returns false: the inlier share is the same, so the trial limit
    // needs no new estimate.
    if (count == inliers && count > 0 && countMean < mean) {
      mean = countMean;
      std::memcpy(camera, P, 12 * sizeof(double));
    }
    return false;
  }
};

// Writes the mask (when not null) of the correspondences strictly below the
// threshold and returns their number.
int MarkInliers(const double* camera, const double* imagePoints, const double* worldPoints, int n,
                double threshold, unsigned char* mask) {
  // The threshold is compared with a squared error, so it must be squared as well.
  int count = 0;
  for (int i = 0; i < n; ++i) {
    const bool in =
        ProjectionErrorSquared(camera, imagePoints + 2 * i, worldPoints + 3 * i) < threshold;
    if (mask) mask[i] = in ? 1 : 0;
    count += in;
  }
  return count;
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// stride is the distance between rows: 3 for a packed matrix, 4 for the upper left block of a 4x4
// or 3x4 one.
double Det3(const double* m, int stride) {
  const double* r0 = m;
  const double* r1 = m + stride;
  const double* r2 = m + 2 * stride;
  return r0[0] * (r1[1] * r2[2] - r1[2] * r2[1]) - r0[1] * (r1[0] * r2[2] - r1[2] * r2[0]) +
         r0[2] * (r1[0] * r2[1] - r1[1] * r2[0]);
}

// out (rows x cols) = a (rows x inner) * b (inner x cols), row-major.
void Multiply(const double* a, const double* b, int rows, int inner, int cols, double* out) {
  // out must not overlap a or b, which are still read while it is written; products of three
  // matrices go through a temporary.
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      double sum = 0.0;
      for (int k = 0; k < inner; ++k) sum += a[r * inner + k] * b[k * cols + c];
      out[r * cols + c] = sum;
    }
  }
}

// Cross-covariance S[j][i] = mean of B_k[j] A_k[i] and variance mean |A_k|^2
// of dim-dimensional points; false when A has no spread.
bool CrossCovariance(const double* a, const double* b, int n, int dim, double* s, double* sigma2) {
  // No mean is subtracted here, so the points must already be centred.
  std::memset(s, 0, sizeof(double) * dim * dim);
  double var = 0.0;
  for (int k = 0; k < n; ++k) {
    const double* ak = a + k * dim;
    const double* bk = b + k * dim;
    for (int j = 0; j < dim; ++j) {
      for (int i = 0; i < dim; ++i) s[j * dim + i] += bk[j] * ak[i];
      var += ak[j] * ak[j];
    }
  }
  for (int e = 0; e < dim * dim; ++e) s[e] /= n;
  *sigma2 = var / n;
  return *sigma2 > 0.0;
}

}  // namespace

// Reads elements 0-2, 4-6 and 8-10, the linear part of a matrix with rows of four.
double Determinant3x3(const double* m) { return Det3(m, 4); }

// Finds the least-squares m that maps a to b. It solves in normalised coordinates and then joins
// three steps: ta takes a into its normalised frame, inner is the similarity found there, and tb
// leads back to the frame of b. Both arrays are changed, even when a later step fails.
int EstimateSimilarityMatrix3D(double* a, double* b, int n, double* m) {
  if (n < 3) return 0;
  double tb[16], ta[16];
  if (!NormalizePoints3DInverse(b, tb, n) || !NormalizePoints3D(a, ta, n)) return 0;
  double s[9], sigma2;
  if (!CrossCovariance(a, b, n, 3, s, &sigma2)) return 0;
  double u[9], d[3], vt[9];
  ComputeSvd(s, u, d, vt, 3, 3);
  // det(S) through its factors: for a coplanar set (three points always are)
  // the smallest singular value is at rounding level, and a determinant
  // taken from S directly would have a random sign and give a reflection.
  const double detS = Det3(u, 3) * Det3(vt, 3) * d[0] * d[1] * d[2];
  double trace;
  if (detS > 0.0) {
    trace = d[0] + d[1] + d[2];
  } else if (detS < 0.0) {
    // Negating the last row of vt turns the reflection u * vt into a rotation. The least singular
    // value then counts against the fit, hence the minus in the trace.
    for (int k = 0; k < 3; ++k) vt[6 + k] = -vt[6 + k];
    trace = d[0] + d[1] - d[2];
  } else {
    // With a determinant of exactly 0 the last direction is free, so u and vt are each made proper
    // on their own and d[2] is left out of the trace.
    if (Det3(u, 3) < 0.0) {
      for (int r = 0; r < 3; ++r) u[3 * r + 2] = -u[3 * r + 2];
    }
    if (Det3(vt, 3) < 0.0) {
      for (int k = 0; k < 3; ++k) vt[6 + k] = -vt[6 + k];
    }
    trace = d[0] + d[1];
  }
  double r[9];
  Multiply(u, vt, 3, 3, 3, r);
  // If the normalised b were a turned copy of a at twice the size, the singular values would sum
  // to 2 * sigma2 and the scale would be 2.
  const double scale = trace / sigma2;
  double inner[16] = {0};
  for (int row = 0; row < 3; ++row) {
    for (int k = 0; k < 3; ++k) inner[4 * row + k] = scale * r[3 * row + k];
  }
  inner[15] = 1.0;
  double tmp[16];
  Multiply(tb, inner, 4, 4, 4, tmp);
  Multiply(tmp, ta, 4, 4, 4, m);
  // Brings the last element back to 1, so that the translation can be read straight from the
  // fourth column.
  if (std::fabs(m[15] - 1.0) > 1.1920928955078125e-07) {
    const double h = m[15];
    for (int e = 0; e < 16; ++e) m[e] /= h;
  }
  return n;
}

int EstimateSimilarity3D(double* a, double* b, int n, double* scale, double* r, double* t) {
  double m[16];
  if (!EstimateSimilarityMatrix3D(a, b, n, m)) return 0;
  // The linear part is scale times rotation, so its determinant is the scale cubed: 8 means a
  // scale of 2, and the division below leaves a pure rotation.
  const double h = Determinant3x3(m);
  // Zero, negative and NaN determinants are refused before any output is written.
  if (!(h > 0.0)) return 0;
  *scale = std::cbrt(std::fabs(h));
  for (int row = 0; row < 3; ++row) {
    for (int k = 0; k < 3; ++k) r[3 * row + k] = m[4 * row + k] / *scale;
    t[row] = m[4 * row + 3];
  }
  return 1;
}

// The planar counterpart of EstimateSimilarityMatrix3D: the same steps with a 2x2 covariance, and
// m is a 3x3 homogeneous matrix.
int EstimateSimilarity2D(double* a, double* b, int n, double* m) {
  if (n < 3) return 0;
  double tb[9], ta[9];
  if (!NormalizePoints2DInverse(b, tb, n) || !NormalizePoints2D(a, ta, n)) return 0;
  double s[4], sigma2;
  if (!CrossCovariance(a, b, n, 2, s, &sigma2)) return 0;
  double u[4], d[2], vt[4];
  ComputeSvd(s, u, d, vt, 2, 2);
  double trace;
  const double detS = (u[0] * u[3] - u[1] * u[2]) * (vt[0] * vt[3] - vt[1] * vt[2]) * d[0] * d[1];
  // A negative determinant means the best orthogonal fit is a mirror image; negating the second
  // row of vt makes it a rotation, at the cost of d[1].
  if (detS < 0.0) {
    vt[2] = -vt[2];
    vt[3] = -vt[3];
    trace = d[0] - d[1];
  } else {
    trace = d[0] + d[1];
  }
  double r[4];
  Multiply(u, vt, 2, 2, 2, r);
  const double scale = trace / sigma2;
  const double inner[9] = {scale * r[0], scale * r[1], 0, scale * r[2], scale * r[3], 0, 0, 0, 1};
  double tmp[9];
  Multiply(tb, inner, 3, 3, 3, tmp);
  Multiply(tmp, ta, 3, 3, 3, m);
  return n;
}

// Image points must be relative to the principal point, as (x, y, focal) is used as the viewing
// ray. poses needs room for four 3x4 matrices, one for each possible root.
int SolveP3P(const double* worldPoints, const double* imagePoints, double focal, double* poses) {
  double bearing[3][3];
  for (int i = 0; i < 3; ++i) {
    double v[3] = {imagePoints[2 * i], imagePoints[2 * i + 1], focal};
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int k = 0; k < 3; ++k) bearing[i][k] = len > 0.0 ? v[k] / len : v[k];
  }
  auto dot = [](const double* x, const double* y) {
    return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
  };
  const double c01 = dot(bearing[0], bearing[1]);
  const double c12 = dot(bearing[1], bearing[2]);
  const double c02 = dot(bearing[0], bearing[2]);
  // A cosine of 0.99996 is an angle of about 0.5 degrees; rays closer than that fix the distances
  // too poorly.
  if (std::fabs(c01) > 0.99996 || std::fabs(c12) > 0.99996 || std::fabs(c02) > 0.99996) return 0;
  auto dist2 = [](const double* x, const double* y) {
    const double d[3] = {x[0] - y[0], x[1] - y[1], x[2] - y[2]};
    return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  };
  const double* P0 = worldPoints;
  const double* P1 = worldPoints + 3;
  const double* P2 = worldPoints + 6;
  // Squared side lengths of the world triangle; K1 and K2 below are ratios of them, so two of the
  // sides must not be 0.
  const double d01 = dist2(P0, P1), d12 = dist2(P1, P2), d02 = dist2(P0, P2);
  if (d02 == 0.0 || d01 == 0.0) return 0;
  const double K1 = d12 / d02, K2 = d12 / d01;

  const double m1 = K1 * K2 - K1 - K2;  // K1K2 - K1 - K2
  const double m2 = K1 * K2 + K1 - K2;  // K1K2 + K1 - K2
  const double m3 = K1 * K2 + K2 - K1;  // K1K2 + K2 - K1
  // Coefficients from the fourth power down to the constant term. The unknown x is the distance to
  // the second point divided by the distance to the first, left over after the law of cosines is
  // applied to all three sides.
  double g[5];
  g[0] = m1 * m1 - 4.0 * K1 * K2 * c12 * c12;
  g[1] = 4.0 * m1 * K2 * (1.0 - K1) * c01 + 4.0 * K1 * c12 * (m3 * c02 + 2.0 * K2 * c01 * c12);
  const double t2 = 2.0 * K2 * (1.0 - K1) * c01;
  g[2] = t2 * t2 + 2.0 * m2 * m1 +
         4.0 * K1 *
             ((K1 - K2) * c12 * c12 + (1.0 - K2) * K1 * c02 * c02 -
              2.0 * (1.0 + K1) * K2 * c01 * c02 * c12);
  g[3] = 4.0 * m2 * K2 * (1.0 - K1) * c01 +
         4.0 * K1 * (m3 * c02 * c12 + 2.0 * K1 * K2 * c01 * c02 * c02);
  g[4] = m2 * m2 - 4.0 * K1 * K1 * K2 * c02 * c02;

  double re[4], im[4];
  int failed = 0;
  const int found = FindPolynomialRoots(4, g, re, im, &failed);
  if (found < 0) return 0;
  // After a failure just the roots found so far are read.
  const int roots = failed ? found : 4;

  int count = 0;
  for (int r = 0; r < roots; ++r) {
    // x is a ratio of distances, so complex and negative roots have no meaning.
    if (im[r] != 0.0 || re[r] < 0.0) continue;
    const double x = re[r];
    const double D = x * x - 2.0 * x * c01 + 1.0;
    if (D <= 0.0) continue;
    // The law of cosines for the first side reads d01 = a^2 * (1 + x^2 - 2 x c01), which gives the
    // distance a, and b follows from x.
    const double a = std::sqrt(d01 / D);
    const double b = a * x;
    const double q = x * x * (1.0 - K2) + 2.0 * x * K2 * c01 - K2;
    const double m = (1.0 - K1) * q - (x * x - K1);
    const double mp = -2.0 * x * c12 * (x * x - K1) - 2.0 * (K1 * c02 - x * c12) * q;
    // y, the third distance over the first, is mp / m. Opposite signs would make it negative and
    // mp = 0 would make it zero.
    if (m * mp < 0.0 || mp == 0.0) continue;
    double y;
    if (std::fabs(mp) * 1e-12 <= std::fabs(m)) {
      y = mp / m;
    } else {
      // m is too small to divide by, so y comes from the law of cosines for the side between the
      // first and third points, a quadratic with two candidates.
      const double disc = c02 * c02 + d02 / (a * a) - 1.0;
      if (disc < 0.0) continue;
      const double y1 = c02 + std::sqrt(disc), y2 = c02 - std::sqrt(disc);
      if (y1 < 0.0 && y2 < 0.0) continue;
      auto residual = [&](double yi) {
        const double ya = yi * a;
        // y1 is the larger candidate, so at this point only y2 can be negative; the huge value
        // then lets y1 win.
        if (ya < 0.0) return 3.4028234663852886e38;
        return d12 - b * b - ya * ya + 2.0 * b * ya * c12;
      };
      const double r1 = residual(y1), r2 = residual(y2);
      if (!(std::fabs(r1) < 1e-12 * d12)) continue;
      y = r1 <= r2 ? y1 : y2;
    }
    const double c = y * a;
    double world[9], local[9];
    std::memcpy(world, worldPoints, sizeof(world));
    const double dist[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
      // Walking each distance along its unit ray gives the triangle's corners in the camera frame.
      for (int k = 0; k < 3; ++k) local[3 * i + k] = dist[i] * bearing[i][k];
    }
    double M[16];
    if (!EstimateSimilarityMatrix3D(world, local, 3, M)) continue;
    if (!(Determinant3x3(M) >= 0.0)) continue;
    double* pose = poses + 12 * count;
    // The first two rows are multiplied by the focal length, which makes the pose a full
    // projection matrix in pixels.
    for (int e = 0; e < 12; ++e) pose[e] = e < 8 ? focal * M[e] : M[e];
    ++count;
  }
  return count;
}

int RansacP3P(const double* imagePoints, const double* worldPoints, int n, double* camera,
              double focal, double threshold, unsigned char* mask, float confidence) {
  const float logFailure = std::log(1.0f - confidence);
  int limit = 1000, iterations = 0;
  BestCamera best;
  std::fputs("RANSAC P3P... ", stdout);
  if (n < 3) return 0;
  for (; iterations < limit; ++iterations) {
    int sample[3];
    DrawSample(n, 3, sample);
    // 48 doubles hold the four poses that SolveP3P can return.
    double world[9], image[6], poses[48];
    GatherSample(sample, 3, imagePoints, worldPoints, image, world);
    const int poseCount = SolveP3P(world, image, focal, poses);
    for (int k = 0; k < poseCount; ++k) {
      double mean = 0.0;
      const int inliers =
          CountCameraInliers(imagePoints, worldPoints, n, poses + 12 * k, threshold, &mean);
      if (best.Consider(poses + 12 * k, inliers, mean, camera)) {
        // More inliers give a lower estimate, so the limit falls as the best camera improves. At
        // 0.99 confidence half the points as inliers ask for 34 trials, and a full set for 0,
        // raised to 10.
        limit = Clamp(IterationEstimate(logFailure, double(inliers) / n, 3), 10, 1000);
      }
    }
  }
  std::printf("%d inliers, %d iteration\r\n", best.inliers, iterations);
  int count = best.inliers;
  // A pose passes through its own three sample points, so three inliers prove nothing. In that
  // case the mask is not written, though camera may already hold the candidate.
  if (count > 3) count = MarkInliers(camera, imagePoints, worldPoints, n, threshold, mask);
  // Asks for at least one point beyond the sample.
  return count >= 4 ? count : 0;
}

int RansacDlt6(const double* imagePoints, const double* worldPoints, int n, double* camera,
               double threshold, unsigned char* mask, float focal) {
  const double logFailure = std::log(1.0 - 0.99);
  int limit = 1000, iterations = 0;
  BestCamera best;
  std::fputs("RANSAC P... ", stdout);
  if (n < 6) return 0;
  for (; iterations < limit; ++iterations) {
    // A 3x4 matrix has 11 free values and each point gives two equations, so six points are
    // needed.
    int sample[6];
    DrawSample(n, 6, sample);
    double world[18], image[12], P[12];
    GatherSample(sample, 6, imagePoints, worldPoints, image, world);
    // A failed fit still uses up a trial, so the loop ends even if no sample works.
    if (EstimateCameraDlt(image, world, 6, P, focal) <= 0) continue;
    double mean = 0.0;
    const int inliers = CountCameraInliers(imagePoints, worldPoints, n, P, threshold, &mean);
    if (best.Consider(P, inliers, mean, camera)) {
      // Six points must all be inliers, so a share of one half now asks for 292 trials.
      limit = Clamp(IterationEstimate(logFailure, double(inliers) / n, 6), 20, 1000);
    }
  }
  std::printf("%d inliers, %d iteration\r\n", best.inliers, iterations);
  int count = best.inliers;
  if (count > 5) {
    // Flags of its own, because mask may be null and the refit below needs them.
    std::vector<unsigned char> in(static_cast<size_t>(n));
    count = MarkInliers(camera, imagePoints, worldPoints, n, threshold, in.data());
    if (mask) std::memcpy(mask, in.data(), size_t(n));
    // The refit uses all inliers instead of six. The mask and count are not renewed: they describe
    // the sampled camera, which also stays when the refit fails.
    if (count < 300) {
      std::vector<double> image, world;
      for (int i = 0; i < n; ++i) {
        if (!in[size_t(i)]) continue;
        image.insert(image.end(), imagePoints + 2 * i, imagePoints + 2 * i + 2);
        world.insert(world.end(), worldPoints + 3 * i, worldPoints + 3 * i + 3);
      }
      double P[12];
      if (EstimateCameraDlt(image.data(), world.data(), count, P, focal) > 0) {
        std::memcpy(camera, P, sizeof(P));
      }
    }
  }
  return count >= 7 ? count : 0;
}

// The plane is (normal, d) with a unit normal. For (0,0,2), (1,0,2) and (0,1,2) the cross product
// is (0,0,1) and d is -2.
int PlaneFromThreePoints(double* plane, const double* points) {
  const double u[3] = {points[3] - points[0], points[4] - points[1], points[5] - points[2]};
  const double v[3] = {points[6] - points[0], points[7] - points[1], points[8] - points[2]};
  const double nrm[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                         u[0] * v[1] - u[1] * v[0]};
  const double len = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
  // Coinciding points or points on one line have a zero cross product and give no plane.
  if (!(len > 0.0)) return 0;
  for (int k = 0; k < 3; ++k) plane[k] = nrm[k] / len;
  plane[3] = -(plane[0] * points[0] + plane[1] * points[1] + plane[2] * points[2]);
  return 1;
}

int CountPlaneInliers(const double* plane, const float* const* points, int n,
                      const int* excluded, double threshold) {
  int count = 0;
  for (int i = 0; i < n; ++i) {
    if (excluded && excluded[i]) continue;
    const float* p = points[i];
    // A distance in the units of the points only because the normal has length 1.
    const double d = plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] + plane[3];
    count += std::fabs(d) < threshold;
  }
  return count;
}

int RansacPlane(const float* const* points, int n, double* plane, double threshold,
                const int* excluded) {
  const double logFailure = std::log(1.0 - 0.99);
  int limit = 500, best = 0;
  if (n < 3) return 0;
  int available = 0;
  // Without three points that are not excluded, the draw below would never end.
  for (int i = 0; i < n; ++i) available += !(excluded && excluded[i]);
  if (available < 3) return 0;
  for (int iteration = 0; iteration < limit; ++iteration) {
    int sample[3];
    for (;;) {
      DrawSample(n, 3, sample);
      // One excluded index throws all three away.
      if (!excluded || (!excluded[sample[0]] && !excluded[sample[1]] && !excluded[sample[2]])) {
        break;
      }
    }
    double corners[9], candidate[4];
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k) corners[3 * i + k] = points[sample[i]][k];
    }
    if (!PlaneFromThreePoints(candidate, corners)) continue;
    const int inliers = CountPlaneInliers(candidate, points, n, excluded, threshold);
    // Two inliers beyond the sample are needed, so the function returns either 0 or at least 5.
    if (inliers > best && inliers > 4) {
      best = inliers;
      std::memcpy(plane, candidate, sizeof(candidate));
      // The share is taken over all n points, excluded ones included, because samples are drawn
      // from all of them.
      const int estimate = IterationEstimate(logFailure, double(inliers) / n, 3);
      // An estimate up to 40 leaves the limit as it was. A larger one replaces it, and can raise
      // it above the starting 500 up to 1000: a share of 0.4 gives 69.
      if (estimate > 40) limit = estimate < 1000 ? estimate : 1000;
    }
  }
  return best > 3 ? best : 0;
}

}  // namespace marovane
