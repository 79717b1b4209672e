/*
 * Runs VIPModel end to end on small synthetic scenes and checks which images it holds afterwards,
 * their gains, cameras and grids, and the lines it logged. A test writes photos, cameras, depth
 * files and configurations into its own temporary folder, loads them by path and compares the
 * model with values worked out by hand. The fixture supplies the folder, the captured log and a
 * fixed random seed. Two things are shared beyond one model: the working directory of the process,
 * which a scope guard puts back, and the log, which must be reset before a load whose own lines
 * are to be checked.
 */
#include "marovane/vip/vip_model.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "marovane/features/testing/temp_folder.h"
#include "marovane/vip/testing/vip_test_scene.h"
#include "platform/file_system.h"
#include "platform/random.h"

namespace marovane {
namespace {

// The walls of the end-to-end test: a frontal one and one receding behind it.
VipTestScene Walls(int width, int height, double focal) {
  // Each rectangle is a corner and two edge vectors. The first covers x from -2 to 0 at z = 5; the
  // second starts on the same vertical edge at x = 0 and runs to x = 3, z = 8, so the walls meet
  // without a gap.
  VipTestScene scene = VipTestScene::TwoWalls(width, height, focal);
  scene.rectangles[0] = {{-2, -1.5, 5}, {2, 0, 0}, {0, 3, 0}, 0.25, 1};
  scene.rectangles[1] = {{0, -1.5, 5}, {3, 0, 3}, {0, 3, 0}, 0.25, 2};
  return scene;
}

// Runs in another working directory for a scope.
class InFolder {
 public:
  // The member initializer reads the old directory before the body changes it; the other way round
  // the destructor would return to the new folder. The working directory belongs to the whole
  // process, so every relative path used during the scope is affected.
  explicit InFolder(const std::string& folder) : saved_(platform::CurrentDirectory()) {
    EXPECT_EQ(chdir(folder.c_str()), 0);
  }
  ~InFolder() { EXPECT_EQ(chdir(saved_.c_str()), 0); }

 private:
  std::string saved_;
};

// Googletest builds a new fixture for each test, so folder, log and seed start afresh and no test
// sees files written by another.
class VipModelTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SeedRand15(11); }

  // Photo, camera and depth file of frame n as a sequence names them.
  void WriteFrame(const VipTestScene& scene, const std::string& number) {
    // The number goes into the file names as given, padding included, so callers pass "0003" when
    // the configuration says number_length 4.
    VipWriteOptions options;
    options.name = "frame" + number;
    options.features = {{20, 20}, {60, 60}};
    const std::string photos = folder_.path() + "photos/";
    std::filesystem::create_directories(photos);
    ASSERT_FALSE(scene.Write(photos, options).empty());
    // The scene writes camera and depth under the photo's name, while a sequence finds them by
    // prefix plus number: frame0003.camera.txt becomes cam0003.txt. Without the two renames
    // cam_prefix and depth_prefix would lead to nothing.
    std::filesystem::rename(photos + options.name + ".camera.txt", photos + "cam" + number + ".txt");
    std::filesystem::rename(photos + options.name + ".depth.flt", photos + "depth" + number + ".flt");
  }

  // The returned full path can go straight to Load. The check is an EXPECT because a googletest
  // ASSERT returns without a value and cannot stand in a function that returns a string.
  std::string WriteText(const std::string& name, const std::string& text) {
    const std::string path = folder_.path() + name;
    EXPECT_TRUE(VipTestScene::WriteText(path, text));
    return path;
  }

  // Keeps the order of the image list, so comparisons check order as well as content. The names
  // carry neither folder nor extension: photos/frame0003.ppm gives "frame0003".
  static std::vector<std::string> Names(const VIPModel& model) {
    std::vector<std::string> names;
    for (const Image3D* image : model.images) names.push_back(image->name());
    return names;
  }

  TempFolder folder_{"mv_vip_model_"};
  VipFakeDetector detector_;
  LogLines log_;
};

TEST_F(VipModelTest, SequenceConfigurations) {
  const VipTestScene scene = Walls(160, 120, 100);
  for (const char* n : {"0003", "0004", "0005", "0006", "2345"}) WriteFrame(scene, n);
  WriteText("photos/gains.txt", "3 1.5 4 2.0\n");
  // Holds irregular input that must still parse: doubled blanks, trailing tabs, a keyword in
  // capitals and a second cam_prefix. The first cam_prefix has to win, since no camera files exist
  // under ignored/.
  const std::string common =
      "calibration_file  photos/calibration.txt\t\nTEXTURE_PREFIX photos/frame\ntexture_extension ppm\n"
      "cam_prefix photos/cam\ndepth_prefix photos/depth\ncam_prefix ignored/\n";
  // The three vectors run parallel, one entry per expected image, and are indexed together in the
  // loop below.
  struct Case {
    const char* lines;
    std::vector<std::string> names;
    std::vector<int> excluded;
    std::vector<float> gains;
  };
  // The range end is exclusive: 3 6 gives 3, 4, 5 although frame 6 exists. With length 4, 12345
  // keeps its last digits, 2345, and the x ends the list before 4. Where a list, range or length
  // is given again, the first one counts. Skipped frames are loaded but marked excluded, even 5,
  // which the list lacks. Frames without a photo do not use up load_count: 1 and 2 are missing, so
  // 4 and 5 fill the limit of 2 and 3 is not reached.
  const std::vector<Case> cases = {
      {"number_range 3 6\nnumber_length 4\n", {"frame0003", "frame0004", "frame0005"}, {0, 0, 0}, {1.5f, 2, 1}},
      {"number_length 4\nnumber_list 12345 3 x 4\nnumber_length 2\n", {"frame2345", "frame0003"}, {0, 0}, {1, 1}},
      {"number_length 4\nnumber_list 3\nnumber_range 3 6\nnumber_list 4\n", {"frame0003"}, {0}, {1.5f}},
      {"number_length 4\nnumber_list 3 4\nskip_list 5 3\nskip_list 4\n",
       {"frame0003", "frame0004", "frame0005"}, {1, 0, 1}, {1.5f, 2, 1}},
      {"number_length 4\nnumber_list 1 2 4 5 3\nload_count 2\nload_count 5\n", {"frame0004", "frame0005"}, {0, 0},
       {2, 1}},
  };
  for (const Case& c : cases) {
    const std::string path = WriteText("seq.3dm", common + c.lines);
    VIPModel model;
    {
      // Loading from the root folder makes a name resolved against the working directory fail, so
      // the relative prefixes must be taken from the folder of seq.3dm.
      InFolder elsewhere("/");
      model.Load(path.c_str());
    }
    SCOPED_TRACE(c.lines);
    EXPECT_EQ(Names(model), c.names);
    // Bounded by both sizes, because the name check above does not stop the test when the counts
    // differ.
    for (size_t i = 0; i < model.images.size() && i < c.names.size(); ++i) {
      EXPECT_EQ(model.images[i]->excluded, c.excluded[i]) << i;
      EXPECT_FLOAT_EQ(model.images[i]->gain, c.gains[i]) << i;
      EXPECT_TRUE(model.images[i]->has_depth || model.images[i]->depthGrid.height > 0) << i;
    }
    EXPECT_TRUE(log_.Has("Total VIPs: "));
  }
  // Frames without padding when no length is given.
  const std::string path = WriteText("plain.3dm", common + "number_list 3\n");
  VIPModel model;
  model.Load(path.c_str());
  EXPECT_TRUE(model.images.empty()) << "frame3 does not exist";
}

// Each bad configuration is refused with a line, and the model loaded before stays.
TEST_F(VipModelTest, BadSequenceFilesKeepTheModelBefore) {
  const VipTestScene scene = Walls(160, 120, 100);
  for (const char* n : {"0003", "0004"}) WriteFrame(scene, n);
  const std::string common =
      "calibration_file photos/calibration.txt\ntexture_prefix photos/frame\ntexture_extension ppm\n"
      "cam_prefix photos/cam\ndepth_prefix photos/depth\n";
  VIPModel model;
  ASSERT_TRUE(model.Load(WriteText("good.3dm", common + "number_range 3 5\nnumber_length 4\n").c_str()));
  const std::vector<std::string> before = Names(model);
  ASSERT_EQ(before.size(), 2u);
  struct Case {
    std::string text;
    const char* line;
  };
  // 0 to 2000000000 fits an int and is refused for its size, whereas -2147483649 is one below the
  // smallest 32-bit int and already fails as a number. The later entries parse but lead to no
  // image: a folder as calibration file, no frames at all, frames without photos, and a list with
  // no prefixes.
  const Case cases[] = {
      {common + "number_range 0 2000000000\n", "number_range 0 2000000000 refused"},
      {common + "number_range 3 -2147483649\n", "number_range needs two integers"},
      {common + "number_length 2000000000\nnumber_list 3\n", "number_length 2000000000 refused"},
      {common + "number_length 99999999999999999999\nnumber_list 3\n", "a frame number has at most 10 digits"},
      {"calibration_file ./\nnumber_list 3\n", " is a folder, not a file"},
      {common, "no frames listed"},
      {common + "number_list 7 8\n", "no frame's photo loaded"},
      {"number_list 3\n", "neither depth frames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Needed in each round, or a line logged by an earlier case could satisfy the checks of this
    // one.
    log_.Reset();
    EXPECT_FALSE(model.Load(WriteText("bad.3dm", c.text).c_str()));
    EXPECT_TRUE(log_.Has(c.line)) << log_.text();
    EXPECT_TRUE(log_.Has("no model loaded, the model before is kept")) << log_.text();
    // The same model goes through all the cases, so a failed load that changed it would also show
    // in the rounds that follow.
    EXPECT_EQ(Names(model), before);
  }
  // A huge load_count is no limit, and parsed without overflow.
  EXPECT_TRUE(model.Load(WriteText("many.3dm", common + "load_count 99999999999999\nnumber_list 4\nnumber_length 4\n")
                             .c_str()));
  EXPECT_EQ(Names(model), std::vector<std::string>{"frame0004"});
  // A missing file, a folder and an unknown extension keep it too.
  for (const std::string& name : {folder_.path() + "none.3dm", folder_.path() + "photos", folder_.path() + "x.txt"}) {
    log_.Reset();
    EXPECT_FALSE(model.Load(name.c_str())) << name;
    EXPECT_EQ(Names(model), std::vector<std::string>{"frame0004"});
  }
  // The log was reset in every round, so this line comes from the last name, x.txt.
  EXPECT_TRUE(log_.Has("ERROR: ")) << log_.text();
}

// A relative path with a folder part opens that file, not one resolved twice.
TEST_F(VipModelTest, RelativeSequencePathResolvesOnce) {
  const VipTestScene scene = Walls(160, 120, 100);
  WriteFrame(scene, "0003");
  std::filesystem::create_directories(folder_.path() + "sub");
  WriteText("sub/seq.3dm",
            "calibration_file ../photos/calibration.txt\ntexture_prefix ../photos/frame\ntexture_extension ppm\n"
            "cam_prefix ../photos/cam\ndepth_prefix ../photos/depth\nnumber_list 3\nnumber_length 4\n");
  VIPModel model;
  // The file is reached as sub/seq.3dm from here. Adding its folder a second time would look for
  // sub/sub/seq.3dm, while the names inside still have to start from sub/ for ../photos to be
  // found.
  InFolder here(folder_.path());
  EXPECT_TRUE(model.Load("sub/seq.3dm"));
  EXPECT_EQ(Names(model), std::vector<std::string>{"frame0003"});
}

TEST_F(VipModelTest, HalfResolutionHalvesTheFirstTwoRowsOfTheCalibration) {
  WriteFrame(Walls(160, 120, 100), "7");
  const std::string config =
      "calibration_file photos/calibration.txt\ntexture_prefix photos/frame\ntexture_extension ppm\n"
      "cam_prefix photos/cam\ndepth_prefix photos/depth\nnumber_list 7\n";
  for (bool half : {false, true}) {
    const std::string path = WriteText("seq.3dm", config + (half ? "half-resolution\n" : ""));
    VIPModel model;
    model.Load(path.c_str());
    ASSERT_EQ(model.images.size(), 1u);
    double K[9];
    model.images[0]->camera.GetK(K);
    // The principal point is 80, 60 for the 160x120 photo, which is 0.8 and 0.6 of the focal
    // length 100. Halving gives 50, 40 and 30, while K[8] must stay 1, so the third row is not
    // scaled.
    const double f = half ? 50 : 100;
    EXPECT_NEAR(K[0], f, 1e-9) << half;
    EXPECT_NEAR(K[2], 0.8 * f, 1e-9) << half;
    EXPECT_NEAR(K[4], f, 1e-9) << half;
    EXPECT_NEAR(K[5], 0.6 * f, 1e-9) << half;
    EXPECT_NEAR(K[8], 1, 1e-9) << half;
  }
}

TEST_F(VipModelTest, VrmlScenesAndTheirInlines) {
  const VipTestScene scene = Walls(160, 120, 100);
  VipWriteOptions options;
  options.depth = false;
  options.features = {{20, 20}, {60, 60}};
  ASSERT_FALSE(scene.Write(folder_.path(), options).empty());
  const std::string shape = scene.VrmlText(scene.cameras[0], "img.ppm", 4, false);
  // Drops the first line, so that appending the rest to a whole file gives two shapes under one
  // header.
  const std::string body = shape.substr(shape.find('\n') + 1);
  WriteText("one.wrl", shape);
  // Two shapes in one file still count as one image.
  WriteText("two.wrl", shape + body);
  // One image is expected per inlined name: one.wrl counts both times, two.wrl gives one, and the
  // text after the blank line adds nothing.
  WriteText("three.wrl", "#VRML V2.0 utf8\nInline \"one.wrl\"\n  \"two.wrl\"\n\"one.wrl\" \n\nshape\n");
  WriteText("self.wrl", "#VRML V2.0 utf8\ninline \"self.wrl\"\n");
  struct Case {
    const char* file;
    size_t images;
  };
  for (const Case& c : {Case{"two.wrl", 1}, Case{"three.wrl", 3}, Case{"self.wrl", 0}}) {
    VIPModel model;
    log_.Reset();
    {
      InFolder elsewhere("/");
      model.Load((folder_.path() + c.file).c_str());
    }
    EXPECT_EQ(model.images.size(), c.images) << c.file;
    EXPECT_EQ(model.hidden, 0);
    for (const Image3D* image : model.images) EXPECT_TRUE(image->IsPhotoLoaded()) << c.file;
  }
  EXPECT_TRUE(log_.Has("WARNING: ")) << "the self-inline ends";
}

// Inlines nested too deep or too many end with a warning and the scene as
// far as read; a shape that fails is not appended; a scene without shapes
// keeps the model loaded before.
TEST_F(VipModelTest, VrmlInlinesAreBounded) {
  const VipTestScene scene = Walls(160, 120, 100);
  VipWriteOptions options;
  options.depth = false;
  options.features = {{20, 20}, {60, 60}};
  ASSERT_FALSE(scene.Write(folder_.path(), options).empty());
  const std::string shape = scene.VrmlText(scene.cameras[0], "img.ppm", 4, false);
  WriteText("one.wrl", shape);
  std::string noTexture = shape;
  // The mesh stays intact, so reading gets as far as the photo and fails there, with the line
  // expected for bad.wrl.
  noTexture.replace(noTexture.find("img.ppm"), 7, "missing.ppm");
  WriteText("notexture.wrl", noTexture);
  WriteText("empty.wrl", "not a VRML file\n");
  // A chain of 40 files, each inlining the next, the last one a shape.
  for (int k = 0; k < 40; ++k) {
    // The chain reaches a real shape only behind its 40th file. Stopping at 32 levels therefore
    // leaves no image at all.
    WriteText("chain" + std::to_string(k) + ".wrl",
              "#VRML V2.0 utf8\ninline \"" + (k < 39 ? "chain" + std::to_string(k + 1) + ".wrl" : "one.wrl") + "\"\n");
  }
  std::string wide = "#VRML V2.0 utf8\ninline \"one.wrl\"\n\"notexture.wrl\"\n";
  // Files without a shape count towards the limit too. The 4096th inlined file falls among these,
  // so the one.wrl at the very end is not read and only the first one gives an image.
  for (int k = 0; k < 5000; ++k) wide += "\"empty.wrl\"\n";
  wide += "\"one.wrl\"\n";
  WriteText("wide.wrl", wide);
  WriteText("bad.wrl", "#VRML V2.0 utf8\ninline \"notexture.wrl\"\n");
  struct Case {
    const char* file;
    size_t images;
    const char* line;
  };
  const Case cases[] = {{"chain0.wrl", 0, "more than 32 nested inlines"},
                        {"wide.wrl", 1, "more than 4096 inlined files"},
                        {"bad.wrl", 0, "texture photo not loaded"}};
  for (const Case& c : cases) {
    VIPModel model;
    log_.Reset();
    model.Load((folder_.path() + c.file).c_str());
    EXPECT_EQ(model.images.size(), c.images) << c.file;
    EXPECT_TRUE(log_.Has(c.line)) << c.file << log_.text();
    EXPECT_EQ(model.hidden, 0);
  }
  VIPModel model;
  ASSERT_TRUE(model.Load((folder_.path() + "one.wrl").c_str()));
  const Image3D* first = model.images[0];
  log_.Reset();
  EXPECT_FALSE(model.Load((folder_.path() + "bad.wrl").c_str()));
  ASSERT_EQ(model.images.size(), 1u);
  // Compares pointers, not names: the very object loaded before must still be there, not a
  // reloaded copy.
  EXPECT_EQ(model.images[0], first);
  EXPECT_EQ(model.hidden, 0);
  EXPECT_TRUE(log_.Has("the model before is kept"));
}

TEST_F(VipModelTest, RecentringSizesAndQueries) {
  VIPModel empty;
  EXPECT_FLOAT_EQ(empty.DistanceUnit(), 0.2f);
  EXPECT_EQ(empty.CountVIPs(), 0);
  int w = -1, h = -1;
  empty.GetDisplaySize(&w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);

  // The two extents lie on either side of 300: 20 is enlarged by 300 / 20 = 15, while 400 keeps
  // scale 1.
  for (float extent : {20.0f, 400.0f}) {
    VIPModel model;
    auto* image = new Image3D(nullptr);
    image->meshVertices = {{0, 0, 0}, {extent / 2, extent, 4}};
    image->origin[0] = 1;
    image->origin[1] = 2;
    image->origin[2] = 3;
    image->minDepth = 1;
    image->maxDepth = 31;
    image->PhotoINFO::SetSize(50, 40);
    // From here the model owns the image and deletes it, so the test must not.
    model.images.push_back(image);
    model.Recentre(true);
    EXPECT_FLOAT_EQ(model.size, extent);
    EXPECT_FLOAT_EQ(model.display_scale, extent < 300 ? 300 / extent : 1.0f);
    // The box centre is (extent / 4, extent / 2, 2) and the image's old origin is subtracted from
    // it. For extent 20 the offset is (4, 8, -1), the box then starts at x = -5, and the far
    // vertex moves from y = 20 to 10.
    EXPECT_FLOAT_EQ(model.reference_offset[0], extent / 4 - 1);
    EXPECT_FLOAT_EQ(model.reference_offset[1], extent / 2 - 2);
    EXPECT_FLOAT_EQ(model.reference_offset[2], 2 - 3);
    EXPECT_FLOAT_EQ(model.box[0], -extent / 4);
    EXPECT_FLOAT_EQ(image->meshVertices[1][1], extent / 2);
    EXPECT_FLOAT_EQ(model.DistanceUnit(), 0.2f);
    model.show_depth = true;
    model.GetDisplaySize(&w, &h);
    // Photo and depth map side by side, 50 pixels each, plus one column: 2 * 50 + 1.
    EXPECT_EQ(w, 101);
    EXPECT_EQ(h, 40);
    model.hidden = 1;
    model.GetDisplaySize(&w, &h);
    EXPECT_EQ(w, 0);
  }
}

TEST_F(VipModelTest, DepthRangeAlongADirection) {
  VIPModel model;
  float range[2] = {7, 8};
  const double direction[3] = {0.6, -0.8, 0};
  model.DepthRange(direction, range);
  EXPECT_EQ(range[0], 7) << "an empty model leaves the range";
  auto* mesh = new Image3D(nullptr);
  mesh->meshVertices = {{1, 1, 0}, {2, -1, 5}, {-1, 0, 0}};  // 0.6 x - 0.8 y: -0.2, 2, -0.6
  model.images.push_back(mesh);
  model.DepthRange(direction, range);
  EXPECT_FLOAT_EQ(range[0], -0.6f);
  EXPECT_FLOAT_EQ(range[1], 2);
  // An image shown as a camera only has no vertices to tell: the model's
  // box answers, corner by corner.
  auto* camera = new Image3D(nullptr);
  // One such image is enough to switch the whole answer to the box, although the mesh image is
  // still in the list.
  camera->planeGuided = -1;
  model.images.push_back(camera);
  const float box[6] = {-1, 3, -2, 4, -5, 5};
  std::copy(box, box + 6, model.box);
  model.DepthRange(direction, range);
  // Gives -3.8 and 3.4, both outside the mesh's own -0.6 to 2, so a range still taken from the
  // vertices would fail. The z sides do not matter as the direction's z is 0.
  EXPECT_FLOAT_EQ(range[0], 0.6f * -1 - 0.8f * 4);
  EXPECT_FLOAT_EQ(range[1], 0.6f * 3 - 0.8f * -2);
}

TEST_F(VipModelTest, DepthImagesTheirFolderAndTheirVipFiles) {
  const VipTestScene scene = Walls(320, 240, 200);
  VipWriteOptions options;
  options.features = {{20, 20}, {60, 60}};
  const std::string first = scene.Write(folder_.path(), options);
  options.name = "second";
  ASSERT_FALSE(scene.Write(folder_.path(), options).empty());
  VIPModel model;
  model.Load(first.c_str());
  ASSERT_EQ(model.images.size(), 1u);
  const int vips = model.CountVIPs();
  // Rules out zero, which would let the count comparison after the second load pass without any
  // VIPs.
  EXPECT_GT(vips, 0);
  model.ExpandInPath();
  // The second call must add nothing, since both photos of the folder are already in the list.
  model.ExpandInPath();
  EXPECT_EQ(Names(model), (std::vector<std::string>{"img", "second"}));
  // The same camera twice: the added image is moved to the first one's place.
  const Image3D& one = *model.images[0];
  const Image3D& two = *model.images[1];
  for (int k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(two.origin[k], one.origin[k]) << k;
    EXPECT_NEAR(two.camera.C[k], one.camera.C[k], 1e-4) << k;
    // Grid rows hold three floats per cell, so this is the point at row 120, column 100. It shows
    // that the grids moved along with the origin and the camera.
    EXPECT_FLOAT_EQ(two.pointGrid[120][3 * 100 + k], one.pointGrid[120][3 * 100 + k]) << k;
  }

  // A later load reads the VIPs and has the group images without detection.
  VIPModel again;
  log_.Reset();
  again.Load(first.c_str());
  ASSERT_EQ(again.images.size(), 1u);
  const Image3D& image = *again.images[0];
  EXPECT_EQ(again.CountVIPs(), vips);
  ASSERT_EQ(image.groupImages.size(), image.groupFrames.size());
  ASSERT_GE(image.groupImages.size(), 2u);
  ASSERT_NE(image.groupImages[1], nullptr);
  // A group image that exists but holds no keypoints shows that the VIPs came from the files of
  // the first load and not from a new detection.
  EXPECT_EQ(image.groupImages[1]->count, 0);
  EXPECT_EQ(image.keypointsVip2, 0);
  // Unknown extensions load nothing and still report.
  VIPModel none;
  log_.Reset();
  EXPECT_FALSE(none.Load((folder_.path() + "img.txt").c_str()));
  EXPECT_TRUE(log_.Has("Total VIPs: 0"));
}

TEST_F(VipModelTest, AMissingPhotoIsReported) {
  Image3D image(nullptr);
  const double K[9] = {100, 0, 80, 0, 100, 60, 0, 0, 1};
  // The image has no window and the call's result is not looked at, so the failure shows in the
  // log line and in the image staying empty and not loaded.
  image.ExtractVIPs("/nonexistent/photo.ppm", nullptr, nullptr, K, 1);
  EXPECT_TRUE(log_.Has("Unable to open /nonexistent/photo.ppm"));
  EXPECT_TRUE(image.vips.empty());
  EXPECT_EQ(image.modelLoaded, 0);
}

}  // namespace
}  // namespace marovane
