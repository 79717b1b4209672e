/*
 * Drives the main window through its public slots, mouse clicks and menu actions, then checks what
 * reaches the form, the table and the log. The fixture supplies the window and helpers that look
 * up widgets by object name, read table cells and make paths and files. Several tests fill table
 * cells or call the result slots directly, so they need no photographs, 3-D model or computation
 * thread. Within a test the steps build on the state left by earlier ones, so their order matters.
 */
#include "apps/scenegen/testing/window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

namespace {

using MainWindowForm = WindowTest;

// Pins the state before any import: computeAll is off while Generate is on. A later test shows
// checkIfReadyToGenerate switching Generate off for an empty table. Widgets are found by object
// name, so renaming one in the form breaks these lookups.
TEST_F(MainWindowForm, StartsAsTheUserExpectsIt) {
  EXPECT_EQ(window_->windowTitle(), "Velmora Scene Generator");
  EXPECT_FALSE(window_->windowIcon().isNull());
  EXPECT_EQ(window_->size(), QSize(767, 490));
  QTabWidget* tabs = widget<QTabWidget>("tabWidget");
  EXPECT_EQ(tabs->tabText(tabs->currentIndex()), "Output index (kvx)");
  EXPECT_EQ(widget<QComboBox>("thumbnailBarPosition")->currentText(), "top");
  EXPECT_FALSE(widget<QWidget>("backgroundDome")->isEnabled());
  EXPECT_FALSE(widget<QPushButton>("computeAll")->isEnabled());
  EXPECT_TRUE(widget<QPushButton>("generatefotheranIndex")->isEnabled());
  EXPECT_FALSE(widget<QPushButton>("add_new_image")->isEnabled());
  EXPECT_FALSE(widget<QPushButton>("query_image_list")->isEnabled());
  EXPECT_TRUE(widget<QCheckBox>("averageDepth")->isChecked());
  EXPECT_TRUE(widget<QRadioButton>("downsampleHiresThumbnails")->isChecked());
  EXPECT_TRUE(widget<QRadioButton>("computeDepthFrom3DModel")->isChecked());
  EXPECT_EQ(widget<QSlider>("posOfShotOrder")->value(), 10);
  EXPECT_EQ(widget<QSlider>("colorSpatialDistrSemantic")->value(), 10);
  EXPECT_EQ(widget<QSpinBox>("startShot")->minimum(), 1);
  EXPECT_EQ(widget<QDoubleSpinBox>("frameletsScale")->decimals(), 3);
  EXPECT_EQ(widget<QAction>("actionImport")->shortcut(), QKeySequence("Ctrl+I"));
  QStringList headers;
  for (int c = 0; c < table()->columnCount(); ++c) headers << table()->horizontalHeaderItem(c)->text();
  EXPECT_EQ(headers, (QStringList{"Hires images", "Lowres thumbnails", "Shots", "Depths", "Order", "Semantic"}));
  EXPECT_EQ(table()->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(MainWindowForm, ClicksKeepOneDepthTypeAndSwitchTheirFields) {
  auto* minimum = widget<QCheckBox>("minimumDepth");
  auto* maximum = widget<QCheckBox>("maximumDepth");
  auto* average = widget<QCheckBox>("averageDepth");
  // Each entry is one click and the three states expected after it, starting from average checked.
  // Maximum is clicked twice in a row because a plain check box would switch itself off the second
  // time and leave no depth type chosen.
  const struct {
    QCheckBox* click;
    bool min, max, avg;
  } clicks[] = {{maximum, false, true, false}, {maximum, false, true, false}, {minimum, true, false, false},
                {average, false, false, true}};
  // Simulated clicks are aimed at a point inside the widget, so the window is shown first to give
  // the widgets their laid-out places.
  window_->show();
  for (const auto& c : clicks) {
    QTest::mouseClick(c.click, Qt::LeftButton);
    EXPECT_EQ(minimum->isChecked(), c.min);
    EXPECT_EQ(maximum->isChecked(), c.max);
    EXPECT_EQ(average->isChecked(), c.avg);
  }

  // The dome's fields follow its radio button in both directions: choosing it enables them,
  // choosing another background disables them again.
  QTest::mouseClick(widget<QRadioButton>("coloredDomeBackground"), Qt::LeftButton);
  EXPECT_TRUE(widget<QWidget>("backgroundDome")->isEnabled());
  QTest::mouseClick(widget<QRadioButton>("orthoPlaneBackground"), Qt::LeftButton);
  EXPECT_FALSE(widget<QWidget>("backgroundDome")->isEnabled());

  // The model path and its button matter only when depths come from a model, so both switch off
  // without depths and the path field must come back on return.
  QTest::mouseClick(widget<QRadioButton>("doNotComputeDepths"), Qt::LeftButton);
  EXPECT_FALSE(widget<QWidget>("modelForDepthComputation")->isEnabled());
  EXPECT_FALSE(widget<QWidget>("pushButton_2")->isEnabled());
  QTest::mouseClick(widget<QRadioButton>("computeDepthFrom3DModel"), Qt::LeftButton);
  EXPECT_TRUE(widget<QWidget>("modelForDepthComputation")->isEnabled());
}

TEST_F(MainWindowForm, StageResultsLandInTheirColumns) {
  table()->setRowCount(4);
  // Depths arrive one row at a time and in no fixed order, so each call must touch its own row
  // only.
  window_->depthComputed(3, 0.5f);
  window_->depthComputed(2, 1234567.0f);
  // The list names rows in display order, while column 4 stores each row's place in it. For {2, 0,
  // 1}, row 2 comes first and gets 0, row 0 gets 1 and row 1 gets 2.
  window_->orderComputed({2, 0, 1});
  // Semantic values are already indexed by row and go in unchanged. A list shorter than the table
  // leaves the remaining rows without a cell.
  window_->semanticComputed({7, 8});
  window_->thumbnailCreated(1, "/t/b.jpg");
  EXPECT_EQ(cell(3, 3), "0.5");
  EXPECT_EQ(cell(2, 3), "1.23457e+06");
  EXPECT_EQ(cell(2, 4), "0");
  EXPECT_EQ(cell(0, 4), "1");
  EXPECT_EQ(cell(1, 4), "2");
  EXPECT_EQ(cell(0, 5), "7");
  EXPECT_EQ(cell(1, 5), "8");
  EXPECT_EQ(cell(1, 1), "/t/b.jpg");
  // Rows without cells read as empty text, 0 and the default shot.
  EXPECT_EQ(window_->getHiresImages(), (QStringList{"", "", "", ""}));
  // Getters parse the cell text, so rounding to six digits is permanent: 1234567 is shown as
  // 1.23457e+06 and reads back as 1234570.
  EXPECT_EQ(window_->getDepths(), (QVector<float>{0, 0, 1234570.0f, 0.5f}));
  EXPECT_EQ(window_->getSemantic(), (QVector<int>{7, 8, 0, 0}));
  ASSERT_EQ(window_->getShots().size(), 4);
  EXPECT_EQ(window_->getShots()[0].intrinsics.FocalMm, 0);
}

TEST_F(MainWindowForm, GenerateIsReadyOnlyWithEveryCellFilled) {
  auto* generate = widget<QPushButton>("generatefotheranIndex");
  // Generate is enabled at start, so this proves that the check switches it off for a table with
  // no rows and doesn't merely leave it alone.
  window_->checkIfReadyToGenerate();
  EXPECT_FALSE(generate->isEnabled()) << "empty table";
  table()->setRowCount(2);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 6; ++c) table()->setItem(r, c, new QTableWidgetItem("x"));
  window_->checkIfReadyToGenerate();
  EXPECT_TRUE(generate->isEnabled());
  table()->setItem(1, 5, new QTableWidgetItem(""));
  window_->checkIfReadyToGenerate();
  EXPECT_FALSE(generate->isEnabled()) << "one empty text";
  // The emptied cell is filled again first, so the missing cell below is the only reason left for
  // a refusal.
  table()->setItem(1, 5, new QTableWidgetItem("1"));
  // takeItem hands the item to the caller, hence the delete, and leaves a null item in the table.
  // That is a different case from a cell with empty text.
  delete table()->takeItem(0, 3);
  window_->checkIfReadyToGenerate();
  EXPECT_FALSE(generate->isEnabled()) << "one missing cell";
}

TEST_F(MainWindowForm, ThumbnailsStayBesideTheirPhotographs) {
  EXPECT_EQ(MainWindow::thumbnailPath("/d/img/a.jpg"), "/d/img/thumbnails/a.jpg");
  // The folder does not exist, which shows that the path is built without needing the photograph
  // or its folder.
  EXPECT_EQ(MainWindow::thumbnailPath(path("missing/b.jpg")), path("missing/thumbnails/b.jpg"));

  // "use same of hires" copies column 0 without a thread; with depths not
  // computed the stages end at once and leave Generate as the check says.
  table()->setRowCount(2);
  table()->setItem(0, 0, new QTableWidgetItem("/p/a.jpg"));
  table()->setItem(1, 0, new QTableWidgetItem("/p/b.jpg"));
  window_->show();
  QTest::mouseClick(widget<QRadioButton>("useHiresThumbnails"), Qt::LeftButton);
  QTest::mouseClick(widget<QRadioButton>("doNotComputeDepths"), Qt::LeftButton);
  // No dataset was imported, so computeAll is still disabled and would ignore the click; the test
  // enables it by hand.
  widget<QPushButton>("computeAll")->setEnabled(true);
  QTest::mouseClick(widget<QPushButton>("computeAll"), Qt::LeftButton);
  EXPECT_EQ(cell(0, 1), "/p/a.jpg");
  EXPECT_EQ(cell(1, 1), "/p/b.jpg");
  EXPECT_EQ(widget<QProgressBar>("thumbnailsComputationProgress")->value(), 100);
  EXPECT_EQ(widget<QProgressBar>("depthComputationProgress")->value(), 100);
  EXPECT_FALSE(widget<QPushButton>("generatefotheranIndex")->isEnabled()) << "no order yet";
}

TEST_F(MainWindowForm, AProgramThatCannotStartIsNamedInTheLog) {
  // The variable belongs to the whole process, so its value is kept here and put back at the end
  // for later tests.
  const QByteArray saved = qgetenv("SCENEGEN_PHOTOSYNTH_LOADER");
  qunsetenv("SCENEGEN_PHOTOSYNTH_LOADER");
  widget<QAction>("actionLoad_Photosynth")->trigger();
  EXPECT_NE(logText().find("no loader is configured"), std::string::npos) << logText();

  const QString missing = path("no such loader");
  // The path contains spaces, so it is quoted to stay one word; the log must name the program
  // without the quotes.
  qputenv("SCENEGEN_PHOTOSYNTH_LOADER", ("\"" + missing + "\" --fast").toLocal8Bit());
  widget<QAction>("actionLoad_Photosynth")->trigger();
  EXPECT_NE(logText().find("cannot start " + missing.toStdString()), std::string::npos) << logText();

  // A loader that runs: its arguments arrive as words, untouched by a shell.
  const QString loader = write("my loader.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" > \"$2\"\n");
  QFile::setPermissions(loader, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString marker = path("ran");
  // The first argument holds a space, a semicolon and a command substitution. A shell would act on
  // them, so finding them unchanged in the marker file proves that none was involved.
  qputenv("SCENEGEN_PHOTOSYNTH_LOADER", ("\"" + loader + "\" \"$(x) ;\" \"" + marker + "\"").toLocal8Bit());
  widget<QAction>("actionLoad_Photosynth")->trigger();
  // The script's redirection creates the marker empty before printf fills it, so the wait is for
  // content and not for mere existence.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(marker).size() > 0; }, 5000));
  QFile ran(marker);
  ASSERT_TRUE(ran.open(QIODevice::ReadOnly));
  EXPECT_EQ(ran.readAll(), "$(x) ;\n");
  // A null array means that the variable was not set, which differs from set but empty, so the two
  // cases are restored differently.
  if (saved.isNull())
    qunsetenv("SCENEGEN_PHOTOSYNTH_LOADER");
  else
    qputenv("SCENEGEN_PHOTOSYNTH_LOADER", saved);
}

}  // namespace
