// Marovane's window mode as a user starts it, in a real window system
// (under Xvfb): the frame, the Task Viewer beside it, the paint window on
// the screen, a texture upload beside the render thread, "Refresh GL
// Windows", and a close that ends the program with 0.
#include <GL/gl.h>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "marovane/features/base/gl_context.h"
#include "marovane/main_window/sfm_main_window.h"
#include "marovane/window/frame_window.h"
#include "marovane/window/paint_surface.h"
#include "marovane/window/window_application.h"
#include "marovane/window/window_mode_script.h"
#include "platform/testing/needs_display.h"
#include "marovane/window/window_test_app.h"

namespace marovane {
namespace {

bool script_ran = false;

// A frame painted and on the screen.
QImage RepaintAndGrab(SfmMainWindow* window) {
  int frames = window->frames_painted();
  window->PostRedraw();
  ProcessEventsUntil([&] { return window->frames_painted() > frames; });
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

QWidget* TaskViewer() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->windowTitle() == "Task Viewer") return widget;
  }
  return nullptr;
}

bool IsGreen(QRgb p) { return qGreen(p) > qRed(p) + 60 && qGreen(p) > qBlue(p) + 60; }

void Script() {
  script_ran = true;
  SfmMainWindow* window = LiveMainWindow(0);
  ASSERT_NE(window, nullptr);
  auto* frame = dynamic_cast<FrameWindow*>(window->frame());
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(ProcessEventsUntil([&] { return frame->isVisible() && window->frames_painted() > 0; }));

  // Made as "Register", retitled for mode 0 without an image at once.
  EXPECT_EQ(frame->windowTitle(), "Marovane - []");
  EXPECT_EQ(frame->frameGeometry().size(), QSize(664, 544));
  QWidget* viewer = TaskViewer();
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(viewer->isVisible());
  QRect outer = frame->frameGeometry();
  EXPECT_EQ(viewer->frameGeometry().topLeft(), QPoint(outer.x() + outer.width(), outer.y()));

  // The paint window on the screen.
  QWidget* paint = frame->paint_container();
  ASSERT_NE(paint, nullptr);
  QRect area(paint->mapToGlobal(QPoint(0, 0)), paint->size());
  ASSERT_GT(area.width(), 100);
  QImage screen = RepaintAndGrab(window);
  EXPECT_EQ(screen.pixel(area.center()), qRgb(255, 255, 255));
  window->dark_background = 1;
  screen = RepaintAndGrab(window);
  EXPECT_EQ(screen.pixel(area.center()), qRgb(0, 0, 0));
  window->dark_background = 0;

  window->SetCaption("Caption at the top");
  screen = RepaintAndGrab(window);
  int top_green = 0, lower_green = 0;
  for (int y = area.top(); y < area.bottom(); ++y) {
    for (int x = area.center().x() - 150; x < area.center().x() + 150; ++x) {
      if (!IsGreen(screen.pixel(x, y))) continue;
      if (y < area.top() + 60) {
        ++top_green;
      } else {
        ++lower_green;
      }
    }
  }
  EXPECT_GT(top_green, 50);
  EXPECT_EQ(lower_green, 0);
  window->SetCaption("");

  // A task thread uploads textures through the window's context while the
  // render thread draws.
  std::atomic<int> errors{0}, uploads{0};
  std::thread task([&] {
    std::vector<unsigned char> pixels(64 * 64 * 3, 128);
    for (int i = 0; i < 30; ++i) {
      ScopedGLContext lock(window);
      if (!lock.made_current()) {
        ++errors;
        continue;
      }
      GLuint texture = 0;
      glGenTextures(1, &texture);
      glBindTexture(GL_TEXTURE_2D, texture);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 64, 64, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
      glDeleteTextures(1, &texture);
      if (glGetError() != GL_NO_ERROR) ++errors;
      ++uploads;
      // Frames of the render thread come in between.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  int frames = window->frames_painted();
  while (uploads < 30 && errors == 0) {
    window->PostRedraw();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  task.join();
  EXPECT_EQ(errors, 0);
  EXPECT_TRUE(ProcessEventsUntil([&] {
    window->PostRedraw();
    return window->frames_painted() > frames;
  }));

  // A new paint window and context, one render thread; the ids of the old
  // context are forgotten.
  window->workspace.images[0]->fullTexture = 12;
  window->on_command(kCommandRefreshGLWindows);
  EXPECT_EQ(window->workspace.images[0]->fullTexture, 0u);
  EXPECT_EQ(window->render_loops_running(), 1);
  EXPECT_EQ(window->render_loops_started(), 2);
  ASSERT_NE(frame->paint_container(), nullptr);
  area = QRect(frame->paint_container()->mapToGlobal(QPoint(0, 0)), frame->paint_container()->size());
  ProcessEventsUntil([&] { return frame->paint_window()->isExposed(); });
  screen = RepaintAndGrab(window);
  EXPECT_EQ(screen.pixel(area.center()), qRgb(255, 255, 255));

  // A second window, closed: its object goes, the first one lives on.
  window->on_command(kCommandNewWindow);
  ASSERT_EQ(LiveMainWindowCount(), 2);
  SfmMainWindow* second = LiveMainWindow(1);
  EXPECT_TRUE(ProcessEventsUntil([&] { return second->frames_painted() > 0; }));
  second->on_command(kCommandCloseWindow);
  EXPECT_TRUE(ProcessEventsUntil([] { return LiveMainWindowCount() == 1; }));
  EXPECT_EQ(LiveMainWindow(0), window);
  int painted = window->frames_painted();
  window->PostRedraw();
  EXPECT_TRUE(ProcessEventsUntil([&] { return window->frames_painted() > painted; }));

  // Closing the last window: its render thread ends, the loop ends.
  window->on_command(kCommandCloseWindow);
  EXPECT_TRUE(ProcessEventsUntil([&] { return !frame->isVisible(); }));
  EXPECT_EQ(window->render_loops_running(), 0);
}

TEST(WindowMode, OpensTheMainWindowAndEndsCleanlyWhenItCloses) {
  MV_SKIP_WITHOUT_DISPLAY();
  RunScriptInWindowMode(&Script);
  EXPECT_TRUE(script_ran);
  EXPECT_EQ(LiveMainWindowCount(), 0);
}

}  // namespace
}  // namespace marovane
