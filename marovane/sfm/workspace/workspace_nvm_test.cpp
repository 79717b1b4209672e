/*
 * Writes small NVM files, image lists and photographs into a test folder, runs them through the
 * workspace's load, save, prune and open calls, and checks the images, models, log text and saved
 * bytes. The fixture builds on a shared workspace fixture: Make starts an empty workspace and ws
 * points at it, so parameters have to be set between Make and the load. The golden tests need the
 * set written first, and the expected text can be formed only after a load, because it takes one
 * focal length from a loaded image. Several tests trace dropped cameras, freed slots and
 * dense-point numbering, where positions in a file and in the workspace differ.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "marovane/sfm/io/io_test_support.h"
#include "marovane/sfm/io/ply_file.h"
#include "marovane/sfm/workspace/sfm_workspace.h"
#include "marovane/sfm/workspace/workspace_test_support.h"

namespace marovane {
namespace {

// Our own golden file: two models (image 1 in both), names with blanks and a
// sub-folder, dense points on the second model, an image in no model. Each
// photograph is 32 x 32 with feature i at (i % 32, i / 32): feature 0 lies
// at (-16, -16) from the centre.
std::string Golden(const std::string& focal3) {
  // A point line holds position, colour, a measurement count, then camera position, feature, x and
  // y for each measurement. Camera numbers restart in each block, so camera 1 of the second block
  // is image 1 again. Feature 1 lies at (1 - 16, 0 - 16) = (-15, -16). The last line, "1 1", says
  // that one PLY file exists and belongs to the model at index 1. Only image 3's focal length
  // varies: it is in no model, so a save writes the image's own value.
  return "NVM_V3 \r\n"
         "\r\n2\r\n"
         "img\"0.jpg\t500 1 0 0 0 0 0 0 0 0 \r\n"
         "img\"1.jpg\t510 0 0 0 1 1 0 0 0.1 0 \r\n"
         "\r\n2\r\n"
         "0.5 -1 4 10 20 30 2 0 0 -16 -16 1 2 -14 -16 \r\n"
         "1.25 2 8 255 0 7 2 0 1 -15 -16 1 1 -15 -16 \r\n"
         "\r\n\r\n"
         "\r\n2\r\n"
         "sub/img\"2.jpg\t500 1 0 0 0 0 1 0 0 0 \r\n"
         "img\"1.jpg\t505 1 0 0 0 2 0 0 0 0.01 \r\n"
         "\r\n1\r\n"
         "-2 0 3.5 1 2 3 2 0 0 -16 -16 1 0 -16 -16 \r\n"
         "\r\n\r\n"
         "1\r\n"
         "img\"3.jpg " + focal3 + " 1 0 0 0 0 0 0 0 0\r\n"
         "0\r\n"
         "\r\n0\r\n\r\n"
         "#the last part of NVM file points to the PLY files\r\n"
         "#the first number is the number of associated PLY files\r\n"
         "#each following number gives a model-index that has PLY\r\n"
         "1 1";
}

class WorkspaceNvmTest : public workspacetest::WorkspaceTest {
 protected:
  // The small files here give their cameras few points: a loaded camera
  // needs only one to stay (the reader drops the others as bad cameras).
  SfmWorkspace& Make() {
    SfmWorkspace& w = WorkspaceTest::Make();
    w.params.newCameraProjectionMin = 2;
    return w;
  }
  // The golden file's photographs and its dense points; returns its path.
  std::string WriteGoldenSet(const std::string& name = "model.nvm") {
    std::filesystem::create_directories(folder / "sub");
    for (const char* image : {"img 0", "img 1", "sub/img 2", "img 3"}) WriteImage(image, 8);
    const std::string path = folder / name;
    WriteFileBytes(path, Golden("1"));
    // Only the second vertex gets values, 7 and 200, so that a swapped order or a lost field shows
    // up after the round trip.
    std::vector<PlyVertex> dense(2);
    dense[1].position[0] = 7;
    dense[1].colour[2] = 200;
    EXPECT_TRUE(WritePlyFile(NvmPlyPath(path, 1), PlyKind::Dense, dense, true));
    return path;
  }
  // Valid only after the golden file was loaded into an empty workspace: image 3 is then the
  // fourth one added and sits in slot 3.
  std::string ExpectedGolden() { return Golden(NumberText(ws->Image(3)->focalLength, 12)); }
  // Counts as the loader does: a model with at most one point slot is empty.
  int ModelsWithPoints() const {
    int n = 0;
    for (const auto& m : ws->models) n += m->pointSlots > 1;
    return n;
  }
};

// The parameter switches forced compressed indexing. Both settings have to give the same models
// and the same saved bytes.
class GoldenNvm : public WorkspaceNvmTest, public ::testing::WithParamInterface<bool> {};

TEST_P(GoldenNvm, ReadsBackAndRewritesByteForByte) {
  const std::string path = WriteGoldenSet();
  Make().params.forceCompressedIndexing = GetParam() ? 1 : 0;
  ws->LoadWorkspaceFile(path);
  // The file has five camera lines but four images: image 1 is named by both models and is loaded
  // once.
  EXPECT_NE(Log().find("# images loaded:\t4"), std::string::npos) << Log();
  ASSERT_EQ(ws->CountImages(), 4);
  ASSERT_EQ(ModelsWithPoints(), 2);
  ASSERT_EQ(ws->models.size(), 2u);  // the image-only block made no model
  const SfmModel& second = *ws->models[1];
  EXPECT_EQ(second.compressed, GetParam() ? 1 : 0);
  EXPECT_EQ(second.sourceName, "model.nvm");
  // The list holds image slots in file order: "sub/img 2" was the third image added, and "img 1"
  // keeps slot 1 from the first model.
  EXPECT_EQ(second.cameraList, (std::vector<int>{2, 1}));
  EXPECT_EQ(second.dense.Count(), 2u);
  EXPECT_EQ(second.dense.positions[1][0], 7);
  EXPECT_EQ(ws->imageModelCount, (std::vector<int32_t>{1, 2, 1, 0}));
  EXPECT_EQ(ws->models[0]->cameras[1].C[0], 1);
  // The file stores the radial term relative to the focal length, so loading divides it by the
  // focal length squared: 0.1 / 260100 is about 3.8e-7. Hence the very small tolerance.
  EXPECT_NEAR(ws->models[0]->cameras[1].radial[0], 0.1 / (510.0 * 510.0), 1e-18);

  const std::string again = folder / "again.nvm";
  ASSERT_TRUE(ws->SaveNvm(again, NvmSaveKind::Full));
  EXPECT_EQ(ReadFileBytes(again), ExpectedGolden());
  DensePointList back;
  // A full save keeps the model positions, so the dense points of the second model go to index 1.
  // The first model has none and gets no PLY file.
  ASSERT_EQ(ReadPlyFile(folder / "again.1.ply", back), 1);
  EXPECT_EQ(back.colours[1][2], 200);
  EXPECT_FALSE(FileExists(folder / "again.0.ply"));
}

INSTANTIATE_TEST_SUITE_P(BothIndexingModes, GoldenNvm, ::testing::Bool());

TEST_F(WorkspaceNvmTest, RotationMatrixVariantAndFixedCalibration) {
  WriteImage("a", 8);
  WriteImage("b", 8);
  // R is 90 degrees about z, t = (1, 2, 3): the centre is -R^T t = (-2, 1, -3).
  WriteFileBytes(folder / "r9t.nvm",
                 "NVM_V3_R9T FixedK 1200 16 1200 16\r\n# a comment\r\n2\r\n"
                 "a.jpg 600 0 -1 0 1 0 0 0 0 1 1 2 3 0 0\r\n"
                 "b.jpg 600 1 0 0 0 1 0 0 0 1 0 0 0 0 0\r\n"
                 "1\r\n1 1 1 0 0 0 2 0 0 -16 -16 1 0 -16 -16\r\n\r\n0\r\n");
  Make().LoadWorkspaceFile(folder / "r9t.nvm");
  ASSERT_EQ(ModelsWithPoints(), 1);
  const ModelCamera& a = ws->models[0]->cameras[ws->models[0]->cameraList[0]];
  EXPECT_NEAR(a.C[0], -2, 1e-12);
  EXPECT_NEAR(a.C[1], 1, 1e-12);
  EXPECT_NEAR(a.C[2], -3, 1e-12);
  EXPECT_TRUE(ws->fixedCalibration.valid);
  // The FixedK numbers are read in the order fx, cx, fy, cy; 1200 16 1200 16 would show a swapped
  // pair at once.
  EXPECT_NE(Log().find("fx = 1200.000000, cx = 16.000000"), std::string::npos);
  ASSERT_TRUE(ws->SaveNvm(folder / "saved.nvm", NvmSaveKind::Compact));
  const std::string saved = ReadFileBytes(folder / "saved.nvm");
  // The matrix variant is read but not written back: the save uses the plain header and the
  // quaternion form. A turn of 90 degrees about z becomes cos 45 and sin 45 degrees, 0.7071 in the
  // first and last place, and the translation (1, 2, 3) appears as the centre (-2, 1, -3).
  EXPECT_EQ(saved.substr(0, 36), "NVM_V3 FixedK 1200 16 1200 16\r\n\r\n2\r\n");
  EXPECT_NE(saved.find("a.jpg\t600 0.707106781187 0 0 0.707106781187 -2 1 -3 0 0 \r\n"), std::string::npos)
      << saved;
}

// An unknown variant is refused with a message; the older header and the empty file are refused
// without one being required here. Not even the image count is logged, as the load stops at the
// header.
TEST_F(WorkspaceNvmTest, RefusedHeadersLoadNothing) {
  WriteImage("a", 8);
  struct Case {
    const char* text;
    const char* logged;
  } cases[] = {{"NVM_V3_XYZ\r\n1\r\na.jpg 1 1 0 0 0 0 0 0 0 0\r\n", "NVM: unsupported nvm format"},
               {"NVM_V2\r\n1\r\na.jpg 1 1 0 0 0 0 0 0 0 0\r\n", nullptr},
               {"", nullptr}};
  for (const Case& c : cases) {
    WriteFileBytes(folder / "bad.nvm", c.text);
    Make();
    ClearLog();
    ws->LoadWorkspaceFile(folder / "bad.nvm");
    EXPECT_EQ(ws->CountImages(), 0) << c.text;
    // The delay of match loading has to end after a refused file as well, or the next load would
    // start with it still set.
    EXPECT_EQ(ws->params.skipMatchLoading, 0);
    EXPECT_EQ(Log().find("# images loaded"), std::string::npos) << c.text;
    if (c.logged) {
      EXPECT_NE(Log().find(c.logged), std::string::npos) << c.text;
    }
  }
  // A camera count the file cannot hold is refused before anything is made.
  WriteFileBytes(folder / "bad.nvm", "NVM_V3\r\n200000000\r\na.jpg 1 1 0 0 0 0 0 0 0 0\r\n");
  Make().LoadWorkspaceFile(folder / "bad.nvm");
  EXPECT_EQ(ws->CountImages(), 0);
  EXPECT_NE(Log().find("ERROR: NVM camera count 200000000"), std::string::npos);
}

// Cameras a and b see all 12 points, c sees only point 0. With the configured minimum of 20, c
// goes with its one projection while a and b stay with 12 each, so being below that number does
// not by itself drop a loaded camera.
TEST_F(WorkspaceNvmTest, CamerasWithTooFewPointsAreDroppedAtLoad) {
  for (const char* name : {"a", "b", "c"}) WriteImage(name, 40);
  std::string text = "NVM_V3\r\n\r\n3\r\na.jpg\t500 1 0 0 0 0 0 0 0 0 \r\nb.jpg\t500 1 0 0 0 1 0 0 0 0 \r\n"
                     "c.jpg\t500 1 0 0 0 2 0 0 0 0 \r\n\r\n12\r\n";
  // Point k is seen at feature k by cameras 0 and 1, and point 0 by camera 2 as well. For k = 3
  // the line reads "3 0 5 1 1 1 2 0 3 -13 -16 1 3 -13 -16".
  for (int k = 0; k < 12; ++k) {
    const std::string m = std::to_string(k) + " " + std::to_string(k - 16) + " -16 ";
    text += std::to_string(k) + " 0 5 1 1 1 " + (k == 0 ? "3 " : "2 ") + "0 " + m + "1 " + m + (k == 0 ? "2 " + m : "") +
            "\r\n";
  }
  WriteFileBytes(folder / "m.nvm", text + "\r\n\r\n\r\n0\r\n");
  WorkspaceTest::Make().LoadWorkspaceFile(folder / "m.nvm");  // the configured minimum of 20 projections
  EXPECT_NE(Log().find("ERROR: image  #2 has only 1 projs"), std::string::npos) << Log();
  ASSERT_EQ(ModelsWithPoints(), 1);
  EXPECT_EQ(ws->models[0]->cameraList, (std::vector<int>{0, 1}));
}

TEST_F(WorkspaceNvmTest, ImagesWithoutModelsRoundTrip) {
  Make();
  for (const char* name : {"a", "b c", "d"}) Add(name);
  ASSERT_TRUE(ws->SaveNvm(folder / "images.nvm", NvmSaveKind::Full));
  const std::string text = ReadFileBytes(folder / "images.nvm");
  // Without models the image-only block follows the header directly, with no blank line between
  // header and count, unlike a file that starts with a model.
  EXPECT_EQ(text.substr(0, 18), "NVM_V3 \r\n3\r\na.jpg ");
  EXPECT_NE(text.find("b\"c.jpg "), std::string::npos);
  EXPECT_NE(text.find(" 1 0 0 0 0 0 0 0 0\r\n0\r\n\r\n0\r\n\r\n#the last"), std::string::npos);

  Make().LoadWorkspaceFile(folder / "images.nvm");
  EXPECT_EQ(ws->CountImages(), 3);
  // The block has cameras but no points, so its model is not kept. The last model in the list is
  // emptied instead of erased, which leaves one model without points.
  EXPECT_EQ(ws->models.size(), 1u);
  EXPECT_EQ(ModelsWithPoints(), 0);
  EXPECT_GE(ws->FindImageByName("b c"), 0);
}

TEST_F(WorkspaceNvmTest, FailedSavesKeepWhatWasThere) {
  const std::string path = WriteGoldenSet();
  Make().LoadWorkspaceFile(path);
  // The target is a folder: nothing can replace it.
  std::filesystem::create_directory(folder / "taken.nvm");
  ClearLog();
  EXPECT_FALSE(ws->SaveNvm(folder / "taken.nvm", NvmSaveKind::Full));
  EXPECT_NE(Log().find("ERROR: unable to write " + folder / "taken.nvm"), std::string::npos) << Log();
  // SaveNvm logs "done" only after the commit, so the word must not appear for a failed save.
  EXPECT_EQ(Log().find("done"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(folder / "taken.nvm"));
  EXPECT_FALSE(ws->SaveNvm(folder / "no/such/folder.nvm", NvmSaveKind::Full));
  EXPECT_FALSE(ws->SaveTwoViewNvm(folder / "no/such/pair.nvm"));
  // No temporary is left behind, and the old file is untouched.
  for (const auto& entry : std::filesystem::directory_iterator(folder.Folder()))
    EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
  EXPECT_EQ(ReadFileBytes(path), Golden("1"));
}

// The wrong x of c, -12 where feature 1 really lies at -15, is counted as one inconsistency and
// costs c its whole camera, not just that measurement. Each of the three points is still seen by a
// and b, so all of them survive. The last point also names camera 0 twice.
TEST_F(WorkspaceNvmTest, MissingImagesAndChangedFeaturesDropTheirCameras) {
  WriteImage("a", 8);
  WriteImage("b", 8);
  WriteImage("c", 8);
  // Camera "gone" has no file; "c" has moved its feature 1 away.
  WriteFileBytes(folder / "m.nvm",
                 "NVM_V3\r\n\r\n4\r\n"
                 "a.jpg\t500 1 0 0 0 0 0 0 0 0 \r\n"
                 "gone.jpg\t500 1 0 0 0 1 0 0 0 0 \r\n"
                 "b.jpg\t500 1 0 0 0 2 0 0 0 0 \r\n"
                 "c.jpg\t500 1 0 0 0 3 0 0 0 0 \r\n"
                 "\r\n3\r\n"
                 "0 0 5 1 1 1 3 0 0 -16 -16 1 0 -16 -16 2 0 -16 -16 \r\n"
                 "1 0 5 1 1 1 3 0 1 -15 -16 2 1 -15 -16 3 1 -12 -16 \r\n"
                 "2 0 5 1 1 1 4 0 2 -14 -16 2 2 -14 -16 0 2 -14 -16 3 2 -14 -16 \r\n"
                 "\r\n\r\n\r\n0\r\n");
  Make().LoadWorkspaceFile(folder / "m.nvm");
  EXPECT_NE(Log().find("ERROR: something wrong with image #"), std::string::npos) << Log();
  EXPECT_NE(Log().find("ERROR : 1 inconsistencies fixed"), std::string::npos) << Log();
  ASSERT_EQ(ModelsWithPoints(), 1);
  const SfmModel& m = *ws->models[0];
  ASSERT_EQ(m.cameraList.size(), 2u);
  EXPECT_EQ(ws->Image(m.cameraList[0])->name(), std::string("a"));
  EXPECT_EQ(ws->Image(m.cameraList[1])->name(), std::string("b"));
  EXPECT_EQ(m.CountPoints(2), 3);
  // The slot of the missing photograph is free again, and the next image takes it.
  EXPECT_EQ(ws->CountImages(), 3);
  // No slot may keep the '*' name that held it back during the load.
  EXPECT_EQ(ws->FindImageByName("*"), -1);
}

// Missing photographs with placeholder images asked for: a file-less image
// of the file's focal length (1500 from a list) takes each one's place.
TEST_F(WorkspaceNvmTest, PlaceholderImagesStandInForMissingPhotographs) {
  WriteImage("a", 8);
  WriteImage("b", 8);
  const std::string camera = "\t500 1 0 0 0 0 0 0 0 0 \r\n";
  // Two points, each seen by cameras 0 and 2 (and 1), at features 0 and 1.
  const std::string points = "\r\n2\r\n0 0 5 1 1 1 3 0 0 -16 -16 1 0 -16 -16 2 0 -16 -16 \r\n"
                             "1 0 5 1 1 1 3 0 1 -15 -16 1 1 -15 -16 2 1 -15 -16 \r\n\r\n\r\n\r\n0\r\n";
  WriteFileBytes(folder / "mixed.nvm",
                 "NVM_V3\r\n\r\n3\r\na.jpg" + camera + "gone.jpg\t2600 1 0 0 0 0 0 0 0 0 \r\nb.jpg" + camera + points);
  WriteFileBytes(folder / "none.nvm", "NVM_V3\r\n\r\n3\r\nx.jpg" + camera + "y.jpg" + camera + "z.jpg" + camera + points);
  WriteFileBytes(folder / "list.txt", "a.jpg gone.jpg\r\n");
  struct Case {
    const char* file;
    bool placeholders;
    const char* standIn;  // the missing photograph's image, or null for none
    double focal;
    // The expected width is 0.8 of the focal length: 500 gives 400 and 1500 gives 1200. For 2600 a
    // further factor sqrt(2048 / 2600), about 0.8875, brings 2080 down to 1846. The image count
    // includes the placeholder even where the model drops its camera, as in the first case: three
    // images, two cameras.
    int width, images;
    std::vector<std::string> cameras;  // of the model, by image name
  } cases[] = {
      {"mixed.nvm", true, "gone", 2600, static_cast<int>(0.8 * 2600 * std::sqrt(2048 / 2600.0)), 3, {"a", "b"}},
      {"mixed.nvm", false, nullptr, 0, 0, 2, {"a", "b"}},
      // No photograph at all: the model keeps its cameras on the stand-ins.
      {"none.nvm", true, "y", 500, 400, 3, {"x", "y", "z"}},
      {"list.txt", true, "gone", 1500, 1200, 2, {}},
      {"list.txt", false, nullptr, 0, 0, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.placeholders ? " with placeholders" : ""));
    Make().params.placeholderImages = c.placeholders ? 1 : 0;
    ws->LoadWorkspaceFile(folder / c.file);
    EXPECT_EQ(ws->CountImages(), c.images);
    // Without placeholders the lookup uses "gone", which must then be absent.
    const int standIn = ws->FindImageByName(c.standIn ? c.standIn : "gone");
    if (c.standIn) {
      ASSERT_GE(standIn, 0);
      EXPECT_EQ(ws->Image(standIn)->focalLength, static_cast<float>(c.focal));
      EXPECT_EQ(ws->Image(standIn)->PhotoINFO::width, c.width);
      // With no features a placeholder never counts as a usable camera. That is why "gone" leaves
      // the mixed model, while in none.nvm, where no camera is usable, all three stay.
      EXPECT_EQ(ws->Image(standIn)->count, 0);
    } else {
      EXPECT_EQ(standIn, -1);
    }
    std::vector<std::string> cameras;
    for (int image : ws->models[0]->cameraList) cameras.push_back(ws->Image(image)->name());
    EXPECT_EQ(cameras, c.cameras) << Log();
  }
}

TEST_F(WorkspaceNvmTest, SeparateModelsAndTheTwoViewFile) {
  const std::string path = WriteGoldenSet();
  // Supplies the third model and takes in image 3, the one image that the golden file leaves
  // without a model. That is what makes the image-only file empty further down.
  WriteFileBytes(folder / "single.nvm",
                 "NVM_V3\r\n\r\n2\r\nimg\"0.jpg\t400 1 0 0 0 0 0 0 0 0 \r\nimg\"3.jpg\t400 1 0 0 0 1 0 0 0 0 \r\n"
                 "\r\n1\r\n0 0 1 0 0 0 2 0 0 -16 -16 1 1 -15 -16 \r\n\r\n\r\n\r\n0\r\n");
  Make().LoadWorkspaceFile(path);
  ws->LoadWorkspaceFile(folder / "single.nvm");
  // Both golden models have points, so the second load finds no empty model to fill and adds its
  // own at the end.
  ASSERT_EQ(ws->models.size(), 3u);
  ASSERT_TRUE(ws->SaveSeparateModels(folder / "part.nvm"));
  for (const char* name : {"part1.nvm", "part2.nvm", "part3.nvm", "part-x.nvm"})
    EXPECT_TRUE(FileExists(folder / name)) << name;
  // Saving the models one by one moves the selection along and leaves it on the last, index 2 of
  // three.
  EXPECT_EQ(ws->currentModel, 2);
  EXPECT_NE(ReadFileBytes(folder / "part3.nvm").find("img\"3.jpg\t400 "), std::string::npos);
  EXPECT_NE(ReadFileBytes(folder / "part2.nvm").find("1 0"), std::string::npos);  // its dense points, as model 0
  EXPECT_TRUE(FileExists(folder / "part2.0.ply"));
  // Every image is in a model: the image-only file lists none.
  EXPECT_EQ(ReadFileBytes(folder / "part-x.nvm").substr(0, 16), "NVM_V3 \r\n\r\n0\r\n\r\n");

  ws->currentPair = {1, 2};
  // A value with a fraction, unlike the 500 in the model's camera, shows that the two-view file
  // takes the image's own focal length. Both cameras are written with the identity rotation at the
  // origin, whatever pose the models give them.
  ws->Image(2)->focalLength = 640.5f;
  ASSERT_TRUE(ws->SaveTwoViewNvm(folder / "pair.nvm"));
  EXPECT_EQ(ReadFileBytes(folder / "pair.nvm"),
            "NVM_V3\r\n2\r\nimg\"1.jpg\t" + NumberText(ws->Image(1)->focalLength, 6) +
                " 1 0 0 0 0 0 0 0 0\r\nsub/img\"2.jpg\t640.5 1 0 0 0 0 0 0 0 0\r\n0\r\n0\r\n");
}

TEST_F(WorkspaceNvmTest, ImageListsAndPhotographs) {
  std::filesystem::create_directories(folder / "more");
  for (const char* name : {"more/p", "more/Q", "more/r"}) WriteImage(name, 8);
  // The folder scan has to find an upper-case extension too.
  std::filesystem::rename(folder / "more/Q.jpg", folder / "more/Q.JPG");
  WriteImage("a", 8);
  WriteFileBytes(folder / "list.txt", "a.jpg  more/p\r\nmissing.jpg\r\na.jpg\r\n");
  Make().LoadWorkspaceFile(folder / "list.txt");
  // Of the four words, "a.jpg" and "more/p", which gets its extension added, are loaded. The
  // missing photograph does not count, and the second "a.jpg" is skipped as already there.
  EXPECT_NE(Log().find("# images loaded:\t2"), std::string::npos) << Log();
  EXPECT_EQ(ws->CountImages(), 2);
  ClearLog();
  ws->LoadWorkspaceFile(folder / "more/r.jpg");  // the photograph, then its folder
  // r comes first, then the rest of its folder: p is already loaded from the list, so only Q is
  // new, which makes two more and four in all.
  EXPECT_NE(Log().find("# images loaded:\t2"), std::string::npos) << Log();
  EXPECT_EQ(ws->CountImages(), 4);
  EXPECT_GE(ws->FindImageByName("Q"), 0);
}

// The path "sub/../c.jpg" has to match c, since names are compared after being made absolute. A
// file with no cameras, or with a count it cannot hold, keeps all four images, while a
// photograph's path lists nothing and drops all four.
TEST_F(WorkspaceNvmTest, KeepListedImagesDropsTheOthers) {
  struct Case {
    const char* what;
    const char* file;
    std::string text;
    int left;
  } cases[] = {
      {"image list", "keep.txt", "a.jpg\r\nsub/../c.jpg\r\n", 2},
      // The calibration is read past, as the loader reads past it.
      {"calibrated header", "keep.nvm",
       "NVM_V3 FixedK 1200 16 1200 16\r\n\r\n1\r\nb.jpg\t500 1 0 0 0 0 0 0 0 0 \r\n\r\n0\r\n\r\n0\r\n", 1},
      {"no cameras", "keep.nvm", "NVM_V3\r\n0\r\n", 4},
      {"corrupt counts", "keep.nvm", "NVM_V3\r\n99999\r\na.jpg\r\n", 4},
      {"a photograph", "a.jpg", "", 0},
  };
  for (const Case& c : cases) {
    Make();
    for (const char* name : {"a", "b", "c", "d"}) Add(name);
    // The photograph case has no text: writing it would empty the a.jpg of the test set.
    if (c.text.size()) WriteFileBytes(folder / c.file, c.text);
    ClearLog();
    ws->KeepListedImages(folder / c.file);
    EXPECT_EQ(ws->CountImages(), c.left) << c.what;
    if (c.left < 4) {
      EXPECT_NE(Log().find(std::to_string(4 - c.left) + " images deleted"), std::string::npos) << c.what;
    }
  }
}

TEST_F(WorkspaceNvmTest, OpenDispatchesByExtension) {
  std::filesystem::create_directories(folder / "Dropbox");
  WriteImage("Dropbox/a", 8);
  WriteImage("Dropbox/b", 8);
  // The folder name contains "ox", which marks a track file only in an extension; taken from the
  // whole path, it would send this NVM file to the track report.
  const std::string nvm = folder / "Dropbox/model.nvm";
  WriteFileBytes(nvm, "NVM_V3\r\n\r\n2\r\na.jpg\t500 1 0 0 0 0 0 0 0 0 \r\nb.jpg\t500 1 0 0 0 1 0 0 0 0 \r\n"
                      "\r\n1\r\n0 0 1 0 0 0 2 0 0 -16 -16 1 1 -15 -16 \r\n\r\n\r\n\r\n0\r\n");
  Make();
  Add("other");
  ws->OpenNvMatch(nvm, 1);  // replace: "other" goes, the model comes
  EXPECT_EQ(ws->CountImages(), 2);
  EXPECT_EQ(ModelsWithPoints(), 1);
  // The images are found by title and stay two, while the filled first model makes the loader add
  // a second one.
  ws->OpenNvMatch(nvm, 0);  // add: a second model of the same images
  EXPECT_EQ(ModelsWithPoints(), 2);
  ClearLog();
  // Control points go to the control-point list; the models stay.
  WriteFileBytes(folder / "points.gcp", "a.jpg 1 2 3 4 5\n");
  ws->OpenNvMatch(folder / "points.gcp", 0);
  EXPECT_EQ(ws->gcps.size(), 1u);
  EXPECT_EQ(ModelsWithPoints(), 2);
}

// A lower-case ".nvm" is cut before the PLY suffix, as in again.1.ply, but an upper-case one stays
// in the name, as in AGAIN.NVM.1.ply. The rename fixes that exact name on disk, so the load fails
// to find the dense points if the rule changes.
TEST_F(WorkspaceNvmTest, UpperCaseNameFindsItsPlyFiles) {
  const std::string path = WriteGoldenSet("MODEL.NVM");
  std::filesystem::rename(NvmPlyPath(path, 1), path + ".1.ply");
  Make().LoadWorkspaceFile(path);
  ASSERT_EQ(ModelsWithPoints(), 2);
  EXPECT_EQ(ws->models[1]->dense.Count(), 2u);
  ASSERT_TRUE(ws->SaveNvm(folder / "AGAIN.NVM", NvmSaveKind::Full));
  EXPECT_TRUE(FileExists(folder / "AGAIN.NVM.1.ply"));
}

TEST_F(WorkspaceNvmTest, FilesIgnoreTheProcessLocale) {
  const std::string path = WriteGoldenSet();
  // Set after the golden set is written, so its files have decimal points. From here on a number
  // routine that follows the locale would stop at the point of "0.5" when reading and write "0,5"
  // when saving; either would break the byte comparison.
  CommaDecimalLocale comma;
  if (!comma.ok()) GTEST_SKIP() << "no comma-decimal locale could be made";
  Make().LoadWorkspaceFile(path);
  ASSERT_EQ(ModelsWithPoints(), 2);
  ASSERT_TRUE(ws->SaveNvm(folder / "again.nvm", NvmSaveKind::Full));
  EXPECT_EQ(ReadFileBytes(folder / "again.nvm"), ExpectedGolden());
}

}  // namespace
}  // namespace marovane
