/*
 * Feeds small XML documents to the index reader and checks both the records it stores and the
 * exact reports it emits. The helpers shot(), collection() and scene() nest into one document,
 * Reader::parse() hands it over under a chosen location, and the error signal fills
 * Reader::reports in order of emission. Expected reports are built from the full message wording,
 * so rewording a message in the reader breaks these tests. Because sceneSettings belongs to the
 * whole process, the checks on it come after the parse they concern and before the next one.
 */
#include "kvxindex/fotheran_index_read.h"

#include "kvxindex/scene_settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using Report = std::pair<QString, QString>;
using Reports = std::vector<Report>;

// A reader whose reports are collected.
struct Reader {
  // The signal runs the lambda directly during the parse, so reports is complete as soon as the
  // parse returns. The lambda holds this, so a Reader has to stay at the address where it was
  // built.
  Reader() {
    QObject::connect(&reader, &fotheranIndexRead::error,
                     [this](const QString& heading, const QString& message) { reports.push_back({heading, message}); });
  }
  // parseIndex() frees the buffer itself, so the bytes are copied into a fresh new[] block instead
  // of passing the QByteArray's own storage. The copy has no terminating zero: the size alone
  // marks the end. An empty text gives a zero-length array, which new[] allows. With the default
  // location, "./x" resolves to "/data/site/x".
  bool parse(const QByteArray& text, const QString& location = QStringLiteral("/data/site/index.kvx")) {
    char* data = new char[size_t(text.size())];
    std::memcpy(data, text.constData(), size_t(text.size()));
    return reader.parseIndex(data, text.size(), location);
  }
  fotheranIndexRead reader;
  Reports reports;
};

// The blank that ends RotationMatrix is deliberate input: sixteen numbers followed by a blank must
// still be accepted. Other tests rely on these values, such as the translation 1 2 3 that is read
// as position (-1, -2, -3).
const char* const kCamera =
    "<QELCamera TranslationVector=\"1 2 3\" RotationMatrix=\"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 \" FocalMm=\"35\" "
    "ViewportPx=\"640 480\" CenterPx=\"320.5 240.5\" PixelSizeMm=\"1 1\" LensDistortion=\"0.1 0.2\"/>";

// The id runs through the values so that a stored record can be traced to its shot: id 2 gives sem
// 12, img2.jpg and time t2. extra lands inside the opening tag and camera between the tags. These
// two are filled in by one two-argument arg() call, so a percent sign in the first can't be taken
// for the place of the second.
QByteArray shot(int id, const char* extra = "", const char* camera = kCamera) {
  return QStringLiteral("<shot id=\"%1\" sem=\"%2\" colormap=\"./img%1.jpg\" thumbnail=\"./thumbs/img%1.jpg\" "
                        "projectable=\"true\" depth=\"2.5\" longitude=\"E 1d\" latitude=\"N 2d\" altitude=\"3 m\" "
                        "time=\"t%1\" %3>%4</shot>")
      .arg(id)
      .arg(id + 10)
      .arg(QLatin1String(extra), QLatin1String(camera))
      .toUtf8();
}

// Passing attributes replaces the whole default, so a caller that sets one has to repeat
// thumbnailBar and shotColor, both mandatory. The rows for missing attributes make use of this by
// leaving one out.
QByteArray collection(const QByteArray& shots, const char* attributes = "thumbnailBar=\"top\" shotColor=\"0.5 0.25 1 \"") {
  return QByteArray("<collection ") + attributes + ">" + shots + "</collection>";
}

QByteArray scene(const QByteArray& body) { return "<?xml version=\"1.0\"?>\n<scene>" + body + "</scene>"; }

// Shared by every way a document can fail before its elements are read. Its heading differs from
// that of wrongFormat() by the word "index", so the two aren't interchangeable.
const Report kParseFailure{"Wrong file format", "Failed to parse index file!"};
Report wrongFormat(const QString& message) { return {QStringLiteral("Wrong index file format"), message}; }
// Also expected when an attribute is present but too short, such as a RotationMatrix of 15
// numbers.
Report missing(const char* attribute, const char* tag) {
  return wrongFormat(QStringLiteral("Expected \"%1\" attribute in tag \"%2\"!").arg(QLatin1String(attribute), QLatin1String(tag)));
}
Report expectedTag(const char* expected, const char* found) {
  return wrongFormat(QStringLiteral("Expected \"%1\" tag, but found \"%2\"!").arg(QLatin1String(expected), QLatin1String(found)));
}

// A report doesn't imply a false result. A shot without sem ends the reading and its collection
// isn't stored, whereas a shot without time is reported, the result stays true and the collection
// is kept. A collection finished before a later failure also stays: the row with "foo" returns
// false and still counts 1.
TEST(IndexReader, ReportsEachProblemWithHeadingAndMessage) {
  const QByteArray transform = "transform=\"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\"";
  struct Case {
    const char* name;
    QByteArray document;
    bool result;
    // The complete list in order of emission. The StartCam row needs the same report twice, and
    // the frame row its four reports in exactly this order.
    Reports reports;
    int collections;
  } cases[] = {
      {"no bytes", "", false, {kParseFailure}, 0},
      {"plain text", "hello", false, {kParseFailure}, 0},
      {"unclosed", "<scene><collection>", false, {kParseFailure}, 0},
      {"root index", "<index/>", false, {expectedTag("scene|GridwellProject", "index")}, 0},
      {"empty scene", scene(""), true, {}, 0},
      {"unknown child after a collection", scene(collection(shot(0)) + "<foo/>"), false,
       {wrongFormat("Unknown tag: \"foo\"!")}, 1},
      {"prefixed child of the scene", scene("<x:foo/>"), false, {wrongFormat("Unknown tag: \"x:foo\"!")}, 0},
      {"prefixed attribute of a shot", scene(collection(shot(0, "xsi:note=\"n\""))), true, {}, 1},
      {"text in the scene", scene("words"), false, {wrongFormat("Unknown tag: \"\"!")}, 0},
      {"collection child", scene(collection(shot(0) + "<shoot/>")), false, {expectedTag("shot", "shoot")}, 0},
      {"collection without thumbnailBar", scene(collection(shot(0), "shotColor=\"1 1 1\"")), false,
       {missing("thumbnailBar", "collection")}, 0},
      {"collection without shotColor", scene(collection(shot(0), "thumbnailBar=\"top\"")), false,
       {missing("shotColor", "collection")}, 0},
      {"shot without sem", scene(collection("<shot id=\"0\"/>")), false, {missing("sem", "shot")}, 0},
      {"shot without time", scene(collection(shot(0).replace("time=\"t0\"", ""))), true, {missing("time", "shot")}, 1},
      {"camera without FocalMm", scene(collection(shot(0, "", "<QELCamera TranslationVector=\"1 2 3\" "
                                                              "RotationMatrix=\"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\"/>"))),
       true, {missing("FocalMm", "QELCamera")}, 1},
      {"rotation of 15 numbers", scene(collection(shot(0, "", "<QELCamera TranslationVector=\"1 2 3\" "
                                                              "RotationMatrix=\"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0\"/>"))),
       true, {missing("RotationMatrix", "QELCamera")}, 1},
      {"short shotFrame", scene(collection(shot(0), "thumbnailBar=\"top\" shotColor=\"1 1 1\" shotFrame=\"1 0 0\"")), true,
       {missing("shotFrame", "collection")}, 1},
      {"background cube", scene("<background rgb=\"1 1 1\"><cube/></background>"), false, {expectedTag("sphere", "cube")}, 0},
      {"sphere child", scene("<background rgb=\"1 1 1\"><sphere><vertex/><edge/></sphere></background>"), false,
       {expectedTag("vertex", "edge")}, 0},
      {"background without rgb", scene("<background/>"), false, {missing("rgb", "background")}, 0},
      {"camera child", scene("<camera><lens/></camera>"), false, {wrongFormat("Unknown tag: \"lens\"!")}, 0},
      {"start camera reported twice", scene("<camera><StartCam/></camera>"), true,
       {missing("TranslationVector", "StartCam"), missing("TranslationVector", "StartCam")}, 0},
      {"frame with only transform", scene("<frame " + transform + "/>"), true,
       {missing("metric_offset", "frame"), missing("map_name", "frame"), missing("map_bottom_corner", "frame"),
        missing("map_top_corner", "frame")}, 0},
      {"frame of 15 numbers", scene("<frame transform=\"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0\"/>"), false,
       {missing("transform", "frame")}, 0},
      {"model without filename", scene("<model/>"), false, {missing("filename", "model")}, 0},
      {"lighting without enabled", scene("<lighting/>"), false, {missing("enabled", "lighting")}, 0},
  };
  // A new Reader for each row, because a second parse adds to what the first one stored. The
  // checks don't abort the loop, so one run shows all failing rows by name.
  for (const Case& c : cases) {
    Reader r;
    EXPECT_EQ(r.parse(c.document), c.result) << c.name;
    EXPECT_EQ(r.reports, c.reports) << c.name;
    EXPECT_EQ(r.reader.collectionCount(), c.collections) << c.name;
  }
}

// The shots are written in the order 2, 0, 1, so that positions in the file and ids differ and a
// mix-up of the two shows.
TEST(IndexReader, StoresTheShotsOfACollection) {
  Reader r;
  ASSERT_TRUE(r.parse(scene(collection(shot(2) + shot(0) + shot(1), "name=\"street\" thumbnailBar=\"top\" "
                                                                     "shotColor=\" 0.5 0.25 1\" frameletsScale=\"2\""))));
  ImageCollection* c = r.reader.collection(0);
  EXPECT_EQ(c->name, "street");
  EXPECT_EQ(c->thumbnailBar, 1);
  // Untrimmed runs: the leading blank makes the first field empty.
  EXPECT_EQ(c->shotColor[0], 0);
  // " 0.5 0.25 1" splits into an empty field, 0.5, 0.25 and 1, so each number sits one element
  // further on than its place in the text.
  EXPECT_EQ(c->shotColor[1], 0.5f);
  EXPECT_EQ(c->shotColor[3], 1);
  EXPECT_EQ(c->frameletsScale, 2);
  // The document doesn't give this value, so 1 is what remains when it is left out.
  EXPECT_EQ(c->projectionReliability, 1);
  // order leads from the rank of an id to the position in the file: id 0 stands at position 1, id
  // 1 at 2 and id 2 at 0. image(0) goes through it and finds img0, while colormaps[0] is the first
  // shot in the file, img2.
  EXPECT_EQ(c->order, (QVector<int>{1, 2, 0}));
  EXPECT_EQ(c->image(0), "/data/site/img0.jpg");
  EXPECT_EQ(c->colormaps[0], "/data/site/img2.jpg");
  EXPECT_EQ(c->thumbnails[0], "/data/site/thumbs/img2.jpg");
  EXPECT_EQ(c->sems, (QVector<int>{12, 10, 11}));
  EXPECT_EQ(c->times, (QStringList{"t2", "t0", "t1"}));
  EXPECT_EQ(c->longitudes[0], "E 1d");
  EXPECT_EQ(c->depth(1), 2.5f);
  const qel::Shot* s = c->shot(0);
  // The position is the negated TranslationVector: 1 2 3 becomes (-1, -2, -3).
  EXPECT_EQ(s->position, qel::Point3f(-1, -2, -3));
  EXPECT_EQ(s->intrinsics.CenterPx, qel::Point2f(320.5f, 240.5f));
  EXPECT_EQ(s->intrinsics.ViewportPx, qel::Point2i(640, 480));
  EXPECT_EQ(s->intrinsics.distortion[1], 0.2f);
}

// The lists of a collection run in parallel, so a shot that isn't projectable must still take up
// an entry in each. Dropping it would shift the later cameras onto the wrong images.
TEST(IndexReader, ShotsThatAreNotProjectableKeepTheirPlace) {
  Reader r;
  // Only the flag changes; the camera element stays complete. The zero focal length and position
  // checked below therefore come from the flag and not from missing data.
  QByteArray second = shot(1).replace("projectable=\"true\"", "projectable=\"false\"");
  QByteArray third = shot(2).replace("depth=\"2.5\"", "depth=\"nan\"");
  ASSERT_TRUE(r.parse(scene(collection(shot(0) + second + third + shot(3)))));
  const ImageCollection* c = r.reader.collection(0);
  // The sizes are asserted first because the checks below index up to element 3.
  ASSERT_EQ(c->shots.size(), 4);
  ASSERT_EQ(c->depths.size(), 4);
  EXPECT_EQ(c->projectables, (QStringList{"true", "false", "true", "true"}));
  EXPECT_EQ(c->shots[1].intrinsics.FocalMm, 0);
  EXPECT_EQ(c->shots[1].position, qel::Point3f(0, 0, 0));
  // NaN compares unequal even to itself, so EXPECT_EQ can't be used here. The shot with this depth
  // remains projectable.
  EXPECT_TRUE(std::isnan(c->depths[2]));
  EXPECT_EQ(c->shots[3].intrinsics.FocalMm, 35);  // the fourth camera stays with the fourth image
  EXPECT_EQ(c->sems[1], 11);
}

TEST(IndexReader, IdsThatAreNoPermutationKeepTheFileOrder) {
  // One list for each way to miss a permutation of 0 to n-1: a duplicate (0, 0, 1), a gap (0, 5)
  // and a negative id (-1, 0). Used as positions, 5 and -1 would point outside the lists.
  for (const QByteArray& shots : {shot(0) + shot(0) + shot(1), shot(0) + shot(5), shot(-1) + shot(0)}) {
    Reader r;
    ASSERT_TRUE(r.parse(scene(collection(shots))));
    const ImageCollection* c = r.reader.collection(0);
    QVector<int> identity;
    for (int i = 0; i < c->size(); ++i) identity << i;
    EXPECT_EQ(c->order, identity);
  }
}

TEST(IndexReader, ShotFrameMovesTheCamerasOnce) {
  Reader r;
  // Scale 2 and a translation of (10, 0, 0).
  ASSERT_TRUE(r.parse(scene(collection(
      shot(0), "thumbnailBar=\"bottom\" shotColor=\"1 1 1\" shotFrame=\"2 0 0 10  0 2 0 0 0 0 2 0 0 0 0 1\""))));
  const ImageCollection* c = r.reader.collection(0);
  // The position (-1, -2, -3) times 2 plus (10, 0, 0) gives (8, -4, -6).
  EXPECT_EQ(c->shots[0].position, qel::Point3f(8, -4, -6));
  EXPECT_EQ(c->shots[0].rotation(0, 0), 1);
  // The scale doesn't enter the rotation part, which stays 1, but appears inverted as 1/2 in the
  // last element.
  EXPECT_EQ(c->shots[0].rotation(3, 3), 0.5f);
  // The frame is reset once it has been applied. Otherwise a later user of shotFrame would move
  // the cameras again, taking x from 8 to 26.
  EXPECT_TRUE(c->shotFrameIsIdentity());
}

// Reads one document with each kind of scene element except a collection. Several values are
// checked twice, in the index and in sceneSettings, because the reader has to write both.
TEST(IndexReader, SceneElementsFillTheIndexAndTheSceneSettings) {
  Reader r;
  ASSERT_TRUE(r.parse(
      "<scene upDir=\"0 0 1\">"
      "<model filename=\"./mesh.ply\"/>"
      "<camera><physic speed=\"2.5\"/><StartCam TranslationVector=\"0 0 -5\" RotationMatrix=\"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\" "
      "FocalMm=\"20\" ViewportPx=\"100 50\" CenterPx=\"50 25\" PixelSizeMm=\"0.1 0.1\" LensDistortion=\"0 0\"/></camera>"
      "<frame transform=\"1 0 0 4510123.25  0 1 0 0 0 0 1 0 0 0 0 1\" metric_offset=\" 1.5  2 3 \" map_name=\"./map.png\" "
      "map_bottom_corner=\"1 2 3\" map_top_corner=\"4 5 6\"/>"
      "<background rgb=\"0.1 0.2 0.3\"><sphere><vertex rgb=\"1 0 0\" height=\"0.5\"/><vertex/></sphere></background>"
      "<lighting enabled=\"true\"/></scene>",
      QStringLiteral("http://example.org/sets/a/index.kvx")));
  EXPECT_TRUE(r.reports.empty());
  const fotheranIndexRead& x = r.reader;
  // For an address the path is simply appended to the base, so the "./" remains; for a local
  // folder it is removed.
  EXPECT_EQ(x.modelFilename(), "http://example.org/sets/a/./mesh.ply");
  EXPECT_EQ(x.mapName(), "http://example.org/sets/a/./map.png");
  EXPECT_EQ(x.upDir[2], 1);
  // No forward direction is given in the document; with upDir 0 0 1 its third component comes out
  // as -1.
  EXPECT_EQ(x.forwardDir[2], -1);
  EXPECT_EQ(x.cameraSpeed, 2.5f);
  EXPECT_EQ(sceneSettings.cameraSpeed, 2.5f);
  EXPECT_EQ(x.startCamera.position, qel::Point3f(0, 0, 5));
  EXPECT_EQ(sceneSettings.startCamera.intrinsics.FocalMm, 20);
  double t[16];
  x.frameTransform(t);
  // Guards the double precision of the transform. Near 4.5 million, neighbouring floats are 0.5
  // apart, so a detour through float would lose the .25.
  EXPECT_EQ(t[3], 4510123.25);
  // The leading blank and the double blank are ignored here, unlike in shotColor, where a leading
  // blank produces an empty first field.
  EXPECT_EQ(x.metricOffset()[0], 1.5);
  EXPECT_EQ(x.mapTopCorner()[2], 6);
  EXPECT_EQ(x.mapBottomCorner()[0], 1);
  EXPECT_EQ(x.backgroundMode, fotheranIndex::SphereBackground);
  EXPECT_EQ(sceneSettings.backgroundMode, SceneSettings::SphereBackground);
  // The second vertex has no attributes and still counts.
  ASSERT_EQ(x.sphereVertices.size(), 2);
  EXPECT_EQ(x.sphereVertices[0].height, 0.5f);
  EXPECT_EQ(sceneSettings.sphereVertices.size(), 2);
  EXPECT_EQ(x.backgroundColor[2], 0.3f);
  // rgb supplies three numbers; the fourth component is filled with 1.
  EXPECT_EQ(sceneSettings.backgroundColor[3], 1);
  EXPECT_TRUE(x.lighting);

  // A second reader overwrites the process-wide background mode that the first one left as a
  // sphere.
  Reader plane;
  ASSERT_TRUE(plane.parse(scene("<background rgb=\"1 1 1\"><orthoPlane/></background><lighting enabled=\"True\"/>")));
  EXPECT_EQ(plane.reader.backgroundMode, fotheranIndex::OrthoPlaneBackground);
  EXPECT_EQ(sceneSettings.backgroundMode, SceneSettings::OrthoPlaneBackground);
  // The comparison with "true" is case-sensitive, so "True" doesn't switch the lighting on.
  EXPECT_FALSE(plane.reader.lighting);
}

// The rows cover both kinds of base. An absolute path stays as it is even under an http base, and
// drive letters and leading double backslashes count as absolute too. A relative path without "./"
// and an empty path both give "unrecognized source".
TEST(IndexReader, ResolvesPathsAgainstTheIndexLocation) {
  struct Case {
    const char* location;
    const char* path;
    const char* resolved;
  } cases[] = {
      {"http://host/dir/a.kvx", "./img.jpg", "http://host/dir/./img.jpg"},
      {"http://host/dir/a.kvx", "/abs/img.jpg", "/abs/img.jpg"},
      {"/data/site/a.kvx", "./img.jpg", "/data/site/img.jpg"},
      {"/data/site/a.kvx", "./sub/img.jpg", "/data/site/sub/img.jpg"},
      {"/data/site/a.kvx", "img/p.jpg", "unrecognized source"},
      {"/data/site/a.kvx", "", "unrecognized source"},
      {"/data/site/a.kvx", "/other/p.jpg", "/other/p.jpg"},
      {"/data/site/a.kvx", "\\\\server\\p.jpg", "\\\\server\\p.jpg"},
      {"/data/site/a.kvx", "C:/photos/p.jpg", "C:/photos/p.jpg"},
      {"/data/site/a.kvx", "http://cdn/p.jpg", "http://cdn/p.jpg"},
  };
  for (const Case& c : cases) {
    Reader r;
    // An empty scene is enough, since the base for relative paths comes from the location and not
    // from the content.
    ASSERT_TRUE(r.parse(scene(""), QString::fromLatin1(c.location)));
    EXPECT_EQ(r.reader.resolveSourcePath(QString::fromLatin1(c.path)), c.resolved) << c.location << " " << c.path;
  }
}

TEST(IndexReader, IndexFileIsOpenedInItsFolderWhateverTheWorkingDirectory) {
  QTemporaryDir dir;
  // The folder has to exist first: opening a QFile for writing doesn't create it.
  QDir(dir.path()).mkdir("sets");
  QFile file(dir.filePath("sets/a.kvx"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(scene(collection(shot(0)) + "<model filename=\"./m.ply\"/>"));
  // Closing flushes the buffered bytes; without it the reader could find an empty or partial file.
  file.close();
  const QString elsewhere = QDir::currentPath();
  Reader r;
  ASSERT_TRUE(r.reader.parseIndexFile(QStringLiteral("a.kvx"), dir.filePath("sets")));
  // Catches an implementation that changes into the folder to open the file and doesn't return.
  EXPECT_EQ(QDir::currentPath(), elsewhere);
  EXPECT_EQ(r.reader.collection(0)->colormaps[0], QDir(dir.path()).absoluteFilePath("sets/img0.jpg"));
  EXPECT_EQ(r.reader.modelFilename(), QDir(dir.path()).absoluteFilePath("sets/m.ply"));

  // A file that can't be opened gives false without a report, whereas one that opens but can't be
  // parsed, as below, gives false with one.
  Reader none;
  EXPECT_FALSE(none.reader.parseIndexFile(QStringLiteral("missing.kvx"), dir.path()));
  EXPECT_TRUE(none.reports.empty());

  QFile bad(dir.filePath("bad.kvx"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("<scene>");
  bad.close();
  Reader broken;
  EXPECT_FALSE(broken.reader.parseIndexFile(QStringLiteral("bad.kvx"), dir.path()));
  EXPECT_EQ(broken.reports, Reports{kParseFailure});
}

// Enters through readRoot(), where no location is parsed: the folder is passed directly, without a
// trailing slash.
TEST(IndexReader, ReadsADomDocumentAgainstAFolder) {
  QDomDocument document;
  ASSERT_TRUE(document.setContent(scene(collection(shot(1) + shot(0)))));
  Reader r;
  ASSERT_TRUE(r.reader.readRoot(document, QStringLiteral("/data/other")));
  EXPECT_EQ(r.reader.collection(0)->image(0), "/data/other/img0.jpg");
  EXPECT_EQ(r.reader.collection(0)->order, (QVector<int>{1, 0}));
  Reader empty;
  // A default-constructed document has no root element, which counts as a parse failure and is
  // reported like one.
  EXPECT_FALSE(empty.reader.readRoot(QDomDocument(), QStringLiteral("/data")));
  EXPECT_EQ(empty.reports, Reports{kParseFailure});
}

// A project supplies far less than an index, so much of what is checked here is filled in by the
// reader: depth 1000, sems counted from 1, file order, and thumbnails equal to the images. The
// second raster has no camera at all and still gets its entry.
TEST(IndexReader, GridwellProjectBecomesOneCollection) {
  Reader r;
  ASSERT_TRUE(r.parse("<GridwellProject><MeshGroup><GWMesh filename=\"./mesh.ply\"/></MeshGroup>"
                      "<RasterGroup><GWRaster><QELCamera FocalMm=\"12\"/><Plane fileName=\"./a.jpg\"/></GWRaster>"
                      "<GWRaster><Plane fileName=\"./b.jpg\"/></GWRaster></RasterGroup></GridwellProject>",
                      QStringLiteral("/data/p/project.gwp")));
  ASSERT_EQ(r.reader.collectionCount(), 1);
  const ImageCollection* c = r.reader.collection(0);
  EXPECT_EQ(c->colormaps, (QStringList{"/data/p/a.jpg", "/data/p/b.jpg"}));
  EXPECT_EQ(c->thumbnails, c->colormaps);
  EXPECT_EQ(c->depths, (QVector<float>{1000, 1000}));
  EXPECT_EQ(c->sems, (QVector<int>{1, 2}));
  EXPECT_EQ(c->order, (QVector<int>{0, 1}));
  // The raster's camera has nothing but FocalMm and the value is still kept. A shot camera in an
  // index would fall back to the default shot when an attribute is missing.
  EXPECT_EQ(c->shots[0].intrinsics.FocalMm, 12);
  EXPECT_EQ(c->shotColor[0], 0.9f);
  EXPECT_EQ(r.reader.modelFilename(), "/data/p/mesh.ply");
  EXPECT_EQ(r.reader.backgroundMode, fotheranIndex::OrthoPlaneBackground);
}

// Recursing once per level over 100000 levels could exhaust the stack and take the whole test
// program down, so the depth must be refused beforehand.
TEST(IndexReader, DeeplyNestedDocumentIsRefusedNotRecursed) {
  QByteArray deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  // All elements are closed, so the document is well-formed and only its depth can cause the
  // failure. Had it been read, the report would name the unexpected root tag "a" instead.
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  Reader r;
  EXPECT_FALSE(r.parse(deep));
  EXPECT_EQ(r.reports, Reports{kParseFailure});
}

// Only the end of the name decides: "./scene.nxs.ply" contains the suffix but isn't such a model.
TEST(IndexReader, ModelIsNxsWhateverTheSuffixCase) {
  const struct {
    const char* model;
    bool nxs;
  } cases[] = {{"./scene.NXS", true}, {"./scene.nxs", true}, {"./scene.ply", false}, {"./scene.nxs.ply", false}};
  for (const auto& c : cases) {
    Reader r;
    ASSERT_TRUE(r.parse(scene(QByteArray("<model filename=\"") + c.model + "\"/>"))) << c.model;
    EXPECT_EQ(r.reader.modelIsNxs(), c.nxs) << c.model;
  }
}

}  // namespace
