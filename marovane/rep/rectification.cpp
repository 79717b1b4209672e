// The rectifying homography from the two vanishing points.
#include <cmath>
#include <cstring>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/features/geometry/linear_algebra.h"
#include "marovane/rep/repetition_analyzer.h"

namespace marovane {
namespace {

bool AllFinite(const double* m) {
  for (int i = 0; i < 9; ++i) {
    if (!std::isfinite(m[i])) return false;
  }
  return true;
}

// The inverse of a finite, invertible H with a finite result.
bool Invert(const double* h, double* inverse) {
  return AllFinite(h) && InvertMatrix3x3(h, inverse) == 1 && AllFinite(inverse);
}

// A column whose offset from the centre vanishes against its own size: the
// point lies at the centre and the homography is singular.
bool AtCentre(double t, double o, double x, double y, double z, double extent) {
  const double size = std::fmax(std::fmax(std::fabs(x), std::fabs(y)), extent * std::fabs(z));
  // Written as a negated comparison so that a NaN also counts as being at the centre and is
  // refused.
  return !(std::sqrt(t * t + o * o) > 1e-6 * size);
}

void ScaleColumn(double* h, int column, double s) {
  for (int r = 0; r < 3; ++r) h[3 * r + column] *= s;
}

}  // namespace

// With fewer than two vanishing points the stored homography is kept and the result is still true.
bool RepetitionAnalyzer::SetupRectification(bool print) {
  if (vanishing_points.size() < 2) return true;
  return SetupRectification(vanishing_points[0], vanishing_points[1], print);
}

// Builds the matrix from rectified to photo coordinates: its first two columns are the scaled
// vanishing points, and the third is chosen so that the image centre maps to itself. A second pass
// runs only if an axis came out reversed. The first pass has already been committed by then.
bool RepetitionAnalyzer::SetupRectification(const Vec3f& h, const Vec3f& v, bool print) {
  const bool use_k = settings().usek.load() == 1;
  const bool tweak = settings().tweak.load() != 0;
  const double cx = grey_image.width / 2.0, cy = grey_image.height / 2.0;
  const double f0 = original_image->focalLength;
  const double v0[3] = {h[0], h[1], h[2]};
  const double v1[3] = {v[0], v[1], v[2]};
  double H[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Makes the x entry non-negative, and divides by it only when it is larger than 1 in size.
  // (-0.8, 0.1, 0.002) becomes (0.8, -0.1, -0.002). The second column is treated the same way by
  // its y entry.
  if (std::fabs(v0[0]) <= 1) {
    const double s = v0[0] > 0 ? 1 : -1;
    H[0] = s * v0[0], H[3] = s * v0[1], H[6] = s * v0[2];
  } else {
    H[0] = 1, H[3] = v0[1] / v0[0], H[6] = v0[2] / v0[0];
  }
  if (std::fabs(v1[1]) <= 1) {
    const double s = v1[1] > 0 ? 1 : -1;
    H[1] = s * v1[0], H[4] = s * v1[1], H[7] = s * v1[2];
  } else {
    H[1] = v1[0] / v1[1], H[4] = 1, H[7] = v1[2] / v1[1];
  }
  for (int pass = 0; pass < 2; ++pass) {
    // Since the centre maps to itself with weight 1, (t0, o0) is how far the photo point moves
    // there per unit step in rectified x, and (t1, o1) the same for y.
    const double t0 = H[0] - cx * H[6], o0 = H[3] - cy * H[6];
    const double t1 = H[1] - cx * H[7], o1 = H[4] - cy * H[7];
    if (AtCentre(t0, o0, H[0], H[3], H[6], cx + cy) || AtCentre(t1, o1, H[1], H[4], H[7], cx + cy)) {
      LogPrintf("ERROR: a vanishing point at the image centre gives no rectification\r\n");
      return false;
    }
    // A point at infinity has no focal scaling: the plain one serves.
    if (use_k && H[6] != 0 && H[7] != 0) {
      // For two perpendicular directions and a principal point at the centre, -B is the squared
      // focal length. Offsets of (1000, 0) and (-640, 3000) from the centre give B = -640000, a
      // focal length of 800. The larger of this and the stored focal length squared is used.
      const double B = (t0 * t1 + o0 * o1) / H[6] / H[7];
      const double E = std::fmax(f0 * f0, -B);
      const double g0 = std::sqrt(H[6] * H[6] + (t0 * t0 + o0 * o0) / E);
      const double g1 = std::sqrt(H[7] * H[7] + (t1 * t1 + o1 * o1) / E);
      const double M = g0 / g1;
      // N makes the product of the two scaled step lengths at the centre equal 1, while M keeps
      // the ratio between the axes.
      const double N = 1 / std::sqrt(std::sqrt(t0 * t0 + o0 * o0) * std::sqrt(t1 * t1 + o1 * o1) * M);
      ScaleColumn(H, 0, N);
      ScaleColumn(H, 1, M * N);
      if (print) LogPrintf("Focal: %f, %f\r\n", -B > 0 ? std::sqrt(-B) : 0.0, f0);
    } else {
      // Scales each axis so that one rectified pixel at the centre covers one photo pixel; tweak
      // goes only part of the way.
      double s0 = 1 / std::sqrt(t0 * t0 + o0 * o0), s1 = 1 / std::sqrt(t1 * t1 + o1 * o1);
      if (tweak) {
        s0 = std::sqrt(s0);
        s1 = std::sqrt(s1);
      }
      ScaleColumn(H, 0, s0);
      ScaleColumn(H, 1, s1);
    }
    H[8] = 1 - cx * H[6] - cy * H[7];
    H[2] = cx - (cx * H[0] + cy * H[1]);
    H[5] = cy - (cx * H[3] + cy * H[4]);
    if (!CommitRectification(H, "rectifying homography")) return false;
    if (print) PrintRectification();
    const double* Hi = rectify_h_inv;
    // A negative diagonal entry in the inverse marks a reversed axis. Flipping a column alone is
    // not enough, as the third column depends on it, so the loop runs once more to rebuild and
    // commit the matrix.
    if ((Hi[0] >= 0 && Hi[4] >= 0) || pass == 1) break;
    if (Hi[0] < 0) ScaleColumn(H, 0, -1);
    if (Hi[4] < 0) ScaleColumn(H, 1, -1);
    if (print) LogPrintf("NOTE: Reverse vanishing point direction!\r\n");
  }
  return true;
}

// Adds (du, dv) to the rectified coordinates of every photo point. With du = -40, what lay at x =
// 40 moves to 0.
bool RepetitionAnalyzer::ShiftRectification(double du, double dv) {
  if (du == 0 && dv == 0) return true;
  double H[9];
  std::memcpy(H, rectify_h, sizeof H);
  for (int r = 0; r < 3; ++r) H[3 * r + 2] -= du * H[3 * r] + dv * H[3 * r + 1];
  return CommitRectification(H, "shifted rectification");
}

// Inverts before taking the lock, then writes both matrices under it. A failed inversion leaves
// the old pair in place, so the two stay inverses of each other.
bool RepetitionAnalyzer::CommitRectification(const double* H, const char* what) {
  double Hi[9];
  if (!Invert(H, Hi)) {
    LogPrintf("ERROR: the %s cannot be inverted\r\n", what);
    return false;
  }
  ScopedGLMutex lock(gl_window);
  std::memcpy(rectify_h, H, 9 * sizeof(double));
  std::memcpy(rectify_h_inv, Hi, 9 * sizeof(double));
  MarkChanged();
  return true;
}

// rectify_h leads from rectified to photo coordinates, so the way back uses its inverse.
void RepetitionAnalyzer::ToRectified(float x, float y, float* u, float* v) const {
  const double* Hi = rectify_h_inv;
  const double w = Hi[6] * x + Hi[7] * y + Hi[8];
  *u = static_cast<float>((Hi[0] * x + Hi[1] * y + Hi[2]) / w);
  *v = static_cast<float>((Hi[3] * x + Hi[4] * y + Hi[5]) / w);
}

void RepetitionAnalyzer::PrintRectification() {
  for (int r = 0; r < 3; ++r) {
    const double* a = rectify_h + 3 * r;
    const double* b = rectify_h_inv + 3 * r;
    LogPrintf("|%.3f, %.3f, %.3f|\t|%.3f, %.3f, %.3f|\r\n", a[0], a[1], a[2], b[0], b[1], b[2]);
  }
}

}  // namespace marovane
