// The console as a user types into it, in a real window system (under Xvfb):
// Enter in the drawing area opens the command edit in the status bar, a
// typed "winsz 640x480" resizes the drawing area, Tab cycles the history,
// Escape closes the edit, and Tab in the drawing area switches the view.
#include <QApplication>
#include <QGuiApplication>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <string>

#include "marovane/console/console_commands.h"
#include "marovane/main_window/sfm_main_window.h"
#include "marovane/window/command_edit.h"
#include "marovane/window/frame_window.h"
#include "marovane/window/paint_surface.h"
#include "marovane/window/window_application.h"
#include "marovane/window/window_mode_script.h"
#include "platform/testing/needs_display.h"
#include "marovane/window/window_test_app.h"

namespace marovane {
namespace {

bool script_ran = false;

// Enter acts on its release.
CommandEdit* OpenConsole(FrameWindow* frame) {
  QTest::keyPress(frame->paint_window(), Qt::Key_Return);
  QCoreApplication::processEvents();
  CommandEdit* edit = frame->command_edit();
  EXPECT_FALSE(edit && edit->isVisible());
  QTest::keyRelease(frame->paint_window(), Qt::Key_Return);
  edit = frame->command_edit();
  if (!edit) return nullptr;
  ProcessEventsUntil([&] { return edit->isVisible() && QApplication::focusWidget() == edit; });
  return edit;
}

void Script() {
  script_ran = true;
  SfmMainWindow* window = LiveMainWindow(0);
  ASSERT_NE(window, nullptr);
  auto* frame = dynamic_cast<FrameWindow*>(window->frame());
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(ProcessEventsUntil([&] { return frame->isVisible() && window->frames_painted() > 0; }));

  // A fresh window, before any click: the letters typed after Enter go where
  // the window system sends keys, its focus window, and must reach the line.
  CommandEdit* fresh = OpenConsole(frame);
  ASSERT_NE(fresh, nullptr);
  ASSERT_TRUE(ProcessEventsUntil([&] { return QGuiApplication::focusWindow() == frame->windowHandle(); }));
  for (char c : std::string("winsz")) QTest::keyClick(QGuiApplication::focusWindow(), c);
  EXPECT_EQ(fresh->text(), "winsz");
  QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Escape);
  EXPECT_FALSE(fresh->isVisible());
  EXPECT_TRUE(window->history.empty());
  fresh->clear();  // Escape only hides the line

  frame->FocusPaintWindow();
  ProcessEventsUntil([&] { return frame->paint_window()->isActive(); });

  CommandEdit* edit = OpenConsole(frame);
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(edit->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), edit);
  EXPECT_EQ(edit->parentWidget(), frame->statusBar());
  EXPECT_EQ(edit->geometry().x(), 2);
  EXPECT_EQ(edit->size(), QSize(250, 14));
  EXPECT_EQ(edit->maxLength(), 512);

  // Typed where the window system sends keys, as after a click in the drawing area.
  ASSERT_TRUE(ProcessEventsUntil([&] { return QGuiApplication::focusWindow() == frame->windowHandle(); }));
  for (char c : std::string("winsz 640x480")) QTest::keyClick(QGuiApplication::focusWindow(), c);
  QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Return);
  EXPECT_FALSE(edit->isVisible());
  EXPECT_EQ(edit->text(), "");
  ASSERT_EQ(window->history, std::vector<std::string>{"winsz 640x480"});
  QWidget* area = frame->paint_container();
  EXPECT_TRUE(ProcessEventsUntil([&] { return area->size() == QSize(640, 480); }));
  EXPECT_TRUE(ProcessEventsUntil([&] { return window->width() == 640 && window->height() == 480; }));
  EXPECT_TRUE(ProcessEventsUntil(
      [&] { return frame->statusBar()->currentMessage() == "Draw area resized to 640x480"; }));

  // Tab brings the line back, a second Tab empties the edit, Escape closes it.
  edit = OpenConsole(frame);
  ASSERT_NE(edit, nullptr);
  ASSERT_EQ(QApplication::focusWidget(), edit);
  QTest::keyClick(edit, Qt::Key_Tab);
  EXPECT_EQ(edit->text(), "winsz 640x480");
  EXPECT_EQ(QApplication::focusWidget(), edit);
  QTest::keyClick(edit, Qt::Key_Tab);
  EXPECT_EQ(edit->text(), "");
  // Keys the edit does not use are not the window's keys while it is open.
  window->view_mode = 4;
  QTest::keyClick(edit, Qt::Key_Insert);
  EXPECT_EQ(window->view_mode, 4);
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_FALSE(edit->isVisible());
  EXPECT_EQ(window->history.size(), 1u);

  // Tab in the drawing area and in the frame is a key of the window.
  window->view_mode = 4;
  QTest::keyClick(frame->paint_window(), Qt::Key_Tab);
  EXPECT_EQ(window->view_mode, 5);
  QTest::keyClick(frame, Qt::Key_Tab);
  EXPECT_EQ(window->view_mode, 4);

  window->on_command(kCommandCloseWindow);
  EXPECT_TRUE(ProcessEventsUntil([&] { return !frame->isVisible(); }));
}

TEST(ConsoleWindow, TypedWordsResizeTheDrawingArea) {
  MV_SKIP_WITHOUT_DISPLAY();
  RunScriptInWindowMode(&Script);
  EXPECT_TRUE(script_ran);
}

}  // namespace
}  // namespace marovane
