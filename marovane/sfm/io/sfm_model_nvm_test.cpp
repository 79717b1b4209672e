#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marovane/sfm/io/io_test_support.h"
#include "marovane/sfm/io/number_text.h"
#include "marovane/sfm/io/nvm_text.h"
#include "marovane/sfm/testing/sfm_test_scene.h"

namespace marovane {
namespace {


constexpr const char* kFolder = "/data/set one/";

// Four cameras, twelve points: most seen by three images, some by two, and
// a few records of one projection that are never written.
struct NvmScene {
  SfmTestScene scene{4, 12};
  std::unique_ptr<SfmModel> model;
  explicit NvmScene(bool compressed) {
    for (int i = 0; i < 4; ++i) scene.images[i]->SetPath(std::string(kFolder) + "img " + std::to_string(i) + ".jpg");
    model = scene.NewModel(compressed);
    scene.AddCameras(*model, {2, 0, 3, 1}, 32);
    model->cameras[3].radial[0] = 1e-7;
    model->cameras[3].radial[1] = -2e-13;
    for (int j = 0; j < 12; ++j) {
      if (j % 4 == 3) {
        scene.AddTrack(*model, j, {j % 3});
      } else {
        scene.AddTrack(*model, j, j % 2 ? std::vector<int>{0, 1, 2} : std::vector<int>{3, 1});
      }
    }
    for (int p = 1; p < model->pointSlots; ++p) model->points[p].r = static_cast<uint8_t>(10 * p);
  }
};

// A model holding the cameras of a block text, read as the workspace reader
// does it, positioned at the point block.
std::unique_ptr<SfmModel> ReadCameras(SfmTestScene& scene, TextReader& in, bool compressed) {
  auto model = scene.NewModel(compressed);
  int n = 0;
  EXPECT_TRUE(in.Int(&n));
  for (int c = 0; c < n; ++c) {
    std::string_view name;
    EXPECT_TRUE(in.Word(&name));
    int image = -1;
    for (int i = 0; i < static_cast<int>(scene.images.size()); ++i)
      if (NvmImageName(*scene.images[i], kFolder) == name) image = i;
    EXPECT_GE(image, 0) << name;
    double values[10];
    for (double& v : values) EXPECT_TRUE(in.Double(&v));
    model->AddCamera(image, false);
    model->cameras[image].SetFromStored(values, 4, 2);
  }
  return model;
}

class NvmBlockTest : public ::testing::TestWithParam<bool> {
 protected:
  TestFolder folder;
  LogLines log;
};

TEST_P(NvmBlockTest, BlockReadsBackToTheSameModelAndText) {
  NvmScene s(GetParam());
  std::string text;
  s.model->WriteNvmBlock(text, std::string(kFolder) + "model.nvm");

  TextReader in(text);
  auto back = ReadCameras(s.scene, in, GetParam());
  std::vector<int> valid(4, 1);
  ASSERT_EQ(back->ReadNvmPoints(in, &valid, 0), 9);
  EXPECT_TRUE(log.Has("Loading 9 3D points..."));
  EXPECT_FALSE(log.Has("ERROR"));
  EXPECT_EQ(back->cameraList, s.model->cameraList);
  EXPECT_EQ(back->pointSlots, 10);
  EXPECT_EQ(back->projectionCount, 3 * 3 + 6 * 2);
  EXPECT_TRUE(SfmTestScene::IndexConsistent(*back));
  // The written records, in order, with their observations.
  int p = 1;
  for (int q = 1; q < s.model->pointSlots; ++q) {
    if (s.model->points[q].projections < 2) continue;
    EXPECT_EQ(back->points[p].projections, s.model->points[q].projections) << q;
    EXPECT_EQ(SfmTestScene::Observations(*back, p), SfmTestScene::Observations(*s.model, q)) << q;
    EXPECT_NEAR(back->points[p].z, s.model->points[q].z, 1e-11);
    ++p;
  }
  EXPECT_NEAR(back->cameras[3].radial[1], -2e-13, 1e-24);

  std::string again;
  back->WriteNvmBlock(again, std::string(kFolder) + "model.nvm");
  EXPECT_EQ(again, text);
}

INSTANTIATE_TEST_SUITE_P(BothIndexingModes, NvmBlockTest, ::testing::Bool());

TEST(NvmBlockFormat, LinesAsWritten) {
  NvmScene s(false);
  std::string text;
  s.model->WriteNvmBlock(text, std::string(kFolder) + "model.nvm");
  // Blanks in names become double quotes; ten numbers, each with a blank.
  EXPECT_EQ(text.substr(0, 15), "\r\n4\r\nimg\"2.jpg\t");
  const size_t cameraLine = text.find("img\"3.jpg\t");
  ASSERT_NE(cameraLine, std::string::npos);
  const std::string line = text.substr(cameraLine, text.find("\r\n", cameraLine) - cameraLine);
  EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 10);
  EXPECT_EQ(line.substr(line.size() - 15), " 0.025 -0.0125 ");  // d1 = k1 f^2, d2 = k2 f^4
  EXPECT_NE(text.find("\r\n\r\n9\r\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
  // Point 1 is true point 0 seen by images 3 and 1: camera positions 2 and 3.
  const size_t pointLine = text.find("\r\n9\r\n") + 5;
  const std::string point = text.substr(pointLine, text.find("\r\n", pointLine) - pointLine);
  EXPECT_NE(point.find(" 10 0 0 2 2 0 "), std::string::npos) << point;
  EXPECT_EQ(point.back(), ' ');

  // A model without cameras elsewhere: names relative to the file's folder.
  std::string other;
  s.model->WriteNvmBlock(other, "/data/elsewhere/model.nvm");
  EXPECT_EQ(other.substr(0, 26), "\r\n4\r\n../set\"one/img\"2.jpg\t");
}

TEST(NvmBlockFormat, NumbersIgnoreTheProcessLocale) {
  CommaDecimalLocale comma;
  if (!comma.ok()) GTEST_SKIP() << "no comma-decimal locale could be made";
  NvmScene s(false);
  std::string text;
  s.model->WriteNvmBlock(text, std::string(kFolder) + "model.nvm");
  EXPECT_EQ(text.find(','), std::string::npos);
  TextReader in(text);
  auto back = ReadCameras(s.scene, in, false);
  std::vector<int> valid(4, 1);
  EXPECT_EQ(back->ReadNvmPoints(in, &valid, 0), 9);
  EXPECT_NEAR(back->points[1].x, s.model->points[1].x, 1e-11);
}

// A point block for the two cameras of images 0 and 1 of a scene of three
// points; measurements are written from the scene's true feature positions
// unless a case changes them.
struct MeasurementCase {
  const char* what;
  std::string block;
  int result;
  int points;                // records after the block
  std::vector<int> cameras;  // left after the block
  const char* logged;
};

std::string Measure(const SfmTestScene& scene, int c, int image, int j, float dx = 0) {
  const float* row = scene.images[image]->locations->rows[scene.Feature(j)];
  return std::to_string(c) + " " + std::to_string(scene.Feature(j)) + " " +
         NumberText(row[0] - 320 + dx, 12) + " " + NumberText(row[1] - 240, 12) + " ";
}

TEST(NvmPointBlock, MeasurementChecksAndBounds) {
  SfmTestScene scene(3, 3);
  auto point = [](const std::string& measurements, int n) {
    return "0.5 0.25 1 255 256 -1 " + std::to_string(n) + " " + measurements + "\r\n";
  };
  const std::string good0 = point(Measure(scene, 0, 0, 0) + Measure(scene, 1, 1, 0), 2);
  const std::string good1 = point(Measure(scene, 0, 0, 1) + Measure(scene, 1, 1, 1), 2);
  const std::vector<MeasurementCase> cases = {
      {"two good points", "2\r\n" + good0 + good1, 2, 3, {0, 1}, nullptr},
      {"camera out of range", "2\r\n" + good0 + point(Measure(scene, 0, 0, 1) + Measure(scene, 5, 1, 1), 2), 2,
       2, {0, 1}, "Skip 1 3D points..."},
      {"camera just past the last", "2\r\n" + good0 + point(Measure(scene, 0, 0, 1) + Measure(scene, 2, 2, 1), 2),
       2, 2, {0, 1}, "Skip 1 3D points..."},
      {"repeated image", "1\r\n" + point(Measure(scene, 0, 0, 0) + Measure(scene, 0, 0, 0) +
                                             Measure(scene, 1, 1, 0), 3),
       1, 2, {0, 1}, "ERROR : 1 inconsistencies fixed"},
      {"one measurement", "2\r\n" + good0 + point(Measure(scene, 0, 0, 1), 1), 2, 2, {0, 1},
       "Skip 1 3D points..."},
      {"keypoint moved", "2\r\n" + good0 + point(Measure(scene, 0, 0, 1) + Measure(scene, 1, 1, 1, 0.5f), 2), 2,
       3, {0}, "ERROR: something wrong with image #1 in NVM"},
      {"feature beyond the image", "1\r\n" + point(Measure(scene, 0, 0, 0) + "1 99 0 0 ", 2), 1, 1, {0},
       "ERROR: something wrong with image #1 in NVM"},
      {"count beyond the file", "1000000\r\n" + good0, 0, 1, {0, 1}, "ERROR: NVM point count 1000000"},
      {"measurements beyond the file", "1\r\n0 0 0 0 0 0 2000000000 0 0 0 0\r\n", 1, 1, {0, 1},
       "ERROR: NVM measurement count 2000000000"},
      {"truncated", "3\r\n" + good0 + good1.substr(0, 20), 3, 2, {0, 1}, "unable to read file ... 2 so far"},
      {"not a number", "2\r\n" + good0 + "0.5 x 1 0 0 0 2 0 0 0 0 1 0 0 0\r\n", 2, 2, {0, 1}, "unable to read file"},
      {"no points", "0\r\n", 0, 1, {0, 1}, nullptr},
      {"empty", "", 0, 1, {0, 1}, nullptr},
  };
  for (const MeasurementCase& c : cases) {
    for (bool compressed : {false, true}) {
      LogLines log;
      auto model = scene.NewModel(compressed);
      // Image 2 was the third camera and is gone again: the list's storage
      // still holds it just past the end, where no reader may look.
      for (int i : {0, 1, 2}) model->AddCamera(i, false);
      model->cameraList.pop_back();
      model->ReleaseCameraTables(2);
      std::vector<int> valid(3, 1);
      TextReader in(c.block);
      EXPECT_EQ(model->ReadNvmPoints(in, &valid, 0), c.result) << c.what;
      // The keypoint check is not made on compressed models.
      const bool moved = std::string(c.what) == "keypoint moved";
      EXPECT_EQ(model->pointSlots, moved && compressed ? 3 : c.points) << c.what;
      EXPECT_EQ(model->cameraList, (moved && compressed ? std::vector<int>{0, 1} : c.cameras)) << c.what;
      if (c.logged && !(moved && compressed)) {
        EXPECT_TRUE(log.Has(c.logged)) << c.what << "\n" << log.text();
      }
      EXPECT_TRUE(SfmTestScene::IndexConsistent(*model)) << c.what;
      if (c.points > 1) {
        EXPECT_EQ(model->points[1].r, 255);
        EXPECT_EQ(model->points[1].g, 0);  // the low byte of 256
        EXPECT_EQ(model->points[1].b, 255);
      }
    }
  }
}

}  // namespace
}  // namespace marovane
