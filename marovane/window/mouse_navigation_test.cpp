// Navigating the synthetic scene as a user does, in a real window system
// (under Xvfb): mouse events sent to the paint window turn the point cloud
// with the right button and zoom it with the wheel, and the screen shows a
// marked point where the view record predicts it.
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "marovane/testing/synthetic_workspace.h"
#include "marovane/viewer/navigation.h"
#include "marovane/window/frame_window.h"
#include "marovane/window/paint_surface.h"
#include "marovane/window/window_application.h"
#include "marovane/window/window_mode_script.h"
#include "platform/testing/needs_display.h"
#include "marovane/window/window_test_app.h"

namespace marovane {
namespace {

bool script_ran = false;
constexpr double kPixelsPerUnit = 150;

QImage Grab() {
  return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

// A new frame on the screen, read back once two reads agree: frames still
// queued by the drag may be on their way to the screen.
QImage RepaintAndGrab(SfmMainWindow* window) {
  int frames = window->frames_painted();
  window->PostRedraw();
  ProcessEventsUntil([&] { return window->frames_painted() > frames; });
  QImage last = Grab();
  for (int i = 0; i < 50; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QImage now = Grab();
    if (now == last) return now;
    last = now;
  }
  return last;
}

// The centre of the blue pixels inside the area, in area coordinates.
bool BlueCentre(const QImage& screen, const QRect& area, double* x, double* y) {
  double sx = 0, sy = 0;
  int n = 0;
  for (int py = area.top(); py <= area.bottom(); ++py) {
    for (int px = area.left(); px <= area.right(); ++px) {
      QRgb p = screen.pixel(px, py);
      if (qBlue(p) > 200 && qRed(p) < 80 && qGreen(p) < 80) {
        sx += px - area.left();
        sy += py - area.top();
        ++n;
      }
    }
  }
  if (n == 0) return false;
  *x = sx / n;
  *y = sy / n;
  return true;
}

// Window pixel (y down) of a model point in view mode 4 under a record: the
// record's transform after the image flip and the model's scaling to 1000 /
// extent.
void Predict(const ArcballTransform& record, const SfmModel& model, const double X[3], int width, int height,
             double* x, double* y) {
  const double k = 1000 / model.extent;
  const double v[3] = {k * (X[0] - model.center[0]), -k * (X[1] - model.center[1]), -k * (X[2] - model.center[2])};
  double q[4] = {record.q[0], record.q[1], record.q[2], record.q[3]}, M[16];
  QuaternionToMatrix4(q, M);
  double eye[3];
  for (int i = 0; i < 3; ++i) eye[i] = record.t[i] + record.scale * (M[i] * v[0] + M[4 + i] * v[1] + M[8 + i] * v[2]);
  *x = width / 2.0 + eye[0];
  *y = height / 2.0 - eye[1];
}

void SendMouse(QWindow* target, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons, QPoint at) {
  QMouseEvent event(type, QPointF(at), QPointF(target->mapToGlobal(at)), button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &event);
}

void Navigate() {
  SfmMainWindow* window = LiveMainWindow(0);
  ASSERT_NE(window, nullptr);
  auto* frame = dynamic_cast<FrameWindow*>(window->frame());
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(ProcessEventsUntil([&] { return frame->isVisible() && window->frames_painted() > 0; }));
  PaintSurface* paint = frame->paint_window();
  QWidget* container = frame->paint_container();
  ASSERT_NE(paint, nullptr);
  ASSERT_TRUE(ProcessEventsUntil([&] { return paint->isExposed(); }));

  // The scene with black points and point 0 blue, no camera glyphs in sight.
  static SfmTestScene scene(6, 20);
  std::vector<std::vector<int>> tracks(20, std::vector<int>{0, 2, 4});
  SfmModel& model = LoadSyntheticScene(*window, scene, tracks);
  {
    ScopedGLMutex lock(window);
    // Only point 0 (slot 1) is drawn: nothing covers it.
    for (int p = 2; p < model.pointSlots; ++p) model.points[p].projections = 0;
    model.points[1].r = model.points[1].g = 0;
    model.points[1].b = 255;
    model.points[1].state = 0;  // not drawn as a new point
    window->workspace.viewOptions.highlightMode = 0;
    window->workspace.viewOptions.texturedCameras = 0;
  }
  window->view_mode = 4;
  window->SetCurrentView(4, -1);
  {
    std::lock_guard<platform::RecursiveMutex> lock(window->view_mutex());
    window->current().scale = kPixelsPerUnit * model.extent / 1000;
    window->current().point_size = 4;
    window->current().camera_size = 1e-4;
  }
  const int width = window->width(), height = window->height();
  ASSERT_GT(width, 200);
  QRect area(container->mapToGlobal(QPoint(0, 0)), container->size());
  const double* marked = scene.points[0].data();

  auto expect_at = [&](const ArcballTransform& record, const char* what) {
    double px, py, sx = -1, sy = -1;
    Predict(record, model, marked, width, height, &px, &py);
    QImage screen = RepaintAndGrab(window);
    if (!BlueCentre(screen, area, &sx, &sy)) {
      screen.copy(area).save(QString("/tmp/mouse_navigation_%1.png").arg(what));
      FAIL() << what << ": no blue point on the screen";
    }
    // The point is drawn 8 pixels wide about its projection.
    EXPECT_NEAR(sx, px - 0.5, 1.5) << what;
    EXPECT_NEAR(sy, py - 0.5, 1.5) << what;
  };
  ArcballTransform predicted;
  {
    std::lock_guard<platform::RecursiveMutex> lock(window->view_mutex());
    predicted = window->current();
  }
  expect_at(predicted, "before the drag");
  double before_x, before_y;
  Predict(predicted, model, marked, width, height, &before_x, &before_y);

  // A right-button drag turns the cloud: the trackball of the same moves.
  const QPoint path[] = {{width / 2, height / 2}, {width / 2 + 40, height / 2}, {width / 2 + 90, height / 2 + 35}};
  SendMouse(paint, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, path[0]);
  EXPECT_EQ(window->GetDragMode(), kDragTrackball);
  const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0, r = std::max(cx, cy);
  for (int i = 1; i < 3; ++i) {
    SendMouse(paint, QEvent::MouseMove, Qt::NoButton, Qt::RightButton, path[i]);
    predicted.ArcballRotate((path[i - 1].x() - cx) / r, (cy - path[i - 1].y()) / r, (path[i].x() - cx) / r,
                            (cy - path[i].y()) / r, 0.9);
  }
  SendMouse(paint, QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, path[2]);
  EXPECT_EQ(window->GetDragMode(), kDragNone);
  double after_x, after_y;
  Predict(predicted, model, marked, width, height, &after_x, &after_y);
  EXPECT_GT(std::hypot(after_x - before_x, after_y - before_y), 10);
  expect_at(predicted, "after the drag");

  // One wheel notch zooms about the view centre by 1.2.
  const QPoint centre(width / 2, height / 2);
  QWheelEvent wheel(QPointF(centre), QPointF(paint->mapToGlobal(centre)), QPoint(), QPoint(0, kWheelNotch),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(paint, &wheel);
  predicted.Zoom(1.2);
  expect_at(predicted, "after the wheel");
  {
    std::lock_guard<platform::RecursiveMutex> lock(window->view_mutex());
    EXPECT_DOUBLE_EQ(window->current().scale, predicted.scale);
  }

  // With Alt the wheel changes the point size instead.
  QWheelEvent alt_wheel(QPointF(centre), QPointF(paint->mapToGlobal(centre)), QPoint(), QPoint(0, kWheelNotch),
                        Qt::NoButton, Qt::AltModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(paint, &alt_wheel);
  {
    std::lock_guard<platform::RecursiveMutex> lock(window->view_mutex());
    EXPECT_DOUBLE_EQ(window->current().scale, predicted.scale);
    EXPECT_DOUBLE_EQ(window->current().point_size, 4 * 1.2);
  }

  // A right double click on empty space goes to the thumbnails.
  const QPoint corner(3, 3);
  SendMouse(paint, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, corner);
  SendMouse(paint, QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, corner);
  SendMouse(paint, QEvent::MouseButtonDblClick, Qt::RightButton, Qt::RightButton, corner);
  SendMouse(paint, QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, corner);
  EXPECT_EQ(window->view_mode, 1);
}

void Script() {
  script_ran = true;
  Navigate();
  // Also after a failed assertion the program ends.
  if (SfmMainWindow* window = LiveMainWindow(0)) window->on_command(kCommandCloseWindow);
}

TEST(MouseNavigation, RightDragTurnsAndTheWheelZoomsTheCloudOnTheScreen) {
  MV_SKIP_WITHOUT_DISPLAY();
  RunScriptInWindowMode(&Script);
  EXPECT_TRUE(script_ran);
}

}  // namespace
}  // namespace marovane
