// The Task Viewer, the Get Text dialog and the clipboard in a real window
// system (under Xvfb).
#include "marovane/window/task_viewer.h"

#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <cstdio>
#include <sstream>
#include <thread>
#include <vector>

#include "marovane/features/image/dib_conversion.h"
#include "marovane/features/base/log.h"
#include "marovane/window/clipboard.h"
#include "marovane/window/get_text_dialog.h"
#include "marovane/window/window_test_app.h"
#include "platform/testing/needs_display.h"

namespace marovane {
namespace {

// Makes the one QApplication that the tests share. Without a display SetUp leaves app_ null, and
// deleting null in TearDown does nothing.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    MV_SKIP_WITHOUT_DISPLAY();
    // Lets a GL context be made current on a thread other than the one its object belongs to.
    QCoreApplication::setAttribute(Qt::AA_DontCheckOpenGLContextThreadAffinity);
    app_ = new QApplication(argc_, argv_);
    // On Unix QApplication takes over the user's locale, so the decimal point is put back after it
    // is constructed.
    std::setlocale(LC_NUMERIC, "C");
  }
  void TearDown() override { delete app_; }

 private:
  // QApplication keeps references to argc and argv, so they are members that live as long as it
  // does.
  int argc_ = 1;
  char name_[16] = "window_tests";
  char* argv_[2] = {name_, nullptr};
  QApplication* app_ = nullptr;
};
// Registered during static initialisation, before the tests run; googletest takes ownership of the
// object.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// A second, non-owning pointer to the viewer handed over by MakeViewer. It is valid only between
// CreateTaskLog and DestroyTaskLog, and TearDown clears it.
QtTaskLogWindow* made_viewer = nullptr;
std::unique_ptr<TaskLogWindow> MakeViewer() {
  auto viewer = std::make_unique<QtTaskLogWindow>();
  made_viewer = viewer.get();
  return viewer;
}

class TaskViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = CreateTaskLogWindowHook;
    // The hook has to be in place before CreateTaskLog, which makes its window through it; the
    // assertion below proves that it did.
    CreateTaskLogWindowHook = &MakeViewer;
    CreateTaskLog();
    ASSERT_NE(made_viewer, nullptr);
  }
  void TearDown() override {
    DestroyTaskLog();
    made_viewer = nullptr;
    CreateTaskLogWindowHook = saved_;
  }
  // The window lags behind the model until queued calls have run, so this processes events until
  // both agree or the wait ends.
  bool ShowsItsModel() {
    return ProcessEventsUntil(
        [] { return made_viewer->ShownText() == WithoutCarriageReturns(made_viewer->ModelText()); });
  }
  std::unique_ptr<TaskLogWindow> (*saved_)() = nullptr;
};

TEST_F(TaskViewerTest, LinesOfThreeThreadsArriveWholeAndTheWindowShowsItsModelAfterATrim) {
  ShowTaskLog(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 800; ++i) LogPrintf("thread %d line %d of the task\r\n", t, i);
    });
  }
  // The GUI thread blocks here without handling events, so the test would hang if an append waited
  // for the GUI.
  for (std::thread& thread : threads) thread.join();
  // 2400 lines were counted: the first 1700 went at the 2001st.
  std::string model = made_viewer->ModelText();
  std::istringstream lines(model);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    int thread = -1, number = -1, used = 0;
    // getline splits at '\n' only, so the '\r' is still in the line. %n is stored only when the
    // text before it has matched: a line cut off after its second number still yields 2 but leaves
    // used at 0, and a line with something added has used below its size.
    bool whole = std::sscanf(line.c_str(), "thread %d line %d of the task\r%n", &thread, &number, &used) == 2 &&
                 used == static_cast<int>(line.size()) && thread >= 0 && thread < 3 && number >= 0;
    EXPECT_TRUE(whole) << line;
  }
  EXPECT_EQ(count, 2400 - 1700);
  EXPECT_TRUE(ShowsItsModel());
  TrimTaskLog(1);
  EXPECT_TRUE(ShowsItsModel());
  // ShowsItsModel has already run the queued replacement, so the widget can be read directly.
  EXPECT_EQ(made_viewer->ShownText(), "");
}

TEST_F(TaskViewerTest, ReadOnlyOnWhiteClosingHidesAndMinimisingSetsTheStateToZero) {
  TaskViewerWidget* widget = made_viewer->widget();
  EXPECT_TRUE(widget->edit()->isReadOnly());
  EXPECT_EQ(widget->edit()->palette().color(QPalette::Base), QColor(Qt::white));
  EXPECT_EQ(widget->windowTitle(), "Task Viewer");
  ShowTaskLog(1);
  ASSERT_TRUE(ProcessEventsUntil([widget] { return widget->isVisible(); }));
  widget->close();
  EXPECT_FALSE(widget->isVisible());
  EXPECT_FALSE(made_viewer->IsVisible());
  // Closing leaves the log's state at 1, whereas minimising below has to bring it to 0.
  EXPECT_EQ(TaskLogState, 1);  // only hidden
  ShowTaskLog(-2);
  ASSERT_TRUE(ProcessEventsUntil([widget] { return widget->isVisible(); }));
  widget->showMinimized();
  EXPECT_TRUE(ProcessEventsUntil([] { return TaskLogState == 0; }));
}

TEST_F(TaskViewerTest, DocksAgainstTheRightEdgeOfTheMainWindow) {
  QMainWindow frame;
  frame.setGeometry(50, 60, 664, 544);
  frame.show();
  ShowTaskLog(1);
  DockTaskLog(&frame);
  QRect outer = frame.frameGeometry();
  EXPECT_EQ(made_viewer->widget()->frameGeometry().topLeft(), QPoint(outer.x() + outer.width(), outer.y()));
  DetachTaskLog();
  frame.move(200, 200);
  DockTaskLog(&frame);
  // outer was measured before the frame moved to 200, 200, so this holds only if docking after
  // DetachTaskLog leaves the viewer where it was.
  EXPECT_EQ(made_viewer->widget()->frameGeometry().topLeft(), QPoint(outer.x() + outer.width(), outer.y()));
}

// Types into the modal dialog once it is up.
void DriveDialog(const char* typed, int final_key) {
  // Has to be started before the dialog opens, because the dialog call blocks; the timer then
  // fires inside the modal loop and tries every 10 ms until a modal widget exists.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, typed, final_key] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    // Stopped before the keys are sent so that no later tick types again, and deleted later
    // because its own signal is still being delivered.
    timer->stop();
    timer->deleteLater();
    QLineEdit* edit = modal->findChild<QLineEdit*>();
    QTest::keyClicks(edit, typed);
    QTest::keyClick(edit, static_cast<Qt::Key>(final_key));
  });
  timer->start(10);
}

TEST(GetTextDialogTest, EnterConfirmsTheTypedTextAndEscapeCancels) {
  QMainWindow parent;
  parent.setGeometry(100, 100, 664, 544);
  parent.show();
  auto saved = GetTextDialogHook;
  GetTextDialogHook = &QtGetText;
  char buffer[8] = "unset";
  DriveDialog("", Qt::Key_Return);
  // Nothing is typed, so Enter returns the proposed text in place of "unset".
  EXPECT_EQ(ShowGetTextDialog(&parent, buffer, sizeof buffer, "Quillon SetMaxDimension", "3200"), 1);
  EXPECT_STREQ(buffer, "3200");
  // The proposed text is selected, as in a dialog's first edit: typing
  // replaces it.
  DriveDialog("77", Qt::Key_Return);
  EXPECT_EQ(ShowGetTextDialog(&parent, buffer, sizeof buffer, "Quillon SetMaxDimension", "3200"), 1);
  EXPECT_STREQ(buffer, "77");
  // At most size - 1 characters.
  char small[4];
  DriveDialog("abcdef", Qt::Key_Enter);
  EXPECT_EQ(ShowGetTextDialog(&parent, small, sizeof small, nullptr, nullptr), 1);
  EXPECT_STREQ(small, "abc");
  DriveDialog("ignored", Qt::Key_Escape);
  std::strcpy(buffer, "kept");
  // Escape gives 0 and must leave the caller's buffer alone, although text was typed into the
  // edit.
  EXPECT_EQ(ShowGetTextDialog(&parent, buffer, sizeof buffer, nullptr, "x"), 0);
  EXPECT_STREQ(buffer, "kept");
  GetTextDialogHook = saved;
}

TEST(GetTextDialogTest, IsCentredOnItsParent) {
  QMainWindow parent;
  parent.setGeometry(100, 120, 664, 544);
  parent.show();
  QRect dialog;
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, &dialog] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    // Taken while the dialog is up, since it can no longer be measured once the call below
    // returns.
    dialog = modal->frameGeometry();
    QTest::keyClick(modal->findChild<QLineEdit*>(), Qt::Key_Escape);
  });
  timer->start(10);
  std::string text;
  EXPECT_EQ(QtGetText(&parent, &text, "Get Text", nullptr), 0);
  QPoint centre = parent.frameGeometry().center();
  // Centres are whole pixels, so an odd difference in size can put them one pixel apart.
  EXPECT_LE(std::abs(dialog.center().x() - centre.x()), 1);
  EXPECT_LE(std::abs(dialog.center().y() - centre.y()), 1);
}

TEST(ClipboardTest, APictureReadsBackUnchanged) {
  // Five pixels take 15 bytes and DIB rows are padded to a multiple of four, so each row has a
  // padding byte that a wrong stride would expose.
  const int width = 5, height = 3;
  const int64_t stride = DibRowStride(width);
  std::vector<uint8_t> rows(stride * height, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rows[y * stride + 3 * x];
      // Blue changes with x, green with y and red with both, so a flipped, mirrored or
      // channel-swapped copy fails. Picture pixel (1, 0) comes from DIB row 2: blue 10, green 130,
      // red 197.
      p[0] = static_cast<uint8_t>(10 * x);       // blue
      p[1] = static_cast<uint8_t>(50 + 40 * y);  // green
      p[2] = static_cast<uint8_t>(200 - x - y);  // red
    }
  }
  CopyDibToClipboard(rows.data(), width, height);
  QImage back = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB888);
  ASSERT_EQ(back.width(), width);
  ASSERT_EQ(back.height(), height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The first DIB row is the bottom row of the picture.
      const uint8_t* p = &rows[(height - 1 - y) * stride + 3 * x];
      EXPECT_EQ(back.pixel(x, y), qRgb(p[2], p[1], p[0])) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace marovane
