/*
 * Checks how a reconstructed model is moved into another frame: by point pairs, GPS positions, an
 * explicit similarity, a turn about X, or levelling of the camera plane. A solving call first
 * stores a transform in the model's geo member; ApplyGeoRegistration then moves points, cameras
 * and pair model points by it and leaves the identity behind, so the order is solve, then apply.
 * The GPS tests send known camera centres through a known similarity and convert them to latitude
 * and longitude, which gives the solver's answer something exact to be compared with. Messages are
 * checked through the fixture's log, which is reset where an earlier phase could already have
 * satisfied the check.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "marovane/features/geometry/rotation_helpers.h"
#include "marovane/sfm/estimators/geodetic.h"
#include "marovane/sfm/geo/gps_list.h"
#include "marovane/sfm/io/io_test_support.h"
#include "marovane/sfm/io/number_text.h"
#include "marovane/sfm/testing/sfm_test_scene.h"
#include "platform/random.h"

namespace marovane {
namespace {

constexpr double kOrigin[3] = {0, 0, 0};

double Distance(const double* a, const double* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// A rotation of the given angle about a fixed oblique axis.
void ObliqueRotation(double degrees, double* R) {
  // The axis is not of unit length (its squares add up to 0.9961). Dividing by n makes the
  // vector's length equal the angle in radians, as the axis-angle form requires.
  double axis[3] = {0.3, -0.5, 0.81};
  const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  const double a = degrees * 3.14159265358979323846 / 180;
  for (double& v : axis) v *= a / n;
  AxisAngleToRotation(axis, R);
}

// A model of the synthetic scene with every point seen by all its cameras.
struct GeoScene {
  // The scene is declared before the model, so it is built first and destroyed last. The model
  // goes on using the scene's parameters and images: tests change them after construction and the
  // GPS registration sees the new values.
  SfmTestScene scene;
  std::unique_ptr<SfmModel> model;
  explicit GeoScene(int cameras, int pointCount = 20) : scene(cameras, pointCount) {
    // These paths supply the names, such as IMG_3, that GPS list lines are matched against once
    // folder and extension are dropped.
    for (int i = 0; i < cameras; ++i) scene.images[i]->SetPath("/photos/IMG_" + std::to_string(i) + ".JPG");
    model = scene.NewModel();
    std::vector<int> all;
    for (int i = 0; i < cameras; ++i) all.push_back(i);
    scene.AddCameras(*model, all, 64);
    for (int j = 0; j < pointCount; ++j) scene.AddTrack(*model, j, all);
  }
  // Gives x, y and z as three consecutive doubles inside the model, not a copy. A transform
  // changes what the pointer shows, so a value needed for comparison must be saved beforehand.
  const double* Point(int p) const { return &model->points[p].x; }
};

class GeoTest : public ::testing::Test {
 protected:
  // Reseeding before each test keeps its random draws independent of which tests ran earlier.
  void SetUp() override { platform::SeedRand15(7); }
  TestFolder folder;
  LogLines log;
};

TEST_F(GeoTest, TwoPairsGiveTheScale) {
  GeoScene s(3);
  GeoRegistration& geo = s.model->geo;
  geo.pairs.push_back({{0, 0, 0}, {100, 100, 100}});
  // The model points are 2 apart and the targets 10 apart, so the scale is 10 / 2 = 5. Two pairs
  // set state 1, which fixes the scale alone.
  geo.pairs.push_back({{2, 0, 0}, {100, 110, 100}});
  geo.SolveFromPairs();
  EXPECT_EQ(geo.state, 1);
  EXPECT_DOUBLE_EQ(geo.scale, 5);
  const double before = Distance(s.Point(1), s.Point(2));
  s.model->ApplyGeoRegistration();
  EXPECT_TRUE(log.Has("NOTE: scaling the 3D reconstruction"));
  EXPECT_NEAR(Distance(geo.pairs[0].model, geo.pairs[1].model), 10, 1e-12);
  EXPECT_NEAR(Distance(s.Point(1), s.Point(2)), 5 * before, 1e-12);
  // The transform is the identity again: a second application changes nothing.
  EXPECT_EQ(geo.scale, 1);
  s.model->ApplyGeoRegistration();
  EXPECT_NEAR(Distance(geo.pairs[0].model, geo.pairs[1].model), 10, 1e-12);

  // A zero distance leaves no transform.
  geo.pairs[1] = geo.pairs[0];
  // Both pairs now coincide, so both distances are 0 and no ratio exists. State falls back to 0,
  // and applying then reports an error instead of moving the model.
  geo.SolveFromPairs();
  EXPECT_EQ(geo.state, 0);
  log.Reset();
  s.model->ApplyGeoRegistration();
  EXPECT_TRUE(log.Has("ERROR: not enough point coordinates"));
  std::string text;
  EXPECT_EQ(geo.FormatLastPairTarget(text), 2);
  EXPECT_EQ(text, "0 0 0");
}

TEST_F(GeoTest, MirroredTargetsAreSolvedExactly) {
  GeoScene s(3);
  GeoRegistration& geo = s.model->geo;
  const double model[3][3] = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
  // The targets are the model points with x negated, which is a reflection. Three points always
  // lie in one plane, though, so a proper rotation with a translation can reach the same targets
  // exactly; a fourth point off that plane would break this.
  for (const auto& m : model) geo.pairs.push_back({{m[0], m[1], m[2]}, {-m[0], m[1], m[2]}});
  geo.SolveFromPairs();
  ASSERT_EQ(geo.state, 2);
  for (const GeoPointPair& pair : geo.pairs) {
    double Y[3];
    geo.Transform(pair.model, Y);
    EXPECT_LT(Distance(Y, pair.target), 1e-9);
  }
  EXPECT_TRUE(log.Has("3 pairs of 3D points for transformation"));
  s.model->ApplyGeoRegistration();
  EXPECT_TRUE(log.Has("[Transformed points] [User coordinates]\r\n"));
  // The first model point (1, 0, 0) must land on (-1, 0, 0). The log shows the transformed point
  // with four decimals and the user's target in short form, hence the two different patterns.
  EXPECT_TRUE(log.Has("\n-1.0000 0.0000 ")) << log.text();
  EXPECT_TRUE(log.Has("\t-1 0 0\r\n")) << log.text();
  // The transform is now the identity and the pairs' model points lie in
  // the new frame: the last pair's target comes out.
  std::string text;
  EXPECT_EQ(geo.FormatLastPairTarget(text), 3);
  double shown[3];
  // The text is parsed back and compared by distance because the solved transform carries rounding
  // error, which an exact string comparison would reject.
  ASSERT_EQ(std::sscanf(text.c_str(), "%lf %lf %lf", &shown[0], &shown[1], &shown[2]), 3) << text;
  EXPECT_LT(Distance(shown, geo.pairs[2].target), 1e-6) << text;
}

TEST_F(GeoTest, SimilarityMovesEverythingTogether) {
  GeoScene s(4);
  s.model->dense.positions = {{1, 2, 3}};
  s.model->dense.normals = {{0, 0, 1}};
  s.model->dense.colours = {{1, 2, 3}};
  s.model->dense.sizes = {0.5f};
  s.model->geo.pairs.push_back({{1, 2, 3}, {9, 9, 9}});
  double before[2];
  s.model->cameras[2].Project(s.Point(5), before);
  double R[9];
  ObliqueRotation(40, R);
  const double t[3] = {10, -4, 2};
  EXPECT_EQ(s.model->ApplySimilarity(3, R, t), 1);
  // Every camera still sees every point where it did.
  double after[2];
  s.model->cameras[2].Project(s.Point(5), after);
  // Points and camera move together, so camera-space coordinates are only multiplied by the scale
  // of 3, and that factor cancels in the perspective division.
  EXPECT_NEAR(after[0], before[0], 1e-9);
  EXPECT_NEAR(after[1], before[1], 1e-9);
  const double X[3] = {1, 2, 3};
  double Y[3];
  for (int r = 0; r < 3; ++r) Y[r] = 3 * (R[3 * r] * X[0] + R[3 * r + 1] * X[1] + R[3 * r + 2] * X[2]) + t[r];
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(s.model->dense.positions[0][k], Y[k], 1e-5);
    EXPECT_NEAR(s.model->geo.pairs[0].model[k], Y[k], 1e-12);
    // A normal is rotated but neither scaled nor shifted. Turning (0, 0, 1) picks out the third
    // column of R, whose entries are R[2], R[5] and R[8].
    EXPECT_NEAR(s.model->dense.normals[0][k], R[3 * k + 2], 1e-6);
  }
  // Targets already belong to the destination frame, so only the model side of a pair moves. Point
  // sizes are lengths and take the scale: 0.5 * 3 = 1.5.
  EXPECT_EQ(s.model->geo.pairs[0].target[0], 9);
  EXPECT_FLOAT_EQ(s.model->dense.sizes[0], 1.5f);
}

TEST_F(GeoTest, RotateAboutXKeepsDistances) {
  for (int degrees : {45, 90, 180, 270}) {
    GeoScene s(3);
    // The coordinates are copied because the rotation overwrites the point in place.
    const double a[3] = {s.Point(1)[0], s.Point(1)[1], s.Point(1)[2]};
    const double distance = Distance(s.Point(1), s.Point(7));
    log.Reset();
    s.model->RotateAboutX(degrees);
    EXPECT_TRUE(log.Has("Rotate around X-axis by " + std::to_string(degrees) + " degrees\r\n"));
    EXPECT_NEAR(Distance(s.Point(1), s.Point(7)), distance, 1e-12);
    const double r = degrees * 3.14159265358979323846 / 180;
    EXPECT_NEAR(s.Point(1)[0], a[0], 1e-15);
    // At 90 degrees this sends (y, z) to (-z, y), which fixes the direction of turn as well as its
    // size.
    EXPECT_NEAR(s.Point(1)[1], std::cos(r) * a[1] - std::sin(r) * a[2], 1e-12) << degrees;
    EXPECT_NEAR(s.Point(1)[2], std::sin(r) * a[1] + std::cos(r) * a[2], 1e-12) << degrees;
  }
  SfmTestScene scene(2, 0);
  auto empty = scene.NewModel();
  log.Reset();
  empty->RotateAboutX(90);
  // On an empty model the rotation returns without logging anything, whereas applying a
  // registration reports an error.
  EXPECT_EQ(log.text(), "");
  empty->ApplyGeoRegistration();
  EXPECT_TRUE(log.Has("ERROR : the current model is empty"));
}

// Writes a GPS list whose positions are the camera centres under a known
// similarity into earth-centred coordinates near Zurich.
struct GpsWorld {
  double s = 7.5, R[9], t[3];
  GpsWorld() {
    ObliqueRotation(120, R);
    geodetic_to_ecef(47.37, 8.54, 400, t, false);
  }
  void Target(const double* C, double* out) const {
    for (int r = 0; r < 3; ++r) out[r] = s * (R[3 * r] * C[0] + R[3 * r + 1] * C[1] + R[3 * r + 2] * C[2]) + t[r];
  }
  std::string Line(const std::string& name, const double* C) const {
    double T[3], lat, lon, alt;
    Target(C, T);
    ecef_to_geodetic(T[0], T[1], T[2], &lat, &lon, &alt);
    // A degree of latitude is about 111 km, so agreement within 1e-3 metres needs roughly 1e-8 of
    // a degree. Seventeen digits keep the text from limiting the result.
    return name + " " + NumberText(lat, 17) + " " + NumberText(lon, 17) + " " +
           NumberText(alt, 17) + "\r\n";
  }
};

TEST_F(GeoTest, GpsListRegistersTheModel) {
  GeoScene s(8);
  s.scene.params.gpsIgnoreExifAltitude = 0;
  const GpsWorld world;
  std::string list = "# a comment line\r\nnonsense\r\n";
  for (int i = 0; i < 8; ++i) {
    // Folders and extensions are dropped before the names are compared.
    const std::string name = i % 2 ? "C:\\walk\\IMG_" + std::to_string(i) + ".jpg" : "IMG_" + std::to_string(i);
    list += world.Line(name, s.scene.truth[i].C);
  }
  list += "IMG_99 1 2 3\r\nimg_1 1 2\r\n" + std::string(2000, 'x') + " 1 2\r\n";
  const std::string path = folder / "gps.txt";
  WriteFileBytes(path, list);
  // Ten entries are the eight camera lines plus IMG_99 and img_1, which shows that the altitude is
  // optional. The first two lines lack numbers after the name and the 2000-character name is too
  // long. IMG_99 and img_1 are read but do not add to the eight matches.
  EXPECT_EQ(ReadGpsList(path).size(), 10u);

  ASSERT_EQ(s.model->EstimateGpsRegistration(path.c_str()), 2);
  EXPECT_TRUE(log.Has("8 GPS coordinates are found in \r\n" + path + "\r\n+++++"));
  EXPECT_TRUE(log.Has("Mean = \t"));
  EXPECT_TRUE(s.model->geo.HasGpsTransform());
  EXPECT_NEAR(s.model->geo.scale, world.s, 1e-6);
  const double C[3] = {1, 2, 3};
  double expected[3], got[3];
  world.Target(C, expected);
  s.model->geo.Transform(C, got);
  EXPECT_LT(Distance(got, expected), 1e-3);

  s.model->ApplyGeoRegistration();
  EXPECT_TRUE(log.Has("NOTE: transformed to ECEF coordiante"));
  double target[3];
  world.Target(s.scene.truth[3].C, target);
  EXPECT_LT(Distance(s.model->cameras[3].C, target), 1e-3);
  // The centre is already in earth-centred coordinates here. The latitude and longitude output
  // must therefore still work after applying has reset the transform to the identity.
  s.model->geo.picked.push_back({s.model->cameras[3].C[0], s.model->cameras[3].C[1], s.model->cameras[3].C[2]});
  std::string text;
  EXPECT_EQ(s.model->geo.FormatPickedPoint(text), 1);
  EXPECT_NE(text.find(" -> LLA: "), std::string::npos) << text;
}

TEST_F(GeoTest, TooFewGpsPairsAreRefused) {
  GeoScene s(8);
  const GpsWorld world;
  struct Case {
    const char* what;
    int lines;
    const char* prefix;
  } cases[] = {{"no name matches", 8, "photo_"}, {"three matches", 3, "IMG_"}};
  for (const Case& c : cases) {
    std::string list;
    for (int i = 0; i < c.lines; ++i) list += world.Line(c.prefix + std::to_string(i), s.scene.truth[i].C);
    const std::string path = folder / "gps.txt";
    WriteFileBytes(path, list);
    log.Reset();
    EXPECT_EQ(s.model->EstimateGpsRegistration(path.c_str()), 0) << c.what;
    EXPECT_TRUE(log.Has("ERROR: Not enough GPS coordinates")) << c.what;
    // A refusal must leave no partial result behind: neither the GPS flag nor the pairs collected
    // so far.
    EXPECT_EQ(s.model->geo.fromGps, 0);
    EXPECT_TRUE(s.model->geo.pairs.empty());
  }
  EXPECT_EQ(s.model->EstimateGpsRegistration((folder / "missing.txt").c_str()), 0);
}

TEST_F(GeoTest, ExifPositionsAndIgnoredAltitude) {
  GeoScene s(8);
  s.scene.params.gpsIgnoreExifAltitude = 1;
  const GpsWorld world;
  for (int i = 0; i < 8; ++i) {
    double T[3];
    world.Target(s.scene.truth[i].C, T);
    ecef_to_geodetic(T[0], T[1], T[2], &s.scene.images[i]->latitude, &s.scene.images[i]->longitude,
                     &s.scene.images[i]->altitude);
    // The raised altitude would shift each target by 350 metres if it were used, so the comparison
    // with a position at altitude 0 below proves that it is ignored.
    s.scene.images[i]->altitude += 350;
  }
  s.scene.images[5]->latitude = 0;  // no position
  // A null path selects the positions stored with the images instead of a list file.
  EXPECT_EQ(s.model->EstimateGpsRegistration(nullptr), 2);
  EXPECT_TRUE(log.Has("param_gps_ignore_exif_altitude = 1"));
  EXPECT_TRUE(log.Has("7 GPS coordinates are found in EXIF"));
  EXPECT_TRUE(log.Has("Score = "));
  ASSERT_EQ(s.model->geo.pairs.size(), 7u);
  double flat[3];
  geodetic_to_ecef(s.scene.images[0]->latitude, s.scene.images[0]->longitude, 0, flat, false);
  EXPECT_EQ(Distance(s.model->geo.pairs[0].target, flat), 0);
}

TEST_F(GeoTest, GpsListReaderSurvivesAnyBytes) {
  struct Case {
    const char* what;
    std::string bytes;
    size_t entries;
  } cases[] = {
      {"empty", "", 0},
      {"binary", std::string("\0\xff\x01 1 2\n\0\0", 10), 1},
      {"no line end", "a 1 2", 1},
      {"numbers with trailing text", "a 1.5x 2.5 3\n", 0},  // as "%lf": the scan stops at the x
      {"altitude with trailing text", "a 1.5 2.5 3m\n", 1},
      {"one number", "a 1\n", 0},
      {"huge number", "a 1e999 2\n", 0},
      {"long name", std::string(1024, 'n') + " 1 2\n" + std::string(1023, 'n') + " 1 2\n", 1},
  };
  // The table pins the limits: a name of 1023 characters is accepted and one of 1024 is not, and a
  // number too large for a double drops its line. The binary case passes its length of 10
  // explicitly, since its zero bytes would otherwise end the string.
  for (const Case& c : cases) {
    const std::string path = folder / "g.txt";
    WriteFileBytes(path, c.bytes);
    EXPECT_EQ(ReadGpsList(path).size(), c.entries) << c.what;
  }
  WriteFileBytes(folder / "g.txt", "dir/a.b.jpg -1.5 +2 7\n");
  const auto one = ReadGpsList(folder / "g.txt");
  ASSERT_EQ(one.size(), 1u);
  // Only the last extension is removed, so inner dots stay part of the name.
  EXPECT_EQ(one[0].title, "a.b");
  EXPECT_EQ(one[0].latitude, -1.5);
  EXPECT_EQ(one[0].longitude, 2);
  EXPECT_EQ(one[0].altitude, 7);
}

TEST_F(GeoTest, GpsListIgnoresTheProcessLocale) {
  CommaDecimalLocale comma;
  if (!comma.ok()) GTEST_SKIP() << "no comma-decimal locale could be made";
  WriteFileBytes(folder / "g.txt", "a 47.25 8.5\n");
  const auto one = ReadGpsList(folder / "g.txt");
  ASSERT_EQ(one.size(), 1u);
  // A scan that followed the locale would stop at the point and read 47.
  EXPECT_EQ(one[0].latitude, 47.25);
}

// Camera centres on a circle in a tilted plane, cameras looking at the
// middle: levelling brings the plane to Y = 0.
TEST_F(GeoTest, OrientUprightLevelsTheCameraPlane) {
  GeoScene s(10);
  double R[9];
  ObliqueRotation(35, R);
  const double t[3] = {3, -2, 8};
  // The tilt, scale and shift take the camera circle off any level plane through the origin, so
  // levelling has to translate as well as rotate to reach Y = 0.
  s.model->ApplySimilarity(1.5, R, t);
  const double distance = Distance(s.Point(1), s.Point(2));
  EXPECT_EQ(s.model->OrientUpright(), 1);
  for (int image : s.model->cameraList) EXPECT_NEAR(s.model->cameras[image].C[1], 0, 1e-5) << image;
  EXPECT_NEAR(Distance(s.Point(1), s.Point(2)), distance, 1e-9);
  // The new Y axis lies on the side of the cameras' own y axes.
  double up = 0;
  // R[4] is the Y component of a camera's own y axis; the sum tells which of the plane's two
  // opposite normals was chosen as up.
  for (int image : s.model->cameraList) up += s.model->cameras[image].R[4];
  EXPECT_GT(up, 0);
}

TEST_F(GeoTest, OrientUprightWithoutAPlaneOnlyRotates) {
  struct Case {
    const char* what;
    int cameras;
    bool collinear;
  } cases[] = {{"four cameras", 4, false}, {"collinear centres", 7, true}, {"level circle", 8, false}};
  for (const Case& c : cases) {
    GeoScene s(c.cameras);
    if (c.collinear) {
      for (int i = 0; i < c.cameras; ++i) {
        ModelCamera& camera = s.model->cameras[i];
        // These centres lie on one line, which fits infinitely many planes and so determines none.
        const double C[3] = {0.5 * i, 0.25 * i, 6};
        camera.C[0] = C[0], camera.C[1] = C[1], camera.C[2] = C[2];
      }
    }
    std::vector<double> norms;
    for (int image : s.model->cameraList) norms.push_back(Distance(s.model->cameras[image].C, kOrigin));
    EXPECT_EQ(s.model->OrientUpright(), 1) << c.what;
    // t = 0: a pure rotation keeps every centre's distance to the origin,
    // and one camera now has the identity rotation.
    double best = 1;
    for (size_t k = 0; k < norms.size(); ++k) {
      const ModelCamera& camera = s.model->cameras[s.model->cameraList[k]];
      EXPECT_NEAR(Distance(camera.C, kOrigin), norms[k], 1e-9) << c.what;
      double off = 0;
      // The term e % 4 == 0 is 1 at entries 0, 4 and 8, the diagonal, so off is the summed
      // deviation from the identity.
      for (int e = 0; e < 9; ++e) off += std::fabs(camera.R[e] - (e % 4 == 0));
      best = std::min(best, off);
    }
    EXPECT_LT(best, 1e-9) << c.what;
  }
  GeoScene two(2);
  EXPECT_EQ(two.model->OrientUpright(), 2);
}

}  // namespace
}  // namespace marovane
