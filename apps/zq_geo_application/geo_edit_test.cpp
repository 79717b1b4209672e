// Merge kvx, Order by Geo position, Recover Hi-res images and Export to
// bundler on indexes and photographs made by the tests.
#include "apps/zq_geo_application/mainwindow.h"
#include "apps/zq_geo_application/testing/geo_test_support.h"
#include "kvxindex/bundler_importer.h"
#include "kvxindex/fotheran_index_read.h"
#include "kvxindex/gps_position.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTextStream>

#include <cmath>

namespace {

using namespace geotest;

// Gives each test a temporary folder of its own as the current directory. A test writes its
// photographs and indexes there, queues file choices in dialogs_, triggers a menu action and then
// checks the window's collection, its log or the files left behind.
class GeoEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    previous_ = QDir::currentPath();
    QDir::setCurrent(dir_.path());
  }
  // dir_ removes its folder when the fixture is destroyed, which comes after TearDown, so the
  // process leaves the folder first.
  void TearDown() override { QDir::setCurrent(previous_); }
  QString path(const QString& name) const { return dir_.filePath(name); }

  // n photographs "<prefix><i>.jpg" without GPS and shots at (first + i, 0, 0).
  QString small_index(const QString& name, const QString& prefix, int n, int first,
                      const QStringList& projectables = {}, const QVector<int>& positions = {}) {
    QStringList images;
    QVector<qel::Shot> shots;
    for (int i = 0; i < n; ++i) {
      images << path(QStringLiteral("%1%2.jpg").arg(prefix).arg(i));
      write_photo(images.back(), Photo{NAN, NAN, 0, "2020:01:01 00:00:00", 640, 480});
      // The x coordinate first + i later tells which index and image a shot came from.
      shots << shot_at(first + i, 0, 0);
    }
    write_index(path(name), images, shots, positions, nullptr, projectables);
    return path(name);
  }

  QTemporaryDir dir_;
  QString previous_;
  TestDialogs dialogs_;
};

TEST_F(GeoEdit, MergeJoinsTheFirstCollectionsAndSkipsWhatDoesNotRead) {
  // positions[i] is the display place of storage image i: with {2, 0, 1}, a0 goes to place 2, a1
  // to 0 and a2 to 1.
  const QString a = small_index("a.kvx", "a", 3, 0, {}, {2, 0, 1});
  const QString b = small_index("b.kvx", "b", 4, 10, {"true", "false", "true", "true"});
  QFile junk(path("junk.kvx"));
  junk.open(QIODevice::WriteOnly);
  junk.write("<scene");
  junk.close();
  MainWindow w(&dialogs_);
  // The two files that do not read stand between the good ones, so the merge has to carry on after
  // a failure. The first name, a, is also the stem of the output file.
  dialogs_.lists << QStringList{a, path("junk.kvx"), path("missing.kvx"), b};
  w.form().actionMerge_kvx->trigger();
  const ImageCollection& c = w.collection;
  ASSERT_EQ(c.shotCount(), 7);
  EXPECT_EQ(c.size(), 7);
  EXPECT_EQ(c.name, "merged_collection");
  // Storage is rebuilt in display order, so a's permutation is used up by the merge and the new
  // order is the identity.
  EXPECT_EQ(c.order, (QVector<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(c.sems, (QVector<int>{0, 1, 2, 3, 4, 5, 6}));
  // a shows its storage 1, 2, 0 at positions 0, 1, 2: each image keeps its own shot.
  const char* images[] = {"a1.jpg", "a2.jpg", "a0.jpg", "b0.jpg", "b1.jpg", "b2.jpg", "b3.jpg"};
  const float x[] = {1, 2, 0, 10, 11, 12, 13};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(c.image(i), path(images[i])) << i;
    EXPECT_EQ(c.thumbnail(i), path(images[i])) << i;
    EXPECT_EQ(c.shot(i)->position[0], i == 4 ? 0.0f : x[i]) << i;  // b1 is not projectable: default shot
  }
  // a was written without flags and counts as "true" throughout; the "false" of b1 lands at 3 + 1
  // = 4.
  EXPECT_EQ(c.projectables, (QStringList{"true", "true", "true", "true", "false", "true", "true"}));
  EXPECT_TRUE(w.logText().contains("could not read " + path("junk.kvx")));
  EXPECT_TRUE(w.logText().contains("could not read " + path("missing.kvx")));

  fotheranIndexRead r;
  QFile merged(a + ".merged.kvx");
  ASSERT_TRUE(merged.open(QIODevice::ReadOnly));
  const QByteArray bytes = merged.readAll();
  char* data = new char[size_t(bytes.size())];
  std::copy(bytes.begin(), bytes.end(), data);
  ASSERT_TRUE(r.parseIndex(data, bytes.size(), merged.fileName()));
  ASSERT_EQ(r.collectionCount(), 1);
  EXPECT_EQ(r.collection(0)->size(), 7);
  EXPECT_EQ(r.collection(0)->name, "merged_collection");

  // A cancelled merge, or one of files that all fail, changes nothing.
  w.form().actionMerge_kvx->trigger();
  dialogs_.lists << QStringList{path("junk.kvx")};
  w.form().actionMerge_kvx->trigger();
  EXPECT_EQ(w.collection.shotCount(), 7);
  // The output is named after the first chosen file, so this name would appear if a merge without
  // readable input were written.
  EXPECT_FALSE(QFile::exists(path("junk.kvx.merged.kvx")));
}

TEST_F(GeoEdit, OrderByGeoPositionSortsByDistanceAndKeepsTies) {
  // Positions relative to image 0 at (10, 45): image 3 at the same place,
  // images 2 and 5 at the same distance, east and north.
  const double lon[] = {10, 10.003, 10.001, 10, 10.002, 10};
  const double lat[] = {45, 45, 45, 45, 45, 45.001};
  MainWindow w(&dialogs_);
  ImageCollection& c = w.collection;
  QVector<int> order;
  for (int i = 0; i < 6; ++i) {
    c.colormaps << path(QStringLiteral("o%1.jpg").arg(i));
    // Storage runs against position here; with equal numbering, a sort that mixed up the two kinds
    // of index could go unnoticed.
    order << 5 - i;  // position p shows storage 5 - p
  }
  for (int i = 0; i < 6; ++i)
    write_photo(c.colormaps[5 - i], Photo{lon[i], lat[i], 0, "", 64, 48});  // position i's photograph
  c.setOrder(order);
  c.shots.resize(6);
  // Storage indices by distance from position 0: ties keep position order.
  const double d2 = (degrees_to_metres(10.001, 45, 0) - degrees_to_metres(10, 45, 0)).norm();
  const double d5 = (degrees_to_metres(10, 45.001, 0) - degrees_to_metres(10, 45, 0)).norm();
  // The tie between positions 2 and 5 needs degrees_to_metres to scale both axes alike, without
  // shrinking longitude by the cosine of 45 degrees; this is checked before the order is judged.
  ASSERT_NEAR(d2, d5, 1e-6);
  // By distance the positions are 0 and 3 (both zero), 2 and 5 (0.001 degrees), 4 (0.002) and 1
  // (0.003); storage 5 - p turns that into 5, 2, 3, 0, 1, 4.
  w.form().actionOrder_by_Geo_position->trigger();
  EXPECT_EQ(c.order, (QVector<int>{5, 2, 3, 0, 1, 4}));

  MainWindow empty(&dialogs_);
  empty.form().actionOrder_by_Geo_position->trigger();
  EXPECT_TRUE(empty.collection.order.isEmpty());
}

TEST_F(GeoEdit, RecoverMatchesByGpsOrByDateAndRescalesTheCamera) {
  // Position 0: GPS; position 1: no GPS, a date; position 2: GPS, but its
  // only candidate has no size; position 3: no GPS and no date.
  QStringList images;
  QVector<qel::Shot> shots;
  const Photo photos[] = {{10, 45, 0, "2020:01:01 10:00:00", 800, 600},
                          {NAN, NAN, 0, "2020:01:02 10:00:00", 800, 600},
                          {11, 46, 0, "", 800, 600},
                          {NAN, NAN, 0, "", 800, 600}};
  for (int i = 0; i < 4; ++i) {
    images << path(QStringLiteral("low%1.jpg").arg(i));
    write_photo(images.back(), photos[i]);
    shots << shot_at(i, 0, 0);
  }
  write_index(path("low.kvx"), images, shots, {3, 2, 1, 0});
  // Candidate 0's date agrees with no stored photograph and candidate 1 has no date, so both can
  // match storage 0 through GPS alone.
  const Photo candidates[] = {{10, 45, 0, "1999:01:01 00:00:00", 3200, 2400},  // GPS as position 0's storage
                              {10, 45, 0, "", 1600, 1200},                      // a later GPS match wins
                              {NAN, NAN, 0, "2020:01:02 10:00:00", 1600, 1200},  // date of storage 1
                              {11, 46, 0, "", 0, 0},                            // no size
                              {NAN, NAN, 0, "", 640, 480}};                     // no date: matches nothing
  QStringList files;
  for (int i = 0; i < 5; ++i) {
    files << path(QStringLiteral("high%1.jpg").arg(i));
    write_photo(files.back(), candidates[i]);
  }
  MainWindow w(&dialogs_);
  ASSERT_TRUE(open_in(w, dialogs_, path("low.kvx")));
  dialogs_.lists << files;
  w.form().actionRecover_Hi_res_images->trigger();
  // The count is of replaced images, not of matches: candidates 0 and 1 both match storage 0 and
  // count once, candidate 2 replaces storage 1, and candidate 3 matches storage 2 but is refused
  // for its missing size.
  EXPECT_TRUE(w.logText().endsWith("Found: 2  hi-res images \n")) << w.logText().toStdString();
  const ImageCollection& c = w.collection;
  // Storage k sits at position 3 - k.
  EXPECT_EQ(c.image(3), files[1]);
  EXPECT_EQ(c.image(2), files[2]);
  EXPECT_EQ(c.image(1), images[2]);
  // Storage 3 and candidate 4 both lack GPS and a date; two missing values must not count as
  // equal.
  EXPECT_EQ(c.image(0), images[3]);
  // shot() takes a storage index while image() takes a position, so shot(0) is the camera of the
  // photograph that image(3) names.
  const qel::Camera& k0 = c.shot(0)->intrinsics;
  EXPECT_FLOAT_EQ(k0.FocalMm, 2000);  // 1000 * 1600 / 800
  EXPECT_EQ(k0.ViewportPx, qel::Point2i(1600, 1200));
  EXPECT_EQ(k0.CenterPx, qel::Point2f(800, 600));
  EXPECT_EQ(c.shot(0)->position[0], 0.0f);
  EXPECT_EQ(c.shot(2)->intrinsics.FocalMm, 1000);
  // The message counts by position: storage 2 is shown at 3 - 2 = 1.
  EXPECT_TRUE(w.logText().contains("cannot replace image 1")) << w.logText().toStdString();
}

TEST_F(GeoEdit, BundlerExportReadsBackToTheShotPositions) {
  QDir().mkpath(path("x"));
  QDir().mkpath(path("y"));
  QStringList images = {path("x/same.jpg"), path("y/same.jpg"), path("x/other.jpg")};
  QVector<qel::Shot> shots;
  const float angle = 0.3f;
  for (int i = 0; i < 3; ++i) {
    write_photo(images[i], Photo{NAN, NAN, 0, "", 64, 48});
    qel::Shot s = shot_at(i + 1, 2 * i, -i);
    // A turn about z makes the round trip meaningful. Bundler stores the translation t = -R c
    // instead of the camera centre c, and with an identity rotation a transposed R would still
    // give the right centre.
    s.rotation.ElementAt(0, 0) = std::cos(angle);
    s.rotation.ElementAt(0, 1) = -std::sin(angle);
    s.rotation.ElementAt(1, 0) = std::sin(angle);
    s.rotation.ElementAt(1, 1) = std::cos(angle);
    s.intrinsics.distortion[0] = 0.25f;
    shots << s;
  }
  QFile model(path("model.ply"));
  model.open(QIODevice::WriteOnly);
  model.write("ply");
  model.close();
  write_index(path("site.kvx"), images, shots, {1, 2, 0}, nullptr, {}, path("model.ply"));
  MainWindow w(&dialogs_);
  ASSERT_TRUE(open_in(w, dialogs_, path("site.kvx")));
  w.form().actionExport_to_bundler->trigger();

  QFile out(path("bundler/kvx_export.out"));
  ASSERT_TRUE(out.open(QIODevice::ReadOnly | QIODevice::Text));
  const QStringList lines = QString::fromUtf8(out.readAll()).split('\n', Qt::SkipEmptyParts);
  // Two header lines, then five for each camera: one of intrinsics, three of rotation and one of
  // translation, 17 in all.
  ASSERT_EQ(lines.size(), 2 + 3 * 5);
  EXPECT_EQ(lines[0], "# Bundle file v0.3");
  EXPECT_EQ(lines[1], "3 0");
  EXPECT_EQ(lines[2], "1000 0.25 0");
  QVector<qel::Shot> back;
  ASSERT_TRUE(BundlerImporter().readBundlerFile(path("bundler/kvx_export.out"), &back));
  ASSERT_EQ(back.size(), 3);
  // Position p shows storage order[p]: storage 2, 0, 1.
  const int storage[] = {2, 0, 1};
  for (int p = 0; p < 3; ++p)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(back[p].position[j], shots[storage[p]].position[j], 1e-4) << p << " " << j;

  QFile list(path("bundler/kvx_exporting_list.txt"));
  ASSERT_TRUE(list.open(QIODevice::ReadOnly | QIODevice::Text));
  // The list follows positions, so storage 2 comes first. Both same.jpg files end up in one flat
  // folder, where the second takes the suffix _2 to keep the first intact.
  EXPECT_EQ(QString::fromUtf8(list.readAll()), "./other.jpg\n./same.jpg\n./same_2.jpg\n");
  for (const char* copy : {"bundler/other.jpg", "bundler/same.jpg", "bundler/same_2.jpg", "bundler/model.ply"})
    EXPECT_TRUE(QFile::exists(path(copy))) << copy;

  // A second export rewrites the text files and keeps the copies.
  QFile marker(path("bundler/same.jpg"));
  marker.open(QIODevice::WriteOnly);
  // These bytes differ from those of x/same.jpg, so a second copy over the file would show in the
  // check below.
  marker.write("kept");
  marker.close();
  w.form().actionExport_to_bundler->trigger();
  marker.open(QIODevice::ReadOnly);
  EXPECT_EQ(marker.readAll(), "kept");
  EXPECT_FALSE(w.logText().contains("error")) << w.logText().toStdString();
}

}  // namespace
