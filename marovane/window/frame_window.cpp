#include "marovane/window/frame_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

#include "marovane/main_window/frame_layout.h"
#include "marovane/main_window/menu_checks.h"
#include "marovane/main_window/sfm_main_window.h"
#include "marovane/window/about.h"
#include "marovane/window/clipboard.h"
#include "marovane/window/command_edit.h"
#include "marovane/window/image_list_window.h"
#include "marovane/window/image_strip.h"
#include "marovane/window/menus.h"
#include "marovane/window/paint_surface.h"
#include "marovane/window/status_bar.h"
#include "marovane/window/toolbar.h"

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
  CreateMenusAndBars();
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

// The client area lies between the toolbar and the status bar; the paint
// window fills it, right of the Image List when that is docked.
void FrameWindow::LayoutChildren() {
  PlaceDockedImageList();
  QLayout* box = client_->layout();
  if (!box) return;
  move_paint_window(*owner_, [box] { box->activate(); });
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

// Console.

void FrameWindow::ShowCommandEdit() {
  if (!command_edit_) command_edit_ = new CommandEdit(owner_, statusBar());
  command_edit_->ShowForTyping();
}

void FrameWindow::FocusPaintWindow() {
  if (paint_) paint_->requestActivate();
}

// The frame keeps its position and grows by what the draw area lacks; the
// size reached is known once the window system has applied it (or after a
// second, when it refuses).
void FrameWindow::ResizeDrawArea(int width, int height, std::function<void(int, int)> reached) {
  if (!container_) return;
  const QSize wanted(width, height);
  resize(size() + (wanted - container_->size()));
  auto* timer = new QTimer(this);
  auto polls = std::make_shared<int>(0);
  connect(timer, &QTimer::timeout, this, [this, timer, polls, wanted, reached] {
    const QSize now = container_ ? container_->size() : QSize();
    if (now != wanted && ++*polls < 100) return;
    timer->stop();
    timer->deleteLater();
    if (reached) reached(now.width(), now.height());
  });
  timer->start(10);
}

bool FrameWindow::focusNextPrevChild(bool) { return false; }

}  // namespace marovane

namespace marovane {

// menus group: menus, toolbar, status bar, title and About.

void FrameWindow::CreateMenusAndBars() {
  setWindowIcon(ProgramIcon());
  SfmMainWindow* owner = owner_;
  CommandSink run = [owner](int command) { owner->on_command(command); };
  icon_menu_ = MakeWindowIconMenu();
  menus_ = std::make_unique<FrameMenus>(this, icon_menu_, run);
  toolbar_ = new FrameToolbar(this, owner, run);
  addToolBar(Qt::TopToolBarArea, toolbar_);
  status_bar_ = new FrameStatusBar(this);
  setStatusBar(status_bar_);
}

void FrameWindow::SetMenuCheck(int command, bool checked) { menus_->SetCheck(command, checked); }

void FrameWindow::SetToolbarButton(int command, bool hidden, bool pressed) {
  toolbar_->SetButton(command, hidden, pressed);
}

void FrameWindow::SetFrameTitle(const char* text) { setWindowTitle(QString::fromLocal8Bit(text ? text : "")); }

void FrameWindow::ShowAbout() { ShowAboutDialog(this); }

// files
void FrameWindow::CopyPictureToClipboard(const unsigned char* dib_rows, int width, int height) {
  CopyDibToClipboard(dib_rows, width, height);
}

void FrameWindow::SetWaitCursor(bool on) {
  if (on == wait_cursor_) return;
  wait_cursor_ = on;
  if (on) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QGuiApplication::restoreOverrideCursor();
  }
}

}  // namespace marovane
