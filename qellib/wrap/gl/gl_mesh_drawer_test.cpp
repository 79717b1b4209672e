/*
 * Draws small meshes into a 64 by 64 framebuffer and checks pixels, GL state and the drawer's own
 * fields. Two helpers build the meshes, single points or two coloured halves, with coordinates on
 * pixel centres so that the expected pixels can be named exactly. A third counts points through
 * GL's feedback mode, which sees what is sent and not what is visible. The cases cover a null
 * mesh, both point paths, the hints for flat faces, list reuse, point attenuation and the buffer
 * upload.
 */
#include <wrap/gl/gl_mesh_drawer.h>

#include <wrap/gl/testing/gl_fixture.h>

#include <GL/glew.h>

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <vector>

namespace qel {
namespace {

using gltest::GlFixture;
using Rgba = std::array<uint8_t, 4>;

// Vertices at the given pixel centres (z 0), one colour each.
void AddPointsAt(CMesh& m, const std::vector<std::array<int, 2>>& pixels, Color4b colour) {
  for (const auto& p : pixels) {
    CVertex v;
    v.P = Point3f(GlFixture::Centre(p[0]), GlFixture::Centre(p[1]), 0);
    v.N = Point3f(0, 0, 1);
    v.C = colour;
    m.vert.push_back(v);
  }
  // vn equals the array size here, which selects the drawer's glDrawArrays path until a test
  // lowers it.
  m.vn = int32_t(m.vert.size());
  tri::ComputeBoundingBox(m);
}

// Two triangles over the left half of the view and two over the right half,
// each corner of a half in that half's colour. The outer corners sit on the
// centres of the corner pixels, so that they also draw as points there.
void AddHalves(CMesh& m, Color4b left, Color4b right) {
  // Left edge, middle and right edge: Centre(0) is 0.5 / 32 - 1 = -0.984375 and Centre(63) is
  // 0.984375.
  const float xs[3] = {GlFixture::Centre(0), 0, GlFixture::Centre(GlFixture::kSize - 1)};
  for (int half = 0; half < 2; ++half)
    for (int k = 0; k < 4; ++k) {
      CVertex v;
      // Bit 0 of k picks the right side of the half and bit 1 the top, so corners 0 to 3 are lower
      // left, lower right, upper left and upper right.
      v.P = Point3f(xs[half + (k & 1)], (k & 2) ? xs[2] : xs[0], 0);
      v.C = half == 0 ? left : right;
      m.vert.push_back(v);
    }
  m.vn = int32_t(m.vert.size());
  for (int half = 0; half < 2; ++half) {
    // Faces hold pointers into m.vert, so the vertices are complete before this loop; a later
    // push_back could move the array and leave the pointers dangling.
    CVertex* q = &m.vert[size_t(half) * 4];
    // Both triangles run counter-clockwise and share the diagonal from corner 0 to corner 3.
    const int tris[2][3] = {{0, 1, 3}, {0, 3, 2}};
    for (const auto& t : tris) {
      CFace f;
      for (int j = 0; j < 3; ++j) f.vertRef[j] = q + t[j];
      f.N = Point3f(0, 0, 1);
      m.face.push_back(f);
    }
  }
  m.fn = int32_t(m.face.size());
  tri::ComputeBoundingBox(m);
}

// Points GL sends on, counted in feedback mode.
int FeedbackPoints(GlMeshDrawer& d) {
  std::vector<GLfloat> buffer(4096);
  // The buffer must be set before feedback mode is entered. GL_3D writes a token and x, y, z for a
  // point, so ten points take 40 of the 4096 values.
  glFeedbackBuffer(GLsizei(buffer.size()), GL_3D, buffer.data());
  glRenderMode(GL_FEEDBACK);
  d.DrawPoints();
  // Leaving feedback mode returns the number of values written, or a negative number on overflow,
  // in which case the loop finds no points.
  const GLint used = glRenderMode(GL_RENDER);
  int points = 0;
  for (GLint i = 0; i < used;) {
    const GLint token = GLint(buffer[size_t(i)]);
    if (token == GL_POINT_TOKEN) {
      ++points;
      i += 4;
    } else {
      // The length of another record is not known here, so the scan cannot step over it.
      ADD_FAILURE() << "unexpected feedback token " << token;
      break;
    }
  }
  return points;
}

class GlMeshDrawerTest : public GlFixture {};

TEST_F(GlMeshDrawerTest, NullMeshTouchesNothing) {
  GlMeshDrawer d;
  // The second set of hints asks for a list and buffers, which shows that the null test comes
  // before either is created.
  for (int32_t hints : {int32_t(GlMeshDrawer::HDefault), int32_t(GlMeshDrawer::HUseDisplayList | GlMeshDrawer::HUseBuffers)}) {
    d.h = hints;
    d.Update();
    d.DrawPoints();
    d.DrawFlat();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(LitPixels(), 0);
    EXPECT_EQ(d.dl, -1);
    EXPECT_EQ(d.cdm, 0);
    EXPECT_EQ(d.buffers[0], 0u);
    EXPECT_EQ(d.CameraDistance(), 0.0f);
  }
}

TEST_F(GlMeshDrawerTest, PointsAreSentOnceEachAndDeletedOnesLeftOut) {
  CMesh m;
  std::vector<std::array<int, 2>> at;
  // Columns 4, 9, 14 and so on up to 49, all in row 30; vertex 3 lies at column 4 + 5 * 3 = 19.
  for (int i = 0; i < 10; ++i) at.push_back({4 + 5 * i, 30});
  AddPointsAt(m, at, Color4b(255, 0, 0, 255));
  GlMeshDrawer d;
  d.m = &m;
  EXPECT_EQ(FeedbackPoints(d), 10);  // one glDrawArrays
  m.vert[3].flags |= kDeletedBit;
  // Lowering vn to 9 while the array still holds 10 makes the counts differ, which sends the
  // drawer down its immediate path.
  m.vn = 9;
  EXPECT_EQ(FeedbackPoints(d), 9);  // immediate mode
  d.DrawPoints();
  EXPECT_EQ(LitPixels(), 9);
  EXPECT_EQ(Pixel(4, 30), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(Pixel(19, 30), (Rgba{0, 0, 0, 0}));  // the deleted one
  GLint depth = 0;
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
  // A depth of 1 shows that the draws' matrix pushes and pops balance.
  EXPECT_EQ(depth, 1);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GlMeshDrawerTest, FlatFacesCarryTheCornersColours) {
  struct Case {
    const char* name;
    int32_t hints;
    bool deleteAll;
    bool drawn;
  } cases[] = {
      {"default hints", GlMeshDrawer::HDefault, false, true},
      {"no flat", GlMeshDrawer::HDefault | GlMeshDrawer::HNoFlat, false, false},
      {"indices only", GlMeshDrawer::HIndicesOnly, false, false},
      {"all faces deleted", GlMeshDrawer::HDefault, true, false},
  };
  for (const Case& c : cases) {
    // The cases share one framebuffer, so pixels of the previous case would count as lit here.
    fb_->Clear(0, 0, 0, 0);
    CMesh m;
    AddHalves(m, Color4b(255, 0, 0, 255), Color4b(0, 255, 0, 255));
    if (c.deleteAll) {
      for (CFace& f : m.face) f.flags |= kDeletedBit;
      // The flags alone would skip the faces one by one; with fn at 0 the drawer returns before
      // glBegin.
      m.fn = 0;
    }
    GlMeshDrawer d;
    d.m = &m;
    d.h = c.hints;
    d.DrawFlat();
    if (c.drawn) {
      // One pixel from each triangle of the left half: (20, 5) lies below the diagonal and (5, 50)
      // above it.
      for (auto p : {std::array<int, 2>{20, 5}, {5, 50}})
        EXPECT_EQ(Pixel(p[0], p[1]), (Rgba{255, 0, 0, 255})) << c.name;
      // The same for the right half, again one pixel on each side of its diagonal.
      for (auto p : {std::array<int, 2>{58, 5}, {37, 58}})
        EXPECT_EQ(Pixel(p[0], p[1]), (Rgba{0, 255, 0, 255})) << c.name;
      // The outline runs through the centres of the border pixels, where GL's edge rule decides;
      // the 62 by 62 pixels within it are covered in either case.
      EXPECT_GT(LitPixels(), 62 * 62) << c.name;
    } else {
      EXPECT_EQ(LitPixels(), 0) << c.name;
    }
    GLint depth = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, 1) << c.name;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.name;
  }
}

TEST_F(GlMeshDrawerTest, DisplayListIsCompiledOnceAndRecompiledForAnotherMode) {
  CMesh m;
  AddHalves(m, Color4b(255, 0, 0, 255), Color4b(0, 255, 0, 255));
  GlMeshDrawer d;
  d.m = &m;
  d.h = GlMeshDrawer::HUseDisplayList;
  d.DrawPoints();
  ASSERT_NE(d.dl, -1);
  EXPECT_TRUE(glIsList(GLuint(d.dl)));
  EXPECT_EQ(d.cdm, GlMeshDrawer::DMPoints);
  EXPECT_EQ(d.ccm, GlMeshDrawer::CMPerVertex);
  // Kept to show that replay and recompilation both stay with this one list name.
  const int32_t list = d.dl;
  // The mesh changes behind the list's back: a replay still shows the old points.
  for (CVertex& v : m.vert) v.C = Color4b(0, 0, 255, 255);
  fb_->Clear(0, 0, 0, 0);
  d.DrawPoints();
  EXPECT_EQ(d.dl, list);
  EXPECT_EQ(Pixel(0, 0), (Rgba{255, 0, 0, 255}));
  // Faces recompile the same list, now with the new colours.
  d.DrawFlat();
  EXPECT_EQ(d.dl, list);
  EXPECT_EQ(d.cdm, GlMeshDrawer::DMFlat);
  // The recompiled list reads the mesh again, so the blue set above now appears.
  EXPECT_EQ(Pixel(32, 32), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GlMeshDrawerTest, PointAttenuationFollowsTheBoxCentresDistance) {
  ASSERT_NE(glPointParameterfv, nullptr);
  struct Case {
    const char* name;
    int32_t attenuation;
    Point3f boxCentre;  // the model-view moves it 4 units away along -z
    GLfloat expected[3];
  } cases[] = {
      {"centre 4 away", 1, {0, 0, 0}, {0, 0, 0.0625f}},
      {"centre 5 away", 1, {3, 0, 0}, {0, 0, 0.04f}},
      {"attenuation off", 0, {0, 0, 0}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    CMesh m;
    AddPointsAt(m, {{1, 1}}, Color4b(255, 255, 255, 255));
    // Replaces the box computed from the single point; only its centre matters to the distance.
    m.bbox.min = c.boxCentre - Point3f(1, 1, 1);
    m.bbox.max = c.boxCentre + Point3f(1, 1, 1);
    GlMeshDrawer d;
    d.m = &m;
    d.pointAttenuation = c.attenuation;
    d.pointSize = 3;
    // ApplyPointParameters does not save state itself, so the test does, and reads the values
    // before the pop.
    glPushAttrib(GL_POINT_BIT | GL_ENABLE_BIT);
    d.ApplyPointParameters();
    GLfloat a[3], size = 0, smallest = 0, largest = 0;
    glGetFloatv(GL_POINT_DISTANCE_ATTENUATION, a);
    glGetFloatv(GL_POINT_SIZE, &size);
    glGetFloatv(GL_POINT_SIZE_MIN, &smallest);
    glGetFloatv(GL_POINT_SIZE_MAX, &largest);
    glPopAttrib();
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(a[i], c.expected[i]) << c.name << " " << i;
    EXPECT_EQ(size, 3.0f) << c.name;
    // The size limits are set only while attenuation is on.
    if (c.attenuation > 0) {
      EXPECT_EQ(smallest, 1.0f) << c.name;
      EXPECT_EQ(largest, 16.0f) << c.name;
    }
    EXPECT_FALSE(glIsEnabled(GL_POINT_SMOOTH)) << c.name;
  }
  // A draw leaves the point state as it found it.
  CMesh m;
  AddPointsAt(m, {{1, 1}}, Color4b(255, 255, 255, 255));
  GlMeshDrawer d;
  d.m = &m;
  d.pointSmooth = 1;
  d.DrawPoints();
  GLfloat a[3];
  glGetFloatv(GL_POINT_DISTANCE_ATTENUATION, a);
  // The expected values 1 and 0 belong to GL's initial attenuation (1, 0, 0), which the draw's pop
  // has to bring back.
  EXPECT_EQ(a[0], 1.0f);
  EXPECT_EQ(a[2], 0.0f);
  EXPECT_FALSE(glIsEnabled(GL_POINT_SMOOTH));
}

TEST_F(GlMeshDrawerTest, UpdateWithBuffersLeavesClientPointersWorking) {
  CMesh m;
  AddHalves(m, Color4b(255, 0, 0, 255), Color4b(0, 255, 0, 255));
  CFace broken;  // a face with a null corner is left out of the indices
  broken.vertRef[0] = &m.vert[0];
  m.face.push_back(broken);
  m.fn = int32_t(m.face.size());
  GlMeshDrawer d;
  d.m = &m;
  d.h = GlMeshDrawer::HUseBuffers;
  d.Update();
  // The second half's vertices start at 4, so its triangles are the first half's with 4 added; the
  // broken face contributes nothing.
  EXPECT_EQ(d.indices, (std::vector<uint32_t>{0, 1, 3, 0, 3, 2, 4, 5, 7, 4, 7, 6}));
  ASSERT_TRUE(glIsBuffer(d.buffers[0]) && glIsBuffer(d.buffers[1]));
  GLint bound = -1, size = 0;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
  // With a buffer still bound, GL would take the client addresses passed by DrawPoints as offsets
  // into it.
  EXPECT_EQ(bound, 0);
  glBindBuffer(GL_ARRAY_BUFFER, d.buffers[0]);
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  EXPECT_EQ(size, GLint(8 * sizeof(CVertex)));
  // The normals start 12 bytes in: their buffer stops at the array's end.
  glBindBuffer(GL_ARRAY_BUFFER, d.buffers[1]);
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  EXPECT_EQ(size, GLint(8 * sizeof(CVertex) - offsetof(CVertex, N)));
  // All eight vertices are live, so this goes through glDrawArrays with client-memory pointers,
  // the path a leftover binding would upset.
  d.DrawPoints();
  EXPECT_EQ(Pixel(0, 0), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(Pixel(63, 63), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  // A second Update reuses the buffers; a mesh without vertices uploads nothing.
  const uint32_t first = d.buffers[0];
  d.Update();
  EXPECT_EQ(d.buffers[0], first);
  CMesh empty;
  GlMeshDrawer e;
  e.m = &empty;
  e.h = GlMeshDrawer::HUseBuffers;
  e.Update();
  // Update returns on a vertex count of 0 before it generates any buffer names.
  EXPECT_EQ(e.buffers[0], 0u);
  EXPECT_TRUE(e.indices.empty());
}

}  // namespace
}  // namespace qel
