/*
 * Drives the main window as a user would, through its widgets, then reads the written index back
 * and compares it with the table and the controls. A test first imports a dataset, since an empty
 * table writes nothing, sets the controls it is about, and calls generate(), which presses the
 * button, checks the message box and parses the result. The file name given to generate() is
 * relative to the test's own folder, and the dialogs are recorded by the fixture, so no box waits
 * for an answer.
 */
#include "apps/scenegen/testing/window_fixture.h"

#include "kvxindex/fotheran_index_read.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <algorithm>

#include <memory>

namespace {

// The three focal lengths differ so that a test can tell from the focal length alone which row
// became the start camera.
class IndexGeneration : public WindowTest {
 protected:
  // A Bundler dataset of three photographs with focal lengths 500, 600, 700.
  void importBundler() {
    // The photo list and the model path are in place before import() runs.
    dialogs_.fileLists = {{photo("b/1.jpg"), photo("b/2.jpg"), photo("b/3.jpg")}};
    dialogs_.files.push_back(path("b/m.ply"));
    import(write("b/r.out", "# Bundle file v0.3\n3 0\n" + bundlerCamera(500, 1) + bundlerCamera(600, 2) +
                                bundlerCamera(700, 3)));
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(table()->rowCount(), 3);
  }
  // Presses Generate and reads the index back.
  std::unique_ptr<fotheranIndexRead> generate(const QString& name) {
    // Drops the boxes of earlier steps, so the comparison below sees just the message of this
    // press, also when a test generates twice.
    dialogs_.shown.clear();
    widget<QLineEdit>("outputIndexFilename")->setText(path(name));
    // click() does nothing on a disabled button, and the readiness check wants all six columns
    // filled. Enabling it here lets a test generate without running the computation stages.
    widget<QPushButton>("generatefotheranIndex")->setEnabled(true);
    widget<QPushButton>("generatefotheranIndex")->click();
    EXPECT_EQ(dialogs_.boxes(),
              (std::vector<std::string>{"information: Index generation status: The index file has been successfully generated!"}));
    auto index = std::make_unique<fotheranIndexRead>();
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_TRUE(index->parseIndexFile(QFileInfo(path(name)).fileName(), QFileInfo(path(name)).absolutePath()));
    EXPECT_EQ(index->collectionCount(), 1);
    return index;
  }
};

TEST_F(IndexGeneration, DefaultControlsAndTheStartShot) {
  importBundler();
  auto index = generate("default.kvx");
  ASSERT_EQ(index->collectionCount(), 1);
  const ImageCollection& c = *index->collection(0);
  EXPECT_EQ(index->cameraSpeed, 1.0f);
  EXPECT_EQ(index->backgroundMode, fotheranIndex::OrthoPlaneBackground);
  EXPECT_EQ(index->backgroundColor[0] + index->backgroundColor[1] + index->backgroundColor[2], 0.0f);
  EXPECT_FALSE(index->lighting);
  EXPECT_EQ(index->modelFilename(), path("m.ply")) << "the writer keeps the model beside the index";
  // 1 is what saveDatasetKVX stores for the choice "top"; "bottom" would give 0.
  EXPECT_EQ(c.thumbnailBar, 1);
  EXPECT_EQ(c.shotColor[0], 255.0f);
  EXPECT_EQ(c.shotColor[2], 255.0f);
  EXPECT_EQ(c.frameletsScale, 1.0f);
  EXPECT_EQ(c.projectionReliability, 1.0f);
  EXPECT_EQ(c.colormaps, (QStringList{path("b/1.jpg"), path("b/2.jpg"), path("b/3.jpg")}));
  EXPECT_EQ(c.projectables, (QStringList{"true", "true", "true"}));
  // The control counts from 1: its value 1 picks shots[0], with focal length 500. The value 3 set
  // below picks shots[2], with 700.
  EXPECT_EQ(index->startCamera.intrinsics.FocalMm, 500);
  // No geo values without an index import: the identity frame, no map.
  EXPECT_EQ(index->fotheranIndex::mapName, "./");
  EXPECT_EQ(index->fotheranIndex::frameTransform[3], 0.0);

  widget<QSpinBox>("startShot")->setValue(3);
  widget<QCheckBox>("lighting")->setChecked(true);
  widget<QSpinBox>("backgroundG")->setValue(128);
  index = generate("third.kvx");
  EXPECT_EQ(index->startCamera.intrinsics.FocalMm, 700);
  EXPECT_TRUE(index->lighting);
  EXPECT_EQ(index->backgroundColor[1], 128.0f);
}

TEST_F(IndexGeneration, DomeRowsAsTyped) {
  importBundler();
  window_->show();
  widget<QRadioButton>("coloredDomeBackground")->click();
  QTableWidget* dome = widget<QTableWidget>("backgroundDome");
  // Comma and space both separate, and the empty parts between them are skipped, so this text
  // gives exactly three numbers.
  dome->item(3, 1)->setText("0.4, 0.6, 0.8");
  // One number sets red; green and blue are missing and read as 0, which the last expected row
  // shows.
  dome->item(4, 1)->setText("0.5");
  auto index = generate("dome.kvx");
  EXPECT_EQ(index->backgroundMode, fotheranIndex::SphereBackground);
  ASSERT_EQ(index->sphereVertices.size(), 5);
  // Each row is height, red, green, blue. The first three rows are the table's initial content,
  // the last two have the colours typed above.
  const float expected[5][4] = {{-1, 0.6f, 0.6f, 0.6f}, {-0.05f, 0.65f, 0.65f, 0.65f}, {0, 0.7f, 0.85f, 0.85f},
                                {0.7f, 0.4f, 0.6f, 0.8f}, {1, 0.5f, 0, 0}};
  for (int i = 0; i < 5; ++i) {
    const SphereVertex& v = index->sphereVertices[i];
    EXPECT_FLOAT_EQ(v.height, expected[i][0]) << i;
    EXPECT_FLOAT_EQ(v.r, expected[i][1]) << i;
    EXPECT_FLOAT_EQ(v.g, expected[i][2]) << i;
    EXPECT_FLOAT_EQ(v.b, expected[i][3]) << i;
  }
}

TEST_F(IndexGeneration, AnImportedIndexComesBackAsTheTableShowedIt) {
  photo("k/a.jpg");
  photo("k/b.jpg");
  import(write("k/scene.kvx", kGeoIndex));
  ASSERT_EQ(table()->rowCount(), 3);
  // Taken before generating, and before the second import below replaces the table.
  const QStringList images = window_->getHiresImages();
  const QVector<qel::Shot> shots = window_->getShots();
  const QVector<float> depths = window_->getDepths();
  // The control's range stays as the index import left it: a start shot past
  // the rows takes the last one.
  widget<QSpinBox>("startShot")->setValue(50);
  auto index = generate("k/again.kvx");
  const ImageCollection& c = *index->collection(0);
  ASSERT_EQ(c.size(), 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // image() takes a position and goes through the order itself, while shots and depths are
    // stored arrays that need order[position] as their index.
    const int k = c.order[i];
    EXPECT_EQ(c.image(i), images[i]);
    EXPECT_EQ(c.shots[k].intrinsics.FocalMm, shots[i].intrinsics.FocalMm);
    EXPECT_EQ(c.shots[k].intrinsics.ViewportPx, shots[i].intrinsics.ViewportPx);
    EXPECT_EQ(c.depths[k], depths[i]);
  }
  EXPECT_EQ(c.projectables, (QStringList{"true", "false", "true"})) << "the default camera of c.jpg";
  // With three rows, a control value of 3 or more gives min(value, 3) - 1 = 2, the third row.
  EXPECT_EQ(index->startCamera.intrinsics.FocalMm, 100) << "last row";
  EXPECT_EQ(index->mapName(), path("k/map.png"));
  double frame[16];
  index->frameTransform(frame);
  EXPECT_EQ(frame[3], 10);
  EXPECT_EQ(frame[11], 30);
  EXPECT_EQ(index->metricOffset(), qel::Point3d(1.5, 2.5, 3.5));
  EXPECT_EQ(index->mapBottomCorner(), qel::Point3d(-1, -2, 0));
  EXPECT_EQ(index->mapTopCorner(), qel::Point3d(4, 5, 0));

  // A Bundler import after it drops the geo values.
  importBundler();
  // With hasGeoFrame off, saveDatasetKVX sets no transform, offset or map, so the index keeps its
  // defaults.
  index = generate("after.kvx");
  EXPECT_EQ(index->fotheranIndex::mapName, "./");
  EXPECT_EQ(index->metricOffset(), qel::Point3d(0, 0, 0));
}

TEST_F(IndexGeneration, ComputeAllFillsOrderAndSemanticThenGenerateIsReady) {
  photo("k/a.jpg");
  photo("k/b.jpg");
  import(write("k/scene.kvx", kGeoIndex));
  window_->show();
  widget<QRadioButton>("useHiresThumbnails")->click();
  // Without a depth thread, depthsReady is emitted inside the click on computeAll, so the order
  // thread is started before click() returns.
  widget<QRadioButton>("doNotComputeDepths")->click();
  auto* generateButton = widget<QPushButton>("generatefotheranIndex");
  widget<QPushButton>("computeAll")->click();
  // Even if the thread has already ended, its finished signal is queued for this thread and is not
  // delivered until the event loop runs.
  EXPECT_FALSE(generateButton->isEnabled()) << "not before the order thread ends";
  // Waiting this way runs the event loop, which delivers the queued results and then the readiness
  // check that enables the button.
  ASSERT_TRUE(QTest::qWaitFor([&] { return generateButton->isEnabled(); }, 10000));
  QVector<int> positions = window_->getOrder();
  // Which photo comes first is not fixed here; sorting shows just that each position from 0 to 2
  // is used once.
  std::sort(positions.begin(), positions.end());
  EXPECT_EQ(positions, (QVector<int>{0, 1, 2}));
  const QVector<int> semantic = window_->getSemantic();

  auto index = generate("k/computed.kvx");
  const ImageCollection& c = *index->collection(0);
  ASSERT_EQ(c.size(), 3);
  // Read again because positions was sorted and no longer says which row each value belongs to.
  const QVector<int> shown = window_->getOrder();
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    // Row r is shown at position shown[r], with its own semantic value.
    EXPECT_EQ(c.image(shown[row]), window_->getHiresImages()[row]);
    EXPECT_EQ(c.sems[c.order[shown[row]]], semantic[row]);
  }
}

TEST_F(IndexGeneration, FailuresSayTheyFailedAndWriteNothing) {
  const std::vector<std::string> failed = {
      "information: Index generation status: An unexpected error occured while generating the index file!"};
  auto* output = widget<QLineEdit>("outputIndexFilename");
  output->setText(path("empty.kvx"));
  // Clicked without being enabled first, so this step relies on the button being enabled in a new
  // window.
  widget<QPushButton>("generatefotheranIndex")->click();
  EXPECT_EQ(dialogs_.boxes(), failed) << "empty table";
  EXPECT_FALSE(QFile::exists(path("empty.kvx")));

  importBundler();
  // Both names pass the row check and fail later, when saveIndex cannot write the file.
  for (const QString& name : {QString(), path("no/such/folder/x.kvx")}) {
    dialogs_.shown.clear();
    output->setText(name);
    widget<QPushButton>("generatefotheranIndex")->click();
    EXPECT_EQ(dialogs_.boxes(), failed) << name.toStdString();
  }
}

}  // namespace
