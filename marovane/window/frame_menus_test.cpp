// The frame's menus, toolbar and status bar as a user sees them in a real
// window system (under Xvfb): the toolbar's buttons on the screen in the
// single-image and sparse views, the zoom drop-down opening under its
// button with the current choice checked, the check marks and the title of
// the view, the menus of a second window without the removed items, the
// command edit's slot and the About dialog.
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "marovane/main_window/menu_checks.h"
#include "marovane/main_window/menu_table.h"
#include "marovane/main_window/sfm_main_window.h"
#include "marovane/main_window/view_commands.h"
#include "marovane/window/about.h"
#include "marovane/window/frame_window.h"
#include "marovane/window/image_strip.h"
#include "marovane/window/menus.h"
#include "marovane/window/status_bar.h"
#include "marovane/window/toolbar.h"
#include "marovane/window/window_application.h"
#include "marovane/window/window_mode_script.h"
#include "platform/testing/needs_display.h"
#include "marovane/window/window_test_app.h"

namespace marovane {
namespace {

bool script_ran = false;

QImage Grab() {
  return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

// The screen once two reads agree: repaints of the toolbar may still be on
// their way.
QImage GrabScreen() {
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  QImage last = Grab();
  for (int i = 0; i < 50; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QImage now = Grab();
    if (now == last) return now;
    last = now;
  }
  return last;
}

QRect GlobalRect(const QWidget* widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); }

// The best share of the image's drawn pixels found unchanged at one place
// inside area of the screen.
double ImageMatch(const QImage& screen, const QRect& area, int index) {
  const QImage image = StripImage(index).toImage().convertToFormat(QImage::Format_ARGB32);
  double best = 0;
  for (int y0 = area.top(); y0 + image.height() <= area.bottom() + 1; ++y0) {
    for (int x0 = area.left(); x0 + image.width() <= area.right() + 1; ++x0) {
      int drawn = 0, same = 0;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
          const QRgb p = image.pixel(x, y);
          if (qAlpha(p) == 0) continue;
          ++drawn;
          if ((screen.pixel(x0 + x, y0 + y) & 0xffffff) == (p & 0xffffff)) ++same;
        }
      }
      if (drawn > 0) best = std::max(best, static_cast<double>(same) / drawn);
    }
  }
  return best;
}

void CheckToolbar(SfmMainWindow* window, FrameWindow* frame, int mode, const std::vector<int>& shown,
                  const std::vector<int>& hidden_ones) {
  set_view_mode(*window, mode, 0);
  update_menu_checks(*window);
  FrameToolbar* toolbar = frame->toolbar();
  ASSERT_TRUE(ProcessEventsUntil([&] { return toolbar->isVisible(); }));
  const QImage screen = GrabScreen();
  const QRect bar = GlobalRect(toolbar);
  for (const ToolbarEntry& entry : ToolbarButtons()) {
    if (entry.style == kSeparator) continue;
    QToolButton* button = toolbar->button(entry.command);
    ASSERT_NE(button, nullptr) << entry.command;
    const bool hidden = toolbar_button_state(*window, entry.command).hidden;
    EXPECT_EQ(button->isVisible(), !hidden) << "mode " << mode << " button " << entry.command;
    if (!hidden) {
      EXPECT_GT(ImageMatch(screen, GlobalRect(button), entry.image), 0.9)
          << "mode " << mode << " button " << entry.command;
      EXPECT_TRUE(bar.contains(GlobalRect(button))) << entry.command;
    }
  }
  for (int command : shown) EXPECT_TRUE(toolbar->button(command)->isVisible()) << "mode " << mode << " " << command;
  for (int command : hidden_ones) {
    EXPECT_FALSE(toolbar->button(command)->isVisible()) << "mode " << mode << " " << command;
  }
  // Hidden buttons take no room: their pictures are nowhere on the bar.
  const int hidden_images[] = {mode == 4 ? 18 : 30, mode == 4 ? 19 : 35, 23, 27, 38};
  for (int image : hidden_images) EXPECT_LT(ImageMatch(screen, bar, image), 0.9) << "mode " << mode << " image " << image;
}

std::vector<QAction*> AllActions(QMenu* menu) {
  std::vector<QAction*> actions;
  for (QAction* action : menu->actions()) {
    actions.push_back(action);
    if (action->menu()) {
      std::vector<QAction*> inner = AllActions(action->menu());
      actions.insert(actions.end(), inner.begin(), inner.end());
    }
  }
  return actions;
}

void CheckMenusOf(FrameWindow* frame) {
  std::vector<std::string> top;
  std::set<int> commands;
  for (QAction* menu : frame->menuBar()->actions()) {
    top.push_back(menu->text().toStdString());
    ASSERT_NE(menu->menu(), nullptr);
    for (QAction* action : AllActions(menu->menu())) {
      if (action->isSeparator() || action->menu()) continue;
      commands.insert(action->data().toInt());
      EXPECT_NE(action->text(), "Experimental");
    }
  }
  EXPECT_EQ(top, (std::vector<std::string>{"&File", "&SfM", "&View", "V&iP", "Rep", "&Tools", "&Help"}));
  for (int command : commands) EXPECT_FALSE(IsRemovedMenuCommand(command)) << command;
  EXPECT_TRUE(commands.count(33037));
  EXPECT_FALSE(commands.count(33242));
  EXPECT_FALSE(commands.count(33449));
  EXPECT_FALSE(commands.count(33426));
  // Items with a picture of the strip carry it.
  EXPECT_FALSE(frame->menus()->action(33166)->icon().isNull());
  EXPECT_TRUE(frame->menus()->action(33037)->icon().isNull());
}

void Script() {
  script_ran = true;
  SfmMainWindow* window = LiveMainWindow(0);
  ASSERT_NE(window, nullptr);
  auto* frame = dynamic_cast<FrameWindow*>(window->frame());
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(ProcessEventsUntil([&] { return frame->isVisible() && window->frames_painted() > 0; }));

  CheckToolbar(window, frame, 0, {132, 32922, 33033, 33258}, {33070, 1081, 33218, 33061, 33471, 33046});
  CheckToolbar(window, frame, 4, {33070, 1081, 33218, 33061, 33033, 33471}, {132, 32922, 33046, 33057, 33246});
  EXPECT_EQ(frame->windowTitle(), "Marovane - [Sparse Reconstruction] - [0] - []");
  EXPECT_TRUE(frame->menus()->action(33037)->isChecked());
  EXPECT_FALSE(frame->menus()->action(32777)->isChecked());
  QToolButton* points = frame->toolbar()->button(33070);
  window->workspace.viewOptions.showTriplePoints = 1;
  update_menu_checks(*window);
  EXPECT_TRUE(points->isChecked());
  window->workspace.viewOptions.showTriplePoints = 0;
  update_menu_checks(*window);
  EXPECT_FALSE(points->isChecked());
  EXPECT_EQ(points->toolTip(), "Show Points Seen by 3+ Cameras");
  // "&Lock Current View" is pushed in while the view is locked.
  window->use_display_list = 1;
  update_menu_checks(*window);
  EXPECT_TRUE(frame->toolbar()->button(33441)->isChecked());
  EXPECT_TRUE(frame->menus()->action(33441)->isChecked());
  window->use_display_list = 0;
  update_menu_checks(*window);
  EXPECT_FALSE(frame->toolbar()->button(33441)->isChecked());
  EXPECT_EQ(frame->toolbar()->button(120)->toolTip(),
            "Save Current View\nZoom if Shift pressed\nPrevious region if CTRL pressed");

  // The zoom drop-down opens under its button, "2X" checked.
  set_view_mode(*window, 0, 0);
  update_menu_checks(*window);
  window->zoom_command = 32803;
  QToolButton* zoom = frame->toolbar()->button(132);
  ASSERT_TRUE(ProcessEventsUntil([&] { return zoom->isVisible(); }));
  bool inspected = false;
  QTimer::singleShot(300, [&] {
    QMenu* popup = frame->toolbar()->zoom_popup();
    ASSERT_NE(popup, nullptr);
    ProcessEventsUntil([&] { return popup->isVisible(); }, 5000);
    inspected = true;
    const QPoint under = zoom->mapToGlobal(zoom->rect().bottomLeft());
    EXPECT_LE(std::abs(popup->pos().x() - under.x()), 2);
    EXPECT_LE(std::abs(popup->pos().y() - under.y()), 2);
    std::vector<std::string> checked, texts;
    for (QAction* item : popup->actions()) {
      texts.push_back(item->text().toStdString());
      if (item->isChecked()) checked.push_back(item->text().toStdString());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"100%", "0.5X", "2X", "Fit"}));
    EXPECT_EQ(checked, (std::vector<std::string>{"2X"}));
    // The user picks "0.5X".
    popup->actions()[1]->trigger();
    popup->close();
  });
  auto scale = [window] {
    std::lock_guard<platform::RecursiveMutex> lock(window->view_mutex());
    return window->current().scale;
  };
  const double before = scale();
  zoom->showMenu();
  EXPECT_TRUE(inspected);
  EXPECT_EQ(window->zoom_command, 32826);
  EXPECT_DOUBLE_EQ(scale(), before * 0.5);
  // The button itself repeats the choice.
  zoom->click();
  EXPECT_DOUBLE_EQ(scale(), before * 0.25);

  // A menu item chosen by the user switches the view and retitles.
  frame->menus()->action(33037)->trigger();
  EXPECT_EQ(window->view_mode, 4);
  EXPECT_TRUE(ProcessEventsUntil([&] { return frame->menus()->action(33037)->isChecked(); }));
  EXPECT_EQ(frame->windowTitle(), "Marovane - [Sparse Reconstruction] - [0] - []");
  set_view_mode(*window, 0, 0);

  // Its tooltip tells the scale of the moment.
  {
    std::lock_guard<platform::RecursiveMutex> lock(window->view_mutex());
    window->current().scale = 1.5;
  }
  QHelpEvent help(QEvent::ToolTip, zoom->rect().center(), zoom->mapToGlobal(zoom->rect().center()));
  QApplication::sendEvent(zoom, &help);
  EXPECT_TRUE(ProcessEventsUntil([] { return QToolTip::isVisible(); }, 5000));
  EXPECT_EQ(QToolTip::text(), "Zoom = 1.500000X");
  QToolTip::hideText();

  // The command edit's place in the status bar.
  QWidget* slot = frame->status_bar()->command_edit_slot();
  EXPECT_FALSE(slot->isVisible());
  EXPECT_EQ(slot->geometry().x(), 2);
  EXPECT_EQ(slot->size(), QSize(250, 14));

  // The menus of this window and of a second one lack the removed items.
  CheckMenusOf(frame);
  window->on_command(kCommandNewWindow);
  ASSERT_EQ(LiveMainWindowCount(), 2);
  SfmMainWindow* second = LiveMainWindow(1);
  auto* second_frame = dynamic_cast<FrameWindow*>(second->frame());
  ASSERT_NE(second_frame, nullptr);
  CheckMenusOf(second_frame);
  second->on_command(kCommandCloseWindow);
  EXPECT_TRUE(ProcessEventsUntil([] { return LiveMainWindowCount() == 1; }));

  // The About dialog.
  std::unique_ptr<QDialog> about(MakeAboutDialog(frame));
  EXPECT_EQ(about->windowTitle(), "About Marovane");
  auto* name = about->findChild<QLabel*>("about_1082");
  ASSERT_NE(name, nullptr);
  EXPECT_TRUE(name->font().bold());
  EXPECT_EQ(name->font().pixelSize(), 12);
  auto* credits = about->findChild<QLabel*>("about_1081");
  ASSERT_NE(credits, nullptr);
  EXPECT_TRUE(credits->text().contains("bundle adjustment"));
  EXPECT_FALSE(ProgramIcon().isNull());

  window->on_command(kCommandCloseWindow);
  EXPECT_TRUE(ProcessEventsUntil([&] { return !frame->isVisible(); }));
}

TEST(FrameMenus, ToolbarMenusAndStatusBarOnTheScreen) {
  MV_SKIP_WITHOUT_DISPLAY();
  RunScriptInWindowMode(&Script);
  EXPECT_TRUE(script_ran);
}

}  // namespace
}  // namespace marovane
