/*
 * Checks plane rectification against values worked out independently: hand-made pinhole
 * projections, a scene's own texture, and rays from a camera centre. MakeImage gives a grey photo
 * with a known camera and MakePlane a plane of chosen frame and extent, so expected resolutions
 * and pixels follow from focal length over depth. Further tests cover border masking, rejected
 * planes, equal output at different thread counts, and the homography between random planes.
 */
#include "marovane/vip/plane_rectification.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "marovane/features/base/view_settings.h"
#include "marovane/features/testing/null_gl_surface.h"
#include "marovane/features/testing/temp_folder.h"
#include "marovane/vip/testing/vip_test_scene.h"
#include "platform/random.h"

namespace marovane {
namespace {

// A plane through centre with the given frame and extent.
Plane3D MakePlane(const double* centre, const double* u, const double* v, double halfU, double halfV) {
  Plane3D plane;
  double n[3];
  // The normal is u x v, so the order of the two axes decides which way it points.
  VipTestScene::Cross(u, v, n);
  for (int k = 0; k < 3; ++k) {
    plane.origin[k] = centre[k];
    plane.u[k] = u[k];
    plane.v[k] = v[k];
    plane.normal[k] = n[k];
  }
  // The extent is symmetric about the centre, which is also the origin of the plane's coordinates.
  plane.minU = -halfU;
  plane.maxU = halfU;
  plane.minV = -halfV;
  plane.maxV = halfV;
  plane.UpdateOffsets();
  return plane;
}

// An image with a camera at the origin looking along +z and a grey photo.
void MakeImage(Image3D& image, int width, int height, double focal) {
  image.SetPath("/nowhere/photo.ppm");
  // Both sizes are needed: RectifyPlane takes the photo area from PhotoINFO, while
  // RenderPlaneImage samples by the size in BitmapRGBI.
  image.PhotoINFO::SetSize(width, height);
  image.BitmapRGBI::Allocate(width, height, 24);
  std::memset(image.pixels, 128, static_cast<size_t>(width) * height * 3);
  // The principal point is the image centre, so a point on the z axis projects to (width / 2,
  // height / 2).
  const double K[9] = {focal, 0, width / 2.0, 0, focal, height / 2.0, 0, 0, 1};
  const double Rt[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  image.camera.SetFromKRt(K, Rt);
}

class RectificationTest : public ::testing::Test {
 protected:
  // Collects the logged lines, so a test can look for a warning; Reset drops what came before.
  LogLines log;
  const double x_[3] = {1, 0, 0}, y_[3] = {0, 1, 0}, z_[3] = {0, 0, 1};
};

TEST_F(RectificationTest, ResolutionFollowsTheProjectedCentreLines) {
  Image3D image(nullptr);
  MakeImage(image, 1000, 800, 1000);
  // 2 units wide at depth 5 span 400 pixels.
  const double centre[3] = {0, 0, 5};
  double s = 0;
  std::unique_ptr<BasicImage> wall(image.RectifyPlane(MakePlane(centre, x_, y_, 1, 0.5), &s, 0));
  // Both centre lines give 1000 / 5 = 200 pixels a unit; the area bound, 1.7 times that, does not
  // bite.
  EXPECT_NEAR(s, 200, 1e-9);
  ASSERT_TRUE(wall);
  EXPECT_EQ(wall->PhotoINFO::width, 400);
  EXPECT_EQ(wall->PhotoINFO::height, 200);
  EXPECT_FALSE(wall->pixels) << "without a window the rectified pixels go";

  // A floor 1 below the camera from depth 4 to 6: half the smaller density.
  const double floorCentre[3] = {0, 1, 5}, back[3] = {0, 0, 1};
  const Plane3D floor = MakePlane(floorCentre, x_, back, 1, 1);
  // The floor's normal is x cross z = (0, -1, 0), parallel to the camera's y axis, so the branch
  // for floors and ceilings is taken.
  double p[4][2];
  const double points[4][3] = {{-1, 1, 5}, {1, 1, 5}, {0, 1, 4}, {0, 1, 6}};
  for (int k = 0; k < 4; ++k) {
    p[k][0] = 1000 * points[k][0] / points[k][2] + 500;
    p[k][1] = 1000 * points[k][1] / points[k][2] + 400;
  }
  // su is 400 / 2 = 200. The other line runs from y = 650 to about 566.7, so sv is about 41.7 and
  // the expected s about 20.8.
  const double su = PointDistance2D(p[0], p[1]) / 2, sv = PointDistance2D(p[2], p[3]) / 2;
  std::unique_ptr<BasicImage> rectified(image.RectifyPlane(floor, &s, 0));
  EXPECT_NEAR(s, 0.5 * std::min(su, sv), 1e-9);
}

TEST_F(RectificationTest, AStronglySlantedWallIsBoundByItsProjectedArea) {
  Image3D image(nullptr);
  MakeImage(image, 1000, 800, 1000);
  // Receding at about 72 degrees, its near side left: a trapezoid whose
  // centre lines give far more pixels a unit than its area does.
  const double centre[3] = {0, 0.2, 5}, u[3] = {0.3 / std::sqrt(1.0009), 0, 0.954 / std::sqrt(1.0009)};
  const Plane3D wall = MakePlane(centre, u, y_, 1, 0.5);
  // Repeats the camera of MakeImage by hand, so the expected value does not come from
  // PlaneProjection.
  auto project = [&](double a, double b, double* xy) {
    double X[3];
    for (int k = 0; k < 3; ++k) X[k] = centre[k] + a * u[k] + b * y_[k];
    xy[0] = 1000 * X[0] / X[2] + 500;
    xy[1] = 1000 * X[1] / X[2] + 400;
  };
  double p[8][2];
  // The same point order as in ChooseResolution: four corners, then the ends of both centre lines.
  const double at[8][2] = {{-1, -0.5}, {1, -0.5}, {1, 0.5}, {-1, 0.5}, {-1, 0}, {1, 0}, {0, -0.5}, {0, 0.5}};
  for (int k = 0; k < 8; ++k) project(at[k][0], at[k][1], p[k]);
  const double width = 2, height = 1;
  const double centreLines = std::max(PointDistance2D(p[5], p[4]) / width, PointDistance2D(p[7], p[6]) / height);
  const double d1 = PointDistance2D(p[0], p[1]), d2 = PointDistance2D(p[1], p[2]), d3 = PointDistance2D(p[2], p[3]);
  const double d4 = PointDistance2D(p[3], p[0]), e = PointDistance2D(p[0], p[2]);
  const double h = (d1 + d2 + e) / 2, l = (d3 + d4 + e) / 2;
  // Heron's formula for both triangles, the second with h as its first factor.
  const double a1 = std::sqrt(h * (h - d1) * (h - d2) * (h - e));
  const double a2 = std::sqrt(h * (l - d3) * (l - d4) * (l - e));
  const double bound = 1.7 * std::sqrt((a1 + a2) / width / height);
  // Makes sure the bound decides the result. The upright centre line, 1 unit high at depth 5,
  // alone gives 200 pixels a unit.
  ASSERT_LT(bound, centreLines);
  ASSERT_GT(std::fabs(l - h), 0.05 * h) << "the two triangles differ";
  double s = 0;
  std::unique_ptr<BasicImage> rectified(image.RectifyPlane(wall, &s, 0));
  EXPECT_NEAR(s, bound, 1e-9 * bound);
}

TEST_F(RectificationTest, ACheckerboardWallMatchesItsTexture) {
  TempFolder folder("mv_vip_");
  const VipTestScene scene = VipTestScene::FrontalWall(320, 240, 300, 4);
  const std::string photo = scene.Write(folder.path(), VipWriteOptions{});
  Image3D image(nullptr);
  ASSERT_TRUE(image.LoadDepthModel(photo.c_str(), false, false));
  const double centre[3] = {0.1, -0.05, 4};
  const Plane3D plane = MakePlane(centre, x_, y_, 1.5, 1.2);
  const double s = 75;
  // The extent of 3 x 2.4 units at 75 pixels a unit gives 225 x 180 pixels.
  const int w = 225, h = 180;
  std::vector<uint8_t> rgb(3 * w * h), mask(w * h);
  ASSERT_TRUE(image.RenderPlaneImage(plane, w, h, s, rgb.data(), mask.data()));
  int differing = 0, masked = 0;
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < w; ++j) {
      // The wall faces the camera at depth 4, so the world point of an output pixel centre is a
      // plain offset from the plane's corner.
      const double X[3] = {centre[0] - 1.5 + (j + 0.5) / s, centre[1] - 1.2 + (i + 0.5) / s, 4};
      uint8_t expected[3];
      scene.TextureAt(0, X, expected);
      const uint8_t* got = &rgb[3 * (i * w + j)];
      masked += mask[i * w + j] == 0;
      // Counts colour channels, not pixels, and allows two levels for rounding and blending.
      for (int c = 0; c < 3; ++c) differing += std::abs(got[c] - expected[c]) > 2 ? 1 : 0;
    }
  }
  // No zero in the mask means that the whole plane lies inside the photo.
  EXPECT_EQ(masked, 0);
  // Only pixels within a photo pixel of a checker edge differ.
  EXPECT_LT(differing, 3 * w * h / 8);
}

TEST_F(RectificationTest, PixelCentresAreSampledAndBlendsRounded) {
  // Photo pixel (c, r) holds red c and green r: the bilinear blend at a
  // photo position (x, y) is red x - 0.5 and green y - 0.5. The wall at
  // depth 4 maps output pixel (j, i) to photo position (j + 60.25,
  // i + 70.25): red j + 59.75, green i + 69.75, rounded up.
  Image3D image(nullptr);
  MakeImage(image, 320, 240, 300);
  for (int r = 0; r < 240; ++r)
    for (int c = 0; c < 320; ++c) {
      uint8_t* px = image.pixels + 3 * (static_cast<size_t>(r) * 320 + c);
      // Columns from 256 on wrap around in a byte, but the wall reads just columns 59 to 209.
      px[0] = static_cast<uint8_t>(c);
      px[1] = static_cast<uint8_t>(r);
    }
  // Photo x is 75 (minU + (j + 0.5) / 75) + 160 = j + 60.25, a quarter pixel off the photo's
  // centres, so rounding and the half-pixel offset both show.
  const double s = 75, minU = -100.25 / s, minV = -50.25 / s;
  const int w = 150, h = 100;
  // At depth 4 a unit spans 75 pixels.
  const double centre[3] = {minU + w / 2.0 / s, minV + h / 2.0 / s, 4};
  const Plane3D plane = MakePlane(centre, x_, y_, w / 2.0 / s, h / 2.0 / s);
  std::vector<uint8_t> rgb(3 * w * h), mask(w * h);
  ASSERT_TRUE(image.RenderPlaneImage(plane, w, h, s, rgb.data(), mask.data()));
  int wrong = 0;
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) {
      const uint8_t* got = &rgb[3 * (i * w + j)];
      // For j = 0 the blend is 59.75, which has to be stored as 60; truncating it would give 59.
      wrong += got[0] != j + 60 || got[1] != i + 70 || mask[i * w + j] != 1;
    }
  EXPECT_EQ(wrong, 0);
}

TEST_F(RectificationTest, BorderPixelsAreMaskedAndWhiteWithAWindowThatKeepsThem) {
  NullGLSurface surface;
  GLContext window;
  // With a window context RectifyPlane keeps the pixels, which this test has to read.
  window.AttachWindow(&surface, 0);
  {
    Image3D image(&window);
    MakeImage(image, 320, 240, 300);
    const double centre[3] = {0, 0, 4};
    double s = 0;
    // 3 units either side at depth 4 reach 225 pixels: beyond the photo.
    std::unique_ptr<BasicImage> wide(image.RectifyPlane(MakePlane(centre, x_, y_, 3, 0.5), &s, 0));
    // The photo reaches 160 pixels either side of its centre, so output columns at both ends are
    // clamped and masked, while the middle one shows the grey.
    ASSERT_TRUE(wide);
    ASSERT_TRUE(wide->pixels);
    const int w = wide->BitmapRGBI::width;
    auto at = [&](int j, int i) { return wide->pixels + 3 * (static_cast<size_t>(i) * w + j); };
    EXPECT_EQ(at(0, 10)[0], 255);
    EXPECT_EQ(at(w - 1, 10)[2], 255);
    EXPECT_EQ(at(w / 2, 10)[0], 128);
    EXPECT_EQ(std::string(wide->name()), "Image3D");
  }
  // The window is detached after the inner block has destroyed the images that use it.
  window.AttachWindow(nullptr, 0);
}

TEST_F(RectificationTest, UnusablePlanesGiveNoImage) {
  Image3D image(nullptr);
  MakeImage(image, 320, 240, 300);
  const double centre[3] = {0, 0, 4};
  double s = -1;
  log.Reset();
  // A zero width divides 0 by 0 in ChooseResolution, and the NaN resolution is refused.
  EXPECT_EQ(image.RectifyPlane(MakePlane(centre, x_, y_, 0, 1), &s, 0), nullptr);
  EXPECT_TRUE(log.Has("WARNING: plane of 0.000 x 2.000 units gives no image")) << log.text();
  // A plane through the camera centre projects degenerately.
  const double through[3] = {0, 0, 0};
  // The centre line v = 0 has zero depth here, so its projected ends are not finite.
  EXPECT_EQ(image.RectifyPlane(MakePlane(through, x_, z_, 1, 1), &s, 0), nullptr);
  // A huge extent is lowered to eight photos.
  std::unique_ptr<BasicImage> huge(image.RectifyPlane(MakePlane(centre, x_, y_, 50, 50), &s, 0));
  ASSERT_TRUE(huge);
  // The resolution falls to about 7.84, so 783 x 783 = 613089 pixels, between 606720 and 614400.
  EXPECT_LE(static_cast<double>(huge->PhotoINFO::width) * huge->PhotoINFO::height, 8.0 * 320 * 240);
  EXPECT_GT(static_cast<double>(huge->PhotoINFO::width) * huge->PhotoINFO::height, 7.9 * 320 * 240);
  // Without loadable pixels there is nothing to resample.
  Image3D empty(nullptr);
  // Size and camera are valid, so the resolution is usable and the failure comes from
  // RenderPlaneImage.
  empty.PhotoINFO::SetSize(320, 240);
  empty.camera = image.camera;
  log.Reset();
  EXPECT_EQ(empty.RectifyPlane(MakePlane(centre, x_, y_, 1, 1), &s, 0), nullptr);
  EXPECT_TRUE(log.Has("WARNING: no pixels of"));
}

TEST_F(RectificationTest, ImagesAreTheSameAtAnyThreadCount) {
  TempFolder folder("mv_vip_");
  const VipTestScene scene = VipTestScene::RoomCorner(640, 480);
  const std::string photo = scene.Write(folder.path(), VipWriteOptions{});
  Image3D image(nullptr);
  ASSERT_TRUE(image.LoadDepthModel(photo.c_str(), false, false));
  Plane3D floor = scene.PlaneOf(2);
  const int w = 500, h = 400;
  std::vector<uint8_t> first, rgb(3 * w * h), mask(w * h), firstMask;
  // The run with one thread comes first and serves as the reference, byte for byte.
  for (const char* threads : {"1", "3", "8"}) {
    setenv("MAROVANE_THREADS", threads, 1);
    // 400 rows of 500 pixels are 200000 units of work, above the 65536 from which ForRows uses
    // threads.
    ASSERT_TRUE(image.RenderPlaneImage(floor, w, h, 80, rgb.data(), mask.data()));
    if (first.empty()) {
      first = rgb;
      firstMask = mask;
    }
    EXPECT_EQ(rgb, first) << threads;
    EXPECT_EQ(mask, firstMask) << threads;
  }
  // Cleared so that later tests do not inherit the last thread count.
  unsetenv("MAROVANE_THREADS");
}

TEST(PlaneToPlaneHomographyTest, MapsAlongRaysFromTheCentre) {
  double H[9];
  const double u[3] = {0.6, 0, 0.8}, v[3] = {0, 1, 0}, centre[3] = {1, 2, 3}, C[3] = {0.5, -1, -2};
  const Plane3D A = MakePlane(centre, u, v, 1, 1);
  // From a plane to itself both matrices are equal, so H must be the identity; k % 4 == 0 picks
  // its diagonal.
  ASSERT_EQ(PlaneToPlaneHomography(A, A, C, H), 1);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(H[k], k % 4 == 0 ? 1 : 0, 1e-12);
  platform::SeedRand15(21);
  auto random = [] { return platform::Rand15() / 16383.5 - 1; };
  for (int trial = 0; trial < 20; ++trial) {
    double frames[2][3][3];  // per plane: u, v, origin
    for (auto& frame : frames) {
      double a[3] = {random(), random(), random()}, b[3] = {random(), random(), random()}, n[3];
      VipTestScene::Normalise(a);
      // Crossing twice turns two random vectors into an orthonormal frame: n is perpendicular to
      // both, and n x a replaces b.
      VipTestScene::Cross(a, b, n);
      VipTestScene::Normalise(n);
      VipTestScene::Cross(n, a, b);
      for (int k = 0; k < 3; ++k) {
        frame[0][k] = a[k];
        frame[1][k] = b[k];
        frame[2][k] = 3 * random();
      }
    }
    const Plane3D P = MakePlane(frames[0][2], frames[0][0], frames[0][1], 1, 1);
    const Plane3D Q = MakePlane(frames[1][2], frames[1][0], frames[1][1], 1, 1);
    ASSERT_EQ(PlaneToPlaneHomography(P, Q, C, H), 1);
    const double ab[3] = {random(), random(), 1};
    double m[3];
    // The result is homogeneous, so it is divided by m[2] before it is used as coordinates on Q.
    for (int r = 0; r < 3; ++r) m[r] = H[3 * r] * ab[0] + H[3 * r + 1] * ab[1] + H[3 * r + 2];
    double X[3], Y[3], dx[3], dy[3], cross[3];
    for (int k = 0; k < 3; ++k) {
      X[k] = P.origin[k] + ab[0] * P.u[k] + ab[1] * P.v[k];
      Y[k] = Q.origin[k] + m[0] / m[2] * Q.u[k] + m[1] / m[2] * Q.v[k];
      dx[k] = X[k] - C[k];
      dy[k] = Y[k] - C[k];
    }
    // Points on one ray have parallel vectors from C and a zero cross product. Dividing by both
    // lengths makes this a sine, so the tolerance does not depend on distance.
    VipTestScene::Cross(dx, dy, cross);
    const double scale = std::sqrt(VipTestScene::Dot(dx, dx) * VipTestScene::Dot(dy, dy));
    for (double c : cross) EXPECT_NEAR(c / scale, 0, 1e-9) << trial;
  }
  // A centre on plane B leaves no homography.
  const double H0[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
  // Filled with a marker to show that a failed call leaves H alone. The centre is the plane's own
  // origin, which makes the third column zero.
  std::copy(H0, H0 + 9, H);
  EXPECT_EQ(PlaneToPlaneHomography(A, A, centre, H), 0);
  EXPECT_EQ(H[0], 7);
}

}  // namespace
}  // namespace marovane
