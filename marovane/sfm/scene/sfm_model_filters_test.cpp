/*
 * Runs the filters and geometry methods of SfmModel on small made-up scenes whose true cameras and
 * points are known, and compares the result with them. The Filters cases run twice, on a plain and
 * on a compressed model, and expect the same outcome from both. Cameras are added before the
 * tracks that use them, then marks, positions or focal lengths are changed by hand to reach one
 * branch. Log output is caught in a shared string through ConsolePrintHook, so the counts that the
 * filters print are checked too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "marovane/features/base/log.h"
#include "marovane/sfm/scene/pair_matrix.h"
#include "marovane/sfm/testing/sfm_test_scene.h"

namespace marovane {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Global because the hook is a plain function pointer and can carry no state of its own. A test
// that compares the text has to clear it first.
std::string logged;
int Capture(const char* text) {
  logged += text;
  return static_cast<int>(std::strlen(text));
}

class Filters : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The old hook is put back in TearDown, which runs after a failed assertion too, so later
    // tests do not print into logged.
    saved_ = ConsolePrintHook;
    ConsolePrintHook = Capture;
    logged.clear();
  }
  void TearDown() override { ConsolePrintHook = saved_; }
  // Declared before model, which is built from it and is destroyed first.
  SfmTestScene scene{6, 12, 2};
  std::unique_ptr<SfmModel> model = scene.NewModel(GetParam());
  // Camera i seen from X at the given angle (degrees) on a circle of radius 5.
  void PlaceCamera(int i, const double* X, double degrees) {
    // Moves only the centre and leaves R and P as they were, which is enough for the angle tests
    // but not for reprojection.
    const double a = degrees * kPi / 180;
    const double C[3] = {X[0] + 5 * std::sin(a), X[1], X[2] - 5 * std::cos(a)};
    std::copy(C, C + 3, model->cameras[i].C);
  }

 private:
  int (*saved_)(const char*) = nullptr;
};
INSTANTIATE_TEST_SUITE_P(Modes, Filters, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Compressed" : "Plain"; });

TEST_P(Filters, TriangulationAngles) {
  SfmModel& m = *model;
  scene.AddCameras(m, {0, 1, 2});
  const int p = scene.AddTrack(m, 0, {0, 1});
  // Without a mark the filter would pass over the point and the test would prove nothing.
  m.points[p].confirmed = 1;
  const double X[3] = {m.points[p].x, m.points[p].y, m.points[p].z};
  PlaceCamera(0, X, 0);
  PlaceCamera(1, X, 1.5);
  m.RemoveUnstablePoints();  // three cameras: never run
  EXPECT_EQ(m.points[p].projections, 2);
  scene.AddCameras(m, {3});
  const struct {
    double second;
    bool stays;
  } twoView[] = {{1.5, false}, {2.5, true}};
  // The two angles lie on either side of the two-view limit, with the second camera placed anew
  // around each point.
  for (const auto& c : twoView) {
    const int q = scene.AddTrack(m, 1, {0, 1});
    m.points[q].confirmed = 1;
    const double Y[3] = {m.points[q].x, m.points[q].y, m.points[q].z};
    PlaceCamera(0, Y, 0);
    PlaceCamera(1, Y, c.second);
    m.RemoveUnstablePoints();
    EXPECT_EQ(m.points[q].projections != 0, c.stays) << c.second;
    m.RemovePoint(q);
  }
  // Four cameras: two pairs wider than 4 degrees are needed.
  const struct {
    double angles[4];
    bool stays;
  } fourView[] = {{{0, 1.5, 2, 5}, false}, {{0, 1.5, 2, 6.5}, true}};
  // At 0, 1.5, 2 and 5 degrees only the pair 0-5 is wider than 4 degrees, so the point goes. At
  // 6.5 the pairs with 0, 1.5 and 2 span 6.5, 5 and 4.5 degrees, and two of them suffice.
  for (const auto& c : fourView) {
    const int q = scene.AddTrack(m, 2, {0, 1, 2, 3});
    m.points[q].confirmed = 1;
    const double Y[3] = {m.points[q].x, m.points[q].y, m.points[q].z};
    for (int i = 0; i < 4; ++i) PlaceCamera(i, Y, c.angles[i]);
    m.RemoveUnstablePoints();
    EXPECT_EQ(m.points[q].projections != 0, c.stays) << c.angles[3];
    m.RemovePoint(q);
  }
  // The first point sits under the same narrow angle and goes too.
  EXPECT_NE(logged.find("#unstable points removed:\t2+0/2\r\n"), std::string::npos) << logged;
  // The numbers are two-view, multi-view and tested points. The earlier points are gone by now, so
  // one point is tested.
  EXPECT_NE(logged.find("#unstable points removed:\t0+1/1\r\n"), std::string::npos);
  EXPECT_TRUE(SfmTestScene::IndexConsistent(m));
}

TEST_P(Filters, BadCameras) {
  SfmModel& m = *model;
  scene.AddCameras(m, {0, 1, 2, 3});
  // The tenth track leaves out camera 3, which gives cameras 0 to 2 ten points and camera 3 nine.
  for (int j = 0; j < 10; ++j) scene.AddTrack(m, j, j < 9 ? std::vector<int>{0, 1, 2, 3} : std::vector<int>{0, 1, 2});
  // Half of 20 is the minimum, so ten points pass and nine are one too few.
  scene.params.newCameraProjectionMin = 20;
  std::vector<int> bad;
  m.FindBadCameras(bad);
  EXPECT_EQ(bad, std::vector<int>{3});
  // The plain and the compressed branch word the message with different spacing.
  EXPECT_NE(logged.find(GetParam() ? "ERROR: image #3 has only 9 projs\r\n" : "ERROR: image  #3 has only 9 projs\r\n"),
            std::string::npos);
  // Focal length against 20 x the larger side of a 2000 x 1500 photo.
  scene.images[1]->PhotoINFO::SetSize(2000, 1500);
  for (double f : {40000.0, 40001.0}) {
    // FindBadCameras appends, so the result of the previous round must go. Camera 3 is found again
    // each time, which is why only the entries for camera 1 are counted.
    bad.clear();
    m.cameras[1].focal = f;
    m.FindBadCameras(bad);
    EXPECT_EQ(std::count(bad.begin(), bad.end(), 1), f > 40000 ? 1 : 0) << f;
  }
  // Camera 1 still has the focal length 40001 from the loop, so it leaves together with camera 3.
  m.RemoveBadCameras();
  EXPECT_EQ(m.cameraList, (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(m.imageFlag[1], 1);
  EXPECT_EQ(m.imageFlag[3], 1);
  EXPECT_EQ(scene.imageModelCount[3], 0);
  EXPECT_TRUE(SfmTestScene::IndexConsistent(m));
  // Two cameras left and a bad focal length: the model goes.
  m.cameras[2].focal = 1e6;
  logged.clear();
  m.CheckFocalLengths();
  EXPECT_NE(logged.find("ERROR: 3D model is discarded\r\n"), std::string::npos);
  EXPECT_TRUE(m.cameraList.empty());
  // One slot means an empty model, since slot 0 holds no point.
  EXPECT_EQ(m.pointSlots, 1);
}

TEST_P(Filters, PointUpdateAfterAnAdjustment) {
  SfmModel& m = *model;
  scene.AddCameras(m, {0, 1, 2});
  const int strong = scene.AddTrack(m, 0, {0, 1, 2});
  const int left = scene.AddTrack(m, 1, {0, 1});      // left out: re-triangulated
  const int behind = scene.AddTrack(m, 2, {1, 2});    // sent, comes back behind
  const int conflicting = scene.AddTrack(m, 3, {0, 2});
  // Makes the points settled; the state is then set again just for those that should take a row.
  m.ClearPointMarks();
  m.points[conflicting].projections = 1;
  m.points[conflicting].state = 1;
  m.points[behind].state = 1;
  // Coming back to the true x shows that the point was triangulated anew and not merely kept.
  m.points[left].x += 0.3;
  // With a minimum of three views and firstFree 0, strong takes row 0 by its views, behind and
  // conflicting take rows 1 and 2 by their state, and left takes none.
  DoubleMatrix positions(3, 3);  // strong, behind, conflicting
  const double moved[3][3] = {{0.1, 0.2, 0.3}, {0, 0, -20}, {scene.points[3][0], scene.points[3][1], scene.points[3][2]}};
  for (int r = 0; r < 3; ++r) std::copy(moved[r], moved[r] + 3, positions[r]);
  m.UpdatePointsAfterBundle(0, {}, 3, positions);
  EXPECT_EQ(m.points[strong].x, 0.1);
  EXPECT_EQ(m.points[strong].confirmed, 1);
  EXPECT_NEAR(m.points[left].x, scene.points[1][0], 1e-6);
  EXPECT_EQ(m.points[left].confirmed, 1);
  EXPECT_EQ(m.points[behind].projections, 0);
  EXPECT_EQ(m.points[conflicting].projections, 1);  // wide enough
  EXPECT_NE(logged.find("#points behind cam :\t1\r\n"), std::string::npos);
  EXPECT_NE(logged.find("#new points removed :\t1\r\n"), std::string::npos);
  // The conflicting point counts as two, and the point behind the camera is counted before it is
  // removed.
  EXPECT_EQ(m.projectionCount, 3 + 2 + 2 + 2);
  // Errors: the settled point far off its observations goes.
  m.ClearPointMarks();
  // The error filter tests settled points that are confirmed, so the two under test are marked by
  // hand. The strong point was moved by the update while its observations stayed where they were.
  m.points[strong].confirmed = 1;
  m.points[left].confirmed = 1;
  m.RemoveLargeErrorPoints();
  EXPECT_EQ(m.points[strong].projections, 0);
  EXPECT_NE(m.points[left].projections, 0);
  EXPECT_NE(logged.find("#points w/ large errors:\t1\r\n#3+ points removed:\t1\r\n"), std::string::npos);
  EXPECT_TRUE(SfmTestScene::IndexConsistent(m));
}

TEST(ModelGeometry, FundamentalMatrixFromTwoCameras) {
  SfmTestScene scene(4, 12);
  auto model = scene.NewModel();
  scene.AddCameras(*model, {0, 1, 2, 3});
  // Camera 3 beside camera 2 with the same orientation: F33 is exactly 0.
  ModelCamera& beside = model->cameras[3];
  beside = model->cameras[2];
  // Half a unit along the camera's own x axis, which is the first row of R.
  const double shift[3] = {-0.5 * model->cameras[2].R[0], -0.5 * model->cameras[2].R[1], -0.5 * model->cameras[2].R[2]};
  beside.Translate(shift);
  // The pair 2, 0 checks that the first index may be the larger one.
  for (auto [i, j] : std::vector<std::pair<int, int>>{{0, 1}, {2, 0}, {2, 3}}) {
    float F[9];
    ASSERT_EQ(model->FundamentalFromCameras(i, j, F), 1);
    double largest = 0;
    for (float v : F) largest = std::max(largest, std::fabs(static_cast<double>(v)));
    EXPECT_NEAR(largest, 1, 1e-6);  // scaled by F33 or, when that is 0, by the largest entry
    for (int p = 0; p < 12; ++p) {
      double a[2], b[2];
      model->cameras[i].Project(scene.points[p].data(), a);
      model->cameras[j].Project(scene.points[p].data(), b);
      // Project measures from the image centre while F works on pixels from the corner, so half of
      // 640 x 480 is added.
      const double xi[3] = {a[0] + 320, a[1] + 240, 1}, xj[3] = {b[0] + 320, b[1] + 240, 1};
      double line[3] = {0, 0, 0};
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) line[r] += F[3 * r + c] * xi[c];
      // Dividing by the length of the line's normal turns the product into a distance in pixels,
      // which must stay under 0.01.
      const double norm = std::hypot(line[0], line[1]);
      EXPECT_LT(std::fabs(line[0] * xj[0] + line[1] * xj[1] + line[2]) / norm, 1e-2) << i << " " << j;
    }
  }
  float F[9];
  // Camera 5 was not added to the model.
  EXPECT_EQ(model->FundamentalFromCameras(0, 5, F), 0);
}

}  // namespace
}  // namespace marovane

namespace marovane {
namespace {

TEST(ModelGeometry, SimilarityNeedsTwentyCommonPoints) {
  for (int common : {19, 20}) {
    SfmTestScene scene(3, 24);
    auto model = scene.NewModel();
    scene.AddCameras(*model, {0, 1, 2});
    // Three views for each point, because points with two or fewer are not used for the fit.
    for (int j = 0; j < common; ++j) scene.AddTrack(*model, j, {0, 1, 2});
    // The sevens show whether S was written: they must survive the run with 19 points.
    double S[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    const int n = model->SimilarityFromCommonPoints(0, 1, S);
    EXPECT_EQ(n, common < 20 ? 0 : common);
    EXPECT_EQ(S[0] == 7, common < 20);
    if (common >= 20) {
      EXPECT_NEAR(S[6], 0, 1e-9);
      EXPECT_NEAR(S[8], 1, 1e-9);
    }
  }
}

TEST(ModelColours, PointsTakeTheColourOfTheCameraSeeingMostOfThem) {
  SfmTestScene scene(3, 6);
  auto model = scene.NewModel();
  scene.AddCameras(*model, {0, 1, 2});
  // Cameras 1 and 2 see all six points and camera 0 sees four.
  for (int j = 0; j < 6; ++j) scene.AddTrack(*model, j, j < 4 ? std::vector<int>{0, 1, 2} : std::vector<int>{1, 2});
  for (int i = 0; i < 3; ++i) {
    BasicImage& image = *scene.images[i];
    image.BitmapRGBI::width = 640;  // the size is known
    image.featureColours = 1;
    for (int f = 0; f < image.count; ++f) {
      // Red is 10, 20 or 30 by camera, so the value found in a point tells which image it came
      // from.
      const uint8_t rgba[4] = {static_cast<uint8_t>(10 * (i + 1)), 0, 0, 0};
      // The four colour bytes share the third column of the location row.
      std::memcpy(&(*image.locations)[f][2], rgba, 4);
    }
  }
  model->points[3].r = 99;  // coloured already: kept unless all are redone
  logged.clear();
  int (*saved)(const char*) = ConsolePrintHook;
  ConsolePrintHook = Capture;
  model->UpdatePointColors(0);
  ConsolePrintHook = saved;
  for (int p = 1; p <= 6; ++p) EXPECT_EQ(model->points[p].r, p == 3 ? 99 : 20) << p;  // camera 1 first
  EXPECT_NE(logged.find("5 points to update... 5, done\r\n"), std::string::npos) << logged;
}

}  // namespace
}  // namespace marovane

namespace marovane {
namespace {

TEST(ManualFilter, PointsWithFewViewsGoOnOneLargeError) {
  int (*saved)(const char*) = ConsolePrintHook;
  ConsolePrintHook = Capture;
  logged.clear();
  SfmTestScene scene(4, 8);
  auto model = scene.NewModel();
  scene.AddCameras(*model, {0, 1, 2, 3});
  const int small = scene.AddTrack(*model, 0, {0, 1, 2});
  const int large = scene.AddTrack(*model, 1, {0, 1, 2, 3});
  const int clean = scene.AddTrack(*model, 2, {0, 1, 2});
  // Both points get the same shift, so their number of views alone decides which one goes.
  for (int p : {small, large}) model->points[p].x += 0.05;  // about 5 px off
  model->RemoveBadPoints(4);
  EXPECT_EQ(model->points[small].projections, 0);
  EXPECT_EQ(model->points[large].projections, 4);  // four views: kept
  EXPECT_EQ(model->points[clean].projections, 3);
  EXPECT_NE(logged.find("#points w/ large errors:\t1\r\n#new points removed:\t1\r\n#3+ points removed:\t1\r\n"),
            std::string::npos)
      << logged;
  // The histogram is compared as a whole string, so the filter's messages must be out of the way.
  logged.clear();
  model->PrintTrackLengthHistogram();
  EXPECT_EQ(logged, "0 0 0 1 1 ");
  ConsolePrintHook = saved;
}

TEST(CompressedPositions, RefreshFollowsTheCalibration) {
  SfmTestScene scene(3, 4);
  auto model = scene.NewModel(true);
  scene.AddCameras(*model, {0, 1, 2});
  const int p = scene.AddTrack(*model, 1, {0, 1});
  const float before = model->tracks[p].entries[0].x;
  const double calibration[4] = {500, 300, 500, 200};  // principal point moved by (-20, -40)
  scene.images[0]->fixedCalibration = calibration;
  model->RefreshTrackPositions();
  // Centred x is measured from the principal point: moving that from 320 to 300 adds 20.
  EXPECT_FLOAT_EQ(model->tracks[p].entries[0].x, before + 20);
  // The array is local and is destroyed before scene, so the image must not keep its address.
  scene.images[0]->fixedCalibration = nullptr;
}

}  // namespace
}  // namespace marovane
