/*
 * Loads projections into a real GL context and compares the matrix read back with expected ones.
 * Each case starts from the identity, because glFrustum and glOrtho multiply the current matrix,
 * and a refused camera must leave that identity in place. Frustum and Ortho supply reference
 * matrices, while the oblique ones are spelled out in the table. Standard error is captured around
 * the calls to tell which of the two GL error checks spoke.
 */
#include <wrap/gl/camera.h>

#include <wrap/gl/testing/gl_fixture.h>

#include <GL/glew.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace qel {
namespace {

using Rows = std::array<float, 16>;

// The matrices glFrustum and glOrtho document, row by row.
Rows Frustum(double l, double r, double b, double t, double n, double f) {
  // Worked in double and narrowed at the end, so the reference adds no float rounding from
  // intermediate steps.
  return {float(2 * n / (r - l)), 0, float((r + l) / (r - l)), 0,
          0, float(2 * n / (t - b)), float((t + b) / (t - b)), 0,
          0, 0, float(-(f + n) / (f - n)), float(-2 * f * n / (f - n)),
          0, 0, -1, 0};
}
Rows Ortho(double l, double r, double b, double t, double n, double f) {
  return {float(2 / (r - l)), 0, 0, float(-(r + l) / (r - l)),
          0, float(2 / (t - b)), 0, float(-(t + b) / (t - b)),
          0, 0, float(-2 / (f - n)), float(-(f + n) / (f - n)),
          0, 0, 0, 1};
}
// What a refused camera must leave behind.
const Rows kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

Camera MakeCamera(int type, float focal, int w, int h, float cx, float cy, float pixel) {
  Camera c;
  c.cameraType = type;
  c.FocalMm = focal;
  c.ViewportPx = Point2i(w, h);
  c.CenterPx = Point2f(cx, cy);
  c.PixelSizeMm = Point2f(pixel, pixel);
  return c;
}

// GL returns the matrix by columns. It is transposed here, so that columns[12] becomes rows[3] and
// the tables can be written as on paper.
Rows ProjectionRows() {
  GLfloat columns[16];
  glGetFloatv(GL_PROJECTION_MATRIX, columns);
  Rows rows;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) rows[size_t(i * 4 + j)] = columns[j * 4 + i];
  return rows;
}

class GlCameraTest : public gltest::GlFixture {
 protected:
  void SetUp() override {
    // The base setup runs first, as GL calls need a current context.
    GlFixture::SetUp();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
  }
};

TEST_F(GlCameraTest, ProjectionsAsLoaded) {
  const float inf = std::numeric_limits<float>::infinity();
  // Extents in millimetres of the 640 x 480 camera with 0.01 mm pixels:
  // l = -(w - cx) sx, r = cx sx, b = -cy sy, t = (h - cy) sy.
  const double l = -3.2, r = 3.2, b = -2.4, t = 2.4, n = 0.5, f = 100;
  const float a = 1.414212f, c = 1.6f;
  // With the centre at x = 100, the left edge is -(640 - 100) * 0.01 = -5.4 and the right edge
  // 1.0. Perspective scales them by 0.5 / 5 to -0.54 and 0.1; the narrow oblique case uses them
  // unscaled, over a width of 6.4.
  struct Case {
    const char* name;
    Camera camera;
    float nearPlane, farPlane;
    bool loaded;
    Rows expected;
  } cases[] = {
      {"centred perspective", MakeCamera(0, 5, 640, 480, 320, 240, 0.01f), 0.5f, 100, true,
       Frustum(-0.32, 0.32, -0.24, 0.24, 0.5, 100)},
      {"off-centre perspective", MakeCamera(0, 5, 640, 480, 100, 240, 0.01f), 0.5f, 100, true,
       Frustum(-0.54, 0.1, -0.24, 0.24, 0.5, 100)},
      {"orthographic, extents unscaled", MakeCamera(1, 5, 640, 480, 320, 240, 0.01f), 0.5f, 100, true,
       Ortho(l, r, b, t, n, f)},
      {"oblique 1.6", MakeCamera(2, 5, 640, 480, 320, 240, 0.01f), 0.5f, 100, true,
       {float(c / (r - l)), 0, float(-c / (r - l)), float((r + l) / (r - l)),
        float(-1 / (t - b)), float(2 / (t - b)), float(-1 / (t - b)), float((t + b) / (t - b)),
        0, 0, float(-2 / (f - n)), float((f + n) / (f - n)),
        0, 0, 0, 1}},
      {"oblique 1.414212", MakeCamera(3, 5, 640, 480, 100, 240, 0.01f), 0.5f, 100, true,
       {float(2 / 6.4), 0, float(-a / 6.4), float((1.0 - 5.4) / 6.4),
        0, float(2 / (t - b)), float(-a / (t - b)), float((t + b) / (t - b)),
        0, 0, float(-2 / (f - n)), float((f + n) / (f - n)),
        0, 0, 0, 1}},
      {"type 7", MakeCamera(7, 5, 640, 480, 320, 240, 0.01f), 0.5f, 100, false, kIdentity},
      {"focal 0", MakeCamera(0, 0, 640, 480, 320, 240, 0.01f), 0.5f, 100, false, kIdentity},
      {"negative focal", MakeCamera(0, -5, 640, 480, 320, 240, 0.01f), 0.5f, 100, false, kIdentity},
      {"zero viewport", MakeCamera(0, 5, 0, 0, 0, 0, 0.01f), 0.5f, 100, false, kIdentity},
      {"zero viewport, orthographic", MakeCamera(1, 5, 640, 0, 320, 0, 0.01f), 0.5f, 100, false, kIdentity},
      {"zero pixel size", MakeCamera(2, 5, 640, 480, 320, 240, 0), 0.5f, 100, false, kIdentity},
      {"infinite pixel size", MakeCamera(3, 5, 640, 480, 320, 240, inf), 0.5f, 100, false, kIdentity},
      {"centre not a number", MakeCamera(0, 5, 640, 480, std::nanf(""), 240, 0.01f), 0.5f, 100, false,
       kIdentity},
  };
  for (const Case& k : cases) {
    // Without this reset a perspective or orthographic case would be multiplied onto the previous
    // one.
    glLoadIdentity();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(GlCamera::SetProjection(k.camera, k.nearPlane, k.farPlane), k.loaded) << k.name;
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Searches for the GL check's text instead of expecting silence, because a refused camera of
    // known type prints its own message.
    EXPECT_EQ(err.find("glGetError"), std::string::npos) << k.name << ": " << err;
    const Rows got = ProjectionRows();
    // The tolerance is absolute near 0 and grows with the value: for 1.5625 it is about 2.6e-5.
    for (size_t i = 0; i < 16; ++i)
      EXPECT_NEAR(got[i], k.expected[i], 1e-5 * (1 + std::fabs(k.expected[i]))) << k.name << " element " << i;
  }
}

TEST_F(GlCameraTest, PendingErrorsAreReportedAndWorkGoesOn) {
  const Camera camera = MakeCamera(0, 5, 640, 480, 320, 240, 0.01f);
  glEnable(0x7fffffff);  // leaves GL_INVALID_ENUM pending
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(GlCamera::SetProjection(camera, 0.5f, 100));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("glGetError()==0, file qellib/wrap/gl/camera, line 161"), std::string::npos) << err;
  // The first check took the pending error with it, so the second finds nothing.
  EXPECT_EQ(err.find("line 171"), std::string::npos) << err;
  const Rows expected = Frustum(-0.32, 0.32, -0.24, 0.24, 0.5, 100);
  // 2 * 0.5 / 0.64 = 1.5625, not the identity's 1, so the projection was loaded despite the
  // earlier error.
  EXPECT_NEAR(ProjectionRows()[0], expected[0], 1e-5);

  // A near plane GL refuses raises the error after loading.
  glLoadIdentity();
  ::testing::internal::CaptureStderr();
  // The camera itself is valid and its extents stay finite, so the call reaches glFrustum, which
  // rejects a near plane that is not positive.
  GlCamera::SetProjection(camera, -1, 100);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("line 171"), std::string::npos) << err;
  EXPECT_EQ(err.find("line 161"), std::string::npos) << err;
  // The second check consumed the error, so none is left for later GL code.
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
}  // namespace qel
