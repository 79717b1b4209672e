// Mouse navigation of a paint window without a display: drag modes from the
// buttons and keys, what each drag does to the current view record, the
// wheel, and window-to-content coordinates.
#include "marovane/viewer/navigation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include "marovane/egl/egl_hidden_surface.h"
#include "marovane/viewer/gl_paint_win.h"

namespace marovane {
namespace {

constexpr int L = kKeyLeftButton, R = kKeyRightButton, S = kKeyShift, C = kKeyControl;

// 101 x 51: the normalised centre is pixel (50, 25) and one unit is 50 pixels.
class NavigationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    surface_ = CreateEglPbufferSurface(101, 51, [this] { ++redraws_; });
    ASSERT_TRUE(surface_) << "no EGL pbuffer context";
    ASSERT_TRUE(win_.AttachPaintSurface(surface_.get()));
    win_.ResizeCentred();
  }
  void TearDown() override { win_.DetachPaintSurface(); }
  void Use2D(bool flat) {
    std::lock_guard<platform::RecursiveMutex> lock(win_.view_mutex());
    win_.current().is_2d = flat ? 1 : 0;
  }
  ArcballTransform Record() {
    std::lock_guard<platform::RecursiveMutex> lock(win_.view_mutex());
    return win_.current();
  }
  // Press at (x0, y0) with the flags, one move to (x1, y1) with the buttons
  // still held.
  void Drag(int flags, int x0, int y0, int x1, int y1) {
    win_.HandleMouse(flags & R ? kRightButtonDown : kLeftButtonDown, flags, x0, y0);
    EXPECT_TRUE(win_.HandleMouse(kMouseMove, flags, x1, y1));
  }
  GlPaintWin win_{2};
  std::unique_ptr<GLSurface> surface_;
  std::atomic<int> redraws_{0};
};

TEST_F(NavigationTest, DragModesFromButtonsAndKeys) {
  const struct {
    bool flat;
    unsigned message;
    int flags;
    int mode;
  } cases[] = {
      {false, kLeftButtonDown, L, kDragPan},
      {false, kLeftButtonDown, L | S, kDragZoom},
      {false, kLeftButtonDown, L | C, kDragRoll},
      {false, kLeftButtonDown, L | C | S, kDragRoll},  // Ctrl before Shift
      {false, kRightButtonDown, R, kDragTrackball},
      {false, kRightButtonDown, R | S, kDragDepth},
      {false, kRightButtonDown, R | S | C, kDragDepth},  // Shift first on the right
      {false, kRightButtonDown, R | L, kDragTurntable},
      {false, kRightButtonDown, R | C, kDragAxisPending},
      {true, kLeftButtonDown, L, kDragPan},
      {true, kRightButtonDown, R, kDragPan},
      {true, kRightButtonDown, R | S, kDragZoom},
      {true, kRightButtonDown, R | C, kDragRoll},
      {true, kLeftButtonDown, L | C | S, kDragRoll},
  };
  for (const auto& c : cases) {
    Use2D(c.flat);
    EXPECT_TRUE(win_.HandleMouse(c.message, c.flags, 10, 10));
    EXPECT_EQ(win_.GetDragMode(), c.mode) << c.flat << " " << c.flags;
    EXPECT_EQ(win_.cursor_shape(), kHandCursor);
    EXPECT_TRUE(win_.mouse_captured());
    win_.EndDrag();
    EXPECT_EQ(win_.cursor_shape(), kArrowCursor);
    EXPECT_FALSE(win_.mouse_captured());
  }
}

TEST_F(NavigationTest, ZoomDragTenPixelsUpIsExactlyOnePointOne) {
  Drag(L | S, 50, 30, 50, 20);
  EXPECT_EQ(Record().scale, 1.1);
  // The release ends the drag and is not consumed.
  EXPECT_FALSE(win_.HandleMouse(kLeftButtonUp, S, 50, 20));
  EXPECT_EQ(win_.GetDragMode(), kDragNone);
  EXPECT_EQ(Record().scale, 1.1);

  win_.ResetView(1);
  Drag(L | S, 50, 10, 50, 30);
  EXPECT_DOUBLE_EQ(Record().scale, 1 / 1.21);
  // The same position again changes nothing.
  EXPECT_TRUE(win_.HandleMouse(kMouseMove, L | S, 50, 30));
  EXPECT_DOUBLE_EQ(Record().scale, 1 / 1.21);
  EXPECT_GT(redraws_, 0);
}

TEST_F(NavigationTest, PanAndDepthMoves) {
  Use2D(true);
  Drag(R, 40, 20, 47, 17);  // right button pans a 2-D view
  ArcballTransform r = Record();
  EXPECT_EQ(r.t[0], 7);
  EXPECT_EQ(r.t[1], 3);
  EXPECT_EQ(r.scale, 1);
  win_.EndDrag();
  Use2D(false);
  Drag(R | S, 40, 20, 40, 25);
  EXPECT_EQ(Record().t[2], 20);
}

TEST_F(NavigationTest, TrackballLiftsOntoTheSphereAndTheHyperbolicSheet) {
  EXPECT_DOUBLE_EQ(TrackballHeight(0, 0, 0.9), 0.9);
  EXPECT_DOUBLE_EQ(TrackballHeight(0.3, 0.4, 0.9), std::sqrt(0.81 - 0.25));
  // d^2 = 1 > 0.45: the sheet (r^2 / 2) / d.
  EXPECT_DOUBLE_EQ(TrackballHeight(1, 0, 0.9), 0.405);

  // From the centre straight to the right edge: about -y by four times phi.
  Drag(R, 50, 25, 100, 25);
  const double gap = std::sqrt(1 + (0.9 - 0.405) * (0.9 - 0.405));
  const double angle = 2.0 * static_cast<float>(std::asin(gap / 1.8));
  ArcballTransform r = Record();
  EXPECT_NEAR(r.q[0], std::cos(angle), 1e-12);
  EXPECT_NEAR(r.q[1], 0, 1e-12);
  EXPECT_NEAR(r.q[2], -std::sin(angle), 1e-12);
  EXPECT_NEAR(r.q[3], 0, 1e-12);
}

TEST_F(NavigationTest, CtrlRightDragKeepsTheAxisItStartedWith) {
  const struct {
    int dx, dy, axis_mode;
  } cases[] = {{10, 2, kDragVertical}, {2, 10, kDragHorizontal}};
  for (const auto& c : cases) {
    win_.ResetView(1);
    Drag(R | C, 50, 25, 50 + c.dx, 25 + c.dy);
    EXPECT_EQ(win_.GetDragMode(), c.axis_mode);
    // The movement turns the other way; the axis stays.
    EXPECT_TRUE(win_.HandleMouse(kMouseMove, R | C, 50 + c.dx + 3 * c.dy, 25 + c.dy + 3 * c.dx));
    EXPECT_EQ(win_.GetDragMode(), c.axis_mode);
    ArcballTransform r = Record();
    if (c.axis_mode == kDragVertical) {
      EXPECT_NEAR(r.q[1], 0, 1e-12);
      EXPECT_GT(std::fabs(r.q[2]), 0.01);
    } else {
      EXPECT_NEAR(r.q[2], 0, 1e-12);
      EXPECT_GT(std::fabs(r.q[1]), 0.01);
    }
    EXPECT_NEAR(r.q[3], 0, 1e-12);
    EXPECT_FALSE(win_.HandleMouse(kRightButtonUp, C, 60, 40));
  }
}

TEST_F(NavigationTest, CtrlShiftLeftRollsThePictureWithTheMouse) {
  // A quarter turn counter-clockwise about the centre.
  Drag(L | C | S, 75, 25, 50, 0);
  EXPECT_EQ(win_.GetDragMode(), kDragRoll);
  ArcballTransform r = Record();
  const double view_up[3] = {0, 1, 0};
  double model[3];
  r.ViewToModel(view_up, model);
  EXPECT_NEAR(model[0], 1, 1e-6);
  EXPECT_NEAR(model[1], 0, 1e-6);
}

TEST_F(NavigationTest, ARollFromTheCentreHasNoDirectionAndChangesNothing) {
  // (50, 25) is the normalised origin: normalising it would give NaN.
  Drag(L | C, 50, 25, 70, 40);
  ArcballTransform r = Record();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.q[i], i == 0 ? 1 : 0) << i;
  EXPECT_TRUE(win_.HandleMouse(kMouseMove, L | C, 50, 5));  // from (70, 40) it rolls
  r = Record();
  EXPECT_TRUE(std::isfinite(r.q[0]) && std::isfinite(r.q[3]));
  EXPECT_GT(std::fabs(r.q[3]), 0.1);
}

TEST_F(NavigationTest, TurntableHalfTurnForPointSixToTheLeft) {
  Drag(R | L, 80, 25, 50, 25);  // 0.6 units to the left
  ArcballTransform r = Record();
  EXPECT_NEAR(std::fabs(r.q[2]), 1, 1e-12);
}

TEST_F(NavigationTest, OneWheelNotchChangesOneSizeOrTheScale) {
  const struct {
    int flags, delta;
    double scale, camera, point;
  } cases[] = {
      {0, kWheelNotch, 1.2, 0.04, 1},
      {0, -3 * kWheelNotch, static_cast<double>(1.0f / 1.2f), 0.04, 1},  // one step whatever the delta
      {C, kWheelNotch, 1, 0.04 * 1.2, 1},
      {S, kWheelNotch, 1, 0.04, 1.2},
      {kKeyExtraButton1, -kWheelNotch, 1, 0.04, 1 / 1.2},
      {S | C, kWheelNotch, 1, 0.04, 1.2},
  };
  for (const auto& c : cases) {
    win_.ResetView(1);
    win_.WheelZoom(c.flags, c.delta);
    ArcballTransform r = Record();
    EXPECT_DOUBLE_EQ(r.scale, c.scale) << c.flags;
    EXPECT_DOUBLE_EQ(r.camera_size, c.camera) << c.flags;
    EXPECT_DOUBLE_EQ(r.point_size, c.point) << c.flags;
  }
}

TEST_F(NavigationTest, WindowToContentUndoesTheFlippedCentredDrawing) {
  Use2D(true);
  win_.SetContentSize(200, 100);
  int c[2];
  // Pixel (51, 26) lies half a pixel right of and below the window centre.
  win_.window_to_content(51, 26, c);
  EXPECT_EQ(c[0], 100);
  EXPECT_EQ(c[1], 50);
  win_.ScaleView(2);
  {
    std::lock_guard<platform::RecursiveMutex> lock(win_.view_mutex());
    win_.current().t[0] = 20;  // content moved right by 20 pixels
  }
  float f[2];
  win_.window_to_content(80.5f, 35.0f, f);
  EXPECT_FLOAT_EQ(f[0], 100 + (80.5f - 50.5f - 20) / 2);
  EXPECT_FLOAT_EQ(f[1], 50 + (35 - 25.5f) / 2);
  win_.window_to_content(80, 35, c);
  EXPECT_EQ(c[0], 104);  // 104.75 truncated
  EXPECT_EQ(c[1], 54);
}

TEST_F(NavigationTest, DragUpdatesTheRecordWhileAFrameHoldsTheWindowLock) {
  std::atomic<bool> holding{false}, done{false}, done_while_held{false};
  std::thread frame([&] {
    std::lock_guard<platform::RecursiveTimedMutex> lock(win_.mutex());
    holding = true;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    done_while_held = done.load();
  });
  while (!holding) std::this_thread::yield();
  Drag(L, 10, 10, 30, 5);
  win_.WheelZoom(0, kWheelNotch);
  done = true;
  frame.join();
  EXPECT_TRUE(done_while_held);
  ArcballTransform r = Record();
  EXPECT_DOUBLE_EQ(r.t[0], 20 * 1.2);
  EXPECT_DOUBLE_EQ(r.t[1], 5 * 1.2);
}

}  // namespace
}  // namespace marovane
