/*
 * Runs the window's thumbnail computation from import to finish: the progress bar marks the end,
 * then the table cells and the image files are compared.
 */
#include "apps/scenegen/testing/window_fixture.h"

#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace {

using WindowThumbnails = WindowTest;

TEST_F(WindowThumbnails, ComputeAllDownsamplesBesideThePhotographs) {
  photo("k/a.jpg", 640, 480);
  photo("k/b.jpg", 480, 640);
  import(write("k/scene.kvx", kGeoIndex));
  window_->show();
  widget<QRadioButton>("doNotComputeDepths")->click();
  // Planted so that the next check can tell a reset by the click from a cell that was empty
  // anyway.
  table()->setItem(0, 1, new QTableWidgetItem("stale"));
  widget<QPushButton>("computeAll")->click();
  EXPECT_EQ(cell(0, 1), "<none>") << "the old thumbnail cells go first";
  auto* bar = widget<QProgressBar>("thumbnailsComputationProgress");
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() == 100; }, 30000));
  QTest::qWait(50);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(cell(r, 1), MainWindow::thumbnailPath(QString::fromStdString(cell(r, 0))).toStdString());
  // The longer side becomes 256 and the other keeps the ratio: 480 * 256 / 640 = 192.
  EXPECT_EQ(QImage(path("k/thumbnails/a.jpg")).size(), QSize(256, 192));
  EXPECT_EQ(QImage(path("k/thumbnails/b.jpg")).size(), QSize(192, 256));
  EXPECT_FALSE(QFileInfo::exists(path("k/thumbnails/c.jpg"))) << "c.jpg does not exist";
  ASSERT_TRUE(QTest::qWaitFor([&] { return widget<QPushButton>("generatefotheranIndex")->isEnabled(); }, 10000));
}

}  // namespace
