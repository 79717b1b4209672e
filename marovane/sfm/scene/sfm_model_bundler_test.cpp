/*
 * Checks the Bundler writer and reader against each other and the reader alone on damaged and
 * version 0.5 text, then the track file report. The reader expects a stream already past the
 * header line and camera count, so the tests split the text in two: Body yields the positioned
 * stream and Cameras the count. The round trip saves a scene, reads it into a fresh model and
 * compares poses and measurements. The report is checked through its log output, caught by
 * swapping the console hook.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "marovane/features/testing/test_files.h"
#include "marovane/sfm/scene/sfm_model.h"
#include "marovane/sfm/testing/sfm_test_scene.h"

namespace marovane {
namespace {

// The reader's input after the header line and the camera count.
std::istringstream Body(const std::string& text) {
  // Only the header line and one number are consumed, so any further text on the count line is
  // left for the reader.
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  int cameras = 0;
  in >> cameras;
  return in;
}

// Parses the same two items as Body from its own stream, and gives 0 when no number follows the
// header.
int Cameras(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  int cameras = 0;
  in >> cameras;
  return cameras;
}

// The parameter goes to NewModel and selects the storage of the saved model, so both of
// SaveBundler's ways to collect measurements run.
class BundlerFile : public ::testing::TestWithParam<bool> {};

TEST_P(BundlerFile, RoundTripKeepsPosesAndMeasurementSigns) {
  SfmTestScene scene(4, 6);
  auto model = scene.NewModel(GetParam());
  // The order differs from the image order and image 1 is left out, so mixing up image indices
  // with places in the list would show.
  scene.AddCameras(*model, {2, 0, 3});
  model->cameras[0].radial[0] = 1e-7;  // written as 0 0 all the same
  scene.AddTrack(*model, 0, {2, 0, 3});
  scene.AddTrack(*model, 1, {0, 3});
  scene.AddTrack(*model, 2, {3});  // one projection: not written
  model->points[1].r = 200;
  TestFolder folder;
  const std::string path = folder / "bundle.rd.out";
  ASSERT_TRUE(model->SaveBundler(path.c_str()));
  const std::string text = ReadFileBytes(path);
  EXPECT_EQ(text.rfind("# Bundle file v0.3\r\n3 2\r\n500 0 0\r\n", 0), 0u) << text.substr(0, 60);

  SfmTestScene again(4, 6);
  // The reading model is compressed in both runs, since ReadBundlerFile stores measurements in
  // tracks.
  auto read = again.NewModel(true);
  std::istringstream in = Body(text);
  ASSERT_EQ(read->ReadBundlerFile(in, false, Cameras(text)), 1);
  // Camera k of the file is image k of the reader's workspace.
  ASSERT_EQ(read->cameraList, (std::vector<int32_t>{0, 1, 2}));
  const int order[3] = {2, 0, 3};
  for (int k = 0; k < 3; ++k) {
    const ModelCamera& a = model->cameras[order[k]];
    const ModelCamera& b = read->cameras[k];
    for (int e = 0; e < 9; ++e) EXPECT_NEAR(a.R[e], b.R[e], 1e-9);
    for (int e = 0; e < 3; ++e) EXPECT_NEAR(a.C[e], b.C[e], 1e-9);
    EXPECT_EQ(b.radial[0], 0);
  }
  ASSERT_EQ(read->pointSlots, 3);
  EXPECT_EQ(read->points[1].r, 200);
  EXPECT_EQ(read->points[1].projections, 3);
  // Three measurements of the first point and two of the second; the third point was not written.
  EXPECT_EQ(read->projectionCount, 5);
  // Measurements: positions in the file's camera list, centred, y down again.
  const CompressedTrack& t = read->tracks[1];
  ASSERT_EQ(t.count, 3);
  for (int k = 0; k < 3; ++k) {
    const float* loc = scene.images[order[k]]->locations->rows[scene.Feature(0)];
    EXPECT_EQ(t.entries[k].image, k);
    EXPECT_EQ(t.entries[k].feature, scene.Feature(0));
    // 320 and 240 are half the image size. y matches without a sign change because writer and
    // reader each negate it once.
    EXPECT_NEAR(t.entries[k].x, loc[0] - 320, 1e-3);
    EXPECT_NEAR(t.entries[k].y, loc[1] - 240, 1e-3);
  }
  // The second track was seen by images 0 and 3, which have places 1 and 2 in the list {2, 0, 3}.
  EXPECT_EQ(read->points[2].image1, 1);
  EXPECT_EQ(read->points[2].image2, 2);
}

INSTANTIATE_TEST_SUITE_P(BothIndexings, BundlerFile, ::testing::Values(false, true));

TEST(BundlerReader, DamagedFilesKeepWhatIsSound) {
  const std::string camera = "500 0 0\n1 0 0\n0 1 0\n0 0 1\n0 0 -5\n";
  const std::string unregistered = "0 0 0\n1 0 0\n0 1 0\n0 0 1\n0 0 0\n";
  // points is the expected pointSlots, which includes the unused slot 0: 1 means no point was kept
  // and 3 means two were.
  struct Case {
    const char* what;
    std::string text;
    int result, points;
  } cases[] = {
      {"no point count", "#\n3\n", 0, 1},
      {"zero points", "#\n3 0\n" + camera, 0, 1},
      {"camera out of range and unregistered dropped", "#\n3 2\n" + camera + unregistered + camera +
                                                           "0 0 0\n1 2 3\n4 0 5 1 1 1 5 1 1 9 5 1 1 2 6 -1 -1\n"
                                                           "1 1 1\n1 2 3\n3 0 5 1 1 1 5 1 1 2 6 -1 -1\n",
       1, 3},
      {"left with one measurement: skipped", "#\n3 2\n" + camera + unregistered + camera +
                                                 "0 0 0\n1 2 3\n2 0 5 1 1 1 5 1 1\n"
                                                 "1 1 1\n1 2 3\n2 0 5 1 1 2 6 -1 -1\n",
       1, 2},
      {"count of one stops", "#\n3 2\n" + camera + camera + camera + "0 0 0\n1 2 3\n1 0 5 1 1\n", 1, 1},
      {"huge counts bounded by the file", "#\n3 2000000000\n" + camera + camera + camera +
                                              "0 0 0\n1 2 3\n999999999999 0 5 1 1 1 5 1 1\n",
       1, 1},
      {"truncated point", "#\n3 2\n" + camera + camera + camera + "0 0 0\n1 2 3\n2 0 5 1", 1, 1},
  };
  // In the out-of-range case the first point names cameras 0, 1, 9 and 2. Camera 1 has focal
  // length zero and 9 doesn't exist, so two measurements remain and the point stays. In the
  // huge-count case 17 bytes follow the measurement count, so it shrinks to 17 / 8 + 1 = 3; the
  // third read fails and the point is discarded.
  for (const Case& c : cases) {
    SfmTestScene scene(3, 0);
    auto model = scene.NewModel(true);
    std::istringstream in = Body(c.text);
    EXPECT_EQ(model->ReadBundlerFile(in, false, Cameras(c.text)), c.result) << c.what;
    // A result of 0 can come before the slots are set up, so they are compared only after success.
    if (c.result) {
      EXPECT_EQ(model->pointSlots, c.points) << c.what;
    }
    for (int p = 1; p < model->pointSlots; ++p) {
      EXPECT_GE(model->points[p].projections, 2) << c.what;
      for (int k = 0; k < model->tracks[p].count; ++k) EXPECT_TRUE(model->HasCamera(model->tracks[p].entries[k].image));
    }
  }
}

TEST(BundlerReader, Version05SkipsTheLineBeforeEachCamera) {
  // Covers both skips of version 0.5: the words after the point count, and a camera's name line
  // with or without further numbers.
  const std::string text =
      "# Bundle file v0.5\n2 1 extra words\nIMG_1.jpg 1 2\n500 0 0\n1 0 0\n0 1 0\n0 0 1\n0 0 -5\n"
      "IMG_2.jpg\n400 0 0\n1 0 0\n0 1 0\n0 0 1\n1 0 -5\n0 0 0\n1 2 3\n2 0 5 1 1 1 5 1 1\n";
  SfmTestScene scene(2, 0);
  auto model = scene.NewModel(true);
  std::istringstream in = Body(text);
  ASSERT_EQ(model->ReadBundlerFile(in, true, 2), 1);
  EXPECT_EQ(model->cameraList.size(), 2u);
  EXPECT_EQ(model->cameras[1].focal, 400);
  EXPECT_EQ(model->pointSlots, 2);
}

TEST(TrackFile, CountsProjectionsPerImageAndSkipsWildIndices) {
  TestFolder folder;
  const std::string path = folder / "tracks.ox";
  // Image 0 occurs once and image 2 twice, while index 5000000 exceeds the limit. That gives the
  // counts "1 0 2", three projections, and two modelled images out of three.
  WriteFileBytes(path, "2\n2 0 1 0.5 0.5 1 2 3 2 4 1 1 0 0 0\n2 2 7 1 1 0 0 0 5000000 1 1 1 0 0 0\n");
  SfmTestScene scene(1, 0);
  auto model = scene.NewModel(false);
  std::string log;
  auto* saved = ConsolePrintHook;
  // The hook is a plain function pointer, so the lambda can't capture; it reaches the log through
  // a static pointer.
  static std::string* sink;
  sink = &log;
  ConsolePrintHook = [](const char* t) {
    *sink += t;
    return 1;
  };
  model->ReportTrackFile(path.c_str());
  model->ReportTrackFile((folder / "missing").c_str());
  // Restored before log goes out of scope, as the hook writes into it.
  ConsolePrintHook = saved;
  EXPECT_NE(log.find("Load 2 tracks ..."), std::string::npos);
  EXPECT_NE(log.find("1 0 2 \r\n3 projections"), std::string::npos) << log;
  EXPECT_NE(log.find("2 images are modeled out of 3"), std::string::npos) << log;
}

}  // namespace
}  // namespace marovane
