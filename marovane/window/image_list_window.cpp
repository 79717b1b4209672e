/*
 * Connects a ThumbnailViewer to Qt in both directions. The GL surface turns mouse, wheel, drop and
 * expose events into viewer calls, and the scroll bar's actions become scroll codes; the window's
 * other methods apply scroll range, docking, position and visibility to the widgets. Surface and
 * window hold the viewer as a plain pointer, and the surface still uses it in its destructor, so
 * the viewer must outlive both.
 */
#include "marovane/window/image_list_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <string>
#include <vector>

namespace marovane {

namespace {

// 139 x 305 dialog units of an 8-point Tahoma dialog.
constexpr int kListWidth = 208;
constexpr int kListHeight = 496;
// The docked list keeps at least this width.
constexpr int kMinDockedWidth = 160;
constexpr int kEdgeWidth = 5;

// Both keys are tested first, because either single test would match them too: plain 1, Ctrl 2,
// Shift 3, Ctrl with Shift 4.
int ClickCode(Qt::KeyboardModifiers modifiers) {
  bool ctrl = (modifiers & Qt::ControlModifier) != 0, shift = (modifiers & Qt::ShiftModifier) != 0;
  if (ctrl && shift) return 4;
  if (shift) return 3;
  if (ctrl) return 2;
  return 1;
}

// Keeps the dropped order and skips URLs that are not local files, so the result may be empty.
std::vector<std::string> DroppedNames(const QMimeData* data) {
  std::vector<std::string> names;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) names.push_back(url.toLocalFile().toLocal8Bit().toStdString());
  }
  return names;
}

bool CtrlAndShift(Qt::KeyboardModifiers modifiers) {
  return (modifiers & Qt::ControlModifier) && (modifiers & Qt::ShiftModifier);
}

}  // namespace

ImageListSurface::ImageListSurface(ThumbnailViewer* viewer) : QtGlSurface(0), viewer_(viewer) {}

// The comparison keeps a surface that the viewer no longer uses from detaching the one that took
// its place.
ImageListSurface::~ImageListSurface() {
  // Gone with the frame while the list lives on: the list forgets it.
  if (viewer_->window() == this) viewer_->DetachPaintSurface();
}

// Paints nothing itself: Qt later delivers an UpdateRequest, which event() turns into a Paint.
void ImageListSurface::PostRedraw(unsigned) { requestUpdate(); }

bool ImageListSurface::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::UpdateRequest:
      // A request that arrives while the surface is hidden is dropped; exposeEvent paints once it
      // shows again.
      if (isExposed()) viewer_->Paint();
      return true;
    case QEvent::Leave:
      viewer_->OnLeave();
      return true;
    case QEvent::DragEnter: {
      auto* drag = static_cast<QDragEnterEvent*>(event);
      if (drag->mimeData()->hasUrls()) drag->acceptProposedAction();
      return true;
    }
    case QEvent::DragMove:
      static_cast<QDragMoveEvent*>(event)->acceptProposedAction();
      return true;
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      drop->acceptProposedAction();
      viewer_->DropFiles(DroppedNames(drop->mimeData()));
      return true;
    }
    default:
      return QtGlSurface::event(event);
  }
}

void ImageListSurface::exposeEvent(QExposeEvent*) {
  if (isExposed()) viewer_->Paint();
}

void ImageListSurface::resizeEvent(QResizeEvent*) {
  TakeSize();
  viewer_->OnSize();
}

void ImageListSurface::mouseMoveEvent(QMouseEvent* event) {
  // Movement below the drag distance still counts as part of a click. With a distance of 10, 6
  // pixels across and 4 down start the move. Clearing may_move_ starts it once per press.
  if (may_move_ && (event->buttons() & Qt::LeftButton) &&
      (event->pos() - press_).manhattanLength() >= QApplication::startDragDistance()) {
    may_move_ = false;
    // The surface is embedded in a container, so the climb finds the top-level window, the one the
    // window system can move.
    QWindow* top = this;
    while (top->parent()) top = top->parent();
    top->startSystemMove();
  }
  viewer_->Hover(event->x(), event->y());
}

void ImageListSurface::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    press_ = event->pos();
    may_move_ = !viewer_->docked();
    // Code 0 is a single press. A double click's press has already sent its 0 before ClickCode's 1
    // to 4 follows.
    viewer_->Click(event->x(), event->y(), 0);
  } else if (event->button() == Qt::RightButton && CtrlAndShift(event->modifiers())) {
    viewer_->ToggleDock();
  }
}

void ImageListSurface::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    viewer_->Click(event->x(), event->y(), ClickCode(event->modifiers()));
  } else if (event->button() == Qt::RightButton) {
    viewer_->ToggleDock();
  }
}

void ImageListSurface::wheelEvent(QWheelEvent* event) {
  QPoint at = event->position().toPoint();
  viewer_->Wheel(event->angleDelta().y(), at.x(), at.y());
}

QtImageListWindow::QtImageListWindow(ThumbnailViewer* viewer, QWidget* frame, QWidget* dock_parent)
    : QWidget(frame, Qt::Tool),
      viewer_(viewer),
      frame_(frame),
      dock_parent_(dock_parent),
      surface_(new ImageListSurface(viewer)),
      container_(QWidget::createWindowContainer(surface_, this)),
      bar_(new QScrollBar(Qt::Vertical, this)),
      hint_(new QLabel("Drop photos or folders here", this)),
      edge_(new QWidget(this)) {
  setWindowTitle("Image List");
  setWindowFlag(Qt::WindowMinimizeButtonHint, false);
  setAcceptDrops(true);
  // A GL surface covers any widget laid over it: the hint takes a line of
  // its own above the thumbnails while the list is empty.
  hint_->setAlignment(Qt::AlignCenter);
  hint_->setToolTip("Thumbnails of the photos dropped here; a right double click docks or floats the list");
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(hint_);
  // The stretch gives the surface all the height the hint line leaves.
  column->addWidget(container_, 1);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addLayout(column, 1);
  layout->addWidget(bar_);
  layout->addWidget(edge_);
  edge_->setFixedWidth(kEdgeWidth);
  edge_->setCursor(Qt::SizeHorCursor);
  edge_->hide();
  // The edge is a plain QWidget; its mouse moves are handled in eventFilter.
  edge_->installEventFilter(this);
  bar_->setRange(0, 0);
  bar_->setSingleStep(ThumbnailViewer::kCellHeight);
  move(0, 0);
  resize(kListWidth, kListHeight);
  // This signal comes when the slider position has changed but the value has not yet followed,
  // hence sliderPosition() below.
  connect(bar_, &QScrollBar::actionTriggered, this, [this](int action) {
    switch (action) {
      case QAbstractSlider::SliderSingleStepAdd:
        viewer_->Scroll(kScrollLineDown);
        break;
      case QAbstractSlider::SliderSingleStepSub:
        viewer_->Scroll(kScrollLineUp);
        break;
      case QAbstractSlider::SliderPageStepAdd:
        viewer_->Scroll(kScrollPageDown);
        break;
      case QAbstractSlider::SliderPageStepSub:
        viewer_->Scroll(kScrollPageUp);
        break;
      case QAbstractSlider::SliderToMinimum:
        viewer_->Scroll(kScrollTop);
        break;
      case QAbstractSlider::SliderToMaximum:
        viewer_->Scroll(kScrollBottom);
        break;
      case QAbstractSlider::SliderMove:
        // With the slider held this is a drag in progress; otherwise, as with the wheel over the
        // bar, the position is already final.
        viewer_->Scroll(bar_->isSliderDown() ? kScrollThumbTrack : kScrollThumbPosition, bar_->sliderPosition());
        break;
      default:
        break;
    }
  });
  // A drag sends only track codes, so the release supplies its final position.
  connect(bar_, &QScrollBar::sliderReleased, this,
          [this] { viewer_->Scroll(kScrollThumbPosition, bar_->sliderPosition()); });
  ready_ = surface_->Init();
}

QtImageListWindow::~QtImageListWindow() = default;

// Null when Init failed, though the widget and its size queries still work.
GLSurface* QtImageListWindow::Surface() { return ready_ ? surface_ : nullptr; }

int QtImageListWindow::ClientWidth() const { return surface_->Width(); }

int QtImageListWindow::ClientHeight() const { return surface_->Height(); }

void QtImageListWindow::SetShown(bool shown) {
  setVisible(shown);
  if (shown) surface_->requestUpdate();
}

void QtImageListWindow::SetScrollBar(int maximum, int position) {
  QSignalBlocker block(bar_);
  bar_->setRange(0, maximum);
  // The page step also sets the thumb's size: height 400 with maximum 600 makes it 400 / (600 +
  // 400), or 40% of the track.
  bar_->setPageStep(std::max(1, ClientHeight()));
  bar_->setEnabled(maximum > 0);
  // While the user holds the slider its position is left alone, or it would jump away from the
  // pointer.
  if (!bar_->isSliderDown()) bar_->setValue(position);
}

void QtImageListWindow::RequestPaint() { surface_->requestUpdate(); }

void QtImageListWindow::SetDocked(bool docked) {
  if (docked) {
    // With nothing to dock into, the list stays as it is.
    if (!dock_parent_) return;
    // Changing the parent hides a widget, so both branches end by showing it again.
    setParent(dock_parent_, Qt::Widget);
    edge_->show();
    show();
    raise();
  } else {
    // Taken before the parent changes, while the docked place can still be mapped to the screen.
    QPoint at = mapToGlobal(QPoint(0, 0));
    setParent(frame_, Qt::Tool);
    edge_->hide();
    setWindowTitle("Image List");
    // setParent has replaced the window flags, so the constructor's setting is made again.
    setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    resize(width(), height() + 100);
    move(at);
    show();
  }
  surface_->requestUpdate();
}

void QtImageListWindow::GetRect(int rect[4]) const {
  QRect r = isWindow() ? frameGeometry() : QRect(mapToGlobal(QPoint(0, 0)), size());
  rect[0] = r.left();
  rect[1] = r.top();
  // One past the last pixel, unlike QRect::right(): left 100 and width 208 give 308, not 307.
  rect[2] = r.left() + r.width();
  rect[3] = r.top() + r.height();
}

// A docked list is placed by the frame's layout, so the call does nothing then.
void QtImageListWindow::MoveTo(int x, int y) {
  if (isWindow()) move(x, y);
}

// False leaves rect unwritten; callers must check the result before reading it.
bool QtImageListWindow::GetOwnerRect(int rect[4]) const {
  if (!frame_) return false;
  QRect r = frame_->frameGeometry();
  rect[0] = r.left();
  rect[1] = r.top();
  rect[2] = r.left() + r.width();
  rect[3] = r.top() + r.height();
  return true;
}

int QtImageListWindow::ScreenLeft() const {
  QScreen* screen = frame_ ? frame_->screen() : nullptr;
  return screen ? screen->availableGeometry().left() : 0;
}

bool QtImageListWindow::GetScreenRect(int rect[4]) const {
  QScreen* screen = frame_ ? frame_->screen() : nullptr;
  if (!screen) return false;
  QRect r = screen->availableGeometry();
  rect[0] = r.left();
  rect[1] = r.top();
  rect[2] = r.left() + r.width();
  rect[3] = r.top() + r.height();
  return true;
}

// Hiding the hint hands its line to the surface, which then gets a resize and passes it to the
// viewer.
void QtImageListWindow::ShowEmptyHint(bool shown) { hint_->setVisible(shown); }

bool QtImageListWindow::eventFilter(QObject* object, QEvent* event) {
  if (object == edge_ && event->type() == QEvent::MouseMove && !isWindow()) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->buttons() & Qt::LeftButton) {
      // The bottom stays; the right edge at least 160 pixels from the left.
      int width = std::max(kMinDockedWidth, mapFromGlobal(mouse->globalPos()).x() + kEdgeWidth / 2);
      // Half the edge, 2 pixels, was added to keep the pointer at its middle: x 300 gives 302,
      // while x 40 gives 42 and is raised to 160. Moves that leave the width unchanged do not
      // notify the owner.
      if (width != this->width()) {
        resize(width, height());
        viewer_->NotifyOwner();
      }
      return true;
    }
  }
  return QWidget::eventFilter(object, event);
}

// Drops on the hint line (outside the GL surface) count as well.
void QtImageListWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

// The data needs no check here, since Qt delivers a drop only where the drag was accepted.
void QtImageListWindow::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  viewer_->DropFiles(DroppedNames(event->mimeData()));
}

void QtImageListWindow::closeEvent(QCloseEvent* event) {
  // The window survives; only the list's visibility changes.
  event->ignore();
  // Ignoring the event stops Qt from hiding the widget, so hiding is left to the viewer.
  viewer_->OnClose();
}

}  // namespace marovane
