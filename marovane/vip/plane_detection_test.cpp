#include "marovane/vip/plane_detection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "marovane/features/testing/temp_folder.h"
#include "marovane/vip/testing/vip_test_scene.h"
#include "platform/random.h"

namespace marovane {
namespace {

double Dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

class PlaneDetectionTest : public ::testing::Test {
 protected:
  TempFolder folder{"mv_vip_"};
  LogLines log;

  void Load(const VipTestScene& scene, Image3D& image, int step = 1) {
    VipWriteOptions options;
    options.step = step;
    const std::string photo = scene.Write(folder.path(), options);
    ASSERT_TRUE(image.LoadDepthModel(photo.c_str(), false, true));
  }
};

TEST_F(PlaneDetectionTest, RoomCornerGivesTwoWallsAndAFloor) {
  const VipTestScene scene = VipTestScene::RoomCorner(640, 480);
  Image3D image(nullptr);
  Load(scene, image);
  for (int i = 0; i < image.depthGrid.height; i += 16)
    for (int j = 0; j < image.depthGrid.width; j += 16) ASSERT_NE(image.depthGrid[i][j], 0) << "the scene fills the photo";
  platform::SeedRand15(11);
  std::vector<Plane3D> planes;
  double t = 0;
  EXPECT_EQ(DetectPlanes({&image}, planes, &t), 0);
  EXPECT_FLOAT_EQ(static_cast<float>(t), (image.maxDepth - image.minDepth) * 0.0066666668f);
  ASSERT_EQ(planes.size(), 3u) << log.text();
  // Facing away from the camera: the left wall's normal is -x, the back
  // wall's +z and the floor's +y (image-down).
  const double truth[3][3] = {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
  const double* view = image.camera.R + 6;
  bool found[3] = {false, false, false};
  for (const Plane3D& plane : planes) {
    int best = 0;
    for (int k = 1; k < 3; ++k) {
      if (Dot(plane.normal, truth[k]) > Dot(plane.normal, truth[best])) best = k;
    }
    found[best] = true;
    EXPECT_GT(Dot(plane.normal, truth[best]), std::cos(M_PI / 180)) << best;
    EXPECT_GE(Dot(plane.normal, view), 0);
    EXPECT_NEAR(Dot(plane.u, plane.normal), 0, 1e-9);
    EXPECT_NEAR(Dot(plane.u, plane.v), 0, 1e-9);
    EXPECT_GE(plane.support, 1000);
    EXPECT_DOUBLE_EQ(plane.offsetN, -Dot(plane.origin, plane.normal));
    EXPECT_DOUBLE_EQ(plane.minU, -plane.maxU);
    if (best == 2) {
      EXPECT_GT(Dot(plane.normal, image.camera.R + 3), 0.95);
    }
  }
  EXPECT_TRUE(found[0] && found[1] && found[2]);
  EXPECT_TRUE(log.Has("depth t/max/dt: "));
  EXPECT_TRUE(log.Has("plane detected ["));
}

// A 45 x 45 grid whose 44 x 44 sampled cells hold a band of 880 points of
// the plane z = 5 (20 in every row and column, 44 columns over 64 bins, so
// that its histograms are dense without gaps) and random points elsewhere.
void BandAndNoise(Image3D& image, bool withBand) {
  image.depthGrid.AllocateFilled(45, 45, 0);
  image.pointGrid.AllocateFilled(3 * 45, 45, Image3D::kNoPoint);
  platform::SeedRand15(9);
  for (int r = 1; r < 45; ++r) {
    for (int c = 1; c < 45; ++c) {
      const bool band = withBand && (c - r + 44) % 44 < 20;
      const float d = band ? 5.0f : 2 + 6 * platform::Rand15() / 32767.0f;
      image.depthGrid[r][c] = d;
      float* p = image.pointGrid[r] + 3 * c;
      p[0] = 0.1f * c;
      p[1] = 0.1f * r;
      p[2] = d;
    }
  }
  image.maxDepth = 8;
  image.minDepth = 2;
}

TEST_F(PlaneDetectionTest, SupportFallsToAQuarterOnceWhenFewCellsAreSampled) {
  // 1936 samples: the first search finds the band's 880, below 1000, and
  // goes on with 250; the band is kept.
  Image3D image(nullptr);
  BandAndNoise(image, true);
  platform::SeedRand15(5);
  std::vector<Plane3D> planes;
  double t;
  DetectPlanes({&image}, planes, &t);
  ASSERT_EQ(planes.size(), 1u) << log.text();
  EXPECT_GE(planes[0].support, 870);
  EXPECT_LT(planes[0].support, 1000);  // with the noise points near the plane
  EXPECT_GT(planes[0].normal[2], 0.9999);
  // Random points only: nothing reaches 250 either.
  BandAndNoise(image, false);
  DetectPlanes({&image}, planes, &t);
  EXPECT_TRUE(planes.empty());
}

// A side x side grid whose sampled cells (rows and columns 1 .. side - 1)
// take the given points in order, their z as depth; the rest have none.
void SampleGridOf(Image3D& image, int side, const std::vector<std::array<float, 3>>& points) {
  image.depthGrid.AllocateFilled(side, side, 0);
  image.pointGrid.AllocateFilled(3 * side, side, Image3D::kNoPoint);
  size_t next = 0;
  for (int r = 1; r < side && next < points.size(); ++r) {
    for (int c = 1; c < side && next < points.size(); ++c, ++next) {
      std::copy(points[next].begin(), points[next].end(), image.pointGrid[r] + 3 * c);
      image.depthGrid[r][c] = points[next][2];
    }
  }
}

TEST_F(PlaneDetectionTest, AKeptPlaneBelowTheFinalSupportIsRemoved) {
  // On z = 5, a dense patch of 220 samples and 150 scattered ones: the
  // search finds 370 (below 1000: it goes on with 250), the extent is
  // clipped to the patch, and the plane is kept with about 222 (above
  // 125) only to be removed at the end, below 250.
  std::vector<std::array<float, 3>> points;
  for (int i = 0; i < 22; ++i)
    for (int j = 0; j < 10; ++j) points.push_back({0.01f * i, 0.01f * j, 5});
  for (int i = 0; i < 15; ++i)
    for (int j = 0; j < 10; ++j) points.push_back({0.3f * i, 0.4f * j, 5});
  platform::SeedRand15(17);
  while (points.size() < 32 * 32) {
    const float z = 2 + 2 * platform::Rand15() / 32767.0f;
    points.push_back({4 * platform::Rand15() / 32767.0f, 4 * platform::Rand15() / 32767.0f,
                      platform::Rand15() % 2 ? z : z + 4});  // away from the plane
  }
  Image3D image(nullptr);
  SampleGridOf(image, 33, points);
  image.maxDepth = 8;
  image.minDepth = 2;
  platform::SeedRand15(6);
  std::vector<Plane3D> planes;
  double t;
  DetectPlanes({&image}, planes, &t);
  EXPECT_TRUE(log.Has("plane detected [22")) << log.text();
  EXPECT_TRUE(planes.empty());
}

TEST_F(PlaneDetectionTest, DepthsAtTheCutOffAreNeverSampled) {
  // A near wall at depth 5 on the left, a far one at 10 (the largest
  // depth, beyond the 97.5 % cut-off) on the right.
  VipTestScene scene = VipTestScene::FrontalWall(160, 120, 100, 5);
  scene.rectangles = {{{-5, -5, 5}, {5, 0, 0}, {0, 10, 0}, 0.25, 1}, {{0, -8, 10}, {10, 0, 0}, {0, 16, 0}, 0.25, 2}};
  Image3D image(nullptr);
  Load(scene, image);
  EXPECT_FLOAT_EQ(image.maxDepth, 10);
  platform::SeedRand15(3);
  std::vector<Plane3D> planes;
  double t;
  DetectPlanes({&image}, planes, &t);
  ASSERT_EQ(planes.size(), 1u);
  EXPECT_GT(planes[0].normal[2], 0.9999);
  EXPECT_NEAR(planes[0].origin[2] - image.origin[2], 5, 1e-3);
}

TEST(PlaneFrameTest, NormalsFaceAwayAndNearlyVerticalPlanesBecomeVertical) {
  struct Case {
    double normal[3];
    double expected[3];
  };
  const double s = std::sqrt(0.05 * 0.05 + 1);
  const Case cases[] = {{{0.05, 0.05, -1}, {-0.05 / s, 0, 1 / s}},  // towards the camera, nearly vertical
                        {{0, -1, 0.01}, {0, 1, -0.01}},              // a floor with its normal up
                        {{0, 0.6, 0.8}, {0, 0.6, 0.8}}};             // left alone
  const double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (const Case& c : cases) {
    Plane3D plane;
    std::copy(c.normal, c.normal + 3, plane.normal);
    VipTestScene::Normalise(plane.normal);
    std::vector<double> points;
    for (int k = 0; k < 400; ++k) points.insert(points.end(), {k % 20 * 0.1, k / 20 * 0.1, 0.05 * (k % 7)});
    ASSERT_TRUE(FitPlaneFrame(points, plane, R, {}));
    double length = std::sqrt(Dot(c.expected, c.expected));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(plane.normal[k], c.expected[k] / length, 1e-12) << k;
    EXPECT_NEAR(Dot(plane.u, plane.u), 1, 1e-12);
    EXPECT_NEAR(Dot(plane.u, plane.normal), 0, 1e-12);
    EXPECT_NEAR(Dot(plane.v, plane.normal), 0, 1e-12);
    EXPECT_LE(plane.minU, plane.maxU);
  }
  // All flagged points in one place: no histogram, the search ends.
  Plane3D plane;
  plane.normal[2] = 1;
  std::vector<double> same(300, 0.5);
  EXPECT_FALSE(FitPlaneFrame(same, plane, R, {}));
  // Unflagged points do not count towards the extent.
  std::vector<double> points = {0, 0, 0, 1, 1, 0, 50, 50, 0};
  ASSERT_TRUE(FitPlaneFrame(points, plane, R, {1, 1, 0}));
  EXPECT_NEAR(plane.maxU - plane.minU, 1, 1e-12);
}

TEST(PlaneFrameTest, AGapOfThreeBinsAlongVSplitsTheExtent) {
  // Plane z = 0 seen frontally: u = x, v = y, 64 bins of 1 over [0, 64].
  // Dense v bins 1-20 and 24-40 (40 points each) with three empty between:
  // along v (maximum gap 2) the larger run alone is kept.
  std::vector<double> points = {0, 0, 0, 64, 64, 0};
  for (int b = 1; b <= 40; ++b) {
    if (b > 20 && b < 24) continue;
    for (int k = 0; k < 40; ++k) points.insert(points.end(), {0.8 + 1.6 * k, b + 0.5, 0});
  }
  Plane3D plane;
  plane.normal[2] = 1;
  const double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  ASSERT_TRUE(FitPlaneFrame(points, plane, R, {}));
  EXPECT_DOUBLE_EQ(plane.minV, 0);
  EXPECT_DOUBLE_EQ(plane.maxV, 22) << "one bin past the first run";
}

TEST(DensestHistogramSegmentTest, Cases) {
  struct Run {
    int first, last, value;
  };
  struct Case {
    const char* name;
    std::vector<Run> runs;
    int maxGap;
    int total, lo, hi;
  };
  const Case cases[] = {
      {"runs 1-10 and 20-30 joined across a gap of 9", {{1, 10, 30}, {20, 30, 30}}, 22, 630, 0, 32},
      {"the same apart: the larger wins", {{1, 10, 30}, {20, 30, 30}}, 2, 330, 19, 32},
      {"a tie keeps the earlier", {{1, 10, 30}, {20, 29, 30}}, 2, 300, 0, 12},
      {"a gap wider than 1.5 runs", {{1, 2, 30}, {10, 11, 30}}, 22, 60, 0, 4},
      {"no dense bin", {{1, 64, 19}}, 22, 0, -7, -7},
      {"a run ending at bin 64", {{60, 64, 25}}, 22, 125, 59, 66},
      {"bin 0 is never dense", {{0, 0, 500}, {5, 6, 20}}, 22, 40, 4, 8}};
  for (const Case& c : cases) {
    int values[66] = {};
    for (const Run& r : c.runs)
      for (int b = r.first; b <= r.last; ++b) values[b] = r.value;
    int lo = -7, hi = -7;
    EXPECT_EQ(DensestHistogramSegment(values, 64, 20, c.maxGap, &lo, &hi), c.total) << c.name;
    EXPECT_EQ(lo, c.lo) << c.name;
    EXPECT_EQ(hi, c.hi) << c.name;
  }
}

}  // namespace
}  // namespace marovane
