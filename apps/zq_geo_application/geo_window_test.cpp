// The window driven through its actions: settings, Open, Save, the geo
// registration and Convert to Global.
#include "apps/zq_geo_application/geo_application.h"
#include "apps/zq_geo_application/geo_settings.h"
#include "apps/zq_geo_application/mainwindow.h"
#include "apps/zq_geo_application/testing/geo_test_support.h"
#include "kvxindex/fotheran_index_read.h"
#include "kvxindex/gps_position.h"
#include "kvxindex/scene_settings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>

namespace {

using namespace geotest;

// Every test gets an empty folder, which is also made the working folder, and an empty settings
// store. The working folder matters because an index opened from an address is saved there.
class GeoWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The old working folder is remembered so that TearDown can leave the temporary one before
    // dir_ removes it.
    previous_ = QDir::currentPath();
    QDir::setCurrent(dir_.path());
    QSettings().clear();
  }
  void TearDown() override { QDir::setCurrent(previous_); }
  QString path(const QString& name) const { return dir_.filePath(name); }

  // Three photographs without GPS and their shots: a plain index.
  QString plain_index(const QString& name, const double* frame = nullptr) {
    QStringList images;
    QVector<qel::Shot> shots;
    for (int i = 0; i < 3; ++i) {
      images << path(QStringLiteral("p%1.jpg").arg(i));
      // NAN for longitude and latitude stands for a photograph without GPS data.
      write_photo(images.back(), Photo{NAN, NAN, 0, "", 640, 480});
      // The cameras stand at x = 0, 1 and 2, so a shot can be recognised by its x coordinate;
      // SaveNames relies on this.
      shots << shot_at(i, 0, 0);
    }
    write_index(path(name), images, shots, {}, frame);
    return path(name);
  }

  QTemporaryDir dir_;
  QString previous_;
  TestDialogs dialogs_;
};

// Reads an index file back.
std::unique_ptr<fotheranIndexRead> read_back(const QString& file) {
  QFile f(file);
  // Both a file that cannot be opened and one that does not parse come back as null, so callers
  // assert the pointer before using it.
  if (!f.open(QIODevice::ReadOnly)) return nullptr;
  const QByteArray bytes = f.readAll();
  // The parser gets an array of its own, because bytes is destroyed when this function returns
  // while the index object lives on.
  char* data = new char[size_t(bytes.size())];
  std::copy(bytes.begin(), bytes.end(), data);
  std::unique_ptr<fotheranIndexRead> r(new fotheranIndexRead);
  if (!r->parseIndex(data, bytes.size(), file)) return nullptr;
  return r;
}

TEST_F(GeoWindow, SettingsDefaultsAndTheirWriteOnlyAfterANormalEnd) {
  SceneSettings s;
  // SetUp has emptied the store, so these are the values for absent keys.
  load_settings(s);
  EXPECT_EQ(s.ramusage, 1024);
  EXPECT_EQ(s.gpuusage, 256);
  EXPECT_TRUE(s.recentDatasets.isEmpty());
  EXPECT_EQ(s.maxRecentFiles, 5);
  EXPECT_FALSE(s.windowMaximized);
  EXPECT_TRUE(s.instructions);
  EXPECT_EQ(s.thumbnailBarHeights[0], 0.2f);
  EXPECT_EQ(s.thumbnailBarHeights[1], 0.2f);
  EXPECT_EQ(tile_service_host(), "tiles.invalid");
  {
    // Text that is no number must lead to the fallbacks 256 and 128, which differ from the
    // defaults 1024 and 256 checked above. A single bar height leaves the second one at 0.2.
    QSettings q;
    q.setValue("options/ramusage", "lots");
    q.setValue("options/gpuusage", "x");
    q.setValue("options/barheight", "0.5");
  }
  load_settings(s);
  EXPECT_EQ(s.ramusage, 256);
  EXPECT_EQ(s.gpuusage, 128);
  EXPECT_EQ(s.thumbnailBarHeights[0], 0.5f);
  EXPECT_EQ(s.thumbnailBarHeights[1], 0.2f);

  // A run that ends with an error writes nothing.
  QSettings().clear();
  // exit() has an effect only on a running event loop. The zero timer holds the call back until
  // runGeoUtility has started its loop.
  QTimer::singleShot(0, [] { qApp->exit(3); });
  EXPECT_EQ(runGeoUtility(*qApp, &dialogs_), 3);
  EXPECT_TRUE(QSettings().allKeys().isEmpty());

  // Exit ends the loop with 0 and writes the nine keys.
  QTimer::singleShot(0, [] {
    // The window is created inside runGeoUtility and is not handed out, so it has to be found
    // among the application's top level widgets.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (MainWindow* m = qobject_cast<MainWindow*>(w)) m->form().actionExit->trigger();
  });
  EXPECT_EQ(runGeoUtility(*qApp, &dialogs_), 0);
  QSettings q;
  q.beginGroup("options");
  EXPECT_EQ(q.childKeys().size(), 9) << q.childKeys().join(",").toStdString();
  for (const char* key : {"ramusage", "gpuusage", "last_open_dataset", "max_recent_files", "win_pos", "win_size",
                          "win_maximized", "instructions", "barheight"})
    EXPECT_TRUE(q.contains(key)) << key;
  // The store was empty before this run, so the values written at its end are the defaults it
  // loaded at its start.
  EXPECT_EQ(q.value("ramusage").toInt(), 1024);
  EXPECT_EQ(q.value("barheight").toString(), "0.2 0.2");
  // The tile host is a key that is read but never saved; a normal end must not create it.
  EXPECT_FALSE(q.contains("tile_service_host"));
}

TEST_F(GeoWindow, ActionsEnabledAtStartAndAfterALoad) {
  MainWindow w(&dialogs_);
  EXPECT_EQ(w.windowTitle(), "Saffrel Velmora Geo Utility");
  EXPECT_EQ(w.maximumSize(), QSize(640, 480));
  const GeoForm& f = w.form();
  // The two map insertions stay disabled after a load. It takes a successful Compute Geo to Local
  // to enable them, as EstimateFindsTheSimilarityAndItsInliers checks.
  struct Case {
    QAction* action;
    bool atStart, afterLoad;
  } cases[] = {
      {f.actionOpen, true, true},
      {f.actionSave, false, true},
      {f.actionCompute_Geo_to_Local, false, true},
      {f.actionInsert_map, false, false},
      {f.actionInsert_Bing_map, false, false},
      {f.actionRecover_Hi_res_images, false, true},
      {f.actionExport_to_bundler, false, true},
      {f.actionOrder_by_Geo_position, true, true},
      {f.actionConvert_to_Global, true, true},
      {f.actionMerge_kvx, true, true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.action->isEnabled(), c.atStart) << c.action->text().toStdString();
  ASSERT_TRUE(open_in(w, dialogs_, plain_index("site.kvx")));
  for (const Case& c : cases) EXPECT_EQ(c.action->isEnabled(), c.afterLoad) << c.action->text().toStdString();
  // The whole log is compared, so a load may write this text and nothing else.
  EXPECT_EQ(w.logText(), " \n kvx dataset loaded \n");
  // The record is shared by the whole process. value(0) gives an empty string for an empty list,
  // so a missing entry fails the comparison instead of the program.
  EXPECT_EQ(sceneSettings.recentDatasets.value(0), path("site.kvx"));
}

TEST_F(GeoWindow, OpenFromFilesAndAddressesAndFailuresChangeNothing) {
  // The matrix is stored by rows: a scale of 2 on the diagonal and the translation (1, 2, 3) at
  // the entries 3, 7 and 11. It differs from the identity, so the index counts as registered.
  const double frame[16] = {2, 0, 0, 1, 0, 2, 0, 2, 0, 0, 2, 3, 0, 0, 0, 1};
  const QString site = plain_index("site.kvx", frame);
  TestHttpServer server;
  QFile f(site);
  f.open(QIODevice::ReadOnly);
  server.files["/data/remote.kvx"] = f.readAll();
  QFile junk(path("junk.kvx"));
  junk.open(QIODevice::WriteOnly);
  junk.write("this is no index");
  // Closing writes out the buffered bytes; the window opens the file by name while this object
  // still exists.
  junk.close();
  QFile bare(path("bare.kvx"));
  bare.open(QIODevice::WriteOnly);
  // This file is well-formed but has no collection, so it must be refused with a message other
  // than that for unreadable text.
  bare.write("<scene></scene>");
  bare.close();
  QFile empty(path("empty.kvx"));
  empty.open(QIODevice::WriteOnly);
  empty.close();

  MainWindow w(&dialogs_);
  ASSERT_TRUE(open_in(w, dialogs_, site));
  EXPECT_TRUE(w.transform_valid);
  EXPECT_EQ(w.collection.size(), 3);

  // A cancelled Open changes nothing, the log included.
  const QString log = w.logText();
  // No name is queued, which makes the dialog behave as cancelled.
  w.form().actionOpen->trigger();
  EXPECT_EQ(w.file_name, site);
  EXPECT_EQ(w.logText(), log);

  // Local files fail by content, by length or by absence; addresses fail at a path the server does
  // not hold and at a port where nothing listens. Each has to be named in the log.
  const struct {
    QString name;
    const char* logged;
  } failures[] = {
      {path("junk.kvx"), "is not a readable kvx index"},
      {path("empty.kvx"), "is not a readable kvx index"},
      {path("missing.kvx"), "does not exist"},
      {path("bare.kvx"), "holds no collection"},
      {server.url("/data/none.kvx"), "cannot fetch"},
      {QStringLiteral("http://127.0.0.1:%1/site.kvx").arg(closed_port()), "cannot fetch"},
  };
  for (const auto& c : failures) {
    EXPECT_FALSE(open_in(w, dialogs_, c.name)) << c.name.toStdString();
    EXPECT_TRUE(w.logText().contains(c.logged)) << c.name.toStdString() << ": " << w.logText().toStdString();
    // These three checks together show that a failed Open leaves the earlier index in place: its
    // name, its registration and its photographs.
    EXPECT_EQ(w.file_name, site) << c.name.toStdString();
    EXPECT_TRUE(w.transform_valid) << c.name.toStdString();
    EXPECT_EQ(w.collection.size(), 3) << c.name.toStdString();
  }
  // The registration survives for the next Save.
  w.form().actionSave->trigger();
  // A window with a valid registration saves under the suffix ".geo_world.kvx", one without under
  // ".no_map.kvx".
  auto saved = read_back(site + ".geo_world.kvx");
  ASSERT_TRUE(saved);
  double got[16];
  saved->frameTransform(got);
  // Exact comparison is possible because the entries are small whole numbers.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(got[i], frame[i]) << i;

  // From the server.
  ASSERT_TRUE(open_in(w, dialogs_, server.url("/data/remote.kvx")));
  EXPECT_EQ(w.file_name, server.url("/data/remote.kvx"));
  EXPECT_EQ(w.collection.size(), 3);
  // The image paths come from the index itself, so they still name the local photographs although
  // the index was fetched from an address.
  EXPECT_EQ(w.collection.image(2), path("p2.jpg"));
}

TEST_F(GeoWindow, SaveNames) {
  MainWindow w(&dialogs_);
  const QString site = plain_index("site.kvx");
  ASSERT_TRUE(open_in(w, dialogs_, site));
  EXPECT_FALSE(w.transform_valid);  // an identity frame is no registration
  w.form().actionSave->trigger();
  // The second Save starts from the name written by the first, so the suffix is appended twice and
  // both files exist.
  w.form().actionSave->trigger();
  for (const QString& name : {site + ".no_map.kvx", site + ".no_map.kvx.no_map.kvx"}) {
    auto r = read_back(name);
    ASSERT_TRUE(r) << name.toStdString();
    EXPECT_TRUE(r->fotheranIndex::mapName.endsWith("NOMAP")) << r->fotheranIndex::mapName.toStdString();
    EXPECT_EQ(r->backgroundMode, int(fotheranIndex::OrthoPlaneBackground));
    ASSERT_EQ(r->collectionCount(), 1);
    EXPECT_EQ(r->collection(0)->size(), 3);
  }
  EXPECT_EQ(w.save_name, site + ".no_map.kvx.no_map.kvx");
  // The start camera is shot initial_shot; past the last shot, the last one.
  for (const auto& c : {std::pair<int, float>{1, 1.0f}, {99, 2.0f}}) {
    w.form().initial_shot->setValue(c.first);
    // The window takes over the number as entered, even 99 for three shots. It is limited only
    // when the start camera is chosen on saving, which then gives x = 2, the last shot.
    EXPECT_EQ(w.initial_shot, c.first);
    w.form().actionSave->trigger();
    // save_name has to be read anew after each Save, because the name grows with every one.
    auto r = read_back(w.save_name);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->startCamera.position[0], c.second) << c.first;
  }

  // The registration is set by hand, so only the effect of the flag and the matrix on Save is
  // tested, without an estimate.
  w.transform_valid = true;
  w.geo_transform.ElementAt(0, 3) = 5;
  w.form().actionSave->trigger();
  auto r = read_back(w.save_name);
  EXPECT_TRUE(w.save_name.endsWith(".no_map.kvx.geo_world.kvx"));
  ASSERT_TRUE(r);
  double frame[16];
  r->frameTransform(frame);
  // Entry 3 of the row-ordered array is row 0, column 3, the x translation set above.
  EXPECT_EQ(frame[3], 5);

  // An index from an address is saved in the working folder.
  TestHttpServer server;
  QFile f(site);
  f.open(QIODevice::ReadOnly);
  server.files["/sets/remote.kvx"] = f.readAll();
  ASSERT_TRUE(open_in(w, dialogs_, server.url("/sets/remote.kvx")));
  w.form().actionSave->trigger();
  // The host and the folder "/sets/" are dropped from the address; only the file name is kept,
  // under the working folder.
  EXPECT_EQ(w.save_name, path("remote.kvx.no_map.kvx"));
  EXPECT_TRUE(read_back(path("remote.kvx.no_map.kvx")));
  EXPECT_TRUE(w.logText().contains("saving kvx on " + path("remote.kvx.no_map.kvx")));
}

// Photographs placed by a known similarity from GPS metres to the local frame.
class GeoRegistration : public GeoWindow {
 protected:
  static constexpr double kScale = 0.01;

  // Local position of a geo metric point (relative to the metric origin).
  static qel::Point3d to_local(const qel::Point3d& g) {
    // A point is turned by 0.5 radians about z, scaled by 0.01 and then shifted by (1, 2, 3). The
    // point (0, 0, 100) is not moved by the turn and lands on (1, 2, 4).
    const double c = std::cos(0.5), s = std::sin(0.5);
    return qel::Point3d(c * g[0] - s * g[1], s * g[0] + c * g[1], g[2]) * kScale + qel::Point3d(1, 2, 3);
  }

  // Thirteen images: eight fit, two are far off (outliers), one repeats
  // image 0 (its GPS position and camera), one has no GPS and one a GPS
  // block without coordinates. Shown in reverse order.
  QString registration_index(const QString& name, bool withGps = true) {
    // The eleventh pair repeats the first. Images 8 and 9 have ordinary GPS positions here; it is
    // their cameras that are misplaced further down.
    const double lon[] = {10, 10.001, 10.002, 10.003, 10.0005, 10.0015, 10.0025, 10.0035, 10.004, 10.0045, 10};
    const double lat[] = {45, 45.0002, 45.0004, 45.001, 45.0015, 45.0001, 45.0012, 45.0006, 45.0003, 45.0009, 45};
    QStringList images;
    QVector<qel::Shot> shots;
    QVector<int> positions;
    // The box centre of the accepted points is the metric origin.
    GeoBox box;
    // The two outliers belong to the box, since they are accepted as pairs and only rejected by
    // the fit. The repeated position would not change the box.
    for (int i = 0; i < 10; ++i) extend_box(box, degrees_to_metres(lon[i], lat[i], 100));
    origin = box.centre();
    const int n = 13;
    for (int i = 0; i < n; ++i) {
      images << path(QStringLiteral("%1_%2.jpg").arg(name).arg(i));
      // Images 11 and 12 keep this place, x = 61 and 62, as they have no usable GPS position to
      // derive one from.
      qel::Point3d local(50 + i, 0, 0);
      if (i < 11) {
        write_photo(images.back(), withGps ? Photo{lon[i], lat[i], 100, "", 640, 480} : Photo{NAN, NAN, 0, "", 640, 480});
        const qel::Point3d g = degrees_to_metres(lon[i], lat[i], 100);
        // x and y are taken relative to the origin, but the height stays at its full 100 metres,
        // which is also the origin's height.
        local = to_local({g[0] - origin[0], g[1] - origin[1], origin[2]});
        // The shift has a squared length of 1600 + 900 + 400 = 2900, far beyond the threshold.
        if (i == 8 || i == 9) local = local + qel::Point3d(40, -30, 20);  // outliers
      } else if (i == 12 && withGps) {
        write_photo(images.back(), Photo{1, 1, 100, "", 640, 480, false});  // reads "? ?"
      } else {
        write_photo(images.back(), Photo{NAN, NAN, 0, "", 640, 480});
      }
      shots << shot_at(local[0], local[1], local[2]);
      // Image i is shown at place 12 - i, so code that mixes up the storage order and the display
      // order gives wrong results.
      positions << n - 1 - i;
    }
    write_index(path(name), images, shots, positions);
    return path(name);
  }

  // Filled by registration_index, which must have run before a test reads it; every further call
  // computes it again.
  qel::Point3d origin;
};

TEST_F(GeoRegistration, EstimateFindsTheSimilarityAndItsInliers) {
  MainWindow w(&dialogs_);
  ASSERT_TRUE(open_in(w, dialogs_, registration_index("reg.kvx")));
  w.form().actionCompute_Geo_to_Local->trigger();
  EXPECT_TRUE(w.transform_valid);
  // Of the thirteen images, number 10 repeats a position and numbers 11 and 12 have no
  // coordinates, which leaves ten.
  ASSERT_EQ(w.local_points.size(), 10u);  // the repeated position and the one without GPS are out
  EXPECT_NEAR(w.metric_offset[0], origin[0], 1e-6);
  EXPECT_NEAR(w.metric_offset[1], origin[1], 1e-6);
  EXPECT_NEAR(w.metric_offset[2], 100, 1e-6);
  // The threshold: the local points' box diagonal over their count.
  GeoBox box;
  for (const qel::Point3d& p : w.local_points) extend_box(box, p);
  // The box includes the two misplaced cameras, so they widen the threshold as well.
  const double threshold = (box.max - box.min).norm() / 10;
  EXPECT_NEAR(w.inlier_threshold, threshold, 1e-9);
  const QString log = w.logText();
  EXPECT_TRUE(log.contains(" loaded 13 images: 10 with valid data\n")) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("Using inlier threshold: %1 \n").arg(threshold, 0, 'g'))) << log.toStdString();
  EXPECT_TRUE(log.contains("processing 10 points - found scale 0.01")) << log.toStdString();
  EXPECT_TRUE(w.form().actionInsert_Bing_map->isEnabled());
  EXPECT_TRUE(w.form().actionInsert_map->isEnabled());
  EXPECT_NEAR(w.estimate_scale, kScale, 1e-6);
  int inliers = 0;
  for (size_t j = 0; j < w.local_points.size(); ++j) {
    const qel::Point3d mapped = w.geo_transform * w.geo_metric_points[j];
    const double d2 = (mapped - w.local_points[j]).squaredNorm();
    if (d2 < w.inlier_threshold) ++inliers;
  }
  // The ten pairs less the two shifted ones: the fit must follow the eight that agree.
  EXPECT_EQ(inliers, 8);
  // This is (1, 2, 4): the metric origin's x and y with the photographs' height, mapped by the
  // known similarity.
  const qel::Point3d expected = to_local({0, 0, 100});
  const qel::Point3d got = w.geo_transform * qel::Point3d(0, 0, 100);
  EXPECT_LT((got - expected).norm(), 1e-3);

  // Saved and read back, the registration stays.
  w.form().actionSave->trigger();
  auto r = read_back(path("reg.kvx.geo_world.kvx"));
  ASSERT_TRUE(r);
  double frame[16];
  r->frameTransform(frame);
  EXPECT_NEAR(frame[0], w.geo_transform(0, 0), 1e-6);
  EXPECT_NEAR(r->metricOffset()[0], origin[0], 1);
}

// Debug lines of a scope.
class DebugLines {
 public:
  DebugLines() {
    // The list is static and outlives each object, so lines from an earlier scope are removed
    // first.
    lines_().clear();
    // Qt accepts only a plain function here, so the lambda can capture nothing and reaches the
    // list through a static function. While it is installed, messages of every type are collected
    // and not passed on to the earlier handler.
    previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
      lines_() << text;
    });
  }
  ~DebugLines() { qInstallMessageHandler(previous_); }
  // Counts lines equal to the text as a whole; a line that merely contains it is not counted.
  int count(const QString& text) const { return int(lines_().count(text)); }

 private:
  static QStringList& lines_() {
    static QStringList lines;
    return lines;
  }
  QtMessageHandler previous_;
};

// Of five photographs with GPS, a shot that cannot project and a GPS block
// without coordinates give no pair; a path met again gives none either,
// and says which earlier entry holds it, also when that is the first.
TEST_F(GeoRegistration, OnlyPhotographsWithAPositionAndACameraArePaired) {
  MainWindow w(&dialogs_);
  QStringList images;
  QVector<qel::Shot> shots;
  for (int i = 0; i < 5; ++i) {
    images << path(QStringLiteral("u%1.jpg").arg(i));
    // The fifth photograph has a GPS block but no coordinates. The fourth has good coordinates,
    // and its pair is lost only through the "false" given to write_index for its shot.
    write_photo(images.back(), i == 4 ? Photo{1, 1, 100, "", 640, 480, false} : Photo{10 + 0.001 * i, 45, 100, "", 640, 480});
    shots << shot_at(1 + i, 2 * i, 0);  // none at the default camera's origin
  }
  images << images[0];  // the first path again, with a camera of its own
  // The camera (7, 7, 7) fits none of the others, so it would show up in local_points if the
  // repeated path were paired.
  shots << shot_at(7, 7, 7);
  write_index(path("five.kvx"), images, shots, {}, nullptr, {"true", "true", "true", "false", "true", "true"});
  ASSERT_TRUE(open_in(w, dialogs_, path("five.kvx")));
  // Created after Open, so only the messages of the computation are collected.
  DebugLines debug;
  w.form().actionCompute_Geo_to_Local->trigger();
  EXPECT_TRUE(w.logText().contains(" loaded 6 images: 3 with valid data\n")) << w.logText().toStdString();
  // The cameras of the images 0, 1 and 2, in this order; shot_at(1 + i, 2 * i, 0) gives (1, 0, 0),
  // (2, 2, 0) and (3, 4, 0).
  EXPECT_EQ(w.local_points, (std::vector<qel::Point3d>{{1, 0, 0}, {2, 2, 0}, {3, 4, 0}}));
  EXPECT_EQ(debug.count(QStringLiteral("found img  0  already in")), 1);
}

TEST_F(GeoRegistration, NoEstimateKeepsALoadedRegistration) {
  MainWindow w(&dialogs_);
  const double frame[16] = {3, 0, 0, 1, 0, 3, 0, 2, 0, 0, 3, 3, 0, 0, 0, 1};
  QStringList images;
  QVector<qel::Shot> shots;
  for (int i = 0; i < 3; ++i) {
    images << path(QStringLiteral("n%1.jpg").arg(i));
    write_photo(images.back(), Photo{NAN, NAN, 0, "", 640, 480});
    shots << shot_at(i, 0, 0);
  }
  write_index(path("noGps.kvx"), images, shots, {}, frame);
  ASSERT_TRUE(open_in(w, dialogs_, path("noGps.kvx")));
  // A value that no computation here would produce. If it is still there afterwards, the failed
  // estimate has not overwritten the offset.
  w.metric_offset = qel::Point3d(7, 8, 9);
  w.form().actionCompute_Geo_to_Local->trigger();
  EXPECT_TRUE(w.logText().contains(" loaded 3 images: 0 with valid data\n"));
  EXPECT_TRUE(w.logText().contains("no geo tagged points found \n"));
  EXPECT_TRUE(w.transform_valid);
  EXPECT_EQ(w.geo_transform(0, 0), 3);
  EXPECT_EQ(w.metric_offset, qel::Point3d(7, 8, 9));
  // A registration loaded from a file is not enough for the map insertion; without an estimate the
  // action stays disabled.
  EXPECT_FALSE(w.form().actionInsert_map->isEnabled());
}

TEST_F(GeoRegistration, ConvertToGlobalMovesTheShotsIntoTheGeoFrame) {
  MainWindow w(&dialogs_);
  const QString index = registration_index("conv.kvx");
  // The origin now comes from the map corners of a GPX file.
  QFile gpx(path("area.gpx"));
  gpx.open(QIODevice::WriteOnly);
  gpx.write("<gpx><wpt lon=\"10\" lat=\"45\"/><wpt lon=\"10.004\" lat=\"45.002\"/></gpx>");
  gpx.close();
  // One action asks for three files in this order: the index, the GPX file for the corners and the
  // map image.
  dialogs_.names << index << path("area.gpx") << path("map.png");
  w.form().actionConvert_to_Global->trigger();
  EXPECT_FALSE(w.origin_from_gps);
  // The shots themselves now lie in the geo frame, so the estimate that led there no longer counts
  // as a registration of this index.
  EXPECT_FALSE(w.transform_valid);
  EXPECT_EQ(w.file_name, index + ".global");
  EXPECT_EQ(w.map_name, path("map.png"));
  // The middle of the two corners, (10 + 10.004) / 2 and (45 + 45.002) / 2, is the new origin.
  const qel::Point3d mapOrigin = degrees_to_metres(10.002, 45.001, 0);
  ASSERT_EQ(w.collection.shotCount(), 13);
  // Shot stored at 0 is image 0: it lands on its own geo metric point.
  const qel::Point3d g = degrees_to_metres(10, 45, 100);
  const qel::Point3d p(w.collection.shot(0)->position);
  EXPECT_NEAR(p[0], g[0] - mapOrigin[0], 0.05);
  EXPECT_NEAR(p[1], g[1] - mapOrigin[1], 0.05);
  EXPECT_NEAR(p[2], 0, 0.05);
  EXPECT_NEAR(w.collection.depth(0), 100, 1e-3);  // depth 1 over the scale 0.01
  // The similarity changes position, rotation and depth; the camera's focal length must stay as it
  // was.
  EXPECT_EQ(w.collection.shot(0)->intrinsics.FocalMm, 1000);
  // Every shot looked along the local axes; now it turns with the frame:
  // its rotation is the estimate's, 0.5 radians about z.
  const float c = std::cos(0.5f), s = std::sin(0.5f);
  const float turned[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
  // All thirteen shots are checked, because one transform moves the whole collection, including
  // the outliers and the images that gave no pair.
  for (int k = 0; k < 13; ++k) {
    SCOPED_TRACE(k);
    const qel::Matrix44f& r = w.collection.shot(k)->rotation;
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col) EXPECT_NEAR(r.ElementAt(row, col), turned[row][col], 1e-3);
  }

  // From an address, Convert to Global waits for the index to arrive.
  TestHttpServer server;
  QFile bytes(index);
  bytes.open(QIODevice::ReadOnly);
  server.files["/conv.kvx"] = bytes.readAll();
  MainWindow remote(&dialogs_);
  dialogs_.names << server.url("/conv.kvx") << path("area.gpx") << path("map.png");
  remote.form().actionConvert_to_Global->trigger();
  EXPECT_EQ(remote.file_name, server.url("/conv.kvx") + ".global");
  ASSERT_EQ(remote.collection.shotCount(), 13);
  // The fetched index must give the same position as the local one, so the expected values from
  // above are used again.
  EXPECT_NEAR(remote.collection.shot(0)->position[0], g[0] - mapOrigin[0], 0.05);

  // Without GPS nothing is estimated and nothing moves.
  MainWindow v(&dialogs_);
  const QString plain = registration_index("plain.kvx", false);
  // Only the index is queued: without an estimate there is no geo frame for which corners or a map
  // would be needed.
  dialogs_.names << plain;
  v.form().actionConvert_to_Global->trigger();
  EXPECT_TRUE(v.logText().contains("nothing moved")) << v.logText().toStdString();
  // The name gets no ".global" suffix, because the index was not converted.
  EXPECT_EQ(v.file_name, plain);
  // Image 11 was placed at 50 + 11 and must still be there.
  EXPECT_EQ(v.collection.shot(11)->position[0], 61.0f);
}

}  // namespace
