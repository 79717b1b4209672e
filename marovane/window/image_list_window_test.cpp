// The Image List as a user meets it, in a real window system (under Xvfb):
// dropped photographs on the screen, docking and undocking by a right double
// click, scrolling, double clicks that show a photograph or add it to the
// workspace, closing and showing again; recorded viewpoints played on the
// main window's render thread.
#include <QAbstractSlider>
#include <QGuiApplication>
#include <QImage>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "marovane/features/image/bitmap_rgbi.h"
#include "marovane/features/testing/temp_folder.h"
#include "marovane/main_window/sfm_main_window.h"
#include "marovane/window/frame_window.h"
#include "marovane/window/image_list_window.h"
#include "marovane/window/paint_surface.h"
#include "marovane/window/window_application.h"
#include "marovane/window/window_mode_script.h"
#include "platform/testing/needs_display.h"
#include "marovane/window/window_test_app.h"

namespace marovane {
namespace {

bool script_ran = false;

void WritePhoto(const std::string& path, uint8_t r, uint8_t g, uint8_t b) {
  BitmapRGBI bitmap;
  ASSERT_TRUE(bitmap.Allocate(128, 96, 24));
  for (int i = 0; i < 128 * 96; ++i) {
    bitmap.pixels[3 * i] = r;
    bitmap.pixels[3 * i + 1] = g;
    bitmap.pixels[3 * i + 2] = b;
  }
  ASSERT_EQ(bitmap.SaveJpeg(path.c_str(), 95), 1);
}

QImage Screen() {
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

bool IsRed(QRgb p) { return qRed(p) > 180 && qGreen(p) < 80 && qBlue(p) < 80; }

bool AllLoaded(ThumbnailViewer& list) {
  for (BasicImage* image : list.visible_thumbnails()) {
    if (image->name()[0] == '\0') return false;
  }
  return !list.visible_thumbnails().empty();
}

QPoint CellCentre(QtImageListWindow& window, ThumbnailViewer& list, int index) {
  int column = (index - list.first_visible()) % list.columns();
  int row = (index - list.first_visible()) / list.columns();
  int x0 = list.columns() * 258 < window.ClientWidth() ? (window.ClientWidth() - list.columns() * 258) / 2 : 0;
  return QPoint(x0 + column * 258 + 90, row * 194 + 97 - list.scroll_offset());
}

void Script() {
  script_ran = true;
  SfmMainWindow* window = LiveMainWindow(0);
  ASSERT_NE(window, nullptr);
  auto* frame = dynamic_cast<FrameWindow*>(window->frame());
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(ProcessEventsUntil([&] { return frame->isVisible() && window->frames_painted() > 0; }));

  TempFolder folder;
  const std::string photos = folder.path() + "photos";
  ASSERT_EQ(mkdir(photos.c_str(), 0700), 0);
  for (int i = 0; i < 6; ++i) {
    WritePhoto(photos + "/p" + std::to_string(i) + ".jpg", i == 0 ? 230 : 20, i == 0 ? 20 : 200, 20);
  }

  show_image_list(*window, 1);
  ASSERT_NE(window->image_list, nullptr);
  ThumbnailViewer& list = *window->image_list;
  auto* list_window = dynamic_cast<QtImageListWindow*>(frame->image_list_widget());
  ASSERT_NE(list_window, nullptr);
  EXPECT_EQ(list_window->windowTitle(), "Image List");
  ASSERT_TRUE(ProcessEventsUntil([&] { return list_window->surface()->isExposed(); }));
  EXPECT_TRUE(list_window->isWindow());
  // Beside the frame at its top, never over its menus and toolbar; empty, it
  // says what it is for.
  const QRect frame_rect = frame->frameGeometry(), list_rect = list_window->frameGeometry();
  EXPECT_FALSE(frame_rect.intersects(list_rect)) << list_rect.x() << "," << list_rect.y();
  EXPECT_EQ(list_rect.top(), frame_rect.top());
  EXPECT_TRUE(list_window->hint()->isVisible());

  // Dropped on the hint line itself: a folder adds its photographs, a
  // missing file nothing.
  QMimeData dropped;
  dropped.setUrls({QUrl::fromLocalFile(QString::fromStdString(photos)),
                   QUrl::fromLocalFile(QString::fromStdString(folder.path() + "missing.jpg"))});
  const QPoint on_hint = list_window->hint()->geometry().center();
  QDragEnterEvent enter(on_hint, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list_window, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(on_hint, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list_window, &drop);
  ASSERT_EQ(list.files().size(), 6u);
  EXPECT_FALSE(list_window->hint()->isVisible());
  ASSERT_TRUE(ProcessEventsUntil([&] { return AllLoaded(list); }));
  ASSERT_EQ(list.columns(), 1);
  // The red photograph on the screen in the first cell.
  QPoint first = list_window->surface_container()->mapToGlobal(CellCentre(*list_window, list, 0));
  EXPECT_TRUE(ProcessEventsUntil([&] { return IsRed(Screen().pixel(first)); }, 5000));

  // A right double click docks it at the frame's left, the paint window
  // beside it.
  ImageListSurface* surface = list_window->surface();
  QTest::mouseDClick(surface, Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
  EXPECT_TRUE(list.docked());
  ASSERT_TRUE(ProcessEventsUntil([&] { return !list_window->isWindow() && list_window->isVisible(); }));
  ProcessEventsUntil([&] { return frame->paint_container()->x() == list_window->width(); }, 3000);
  EXPECT_EQ(list_window->x(), 0);
  EXPECT_EQ(frame->paint_container()->x(), list_window->width());
  EXPECT_EQ(list_window->height(), frame->centralWidget()->height());

  // Its right edge widens it, down to no less than 160 pixels; the paint
  // window follows.
  auto drag_edge = [&](int x) {
    QPoint global = list_window->mapToGlobal(QPoint(x, 100));
    QMouseEvent move(QEvent::MouseMove, list_window->edge()->mapFromGlobal(global), global, Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list_window->edge(), &move);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  };
  ASSERT_TRUE(list_window->edge()->isVisible());
  drag_edge(300);
  EXPECT_NEAR(list_window->width(), 300, 3);
  EXPECT_TRUE(ProcessEventsUntil([&] { return frame->paint_container()->x() == list_window->width(); }, 3000));
  drag_edge(40);
  EXPECT_EQ(list_window->width(), 160);
  drag_edge(220);

  // Scrolled by the bar and the wheel.
  ASSERT_TRUE(ProcessEventsUntil([&] { return list.scroll_maximum() > 0; }));
  list_window->scroll_bar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(list.scroll_position(), 194);
  EXPECT_EQ(list.first_visible(), 1);
  QPoint inside(40, 40);
  QWheelEvent wheel(inside, surface->mapToGlobal(inside), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(surface, &wheel);
  EXPECT_EQ(list.scroll_position(), 0);
  // The main view's wheel over the docked list scrolls the list.
  QPoint global = surface->mapToGlobal(inside);
  EXPECT_TRUE(list.ForwardWheel(0, -120, global.x(), global.y()));
  EXPECT_EQ(list.scroll_position(), 194);
  EXPECT_EQ(list_window->scroll_bar()->value(), 194);
  // A wheel notch of the main view with the cursor over the docked list
  // scrolls the list, not the view.
  double scale = 0;
  {
    std::lock_guard<platform::RecursiveMutex> lock(window->view_mutex());
    scale = window->current().scale;
  }
  QPoint over = surface->mapToGlobal(QPoint(40, 40));
  QWheelEvent notch(frame->paint_window()->mapFromGlobal(over), over, QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(frame->paint_window(), &notch);
  EXPECT_EQ(list.scroll_position(), std::min(2 * 194, list.scroll_maximum()));
  {
    std::lock_guard<platform::RecursiveMutex> lock(window->view_mutex());
    EXPECT_EQ(window->current().scale, scale);
  }
  list.Scroll(kScrollLineUp);
  ASSERT_TRUE(ProcessEventsUntil([&] { return AllLoaded(list); }));

  // A double click shows the photograph in mode 14; with Ctrl it joins the
  // workspace.
  QPoint cell = CellCentre(*list_window, list, 2);
  QTest::mouseDClick(surface, Qt::LeftButton, Qt::NoModifier, cell);
  EXPECT_EQ(list.clicked(), 2);
  EXPECT_EQ(window->view_mode, 14);
  // The clicked cell is framed in red over its (green) photograph.
  auto red_on_left_edge = [&] {
    QImage screen = Screen();
    QPoint top = list_window->surface_container()->mapToGlobal(QPoint(0, cell.y() - 60));
    int red = 0;
    for (int y = 0; y < 120; ++y) {
      for (int x = 0; x < 4; ++x) red += IsRed(screen.pixel(top.x() + x, top.y() + y)) ? 1 : 0;
    }
    return red > 100;
  };
  EXPECT_TRUE(ProcessEventsUntil(red_on_left_edge, 5000));
  const std::string third = photos + "/p2.jpg";
  EXPECT_LT(window->workspace.FindImageByFileTitle(third.c_str()), 0);
  QTest::mouseDClick(surface, Qt::LeftButton, Qt::ControlModifier, cell);
  EXPECT_GE(window->workspace.FindImageByFileTitle(third.c_str()), 0);

  // Undocked by a right double click again: a tool window, 100 pixels taller.
  int docked_height = list_window->height();
  QTest::mouseDClick(surface, Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
  EXPECT_FALSE(list.docked());
  ASSERT_TRUE(ProcessEventsUntil([&] { return list_window->isWindow() && list_window->isVisible(); }));
  EXPECT_EQ(list_window->height(), docked_height + 100);
  ProcessEventsUntil([&] { return frame->paint_container()->x() == 0; }, 3000);
  EXPECT_EQ(frame->paint_container()->x(), 0);

  // The frame moved close beside it: the list goes against its left edge.
  QRect floating = list_window->frameGeometry();
  QPoint target(floating.right() + 1 + 60, floating.top() + 30);
  frame->move(target);
  EXPECT_TRUE(ProcessEventsUntil([&] {
    return list_window->frameGeometry().right() + 1 == frame->frameGeometry().left() &&
           list_window->frameGeometry().top() == frame->frameGeometry().top();
  }, 5000)) << list_window->frameGeometry().x() << " " << frame->frameGeometry().x();

  // Closing hides it; showing it again keeps the list and its position.
  const int position = list.scroll_position();
  list_window->close();
  EXPECT_TRUE(ProcessEventsUntil([&] { return !list_window->isVisible(); }));
  EXPECT_FALSE(list.visible());
  show_image_list(*window, 0);
  EXPECT_TRUE(ProcessEventsUntil([&] { return list_window->isVisible() && list.visible(); }));
  EXPECT_EQ(list.files().size(), 6u);
  EXPECT_EQ(list.scroll_position(), position);

  // "Refresh GL Windows": a new window and context; the thumbnails come back.
  window->on_command(kCommandRefreshGLWindows);
  auto* renewed = dynamic_cast<QtImageListWindow*>(frame->image_list_widget());
  ASSERT_NE(renewed, nullptr);
  EXPECT_TRUE(ProcessEventsUntil([&] { return renewed->surface()->isExposed() && AllLoaded(list); }));
  list.Scroll(kScrollTop);
  QPoint again = renewed->surface_container()->mapToGlobal(CellCentre(*renewed, list, 0));
  EXPECT_TRUE(ProcessEventsUntil([&] { return IsRed(Screen().pixel(again)); }, 5000));

  // Two viewpoints played; Escape (the animation mode 0) ends the loop.
  animation_manager(*window, "add");
  animation_manager(*window, "add");
  animation_manager(*window, "tsec 0 50");
  animation_manager(*window, "tsec 1 50");
  int frames = window->frames_painted();
  animation_manager(*window, "run");
  animation_manager(*window, "run");
  EXPECT_EQ(window->animation_mode, 20);
  EXPECT_TRUE(ProcessEventsUntil([&] { return window->frames_painted() > frames + 4; }));
  window->animation_mode = 0;
  frames = window->frames_painted();
  EXPECT_TRUE(ProcessEventsUntil([&] {
    window->PostRedraw();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return window->animation_mode == 0 && window->frames_painted() > frames + 3;
  }));

  window->on_command(kCommandCloseWindow);
  EXPECT_TRUE(ProcessEventsUntil([&] { return !frame->isVisible(); }));
}

TEST(ImageListWindow, DocksScrollsAndReportsDoubleClicksInARealWindowSystem) {
  MV_SKIP_WITHOUT_DISPLAY();
  RunScriptInWindowMode(&Script);
  EXPECT_TRUE(script_ran);
}

}  // namespace
}  // namespace marovane
