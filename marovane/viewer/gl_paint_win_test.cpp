// The paint window on an EGL pbuffer: view records, picking, reading the
// frame back and the outline text, without a display.
#include "marovane/viewer/gl_paint_win.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "marovane/features/image/dib_conversion.h"
#include "marovane/features/base/view_settings.h"
#include "marovane/features/geometry/rotation_helpers.h"
#include "marovane/egl/egl_hidden_surface.h"

namespace marovane {
namespace {

// Each test builds its own window and pbuffer through Open, so no view record or GL state passes
// from one test to the next.
class PaintWinTest : public ::testing::Test {
 protected:
  void Open(int views, int width, int height) {
    win_ = std::make_unique<GlPaintWin>(views);
    surface_ = CreateEglPbufferSurface(width, height);
    ASSERT_TRUE(surface_) << "no EGL pbuffer context";
    ASSERT_TRUE(win_->AttachPaintSurface(surface_.get()));
    // Gives the window its size and centred projection: a view W by H pixels large then runs from
    // -W/2 to W/2 and -H/2 to H/2, which the coordinates in the tests rely on.
    win_->ResizeCentred();
  }
  void TearDown() override {
    // Members are destroyed in reverse order, surface_ before win_, so the window has to let go of
    // its surface here while both still exist. win_ is null in a test that never calls Open.
    if (win_) win_->DetachPaintSurface();
  }
  std::unique_ptr<GlPaintWin> win_;
  std::unique_ptr<GLSurface> surface_;
};

void Quad(float x0, float y0, float x1, float y1, float z) {
  glBegin(GL_QUADS);
  glVertex3f(x0, y0, z);
  glVertex3f(x1, y0, z);
  glVertex3f(x1, y1, z);
  glVertex3f(x0, y1, z);
  glEnd();
}

TEST_F(PaintWinTest, NearestHitComesFirstThenTheOthersInRecordOrder) {
  Open(1, 100, 100);
  // Pixels 40 to 60 of 100 are -10 to 10 in view coordinates, well inside the quads below, so all
  // three are hit.
  win_->SetPickRect(40, 40, 20, 20);
  ASSERT_TRUE(win_->BeginDraw());
  // Larger z is nearer: depths A 30, B 10, C 20 in that order.
  const float z[3] = {-300, 100, -100};
  for (int i = 0; i < 3; ++i) {
    // Names start at 1, and z[1] = 100 is the nearest, so name 2 has to lead the list.
    glLoadName(i + 1);
    Quad(-20, -20, 20, 20, z[i]);
  }
  // The hits are read only after EndDraw, because the buffer lists names once the picking frame
  // has ended.
  win_->EndDraw();
  const std::vector<unsigned>& hits = win_->pick_buffer();
  EXPECT_EQ(hits[0], 2u);
  // C is nearer than A but still comes after it: only the nearest hit is moved to the front, the
  // others keep the order in which they were drawn.
  EXPECT_EQ(hits[1], 1u);
  EXPECT_EQ(hits[2], 3u);
  EXPECT_EQ(hits[3], ~0u);
  EXPECT_EQ(win_->GetPickCount(), 3);
  EXPECT_FALSE(win_->picking_requested());
}

TEST_F(PaintWinTest, PickOutsideEverythingGivesNone) {
  Open(1, 100, 100);
  win_->SetPickRect(0, 0, 0, 0);  // taken as 1 x 1
  ASSERT_TRUE(win_->BeginDraw());
  glLoadName(7);
  // In window pixels this quad covers x 60 to 70 and y 30 to 40 from the top, far from the picked
  // corner pixel.
  Quad(10, 10, 20, 20, 0);
  win_->EndDraw();
  EXPECT_EQ(win_->GetPickCount(), 0);
  EXPECT_EQ(win_->pick_buffer()[0], ~0u);
}

// The view point of model point X: t + s R(q)^T X.
void ViewOf(const ArcballTransform& r, const double X[3], double v[3]) {
  double R[9];
  QuaternionToRotation(r.q[0], r.q[1], r.q[2], r.q[3], R);
  // R is stored row by row, so R[i], R[3 + i] and R[6 + i] are column i of R, which makes this the
  // product with the transpose.
  for (int i = 0; i < 3; ++i) v[i] = r.t[i] + r.scale * (R[i] * X[0] + R[3 + i] * X[1] + R[6 + i] * X[2]);
}

void AxisAngle(double ax, double ay, double az, double degrees, double q[4]) {
  // A quaternion holds half the angle, hence 360 and not 180: 90 degrees gives h = pi / 4. The
  // axis may have any length except zero, since it is divided by n.
  double h = degrees * M_PI / 360;
  double n = std::sqrt(ax * ax + ay * ay + az * az);
  q[0] = std::cos(h);
  q[1] = std::sin(h) * ax / n;
  q[2] = std::sin(h) * ay / n;
  q[3] = std::sin(h) * az / n;
}

// Rotation, translation and scale all differ from their defaults, so a step applied in the wrong
// order shows up in the results.
ArcballTransform TurnedRecord() {
  ArcballTransform r;
  double q[4];
  AxisAngle(1, 2, 3, 40, q);
  r.SetQuaternion(q);
  r.t[0] = 5;
  r.t[1] = -2;
  r.t[2] = 7;
  r.Zoom(2);
  return r;
}

TEST(ArcballTransformTest, RotateInViewTurnsThePictureAboutTheViewOrigin) {
  const double points[3][3] = {{1, 0, 0}, {0, -3, 2}, {4, 5, 6}};
  double d[4];
  AxisAngle(0, 1, 1, 25, d);
  double Rd[9];
  QuaternionToRotation(d[0], d[1], d[2], d[3], Rd);
  ArcballTransform before = TurnedRecord(), after = before;
  after.RotateInView(d);
  for (const auto& X : points) {
    double v[3], w[3];
    ViewOf(before, X, v);
    ViewOf(after, X, w);
    for (int i = 0; i < 3; ++i) {
      // The turn acts on the whole view point v, translation included, which is what makes the
      // view origin its fixed point.
      EXPECT_NEAR(w[i], Rd[i] * v[0] + Rd[3 + i] * v[1] + Rd[6 + i] * v[2], 1e-9);
    }
  }
  EXPECT_NEAR(std::hypot(std::hypot(after.q[0], after.q[1]), std::hypot(after.q[2], after.q[3])), 1, 1e-12);
}

TEST(ArcballTransformTest, RotateInModelTurnsTheModelAboutItsCentreInItsOwnAxes) {
  double d[4];
  AxisAngle(1, 0, 0, 90, d);
  double Rd[9];
  QuaternionToRotation(d[0], d[1], d[2], d[3], Rd);
  ArcballTransform before = TurnedRecord(), after = before;
  double centre[3];
  // The centre is the model point shown at the view origin. It is taken before the turn and must
  // still be there afterwards.
  before.GetCentre(centre);
  after.RotateInModel(d);
  double at_origin[3];
  ViewOf(after, centre, at_origin);
  for (double c : at_origin) EXPECT_NEAR(c, 0, 1e-9);
  // A model point X is shown at s R(q)^T R(d)^T (X - C).
  double Rq[9];
  QuaternionToRotation(before.q[0], before.q[1], before.q[2], before.q[3], Rq);
  const double X[3] = {3, -1, 2};
  double rel[3] = {X[0] - centre[0], X[1] - centre[1], X[2] - centre[2]}, turned[3], expected[3], w[3];
  // The new turn comes first and the old rotation second; the other way round would turn about the
  // view axes. No translation is added because the centre lies at the origin.
  for (int i = 0; i < 3; ++i) turned[i] = Rd[i] * rel[0] + Rd[3 + i] * rel[1] + Rd[6 + i] * rel[2];
  for (int i = 0; i < 3; ++i) {
    expected[i] = before.scale * (Rq[i] * turned[0] + Rq[3 + i] * turned[1] + Rq[6 + i] * turned[2]);
  }
  ViewOf(after, X, w);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(w[i], expected[i], 1e-9);
}

TEST(ArcballTransformTest, MatrixIsTheRotationWrittenRowAfterRow) {
  double q[4] = {2, 0, 0, 2};  // 90 degrees about z, not normalised
  ArcballTransform r;
  r.SetQuaternion(q);
  EXPECT_EQ(r.q[0], 2);  // the record keeps what it was given
  // R(q) has -1 in row 0, column 1 and 1 in row 1, column 0. Written row after row these land at 1
  // and 4, and they have unit size although q has length 2.83.
  EXPECT_NEAR(r.matrix[1], -1, 1e-12);
  EXPECT_NEAR(r.matrix[4], 1, 1e-12);
  EXPECT_EQ(r.matrix[3], 0);
  EXPECT_EQ(r.matrix[15], 1);
}

TEST_F(PaintWinTest, ZeroViewsMakeOneRecord) {
  GlPaintWin win(0);
  EXPECT_EQ(win.view_count(), 1);
}

// Zoom, copy and reset of view records, with the window 510 x 410.
TEST_F(PaintWinTest, ViewRecordOperations) {
  // The cases share this window and run in order, so each starts from the records and the current
  // view that the one before it left.
  Open(18, 510, 410);
  struct Case {
    const char* name;
    void (*run)(GlPaintWin& w);
    void (*check)(GlPaintWin& w);
  };
  const Case cases[] = {
      {"fit 1000 x 500",
       [](GlPaintWin& w) {
         w.SetContentSize(1000, 500);
         w.SetZoom(0);
       },
       [](GlPaintWin& w) { EXPECT_DOUBLE_EQ(w.current().scale, 0.5); }},
      {"fit without content size changes nothing",
       [](GlPaintWin& w) {
         w.SetContentSize(0, 500);
         w.view(w.current_view()).scale = 3;
         w.SetZoom(0);
       },
       [](GlPaintWin& w) { EXPECT_EQ(w.current().scale, 3); }},
      {"a positive zoom scales the translation too",
       [](GlPaintWin& w) {
         w.current().scale = 2;
         w.current().t[0] = 10;
         // Going from scale 2 to 4 doubles the translation as well, 10 to 20, so the picture grows
         // about the view origin.
         w.SetZoom(4);
       },
       [](GlPaintWin& w) {
         EXPECT_EQ(w.current().scale, 4);
         EXPECT_EQ(w.current().t[0], 20);
       }},
      {"copy needs the current view",
       [](GlPaintWin& w) {
         w.SetCurrentView(7, -1);
         w.current().scale = 9;
         // The current view is 7, neither of the two named, so nothing is copied.
         w.CopyView(4, 5);
       },
       [](GlPaintWin& w) {
         EXPECT_EQ(w.view(4).scale, 1);
         EXPECT_EQ(w.view(5).scale, 1);
       }},
      {"copy over the other keeps its point size",
       [](GlPaintWin& w) {
         w.SetCurrentView(5, -1);
         w.current().scale = 9;
         w.current().point_size = 3;
         w.view(4).point_size = 2;
         // View 5 is current, so it is the source and view 4 receives the record.
         w.CopyView(4, 5);
       },
       [](GlPaintWin& w) {
         EXPECT_EQ(w.view(4).scale, 9);
         EXPECT_EQ(w.view(4).point_size, 2);
         // The 7 was made current by the case before.
         EXPECT_EQ(w.previous_view(), 7);
       }},
      {"reset 1 restores every default",
       [](GlPaintWin& w) {
         w.current().scale = 5;
         w.current().point_size = 4;
         w.current().t[1] = 3;
         w.ResetView(1);
       },
       [](GlPaintWin& w) {
         EXPECT_EQ(w.current().scale, 1);
         EXPECT_EQ(w.current().point_size, 1);
         EXPECT_EQ(w.current().camera_size, 0.04);
         EXPECT_EQ(w.current().t[1], 0);
       }},
      {"reset 2 keeps the scale",
       [](GlPaintWin& w) {
         w.current().scale = 5;
         w.current().t[1] = 3;
         w.ResetView(2);
       },
       [](GlPaintWin& w) {
         EXPECT_EQ(w.current().scale, 5);
         EXPECT_EQ(w.current().t[1], 0);
       }},
      {"reset 3 takes the pending rotation once",
       [](GlPaintWin& w) {
         // A quarter turn about z, with -1 in row 0, column 1.
         const double R[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
         w.SetPendingRotation(R, false);
         w.ResetView(3);
       },
       [](GlPaintWin& w) {
         EXPECT_NEAR(w.current().matrix[1], -1, 1e-9);
         // The first reset used the pending rotation up, so a second one comes back to the
         // identity.
         w.ResetView(3);
         EXPECT_NEAR(w.current().matrix[1], 0, 1e-9);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run(*win_);
    c.check(*win_);
  }
}

TEST_F(PaintWinTest, TopLeftOfTheViewIsInTheLastRowsOfTheBgrBuffer) {
  Open(1, 30, 20);
  ASSERT_TRUE(win_->BeginDraw());
  // Without the depth test the quad is drawn whatever depth the frame already holds; it is
  // switched on again because the state stays with the context.
  glDisable(GL_DEPTH_TEST);
  glColor3f(1, 0, 0);
  Quad(-15, 5, -5, 10, 0);  // the top-left 10 x 5 pixels
  // A row of 30 BGR pixels has 90 bytes and is padded to 92.
  std::vector<unsigned char> pixels(DibRowStride(30) * 20);
  win_->ReadPixels(GL_BACK, pixels.data(), 4);
  glEnable(GL_DEPTH_TEST);
  win_->EndDraw();
  const size_t stride = DibRowStride(30);
  const unsigned char* top = &pixels[19 * stride];
  EXPECT_EQ(top[0], 0);    // blue
  EXPECT_EQ(top[1], 0);    // green
  EXPECT_EQ(top[2], 255);  // red
  EXPECT_EQ(pixels[0], 255);  // the bottom-left is the white background
  EXPECT_EQ(pixels[2], 255);
  // Pixel 12 of the top row lies past the 10 columns of the quad.
  const unsigned char* right_of_quad = &top[12 * 3];
  EXPECT_EQ(right_of_quad[0], 255);
}

TEST_F(PaintWinTest, TextWithoutMultisamplingLeavesTheMatrixMovedByZ1AndTheAdvance) {
  Open(1, 64, 64);
  ASSERT_EQ(MultisampleFormat, 0);
  ASSERT_EQ(win_->font_list_base, 1000);
  ASSERT_TRUE(win_->BeginDraw());
  // From the identity, the matrix read back holds the movement of the text alone.
  glLoadIdentity();
  win_->DrawText3D("AA", 2);
  GLfloat m[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, m);
  // Starts at -1 so that a query that writes nothing cannot pass for the expected 0.
  GLint base = -1;
  glGetIntegerv(GL_LIST_BASE, &base);
  win_->EndDraw();
  // Two advances of "A" in Liberation Sans (1366 of 2048 units).
  EXPECT_NEAR(m[12], 2 * 1366.0 / 2048, 1e-4);
  EXPECT_EQ(m[13], 0);
  EXPECT_EQ(m[14], 1);
  EXPECT_EQ(base, 0);
}

TEST_F(PaintWinTest, RedrawRequestsCollapseAndAStopEndsTheWait) {
  Open(1, 16, 16);
  // Opening the window has already marked a redraw through ResizeCentred, so the count starts
  // clean here.
  win_->ResetRedrawEvent();
  for (int i = 0; i < 10; ++i) win_->OnRedrawMessage();
  EXPECT_EQ(win_->redraw_state(), 1);
  // One wait takes all ten requests together and sets the state back to 0.
  EXPECT_TRUE(win_->WaitRedraw());
  EXPECT_EQ(win_->redraw_state(), 0);
  win_->MarkDirty();
  win_->StopRenderLoop();
  win_->MarkDirty();  // a stop is not undone by a request
  EXPECT_FALSE(win_->WaitRedraw());
}

}  // namespace
}  // namespace marovane
