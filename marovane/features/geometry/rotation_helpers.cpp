/*
 * Converts between rotation matrices, axis-angle vectors and quaternions, measures reprojection
 * errors, and clips an image line to a rectangle. Matrices are row-major, results go to arrays of
 * the caller, and no state is kept between calls. The conversions from a matrix branch on its
 * shape, because the general formulas divide by a quantity that vanishes at some angles: the sine
 * at 0 and pi, the quaternion's w at pi.
 */
#include "marovane/features/geometry/rotation_helpers.h"

#include <cmath>
#include <limits>

namespace marovane {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

double ProjectionErrorSquared(const double* p, const double* point2d, const double* point3d) {
  const double X = point3d[0], Y = point3d[1], Z = point3d[2];
  const double w = p[8] * X + p[9] * Y + p[10] * Z + p[11];
  const double u = (p[0] * X + p[1] * Y + p[2] * Z + p[3]) / w;
  const double v = (p[4] * X + p[5] * Y + p[6] * Z + p[7]) / w;
  const double dx = u - point2d[0], dy = v - point2d[1];
  return dx * dx + dy * dy;
}

int CountCameraInliers(const double* points2d, const double* points3d, int count, const double* p,
                       double threshold, double* mean) {
  int inliers = 0;
  double sum = 0;
  for (int i = 0; i < count; ++i) {
    const double error = ProjectionErrorSquared(p, points2d + 2 * i, points3d + 3 * i);
    // An infinite or NaN error, from a projection with w = 0, compares false and counts as an
    // outlier.
    if (error < threshold) {
      ++inliers;
      sum += error;
    }
  }
  if (mean) *mean = inliers > 0 ? sum / inliers : std::numeric_limits<double>::quiet_NaN();
  return inliers;
}

void AxisAngleToRotation(const double* w, double* r) {
  const double wx = w[0], wy = w[1], wz = w[2];
  const double theta = std::sqrt(wx * wx + wy * wy + wz * wz);
  // The limits of the two quotients below as theta goes to 0, where they would be 0 / 0; w = 0
  // then gives the exact identity.
  double alpha = 0.5, beta = 1.0;
  if (theta != 0) {
    alpha = (1 - std::cos(theta)) / (theta * theta);
    beta = std::sin(theta) / theta;
  }
  // I + beta [w]x + alpha [w]x^2, written out. For w = (0, 0, pi/2), beta is 2/pi, so r[3] = 1 and
  // r[1] = -1.
  r[0] = 1 - alpha * (wy * wy + wz * wz);
  r[1] = alpha * wx * wy - beta * wz;
  r[2] = alpha * wx * wz + beta * wy;
  r[3] = alpha * wx * wy + beta * wz;
  r[4] = 1 - alpha * (wz * wz + wx * wx);
  r[5] = alpha * wy * wz - beta * wx;
  r[6] = alpha * wx * wz - beta * wy;
  r[7] = alpha * wy * wz + beta * wx;
  r[8] = 1 - alpha * (wy * wy + wx * wx);
}

void RotationToAxisAngle(const double* r, double* w) {
  // The trace of a rotation is 1 + 2 cos(theta), so c is the cosine of the angle.
  const double c = (r[0] + r[4] + r[8] - 1) / 2;
  if (std::fabs(r[1] - r[3]) >= 0.01 || std::fabs(r[5] - r[7]) >= 0.01 ||
      std::fabs(r[2] - r[6]) >= 0.01) {
    // Clamped: rounding can push c past +-1 for angles near 0 or pi.
    const double theta = std::acos(std::fmax(-1.0, std::fmin(1.0, c)));
    // Each difference below is 2 sin(theta) times an axis component, so k turns it into theta
    // times that component. The test above keeps sin(theta) away from 0.
    const double k = theta / (2 * std::sin(theta));
    w[0] = k * (r[7] - r[5]);
    w[1] = k * (r[2] - r[6]);
    w[2] = k * (r[3] - r[1]);
    return;
  }
  // A very small rotation comes back as exactly 0: for 0.001 about x, r[7] - r[5] is 0.002, under
  // the 0.01 limit, and c is almost 1.
  if (std::fabs(r[1] + r[3]) < 0.1 && std::fabs(r[5] + r[7]) < 0.1 &&
      std::fabs(r[2] + r[6]) < 0.1 && c > 0.9) {
    w[0] = w[1] = w[2] = 0;
    return;
  }
  // Nearly symmetric but not the identity: the angle is pi.
  const double xx = (r[0] + 1) / 2, yy = (r[4] + 1) / 2, zz = (r[8] + 1) / 2;
  const double xy = (r[1] + r[3]) / 4, xz = (r[2] + r[6]) / 4, yz = (r[5] + r[7]) / 4;
  const double m = kPi * std::sqrt(0.5);
  // Dividing by the largest component keeps the quotients stable. That component is taken as
  // positive and the others get their signs from the products; at pi, an axis and its negative are
  // the same rotation.
  if (xx > yy && xx > zz) {
    // For a half turn xx + yy + zz = 1, so the largest is at least 1/3; this branch keeps a matrix
    // far from a rotation from dividing by nearly 0.
    if (xx < 0.01) {
      w[0] = 0, w[1] = m, w[2] = m;
    } else {
      const double s = std::sqrt(xx);
      w[0] = kPi * s, w[1] = kPi * xy / s, w[2] = kPi * xz / s;
    }
  } else if (yy > zz) {
    if (yy < 0.01) {
      w[0] = m, w[1] = 0, w[2] = m;
    } else {
      const double s = std::sqrt(yy);
      w[0] = kPi * xy / s, w[1] = kPi * s, w[2] = kPi * yz / s;
    }
  } else {
    if (zz < 0.01) {
      w[0] = m, w[1] = m, w[2] = 0;
    } else {
      const double s = std::sqrt(zz);
      w[0] = kPi * xz / s, w[1] = kPi * yz / s, w[2] = kPi * s;
    }
  }
}

bool ClipLineToRect(const float* line, float width, float height, float* points) {
  const float a = line[0], b = line[1], c = line[2];
  int found = 0;
  auto add = [&](float x, float y) {
    points[2 * found] = x;
    points[2 * found + 1] = y;
    ++found;
  };
  // A zero a or b gives an infinite or NaN coordinate, which every range
  // test below refuses.
  float x = -c / a;
  // The strict tests leave out the corners: x - y = 0 meets a 10 x 10 rectangle only at two
  // corners, so nothing is found.
  if (x > 0 && x < width) add(x, 0);
  x = (-c - height * b) / a;
  if (x > 0 && x < width) add(x, height);
  // The guards here and below keep add from writing past points[3].
  if (found < 2) {
    const float y = -c / b;
    if (y > 0 && y < height) add(0, y);
  }
  if (found < 2) {
    const float y = (-c - width * a) / b;
    if (y > 0 && y < height) add(width, y);
  }
  return found == 2;
}

void QuaternionToRotation(double w, double x, double y, double z, double R[9]) {
  double length = std::sqrt(w * w + x * x + y * y + z * z);
  if (length == 0) {
    w = 1;
    x = y = z = 0;
  } else {
    w /= length;
    x /= length;
    y /= length;
    z /= length;
  }
  R[0] = w * w + x * x - y * y - z * z;
  R[1] = 2 * (x * y - w * z);
  R[2] = 2 * (x * z + w * y);
  R[3] = 2 * (x * y + w * z);
  R[4] = w * w - x * x + y * y - z * z;
  R[5] = 2 * (y * z - w * x);
  R[6] = 2 * (x * z - w * y);
  R[7] = 2 * (y * z + w * x);
  R[8] = w * w - x * x - y * y + z * z;
}

void RotationToQuaternion(const double* R, double* q) {
  double& w = q[0];
  double& x = q[1];
  double& y = q[2];
  double& z = q[3];
  // For a unit quaternion t is 4 w^2, which vanishes at a half turn. The other branches divide by
  // four times the largest of x, y, z instead: diag(1, -1, -1) gives t = 0, e = 4 and x = 1.
  const double t = R[0] + R[4] + R[8] + 1;
  if (t > 1e-9) {
    // w is taken as positive here. q and -q are the same rotation, so a quaternion may come back
    // from a round trip negated.
    w = std::sqrt(t) / 2;
    x = (R[7] - R[5]) / (4 * w);
    y = (R[2] - R[6]) / (4 * w);
    z = (R[3] - R[1]) / (4 * w);
  } else if (R[0] > R[4] && R[0] > R[8]) {
    const double e = 2 * std::sqrt(1 + R[0] - R[4] - R[8]);
    x = e / 4;
    y = (R[3] + R[1]) / e;
    z = (R[6] + R[2]) / e;
    w = (R[7] - R[5]) / e;
  } else if (R[4] > R[8]) {
    const double e = 2 * std::sqrt(1 + R[4] - R[0] - R[8]);
    x = (R[3] + R[1]) / e;
    y = e / 4;
    z = (R[7] + R[5]) / e;
    w = (R[2] - R[6]) / e;
  } else {
    const double e = 2 * std::sqrt(1 + R[8] - R[0] - R[4]);
    x = (R[6] + R[2]) / e;
    y = (R[7] + R[5]) / e;
    z = e / 4;
    w = (R[3] - R[1]) / e;
  }
}

}  // namespace marovane
