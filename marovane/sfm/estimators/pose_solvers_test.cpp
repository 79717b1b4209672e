#include "marovane/sfm/estimators/pose_solvers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "marovane/features/geometry/rotation_helpers.h"
#include "platform/random.h"

using namespace marovane;

namespace {

constexpr double kFocal = 800.0;

// P = diag(f, f, 1) [R | t] for an axis-angle rotation and translation.
std::vector<double> MakeCamera(const double* w, const double* t, double f) {
  double R[9];
  AxisAngleToRotation(w, R);
  std::vector<double> P(12);
  for (int r = 0; r < 3; ++r) {
    const double s = r < 2 ? f : 1.0;
    for (int k = 0; k < 3; ++k) P[size_t(4 * r + k)] = s * R[3 * r + k];
    P[size_t(4 * r + 3)] = s * t[r];
  }
  return P;
}

void Project(const std::vector<double>& P, const double* X, double* x) {
  const double z = P[8] * X[0] + P[9] * X[1] + P[10] * X[2] + P[11];
  x[0] = (P[0] * X[0] + P[1] * X[1] + P[2] * X[2] + P[3]) / z;
  x[1] = (P[4] * X[0] + P[5] * X[1] + P[6] * X[2] + P[7]) / z;
}

double Uniform(double lo, double hi) { return lo + (hi - lo) * platform::Rand15() / 32767.0; }

// Max difference of two cameras after scaling both to a unit last row,
// relative to the largest entry.
double CameraDistance(const double* a, const double* b) {
  const double na = std::sqrt(a[8] * a[8] + a[9] * a[9] + a[10] * a[10]);
  const double nb = std::sqrt(b[8] * b[8] + b[9] * b[9] + b[10] * b[10]);
  const double sa = a[11] < 0 ? -1 : 1, sb = b[11] < 0 ? -1 : 1;
  double worst = 0.0, largest = 0.0;
  for (int e = 0; e < 12; ++e) {
    worst = std::fmax(worst, std::fabs(sa * a[e] / na - sb * b[e] / nb));
    largest = std::fmax(largest, std::fabs(b[e] / nb));
  }
  return worst / largest;
}

// n correspondences of a known camera, the first `outliers` replaced by
// random image positions.
struct Correspondences {
  std::vector<double> camera, image, world;
};

Correspondences MakeCorrespondences(int n, int outliers, double noise) {
  const double w[3] = {0.1, -0.3, 0.2}, t[3] = {0.5, -0.2, 6.0};
  Correspondences c;
  c.camera = MakeCamera(w, t, kFocal);
  for (int i = 0; i < n; ++i) {
    const double X[3] = {Uniform(-3, 3), Uniform(-3, 3), Uniform(-2, 2)};
    double x[2];
    Project(c.camera, X, x);
    if (i < outliers) {
      x[0] = Uniform(-400, 400);
      x[1] = Uniform(-400, 400);
    } else {
      x[0] += Uniform(-noise, noise);
      x[1] += Uniform(-noise, noise);
    }
    c.world.insert(c.world.end(), X, X + 3);
    c.image.insert(c.image.end(), x, x + 2);
  }
  return c;
}

TEST(SolveP3P, RecoversAKnownPose) {
  platform::SeedRand15(1);
  for (int trial = 0; trial < 20; ++trial) {
    const Correspondences c = MakeCorrespondences(3, 0, 0.0);
    double poses[48];
    const int count = SolveP3P(c.world.data(), c.image.data(), kFocal, poses);
    ASSERT_GE(count, 1);
    double best = 1e9;
    for (int k = 0; k < count; ++k) best = std::fmin(best, CameraDistance(poses + 12 * k, c.camera.data()));
    EXPECT_LT(best, 1e-6) << trial;
  }
}

TEST(SolveP3P, DegenerateInputGivesNoPose) {
  const Correspondences c = MakeCorrespondences(3, 0, 0.0);
  double poses[48];
  std::vector<double> image = c.image;
  // The second image point on the ray of the first.
  image[2] = image[0] * 1.000001;
  image[3] = image[1] * 1.000001;
  EXPECT_EQ(SolveP3P(c.world.data(), image.data(), kFocal, poses), 0);
  std::vector<double> world = c.world;
  std::memcpy(&world[3], &world[0], 3 * sizeof(double));
  EXPECT_EQ(SolveP3P(world.data(), c.image.data(), kFocal, poses), 0);
  // A point that is not a number ends in no pose, not in an endless root search.
  world = c.world;
  world[7] = std::nan("");
  EXPECT_EQ(SolveP3P(world.data(), c.image.data(), kFocal, poses), 0);
}

// Both camera loops find the inliers among 30 % outliers.
TEST(RansacCameras, FindTheInliersAmongOutliers) {
  platform::SeedRand15(7);
  const int n = 200, outliers = 60;
  const Correspondences c = MakeCorrespondences(n, outliers, 0.2);
  for (int solver = 0; solver < 2; ++solver) {
    SCOPED_TRACE(solver == 0 ? "P3P" : "DLT");
    double camera[12] = {0};
    std::vector<unsigned char> mask(size_t(n), 7);
    const int inliers =
        solver == 0
            ? RansacP3P(c.image.data(), c.world.data(), n, camera, kFocal, 9.0, mask.data(), 0.99f)
            : RansacDlt6(c.image.data(), c.world.data(), n, camera, 9.0, mask.data(),
                         float(kFocal));
    int marked = 0, outliersMarked = 0;
    for (int i = 0; i < n; ++i) {
      ASSERT_LE(mask[size_t(i)], 1);
      marked += mask[size_t(i)];
      outliersMarked += i < outliers && mask[size_t(i)];
    }
    EXPECT_EQ(marked, inliers);
    EXPECT_GE(inliers - outliersMarked, (n - outliers) * 95 / 100);
    EXPECT_LE(outliersMarked, 1);
    EXPECT_LT(CameraDistance(camera, c.camera.data()), 1e-2);
  }
}

// Many correspondences and no consistent camera: the best inlier ratio is so
// small that 1 - w^6 rounds to 1. The estimate is then unbounded, so every
// one of the 1000 iterations runs.
TEST(RansacCameras, TinyInlierRatioKeepsTheFullLimit) {
  platform::SeedRand15(5);
  const int n = 4000;
  std::vector<double> image, world;
  for (int i = 0; i < n; ++i) {
    image.push_back(Uniform(-500, 500));
    image.push_back(Uniform(-500, 500));
    world.push_back(Uniform(-5, 5));
    world.push_back(Uniform(-5, 5));
    world.push_back(Uniform(15, 25));
  }
  double camera[12];
  testing::internal::CaptureStdout();
  RansacDlt6(image.data(), world.data(), n, camera, 1.0, nullptr, float(kFocal));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" inliers, 1000 iteration\r\n"), std::string::npos) << out;
}

TEST(RansacCameras, TooFewCorrespondences) {
  const Correspondences c = MakeCorrespondences(6, 0, 0.0);
  double camera[12] = {0};
  EXPECT_EQ(RansacP3P(c.image.data(), c.world.data(), 2, camera, kFocal, 4.0, nullptr, 0.99f), 0);
  EXPECT_EQ(RansacDlt6(c.image.data(), c.world.data(), 5, camera, 4.0, nullptr, float(kFocal)), 0);
  // Exactly six inliers are too few for the DLT loop.
  EXPECT_EQ(RansacDlt6(c.image.data(), c.world.data(), 6, camera, 4.0, nullptr, float(kFocal)), 0);
}

std::vector<double> RandomPoints(int n, int dim) {
  std::vector<double> p;
  for (int i = 0; i < n * dim; ++i) p.push_back(Uniform(-5, 5));
  return p;
}

TEST(EstimateSimilarity3D, ExactAndMirroredSets) {
  platform::SeedRand15(3);
  const int n = 12;
  const std::vector<double> A = RandomPoints(n, 3);
  const double w[3] = {0.4, 0.1, -0.7}, t[3] = {3, -2, 1}, scale = 2.5;
  double R[9];
  AxisAngleToRotation(w, R);
  std::vector<double> B;
  for (int i = 0; i < n; ++i) {
    for (int r = 0; r < 3; ++r) {
      B.push_back(scale * (R[3 * r] * A[size_t(3 * i)] + R[3 * r + 1] * A[size_t(3 * i + 1)] +
                           R[3 * r + 2] * A[size_t(3 * i + 2)]) + t[r]);
    }
  }
  std::vector<double> a = A, b = B;
  double s, Rf[9], tf[3];
  ASSERT_EQ(EstimateSimilarity3D(a.data(), b.data(), n, &s, Rf, tf), 1);
  EXPECT_NEAR(s, scale, 1e-9);
  for (int e = 0; e < 9; ++e) EXPECT_NEAR(Rf[e], R[e], 1e-9);
  for (int e = 0; e < 3; ++e) EXPECT_NEAR(tf[e], t[e], 1e-8);

  // A mirror image still gets a proper rotation.
  b = A;
  for (int i = 0; i < n; ++i) b[size_t(3 * i)] = -b[size_t(3 * i)];
  a = A;
  ASSERT_EQ(EstimateSimilarity3D(a.data(), b.data(), n, &s, Rf, tf), 1);
  const double m[16] = {Rf[0], Rf[1], Rf[2], 0, Rf[3], Rf[4], Rf[5], 0, Rf[6], Rf[7], Rf[8], 0};
  EXPECT_NEAR(Determinant3x3(m), 1.0, 1e-9);
  EXPECT_GT(s, 0.0);

  // No spread: failure rather than a matrix of NaNs.
  std::vector<double> same(size_t(3 * n), 1.0);
  a = same;
  b = B;
  EXPECT_EQ(EstimateSimilarity3D(a.data(), b.data(), n, &s, Rf, tf), 0);
  double M[16];
  a = A;
  EXPECT_EQ(EstimateSimilarityMatrix3D(a.data(), b.data(), 2, M), 0);
}

TEST(EstimateSimilarity2D, ExactAndMirroredSets) {
  platform::SeedRand15(5);
  const int n = 10;
  const std::vector<double> A = RandomPoints(n, 2);
  const double angle = 0.8, scale = 0.7, t[2] = {4, -1};
  const double c = std::cos(angle), sn = std::sin(angle);
  std::vector<double> B, mirrored;
  for (int i = 0; i < n; ++i) {
    const double x = A[size_t(2 * i)], y = A[size_t(2 * i + 1)];
    B.push_back(scale * (c * x - sn * y) + t[0]);
    B.push_back(scale * (sn * x + c * y) + t[1]);
    mirrored.push_back(-x);
    mirrored.push_back(y);
  }
  std::vector<double> a = A, b = B;
  double M[9];
  ASSERT_EQ(EstimateSimilarity2D(a.data(), b.data(), n, M), n);
  const double want[9] = {scale * c, -scale * sn, t[0], scale * sn, scale * c, t[1], 0, 0, 1};
  for (int e = 0; e < 9; ++e) EXPECT_NEAR(M[e], want[e], 1e-9);

  a = A;
  b = mirrored;
  ASSERT_EQ(EstimateSimilarity2D(a.data(), b.data(), n, M), n);
  EXPECT_GE(M[0] * M[4] - M[1] * M[3], 0.0);

  std::vector<double> same(size_t(2 * n), 3.0);
  a = same;
  b = B;
  EXPECT_EQ(EstimateSimilarity2D(a.data(), b.data(), n, M), 0);
}

TEST(RansacPlane, FindsThePlaneAndHonoursExclusions) {
  platform::SeedRand15(9);
  const double normal[3] = {0.0, 0.6, 0.8};
  std::vector<float> storage;
  const int n = 40, offPlane = 10;
  for (int i = 0; i < n; ++i) {
    const double u = Uniform(-5, 5), v = Uniform(-5, 5);
    // Points u (1, 0, 0) + v (0, 0.8, -0.6) + 2 normal, the first few lifted off.
    const double lift = i < offPlane ? Uniform(1, 3) : 0.0;
    storage.push_back(float(u));
    storage.push_back(float(0.8 * v + (2 + lift) * normal[1]));
    storage.push_back(float(-0.6 * v + (2 + lift) * normal[2]));
  }
  std::vector<const float*> points;
  for (int i = 0; i < n; ++i) points.push_back(&storage[size_t(3 * i)]);
  double plane[4];
  EXPECT_EQ(RansacPlane(points.data(), n, plane, 0.01, nullptr), n - offPlane);
  const double sign = plane[3] < 0 ? 1.0 : -1.0;
  EXPECT_NEAR(sign * plane[1], 0.6, 1e-4);
  EXPECT_NEAR(sign * plane[2], 0.8, 1e-4);
  EXPECT_NEAR(sign * plane[3], -2.0, 1e-4);

  // All on the plane: every point is an inlier.
  EXPECT_EQ(RansacPlane(points.data() + offPlane, n - offPlane, plane, 0.01, nullptr), n - offPlane);

  std::vector<int> excluded(size_t(n), 0);
  for (int i = offPlane; i < offPlane + 5; ++i) excluded[size_t(i)] = 1;
  EXPECT_EQ(RansacPlane(points.data(), n, plane, 0.01, excluded.data()), n - offPlane - 5);
  std::fill(excluded.begin(), excluded.end(), 1);
  excluded[0] = excluded[1] = 0;
  EXPECT_EQ(RansacPlane(points.data(), n, plane, 0.01, excluded.data()), 0);

  const double collinear[9] = {0, 0, 0, 1, 1, 1, 2, 2, 2};
  EXPECT_EQ(PlaneFromThreePoints(plane, collinear), 0);
}

// The sampling rule, seen through the plane's orientation: with every point on
// z = 0 along a circle in index order, the first sample's plane is kept, and
// its normal is +z exactly when the sample runs counter-clockwise. A sample
// with a repeated index is drawn again whole; above 32767 points an index is
// (rand * 32767 + rand) mod n, the first draw the high part.
TEST(RansacPlane, SamplesByTheIndexRule) {
  auto index = [](int n) {
    if (n <= 32767) return platform::Rand15() % n;
    const int high = platform::Rand15();
    return (high * 32767 + platform::Rand15()) % n;
  };
  const struct {
    int n, seeds;
  } cases[] = {{5, 64}, {33000, 8}};
  for (const auto& c : cases) {
    const int n = c.n;
    std::vector<float> storage;
    for (int i = 0; i < n; ++i) {
      const double a = 6.283185307179586 * i / n;
      storage.insert(storage.end(), {float(100 * std::cos(a)), float(100 * std::sin(a)), 0.0f});
    }
    std::vector<const float*> points;
    for (int i = 0; i < n; ++i) points.push_back(&storage[size_t(3 * i)]);
    for (uint32_t seed = 12345; seed < 12345 + 7919u * uint32_t(c.seeds); seed += 7919) {
      SCOPED_TRACE(testing::Message() << n << " points, seed " << seed);
      platform::SeedRand15(seed);
      int s[3];
      do {
        for (int& v : s) v = index(n);
      } while (s[0] == s[1] || s[1] == s[2] || s[0] == s[2]);
      double corners[9], want[4];
      for (int k = 0; k < 9; ++k) corners[k] = points[size_t(s[k / 3])][k % 3];
      ASSERT_EQ(PlaneFromThreePoints(want, corners), 1);
      platform::SeedRand15(seed);
      double plane[4];
      ASSERT_EQ(RansacPlane(points.data(), n, plane, 0.01, nullptr), n);
      EXPECT_EQ(plane[2], want[2]);
    }
  }
}

}  // namespace

namespace {

// Exact data: every sample is all-inlier, so the adaptive limit is its floor.
TEST(RansacCameras, ExactDataStopsAtTheIterationFloor) {
  platform::SeedRand15(11);
  const Correspondences c = MakeCorrespondences(50, 0, 0.0);
  double camera[12];
  testing::internal::CaptureStdout();
  EXPECT_EQ(RansacP3P(c.image.data(), c.world.data(), 50, camera, kFocal, 1.0, nullptr, 0.99f), 50);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "RANSAC P3P... 50 inliers, 10 iteration\r\n");
}

}  // namespace
