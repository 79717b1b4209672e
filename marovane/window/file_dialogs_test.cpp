// The file dialogs and the captured views as a user meets them, under a real
// window system: "Open+ Multi Images" through Qt's own dialog with its
// preview pane, the two photographs in modes 1 and 0, then "Save Current
// View", its zoomed form and "Copy Current View" against the screen.
#include <GL/gl.h>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <string>
#include <vector>

#include "marovane/features/base/task.h"
#include "marovane/features/image/bitmap_rgbi.h"
#include "marovane/features/testing/test_files.h"
#include "marovane/main_window/file_commands.h"
#include "marovane/main_window/sfm_main_window.h"
#include "marovane/program/program_entry.h"
#include "marovane/main_window/view_capture.h"
#include "marovane/window/frame_window.h"
#include "marovane/window/paint_surface.h"
#include "marovane/window/window_application.h"
#include "marovane/window/file_dialogs.h"
#include "marovane/main_window/window_commands.h"
#include "marovane/window/window_test_app.h"
#include "platform/testing/needs_display.h"

namespace marovane {
namespace {

bool script_ran = false;
bool task_started = false;
const std::string kPhotos = std::string(MAROVANE_TESTDATA) + "/opencv";

bool IsWhite(QRgb p) { return qRed(p) > 245 && qGreen(p) > 245 && qBlue(p) > 245; }

// Share of non-white pixels in a rectangle of the screen.
[[maybe_unused]] double Inked(const QImage& screen, const QRect& rect) {
  int inked = 0, all = 0;
  for (int y = rect.top(); y <= rect.bottom(); y += 2) {
    for (int x = rect.left(); x <= rect.right(); x += 2) {
      ++all;
      inked += !IsWhite(screen.pixel(x, y));
    }
  }
  return all ? static_cast<double>(inked) / all : 0;
}

// The next modal file dialog is driven like a user: the first photograph
// clicked (its preview shown), then both names typed, then OK.
void DriveOpenDialog(QString* preview_text, bool* non_native) {
  QTimer::singleShot(50, [preview_text, non_native] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) {
      DriveOpenDialog(preview_text, non_native);
      return;
    }
    *non_native = dialog->findChild<QListView*>() != nullptr;
    dialog->setDirectory(QString::fromStdString(kPhotos));
    // The folder is read in the background; the click comes once it shows.
    auto* list = dialog->findChild<QListView*>("listView");
    ProcessEventsUntil([&] { return list && list->model()->rowCount(list->rootIndex()) > 2; }, 10000);
    // A click on the first photograph.
    if (list) {
      QAbstractItemModel* model = list->model();
      for (int row = 0; row < model->rowCount(list->rootIndex()); ++row) {
        QModelIndex index = model->index(row, 0, list->rootIndex());
        if (index.data().toString() == "leuvenA.jpg") list->setCurrentIndex(index);
      }
    }
    auto* text = dialog->findChild<QLabel*>("preview_text");
    ProcessEventsUntil([&] { return text && text->text() != "Unknown"; }, 5000);
    if (text) *preview_text = text->text();
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (name) name->setText("\"leuvenA.jpg\" \"leuvenB.jpg\"");
    static_cast<QDialog*>(dialog)->accept();
  });
}

// The next modal save dialog gets a typed name and OK; the filters it
// offered are kept. The dialog lists its folder in the background and may
// put its initial name back meanwhile, so the name goes in once the dialog
// has settled, and again while it is still open.
void DriveSaveDialog(const std::string& path, QStringList* filters) {
  QTimer::singleShot(50, [path, filters] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      ADD_FAILURE() << "the save dialog asked: " << box->text().toStdString();
      box->done(QMessageBox::Yes);
      return;
    }
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) {
      DriveSaveDialog(path, filters);
      return;
    }
    if (filters) *filters = dialog->nameFilters();
    QTimer::singleShot(300, [path, filters, open = QPointer<QFileDialog>(dialog)] {
      if (!open || !open->isVisible()) return;
      // A question the dialog may ask on OK comes up inside accept().
      QTimer::singleShot(200, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
          ADD_FAILURE() << "the save dialog asked: " << box->text().toStdString();
          box->done(QMessageBox::Yes);
        }
      });
      if (auto* name = open->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        name->setText(QString::fromStdString(path));
      } else {
        open->selectFile(QString::fromStdString(path));
      }
      static_cast<QDialog*>(open.data())->accept();
      QTimer::singleShot(500, [path, filters, open] {
        if (open && open->isVisible()) DriveSaveDialog(path, filters);
      });
    });
  });
}

void Rect(float x0, float y0, float x1, float y1) {
  glVertex2f(x0, y0);
  glVertex2f(x1, y0);
  glVertex2f(x1, y1);
  glVertex2f(x0, y1);
}

void DrawBlocks(MainView&) {
  glBegin(GL_QUADS);
  glColor3ub(220, 30, 30);
  Rect(-150, -100, -40, 60);
  glColor3ub(30, 200, 60);
  Rect(-40, -100, 90, 20);
  glColor3ub(40, 50, 210);
  Rect(90, 0, 160, 120);
  glEnd();
}

// Widths of the runs of columns with ink (a picture) across the area.
std::vector<int> InkedColumnRuns(const QImage& screen, const QRect& area) {
  std::vector<int> runs;
  int run = 0;
  for (int x = area.left(); x <= area.right() + 1; ++x) {
    int inked = 0;
    if (x <= area.right()) {
      for (int y = area.top(); y <= area.bottom(); ++y) inked += !IsWhite(screen.pixel(x, y));
    }
    if (inked > 20) {
      ++run;
    } else if (run > 0) {
      runs.push_back(run);
      run = 0;
    }
  }
  return runs;
}

// Mode 1: two thumbnails side by side with white between; mode 0: one
// photograph, wider than a thumbnail.
void ShowsThePhotographs(SfmMainWindow* window, const QRect& area) {
  ASSERT_TRUE(ProcessEventsUntil([&] { return window->workspace.CountImages() == 2 && IsTaskIdle(); }, 60000));
  QImage screen;
  std::vector<int> thumbnails;
  ProcessEventsUntil(
      [&] {
        screen = GrabAfterFrame(window, QImage::Format_RGB888);
        thumbnails = InkedColumnRuns(screen, area);
        return thumbnails.size() == 2u;
      },
      10000);
  ASSERT_EQ(thumbnails.size(), 2u);
  window->view_mode = 0;
  screen = GrabAfterFrame(window, QImage::Format_RGB888);
  const std::vector<int> photograph = InkedColumnRuns(screen, area);
  ASSERT_EQ(photograph.size(), 1u);
  EXPECT_GT(photograph[0], std::max(thumbnails[0], thumbnails[1]));
}

void Script() {
  script_ran = true;
  SfmMainWindow* window = LiveMainWindow(0);
  ASSERT_NE(window, nullptr);
  auto* frame = dynamic_cast<FrameWindow*>(window->frame());
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(ProcessEventsUntil([&] { return frame->isVisible() && window->frames_painted() > 0; }));
  QWidget* paint = frame->paint_container();
  ASSERT_NE(paint, nullptr);

  // "Open+ Multi Images".
  QString preview_text;
  bool non_native = false;
  DriveOpenDialog(&preview_text, &non_native);
  FileCommandTaskStarter = [](SfmMainWindow& w, int task) { return task_started = start_task(w, task); };
  on_file_command(*window, 33166);
  FileCommandTaskStarter = &start_task;
  EXPECT_TRUE(non_native);
  const long kb = QFileInfo(QString::fromStdString(kPhotos + "/leuvenA.jpg")).size() / 1024;
  EXPECT_EQ(preview_text, QString::asprintf("751x563,%ldKB", kb));
  ASSERT_EQ(window->file_chooser.selected.size(), 2u);
  EXPECT_EQ(window->file_chooser.current_path, kPhotos + "/leuvenA.jpg");
  EXPECT_EQ(window->view_mode, 1);
  QWindow* surface = frame->paint_window();
  const QRect area(surface->mapToGlobal(QPoint(0, 0)), surface->size());
  QImage screen;
  if (task_started) ShowsThePhotographs(window, area);
  else std::printf("NOTE: this build starts no window tasks; the photographs are not shown\n");

  // Flat coloured blocks: "Save Current View" writes the non-white region
  // of the frame on the screen.
  window->SetModeDrawer(0, &DrawBlocks);
  window->view_mode = 0;
  // The blocks sit around the centre: no photograph's size or zoom moves them.
  window->SetCurrentView(0, -1);
  window->SetContentSize(0, 0);
  window->ResetView(1);
  screen = GrabAfterFrame(window, QImage::Format_RGB888);
  TestFolder folder;
  QStringList filters;
  const std::string plain_path = folder / "view.ppm";
  DriveSaveDialog(plain_path, &filters);
  HeldKeys.ctrl = false;
  HeldKeys.shift = false;
  run_capture_command(*window, kCommandSaveCurrentView);
  EXPECT_EQ(filters, (QStringList{"JPEG File(*.jpg) (*.jpg)", "PPM File(*.ppm) (*.ppm)", "PGM File(*.pgm) (*.pgm)",
                                  "All Files(*.*) (*.*)"}));
  QImage plain(QString::fromStdString(plain_path));
  ASSERT_FALSE(plain.isNull());
  plain = plain.convertToFormat(QImage::Format_RGB888);
  const CaptureRegionCache region = window->capture_region;
  ASSERT_EQ(plain.size(), QSize(region.width, region.height));
  EXPECT_EQ(plain.size(), QSize(312, 222));
  // The region's rows count from the bottom of the drawing area; the
  // picture is found on the screen within a few pixels of that place.
  const QPoint corner = area.topLeft() + QPoint(region.x, area.height() - region.y - region.height);
  auto mismatches_at = [&](QPoint at) {
    const QImage on_screen = screen.copy(QRect(at, plain.size()));
    int mismatches = 0;
    for (int y = 0; y < plain.height(); ++y) {
      for (int x = 0; x < plain.width(); ++x) mismatches += plain.pixel(x, y) != on_screen.pixel(x, y);
    }
    return mismatches;
  };
  int best = mismatches_at(corner);
  QPoint best_at = corner;
  for (int dy = -60; dy <= 60 && best > 0; ++dy) {
    for (int dx = -60; dx <= 60 && best > 0; ++dx) {
      const int m = mismatches_at(corner + QPoint(dx, dy));
      if (m < best) {
        best = m;
        best_at = corner + QPoint(dx, dy);
      }
    }
  }
  EXPECT_EQ(best, 0) << "the saved picture is not on the screen";
  std::printf("found at offset %d,%d\n", best_at.x() - corner.x(), best_at.y() - corner.y());
  std::fflush(stdout);

  // Shift with capture zoom 2: twice the size; its 2 x 2 means are the
  // plain picture away from block edges.
  const std::string zoomed_path = folder / "zoomed.ppm";
  DriveSaveDialog(zoomed_path, nullptr);
  HeldKeys.shift = true;
  window->capture_zoom = 2;
  run_capture_command(*window, kCommandSaveCurrentView);
  HeldKeys.shift = false;
  QImage zoomed(QString::fromStdString(zoomed_path));
  ASSERT_EQ(zoomed.size(), 2 * plain.size());
  zoomed = zoomed.convertToFormat(QImage::Format_RGB888);
  int compared = 0, differing = 0;
  for (int y = 1; y + 1 < plain.height(); ++y) {
    for (int x = 1; x + 1 < plain.width(); ++x) {
      bool flat = true;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) flat &= plain.pixel(x + dx, y + dy) == plain.pixel(x, y);
      }
      if (!flat) continue;
      int sum[3] = {0, 0, 0};
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          QRgb p = zoomed.pixel(2 * x + dx, 2 * y + dy);
          sum[0] += qRed(p);
          sum[1] += qGreen(p);
          sum[2] += qBlue(p);
        }
      }
      QRgb p = plain.pixel(x, y);
      differing += (sum[0] + 2) / 4 != qRed(p) || (sum[1] + 2) / 4 != qGreen(p) || (sum[2] + 2) / 4 != qBlue(p);
      ++compared;
    }
  }
  EXPECT_GT(compared, 50000);
  EXPECT_EQ(differing, 0);

  // "Copy Current View": the same picture on the clipboard.
  QGuiApplication::clipboard()->clear();
  run_capture_command(*window, kCommandCopyCurrentView);
  QImage copied = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB888);
  EXPECT_EQ(copied, plain);
}

TEST(FileDialogsInWindowMode, OpenTwoPhotographsThenSaveAndCopyTheView) {
  MV_SKIP_WITHOUT_DISPLAY();
  static char name[] = "Marovane";
  static char* argv[] = {name, nullptr};
  InstallQtWindowSystem(1, argv);
  InstallWindowCalls();
  WindowModeStartedHook = [] {
    QTimer::singleShot(0, [] {
      Script();
      if (LiveMainWindow(0)) LiveMainWindow(0)->on_command(kCommandCloseWindow);
    });
  };
  EXPECT_EQ(RunWindowMode(), 0);
  EXPECT_TRUE(script_ran);
  WindowModeStartedHook = nullptr;
  ActiveWindowSystem = nullptr;
}

TEST(FileDialogs, NameFiltersAndPreviewTexts) {
  EXPECT_EQ(QtNameFilters({{"Feature Files (sift)", "*.sift;*.mser;*.quillon;"}}),
            QStringList{"Feature Files (sift) (*.sift *.mser *.quillon)"});
  EXPECT_EQ(PreviewText(751, 563, 2047, true), "751x563,1KB");
  EXPECT_EQ(PreviewText(751, 563, 2047, false), "Unknown");
}

}  // namespace
}  // namespace marovane
