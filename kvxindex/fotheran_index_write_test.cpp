/*
 * Checks the index writer from two sides: literal XML expected for small records, and a full pass
 * through writer and reader that compares the fields. The fixture gives each test its own
 * temporary folder and a helper that saves a record and returns the bytes written. The literal
 * texts pin attribute order, number format and even trailing blanks, so a change of format shows
 * up there first. The round trip then saves what was read once more and requires the same bytes
 * again.
 */
#include "kvxindex/fotheran_index_write.h"

#include "kvxindex/fotheran_index_read.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamWriter>

#include <cstring>

namespace {

// A fresh fixture is built for each test, and its folder is deleted with it, so files cannot leak
// from one test to the next.
class IndexWriter : public ::testing::Test {
 protected:
  QString path(const char* name) const { return dir_.filePath(QLatin1String(name)); }
  // A file that cannot be opened reads as empty, which then fails the comparison with the expected
  // text.
  static QByteArray contents(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Uses EXPECT_TRUE because an ASSERT macro returns without a value and would not compile in a
  // function that returns one. The fixed file name means a second call in the same test replaces
  // the first result.
  QByteArray saved(fotheranIndexWrite& w) {
    const QString file = path("out.kvx");
    EXPECT_TRUE(w.saveIndex(file));
    return contents(file);
  }
  QTemporaryDir dir_;
};

// An untouched record: no name attribute, no collection, and no StartCam because the default pixel
// size is 0. It also fixes the blanks: transform and rgb end in one, while metric_offset and the
// map corners do not.
TEST_F(IndexWriter, NewIndexGolden) {
  fotheranIndexWrite w;
  EXPECT_EQ(saved(w),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<scene>\n"
            "  <model filename=\"./\"/>\n"
            "  <camera>\n"
            "    <physic speed=\"1\"/>\n"
            "  </camera>\n"
            "  <frame transform=\"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 \" metric_offset=\"0 0 0\" map_name=\"./\" "
            "map_bottom_corner=\"0 0 0\" map_top_corner=\"0 0 0\"/>\n"
            "  <background rgb=\"0 0 0 \"/>\n"
            "  <lighting enabled=\"false\"/>\n"
            "</scene>\n");
}

// Shots 0 and 2 stay at their defaults around a filled shot 1, so the text shows both the default
// camera and a set one. Order, sems, depths and projectables are not given and come from the
// completion step.
TEST_F(IndexWriter, ThreeShotCollectionGolden) {
  ImageCollection c;
  c.setColormaps({"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"});
  c.setThumbnails({"/p/t/a.jpg", "/p/t/b.jpg", "/p/t/c.jpg"});
  QVector<qel::Shot> shots(3);
  // The position appears negated as TranslationVector "-1 -2 -3"; for the same reason the default
  // position 0 is expected as "-0".
  shots[1].position = qel::Point3f(1, 2, 3);
  // Pins the exponent form: the value is expected as "1e+06", not as 1000000.
  shots[1].intrinsics.FocalMm = 1e6f;
  shots[1].intrinsics.CenterPx = qel::Point2f(1295.5f, 971.5f);
  shots[1].intrinsics.ViewportPx = qel::Point2i(2591, 1943);
  shots[1].intrinsics.PixelSizeMm = qel::Point2f(0.5f, 0.5f);
  c.setShots(shots);
  fotheranIndexWrite w;
  w.addCollection(c);
  // Mixes both separators on purpose; "mesh.ply" alone may remain.
  w.setModelFilename("C:\\models\\site/mesh.ply");
  const QByteArray text = saved(w);
  const QByteArray expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<scene>\n"
      "  <collection thumbnailBar=\"bottom\" shotColor=\"1 1 1 \" frameletsScale=\"1\" projectionReliability=\"1\">\n"
      "    <shot id=\"0\" sem=\"1\" colormap=\"/p/a.jpg\" thumbnail=\"/p/t/a.jpg\" projectable=\"true\" depth=\"1\" "
      "longitude=\"\" latitude=\"\" altitude=\"\" time=\"\">\n"
      "      <QELCamera RotationMatrix=\"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 \" TranslationVector=\"-0 -0 -0 \" FocalMm=\"0\" "
      "CenterPx=\"0 0 \" LensDistortion=\"0 0 \" ViewportPx=\"0 0 \" PixelSizeMm=\"0 0 \"/>\n"
      "    </shot>\n"
      "    <shot id=\"1\" sem=\"2\" colormap=\"/p/b.jpg\" thumbnail=\"/p/t/b.jpg\" projectable=\"true\" depth=\"1\" "
      "longitude=\"\" latitude=\"\" altitude=\"\" time=\"\">\n"
      "      <QELCamera RotationMatrix=\"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 \" TranslationVector=\"-1 -2 -3 \" "
      "FocalMm=\"1e+06\" CenterPx=\"1295.5 971.5 \" LensDistortion=\"0 0 \" ViewportPx=\"2591 1943 \" "
      "PixelSizeMm=\"0.5 0.5 \"/>\n"
      "    </shot>\n"
      "    <shot id=\"2\" sem=\"3\" colormap=\"/p/c.jpg\" thumbnail=\"/p/t/c.jpg\" projectable=\"true\" depth=\"1\" "
      "longitude=\"\" latitude=\"\" altitude=\"\" time=\"\">\n"
      "      <QELCamera RotationMatrix=\"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 \" TranslationVector=\"-0 -0 -0 \" FocalMm=\"0\" "
      "CenterPx=\"0 0 \" LensDistortion=\"0 0 \" ViewportPx=\"0 0 \" PixelSizeMm=\"0 0 \"/>\n"
      "    </shot>\n"
      "  </collection>\n"
      "  <model filename=\"./mesh.ply\"/>\n";
  // Compares just the beginning of the file, up to the model element; the elements after it are
  // covered by the test of the untouched record. The conversion to std::string makes a mismatch
  // print as readable text.
  EXPECT_EQ(text.left(expected.size()).toStdString(), expected.toStdString());
}

// Covers the optional parts of the format: a shuffled order, a shot frame, a start camera and both
// background kinds, the last needing two writers as a record has one background mode.
TEST_F(IndexWriter, OrderStartCameraShotFrameAndBackgrounds) {
  ImageCollection c;
  c.setColormaps({"/a", "/b", "/c"});
  c.setThumbnails({"/a", "/b", "/c"});
  c.setShots(QVector<qel::Shot>(3));
  // Position 0 shows image 2, so the first shot must carry "/c" and sem 3. Reading the list the
  // other way round, as image to position, would put "/b" first.
  c.setOrder({2, 0, 1});
  float frame[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // One changed cell makes the frame differ from the identity, without which shotFrame would not
  // be written at all.
  frame[3] = 5;
  c.setShotFrame(frame);
  fotheranIndexWrite w;
  w.addCollection(c);
  qel::Shot start;
  // Positive pixel sizes are what gets StartCam written; the rest of this camera is default.
  start.intrinsics.PixelSizeMm = qel::Point2f(0.1f, 0.1f);
  w.setStartCamera(start);
  // The 9s are decoys: the heights in the file must come from the first list.
  w.setSphereBackground({0.25f, 0.75f}, {SphereVertex{1, 0, 0, 9}, SphereVertex{0, 1, 0, 9}});
  const QByteArray text = saved(w);
  EXPECT_TRUE(text.contains("shotFrame=\"1 0 0 5 0 1 0 0 0 0 1 0 0 0 0 1 \""));
  EXPECT_TRUE(text.contains("<shot id=\"0\" sem=\"3\" colormap=\"/c\""));
  EXPECT_TRUE(text.contains("<StartCam RotationMatrix="));
  EXPECT_TRUE(text.contains("<sphere>\n      <vertex height=\"0.25\" rgb=\"1 0 0\"/>\n"
                            "      <vertex height=\"0.75\" rgb=\"0 1 0\"/>\n    </sphere>"));

  fotheranIndexWrite plain;
  plain.setOrthoPlaneBackground();
  plain.setStartCamera(qel::Shot());  // pixel sizes 0: not written
  const QByteArray planeText = saved(plain);
  EXPECT_TRUE(planeText.contains("<background rgb=\"0 0 0 \">\n    <orthoPlane/>\n  </background>"));
  EXPECT_FALSE(planeText.contains("StartCam"));
}

// One thumbnail and one camera stand against three colormaps, and the result is checked through
// the reader instead of as text.
TEST_F(IndexWriter, ShortListsAreCompletedAndBadOrderIsWrittenInStorageOrder) {
  ImageCollection c;
  c.setColormaps({"/a", "/b", "/c"});
  c.setThumbnails({"/a"});
  qel::Shot s;
  s.intrinsics.FocalMm = 7;
  c.setShots({s});
  // Wrong in two ways, a repeated 0 and a 7 out of range, so the images must come back as "/a",
  // "/b", "/c".
  c.setOrder({0, 0, 7});
  fotheranIndexWrite w;
  w.addCollection(c);
  // The folder has to exist first, since saving does not create missing folders.
  QDir(dir_.path()).mkdir("x");
  ASSERT_TRUE(w.saveIndex(path("x/i.kvx")));
  fotheranIndexRead r;
  ASSERT_TRUE(r.parseIndexFile("i.kvx", path("x")));
  const ImageCollection* back = r.collection(0);
  EXPECT_EQ(back->colormaps, (QStringList{"/a", "/b", "/c"}));
  // The two cameras added by the completion are marked as not projectable, although the reader
  // returns three shots.
  EXPECT_EQ(back->projectables, (QStringList{"true", "false", "false"}));
  EXPECT_EQ(back->shots[0].intrinsics.FocalMm, 7);
  EXPECT_EQ(back->shots.size(), 3);
  EXPECT_EQ(back->depths, (QVector<float>{1, 1, 1}));
  // The missing thumbnail was saved as empty text, and this is what the reader makes of it.
  EXPECT_EQ(back->thumbnails[1], "unrecognized source");
}

// Three targets that cannot be written: a missing parent folder, a path occupied by a folder, and
// a web address, which is treated as an ordinary file path. Each must return false, and the folder
// must still be a folder afterwards.
TEST_F(IndexWriter, FailedSaveKeepsThePreviousFile) {
  fotheranIndexWrite w;
  EXPECT_FALSE(w.saveIndex(path("no/such/folder/a.kvx")));
  QDir(dir_.path()).mkdir("taken");
  EXPECT_FALSE(w.saveIndex(path("taken")));
  EXPECT_TRUE(QFileInfo(path("taken")).isDir());
  EXPECT_FALSE(w.saveIndex("http://example.org/a.kvx"));
}

TEST_F(IndexWriter, WriteShotElementUsesTheCallersTag) {
  QByteArray text;
  // Auto-formatting is off by default and no document start is written, so the element is expected
  // alone, without line breaks or XML declaration.
  QXmlStreamWriter x(&text);
  qel::Shot s;
  s.position = qel::Point3f(1, 2, 3);
  writeShotElement(s, x, "qelCamera");
  EXPECT_EQ(text,
            "<qelCamera RotationMatrix=\"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 \" TranslationVector=\"-1 -2 -3 \" FocalMm=\"0\" "
            "CenterPx=\"0 0 \" LensDistortion=\"0 0 \" ViewportPx=\"0 0 \" PixelSizeMm=\"0 0 \"/>");
}

// Every field the format carries, through writer, reader, writer, reader.
TEST_F(IndexWriter, FullIndexRoundTripKeepsEveryField) {
  // Most float inputs below are binary fractions such as 3.5 or 0.125, so they can be compared
  // with plain equality after the trip through text.
  fotheranIndexWrite w;
  w.setModelFilename(path("mesh.ply"));
  w.setCameraSpeed(3.5f);
  w.setBackgroundColor(0.25f, 0.5f, 0.75f, 1);
  w.setSphereBackground({0.125f}, {SphereVertex{0.5f, 0.25f, 1, 0}});
  w.setLighting(true);
  // The folder "maps" is lost on saving; the reader then looks beside the index, hence
  // path("site.png") further down.
  w.setMapName("maps/site.png");
  // Values such as 4510123.257 have more digits than a float holds and no exact binary form, so
  // they pass only if writer and reader keep full double precision.
  const double transform[16] = {0.5, -0.25, 0, 4510123.257, 0.25, 0.5, 0, 5412345.125, 0, 0, 1, 123.456789, 0, 0, 0, 1};
  w.setFrameTransform(transform);
  w.setMetricOffset(512345.6789, 4509876.54321, 0.001);
  w.setMapCorners(1.5, 2.25, -3, 1000000.5, 2000000.25, 7);
  qel::Shot start;
  start.intrinsics.FocalMm = 20;
  // Needed for the start camera to be written; with pixel size 0 the checks of its position and
  // viewport would fail.
  start.intrinsics.PixelSizeMm = qel::Point2f(0.25f, 0.25f);
  start.intrinsics.ViewportPx = qel::Point2i(100, 50);
  start.position = qel::Point3f(0, 1, 5);
  w.setStartCamera(start);
  // n doubles as the thumbnail bar value, so both "bottom" and "top" are covered.
  for (int n = 0; n < 2; ++n) {
    ImageCollection c;
    c.setName(QStringLiteral("collection %1").arg(n));
    c.setThumbnailBar(n);
    c.setShotColor(0.5f, 0.25f, 0.125f, 1);
    c.setFrameletsScale(1.5f);
    c.setProjectionReliability(0.75f);
    QStringList maps, thumbs, lon, lat, alt, time;
    QVector<qel::Shot> shots;
    QVector<float> depths;
    for (int i = 0; i < 3; ++i) {
      maps << path("img") + QString::number(i) + ".jpg";
      thumbs << path("thumbnails/img") + QString::number(i) + ".jpg";
      lon << QStringLiteral("E %1d 30m 15.25s").arg(i);
      lat << QStringLiteral("N %1d").arg(i);
      alt << QStringLiteral(" %1.00m").arg(i);
      time << QStringLiteral("2010:01:0%1 03:04:05").arg(i);
      qel::Shot s;
      s.position = qel::Point3f(i + 0.5f, -2.25f, 3);
      // Opposite signs across the diagonal reveal a rotation matrix that comes back transposed.
      s.rotation(0, 1) = 0.5f;
      s.rotation(1, 0) = -0.5f;
      s.intrinsics.FocalMm = 1234.5f;
      s.intrinsics.ViewportPx = qel::Point2i(2591, 1943);
      s.intrinsics.CenterPx = qel::Point2f(1295.5f, 971.5f);
      s.intrinsics.PixelSizeMm = qel::Point2f(1, 1);
      s.intrinsics.distortion[0] = 0.125f;
      s.intrinsics.distortion[1] = -0.0625f;
      shots << s;
      depths << 10.5f + float(i);
    }
    c.setColormaps(maps);
    c.setThumbnails(thumbs);
    c.setLongitudes(lon);
    c.setLatitudes(lat);
    c.setAltitudes(alt);
    c.setTimes(time);
    c.setShots(shots);
    c.setDepths(depths);
    // Different from the 1, 2, 3 filled in by default, so lost values cannot pass unnoticed.
    c.setSemantics({7, 8, 9});
    // A cycle of three is not its own inverse, so mixing up position and storage index gives wrong
    // results.
    c.setOrder({1, 2, 0});
    w.addCollection(c);
  }
  ASSERT_TRUE(w.saveIndex(path("first.kvx")));
  fotheranIndexRead r;
  std::vector<QString> reports;
  // Collects the reader's complaints, so a parse that returns true but reports something still
  // fails the test.
  QObject::connect(&r, &fotheranIndexRead::error, [&](const QString&, const QString& m) { reports.push_back(m); });
  ASSERT_TRUE(r.parseIndexFile("first.kvx", dir_.path()));
  EXPECT_TRUE(reports.empty());

  EXPECT_EQ(r.modelFilename(), path("mesh.ply"));
  EXPECT_EQ(r.cameraSpeed, 3.5f);
  EXPECT_EQ(r.backgroundMode, fotheranIndex::SphereBackground);
  EXPECT_EQ(r.backgroundColor[2], 0.75f);
  ASSERT_EQ(r.sphereVertices.size(), 1);
  EXPECT_EQ(r.sphereVertices[0].height, 0.125f);
  EXPECT_EQ(r.sphereVertices[0].g, 0.25f);
  EXPECT_TRUE(r.lighting);
  EXPECT_EQ(r.mapName(), path("site.png"));
  double t[16];
  r.frameTransform(t);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(t[i], transform[i]) << i;
  EXPECT_EQ(r.metricOffset(), qel::Point3d(512345.6789, 4509876.54321, 0.001));
  EXPECT_EQ(r.mapBottomCorner(), qel::Point3d(1.5, 2.25, -3));
  EXPECT_EQ(r.mapTopCorner(), qel::Point3d(1000000.5, 2000000.25, 7));
  EXPECT_EQ(r.startCamera.position, start.position);
  EXPECT_EQ(r.startCamera.intrinsics.ViewportPx, start.intrinsics.ViewportPx);
  ASSERT_EQ(r.collectionCount(), 2);
  for (int n = 0; n < 2; ++n) {
    const ImageCollection& in = w.collections[n];
    const ImageCollection& out = *r.collection(n);
    EXPECT_EQ(out.name, in.name);
    EXPECT_EQ(out.thumbnailBar, n);
    EXPECT_EQ(out.frameletsScale, 1.5f);
    EXPECT_EQ(out.projectionReliability, 0.75f);
    // Compares the whole array bit by bit, although the file carries three colour values.
    EXPECT_EQ(std::memcmp(out.shotColor, in.shotColor, sizeof in.shotColor), 0);
    // Written in position order: storage index p now holds position p.
    for (int p = 0; p < 3; ++p) {
      // Position 0 maps to k = 1, so the first sem read back must be 8. The image() check needs no
      // k, as it takes a position on both sides.
      const int k = in.order[p];
      EXPECT_EQ(out.image(p), in.image(p));
      EXPECT_EQ(out.order[p], p);
      EXPECT_EQ(out.thumbnails[p], in.thumbnails[k]);
      EXPECT_EQ(out.longitudes[p], in.longitudes[k]);
      EXPECT_EQ(out.latitudes[p], in.latitudes[k]);
      EXPECT_EQ(out.altitudes[p], in.altitudes[k]);
      EXPECT_EQ(out.times[p], in.times[k]);
      EXPECT_EQ(out.sems[p], in.sems[k]);
      EXPECT_EQ(out.depths[p], in.depths[k]);
      // No projectables were set; with three cameras for three images the completion marks them
      // all "true".
      EXPECT_EQ(out.projectables[p], "true");
      const qel::Shot& a = in.shots[k];
      const qel::Shot& b = out.shots[p];
      EXPECT_EQ(b.position, a.position);
      EXPECT_EQ(b.rotation, a.rotation);
      EXPECT_EQ(b.intrinsics.FocalMm, a.intrinsics.FocalMm);
      EXPECT_EQ(b.intrinsics.ViewportPx, a.intrinsics.ViewportPx);
      EXPECT_EQ(b.intrinsics.CenterPx, a.intrinsics.CenterPx);
      EXPECT_EQ(b.intrinsics.PixelSizeMm, a.intrinsics.PixelSizeMm);
      EXPECT_EQ(b.intrinsics.distortion[0], a.intrinsics.distortion[0]);
      EXPECT_EQ(b.intrinsics.distortion[1], a.intrinsics.distortion[1]);
    }
  }

  // A second generation written from what was read is the same file.
  fotheranIndexWrite again;
  // Reader and writer are both derived from fotheranIndex, so the shared base part is assigned by
  // an explicit call.
  again.fotheranIndex::operator=(r);
  // The reader returns full paths here; saving strips them to "./" and the file name again.
  again.setModelFilename(r.modelFilename());
  again.setMapName(r.mapName());
  ASSERT_TRUE(again.saveIndex(path("second.kvx")));
  // Equal bytes are possible because the first save already put the shots in position order, so
  // the second one writes them in the same sequence.
  EXPECT_EQ(contents(path("second.kvx")), contents(path("first.kvx")));
}

}  // namespace
