/*
 * Tests the collection's defaults, its index handling and its EXIF texts. The index tests give
 * neighbouring entries different values, so that mixing up display position and storage index
 * shows in the result. The EXIF tests share a fixture that writes one photograph with GPS data and
 * one without into a temporary directory, then read them back through the collection functions.
 */
#include "kvxindex/image_collection.h"

#include "kvxindex/exif_reader.h"
#include "kvxindex/fotheran_index.h"
#include "kvxindex/scene_settings.h"
#include "kvxindex/test_jpeg.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

using namespace testjpeg;

TEST(ImageCollection, NewRecordsHaveTheirDefaults) {
  ImageCollection c;
  EXPECT_EQ(c.frameletsScale, 1);
  EXPECT_EQ(c.projectionReliability, 1);
  EXPECT_TRUE(c.shotFrameIsIdentity());
  EXPECT_EQ(c.thumbnailBar, 0);
  EXPECT_EQ(c.shotColor[0], 1);
  EXPECT_EQ(c.shotColor[3], 1);
  EXPECT_EQ(c.size(), 0);

  fotheranIndex index;
  EXPECT_EQ(index.cameraSpeed, 1);
  EXPECT_EQ(index.upDir[1], 1);
  EXPECT_EQ(index.forwardDir[2], -1);
  EXPECT_EQ(index.frameTransform[0], 1);
  EXPECT_EQ(index.frameTransform[1], 0);
  EXPECT_EQ(index.frameTransform[15], 1);
  EXPECT_EQ(index.backgroundColor[3], 1);
  EXPECT_EQ(index.backgroundColor[0], 0);

  SceneSettings settings;
  EXPECT_FLOAT_EQ(settings.backgroundColor[1], 163.0f / 255.0f);
  // -1 stands for no stored window size, so a real size can be told from the default.
  EXPECT_EQ(settings.windowSize[0], -1);
  EXPECT_EQ(settings.thumbnailBarHeights[0], 60);
}

TEST(ImageCollection, PerPositionMembersFollowTheirListsAndCheckBounds) {
  ImageCollection base;
  base.colormaps = QStringList{"a.jpg", "b.jpg", "c.jpg"};
  base.thumbnails = QStringList{"ta.jpg", "tb.jpg", "tc.jpg"};
  base.longitudes = QStringList{"E 1d 0m 0s", "E 2d 0m 0s", "E 3d 0m 0s"};
  base.latitudes = QStringList{"N 1d 0m 0s", "N 2d 0m 0s", "N 3d 0m 0s"};
  base.shots.resize(3);
  // Position 0 shows storage index 2, position 1 shows 0 and position 2 shows 1. The 7 lies inside
  // the order but outside the image lists, which tests the second bounds check.
  base.order = QVector<int>{2, 0, 1, 7};  // position 3 names no stored image
  // Focal lengths 1, 2 and 3 identify the shots, so a write to the wrong one is seen below.
  for (int k = 0; k < 3; ++k) base.shots[k].intrinsics.FocalMm = float(k + 1);
  EXPECT_EQ(base.shotCount(), 3);

  struct Case {
    int index;
    const char* thumbnail;  // through the order
    const char* longitude;  // direct
    const char* latitude;
  } reads[] = {
      {0, "tc.jpg", "E 1d 0m 0s", "N 1d 0m 0s"},
      {1, "ta.jpg", "E 2d 0m 0s", "N 2d 0m 0s"},
      {2, "tb.jpg", "E 3d 0m 0s", "N 3d 0m 0s"},
      {3, "", "", ""},
      {-1, "", "", ""},
      {99, "", "", ""},
  };
  for (const Case& c : reads) {
    EXPECT_EQ(base.thumbnail(c.index), QString(c.thumbnail)) << c.index;
    // The image goes through the same order: "tc.jpg" shows "c.jpg".
    EXPECT_EQ(base.image(c.index), QString(c.thumbnail).remove(0, 1)) << c.index;
    // No order here: index 0 gives the text stored at 0, while the thumbnail for 0 came from
    // storage index 2.
    EXPECT_EQ(base.longitudeText(c.index), QString(c.longitude)) << c.index;
    EXPECT_EQ(base.latitudeText(c.index), QString(c.latitude)) << c.index;
  }

  // One index is used for both setters, which read it differently. For 2, setImage follows
  // order[2] = 1 and replaces b.jpg, but setShot changes the shot stored at 2.
  struct Write {
    int index;
    QStringList images;  // after setImage(index, "new.jpg"), through the order
    int shotChanged;     // storage index setShot changes, -1 none
  } writes[] = {
      {0, {"a.jpg", "b.jpg", "new.jpg"}, 0},
      {2, {"a.jpg", "new.jpg", "c.jpg"}, 2},
      {3, {"a.jpg", "b.jpg", "c.jpg"}, -1},
      {-1, {"a.jpg", "b.jpg", "c.jpg"}, -1},
      {5, {"a.jpg", "b.jpg", "c.jpg"}, -1},
  };
  for (const Write& w : writes) {
    // Each case writes to its own copy, so the cases do not depend on one another.
    ImageCollection c = base;
    c.setImage(w.index, "new.jpg");
    EXPECT_EQ(c.colormaps, w.images) << w.index;
    qel::Shot shot;
    shot.intrinsics.FocalMm = 50;
    c.setShot(w.index, shot);
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(c.shots[k].intrinsics.FocalMm, k == w.shotChanged ? 50.0f : float(k + 1)) << w.index << " " << k;
    EXPECT_EQ(base.colormaps[0], "a.jpg");  // the copy's lists are its own
  }
}

TEST(ImageCollection, OrderFromPositionsIsTheInversePermutation) {
  ImageCollection c;
  c.setColormaps({"a", "b", "c"});
  // Shot 0 goes to position 2, shot 1 to 0 and shot 2 to 1; read by position that is 1, 2, 0, so
  // "b" comes first.
  EXPECT_TRUE(c.setOrderFromPositions({2, 0, 1}));
  EXPECT_EQ(c.order, (QVector<int>{1, 2, 0}));
  EXPECT_EQ(c.image(0), "b");
  // A duplicate, a value equal to n and a negative value. The order was {1, 2, 0} before, so the
  // identity afterwards proves that it was reset.
  for (const QVector<int>& bad : {QVector<int>{0, 0, 1}, QVector<int>{0, 1, 3}, QVector<int>{-1, 0, 1}}) {
    EXPECT_FALSE(c.setOrderFromPositions(bad));
    EXPECT_EQ(c.order, (QVector<int>{0, 1, 2}));
  }
}

class CollectionExif : public ::testing::Test {
 protected:
  void SetUp() override {
    auto gps = std::make_shared<Ifd>();
    // The seconds are 1525/100 = 15.25, a fraction that must survive into the text.
    gps->entries = {text(1, "N"), rationals(2, {45, 1, 30, 1, 1525, 100}), text(3, "E"),
                    rationals(4, {7, 1, 0, 1, 0, 1}), raw(5, std::string(1, '\0')), rationals(6, {100, 1})};
    Ifd root;
    // The focal length is 54/10 = 5.4. The GPS entries sit in a directory of their own, reached
    // through tag 0x8825.
    root.entries = {text(0x9003, "2010:01:02 03:04:05"), rationals(0x920A, {54, 10}), link(0x8825, gps)};
    gpsPath_ = dir_.filePath("gps.jpg");
    // Little-endian Exif data; the unequal, odd sizes would expose swapped width and height.
    writeFile(gpsPath_.toStdString(), jpegWithExif(root, false, 751, 563));
    plainPath_ = dir_.filePath("plain.jpg");
    writeFile(plainPath_.toStdString(), jpeg("", 320, 240));
  }
  QTemporaryDir dir_;
  QString gpsPath_, plainPath_;
};

TEST_F(CollectionExif, FieldTextsAreAppended) {
  struct Case {
    int field;
    const char* text;
  } cases[] = {{0, "2010:01:02 03:04:05"}, {1, "E  7d  0m  0s"}, {2, "N 45d 30m 15.25s"}, {3, " 100.00m"},
               {4, "5.4"}, {5, "751"}, {6, "563"}, {9, "error reading exif"}};
  for (const Case& c : cases) {
    // The leading x must still be there afterwards, since the function appends.
    QString out = "x";
    exifFieldText(gpsPath_, c.field, &out);
    EXPECT_EQ(out, QString("x") + c.text) << c.field;
  }
  EXPECT_TRUE(exifHasGps(gpsPath_));
  EXPECT_FALSE(exifHasGps(plainPath_));
  // One string collects all three fallback texts, without separators between them.
  QString none;
  exifFieldText(plainPath_, 1, &none);
  exifFieldText(plainPath_, 2, &none);
  exifFieldText(plainPath_, 3, &none);
  EXPECT_EQ(none, "E  0d 0m 0.0sN  0d 0m 0.0s0.0 m");
}

TEST_F(CollectionExif, StoreExifInfoFollowsStorageIndicesNotPositions) {
  ImageCollection c;
  c.setColormaps({plainPath_, gpsPath_});
  // The order is the reverse of storage, yet the expected lists below start with the plain
  // photograph, stored at 0.
  c.setOrder({1, 0});
  // storeExifInfo writes a debug line; capturing it keeps it out of the test output.
  testing::internal::CaptureStderr();
  c.storeExifInfo();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.longitudes, (QStringList{"E  0d 0m 0.0s", "E  7d  0m  0s"}));
  EXPECT_EQ(c.latitudes, (QStringList{"N  0d 0m 0.0s", "N 45d 30m 15.25s"}));
  EXPECT_EQ(c.altitudes, (QStringList{"0.0 m", " 100.00m"}));
  EXPECT_EQ(c.times, (QStringList{"", "2010:01:02 03:04:05"}));
}

}  // namespace
