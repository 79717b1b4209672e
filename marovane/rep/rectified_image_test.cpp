#include "marovane/rep/rectified_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/testing/analyzer_fixture.h"
#include "marovane/rep/testing/facade_fixtures.h"
#include "marovane/features/testing/log_lines.h"
#include "platform/random.h"

namespace marovane {
namespace {

constexpr double kDegree = 3.14159265358979323846 / 180;

// An analyzer whose grey image (the centre of the homography) is w x h.
struct Homography {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  Homography(int w, int h, std::vector<Vec3f> vps) {
    a.grey_image.Allocate(w, h);
    a.vanishing_points = std::move(vps);
  }
  // (cx, cy) after the rectified -> photo mapping.
  void MapCentre(double* x, double* y) const {
    const double cx = a.grey_image.width / 2.0, cy = a.grey_image.height / 2.0;
    const double* H = a.rectify_h;
    const double w = H[6] * cx + H[7] * cy + H[8];
    *x = (H[0] * cx + H[1] * cy + H[2]) / w;
    *y = (H[3] * cx + H[4] * cy + H[5]) / w;
  }
};

TEST(Rectification, DefaultPointsGiveTheIdentity) {
  Homography h(800, 600, {{1, 0, 0}, {0, 1, 0}});
  ASSERT_TRUE(h.a.SetupRectification(false));
  for (int i = 0; i < 9; ++i) {
    EXPECT_DOUBLE_EQ(h.a.rectify_h[i], i % 4 == 0 ? 1 : 0);
    EXPECT_DOUBLE_EQ(h.a.rectify_h_inv[i], i % 4 == 0 ? 1 : 0);
  }
}

TEST(Rectification, CentreStaysFixedAndALeftPointReversesOnce) {
  struct Case {
    Vec3f horizontal, vertical;
    int usek;
    int reversals;
  };
  const Case cases[] = {
      {{200, 3000, 1}, {0, 1, 0}, 0, 1},       // left of the centre, inside the photo's span
      {{100, -3000, 1}, {0, 1, 0}, 0, 1},
      {{-500, 300, 1}, {0, 1, 0}, 0, 0},       // beyond the left edge
      {{3000, 250, 1}, {420, 9000, 1}, 0, 0},  // right and below
      {{3000, 250, 1}, {420, 9000, 1}, 1, 0},
      {{1, 0.02f, 0}, {420, 9000, 1}, 1, 0},   // at infinity with usek 1: the plain scaling
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.horizontal[0] << " " << c.vertical[1] << " usek " << c.usek);
    Homography h(800, 600, {c.horizontal, c.vertical});
    h.manager.settings.usek = c.usek;
    LogLines log;
    ASSERT_TRUE(h.a.SetupRectification(true));
    EXPECT_EQ(log.Count("NOTE: Reverse vanishing point direction!"), c.reversals);
    double x, y;
    h.MapCentre(&x, &y);
    EXPECT_NEAR(x, 400, 1e-6);
    EXPECT_NEAR(y, 300, 1e-6);
    EXPECT_GE(h.a.rectify_h_inv[0], 0);
    EXPECT_GE(h.a.rectify_h_inv[4], 0);
    for (double v : h.a.rectify_h) EXPECT_TRUE(std::isfinite(v));
  }
}

// Length of column c of the homography, taken from the centre.
double CentredLength(const Homography& h, int c) {
  const double cx = h.a.grey_image.width / 2.0, cy = h.a.grey_image.height / 2.0;
  const double* H = h.a.rectify_h;
  return std::hypot(H[c] - cx * H[6 + c], H[3 + c] - cy * H[6 + c]);
}

TEST(Rectification, TheSquareRootScalingTakesTwoPassesToTheFourthRoot) {
  // (200, 3000) lies left of the centre: one reversal and a second pass. Its
  // column (1, 15, 0.005) has length hypot(-1, 13.5) from the centre.
  const double L = std::hypot(-1.0, 13.5);
  for (int tweak : {1, 0}) {
    SCOPED_TRACE(tweak);
    Homography h(800, 600, {{200, 3000, 1}, {0, 1, 0}});
    h.manager.settings.tweak = tweak;
    LogLines log;
    ASSERT_TRUE(h.a.SetupRectification(true));
    ASSERT_EQ(log.Count("NOTE: Reverse vanishing point direction!"), 1);
    EXPECT_NEAR(CentredLength(h, 0), tweak ? std::pow(L, 0.25) : 1.0, 1e-9);
    EXPECT_NEAR(CentredLength(h, 1), 1.0, 1e-9);
  }
}

// A camera of focal length 1000 turned 35 degrees about the vertical and
// tilted 12 degrees looks at a wall 10 units away. With `usek` and that focal
// length the rectified wall keeps its aspect: a unit square stays square;
// without `usek` the aspect is off.
TEST(Rectification, WithTheFocalLengthASquareOnTheWallStaysSquare) {
  const double f = 1000, cx = 400, cy = 300, yaw = 35 * kDegree, tilt = 12 * kDegree;
  // Rotation R = Rx(tilt) Ry(yaw); columns r1, r2 are the wall's axes.
  const double Ry[9] = {std::cos(yaw), 0, std::sin(yaw), 0, 1, 0, -std::sin(yaw), 0, std::cos(yaw)};
  const double Rx[9] = {1, 0, 0, 0, std::cos(tilt), -std::sin(tilt), 0, std::sin(tilt), std::cos(tilt)};
  double R[9];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) R[3 * r + c] = Rx[3 * r] * Ry[c] + Rx[3 * r + 1] * Ry[3 + c] + Rx[3 * r + 2] * Ry[6 + c];
  }
  // Image of a direction (or of a point with w = 1 along t = (0, 0, 10)).
  auto image = [&](double X, double Y, double w, double out[3]) {
    const double p[3] = {R[0] * X + R[1] * Y, R[3] * X + R[4] * Y, R[6] * X + R[7] * Y + 10 * w};
    out[0] = f * p[0] + cx * p[2], out[1] = f * p[1] + cy * p[2], out[2] = p[2];
  };
  double h0[3], h1[3];
  image(1, 0, 0, h0);
  image(0, 1, 0, h1);
  auto vp = [](double* v) {
    const double s = v[2] < 0 ? -1 : 1, n = s * std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return Vec3f{static_cast<float>(v[0] / n), static_cast<float>(v[1] / n), static_cast<float>(v[2] / n)};
  };
  struct Case {
    int usek;
    double focal;  // the photograph's
    bool square;
  };
  // The points themselves imply 1000: a smaller focal length gives way to it, a larger one does not.
  for (const Case& c : {Case{1, f, true}, Case{1, f / 2, true}, Case{1, 2 * f, false}, Case{0, f, false}}) {
    SCOPED_TRACE(testing::Message() << "usek " << c.usek << " focal " << c.focal);
    Homography h(800, 600, {vp(h0), vp(h1)});
    h.a.original_image->focalLength = c.focal;
    h.manager.settings.usek = c.usek;
    ASSERT_TRUE(h.a.SetupRectification(false));
    float u[4], v[4];
    const double corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int k = 0; k < 4; ++k) {
      double p[3];
      image(corners[k][0], corners[k][1], 1, p);
      h.a.ToRectified(static_cast<float>(p[0] / p[2]), static_cast<float>(p[1] / p[2]), &u[k], &v[k]);
    }
    // The wall's axes are the rectified axes.
    EXPECT_NEAR(v[1], v[0], 1e-2);
    EXPECT_NEAR(u[2], u[0], 1e-2);
    const double width = std::fabs(u[1] - u[0]), height = std::fabs(v[2] - v[0]);
    if (c.square) {
      EXPECT_NEAR(width / height, 1, 1e-3);
    } else {
      EXPECT_GT(std::fabs(width / height - 1), 0.01);
    }
  }
}

TEST(Rectification, APointAtInfinityWithUsekTakesThePlainScaling) {
  Homography plain(800, 600, {{1, 0.02f, 0}, {420, 9000, 1}});
  Homography focal(800, 600, {{1, 0.02f, 0}, {420, 9000, 1}});
  focal.manager.settings.usek = 1;
  ASSERT_TRUE(plain.a.SetupRectification(false));
  ASSERT_TRUE(focal.a.SetupRectification(false));
  for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(plain.a.rectify_h[i], focal.a.rectify_h[i]);
}

TEST(Rectification, APointAtTheCentreFailsTheStage) {
  Homography h(800, 600, {{400, 300, 1}, {0, 1, 0}});
  LogLines log;
  const double before = h.a.rectify_h[0];
  EXPECT_FALSE(h.a.SetupRectification(true));
  EXPECT_TRUE(log.Has("ERROR: "));
  EXPECT_EQ(h.a.rectify_h[0], before);
}

TEST(Rectification, ShiftMovesRectifiedCoordinates) {
  Homography h(800, 600, {{3000, 250, 1}, {420, 9000, 1}});
  ASSERT_TRUE(h.a.SetupRectification(false));
  double saved[9];
  std::copy(h.a.rectify_h, h.a.rectify_h + 9, saved);
  ASSERT_TRUE(h.a.ShiftRectification(0, 0));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(h.a.rectify_h[i], saved[i]);
  float u0, v0, u1, v1;
  h.a.ToRectified(123, 456, &u0, &v0);
  ASSERT_TRUE(h.a.ShiftRectification(-17.5, 30));
  h.a.ToRectified(123, 456, &u1, &v1);
  EXPECT_NEAR(u1 - u0, -17.5, 1e-3);
  EXPECT_NEAR(v1 - v0, 30, 1e-3);
}

struct WarpedAnalysis {
  facade::Grey wall = facade::MakeFacade();
  facade::WarpedFacade fac = facade::MakeWarpedFacade(wall, 1024, 768);
  AnalyzerFixture f;
  bool Run() { return f.EstimateVanishingPoints(fac.photo, "fach"); }
};

TEST(RectifiedImage, TheShiftPutsTheExtentsCornerAtTheOrigin) {
  WarpedAnalysis w;
  ASSERT_TRUE(w.Run());
  ASSERT_TRUE(w.f.analyzer.ComputeRectifiedSize(1.0f));
  const WarpedBounds b = ComputeWarpedBounds(w.f.analyzer.rectify_h_inv, 1024, 768, w.f.analyzer.vanishing_points);
  EXPECT_NEAR(b.left, 0, 1);
  EXPECT_NEAR(b.top, 0, 1);
  const BasicImage& r = *w.f.analyzer.rectified_image;
  EXPECT_EQ(r.PhotoINFO::width, r.BitmapRGBI::width);
  EXPECT_EQ(w.f.analyzer.outside_mask.size(), static_cast<size_t>(r.BitmapRGBI::width) * r.BitmapRGBI::height);
  EXPECT_EQ(r.pixelsChanged, 1);
}

// The rectified facade is FAC0 again up to a scaling of each axis and a
// shift: the window centres fall on a regular grid.
TEST(RectifiedImage, WarpedFacadeRectifiesToTheWallUpToAxisScalesAndAShift) {
  WarpedAnalysis w;
  ASSERT_TRUE(w.Run());
  ASSERT_TRUE(w.f.analyzer.ComputeRectifiedSize(1.0f));
  // Least squares u = sx x + ox and v = sy y + oy over the 32 centres.
  double sum[2][5] = {};
  std::vector<std::array<double, 4>> samples;
  for (int j = 0; j < facade::kRows; ++j) {
    for (int i = 0; i < facade::kColumns; ++i) {
      const double x = facade::WindowCentreX(i), y = facade::WindowCentreY(j);
      double px, py;
      facade::Apply(w.fac.h, x, y, &px, &py);
      float u, v;
      w.f.analyzer.ToRectified(static_cast<float>(px), static_cast<float>(py), &u, &v);
      samples.push_back({x, y, u, v});
      const double in[2] = {x, y}, out[2] = {u, v};
      for (int k = 0; k < 2; ++k) {
        sum[k][0] += in[k], sum[k][1] += in[k] * in[k], sum[k][2] += out[k], sum[k][3] += in[k] * out[k], sum[k][4] += 1;
      }
    }
  }
  double scale[2], shift[2];
  for (int k = 0; k < 2; ++k) {
    const double n = sum[k][4];
    scale[k] = (n * sum[k][3] - sum[k][0] * sum[k][2]) / (n * sum[k][1] - sum[k][0] * sum[k][0]);
    shift[k] = (sum[k][2] - scale[k] * sum[k][0]) / n;
    EXPECT_GT(scale[k], 0.3) << k;  // not mirrored, not collapsed
  }
  double worst = 0;
  for (const auto& s : samples) {
    worst = std::max(worst, std::fabs(scale[0] * s[0] + shift[0] - s[2]));
    worst = std::max(worst, std::fabs(scale[1] * s[1] + shift[1] - s[3]));
  }
  // Within 5 % of an interval: what two estimated points leave of the perspective.
  EXPECT_LT(worst, 0.05 * 80 * scale[0]) << "scales " << scale[0] << ", " << scale[1];
  // And its pixels show the wall: a mullion (bright) at a window centre.
  const BasicImage& r = *w.f.analyzer.rectified_image;
  const auto& c = samples[9];
  const int u = static_cast<int>(c[2]), v = static_cast<int>(c[3]);
  ASSERT_TRUE(u >= 0 && v >= 0 && u < r.BitmapRGBI::width && v < r.BitmapRGBI::height);
  EXPECT_GT(r.pixels[3 * (static_cast<size_t>(v) * r.BitmapRGBI::width + u)], 150);
}

// Corners of the photo mapped by the inverse rectification; each side keeps
// the inner of its two mapped corners.
TEST(RectifiedImage, WarpedBoundsTakeTheInnerCorner) {
  const std::vector<std::array<float, 3>> infinite = {{1, 0, 0}, {0, 1, 0}};
  // A shear: the left corners map to x = -50 and -2, the right ones to 590
  // and 638.
  const double shear[9] = {1, 0.1, -50, 0, 1, 0, 0, 0, 1};
  WarpedBounds b = ComputeWarpedBounds(shear, 640, 480, infinite);
  EXPECT_EQ(b.left, -2);
  EXPECT_EQ(b.right, -2);
  EXPECT_EQ(b.top, 0);
  EXPECT_EQ(b.bottom, 0);
  // The right corners lie beyond the horizon (w < 0) of a horizontal point
  // at x = 500: they move to 640 / 4 + 500 / 2 = 410, where w = 0.18.
  const double beyond[9] = {1, 0, 0, 0, 1, 0, -1.0 / 500, 0, 1};
  const std::vector<std::array<float, 3>> vps = {{1, 0, 1.0f / 500}, {0, 1, 0}};
  b = ComputeWarpedBounds(beyond, 640, 480, vps);
  EXPECT_EQ(b.left, 0);
  EXPECT_EQ(b.right, std::floor(410 / (1 - 410.0 / 500)) - 640);
  EXPECT_EQ(b.top, 0);
  EXPECT_EQ(b.bottom, 0);
}

TEST(RectifiedImage, SizesRefused) {
  struct Case {
    int width, height;
    float magnification;
    bool accepted;
    const char* log;
  };
  const Case cases[] = {
      {31, 100, 1.0f, false, nullptr},
      {32, 100, 1.0f, true, "Image Rectification [32x100]"},
      {800, 600, 125.0f, false, "WARNING: rectified image of 100000x75000 refused"},
      {800, 600, 0.4f, true, "Image Rectification [800x600]"},
      {800, 600, 0.5f, true, "Magnification factor = 0.50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.magnification);
    AnalyzerFixture f;
    ASSERT_TRUE(f.Open(FlatPhoto(c.width, c.height), "plain"));
    f.analyzer.vanishing_points = {{1, 0, 0}, {0, 1, 0}};
    ASSERT_TRUE(f.analyzer.SetupRectification(false));
    f.analyzer.rectified_image->pixelsChanged = 0;
    LogLines log;
    EXPECT_EQ(f.analyzer.ComputeRectifiedSize(c.magnification), c.accepted);
    if (c.log) {
      EXPECT_TRUE(log.Has(c.log)) << log.text();
    }
    if (!c.accepted) {
      EXPECT_EQ(f.analyzer.rectified_image->pixelsChanged, 1);
    }
    if (c.magnification == 0.4f) {
      EXPECT_FALSE(log.Has("Magnification"));
    }
    if (c.magnification == 0.5f) {
      EXPECT_EQ(f.analyzer.rectified_image->PhotoINFO::width, 400);
      // Rectified coordinates are scaled: (200, 100) is the photo's (400, 200).
      const double* H = f.analyzer.rectify_h;
      const double w = H[6] * 200 + H[7] * 100 + H[8];
      EXPECT_NEAR((H[0] * 200 + H[1] * 100 + H[2]) / w, 400, 1e-6);
      EXPECT_NEAR((H[3] * 200 + H[4] * 100 + H[5]) / w, 200, 1e-6);
    }
  }
  // The outside mask marks the rectified pixels off the photo on all sides.
  {
    AnalyzerFixture f;
    ASSERT_TRUE(f.Open(FlatPhoto(64, 48), "small"));
    ASSERT_TRUE(f.analyzer.WarpRectifiedImage(80, 64));
    const std::vector<uint8_t>& mask = f.analyzer.outside_mask;
    ASSERT_EQ(mask.size(), 80u * 64u);
    EXPECT_EQ(mask[10 * 80 + 10], 0);
    EXPECT_EQ(mask[10 * 80 + 70], 1);  // right of the photo
    EXPECT_EQ(mask[60 * 80 + 10], 1);  // below it
  }
  AnalyzerFixture f;
  LogLines log;
  EXPECT_FALSE(f.analyzer.WarpRectifiedImage(0, 10));
  EXPECT_TRUE(log.Has("WARNING: "));
}

// The extent keeps the inner edge on every side; when that leaves a good part
// of the photograph out, the log says how much and beyond which edges.
TEST(RectifiedImage, APhotographLeftOutIsNoted) {
  struct Case {
    Vec3f horizontal, vertical;
    const char* note;
  };
  const Case cases[] = {
      {{1, 0, 0}, {0, 1, 0}, nullptr},
      // As building.jpg at half its size: the upper floors go beyond the top.
      {{-168, 265, 1}, {146, -3108, 1}, "NOTE: the rectified image leaves out 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.horizontal[0]);
    AnalyzerFixture f;
    ASSERT_TRUE(f.Open(FlatPhoto(434, 300), "tilted"));
    f.analyzer.vanishing_points = {c.horizontal, c.vertical};
    ASSERT_TRUE(f.analyzer.SetupRectification(false));
    LogLines log;
    ASSERT_TRUE(f.analyzer.ComputeRectifiedSize(1));
    EXPECT_EQ(log.Has("NOTE: the rectified image leaves out"), c.note != nullptr) << log.text();
    if (c.note) {
      EXPECT_TRUE(log.Has(c.note)) << log.text();
      EXPECT_TRUE(log.Has("top 1")) << log.text();
    }
  }
}

TEST(RectifiedImage, FeaturesMapBackToThePhoto) {
  Homography h(800, 600, {{3000, 250, 1}, {420, 9000, 1}});
  ASSERT_TRUE(h.a.SetupRectification(false));
  FeatureData features;
  ASSERT_TRUE(features.Resize(1, 5, 128));
  float u, v;
  h.a.ToRectified(500, 200, &u, &v);
  float* row = (*features.locations)[0];
  row[0] = u, row[1] = v, row[2] = 0, row[3] = 4, row[4] = 0;
  h.a.MapRectifiedFeaturesToPhoto(features);
  EXPECT_NEAR(row[0], 500, 1e-2);
  EXPECT_NEAR(row[1], 200, 1e-2);
  EXPECT_GT(row[3], 0);
}

}  // namespace
}  // namespace marovane
