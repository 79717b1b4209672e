// The pinhole camera of the photograph from its horizontal and vertical
// vanishing points, and the matrix from camera directions to the rectified
// image.
#include <cmath>

#include "marovane/features/base/log.h"
#include "marovane/features/geometry/linear_algebra.h"
#include "marovane/features/geometry/vector3.h"
#include "marovane/rep/repetition_analyzer.h"

namespace marovane {
namespace {

void Normalise(double* v) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // A zero vector stays as it is instead of turning into NaNs.
  if (n > 0) {
    for (int i = 0; i < 3; ++i) v[i] /= n;
  }
}

void Apply(const double* m, const double* v, double* out) {
  for (int r = 0; r < 3; ++r) out[r] = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
}

}  // namespace

// K, R and KR are row-major and stay unwritten when the calibration matrix has no inverse. The
// result tells only whether the focal length came from the vanishing points: a usable fallback
// camera also returns false, so success must be read from vp_camera_valid.
bool RepetitionAnalyzer::ComputeCameraFromVPs(double K[9], double R[9], double KR[9], int verbose) {
  const BasicImage& photo = *original_image;
  const double W = photo.PhotoINFO::width, H = photo.PhotoINFO::height;
  const double cx = W * 0.5, cy = H * 0.5;
  const double f_photo = photo.focalLength;
  const double p1[3] = {vanishing_points[0][0], vanishing_points[0][1], vanishing_points[0][2]};
  const double p2[3] = {vanishing_points[1][0], vanishing_points[1][1], vanishing_points[1][2]};
  // A point at infinity has no offset from the centre: it takes the fallback.
  const bool finite = p1[2] != 0 && p2[2] != 0;
  const double d1x = finite ? p1[0] / p1[2] - cx : 0, d1y = finite ? p1[1] / p1[2] - cy : 0;
  const double d2x = finite ? p2[0] / p2[2] - cx : 0, d2y = finite ? p2[1] / p2[2] - cy : 0;
  const double v = d1x * d2x + d1y * d2y;
  // Perpendicular directions need d1·d2 + f² = 0, hence f = sqrt(-v). Offsets (1000, 0) and (-640,
  // 300) give v = -640000 and f = 800, accepted while the photograph's focal length is at most
  // four times that, 3200. A positive v makes the right side negative and takes the fallback.
  bool from_vps = finite && f_photo * f_photo <= 16 * (-v);
  double f = 0;
  if (from_vps) {
    f = std::sqrt(-v);
    if (verbose) LogPrintf("Focal length from VPs %.3f -> %.3f\r\n", f_photo, f);
  } else {
    const double shown = finite && -v > 0 ? -v : 0;
    if (photo.focalState == 2) {
      f = f_photo;
      if (verbose) LogPrintf("Use the focal length in EXIF: %.0f (%f)\r\n", f, shown);
    } else {
      f = 0.866 * std::fmax(W, H);
      if (verbose) LogPrintf("Use the focal length by Ratio: %.0f (%f)\r\n", f, shown);
    }
    if (finite && verbose) {
      const double mx = (d1x + d2x) / 2, my = (d1y + d2y) / 2;
      const double ex = d1x - d2x, ey = d1y - d2y;
      // A centre that fits f lies at distance g from the midpoint of the two points: 1000 pixels
      // apart with f = 300 gives g = 400. With the midpoint m = 500 away, the centre would move s
      // = 100 towards it; this is only logged.
      const double g = 0.5 * std::sqrt(ex * ex + ey * ey - 4 * f * f);
      const double m = std::sqrt(mx * mx + my * my);
      const double s = m - g;
      LogPrintf("Should move principle point by (%.2f, %.2f)\r\n", s * mx / m, s * my / m);
    }
  }
  if (verbose) {
    LogPrintf("Vanishing points (%.0f, %.0f)(%.0f, %.0f)\r\n", p1[0] / p1[2], p1[1] / p1[2], p2[0] / p2[2],
              p2[1] / p2[2]);
  }
  const double k[9] = {f, 0, cx, 0, f, cy, 0, 0, 1};
  double k_inv[9];
  if (InvertMatrix3x3(k, k_inv) != 1) {
    vp_camera_valid = 0;
    LogPrintf("ERROR: the camera of the vanishing points has no inverse (focal %f)\r\n", f);
    return false;
  }
  for (int i = 0; i < 9; ++i) K[i] = k[i];
  double r1[3], r2[3], r3[3];
  Apply(k_inv, p1, r1);
  Normalise(r1);
  // A homogeneous point has no sign, so the first axis is turned to positive x and the second to
  // positive y.
  if (r1[0] < 0) {
    for (double& e : r1) e = -e;
  }
  Apply(k_inv, p2, r2);
  Normalise(r2);
  if (r2[1] < 0) {
    for (double& e : r2) e = -e;
  }
  Cross3(r1, r2, r3);
  if (r3[2] < 0) {
    // Flipping r1 together with r3 keeps the frame right-handed.
    for (int i = 0; i < 3; ++i) r3[i] = -r3[i], r1[i] = -r1[i];
  }
  // With a fallback focal length r1 and r2 need not be perpendicular; r1 is kept and r2 takes the
  // correction.
  Cross3(r3, r1, r2);
  Normalise(r1);
  Normalise(r2);
  Normalise(r3);
  for (int r = 0; r < 3; ++r) {
    R[3 * r] = r1[r];
    R[3 * r + 1] = r2[r];
    R[3 * r + 2] = r3[r];
  }
  MatrixMultiply3x3(K, R, KR);
  const double* h = rectify_h_inv;
  if (from_vps) {
    // The third point is the image of d1 × d2, with f as the depth of both.
    const double det = d1x * d2y - d2x * d1y;
    const double p3x = cx + f * f * (-(d2y - d1y)) / det, p3y = cy + f * f * (d2x - d1x) / det;
    if (verbose) {
      LogPrintf("The 3rd vanishing point at (%.0f, %.0f)\r\n", p3x, p3y);
      LogPrintf("Vanishing symmetry axis at x = %.1f (VP)\r\n",
                (h[0] * p3x + h[1] * p3y + h[2]) / (h[6] * p3x + h[7] * p3y + h[8]));
    }
  } else if (verbose) {
    LogPrintf("Vanishing pointx (%.0f, %.0f)(%.0f, %.0f)\r\n", KR[0] / KR[6], KR[3] / KR[6], KR[1] / KR[7],
              KR[4] / KR[7]);
    const double p3x = KR[2] / KR[8], p3y = KR[5] / KR[8];
    LogPrintf("The 3rd vanishing point at (%.0f, %.0f)\r\n", p3x, p3y);
    LogPrintf("Vanishing symmetry axis at x = %.1f (EXIF)\r\n",
              (h[0] * p3x + h[1] * p3y + h[2]) / (h[6] * p3x + h[7] * p3y + h[8]));
  }
  double M[9];
  MatrixMultiply3x3(h, KR, M);
  const double m22 = M[8];
  // Scaling makes M[8] 1, so M[2] and M[5] are the third vanishing point's position in the
  // rectified image.
  for (double& e : M) e /= m22;
  for (int i = 0; i < 9; ++i) rectified_projection[i] = M[i];
  LogPrintf("a = %.0f, b = %.0f, c = %.0f, d = %.0f, s = %.1f\r\n", M[0], M[2], M[4], M[5], M[1]);
  vp_camera_valid = 1;
  return from_vps;
}

void RepetitionAnalyzer::AnalyzeCameraParam(int verbose) {
  // With fewer than two points the previous camera and its valid flag remain.
  if (vanishing_points.size() < 2) return;
  ComputeCameraFromVPs(vp_camera_k, vp_camera_r, vp_camera_kr, verbose);
}

}  // namespace marovane
