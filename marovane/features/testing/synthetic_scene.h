// Test and benchmark support: a synthetic two-view scene with known pose,
// random numbers from the 15-bit generator and random descriptors. Not part
// of the library; included by *_test.cpp and bench programs only.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "marovane/features/geometry/matrix2d.h"
#include "platform/random.h"

namespace marovane {

namespace pairtest {

inline double Uniform(double low, double high) {
  return low + (high - low) * platform::Rand15() / 32767.0;
}

inline void RotationFromAngles(double ax, double ay, double az, double* R) {
  const double cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay),
               cz = std::cos(az), sz = std::sin(az);
  const double Rx[9] = {1, 0, 0, 0, cx, -sx, 0, sx, cx};
  const double Ry[9] = {cy, 0, sy, 0, 1, 0, -sy, 0, cy};
  const double Rz[9] = {cz, -sz, 0, sz, cz, 0, 0, 0, 1};
  double t[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      t[3 * r + c] = 0;
      for (int k = 0; k < 3; ++k) t[3 * r + c] += Ry[3 * r + k] * Rx[3 * k + c];
    }
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      R[3 * r + c] = 0;
      for (int k = 0; k < 3; ++k) R[3 * r + c] += Rz[3 * r + k] * t[3 * k + c];
    }
}

// Two views of a point cloud: camera 1 = [I | 0], camera 2 = [R | t], both
// with focal f and the principal point at the image centre. Feature k of
// each image is the projection of point k for k < inliers; the rest of the
// putative matches pair random locations.
struct TwoViewScene {
  double R[9];
  double t[3];
  int inliers = 0;
  int outliers = 0;
  std::vector<double> points3d;

  // View: a FakeImage or a SceneView.
  template <class View>
  void Build(View& one, View& two, int inlierCount, int outlierCount, double noise,
             bool planar = false) {
    inliers = inlierCount;
    outliers = outlierCount;
    RotationFromAngles(0.05, -0.2, 0.03, R);
    const double tn[3] = {-0.9, 0.1, 0.2};
    const double len = std::sqrt(tn[0] * tn[0] + tn[1] * tn[1] + tn[2] * tn[2]);
    for (int i = 0; i < 3; ++i) t[i] = tn[i] / len;
    const int n = inlierCount + outlierCount;
    one.SetFeatures(n);
    two.SetFeatures(n);
    points3d.clear();
    for (int k = 0; k < inlierCount;) {
      double X[3] = {Uniform(-2, 2), Uniform(-1.5, 1.5), planar ? 6.0 : Uniform(4, 8)};
      if (planar) X[2] = 6.0 + 0.2 * X[0];
      const double X2[3] = {R[0] * X[0] + R[1] * X[1] + R[2] * X[2] + t[0],
                            R[3] * X[0] + R[4] * X[1] + R[5] * X[2] + t[1],
                            R[6] * X[0] + R[7] * X[1] + R[8] * X[2] + t[2]};
      const float u1 = static_cast<float>(one.focal * X[0] / X[2] + one.width / 2.0 + Uniform(-noise, noise));
      const float v1 = static_cast<float>(one.focal * X[1] / X[2] + one.height / 2.0 + Uniform(-noise, noise));
      const float u2 = static_cast<float>(two.focal * X2[0] / X2[2] + two.width / 2.0 + Uniform(-noise, noise));
      const float v2 = static_cast<float>(two.focal * X2[1] / X2[2] + two.height / 2.0 + Uniform(-noise, noise));
      if (X2[2] <= 0 || u1 < 0 || u1 >= one.width || v1 < 0 || v1 >= one.height || u2 < 0 ||
          u2 >= two.width || v2 < 0 || v2 >= two.height) {
        continue;
      }
      one.locations[k][0] = u1;
      one.locations[k][1] = v1;
      two.locations[k][0] = u2;
      two.locations[k][1] = v2;
      points3d.insert(points3d.end(), X, X + 3);
      ++k;
    }
    for (int k = inlierCount; k < n; ++k) {
      one.locations[k][0] = static_cast<float>(Uniform(0, one.width - 1));
      one.locations[k][1] = static_cast<float>(Uniform(0, one.height - 1));
      two.locations[k][0] = static_cast<float>(Uniform(0, two.width - 1));
      two.locations[k][1] = static_cast<float>(Uniform(0, two.height - 1));
    }
  }

  // Putative matches k <-> k for every feature.
  template <class Pair>
  static void MatchIdentity(Pair& pair, int n) {
    pair.putative.Allocate(n, 2);
    for (int k = 0; k < n; ++k) pair.putative[0][k] = pair.putative[1][k] = k;
    pair.putativeCount = n;
  }
};

// count descriptors of about length 512 from the generator.
inline void RandomDescriptors(ByteMatrix& out, int count) {
  out.Allocate(128, count);
  for (int i = 0; i < count; ++i) {
    double sum = 0;
    std::vector<double> v(128);
    for (double& x : v) {
      x = platform::Rand15() % 64;
      x = x * x;
      sum += x * x;
    }
    const double scale = 512.0 / std::sqrt(std::max(sum, 1.0));
    for (int j = 0; j < 128; ++j) out[i][j] = static_cast<uint8_t>(std::min(255.0, v[j] * scale));
  }
}


// The locations of one view of a TwoViewScene, without an image.
struct SceneView {
  int width = 640;
  int height = 480;
  float focal = 500.0f;
  FloatMatrix locations;  // 5 columns

  void SetFeatures(int count) {
    locations.AllocateFilled(5, count, 0.0f);
    for (int i = 0; i < count; ++i) locations[i][3] = 2.0f;
  }
};

}  // namespace pairtest

}  // namespace marovane
