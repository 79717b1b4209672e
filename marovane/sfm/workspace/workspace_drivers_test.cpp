/*
 * Tests the workspace's batch and growth drivers, from small scheduling and path rules up to whole
 * reconstructions of a synthetic scene. The first tests call free functions with tables of cases.
 * The others use a fixture that makes a workspace in a temporary folder, write images, lists and
 * pair files there, run a driver and then check the models, the log and the saved files. Where a
 * test changes process-wide state such as the startup directory or the abort flag, it puts it back
 * right after the run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/task.h"
#include "marovane/sfm/io/nvm_file.h"
#include "marovane/sfm/workspace/growth_test_scene.h"
#include "marovane/sfm/workspace/workspace_test_support.h"
#include "platform/file_system.h"

namespace marovane {
namespace {

using growthtest::GrowthScene;
using workspacetest::QuietLog;
using workspacetest::WorkspaceTest;

// A result of 0 fixes no camera; otherwise all but the newest bundlePartSize cameras are fixed, as
// in 310 - 20 = 290. After a full pass at 300 cameras, 10 more still give a partial pass, while 15
// more bring a full one if the flag is 1 and a partial one, 315 - 20 = 295, if it is 0.
TEST(GrowthSchedule, FullAdjustmentsUpTo15CamerasThenByGrowthShare) {
  SfmParams params;
  params.bundleFullFrequency = 5;
  params.bundlePartSize = 20;
  struct Case {
    int cameras, fullPassCameras, flag, fixed;
  } cases[] = {
      {15, 0, 0, 0},     {16, 15, 0, 0},    {310, 300, 1, 290},  {315, 300, 1, 0},
      {315, 300, 0, 295}, {40, 38, 1, 20},   {105, 0, 1, 0},      {104, 100, 1, 84},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FixedCountForGrowth(params, c.cameras, c.fullPassCameras, c.flag), c.fixed)
        << c.cameras << " cameras, last full at " << c.fullPassCameras;
  }
}

// The old focal length is 1000 throughout. With 200 projections 4000 passes, but 5001 and 199 lie
// outside a fifth to five times the old value. With 49 or 10 projections the range shrinks to half
// to twice: 1900 and 600 pass, 2001 and 499 do not.
TEST(GrowthSchedule, FocalJumpsBeyondFiveTimesOrTwiceWithFewProjectionsAreRefused) {
  struct Case {
    double f1;
    int projections;
    bool refused;
  } cases[] = {{4000, 200, false}, {5001, 200, true}, {199, 200, true}, {1900, 50, false},
               {1900, 49, false},   {2001, 49, true},  {600, 10, false}, {499, 10, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(FocalJumpRejected(1000, c.f1, c.projections), c.refused) << c.f1 << " " << c.projections;
  }
}

// A given output wins and gets .nvm unless it already ends so in either case. Without one, an NVM
// input is its own output, and other inputs put mrvn.nvm in their folder, whose separator is kept
// as written.
TEST(BatchOutput, CompletedFromOutputInputOrFolder) {
  EXPECT_EQ(BatchModelPath("result", "list.txt", "", false), "result.nvm");
  EXPECT_EQ(BatchModelPath("out.NVM", "list.txt", "", false), "out.NVM");
  EXPECT_EQ(BatchModelPath("", "model.nvm", "", true), "model.nvm");
  EXPECT_EQ(BatchModelPath("", "photos\\", "photos\\", false), "photos\\mrvn.nvm");
  EXPECT_EQ(BatchModelPath("", "a/b/list.txt", "a/b/", false), "a/b/mrvn.nvm");
}

class Drivers : public WorkspaceTest {
 protected:
  // Binary mode keeps the line ends as given, and the stream closes on return, so a driver called
  // next reads the complete file.
  void WriteText(const std::string& name, const std::string& text) {
    std::ofstream out(folder / name, std::ios::binary);
    out << text;
  }
};

TEST_F(Drivers, BatchRefusesEmptyInputsAndLoadNvmOnOtherFiles) {
  SfmWorkspace& w = Make();
  EXPECT_FALSE(w.RunBatch("sfm", "", "x.nvm", nullptr));
  platform::MakeFolder(folder / "empty");
  ClearLog();
  EXPECT_FALSE(w.RunBatch("sfm", (folder / "empty/").c_str(), nullptr, nullptr));
  EXPECT_NE(Log().find("ERROR: No images are loded\r\n"), std::string::npos);
  // The list and its images are valid here, which leaves +loadnvm on a text list as the reason for
  // the refusal.
  Add("a");
  Add("b");
  WriteText("list.txt", "a.jpg\nb.jpg\n");
  ClearLog();
  EXPECT_FALSE(w.RunBatch("sfm+loadnvm", (folder / "list.txt").c_str(), nullptr, nullptr));
  EXPECT_NE(Log().find("+loadnvm can be used only when the input is an NVM file\r\n"), std::string::npos);
}

TEST_F(Drivers, BatchInputProblemNamesTheReason) {
  platform::MakeFolder(folder / "photos");
  WriteText("list.txt", "a.jpg\n");
  struct Case {
    std::string path;
    const char* problem;  // null: usable
  } cases[] = {
      {folder / "photos/", nullptr},
      {folder / "list.txt", nullptr},
      {folder / "missing/", "no such file or folder"},
      {folder / "missing.txt", "no such file or folder"},
      {"", "no such file or folder"},
      {folder / "list.txt/", "not a folder"},
      {folder / "photos", "a folder: end the path with '/' to use its images"},
      {"/dev/null", "not a folder or list"},
  };
  // A null result means a usable path. Both sides turn null into "(none)", since a std::string
  // can't be built from a null pointer.
  for (const Case& c : cases) {
    const char* problem = BatchInputProblem(c.path);
    EXPECT_EQ(std::string(problem ? problem : "(none)"), std::string(c.problem ? c.problem : "(none)")) << c.path;
  }
  // Permission bits do not hold back root.
  if (geteuid() != 0) {
    // The folder loses its permissions before the list does, yet the list's chmod still works
    // because both lie side by side in the test folder.
    chmod((folder / "photos").c_str(), 0);
    chmod((folder / "list.txt").c_str(), 0);
    EXPECT_STREQ(BatchInputProblem(folder / "photos/"), "not readable");
    EXPECT_STREQ(BatchInputProblem(folder / "list.txt"), "not readable");
    // The folder gets its permissions back so that the clean-up can look into it. The list needs
    // none of its own to be deleted, as that is up to the folder that holds it.
    chmod((folder / "photos").c_str(), 0755);
  }
}

TEST_F(Drivers, BatchOnAMissingFolderSaysSoBeforeFindingNoImages) {
  SfmWorkspace& w = Make();
  const std::string missing = folder / "no/such/folder/";
  ClearLog();
  EXPECT_FALSE(w.RunBatch("sfm", missing.c_str(), "out.nvm", nullptr));
  const std::string log = Log();
  // The position of the specific reason is kept so that it can be compared with that of the
  // general error, which has to come later. The last search starts at the general error and shows
  // that the reason isn't repeated after it.
  const size_t reason = log.find("ERROR: cannot use the input " + missing + ": no such file or folder\r\n");
  ASSERT_NE(reason, std::string::npos) << log;
  const size_t none = log.find("ERROR: No images are loded\r\n");
  ASSERT_NE(none, std::string::npos);
  EXPECT_LT(reason, none);
  EXPECT_EQ(log.find("cannot use the input", none), std::string::npos);

  // An empty folder that exists is no input problem.
  platform::MakeFolder(folder / "empty");
  ClearLog();
  EXPECT_FALSE(w.RunBatch("sfm", (folder / "empty/").c_str(), nullptr, nullptr));
  EXPECT_EQ(Log().find("cannot use the input"), std::string::npos);
}

TEST_F(Drivers, RelativeOutputIsTheStartupDirectorysAfterAPairList) {
  SfmWorkspace& w = Make();
  platform::MakeFolder(folder / "photos");
  WriteImage("photos/a", 8);
  WriteImage("photos/b", 8);
  WriteText("photos/list.txt", "a.jpg\nb.jpg\n");
  WriteText("photos/pairs.txt", "a.jpg b.jpg\n");
  // The startup directory outlives this test, so the old value is saved here and put back as soon
  // as the run is over.
  const std::string saved = StartupDirectory;
  StartupDirectory = folder / "";
  {
    QuietLog quiet;
    // Two images without matches make no model: the run fails, but the
    // image list was saved first.
    EXPECT_FALSE(w.RunBatch("sfm+pairs", "photos/list.txt", "result", "photos/pairs.txt"));
  }
  StartupDirectory = saved;
  EXPECT_EQ(w.CountImages(), 2);
  // The relative name "result" gained .nvm and landed in the startup directory. The next check
  // shows that nothing was written beside the image list, a negative size meaning no file.
  EXPECT_GT(platform::FileSize(folder / "result.nvm"), 0);
  EXPECT_LT(platform::FileSize(folder / "photos/result.nvm"), 0);
}

TEST_F(Drivers, AddImagesTakesSiftNamesForTheirImagesAndSkipsPathsWithoutExtension) {
  SfmWorkspace& w = Make();
  WriteImage("a", 8);
  WriteImage("b", 8);
  {
    QuietLog quiet;
    // Four paths give two images: a.sift stands for image a, noext is dropped, b.jpg is new, and
    // a.jpg names an image already present, which only becomes current again.
    w.AddImages({folder / "a.sift", folder / "noext", folder / "b.jpg", folder / "a.jpg"}, 1);
  }
  EXPECT_EQ(w.CountImages(), 2);
  EXPECT_GE(w.FindImageByName("a"), 0);
  EXPECT_GE(w.FindImageByName("b"), 0);
  EXPECT_EQ(w.currentImage, w.FindImageByName("a"));  // present again: made current
  EXPECT_EQ(w.images[w.FindImageByName("a")]->count, 8);
}

TEST_F(Drivers, PlaceholderImagesGrowThePairMatrix) {
  SfmWorkspace& w = Make();
  Add("a");
  Add("b");
  int last = -1;
  // Two images hold indices 0 and 1, so 250 placeholders end at 251. The pair matrix has to grow
  // along with them, or the pair looked up below would lie outside it.
  for (int k = 0; k < 250; ++k) last = w.AddPlaceholderImage(("*p" + std::to_string(k)).c_str(), 4096);
  EXPECT_EQ(last, 251);
  EXPECT_LT(last, w.pairMatrix.size());
  // The width follows from the feature size given: 0.8 * 4096 * sqrt(0.5) is about 2317.05, cut to
  // 2317.
  EXPECT_EQ(w.images[last]->PhotoINFO::width, static_cast<int>(0.8 * 4096 * std::sqrt(0.5)));
  ImagePair* pair = w.GetPair(0, last);
  ASSERT_NE(pair, nullptr);
  // The new index must have a pair of its own, not the one that PermanentPair returns.
  EXPECT_NE(pair, w.PermanentPair());
}

// The whole driver on the synthetic collection: one model of every camera,
// then an abort before the growth adds at most one image.
TEST_F(Drivers, FullRunBuildsOneModelOfEveryCamera) {
  SfmWorkspace& w = Make();
  GrowthScene scene;
  scene.Build(w, folder.Folder());
  {
    QuietLog quiet;
    w.RunFullSfm();
  }
  ASSERT_EQ(w.models.size(), 1u);
  EXPECT_EQ(static_cast<int>(w.models[0]->cameraList.size()), scene.options.cameras);
  EXPECT_GT(w.models[0]->pointSlots, scene.options.points / 2);
  // Resume with the abort flag set: at most one more iteration, and the
  // clean-up and summary still run.
  ClearLog();
  {
    QuietLog quiet;
    // The flag is raised before the call, so the growth meets it at once, and is cleared
    // afterwards because later runs in this process read it too.
    TaskAbortRequested = 1;
    w.ComputeRemainingPhotos();
    TaskAbortRequested = 0;
  }
  EXPECT_EQ(static_cast<int>(w.models[0]->cameraList.size()), scene.options.cameras);
  const std::string nvm = folder / "model.nvm";
  ASSERT_TRUE(w.SaveNvm(nvm, NvmSaveKind::Full));
  EXPECT_TRUE(NvmFileHoldsModels(nvm));
  // A run into that file that makes no model neither saves its image list
  // over it nor its empty result.
  const int64_t size = platform::FileSize(nvm);
  platform::MakeFolder(folder / "other");
  WriteImage("other/x", 8);
  WriteImage("other/y", 8);
  WriteText("other/list.txt", "x.jpg\ny.jpg\n");
  // The old workspace is destroyed here, so w and references into it must not be used below. The
  // saved NVM file stays in the folder for the next run to aim at.
  ws.reset();
  SfmWorkspace& fresh = Make();
  ClearLog();
  EXPECT_FALSE(fresh.RunBatch("sfm", (folder / "other/list.txt").c_str(), nvm.c_str(), nullptr));
  // An unchanged size together with models still found in the file shows that neither the image
  // list nor an empty result replaced it.
  EXPECT_EQ(platform::FileSize(nvm), size);
  EXPECT_TRUE(NvmFileHoldsModels(nvm));
  EXPECT_NE(Log().find("ERROR: no model was reconstructed;"), std::string::npos);
}

// A model whose points the last filters took keeps no cameras after the
// clean-up; a sound model keeps every camera.
TEST_F(Drivers, CleanUpDropsAModelWhoseCamerasLostTheirPoints) {
  SfmWorkspace& w = Make();
  GrowthScene scene;
  scene.Build(w, folder.Folder());
  {
    QuietLog quiet;
    w.RunFullSfm();
  }
  ASSERT_EQ(w.models.size(), 1u);
  SfmModel& model = *w.models[0];
  ASSERT_EQ(static_cast<int>(model.cameraList.size()), scene.options.cameras);
  // First the control: a clean-up of the sound model must keep every camera, so the loss seen
  // later is due to the removed points.
  w.CleanUpModels();
  EXPECT_EQ(static_cast<int>(model.cameraList.size()), scene.options.cameras);
  // All but five points go, as a filter removes them.
  int kept = 0;
  for (int p = 1; p < model.pointSlots; ++p) {
    // Points start at slot 1. The count rises just for slots that still have projections, so the
    // first five live points stay and freed slots don't use up the allowance.
    if (model.points[p].projections > 0 && ++kept > 5) model.RemovePoint(p);
  }
  ASSERT_GT(model.pointSlots, 1);
  ClearLog();
  w.CleanUpModels();
  EXPECT_NE(Log().find(" has only "), std::string::npos);
  // The emptied model keeps its place in the list, with no cameras and the reserved point slot
  // alone. Saving it still writes a file, but one that holds no models.
  ASSERT_EQ(w.models.size(), 1u);
  EXPECT_TRUE(w.models[0]->cameraList.empty());
  EXPECT_EQ(w.models[0]->pointSlots, 1);
  const std::string nvm = folder / "none.nvm";
  ASSERT_TRUE(w.SaveNvm(nvm, NvmSaveKind::Full));
  EXPECT_FALSE(NvmFileHoldsModels(nvm));
}

TEST_F(Drivers, NoVerifiedPairMeansNoModelAndNoRun) {
  SfmWorkspace& w = Make();
  Add("a");
  Add("b");
  Add("c");
  ClearLog();
  w.RunFullSfm();
  // The workspace holds one model even when nothing was built, so the empty camera list, not the
  // model count, tells that the run made none.
  EXPECT_EQ(w.models.size(), 1u);
  EXPECT_TRUE(w.models[0]->cameraList.empty());
  EXPECT_EQ(Log().find("Structure-From-Motion finished"), std::string::npos);
}

}  // namespace
}  // namespace marovane
