// The repetition view as a user meets it, under a real window system
// (Xvfb): building.jpg opened, "Show Repetition Views", "Analyze
// Repetition", the display types 1, 2, 5, 7 and 9 through their commands,
// key Q for the 3-D view and "Animate Detection", stopped with Escape. The
// screen is read back where the element boxes are drawn over the
// photograph.
#include <GL/gl.h>
#include <GL/glu.h>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "marovane/console/console_commands.h"
#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/log.h"
#include "marovane/features/testing/temp_folder.h"
#include "marovane/main_window/sfm_main_window.h"
#include "marovane/program/program_entry.h"
#include "marovane/program/task_thread.h"
#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/repetition_view_rules.h"
#include "marovane/rep/testing/analyzer_fixture.h"
#include "marovane/rep/testing/library_detector.h"
#include "marovane/sfm/workspace/sfm_workspace.h"
#include "marovane/viewer/gl_paint_win.h"
#include "marovane/viewer/research_drawing.h"
#include "marovane/window/frame_window.h"
#include "marovane/window/window_application.h"
#include "marovane/window/window_test_app.h"
#include "platform/random.h"
#include "platform/testing/needs_display.h"

namespace marovane {
namespace {

bool script_ran = false;

// Where the render thread drew the vertical edges of the first
// repetition's element boxes (window pixels, y up), mapped by H onto the
// photograph.
std::mutex projected_mutex;
std::vector<std::array<double, 2>> projected;

void DrawRepetitionAndRecordEdges(MainView& view) {
  RepetitionAnalyzer* a = view.sources.repetition ? view.sources.repetition->current() : nullptr;
  glPushMatrix();
  if (a) DrawRepetition(*a, view.show_features != 0);
  std::vector<std::array<double, 2>> points;
  if (a && !a->repetitions.empty() && a->display_type == 5) {
    const Repetition& R = a->repetitions[0];
    std::vector<ElementEdge> edges;
    WalkElementEdges(R, 0, static_cast<int>(R.positions.size()) - 1, ElementStart(R), edges);
    double mv[16], pr[16];
    int vp[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, mv);
    glGetDoublev(GL_PROJECTION_MATRIX, pr);
    glGetIntegerv(GL_VIEWPORT, vp);
    const double* H = a->rectify_h;
    for (const ElementEdge& e : edges) {
      const double y = (R.top + R.bottom) / 2, w = H[6] * e.x + H[7] * y + H[8];
      const double px = (H[0] * e.x + H[1] * y + H[2]) / w, py = (H[3] * e.x + H[4] * y + H[5]) / w;
      double x = 0, yy = 0, z = 0;
      if (gluProject(px, py, 0, mv, pr, vp, &x, &yy, &z) == GL_TRUE) points.push_back({x, yy});
    }
  }
  glPopMatrix();
  std::lock_guard<std::mutex> lock(projected_mutex);
  projected = points;
}

bool BoxColour(QRgb p) {
  return (qGreen(p) > 180 && qRed(p) < 100 && qBlue(p) < 100) || (qBlue(p) > 180 && qRed(p) < 100 && qGreen(p) < 100);
}

int DrawnPixels(const QImage& screen, const QRect& area) {
  int n = 0;
  for (int y = area.top(); y < area.bottom(); y += 4) {
    for (int x = area.left(); x < area.right(); x += 4) {
      const QRgb p = screen.pixel(x, y);
      n += qRed(p) < 200 || qGreen(p) < 200 || qBlue(p) < 200;
    }
  }
  return n;
}

bool WaitForTask() {
  return ProcessEventsUntil([] { return !TaskThreadActive(); }, 240000);
}

void Script() {
  script_ran = true;
  SfmMainWindow* window = LiveMainWindow(0);
  ASSERT_NE(window, nullptr);
  auto* frame = dynamic_cast<FrameWindow*>(window->frame());
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(ProcessEventsUntil([&] { return frame->isVisible() && window->frames_painted() > 0; }));
  // Whatever fails below, the window closes and the loop ends.
  struct CloseOnExit {
    SfmMainWindow* window;
    ~CloseOnExit() { window->on_command(kCommandCloseWindow); }
  } close_on_exit{window};
  const std::string photo = std::string(MAROVANE_TESTDATA) + "/opencv/building.jpg";
  if (!std::filesystem::exists(photo)) GTEST_SKIP() << "no " << photo << " (scripts/setup)";
  TempFolder folder;
  const std::string copy = CopyPhoto(photo, folder.path());
  ASSERT_FALSE(copy.empty());
  SfmWorkspace& ws = window->workspace;
  ws.AddImages({copy}, 0);
  ws.currentImage = ws.FindImageByFileTitle(copy.c_str());
  ASSERT_GE(ws.currentImage, 0);
  RepetitionManager& manager = window->repetition;

  // From the photographs the analysis takes the current one.
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  window->view_mode = 1;
  platform::SeedRand15(1);
  LogQuietCount.fetch_add(1);
  window->on_command(33258);  // Analyze Repetition
  const bool ended = ProcessEventsUntil([&] { return !manager.current()->repetitions.empty(); }, 240000) &&
                     WaitForTask();
  LogQuietCount.fetch_sub(1);
  ASSERT_TRUE(ended);
  RepetitionAnalyzer* a = manager.current();
  ASSERT_NE(a, nullptr);
  ASSERT_FALSE(a->repetitions.empty());
  ASSERT_EQ(a->vanishing_points.size(), 2u);
  EXPECT_EQ(window->view_mode, 15);
  window->on_command(33301);  // Show Repetition Views
  EXPECT_EQ(window->view_mode, 15);

  QWidget* paint = frame->paint_container();
  ASSERT_NE(paint, nullptr);
  const QRect area(paint->mapToGlobal(QPoint(0, 0)), paint->size());
  const struct {
    int command, type;
  } displays[] = {{33324, 1}, {33323, 2}, {33325, 5}, {33371, 7}, {33394, 9}};
  for (const auto& d : displays) {
    window->on_command(d.command);
    EXPECT_EQ(a->display_type, d.type);
    EXPECT_EQ(window->view_mode, 15);
    EXPECT_GT(DrawnPixels(GrabAfterFrame(window), area), 100) << d.type;
  }

  // The element boxes over the photograph: type 5 with the switch on, the
  // boxes (Tab held) in their kind colours (F on).
  window->SetModeDrawer(15, &DrawRepetitionAndRecordEdges);
  window->on_command(33325);
  manager.settings.display_switch.store(1);
  window->show_features = 1;
  HeldKeys.tab = true;
  QImage screen;
  int inside = 0, seen = 0;
  for (int attempt = 0; attempt < 5 && (attempt == 0 || seen != inside); ++attempt) {
    screen = GrabAfterFrame(window);
    std::vector<std::array<double, 2>> edges;
    {
      std::lock_guard<std::mutex> lock(projected_mutex);
      edges = projected;
    }
    ASSERT_FALSE(edges.empty());
    inside = seen = 0;
    for (const auto& e : edges) {
      const int x = area.left() + static_cast<int>(e[0]);
      const int y = area.top() + area.height() - 1 - static_cast<int>(e[1]);
      if (!area.adjusted(3, 3, -3, -3).contains(x, y)) continue;
      ++inside;
      bool drawn = false;
      for (int dx = -3; dx <= 3 && !drawn; ++dx) drawn = BoxColour(screen.pixel(x + dx, y));
      seen += drawn;
    }
  }
  HeldKeys.tab = false;
  EXPECT_GT(inside, 1);
  EXPECT_EQ(seen, inside);

  // Key Q: the facade in 3-D in the camera of its vanishing points.
  a->AnalyzeCameraParam(0);
  handle_key(*window, 'Q', 0);
  EXPECT_EQ(window->view_mode, 16);
  EXPECT_GT(DrawnPixels(GrabAfterFrame(window), area), 100);
  handle_key(*window, '5', 0);
  EXPECT_EQ(window->view_mode, 15);

  // "Animate Detection" runs the replay on the render thread; Escape ends
  // it on type 5 over the photograph.
  a->display_type = 7;
  manager.settings.display_switch.store(0);
  window->on_command(33336);
  ASSERT_TRUE(ProcessEventsUntil([&] { return window->animation_mode.load() == 15; }));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 500);
  handle_key(*window, vk::kEscape, 0);
  EXPECT_TRUE(ProcessEventsUntil([&] { return a->display_type == 5; }, 10000));
  EXPECT_EQ(manager.settings.display_switch.load(), 1);
  EXPECT_EQ(a->display_item.load(), -1);

}

TEST(RepetitionWindow, AnalysisDrawnByTypeIn2DAnd3DAndReplayed) {
  MV_SKIP_WITHOUT_DISPLAY();
  static char name[] = "Marovane";
  static char* argv[] = {name, nullptr};
  InitApplicationPaths();
  InstallQtWindowSystem(1, argv);
  InstallWindowCalls();
  WindowModeStartedHook = [] { QTimer::singleShot(0, [] { Script(); }); };
  EXPECT_EQ(RunWindowMode(), 0);
  EXPECT_TRUE(script_ran);
  WindowModeStartedHook = nullptr;
  ActiveWindowSystem = nullptr;
}

}  // namespace
}  // namespace marovane
