/*
 * Checks how a camera (K, R and their product KR) is derived from two vanishing points. The first
 * test runs a table of photo focal lengths and point pairs straight through ComputeCameraFromVPs;
 * the other two go through AnalyzeCameraParam and read the stored result and the log. Each case
 * builds a fresh manager and sets its inputs on the current analyzer before the call, so no state
 * passes between cases.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "marovane/rep/repetition_analyzer.h"
#include "marovane/features/testing/log_lines.h"

namespace marovane {
namespace {

struct CameraCase {
  const char* name;
  Vec3f vp1, vp2;
  int focal_state;
  float focal;
  // True when f^2 = -v is accepted, v being the dot product of the two offsets. A photo focal of
  // 3200 still passes, as 3200^2 = 16 * 640000, and 3201 does not. Offsets (400, 0) and (100, 300)
  // give v = 40000, which has no real focal.
  bool from_vps;
  double f;  // expected focal
};

// 1024 x 768: centre (512, 384). Offsets (1600, 0) and (-400, 300) have dot
// product -640000: a camera of focal 800, exact in floats.
const CameraCase kCases[] = {
    {"synthetic f = 800", {2112, 384, 1}, {112, 684, 1}, 0, 1500, true, 800},
    {"f_photo^2 = 16 (-v)", {2112, 384, 1}, {112, 684, 1}, 0, 3200, true, 800},
    {"just beyond", {2112, 384, 1}, {112, 684, 1}, 0, 3201, false, 0.866 * 1024},
    {"v > 0, not EXIF", {912, 384, 1}, {612, 684, 1}, 0, 1500, false, 0.866 * 1024},
    {"v > 0, EXIF", {912, 384, 1}, {612, 684, 1}, 2, 1000, false, 1000},
    {"VP at infinity", {1, 0, 0}, {112, 684, 1}, 0, 1500, false, 0.866 * 1024},
};

TEST(CameraFromVPs, FocalRotationAndProjection) {
  for (const CameraCase& c : kCases) {
    SCOPED_TRACE(c.name);
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    a.original_image->PhotoINFO::width = 1024;
    a.original_image->PhotoINFO::height = 768;
    a.original_image->focalState = c.focal_state;
    a.original_image->focalLength = c.focal;
    a.vanishing_points = {c.vp1, c.vp2};
    LogLines log;
    double K[9], R[9], KR[9];
    EXPECT_EQ(a.ComputeCameraFromVPs(K, R, KR, 1), c.from_vps);
    EXPECT_NEAR(K[0], c.f, 1e-6);
    EXPECT_NEAR(K[4], c.f, 1e-6);
    EXPECT_EQ(a.vp_camera_valid, 1);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        double dot = 0;
        // Dot product of columns i and j of the row-major R, which must be orthonormal for
        // fallback focals too.
        for (int k = 0; k < 3; ++k) dot += R[3 * k + i] * R[3 * k + j];
        EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-9);
      }
    }
    EXPECT_GE(R[6] * 0 + R[8], 0.0);
    EXPECT_DOUBLE_EQ(a.rectified_projection[8], 1.0);
    EXPECT_TRUE(log.Has("a = "));
    EXPECT_EQ(log.Has("Focal length from VPs"), c.from_vps);
  }
}

TEST(CameraFromVPs, RecoversTheSyntheticRotation) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  a.original_image->PhotoINFO::width = 1024;
  a.original_image->PhotoINFO::height = 768;
  a.vanishing_points = {{2112, 384, 1}, {112, 684, 1}};
  LogLines log;
  a.AnalyzeCameraParam(1);
  // The third point's offset (-400, -2666.7) has dot product -f^2 with both;
  // the rectification is the identity.
  EXPECT_TRUE(log.Has("The 3rd vanishing point at (112, -2283)")) << log.text();
  EXPECT_TRUE(log.Has("Vanishing symmetry axis at x = 112.0 (VP)")) << log.text();
  // Columns point at the vanishing points: K^-1 (2112, 384, 1) = (2, 0, 1).
  const double s = 1 / std::sqrt(5.0);
  EXPECT_NEAR(a.vp_camera_r[0], 2 * s, 1e-6);
  EXPECT_NEAR(a.vp_camera_r[3], 0, 1e-6);
  // A column of KR is a vanishing point up to scale, so dividing by its third entry gives pixels
  // back.
  EXPECT_NEAR(a.vp_camera_kr[0] / a.vp_camera_kr[6], 2112, 1e-6);
  EXPECT_NEAR(a.vp_camera_kr[4] / a.vp_camera_kr[7], 684, 1e-6);
}

TEST(CameraFromVPs, NeedsTwoPointsAndAnInvertibleCamera) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  a.vanishing_points = {{2112, 384, 1}};
  a.AnalyzeCameraParam(1);
  EXPECT_EQ(a.vp_camera_valid, 0);
  // A photo of no size gives the fallback focal 0: no camera.
  a.vanishing_points = {{1, 0, 0}, {0, 1, 0}};
  LogLines log;
  a.AnalyzeCameraParam(1);
  EXPECT_EQ(a.vp_camera_valid, 0);
  EXPECT_TRUE(log.Has("ERROR: "));
}

}  // namespace
}  // namespace marovane
