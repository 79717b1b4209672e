/*
 * Builds artificial camera and point scenes with noisy observations, disturbs them, and measures
 * how far a scene lies from its observations or from a reference scene. A pose is stored as a
 * row-major rotation R and t = -R C in float, and small helpers convert between that form and the
 * camera centre in double. Both generators place the cameras first, then draw points, keep the
 * views that Project accepts, and last of all store the error of the undisturbed scene as its
 * noise floor. Random numbers come from one seeded sequence per call, so adding, removing or
 * moving a draw changes everything generated after it.
 */
#include "standins/torvel/synthetic_scene.h"

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <random>

namespace torvel {
namespace {

using Vec3 = Eigen::Vector3d;
using Mat3 = Eigen::Matrix3d;

Mat3 RotationOf(const HalvardCamera& c) {
  Mat3 R;
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) R(r, k) = c.R[3 * r + k];
  return R;
}

// Solves t = -R C for C; the transpose serves as the inverse because R is a rotation.
Vec3 CentreOf(const HalvardCamera& c) {
  return -RotationOf(c).transpose() * Vec3(c.t[0], c.t[1], c.t[2]);
}

void SetPose(HalvardCamera& c, const Mat3& R, const Vec3& C) {
  // Uses the double R, before rounding, so CentreOf gives C back only to float precision.
  const Vec3 t = -R * C;
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) c.R[3 * r + k] = float(R(r, k));
    c.t[r] = float(t[r]);
  }
}

// Image position of X in camera c, in the camera's distortion form; false
// when X is not in front or outside the image.
bool Project(const HalvardCamera& c, int form, const HalvardPoint& X, double& x, double& y) {
  const Vec3 p = RotationOf(c) * Vec3(X.xyz[0], X.xyz[1], X.xyz[2]) +
                 Vec3(c.t[0], c.t[1], c.t[2]);
  if (p.z() <= 0) return false;
  const double xn = p.x() / p.z(), yn = p.y() / p.z();
  double s = 1.0;
  if (form == 1) s = 1.0 + c.k1 * (xn * xn + yn * yn);
  x = c.focal * xn * s;
  y = c.focal * yn * s;
  // The limit applies to the projection before the measurement form is inverted below. With focal
  // 1000 it is 800 pixels either side of the centre.
  if (std::fabs(x) > 0.8 * c.focal || std::fabs(y) > 0.8 * c.focal) return false;
  if (form == -1) {
    // The measurement m satisfies m (1 + k1 |m|^2) = projection.
    const double u = x, v = y;
    // Fixed-point iteration from m = projection, dividing by the factor at the last estimate. With
    // k1 = -1e-7 and u = 500, v = 0, d is 0.975 and x becomes 512.8, then about 513.5. It runs a
    // fixed number of steps and relies on k1 |m|^2 being small.
    for (int it = 0; it < 50; ++it) {
      const double d = 1.0 + c.k1 * (x * x + y * y);
      x = u / d;
      y = v / d;
    }
  }
  return true;
}

// Squared pixel distance between projection and measurement. Unlike Project it applies no depth or
// image limit, so every stored observation contributes to the mean.
double ObservationError(const HalvardCamera& c, int form, const HalvardPoint& X, float mx,
                        float my) {
  const Vec3 p = RotationOf(c) * Vec3(X.xyz[0], X.xyz[1], X.xyz[2]) +
                 Vec3(c.t[0], c.t[1], c.t[2]);
  const double xn = p.x() / p.z(), yn = p.y() / p.z();
  double u = c.focal * xn, v = c.focal * yn, ex, ey;
  if (form == 1) {
    const double s = 1.0 + c.k1 * (xn * xn + yn * yn);
    ex = u * s - mx;
    ey = v * s - my;
  } else if (form == -1) {
    // Measurement form: projection minus corrected measurement, taken back
    // into pixels of the measurement through the correction's derivative.
    const double h = double(mx) * mx + double(my) * my, s = 1.0 + c.k1 * h;
    // The correction m (1 + k1 |m|^2) has derivative s I + 2 k1 m m^T. Its inverse is (I - k m
    // m^T) / s, with s + 2 k1 h = 1 + 3 k1 h in the denominator of k, so no matrix has to be
    // solved.
    const double k = 2.0 * c.k1 / (1.0 + 3.0 * c.k1 * h);
    const double e0 = u - s * mx, e1 = v - s * my, me = mx * e0 + my * e1;
    ex = (e0 - k * mx * me) / s;
    ey = (e1 - k * my * me) / s;
  } else {
    ex = u - mx;
    ey = v - my;
  }
  return ex * ex + ey * ey;
}

// Draws a rotation vector whose length is the angle and whose direction is the axis. A zero vector
// has no axis, hence the early return before the division.
Mat3 SmallRotation(std::mt19937& rng, double sigma) {
  std::normal_distribution<double> n(0.0, sigma);
  const Vec3 w(n(rng), n(rng), n(rng));
  const double a = w.norm();
  if (a == 0) return Mat3::Identity();
  return Eigen::AngleAxisd(a, w / a).toRotationMatrix();
}

}  // namespace

SyntheticScene MakeSyntheticScene(const SyntheticOptions& o) {
  SyntheticScene s;
  s.distortion = o.distortion;
  std::mt19937 rng(o.seed);
  std::uniform_real_distribution<double> uni(-1.0, 1.0);
  std::normal_distribution<double> gauss(0.0, 1.0);
  const int n = std::max(1, o.cameras);
  // A full ring of 500 or more cameras, an arc of the same spacing for fewer.
  const double ringRadius = 50.0;
  // With 20 cameras the step is still 2 pi / 500, about 0.63 units along the circle, so neighbours
  // keep overlapping views.
  const double step = 2.0 * M_PI / std::max(n, 500);
  s.cameras.resize(size_t(n));
  for (int i = 0; i < n; ++i) {
    const double a = step * i;
    const Vec3 C(ringRadius * std::cos(a), ringRadius * std::sin(a), 0.3 * gauss(rng));
    const Vec3 forward =
        (SmallRotation(rng, 0.05) * Vec3(std::cos(a), std::sin(a), 0.0)).normalized();
    // Cross products give a right-handed frame without roll: forward (1, 0, 0) yields the rows (0,
    // 1, 0), (0, 0, 1) and (1, 0, 0).
    const Vec3 right = Vec3(0, 0, 1).cross(forward).normalized();
    Mat3 R;
    R.row(0) = right;
    R.row(1) = forward.cross(right);
    R.row(2) = forward;
    HalvardCamera& c = s.cameras[size_t(i)];
    c = HalvardCamera{};
    SetPose(c, R, C);
    c.focal = float(o.focal);
    c.k1 = float(o.k1);
    c.distortion = o.distortion;
  }
  const int views = std::min(o.viewsPerPoint, n);
  s.points.reserve(size_t(o.points));
  for (int j = 0; j < o.points; ++j) {
    // Spreads the points evenly over the cameras: point 100 of 400 with 20 cameras gets camera 5.
    // The product is taken in 64 bits because points times cameras can exceed an int.
    const int middle = int((int64_t(j) * n / std::max(1, o.points)) % n);
    const HalvardCamera& m = s.cameras[size_t(middle)];
    const Vec3 ray = RotationOf(m).transpose() * Vec3(0.5 * uni(rng), 0.5 * uni(rng), 1.0);
    // The ray has depth 1 in the middle camera, so the factor, 6 to 20, is the point's depth
    // there.
    const Vec3 X = CentreOf(m) + (13.0 + 7.0 * uni(rng)) * ray;
    HalvardPoint P{{float(X.x()), float(X.y()), float(X.z())}, 0.0f};
    const int pointId = int(s.points.size());
    s.points.push_back(P);
    // Nearest cameras first, until the point has its views.
    int taken = 0;
    // Offsets run 0, -1, 1, -2, 2 and so on. The bound v < n keeps a camera from being tried
    // twice, and the bound of 3 * views means a point may end with fewer views than requested.
    for (int v = 0; v < 3 * views && taken < views && v < n; ++v) {
      const int offset = (v % 2 == 0) ? v / 2 : -(v + 1) / 2;
      // The second modulo makes a negative index positive: -1 becomes n - 1. On a partial arc that
      // is the far end, and Project decides whether it sees the point.
      const int i = ((middle + offset) % n + n) % n;
      double x, y;
      if (!Project(s.cameras[size_t(i)], o.distortion, P, x, y)) continue;
      s.xy.push_back(float(x + o.noise * gauss(rng)));
      s.xy.push_back(float(y + o.noise * gauss(rng)));
      s.pointIndex.push_back(pointId);
      s.cameraIndex.push_back(i);
      ++taken;
    }
  }
  s.noiseFloor = MeanSquaredError(s);
  return s;
}

SyntheticScene MakeTableTopScene(const SyntheticOptions& o) {
  SyntheticScene s;
  s.distortion = o.distortion;
  std::mt19937 rng(o.seed);
  std::uniform_real_distribution<double> uni(-1.0, 1.0);
  std::normal_distribution<double> gauss(0.0, 1.0);
  // At least two cameras, since the spacing below divides by n - 1.
  const int n = std::max(2, o.cameras);
  s.cameras.resize(size_t(n));
  for (int i = 0; i < n; ++i) {
    const double along = 2.0 * i / (n - 1) - 1.0;
    const Vec3 C(along, 0.1 * gauss(rng), -3.0 + 0.05 * gauss(rng));
    // Looking down the +z axis, tilted by a few degrees.
    Mat3 R = SmallRotation(rng, 0.05);
    HalvardCamera& c = s.cameras[size_t(i)];
    c = HalvardCamera{};
    SetPose(c, R, C);
    c.focal = float(o.focal);
    c.k1 = float(o.k1);
    c.distortion = o.distortion;
  }
  for (int j = 0; j < o.points; ++j) {
    const HalvardPoint P{{float(2.2 * uni(rng)), float(1.2 * uni(rng)), float(0.03 * uni(rng))}, 0.0f};
    // Views are held back until their number is known, so a rejected point leaves no observations
    // and no gap in the point ids. The scene can therefore hold fewer points than requested.
    std::vector<float> xy;
    std::vector<int> seen;
    for (int i = 0; i < n; ++i) {
      double x, y;
      if (!Project(s.cameras[size_t(i)], o.distortion, P, x, y)) continue;
      if (std::fabs(x) > 320 || std::fabs(y) > 240) continue;
      xy.push_back(float(x + o.noise * gauss(rng)));
      xy.push_back(float(y + o.noise * gauss(rng)));
      seen.push_back(i);
    }
    if (seen.size() < 2) continue;
    const int pointId = int(s.points.size());
    s.points.push_back(P);
    s.xy.insert(s.xy.end(), xy.begin(), xy.end());
    for (int i : seen) {
      s.pointIndex.push_back(pointId);
      s.cameraIndex.push_back(i);
    }
  }
  s.noiseFloor = MeanSquaredError(s);
  return s;
}

void PerturbScene(SyntheticScene& s, double scale, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  for (HalvardCamera& c : s.cameras) {
    if (c.fixed != 0.0f) continue;
    // Turning from the left rotates the camera about its own centre, which is moved separately.
    // Both old values are read before SetPose overwrites them.
    const Mat3 R = SmallRotation(rng, 0.002 * scale) * RotationOf(c);
    const Vec3 C = CentreOf(c) + 0.02 * scale * Vec3(gauss(rng), gauss(rng), gauss(rng));
    SetPose(c, R, C);
    c.focal = float(c.focal * (1.0 + 0.02 * scale * gauss(rng)));
    c.k1 = 0.0f;
  }
  for (HalvardPoint& p : s.points) {
    for (float& v : p.xyz) v = float(v + 0.02 * scale * gauss(rng));
  }
}

double MeanSquaredError(const SyntheticScene& s) {
  const size_t count = s.pointIndex.size();
  if (count == 0) return 0.0;
  double sum = 0.0;
  for (size_t k = 0; k < count; ++k) {
    sum += ObservationError(s.cameras[size_t(s.cameraIndex[k])], s.distortion,
                            s.points[size_t(s.pointIndex[k])], s.xy[2 * k], s.xy[2 * k + 1]);
  }
  return sum / double(count);
}

// Matches cameras and points by index, so the estimate needs at least as many of each as the
// truth, in the same order.
double SimilarityAlignmentError(const SyntheticScene& estimate, const SyntheticScene& truth) {
  const size_t nc = truth.cameras.size(), np = truth.points.size();
  Eigen::Matrix3Xd a(3, nc + np), b(3, nc + np);
  for (size_t i = 0; i < nc; ++i) {
    a.col(Eigen::Index(i)) = CentreOf(estimate.cameras[i]);
    b.col(Eigen::Index(i)) = CentreOf(truth.cameras[i]);
  }
  for (size_t j = 0; j < np; ++j) {
    const float* e = estimate.points[j].xyz;
    const float* t = truth.points[j].xyz;
    a.col(Eigen::Index(nc + j)) = Vec3(e[0], e[1], e[2]);
    b.col(Eigen::Index(nc + j)) = Vec3(t[0], t[1], t[2]);
  }
  // The fit includes scale, because image observations alone fix a scene only up to rotation,
  // translation and scale.
  const Eigen::Matrix4d M = Eigen::umeyama(a, b, true);
  const Eigen::Matrix3Xd mapped = (M.topLeftCorner<3, 3>() * a).colwise() + M.topRightCorner<3, 1>();
  const double rms = std::sqrt((mapped - b).colwise().squaredNorm().mean());
  const Vec3 centre = b.rowwise().mean();
  // Root-mean-square distance of the truth from its centroid; dividing by it makes the result
  // unitless, so 0.01 is one percent of the scene size.
  const double size = std::sqrt((b.colwise() - centre).colwise().squaredNorm().mean());
  return rms / size;
}

}  // namespace torvel
