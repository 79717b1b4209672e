// The window's commands and tasks as a user meets them, under a real window
// system (Xvfb): "Reconstruct 3D" through the dispatcher on a dozen sample
// frames switches to the sparse view and draws a camera at each registered
// camera's place; "Window on Top" keeps the frame in place; a second window
// closed during a slow task closes once the task has ended; closing the last
// one ends the program.
#include <GL/gl.h>
#include <GL/glu.h>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/task.h"
#include "marovane/features/testing/temp_folder.h"
#include "marovane/sfm/workspace/sfm_workspace.h"
#include "marovane/main_window/sfm_main_window.h"
#include "marovane/program/program_entry.h"
#include "marovane/program/task_thread.h"
#include "marovane/viewer/model_drawing.h"
#include "marovane/window/frame_window.h"
#include "marovane/window/window_application.h"
#include "marovane/window/window_test_app.h"
#include "platform/testing/needs_display.h"
#include "marovane/main_window/window_commands.h"
#include "platform/file_system.h"

namespace marovane {
namespace {

bool script_ran = false;

// Status texts each frame showed, in order.
struct StatusLog {
  std::vector<std::string> texts;
  void Watch(FrameWindow* frame) {
    QObject::connect(frame->statusBar(), &QStatusBar::messageChanged,
                     [this](const QString& text) { texts.push_back(text.toStdString()); });
  }
  int Count(const std::string& text) const {
    int n = 0;
    for (const std::string& t : texts) n += t == text;
    return n;
  }
};

// Where the mode-4 frame put each camera of the current model (window
// pixels, y up), as the render thread drew it.
std::mutex projected_mutex;
std::vector<std::array<double, 2>> projected;

// The sparse view as the mode table draws it, with one model shown alone,
// recording the cameras' window positions.
void DrawSparseAndRecordCameras(MainView& view) {
  SfmWorkspace& ws = *view.sources.workspace;
  glPushMatrix();
  glScalef(100, 100, 100);
  DrawSparse(ws, &view);
  std::vector<std::array<double, 2>> positions;
  if (SfmModel* model = ws.CurrentModel(); model && model->extent > 0) {
    glScaled(10 / model->extent, 10 / model->extent, 10 / model->extent);
    glTranslated(-model->center[0], -model->center[1], -model->center[2]);
    double mv[16], pr[16];
    int vp[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, mv);
    glGetDoublev(GL_PROJECTION_MATRIX, pr);
    glGetIntegerv(GL_VIEWPORT, vp);
    for (int camera : model->cameraList) {
      const double* pose = model->cameras[camera].poseMatrix;
      const double C[3] = {pose[12], pose[13], pose[14]};
      double x = 0, y = 0, z = 0;
      if (gluProject(C[0], C[1], C[2], mv, pr, vp, &x, &y, &z) == GL_TRUE) positions.push_back({x, y});
    }
  }
  glPopMatrix();
  ws.UpdateTextureCache();
  std::lock_guard<std::mutex> lock(projected_mutex);
  projected = positions;
}

// Anything drawn over the white background.
bool IsDrawn(QRgb p) { return qRed(p) < 200 || qGreen(p) < 200 || qBlue(p) < 200; }

void Script() {
  script_ran = true;
  SfmMainWindow* window = LiveMainWindow(0);
  ASSERT_NE(window, nullptr);
  auto* frame = dynamic_cast<FrameWindow*>(window->frame());
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(ProcessEventsUntil([&] { return frame->isVisible() && window->frames_painted() > 0; }));
  StatusLog status;
  status.Watch(frame);

  // A dozen frames of the sample, their features and matches computed by a
  // task of the window.
  const std::string frames = std::string(MAROVANE_TESTDATA) + "/frames/";
  if (!platform::IsFolder(frames)) {
    window->on_command(kCommandCloseWindow);
    GTEST_SKIP() << "no test photographs";
  }
  TempFolder folder;
  std::vector<std::string> photos;
  for (int i = 100; i < 160; i += 5) {
    const std::string name = "frame_000" + std::to_string(i) + ".jpg";
    std::error_code error;
    ASSERT_TRUE(std::filesystem::copy_file(frames + name, folder.path() + name, error)) << error.message();
    photos.push_back(folder.path() + name);
  }
  SfmWorkspace& ws = window->workspace;
  ws.AddImages(photos, 0);
  ASSERT_EQ(ws.ImageCount(), 12);
  ASSERT_TRUE(start_task(*window, 33033));
  ASSERT_TRUE(ProcessEventsUntil([&] { return status.Count(kTextTaskEnded) == 1; }, 120000));

  ws.viewOptions.singleModelView = 1;
  window->SetModeDrawer(4, &DrawSparseAndRecordCameras);
  window->on_command(33041);
  ASSERT_TRUE(ProcessEventsUntil([&] { return status.Count(kTextTaskEnded) == 2; }, 240000));
  EXPECT_EQ(window->view_mode, 4);
  const int registered = static_cast<int>(ws.CurrentModel()->cameraList.size());
  EXPECT_GE(registered, 8);

  QWidget* paint = frame->paint_container();
  ASSERT_NE(paint, nullptr);
  const QRect area(paint->mapToGlobal(QPoint(0, 0)), paint->size());
  // The sparse view's record, the whole model in the window.
  window->SetCurrentView(4, 0);
  {
    std::lock_guard<platform::RecursiveMutex> lock(window->view_mutex());
    window->current().scale = 0.1;
  }
  // A loaded machine may show the frame a little after it was painted:
  // grab again until the screen holds the recorded frame.
  QImage screen;
  int seen = 0, inside = 0;
  for (int attempt = 0; attempt < 5 && (attempt == 0 || seen != inside); ++attempt) {
    screen = GrabAfterFrame(window);
    std::vector<std::array<double, 2>> cameras;
    {
      std::lock_guard<std::mutex> lock(projected_mutex);
      cameras = projected;
    }
    ASSERT_EQ(static_cast<int>(cameras.size()), registered);
    seen = inside = 0;
    for (const auto& c : cameras) {
      const int x = area.left() + static_cast<int>(c[0]);
      const int y = area.top() + area.height() - 1 - static_cast<int>(c[1]);
      if (!area.contains(x, y)) continue;
      ++inside;
      bool drawn = false;
      for (int dy = -3; dy <= 3 && !drawn; ++dy) {
        for (int dx = -3; dx <= 3 && !drawn; ++dx) drawn = IsDrawn(screen.pixel(x + dx, y + dy));
      }
      seen += drawn;
    }
  }
  EXPECT_GT(inside, 0);
  EXPECT_EQ(seen, inside);
  // Far from every camera the view is background or points, never a camera.
  int drawn_far = 0;
  for (int y = area.top(); y < area.top() + 20; ++y) {
    for (int x = area.left(); x < area.left() + 20; ++x) drawn_far += IsDrawn(screen.pixel(x, y));
  }
  EXPECT_EQ(drawn_far, 0);

  // "Window on Top" keeps the frame where it is, shown.
  const QRect placed = frame->geometry();
  window->on_command(kCommandWindowOnTop);
  EXPECT_TRUE(frame->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(ProcessEventsUntil([&] { return frame->isVisible(); }));
  EXPECT_EQ(frame->geometry(), placed);
  window->on_command(kCommandWindowOnTop);
  EXPECT_FALSE(frame->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(ProcessEventsUntil([&] { return frame->isVisible(); }));

  // A second window whose task runs: its close waits for the task.
  window->on_command(kCommandNewWindow);
  ASSERT_EQ(LiveMainWindowCount(), 2);
  SfmMainWindow* second = LiveMainWindow(1);
  auto* second_frame = dynamic_cast<FrameWindow*>(second->frame());
  ASSERT_TRUE(ProcessEventsUntil([&] { return second_frame->isVisible() && second->frames_painted() > 0; }));
  StatusLog second_status;
  second_status.Watch(second_frame);
  TempFolder watched;
  second->workspace.currentFolder = watched.path();
  ASSERT_TRUE(start_task(*second, 33492));
  ASSERT_TRUE(ProcessEventsUntil([] { return !IsTaskIdle(); }));
  second->on_command(kCommandCloseWindow);
  ASSERT_TRUE(ProcessEventsUntil([&] { return second_status.Count(kTextClosingAfterTask) == 1; }));
  // The watch ends at its next poll; the window closes after that.
  EXPECT_TRUE(ProcessEventsUntil([] { return LiveMainWindowCount() == 1; }, 60000));
  EXPECT_EQ(LiveMainWindow(0), window);
  EXPECT_FALSE(TaskThreadActive());

  // The last window: the loop ends.
  window->on_command(kCommandCloseWindow);
  EXPECT_TRUE(ProcessEventsUntil([&] { return !frame->isVisible(); }));
}

TEST(DispatchWindow, ReconstructsThroughTheDispatcherAndClosesAWindowAfterItsTask) {
  MV_SKIP_WITHOUT_DISPLAY();
  static char name[] = "Marovane";
  static char* argv[] = {name, nullptr};
  // One reconstruction every run.
  setenv("MAROVANE_SEED", "7", 1);
  InitApplicationPaths();
  InstallQtWindowSystem(1, argv);
  InstallWindowCalls();
  WindowModeStartedHook = [] { QTimer::singleShot(0, [] { Script(); }); };
  EXPECT_EQ(RunWindowMode(), 0);
  EXPECT_TRUE(script_ran);
  EXPECT_EQ(LiveMainWindowCount(), 0);
  WindowModeStartedHook = nullptr;
  ActiveWindowSystem = nullptr;
}

}  // namespace
}  // namespace marovane
