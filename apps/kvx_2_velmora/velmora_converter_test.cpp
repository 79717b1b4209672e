/*
 * Tests the conversion in two layers: the text and number helpers are run over tables of inputs,
 * while whole runs work on real index and JPEG files in a temporary folder and have their camera
 * files compared byte for byte with fixed texts. Small builders make the index XML and the images,
 * and Site keeps the start folder apart from the image folder so that mixing them up shows. The
 * last test launches the built program, because it checks the working directory, console output
 * and process exit. An exit code of 1 is expected on success too, so the files written are what
 * tells the outcomes apart.
 */
#include "apps/kvx_2_velmora/velmora_converter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <string>

namespace {

// Sets just the values that rescaling changes. Position and rotation stay as qel::Shot builds
// them, so tests using this should not depend on them.
qel::Shot camera(int width, int height, float focal, float cx, float cy) {
  qel::Shot shot;
  shot.intrinsics.ViewportPx[0] = width;
  shot.intrinsics.ViewportPx[1] = height;
  shot.intrinsics.FocalMm = focal;
  shot.intrinsics.CenterPx[0] = cx;
  shot.intrinsics.CenterPx[1] = cy;
  return shot;
}

// As std::string: a failure prints the text, not its bytes.
std::string readAll(const QString& path) {
  QFile file(path);
  // A file that cannot be opened gives a text no camera file contains, so a comparison fails with
  // a clear reason and is not mistaken for an empty file.
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "<missing>";
}

// A failed ASSERT_TRUE returns from this helper only, which is why it is void; the calling test is
// marked failed but carries on.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // The destructor closes and flushes the file on return, so the converter or a script can read it
  // straight away.
  file.write(bytes);
}

// The picture is plain grey because only its width reaches a camera file. The heights used by the
// tests do not match the cameras' aspect ratio, which shows that the height is taken from the
// camera.
void writeImage(const QString& path, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::gray);
  ASSERT_TRUE(image.save(path, "JPG")) << path.toStdString();
}

// One shot element of an index; colormap is relative to the index folder.
QByteArray shotElement(int id, const QString& colormap, const char* cameraAttributes) {
  // The pixel size and distortion differ on purpose from the 1 1 and 0 0 that a camera file
  // states, so copying them through would break the golden comparison. The id is filled in first
  // and the two texts together afterwards, so a percent sign in a file name is not taken for a
  // placeholder.
  return QStringLiteral("<shot id=\"%1\" sem=\"0\" colormap=\"./%2\" thumbnail=\"./t%1.jpg\" projectable=\"true\" "
                        "depth=\"1\"><QELCamera %3 PixelSizeMm=\"0.01 0.01\" LensDistortion=\"0.5 0.25\"/></shot>")
      .arg(id)
      .arg(colormap.toHtmlEscaped(), QLatin1String(cameraAttributes))
      .toUtf8();
}

// Wraps the shots in a single collection. Empty input gives a collection without shots, which is
// the "no image" case.
QByteArray indexText(const QByteArray& shots) {
  return "<?xml version=\"1.0\"?>\n<scene><collection thumbnailBar=\"bottom\" shotColor=\"1 1 1\">" + shots + "</collection></scene>";
}

// With the 200 pixel image the scale is 200 / 100 = 2: height 75 becomes 150, focal length 120
// becomes 240 and centre 50 37.5 becomes 100 75. The very small and very large rotation values
// exercise the %g format: 123456789 must come out with six digits, as 1.23457e+08.
const char* const kCameraA =
    "TranslationVector=\"1 -2.5 3\" RotationMatrix=\"1 0 0 0 0 0.1 -0.25 0 0 1e-07 123456789 0 0 0 0 1\" "
    "FocalMm=\"120\" ViewportPx=\"100 75\" CenterPx=\"50 37.5\"";
const char* const kCameraB =
    "TranslationVector=\"0 0 0\" RotationMatrix=\"0 1 0 0 -1 0 0 0 0 0 1 0 0 0 0 1\" "
    "FocalMm=\"500.5\" ViewportPx=\"600 400\" CenterPx=\"300.25 200\"";

// The blank before the first line break and the missing line break at the end belong to the
// expected bytes. The translation keeps the signs of the index although the writer negates the
// position, so reading has to negate it as well.
const std::string kGoldenA =
    "<GWRaster label=\"a.jpg\"> \n"
    "<QELCamera TranslationVector=\"1 -2.5 3 1\" LensDistortion=\"0 0\" ViewportPx=\"200 150\" "
    "PixelSizeMm=\"1 1\" CenterPx=\"100 75\" FocalMm=\"240\" "
    "RotationMatrix=\"1 0 0 0 0 0.1 -0.25 0 0 1e-07 1.23457e+08 0 0 0 0 1\" />\n"
    "<Plane semantic=\"\" filename=\"a.jpg\"/>\n"
    "</GWRaster>";
// The label is cut at the first dot, so IMG.0001.jpg is called IMG.jpg here while its camera file
// keeps the full name, IMG.0001.xml. A position of plus zero would print as -0 once negated, so
// the zeros of the translation check the sign too.
const std::string kGoldenB =
    "<GWRaster label=\"IMG.jpg\"> \n"
    "<QELCamera TranslationVector=\"0 0 0 1\" LensDistortion=\"0 0\" ViewportPx=\"300 200\" "
    "PixelSizeMm=\"1 1\" CenterPx=\"150.125 100\" FocalMm=\"250.25\" "
    "RotationMatrix=\"0 1 0 0 -1 0 0 0 0 0 1 0 0 0 0 1\" />\n"
    "<Plane semantic=\"\" filename=\"IMG.jpg\"/>\n"
    "</GWRaster>";

// A start folder (where sift.bat may sit) and an image folder with the index.
struct Site {
  Site() {
    QDir(root.path()).mkpath(QStringLiteral("start"));
    QDir(root.path()).mkpath(QStringLiteral("images"));
  }
  QString start() const { return root.filePath(QStringLiteral("start")); }
  QString images() const { return root.filePath(QStringLiteral("images")); }
  QString image(const QString& name) const { return QDir(images()).filePath(name); }
  // The index goes into the image folder because shotElement() writes the colormap relative to the
  // index.
  QString writeIndex(const QByteArray& shots, const QString& name = QStringLiteral("scene.kvx")) const {
    const QString path = image(name);
    writeFile(path, indexText(shots));
    return path;
  }
  // Puts a program name in front, since the converter counts it and wants exactly two arguments.
  // The start folder is passed explicitly, so the test's own working directory plays no part.
  int run(const QStringList& arguments) const {
    return runKvxToVelmora(QStringList{QStringLiteral("kvx_2_velmora")} + arguments, start());
  }
  // Removes the whole tree with the Site, so no test sees files left by another.
  QTemporaryDir root;
};

TEST(VelmoraCamera, RescalesToTheImageWidth) {
  struct Case {
    const char* name;
    qel::Shot shot;
    float width;
    int viewportWidth, viewportHeight;
    float focal, cx, cy;
  } cases[] = {
      {"doubled", camera(1000, 750, 1200, 500, 375), 2000, 2000, 1500, 2400, 1000, 750},
      // Only the width comes from the image: the aspect ratio stays the camera's.
      {"other aspect", camera(400, 300, 100, 200, 150), 600, 600, 450, 150, 300, 225},
      {"height truncated", camera(3, 2, 3, 1, 1), 4, 4, 2, 4, 4.0f / 3, 4.0f / 3},
      {"image not read", camera(1000, 750, 1200, 500, 375), 0, 0, 0, 0, 0, 0},
      {"camera without viewport", camera(0, 0, 0, 0, 0), 640, 640, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const qel::Camera out = rescaledShot(c.shot, c.width).intrinsics;
    EXPECT_EQ(out.ViewportPx[0], c.viewportWidth) << c.name;
    // In the "height truncated" case the scale is 4 / 3 and the height 2 * 4 / 3 = 2.67, which
    // must give 2; rounding would give 3. A viewport width of 0 makes the scale 0 instead of
    // dividing by it, yet the image width is still stored.
    EXPECT_EQ(out.ViewportPx[1], c.viewportHeight) << c.name;
    EXPECT_FLOAT_EQ(out.FocalMm, c.focal) << c.name;
    EXPECT_FLOAT_EQ(out.CenterPx[0], c.cx) << c.name;
    EXPECT_FLOAT_EQ(out.CenterPx[1], c.cy) << c.name;
  }
}

TEST(VelmoraCamera, NamesTheFileAndLabelAfterTheImage) {
  struct Case {
    const char* image;
    const char* xml;
    const char* label;
  } cases[] = {
      {"/d/a.jpg", "/d/a.xml", "a.jpg"},
      {"/d/IMG.0001.jpg", "/d/IMG.0001.xml", "IMG.jpg"},
      {"/d.jpg/x.jpg/a.jpg", "/d.jpg/x.jpg/a.xml", "a.jpg"},
      {"/d/a.jpg.jpg", "/d/a.xml.xml", "a.jpg"},
      // No ".jpg" in small letters: the image itself must not be the target.
      {"/d.jpg/A.JPG", "/d.jpg/A.JPG.xml", "A.jpg"},
      {"/d/b.png", "/d/b.png.xml", "b.jpg"},
      {"/d/noext", "/d/noext.xml", "noext.jpg"},
      {"C:\\photos\\c.jpg", "C:\\photos\\c.xml", "c.jpg"},
  };
  for (const Case& c : cases) {
    // Each ".jpg" in the file name is replaced, so a.jpg.jpg gives a.xml.xml, but folder names
    // containing it stay as they are.
    EXPECT_EQ(velmoraXmlPath(QString::fromUtf8(c.image)), QString::fromUtf8(c.xml)) << c.image;
    // A name without a dot is kept whole: indexOf() returns -1 and left(-1) returns the entire
    // string.
    EXPECT_EQ(velmoraLabel(QString::fromUtf8(c.image)), QString::fromUtf8(c.label)) << c.image;
  }
}

TEST(VelmoraCamera, EscapesMarkupInTheLabel) {
  const QString text = velmoraCameraXml(QStringLiteral("a\"b<c&.jpg"), camera(1, 1, 1, 0, 0));
  EXPECT_TRUE(text.startsWith(QStringLiteral("<GWRaster label=\"a&quot;b&lt;c&amp;.jpg\"> \n")));
  // The name appears in two attributes, and both need the escaping.
  EXPECT_TRUE(text.contains(QStringLiteral("filename=\"a&quot;b&lt;c&amp;.jpg\"/>")));
}

TEST(VelmoraCamera, ScriptPathIsRelativeToTheImageFolder) {
  struct Case {
    const char* start;
    const char* images;
    const char* argument;
  } cases[] = {
      {"/w/start", "/w/images", "../start/sift.bat"},
      {"/w/images", "/w/images", "./sift.bat"},
      {"/w/images/-x", "/w/images", "./-x/sift.bat"},
      {"/w", "/w/a/b", "../../sift.bat"},
  };
  // The folders need not exist, as the path is worked out from the names alone. The "-x" case
  // shows why "./" is put in front: the shell would read a leading dash as an option.
  for (const Case& c : cases)
    EXPECT_EQ(siftScriptArgument(QLatin1String(c.start), QLatin1String(c.images)), QLatin1String(c.argument))
        << c.start;
}

TEST(VelmoraConverter, WritesOneCameraFilePerImage) {
  Site site;
  writeImage(site.image(QStringLiteral("a.jpg")), 200, 100);
  writeImage(site.image(QStringLiteral("IMG.0001.jpg")), 300, 150);
  const QString index =
      site.writeIndex(shotElement(0, QStringLiteral("a.jpg"), kCameraA) + shotElement(1, QStringLiteral("IMG.0001.jpg"), kCameraB));
  EXPECT_EQ(site.run({index}), 1);
  EXPECT_EQ(readAll(site.image(QStringLiteral("a.xml"))), kGoldenA);
  EXPECT_EQ(readAll(site.image(QStringLiteral("IMG.0001.xml"))), kGoldenB);

  // A second run truncates and rewrites; a missing image states width 0.
  writeFile(site.image(QStringLiteral("a.xml")), QByteArray(4000, 'x'));
  ASSERT_TRUE(QFile::remove(site.image(QStringLiteral("IMG.0001.jpg"))));
  EXPECT_EQ(site.run({index}), 1);
  // The 4000 filler bytes are longer than the camera text, so without truncation a tail of x would
  // remain here.
  EXPECT_EQ(readAll(site.image(QStringLiteral("a.xml"))), kGoldenA);
  // A missing photo is not skipped: its width reads as 0, which makes the scale and all scaled
  // values 0.
  const std::string missing = readAll(site.image(QStringLiteral("IMG.0001.xml")));
  EXPECT_NE(missing.find("ViewportPx=\"0 0\" PixelSizeMm=\"1 1\" CenterPx=\"0 0\" FocalMm=\"0\" "), std::string::npos) << missing;
}

TEST(VelmoraConverter, EachFileCarriesTheCameraOfItsOwnImage) {
  Site site;
  writeImage(site.image(QStringLiteral("a.jpg")), 200, 100);
  writeImage(site.image(QStringLiteral("IMG.0001.jpg")), 300, 150);
  // Shown in the order IMG.0001 then a: the order vector is no identity.
  const QString index =
      site.writeIndex(shotElement(1, QStringLiteral("a.jpg"), kCameraA) + shotElement(0, QStringLiteral("IMG.0001.jpg"), kCameraB));
  // Position 0 shows the second element stored. Image widths and cameras both differ, so pairing a
  // photo with the other one's camera changes the numbers in both files.
  site.run({index});
  EXPECT_EQ(readAll(site.image(QStringLiteral("a.xml"))), kGoldenA);
  EXPECT_EQ(readAll(site.image(QStringLiteral("IMG.0001.xml"))), kGoldenB);
}

TEST(VelmoraConverter, WritesNothingWithoutAUsableIndex) {
  Site site;
  writeImage(site.image(QStringLiteral("a.jpg")), 200, 100);
  const QByteArray shots = shotElement(0, QStringLiteral("a.jpg"), kCameraA);
  const QString valid = site.writeIndex(shots);
  const QString upper = site.writeIndex(shots, QStringLiteral("upper.KVX"));
  // Contains ".kvx" without ending in it, so a mere search for the suffix would wrongly accept it.
  const QString backup = site.writeIndex(shots, QStringLiteral("scene.kvx.bak"));
  const QString broken = site.image(QStringLiteral("broken.kvx"));
  writeFile(broken, "<scene><collection>");
  const QString empty = site.image(QStringLiteral("empty.kvx"));
  // Well-formed but without a collection; the next index has a collection with no shots. The
  // converter tests these two conditions separately.
  writeFile(empty, "<scene></scene>");
  const QString noShots = site.image(QStringLiteral("noshots.kvx"));
  writeFile(noShots, indexText(""));

  struct Case {
    const char* name;
    QStringList arguments;
    bool writes;
  } cases[] = {
      {"no arguments", {}, false},
      {"two arguments", {valid, valid}, false},
      {"missing file", {site.image(QStringLiteral("none.kvx"))}, false},
      {"other suffix", {backup}, false},
      {"a folder", {site.images()}, false},
      {"not XML", {broken}, false},
      {"no collection", {empty}, false},
      {"no image", {noShots}, false},
      {"upper-case suffix", {upper}, true},
      {"valid", {valid}, true},
  };
  const QString xml = site.image(QStringLiteral("a.xml"));
  for (const Case& c : cases) {
    // Each case starts without the file, or one written by an earlier case would count as output.
    QFile::remove(xml);
    EXPECT_EQ(site.run(c.arguments), 1) << c.name;
    EXPECT_EQ(QFile::exists(xml), c.writes) << c.name;
  }
}

TEST(VelmoraProgram, RunsTheStartFolderScriptInTheImageFolderFirst) {
  Site site;
  writeImage(site.image(QStringLiteral("a.jpg")), 200, 100);
  const QString index = site.writeIndex(shotElement(0, QStringLiteral("a.jpg"), kCameraA));
  // The script records where it ran and whether a camera file existed yet.
  writeFile(QDir(site.start()).filePath(QStringLiteral("sift.bat")),
            "pwd > ran.txt\n[ -e a.xml ] && echo early >> ran.txt\necho ' script'\nexit 7\n");

  QProcess program;
  // The program takes its start folder from the working directory, and that is where it looks for
  // sift.bat.
  program.setWorkingDirectory(site.start());
  program.start(QStringLiteral(MAROVANE_BIN_DIR "/kvx_2_velmora"), {index});
  ASSERT_TRUE(program.waitForFinished(60000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  // The script ends with 7, which must not become the program's own exit code.
  EXPECT_EQ(program.exitCode(), 1);
  // The path comes first, without a line end, then what the script prints.
  EXPECT_EQ(program.readAllStandardOutput(), index.toLocal8Bit() + " script\n");
  // The exact match also proves the order: had a.xml existed when the script ran, a second line,
  // "early", would follow. The canonical path allows for a temporary folder reached through a
  // symbolic link.
  EXPECT_EQ(readAll(site.image(QStringLiteral("ran.txt"))), QDir(site.images()).canonicalPath().toStdString() + "\n");
  EXPECT_EQ(readAll(site.image(QStringLiteral("a.xml"))), kGoldenA);

  // No script: the files are written all the same. No argument: usage.
  QFile::remove(QDir(site.start()).filePath(QStringLiteral("sift.bat")));
  QFile::remove(site.image(QStringLiteral("a.xml")));
  program.start(QStringLiteral(MAROVANE_BIN_DIR "/kvx_2_velmora"), {index});
  ASSERT_TRUE(program.waitForFinished(60000));
  EXPECT_EQ(program.exitCode(), 1);
  EXPECT_EQ(readAll(site.image(QStringLiteral("a.xml"))), kGoldenA);

  program.start(QStringLiteral(MAROVANE_BIN_DIR "/kvx_2_velmora"), QStringList());
  ASSERT_TRUE(program.waitForFinished(60000));
  EXPECT_EQ(program.exitCode(), 1);
  // The argument count is checked before the path is echoed, and the usage text goes to standard
  // error, so standard output stays empty.
  EXPECT_EQ(program.readAllStandardOutput(), QByteArray());
  EXPECT_TRUE(program.readAllStandardError().contains("kvx_2_velmora takes the kvx  filename"));
}

}  // namespace
