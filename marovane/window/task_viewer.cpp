/*
 * Keeps the log text twice: a model that changes at once on the calling thread, and a text widget
 * that follows through calls queued to the GUI thread. An append posts only the new piece, while a
 * clear or a successful trim posts the whole model. Questions about lines and visibility are
 * answered from the model and an atomic flag, so a caller never waits for the widget. Queued calls
 * run in the order they were posted, which is what lets the window catch up with the model.
 */
#include "marovane/window/task_viewer.h"

#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>

#include "marovane/features/base/log.h"

namespace marovane {

namespace {

// 210 x 318 dialog units of an 8-point Tahoma dialog.
constexpr int kViewerWidth = 315;
constexpr int kViewerHeight = 517;

bool OnGuiThread(QObject* object) { return QThread::currentThread() == object->thread(); }

}  // namespace

// Drops each '\r' wherever it stands, so "a\r\nb" becomes "a\nb".
std::string WithoutCarriageReturns(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

TaskViewerWidget::TaskViewerWidget() : QWidget(nullptr, Qt::Tool), edit_(new QPlainTextEdit(this)) {
  setWindowTitle("Task Viewer");
  setWindowFlag(Qt::WindowMinMaxButtonsHint, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(edit_);
  edit_->setReadOnly(true);
  // Without this the document would record an undo step for the appended text and grow with it.
  edit_->setUndoRedoEnabled(false);
  edit_->setFrameShape(QFrame::StyledPanel);
  QPalette palette = edit_->palette();
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Text, Qt::black);
  edit_->setPalette(palette);
  resize(kViewerWidth, kViewerHeight);
}

void TaskViewerWidget::closeEvent(QCloseEvent* event) {
  // The close button only hides the window.
  event->ignore();
  hide();
  // IsVisible reads this flag and not the widget, so a close by the user has to clear it here.
  visible = false;
}

void TaskViewerWidget::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The same event also arrives when the window is restored, hence the test for the minimised
  // state.
  if (event->type() == QEvent::WindowStateChange && isMinimized()) TaskLogState = 0;
}

QtTaskLogWindow::QtTaskLogWindow() : widget_(new TaskViewerWidget) {}

QtTaskLogWindow::~QtTaskLogWindow() { delete widget_; }

void QtTaskLogWindow::AppendText(const char* text) {
  text_.Append(text);
  const std::string shown = WithoutCarriageReturns(text);
  // Converted before posting, so the queued call owns its text and the caller's buffer may go away
  // on return.
  QString appended = QString::fromLocal8Bit(shown.data(), static_cast<int>(shown.size()));
  TaskViewerWidget* widget = widget_;
  // The widget is the context object: Qt runs the call on its thread and drops it if the widget is
  // deleted first.
  QMetaObject::invokeMethod(
      widget,
      [widget, appended] {
        // A cursor of its own appends at the end wherever the user has left the edit's caret or
        // selection.
        QTextCursor cursor(widget->edit()->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(appended);
        widget->edit()->moveCursor(QTextCursor::End);
      },
      Qt::QueuedConnection);
}

void QtTaskLogWindow::PostWholeText() {
  const std::string shown = WithoutCarriageReturns(text_.Text());
  QString whole = QString::fromLocal8Bit(shown.data(), static_cast<int>(shown.size()));
  TaskViewerWidget* widget = widget_;
  QMetaObject::invokeMethod(
      widget,
      [widget, whole] {
        widget->edit()->setPlainText(whole);
        widget->edit()->moveCursor(QTextCursor::End);
      },
      Qt::QueuedConnection);
}

void QtTaskLogWindow::ClearText() {
  text_.Clear();
  // Takes the same queue as the appends, so pieces posted earlier land first and are then wiped.
  PostWholeText();
}

int QtTaskLogWindow::LineIndex(int line) { return text_.LineIndex(line); }

void QtTaskLogWindow::EraseFront(int chars) {
  // A trim is rare (every few hundred lines): the window takes the new text
  // whole, so it shows exactly the model.
  if (text_.EraseFront(chars)) PostWholeText();
}

int QtTaskLogWindow::LineCount() { return text_.LineCount(); }

bool QtTaskLogWindow::IsVisible() { return widget_->visible; }

void QtTaskLogWindow::SetVisible(bool visible) {
  // Set before the widget changes, so IsVisible gives the new answer even while the show or hide
  // is still queued.
  widget_->visible = visible;
  TaskViewerWidget* widget = widget_;
  auto apply = [widget, visible] {
    if (visible) {
      widget->show();
    } else {
      widget->hide();
    }
  };
  if (OnGuiThread(widget)) {
    apply();
  } else {
    QMetaObject::invokeMethod(widget, apply, Qt::QueuedConnection);
  }
}

void QtTaskLogWindow::DockBeside(void* main_window) {
  auto* frame = static_cast<QWidget*>(main_window);
  if (!frame || frame->isMaximized()) return;
  QRect outer = frame->frameGeometry();
  // Outer x plus width is the first column right of the frame: x 50 and an outer width of 664 give
  // 714.
  widget_->move(outer.x() + outer.width(), outer.y());
}

void QtTaskLogWindow::SetTopmost(bool topmost, void*) {
  // Only the stacking changes: the window is neither moved nor activated.
  if (QWindow* handle = widget_->windowHandle()) {
    handle->setFlag(Qt::WindowStaysOnTopHint, topmost);
    if (topmost && widget_->isVisible()) handle->raise();
  }
}

std::string QtTaskLogWindow::ModelText() { return text_.Text(); }

std::string QtTaskLogWindow::ShownText() const { return widget_->edit()->toPlainText().toLocal8Bit().toStdString(); }

}  // namespace marovane
