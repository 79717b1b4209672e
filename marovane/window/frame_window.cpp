#include "marovane/window/frame_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include "marovane/sfm_main_window.h"
#include "marovane/window/image_list_window.h"
#include "marovane/window/paint_surface.h"

namespace marovane {

namespace {
constexpr int kFrameWidth = 664;
constexpr int kFrameHeight = 544;
}  // namespace

FrameWindow::FrameWindow(SfmMainWindow* owner) : owner_(owner), client_(new QWidget(this)) {
  setWindowTitle("Register");
  setCentralWidget(client_);
  auto* layout = new QVBoxLayout(client_);
  layout->setContentsMargins(0, 0, 0, 0);
  resize(kFrameWidth, kFrameHeight);
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) { owner_->on_application_activated(state == Qt::ApplicationActive); });
}

FrameWindow::~FrameWindow() { DestroyPaintWindow(); }

void FrameWindow::Show() {
  show();
  activateWindow();
}

GLSurface* FrameWindow::CreatePaintWindow() {
  DestroyPaintWindow();
  auto* paint = new PaintSurface(owner_);
  container_ = QWidget::createWindowContainer(paint, client_);
  paint_ = paint;
  client_->layout()->addWidget(container_);
  container_->setGeometry(client_->rect());
  paint_->resize(client_->size());
  if (!paint_->Init()) {
    DestroyPaintWindow();
    return nullptr;
  }
  container_->show();
  return paint_;
}

void FrameWindow::DestroyPaintWindow() {
  if (!container_) return;
  // The container owns the paint window. It goes once the GUI thread is back
  // in its loop: a post another thread started just before the window was
  // detached still finds it.
  client_->layout()->removeWidget(container_);
  container_->hide();
  container_->deleteLater();
  container_ = nullptr;
  paint_ = nullptr;
}

// The client's layout keeps the paint window over the whole client area.
void FrameWindow::LayoutChildren() {
  PlaceDockedImageList();
  if (client_->layout()) client_->layout()->activate();
}

void FrameWindow::PostClose() {
  QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}

void FrameWindow::PostCommand(int command) {
  QMetaObject::invokeMethod(this, [this, command] { owner_->on_command(command); }, Qt::QueuedConnection);
}

void FrameWindow::PostMenuRefresh() {
  PostCall([this] { owner_->main_window_proc(kMessageMenuRefresh, 0, nullptr); });
}

// Queued on this frame's thread (the GUI thread): a call still queued when
// the frame goes is dropped with it.
void FrameWindow::PostCall(std::function<void()> call) {
  QMetaObject::invokeMethod(this, [call = std::move(call)] { call(); }, Qt::QueuedConnection);
}

void FrameWindow::SetOnTop(bool on) {
  // Changing the flags hides the window; it comes back where it was without
  // taking the focus.
  const bool visible = isVisible();
  setAttribute(Qt::WA_ShowWithoutActivating, true);
  setWindowFlag(Qt::WindowStaysOnTopHint, on);
  if (visible) show();
  setAttribute(Qt::WA_ShowWithoutActivating, false);
}

void FrameWindow::SetStatusText(const char* text) {
  QString message = QString::fromLocal8Bit(text ? text : "");
  QMetaObject::invokeMethod(this, [this, message] { statusBar()->showMessage(message); }, Qt::QueuedConnection);
}

void FrameWindow::closeEvent(QCloseEvent* event) {
  if (closed_) return event->accept();
  // The render thread ends before the window goes; while the window's task
  // runs the frame stays until the task has ended.
  if (!owner_->on_close()) return event->ignore();
  closed_ = true;
  event->accept();
  // WM_DESTROY, outside this window's own handler: it may destroy the
  // window object and with it this frame.
  SfmMainWindow* owner = owner_;
  QTimer::singleShot(0, qApp, [owner] { main_window_destroyed(owner); });
}

void FrameWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  owner_->on_frame_moved();
}

void FrameWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  LayoutChildren();
  owner_->on_frame_resized();
}

void FrameWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) owner_->on_frame_moved();
}

void FrameWindow::keyPressEvent(QKeyEvent* event) {
  int key = VirtualKeyOf(event->key());
  // Enter gives the paint window the keyboard; other keys act at once.
  if (key == 13) {
    if (paint_) paint_->requestActivate();
  } else if (key != 0) {
    owner_->on_key(key, event->count() & 0xff);
  } else {
    QMainWindow::keyPressEvent(event);
  }
}

// Image List

std::unique_ptr<ImageListWindow> FrameWindow::CreateImageListWindow(ThumbnailViewer* viewer) {
  auto* widget = new QtImageListWindow(viewer, this, client_);
  image_list_ = widget;
  return std::make_unique<ImageListWindowHandle>(widget);
}

void FrameWindow::PlaceDockedImageList() {
  int left = 0;
  if (image_list_ && !image_list_->isWindow() && image_list_->isVisible()) {
    left = image_list_->width();
    QRect place(0, 0, left, client_->height());
    if (image_list_->geometry() != place) image_list_->setGeometry(place);
    image_list_->raise();
  }
  if (client_->layout()) client_->layout()->setContentsMargins(left, 0, 0, 0);
}

}  // namespace marovane
