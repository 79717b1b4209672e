/*
 * Drives the real window through its compute-all button and checks table cells, files on disk and
 * boxes. Each test writes its photos and index into a temporary folder, imports the index, chooses
 * the stages and clicks. The work goes on after the click, so the tests wait on progress bars and
 * the generate button with the event loop running before they read results. Table rows follow the
 * display order b, c, a, not the storage order.
 */
#include "apps/scenegen/testing/window_fixture.h"

#include "kvxindex/fotheran_index_read.h"

#include <QLineEdit>

#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

using WindowStages = WindowTest;

// The longer side becomes 256 and the other keeps the proportion: 640 x 480 is divided by 2.5 to
// give 256 x 192, and the upright photo gives 192 x 256.
TEST_F(WindowStages, ComputeAllDownsamplesBesideThePhotographs) {
  photo("k/a.jpg", 640, 480);
  photo("k/b.jpg", 480, 640);
  import(write("k/scene.kvx", kGeoIndex));
  window_->show();
  widget<QRadioButton>("doNotComputeDepths")->click();
  // The table takes ownership of the item.
  table()->setItem(0, 1, new QTableWidgetItem("stale"));
  widget<QPushButton>("computeAll")->click();
  // Read straight after the click, before any waiting, so a cell filled later cannot hide a stale
  // one.
  EXPECT_EQ(cell(0, 1), "<none>") << "the old thumbnail cells go first";
  auto* bar = widget<QProgressBar>("thumbnailsComputationProgress");
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() == 100; }, 30000));
  // Lets events still queued when the bar reaches 100 be handled before the cells are read.
  QTest::qWait(50);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(cell(r, 1), MainWindow::thumbnailPath(QString::fromStdString(cell(r, 0))).toStdString());
  EXPECT_EQ(QImage(path("k/thumbnails/a.jpg")).size(), QSize(256, 192));
  EXPECT_EQ(QImage(path("k/thumbnails/b.jpg")).size(), QSize(192, 256));
  EXPECT_FALSE(QFileInfo::exists(path("k/thumbnails/c.jpg"))) << "c.jpg does not exist";
  ASSERT_TRUE(QTest::qWaitFor([&] { return widget<QPushButton>("generatefotheranIndex")->isEnabled(); }, 10000));
}

}  // namespace

namespace {

// The model is a flat square at z = -10, made of two triangles and far wider than the cameras'
// view. The cameras stand at the origin with an identity rotation, which gives the depth of 10.
TEST_F(WindowStages, ComputeAllFillsEveryColumnAndTheIndexReadsBackComplete) {
  photo("k/a.jpg", 640, 480);
  photo("k/b.jpg", 480, 640);
  write("k/m.ply",
        "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
        "element face 2\nproperty list uchar int vertex_indices\nend_header\n"
        "-100 -100 -10\n100 -100 -10\n-100 100 -10\n100 100 -10\n3 0 1 3\n3 0 3 2\n");
  import(write("k/scene.kvx", kGeoIndex));
  // The index names the model as ./m.ply; the import has to resolve that against the index's own
  // folder.
  ASSERT_EQ(widget<QLineEdit>("modelForDepthComputation")->text(), path("k/m.ply"));
  window_->show();
  auto* generate = widget<QPushButton>("generatefotheranIndex");
  widget<QPushButton>("computeAll")->click();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // The stages report separately, so one full bar does not mean that the others are done.
        return generate->isEnabled() && widget<QProgressBar>("semanticComputationProgress")->value() == 100 &&
               widget<QProgressBar>("thumbnailsComputationProgress")->value() == 100;
      },
      30000));
  EXPECT_EQ(cell(0, 3), "10") << "b.jpg sees the plane 10 ahead";
  EXPECT_EQ(cell(2, 3), "10");
  // The index marks c.jpg as not projectable, so it gets a large but finite depth.
  EXPECT_EQ(cell(1, 3), "1e+09") << "c.jpg has no camera";

  widget<QLineEdit>("outputIndexFilename")->setText(path("k/out.kvx"));
  generate->click();
  fotheranIndexRead index;
  ASSERT_TRUE(index.parseIndexFile("out.kvx", path("k")));
  ASSERT_EQ(index.collectionCount(), 1);
  const ImageCollection& c = *index.collection(0);
  ASSERT_EQ(c.size(), 3);
  // Sorting a copy checks that each photo occurs exactly once without fixing which order the
  // features lead to.
  QVector<int> order = c.order;
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (QVector<int>{0, 1, 2}));
  for (int k = 0; k < 3; ++k) {
    EXPECT_TRUE(std::isfinite(c.depths[k]));
    // c.jpg was never written, so a thumbnail is required only where the photo exists.
    if (QFileInfo::exists(c.colormaps[k])) {
      EXPECT_TRUE(QFileInfo::exists(c.thumbnails[k])) << k;
    }
  }
  EXPECT_EQ(c.sems.size(), 3);
}

}  // namespace

namespace {

TEST_F(WindowStages, AMissingDepthModelIsShownInABox) {
  photo("k/a.jpg", 64, 48);
  import(write("k/scene.kvx", kGeoIndex));
  window_->show();
  widget<QRadioButton>("doNotComputeThumbnails")->click();
  widget<QLineEdit>("modelForDepthComputation")->setText(path("k/none.ply"));
  // Drops what the import recorded, so the box found below comes from the computation.
  dialogs_.shown.clear();
  widget<QPushButton>("computeAll")->click();
  // Built as boxes() joins its parts: kind, title and text, separated by a colon and a space.
  const std::string box = "warning: Depth computation: file not found " + path("k/none.ply").toStdString();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const auto b = dialogs_.boxes();
        return std::find(b.begin(), b.end(), box) != b.end();
      },
      10000));
  // The order still follows the depth stage's end.
  EXPECT_TRUE(QTest::qWaitFor([&] { return widget<QProgressBar>("semanticComputationProgress")->value() == 100; },
                              10000));
}

}  // namespace
