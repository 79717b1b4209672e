// The main window's mouse handling without a display: messages routed as
// the paint window gets them, on the shared synthetic scene drawn into an
// EGL paint window by the render thread; rectangle and point picking,
// clicks on cameras and thumbnails, hovering and the wheel.
#include "marovane/main_window/mouse_handlers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "marovane/features/base/log.h"
#include "marovane/testing/one_main_window.h"
#include "marovane/testing/synthetic_workspace.h"
#include "marovane/testing/test_window_system.h"
#include "marovane/viewer/navigation.h"

namespace marovane {
namespace {

constexpr int L = kKeyLeftButton, R = kKeyRightButton, C = kKeyControl, S = kKeyShift;
constexpr int kW = 400, kH = 300;
constexpr double kCameraSize = 2;

std::mutex log_mutex;
std::string log_text;
int CaptureLog(const char* text) {
  std::lock_guard<std::mutex> lock(log_mutex);
  log_text += text;
  return 0;
}

class MouseHandlersTest : public OneMainWindowTest {
 protected:
  void SetUp() override {
    system_.paint_width = kW;
    system_.paint_height = kH;
    OneMainWindowTest::SetUp();
    saved_hook_ = ConsolePrintHook;
    ConsolePrintHook = CaptureLog;
    PickPoints.count = 0;
  }
  void TearDown() override {
    HeldKeys.ctrl = HeldKeys.shift = HeldKeys.left_alt = false;
    OneMainWindowTest::TearDown();
    ConsolePrintHook = saved_hook_;
  }

  SfmModel& LoadScene(const std::vector<std::vector<int>>& tracks) {
    {
      ScopedGLMutex lock(window_);
      window_->workspace.viewOptions.texturedCameras = 0;
    }
    return LoadSyntheticScene(*window_, scene_, tracks);
  }

  // View mode and its record, with the model drawn at `pixels` per model
  // unit (the modes draw it 1000 / extent times larger).
  void ShowMode(int mode, double pixels_per_unit) {
    window_->view_mode = mode;
    window_->SetCurrentView(mode, -1);
    std::lock_guard<platform::RecursiveMutex> lock(window_->view_mutex());
    const SfmModel& model = *window_->workspace.CurrentModel();
    window_->current().scale = pixels_per_unit * model.extent / 1000;
    // Glyphs a few pixels long, so that one pixel of them can be clicked.
    window_->current().camera_size = kCameraSize;
    k_ = pixels_per_unit;
  }
  // Window pixel (y down) of a model point in modes 4 and 5: the image flip
  // turns y and z over.
  void ToWindow(const double X[3], int* x, int* y) {
    const double* c = window_->workspace.CurrentModel()->center;
    *x = static_cast<int>(std::lround(kW / 2.0 + k_ * (X[0] - c[0])));
    *y = static_cast<int>(std::lround(kH / 2.0 + k_ * (X[1] - c[1])));
  }
  // Half-way into the camera's glyph, which opens towards the origin.
  void CameraAt(int i, int* x, int* y) {
    const double* C = scene_.truth[i].C;
    const double depth = 0.125 * kCameraSize * window_->workspace.CurrentModel()->displayScale;
    const double length = std::sqrt(C[0] * C[0] + C[1] * C[1] + C[2] * C[2]);
    double X[3];
    for (int k = 0; k < 3; ++k) X[k] = C[k] - 0.5 * depth * C[k] / length;
    ToWindow(X, x, y);
  }

  bool Send(unsigned message, int flags, int x, int y, int delta = 0) {
    PaintMouseEvent e;
    e.message = message;
    e.key_flags = flags;
    e.x = x;
    e.y = y;
    e.delta = delta;
    return route_paint_mouse(*window_, e);
  }
  // A rectangle as the user drags it while picking.
  void DragRectangle(int state, int flags, int x0, int y0, int x1, int y1) {
    window_->pick_state = state;
    PickPoints.count = 0;
    Send(kLeftButtonDown, L | flags, x0, y0);
    Send(kMouseMove, L | flags, (x0 + x1) / 2, (y0 + y1) / 2);
    Send(kMouseMove, L | flags, x1, y1);
    Send(kLeftButtonUp, flags, x1, y1);
    EXPECT_EQ(window_->pick_state, 0);
    EXPECT_EQ(PickPoints.count, 0);
  }
  std::string Log() {
    std::lock_guard<std::mutex> lock(log_mutex);
    return log_text;
  }

  SfmTestScene scene_{6, 20};
  double k_ = 1;
  int (*saved_hook_)(const char*) = nullptr;
};

std::vector<std::vector<int>> Tracks(const std::vector<int>& first, const std::vector<int>& rest, int split) {
  std::vector<std::vector<int>> t;
  for (int j = 0; j < 20; ++j) t.push_back(j < split ? first : rest);
  return t;
}

TEST_F(MouseHandlersTest, CameraRectanglesCountTheSelectedOrFindTheTwoThatSeeMost) {
  // Camera 4 sees 20 points, 2 and 5 see 12, 0 and 1 see 8.
  LoadScene(Tracks({2, 4, 5}, {4, 0, 1}, 12));
  ShowMode(4, 30);
  int x1, y1, x2, y2, x5, y5;
  CameraAt(1, &x1, &y1);
  CameraAt(2, &x2, &y2);
  CameraAt(5, &x5, &y5);
  ASSERT_GT(x2 - x1, 20);
  ASSERT_LT(x5 + 20, kW);
  // F1: cameras 2 to 5 inside, dragged right to left.
  DragRectangle(-2, 0, x5 + 15, y2 - 15, (x1 + x2) / 2, y2 + 15);
  EXPECT_EQ(frame_->status_text, "4 cameras are selected");
  EXPECT_GE(window_->workspace.currentImage, 2);
  // Nothing in the corner.
  DragRectangle(-2, 0, 2, 2, 12, 12);
  EXPECT_EQ(frame_->status_text, "0 cameras are selected");

  // F2: the whole view.
  {
    ScopedGLMutex lock(window_);
    window_->workspace.currentImage = 0;
    window_->workspace.currentPair = {0, 1};
  }
  DragRectangle(-4, 0, 0, 0, kW - 1, kH - 1);
  EXPECT_EQ(frame_->status_text, "Image #4 and #2 see most points");
  EXPECT_EQ(window_->workspace.currentImage, 4);
  EXPECT_EQ(window_->workspace.currentPair.first, 2);
  EXPECT_EQ(window_->workspace.currentPair.second, 4);
  // No point in the corner: nothing shown, nothing changed.
  frame_->status_text.clear();
  DragRectangle(-4, 0, 2, 2, 12, 12);
  EXPECT_EQ(frame_->status_text, "");
  EXPECT_EQ(window_->workspace.currentImage, 4);
}

TEST_F(MouseHandlersTest, DenseRectanglesAddWithCtrlRemoveWithShiftAndReplaceOtherwise) {
  SfmModel& model = LoadScene(Tracks({0, 1, 3}, {0, 1, 3}, 20));
  {
    ScopedGLMutex lock(window_);
    const double* c = model.center;
    model.dense.positions = {{{float(c[0] - 0.3), float(c[1]), float(c[2])}},
                             {{float(c[0] + 0.3), float(c[1]), float(c[2])}},
                             {{float(c[0] + 0.4), float(c[1]), float(c[2])}}};
    model.dense.colours.assign(3, {{0, 0, 0}});
  }
  ShowMode(5, 200);
  const struct {
    int flags;
    int x0, x1;  // rectangle columns
    std::vector<uint8_t> selection;
    const char* log;
  } steps[] = {
      {0, 0, kW / 2 - 1, {1, 0, 0}, "# of selected points: 1"},
      {C, kW / 2 + 1, kW - 1, {1, 1, 1}, "# of selected points: 2"},
      {S, 0, kW - 1, {0, 0, 0}, "# of selected points: 0"},
      {0, kW / 2 + 1, kW - 1, {0, 1, 1}, "# of selected points: 2"},
  };
  for (const auto& step : steps) {
    HeldKeys.ctrl = (step.flags & C) != 0;
    HeldKeys.shift = (step.flags & S) != 0;
    {
      std::lock_guard<std::mutex> lock(log_mutex);
      log_text.clear();
    }
    DragRectangle(-2, step.flags, step.x0, 10, step.x1, kH - 10);
    ScopedGLMutex lock(window_);
    std::vector<uint8_t> selection = model.dense.selection;
    selection.resize(3, 0);
    EXPECT_EQ(selection, step.selection) << step.flags;
    EXPECT_NE(Log().find(step.log), std::string::npos) << Log();
  }
}

TEST_F(MouseHandlersTest, RightClicksOnCamerasAndEmptySpace) {
  LoadScene(Tracks({0, 1, 3}, {2, 4, 5}, 10));
  ShowMode(4, 30);
  int x, y;
  CameraAt(3, &x, &y);
  // A single click makes it current and names it; the trackball drag it
  // starts keeps its hand cursor after the picking frame.
  Send(kRightButtonDown, R, x, y);
  EXPECT_EQ(window_->cursor_shape(), kHandCursor);
  Send(kRightButtonUp, 0, x, y);
  EXPECT_EQ(window_->cursor_shape(), kArrowCursor);
  EXPECT_EQ(window_->workspace.currentImage, 3);
  EXPECT_EQ(frame_->status_text, "#3 : /nowhere/camera3.jpg");
  EXPECT_EQ(window_->view_mode, 4);
  EXPECT_EQ(window_->GetDragMode(), kDragNone);
  // A double click opens its image.
  CameraAt(5, &x, &y);
  Send(kRightButtonDown, R, x, y);
  Send(kRightButtonUp, 0, x, y);
  Send(kRightButtonDoubleClick, R, x, y);
  Send(kRightButtonUp, 0, x, y);
  EXPECT_EQ(window_->workspace.currentImage, 5);
  EXPECT_EQ(window_->view_mode, 0);
  // On empty space: the thumbnails.
  ShowMode(4, 30);
  Send(kRightButtonDoubleClick, R, 3, 3);
  EXPECT_EQ(window_->view_mode, 1);
  EXPECT_EQ(window_->workspace.currentImage, 5);
  // A placeholder camera has no image to open: it stays in mode 4.
  ShowMode(4, 30);
  {
    ScopedGLMutex lock(window_);
    window_->workspace.images[2]->SetPath("*placeholder");
  }
  CameraAt(2, &x, &y);
  Send(kRightButtonDoubleClick, R, x, y);
  EXPECT_EQ(window_->workspace.currentImage, 2);
  EXPECT_EQ(window_->view_mode, 4);
}

TEST_F(MouseHandlersTest, ThumbnailClicksHoverAndMarks) {
  LoadScene(Tracks({0, 1, 3}, {2, 4, 5}, 10));
  SfmWorkspace& ws = window_->workspace;
  {
    ScopedGLMutex lock(window_);
    ws.viewOptions.viewSwitch15 = 0;  // the render thread keeps this grid
  }
  window_->view_mode = 1;
  window_->SetCurrentView(1, -1);
  {
    ScopedGLMutex lock(window_);
    std::vector<BasicImage*> list;
    ws.ListDisplayImages(list);
    window_->browser.ShowImages(list, 1);
    int cw, ch;
    window_->browser.ContentSize(&cw, &ch);
    window_->SetContentSize(cw, ch);
  }
  ThumbnailGrid& grid = window_->browser.grid();
  const int columns = grid.columns();
  ASSERT_GE(columns, 2);
  int cw, ch;
  {
    std::lock_guard<platform::RecursiveMutex> lock(window_->view_mutex());
    cw = window_->current().content_width;
    ch = window_->current().content_height;
  }
  // The window point over the middle of a grid cell (scale 1, centred).
  auto cell_point = [&](int cell, int* x, int* y) {
    const int u = (cell % columns) * (grid.cellWidth + grid.gap) + grid.cellWidth / 2;
    const int v = (cell / columns) * (grid.cellHeight + grid.gap) + grid.cellHeight / 2;
    *x = u - cw / 2 + kW / 2;
    *y = v - ch / 2 + kH / 2;
  };
  auto image_of = [&](int cell) { return window_->browser.photos()[cell]->index; };
  int x, y;
  cell_point(1, &x, &y);
  Send(kMouseMove, 0, x, y);
  EXPECT_EQ(grid.hover, 1);
  const int image1 = image_of(1);
  EXPECT_EQ(frame_->status_text, "#" + std::to_string(image1) + ": /nowhere/camera" + std::to_string(image1) +
                                     ".jpg [640x480] [20]");

  // A right click selects; again on the first selection it marks the model's cameras.
  Send(kRightButtonDown, R, x, y);
  Send(kRightButtonUp, 0, x, y);
  EXPECT_EQ(ws.currentImage, image1);
  EXPECT_EQ(grid.firstSelection, 1);
  EXPECT_TRUE(ws.images[image1]->shown);
  EXPECT_EQ(grid.marks.rows, nullptr);
  Send(kRightButtonDown, R, x, y);
  Send(kRightButtonUp, 0, x, y);
  ASSERT_NE(grid.marks.rows, nullptr);
  EXPECT_EQ(grid.marks.rows[0][0], 1);
  // Empty space (below the last row) clears both selections.
  const int empty_x = kW / 2, empty_y = ch / 2 + kH / 2 + 20;
  Send(kRightButtonDown, R, empty_x, empty_y);
  Send(kRightButtonUp, 0, empty_x, empty_y);
  EXPECT_EQ(grid.firstSelection, -1);
  EXPECT_EQ(grid.secondSelection, -1);

  // A double click with the left button shows the image.
  cell_point(2, &x, &y);
  Send(kLeftButtonDoubleClick, 0, x, y);
  EXPECT_EQ(ws.currentImage, image_of(2));
  EXPECT_EQ(window_->view_mode, 0);
  // A right double click with Ctrl goes to the pair, without to the model.
  window_->view_mode = 1;
  Send(kRightButtonDoubleClick, R | C, x, y);
  EXPECT_EQ(window_->view_mode, 2);
  window_->view_mode = 1;
  Send(kRightButtonDoubleClick, R, x, y);
  EXPECT_EQ(window_->view_mode, 4);
}

TEST_F(MouseHandlersTest, PointPickingShowsPositionsAndDistances) {
  window_->view_mode = 15;
  window_->SetCurrentView(15, 1);
  window_->SetContentSize(kW, kH);  // content pixels are window pixels
  window_->pick_state = 2;
  Send(kMouseMove, 0, 100, 50);
  EXPECT_EQ(frame_->status_text, "(100, 50)");
  Send(kLeftButtonDown, L, 100, 50);
  Send(kLeftButtonUp, 0, 100, 50);
  EXPECT_EQ(PickPoints.count, 1);
  EXPECT_EQ(window_->pick_state, 1);
  Send(kMouseMove, 0, 130, 10);
  EXPECT_EQ(frame_->status_text, "(130, 10) Delta<30, -40>");
  Send(kLeftButtonDown, L, 130, 10);
  EXPECT_EQ(window_->pick_state, 0);
  EXPECT_EQ(PickPoints.count, 2);
  EXPECT_FLOAT_EQ(PickPoints.xy[1][0], 130);
  // Done: moves go to navigation and hovering again.
  frame_->status_text.clear();
  Send(kMouseMove, 0, 140, 10);
  EXPECT_EQ(frame_->status_text, "");
}

TEST_F(MouseHandlersTest, RightDoubleClicksLeaveTheOtherModes) {
  // Modes 0 and 3 go back to where the view came from, 2, 5 and 6 to the thumbnails.
  const struct {
    int mode, next;
  } cases[] = {{0, 9}, {3, 9}, {2, 1}, {5, 1}, {6, 1}, {8, 8}};
  for (const auto& c : cases) {
    window_->SetCurrentView(9, -1);
    window_->SetCurrentView(c.mode, -1);
    window_->view_mode = c.mode;
    Send(kRightButtonDown, R, 5, 5);
    Send(kRightButtonUp, 0, 5, 5);
    EXPECT_EQ(window_->view_mode, c.mode) << "a single click stays";
    Send(kRightButtonDoubleClick, R, 5, 5);
    EXPECT_EQ(window_->view_mode, c.next) << c.mode;
  }
}

TEST_F(MouseHandlersTest, ARightDoubleClickInTheVipModelStepsTheShownVipWhileFeaturesShow) {
  window_->SetCurrentView(7, -1);
  window_->view_mode = 7;
  ModelAligner& aligner = window_->aligner;
  const struct {
    int features, before, after;
  } cases[] = {{1, -1, 0}, {1, 4, 5}, {0, 4, 4}};
  for (const auto& c : cases) {
    {
      ScopedGLMutex lock(window_);  // the renderer reads both
      window_->show_features = c.features;
      aligner.vip_selection = c.before;
    }
    Send(kRightButtonDoubleClick, R, 5, 5);
    ScopedGLMutex lock(window_);
    EXPECT_EQ(aligner.vip_selection, c.after) << c.features << " " << c.before;
  }
}

TEST_F(MouseHandlersTest, RecognitionGridHoverNamesTheMatchAndADoubleClickOpensIt) {
  LoadScene(Tracks({0, 1, 3}, {2, 4, 5}, 10));
  window_->StopRenderThread();  // its frames count the message down
  window_->view_mode = 13;
  window_->SetCurrentView(13, 1);
  std::vector<BasicImage*> list(window_->workspace.images.begin(), window_->workspace.images.begin() + 3);
  window_->browser.ShowSceneGraph(list, IntMatrix(), {}, false);
  int cw, ch;
  {
    ScopedGLMutex lock(window_);
    window_->browser.ContentSize(&cw, &ch);
    window_->SetContentSize(cw, ch);
  }
  ThumbnailGrid& grid = window_->browser.grid();
  // The second cell of the first row.
  const int x = grid.cellWidth + grid.gap + grid.cellWidth / 2 - cw / 2 + kW / 2;
  const int y = grid.cellHeight / 2 - ch / 2 + kH / 2;
  Send(kMouseMove, 0, x, y);
  {
    ScopedGLMutex lock(window_);
    EXPECT_EQ(grid.hover, 1);
    EXPECT_EQ(window_->browser.message(), "#2 match");
  }
  // Outside the cells nothing opens.
  Send(kLeftButtonDoubleClick, 0, x, y + ch);
  EXPECT_EQ(window_->view_mode, 13);
  Send(kLeftButtonDoubleClick, 0, x, y);
  EXPECT_EQ(window_->view_mode, 15);
}

TEST_F(MouseHandlersTest, WheelNotchesChangeTheScaleOrOneSize) {
  window_->view_mode = 4;
  window_->SetCurrentView(4, -1);
  const struct {
    int flags;
    bool left_alt;
    double scale, camera, point;
  } cases[] = {
      {0, false, 1.2, 0.04, 1},
      {C, false, 1, 0.04 * 1.2, 1},
      {0, true, 1, 0.04, 1.2},  // left Alt counts as Shift
  };
  for (const auto& c : cases) {
    window_->ResetView(1);
    HeldKeys.left_alt = c.left_alt;
    EXPECT_TRUE(Send(kMouseWheel, c.flags, 10, 10, kWheelNotch));
    std::lock_guard<platform::RecursiveMutex> lock(window_->view_mutex());
    EXPECT_DOUBLE_EQ(window_->current().scale, c.scale);
    EXPECT_DOUBLE_EQ(window_->current().camera_size, c.camera);
    EXPECT_DOUBLE_EQ(window_->current().point_size, c.point);
  }
  HeldKeys.left_alt = false;
}

TEST_F(MouseHandlersTest, DoubleClickPausesAnAnimationAndCtrlClickPlacesAMarker) {
  window_->StopRenderThread();  // it would end the animation mode
  window_->animation_mode = 19;
  window_->view_mode = 1;
  Send(kLeftButtonDoubleClick, 0, 5, 5);
  EXPECT_EQ(window_->animation_paused, 1);
  EXPECT_EQ(window_->view_mode, 1);
  Send(kRightButtonDoubleClick, R, 5, 5);  // ignored while animating
  EXPECT_EQ(window_->view_mode, 1);
  window_->animation_mode = 0;

  window_->view_mode = 0;
  window_->workspace.viewOptions.viewSwitch13 = 1;
  EXPECT_TRUE(Send(kLeftButtonDown, L | C, 5, 5));
  EXPECT_EQ(window_->workspace.viewOptions.viewSwitch13, 2);
  EXPECT_EQ(window_->GetDragMode(), kDragNone);
  // Without Ctrl the button drags.
  window_->workspace.viewOptions.viewSwitch13 = 1;
  EXPECT_TRUE(Send(kLeftButtonDown, L, 5, 5));
  EXPECT_EQ(window_->GetDragMode(), kDragPan);
  EXPECT_FALSE(Send(kLeftButtonUp, 0, 5, 5));
}

}  // namespace
}  // namespace marovane
