// A mesh loaded from a file lands where the shot sees it: drawn flat through
// the camera's projection and the shot's world-to-camera matrix.
#include <wrap/gl/camera.h>
#include <wrap/gl/gl_mesh_drawer.h>
#include <wrap/io_trimesh/import.h>
#include <wrap/ply/ply_test_files.h>

#include <wrap/gl/testing/gl_fixture.h>

#include <GL/glew.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace qel {
namespace {

class MeshProjectionTest : public gltest::GlFixture {};

TEST_F(MeshProjectionTest, PlaneTenUnitsAheadHasDepthTen) {
  Shot shot;
  shot.intrinsics.cameraType = Camera::Perspective;
  shot.intrinsics.FocalMm = 5;
  shot.intrinsics.ViewportPx = Point2i(640, 480);
  shot.intrinsics.CenterPx = Point2f(320, 240);
  shot.intrinsics.PixelSizeMm = Point2f(0.01f, 0.01f);
  // Turned 30 degrees about y and placed away from the origin.
  const float angle = float(M_PI / 6);
  shot.rotation.ElementAt(0, 0) = std::cos(angle);
  shot.rotation.ElementAt(0, 2) = -std::sin(angle);
  shot.rotation.ElementAt(2, 0) = std::sin(angle);
  shot.rotation.ElementAt(2, 2) = std::cos(angle);
  shot.position = Point3f(1, 2, 3);

  // A square of side 40 at camera depth 10 (the camera looks along -z),
  // written in world coordinates: centre + R^T * (x, y, -10).
  const Matrix44f toWorld = shot.rotation.transposed();
  std::ostringstream ply;
  ply << "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 2\nproperty list uchar int vertex_indices\nend_header\n";
  for (int k = 0; k < 4; ++k) {
    const Point3f camera((k & 1) ? 20.0f : -20.0f, (k & 2) ? 20.0f : -20.0f, -10);
    const Point3f world = toWorld * camera + shot.position;
    ply << world[0] << " " << world[1] << " " << world[2] << "\n";
  }
  ply << "3 0 1 3\n3 0 3 2\n";
  CMesh mesh;
  int mask = 0;
  ASSERT_EQ(tri::io::MeshImporter::Open(mesh, ply::testing::WriteFile("plane.ply", ply.str()).c_str(), mask), 0);
  ASSERT_EQ(mesh.fn, 2);

  const float n = 1, f = 100;
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  ASSERT_TRUE(GlCamera::SetProjection(shot.intrinsics, n, f));
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(shot.WorldToCameraMatrix().transposed().data());
  glEnable(GL_DEPTH_TEST);
  GlMeshDrawer drawer;
  drawer.m = &mesh;
  drawer.Update();
  drawer.DrawFlat();
  glDisable(GL_DEPTH_TEST);
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  const std::vector<float> depth = fb_->ReadDepth();
  for (int y : {8, 32, 56})
    for (int x : {8, 32, 56}) {
      const float d = depth[size_t(y * kSize + x)];
      const double ndc = 2.0 * d - 1.0;
      const double eyeDistance = 2.0 * f * n / ((f + n) - ndc * (f - n));
      EXPECT_NEAR(eyeDistance, 10.0, 1e-3) << x << " " << y;
    }
}

}  // namespace
}  // namespace qel
