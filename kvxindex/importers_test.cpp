/*
 * Runs the importers for Gridwell, Bundler and Vesk data on small inputs written in the tests
 * themselves. The fixture stores the bytes in a temporary directory and hands back a path, which
 * the reader under test then opens. Besides the values of well-formed input, the tests pin down
 * what comes back for short, malformed or absent files, and which parts of the output stay empty.
 * The last test takes camera intrinsics from the size of a JPEG file.
 */
#include "kvxindex/bundler_importer.h"
#include "kvxindex/fotheran_index_write.h"
#include "kvxindex/gridwell_project.h"
#include "kvxindex/test_jpeg.h"
#include "kvxindex/vesk_importer.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamWriter>

#include <cstring>

namespace {

class Importers : public ::testing::Test {
 protected:
  // The file is closed when f goes out of scope, so the bytes are on disk before a reader opens
  // the path. EXPECT is used because ASSERT needs a function that returns void.
  QString file(const char* name, const QByteArray& bytes) {
    const QString path = dir_.filePath(QLatin1String(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }
  QTemporaryDir dir_;
};

TEST_F(Importers, GridwellProjectListsRastersAndMeshes) {
  const QString path = file("p.gwp",
                            "<AnyRoot>"
                            "<RasterGroup>"
                            "<GWRaster><QELCamera TranslationVector=\"1 2 3 1\" "
                            "RotationMatrix=\"0  1 0 0 -1 0 0 0 0 0 1 0 0 0 0 1\" FocalMm=\"35\" ViewportPx=\"640 480\" "
                            "CenterPx=\"320.5 240.5\" PixelSizeMm=\"0.01 0.01\" LensDistortion=\"0.5 0.25\"/>"
                            "<Plane fileName=\"a.jpg\"/></GWRaster>"
                            "<GWRaster><Plane filename=\"lower-case.jpg\"/></GWRaster>"
                            "</RasterGroup>"
                            "<MeshGroup><GWMesh filename=\"m1.ply\"/><GWMesh/><GWMesh filename=\"m3.ply\"/></MeshGroup>"
                            "<MeshGroup><GWMesh filename=\"m4.ply\"/></MeshGroup>"
                            "</AnyRoot>");
  QVector<qel::Shot> shots;
  QStringList images, models;
  ASSERT_TRUE(readGridwellProject(path, &shots, &images, &models));
  // The second raster has no camera, yet it still yields a shot, which keeps shots and images in
  // step.
  ASSERT_EQ(shots.size(), 2);
  // Attribute names are case-sensitive: "filename" on a Plane is not "fileName", so the second
  // name is empty.
  EXPECT_EQ(images, (QStringList{"a.jpg", ""}));
  // The mesh without a name ends the first group, so m3.ply is left out, while m4.ply comes from
  // the next group.
  EXPECT_EQ(models, (QStringList{"m1.ply", "m4.ply"}));
  const qel::Shot& s = shots[0];
  // The text holds the translation 1 2 3; the shot stores the position, which has the opposite
  // sign.
  EXPECT_EQ(s.position, qel::Point3f(-1, -2, -3));
  // The sixteen numbers fill the matrix row by row: the second is (0, 1) and the fifth is (1, 0).
  EXPECT_EQ(s.rotation(0, 1), 1);
  EXPECT_EQ(s.rotation(1, 0), -1);
  EXPECT_EQ(s.intrinsics.FocalMm, 35);
  EXPECT_EQ(s.intrinsics.ViewportPx, qel::Point2i(640, 480));
  EXPECT_EQ(s.intrinsics.CenterPx, qel::Point2f(320.5f, 240.5f));  // decimals, as the index reader reads them
  EXPECT_EQ(s.intrinsics.distortion[1], 0.25f);
  EXPECT_EQ(shots[1].rotation, qel::Matrix44f::Identity());
  EXPECT_EQ(shots[1].intrinsics.FocalMm, 0);

  EXPECT_FALSE(readGridwellProject(dir_.filePath("none.gwp"), &shots, &images, &models));
  EXPECT_FALSE(readGridwellProject(file("bad.gwp", "<a><b></a>"), &shots, &images, &models));
  // The two failed reads above appended nothing.
  EXPECT_EQ(shots.size(), 2);
}

TEST_F(Importers, ShotTextOfTheTableReadsBack) {
  qel::Shot s;
  // These values are exact in binary and short in decimal, so the round trip can be compared for
  // equality.
  s.position = qel::Point3f(0.5f, -2, 1e6f);
  s.intrinsics.FocalMm = 1234.5f;
  s.intrinsics.CenterPx = qel::Point2f(1295.5f, 971.5f);
  s.intrinsics.ViewportPx = qel::Point2i(2591, 1943);
  QByteArray text;
  QXmlStreamWriter writer(&text);
  writeShotElement(s, writer, "qelCamera");
  qel::Shot back;
  ASSERT_TRUE(readShotFromString(text, &back));
  EXPECT_EQ(back.position, s.position);
  EXPECT_EQ(back.intrinsics.CenterPx, s.intrinsics.CenterPx);
  EXPECT_EQ(back.intrinsics.ViewportPx, s.intrinsics.ViewportPx);
  EXPECT_FALSE(readShotFromString("<qelCamera", &back));

  QDomDocument document;
  ASSERT_TRUE(document.setContent(text));
  qel::Shot fromDom;
  EXPECT_TRUE(readShotFromDom(document.documentElement(), &fromDom));
  EXPECT_EQ(fromDom.intrinsics.FocalMm, 1234.5f);
}

TEST_F(Importers, BundlerCamerasFromTheFile) {
  const QByteArray header = "# Bundle file v0.3\r\n2 5\r\n";
  // A camera takes five lines: focal length with two distortion terms, three rotation rows, then
  // the translation. The records use different line endings, so both are covered.
  const QByteArray records =
      "1000 0.1 -0.01\r\n1 0 0\r\n0 1 0\r\n0 0 1\r\n1 2 3\r\n"
      "800 0 0\n1 0 0\n0 -1 0\n0 0 -1\n0 0 5\n"
      "1 2 3\n";  // the points are not read
  QVector<qel::Shot> shots;
  BundlerImporter importer;
  ASSERT_TRUE(importer.readBundlerFile(file("b.out", header + records), &shots));
  ASSERT_EQ(shots.size(), 2);
  EXPECT_EQ(shots[0].position, qel::Point3f(-1, -2, -3));
  EXPECT_EQ(shots[0].intrinsics.FocalMm, 1000);
  EXPECT_EQ(shots[0].intrinsics.distortion[0], 0.1f);
  EXPECT_EQ(shots[0].intrinsics.distortion[1], -0.01f);
  // The camera records carry no image size, so the viewport stays zero until it is set from the
  // photograph.
  EXPECT_EQ(shots[0].intrinsics.ViewportPx, qel::Point2i(0, 0));
  // The position is minus the transposed rotation times the translation: with rows (1, 0, 0), (0,
  // -1, 0), (0, 0, -1) and translation (0, 0, 5), z is -(-1 * 5) = 5.
  EXPECT_EQ(shots[1].position, qel::Point3f(0, 0, 5));
  EXPECT_EQ(shots[1].rotation(1, 1), -1);
  // The 3x3 rotation of the file is placed in a 4x4 matrix, whose last corner has to be 1.
  EXPECT_EQ(shots[1].rotation(3, 3), 1);

  // The short file announces three cameras but breaks off in the second, so one complete shot is
  // kept. A count of -1 still yields one shot.
  struct Case {
    const char* name;
    QByteArray bytes;
    int shots;
  } cases[] = {
      {"trailing blank on line 1", "# Bundle file v0.3 \n1 0\n1 0 0\n1 0 0\n0 1 0\n0 0 1\n0 0 0\n", 0},
      {"n = 0", "# Bundle file v0.3\n0 0\n", 0},
      {"short file", "# Bundle file v0.3\n3 0\n1 0 0\n1 0 0\n0 1 0\n0 0 1\n0 0 0\n2 0 0\n1 0", 1},
      {"negative n", "# Bundle file v0.3\n-1 0\n1 0 0\n1 0 0\n0 1 0\n0 0 1\n0 0 0\n", 1},
      {"long lines", "# Bundle file v0.3\n1 0\n" + QByteArray(300, '7') + "\n1 0 0\n0 1 0\n0 0 1\n0 0 0\n", 1},
      {"empty", "", 0},
  };
  for (const Case& c : cases) {
    QVector<qel::Shot> got;
    // The return value says whether at least one shot was read, so a valid header with n = 0 gives
    // false.
    EXPECT_EQ(importer.readBundlerFile(file("c.out", c.bytes), &got), c.shots > 0) << c.name;
    EXPECT_EQ(got.size(), c.shots) << c.name;
  }
  QVector<qel::Shot> none;
  EXPECT_FALSE(importer.readBundlerFile(dir_.filePath("missing.out"), &none));
}

TEST_F(Importers, BundlerImageListTakesTheFirstWord) {
  BundlerImporter importer;
  QStringList names;
  ASSERT_TRUE(importer.readImageList(file("list.txt", "IMG_1.jpg 0 1234.5\r\n IMG_2.jpg\r\n"), &names, 3));
  // The list gets exactly the three entries asked for. The second line starts with a blank, so its
  // first word is empty, and the missing third line gives an empty name too.
  EXPECT_EQ(names, (QStringList{"IMG_1.jpg", "", ""}));
  QStringList none;
  EXPECT_FALSE(importer.readImageList(dir_.filePath("missing.txt"), &none, 2));
  EXPECT_FALSE(importer.readImageList(file("empty.txt", ""), &none, 0));
}

TEST_F(Importers, VeskProjectsWithImagesAreRefused) {
  // An img element inside images makes the reader return false; an images element without one is
  // accepted.
  struct Case {
    const char* name;
    QByteArray bytes;
    bool result;
  } cases[] = {
      {"no images", "<VeskProject><settings/></VeskProject>", true},
      {"images without img", "<VeskProject><images><note/></images></VeskProject>", true},
      {"an img", "<VeskProject><images><img src=\"a.jpg\"/></images></VeskProject>", false},
      {"other root", "<Project/>", false},
      {"malformed", "<VeskProject>", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    VeskImporter importer;
    char* data = new char[size_t(c.bytes.size())];
    std::memcpy(data, c.bytes.constData(), size_t(c.bytes.size()));
    EXPECT_EQ(importer.readVeskProject(data, c.bytes.size()), c.result) << c.name;
    // Both lists stay empty in all cases, including those that return true.
    EXPECT_TRUE(importer.shots.isEmpty());
    EXPECT_TRUE(importer.imageNames.isEmpty());
  }
}

TEST_F(Importers, IntrinsicsFromTheImageSize) {
  const QString path = dir_.filePath("p.jpg");
  testjpeg::writeFile(path.toStdString(), testjpeg::jpeg("", 640, 480));
  qel::Shot s;
  s.intrinsics.FocalMm = 9;
  EXPECT_TRUE(setIntrinsicsFromImage(&s, path));
  EXPECT_EQ(s.intrinsics.ViewportPx, qel::Point2i(640, 480));
  EXPECT_EQ(s.intrinsics.CenterPx, qel::Point2f(320, 240));
  EXPECT_EQ(s.intrinsics.PixelSizeMm, qel::Point2f(1, 1));
  // The focal length set beforehand survives, as the image size says nothing about it.
  EXPECT_EQ(s.intrinsics.FocalMm, 9);
  testjpeg::writeFile(path.toStdString(), testjpeg::jpeg("", 1297, 971));
  EXPECT_TRUE(setIntrinsicsFromImage(&s, path));
  // Odd sizes need a fractional centre: 1297 / 2 = 648.5, where integer division would give 648.
  EXPECT_EQ(s.intrinsics.CenterPx, qel::Point2f(648.5f, 485.5f));

  // A missing photograph no longer ends the process: the viewport is zero.
  testing::internal::CaptureStderr();
  // The result is still true for a missing file; the zero viewport and the message on stderr are
  // what tell the caller.
  EXPECT_TRUE(setIntrinsicsFromImage(&s, dir_.filePath("missing.jpg")));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("No such file"), std::string::npos);
  EXPECT_EQ(s.intrinsics.ViewportPx, qel::Point2i(0, 0));
}

}  // namespace
