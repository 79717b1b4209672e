/*
 * Checks the browsing side of the workspace on small sets of generated images. The tests set a
 * current image or pair, call one operation and compare the resulting indices, counts or log text,
 * often from a table of cases. Highlighted stepping needs images registered in the current model
 * first, as it reads the recounted use of each image. Texture work is observed through global
 * hooks that record calls instead of drawing, so the tests put the hooks back to null at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "marovane/features/base/matching_settings.h"
#include "marovane/features/testing/null_gl_surface.h"
#include "marovane/sfm/scene/centered_feature.h"
#include "marovane/sfm/workspace/sfm_workspace.h"
#include "marovane/sfm/workspace/workspace_test_support.h"
#include "platform/random.h"

namespace marovane {
namespace {

using workspacetest::QuietLog;
using workspacetest::WorkspaceTest;

class Browsing : public WorkspaceTest {
 protected:
  // The names follow the order of adding, so image 2 is called b2 and the numbers in the case
  // tables are plain indices.
  SfmWorkspace& MakeWithImages(int n) {
    SfmWorkspace& w = Make();
    for (int i = 0; i < n; ++i) Add("b" + std::to_string(i), 4);
    return w;
  }
  // Compressed, so that a camera needs no tables.
  void RegisterInCurrentModel(const std::vector<int>& cameras) {
    SfmModel& model = *ws->CurrentModel();
    ws->params.forceCompressedIndexing = 1;
    model.Reset();
    for (int i : cameras) model.AddCamera(i, true);
    // Gives the model point slots without real points, so that single-model view does not treat it
    // as a model without points.
    model.pointSlots = 2;
    // Highlighting reads imageModelCount, which does not follow AddCamera until it is recounted.
    ws->RecountImageModels();
  }
};

// Forward steps end on a pair with image 0, or (0, 1) for image 0 itself; backward steps end on
// the image and its predecessor. With images 1 and 3 registered, a highlighted step forward from 3
// passes 4 and 0 and stops at 1.
TEST_F(Browsing, StepsThroughImages) {
  SfmWorkspace& w = MakeWithImages(5);
  RegisterInCurrentModel({1, 3});
  struct Case {
    int highlight, single, start;
    bool forward;
    int image, first, second;
  } cases[] = {
      {0, 0, 4, true, 0, 0, 1},  // wraps to image 0 with pair (0, 1)
      {0, 0, 2, true, 3, 0, 3},
      {0, 0, 0, false, 4, 3, 4},  // wraps to the last image
      {0, 0, 3, false, 2, 1, 2},
      {1, 0, 1, true, 3, 0, 3},  // highlight: registered images only
      {1, 0, 3, true, 1, 0, 1},
      {1, 0, 1, false, 3, 2, 3},
      {1, 1, 3, true, 1, 0, 1},
      {2, 0, 1, true, 2, 0, 2},  // matcher highlight does not skip
  };
  for (const Case& c : cases) {
    w.viewOptions.highlightMode = c.highlight;
    w.viewOptions.singleModelView = c.single;
    w.currentImage = c.start;
    c.forward ? w.NextImage() : w.PrevImage();
    EXPECT_EQ(w.currentImage, c.image) << c.highlight << " " << c.start << " " << c.forward;
    EXPECT_EQ(w.currentPair.first, c.first) << c.start;
    EXPECT_EQ(w.currentPair.second, c.second) << c.start;
  }
  // Single-model view of a model without points visits every image.
  w.CurrentModel()->Reset();
  w.viewOptions.highlightMode = 1;
  w.viewOptions.singleModelView = 1;
  w.currentImage = 1;
  w.NextImage();
  EXPECT_EQ(w.currentImage, 2);
}

// The tables follow the pair order (0,1), (0,2), (1,2), (0,3) in both directions. Going forward
// the second image becomes current, going backward the first.
TEST_F(Browsing, StepsThroughPairs) {
  SfmWorkspace& w = MakeWithImages(5);
  struct Case {
    int first, second;
    bool forward;
    int nextFirst, nextSecond, image;
  } cases[] = {
      {3, 4, true, 0, 1, 1}, {0, 1, true, 0, 2, 2}, {0, 2, true, 1, 2, 2}, {1, 2, true, 0, 3, 3},
      {0, 1, false, 3, 4, 3}, {0, 2, false, 0, 1, 0}, {1, 3, false, 0, 3, 0}, {0, 3, false, 1, 2, 1},
  };
  for (const Case& c : cases) {
    w.viewOptions.highlightMode = 0;
    w.currentPair = {c.first, c.second};
    c.forward ? w.NextPair() : w.PrevPair();
    EXPECT_EQ(w.currentPair.first, c.nextFirst) << c.first << " " << c.second << " " << c.forward;
    EXPECT_EQ(w.currentPair.second, c.nextSecond) << c.first << " " << c.second << " " << c.forward;
    EXPECT_EQ(w.currentImage, c.image);
  }
  // Matcher highlight: only pairs whose images are both registered.
  RegisterInCurrentModel({0, 2, 4});
  w.viewOptions.highlightMode = 2;
  w.currentPair = {0, 2};
  // From (0,2) the step gives (1,2), where 1 is not registered. The next is (0,3), whose row is
  // skipped because of 3, and the search stops at (0,4).
  w.NextPair();
  EXPECT_EQ(w.currentPair.first, 0);
  EXPECT_EQ(w.currentPair.second, 4);
  w.NextPair();
  EXPECT_EQ(w.currentPair.first, 2);
  w.NextPair();
  EXPECT_EQ(w.currentPair.first, 0);
  EXPECT_EQ(w.currentPair.second, 2);
  // Going back from (0,2) gives (0,1), which falls out because of 1. The row wraps to (3,4), and
  // one more step reaches (2,4).
  w.PrevPair();
  EXPECT_EQ(w.currentPair.first, 2);
  EXPECT_EQ(w.currentPair.second, 4);
}

// A self pair has equal indices, which stepping forward and back otherwise does not produce. From
// (2,2) the next pair is (0,3) and the previous one (1,2), so both leave the diagonal in a single
// step.
TEST_F(Browsing, TheSelfPairAndSteppingAway) {
  SfmWorkspace& w = MakeWithImages(5);
  w.currentImage = 2;
  ImagePair* self = w.SelectSelfPair();
  EXPECT_EQ(self, w.pairMatrix.Get(2, 2));
  EXPECT_EQ(self->image1, self->image2);
  EXPECT_EQ(w.GetCurrentPair(), self);
  w.NextPair();
  EXPECT_EQ(w.currentPair.first, 0);
  EXPECT_EQ(w.currentPair.second, 3);
  w.currentImage = 2;
  w.SelectSelfPair();
  w.PrevPair();
  EXPECT_EQ(w.currentPair.first, 1);
  EXPECT_EQ(w.currentPair.second, 2);
  w.currentImage = 2;
  w.SelectSelfPair();
  w.SetCurrentImage(2);  // already current: nothing
  EXPECT_EQ(w.currentPair.first, 2);
  EXPECT_EQ(w.currentPair.second, 2);
  // Image 2 is the first of the pair, so 0 replaces the second one, and (2,0) is then sorted to
  // (0,2).
  w.SetCurrentImage(0);
  EXPECT_EQ(w.currentPair.first, 0);
  EXPECT_EQ(w.currentPair.second, 2);
  EXPECT_EQ(w.currentImage, 0);
  // The diagonal takes part in no pair search.
  self->geometry.fInliers = 500;
  // The self pair has far more inliers than this one. If a search included it, the best partner,
  // the maximum of 40 and the list of matched images would all come out wrong.
  w.GetPair(1, 2)->geometry.fInliers = 40;
  w.currentImage = 2;
  w.currentPair = {0, 2};
  w.SelectBestPartner();
  EXPECT_EQ(w.currentPair.first, 1);
  EXPECT_EQ(w.currentPair.second, 2);
  EXPECT_EQ(w.MaxPairInliers(), 40);
  std::vector<int> matched;
  w.params.pairInlierMin = 30;
  w.ListMatchedImages(matched);
  EXPECT_EQ(matched, std::vector<int>{1});
}

// The hook receives nothing but the image, so the calls are collected in a list outside the test.
// It keeps its content between updates and is cleared before each one that is checked.
std::vector<BasicImage*> freedTextures;
void RecordFreedTexture(BasicImage* image) { freedTextures.push_back(image); }

// The shown marks are handled in index order and each image goes to the front, so the cache lists
// the newest first. Twelve images leave 11 down to 2, and images 1 and 0 lose their textures.
TEST_F(Browsing, TheTextureCacheKeepsTheTenLastShown) {
  SfmWorkspace& w = MakeWithImages(14);
  freedTextures.clear();
  FreeFullTextureHook = RecordFreedTexture;
  for (int i = 0; i < 12; ++i) w.images[i]->shown = 1;
  w.UpdateTextureCache();
  EXPECT_EQ(w.textureCache, (std::vector<int32_t>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2}));
  EXPECT_EQ(freedTextures, (std::vector<BasicImage*>{w.images[1], w.images[0]}));
  EXPECT_EQ(w.images[5]->shown, 0);
  // Image 4 is already cached and just moves to the front. Image 13 is new and comes after it, so
  // it ends up first and pushes out 2, the oldest entry.
  w.images[4]->shown = 1;
  w.images[13]->shown = 1;
  freedTextures.clear();
  w.UpdateTextureCache();
  EXPECT_EQ(w.textureCache, (std::vector<int32_t>{13, 4, 11, 10, 9, 8, 7, 6, 5, 3}));
  EXPECT_EQ(freedTextures, std::vector<BasicImage*>{w.images[2]});
  w.images[3]->fullTexture = 7;
  w.ForgetGLResources();
  EXPECT_EQ(w.images[3]->fullTexture, 0u);
  EXPECT_TRUE(w.textureCache.empty());
  // The hook is global and would otherwise keep recording in later tests.
  FreeFullTextureHook = nullptr;
}

TEST_F(Browsing, FindsAndCounts) {
  SfmWorkspace& w = Make();
  Add("Alpha");
  Add("beta");
  Add("gamma2");
  EXPECT_EQ(w.FindImageByName("beta"), 1);
  EXPECT_EQ(w.FindImageByName("Beta"), -1);
  EXPECT_EQ(w.FindImageBySubstring("mma"), 2);
  EXPECT_EQ(w.FindImageBySubstring("zz"), -1);
  // The directory and the extension do not count in a search by title, while the search by path
  // below needs the right folder.
  EXPECT_EQ(w.FindImageByFileTitle("/some/where/else/Alpha.jpg"), 0);
  EXPECT_EQ(w.FindImageByFileTitle(""), -1);
  EXPECT_EQ(w.FindImageByPath((folder / "gamma2.jpg").c_str()), 2);
  EXPECT_EQ(w.FindImageByPath((folder / "gamma3.jpg").c_str()), -1);
  EXPECT_EQ(w.CountImages(), 3);
  // A deleted image must drop out of both the name search and the count.
  w.DeleteImage(1, 1, -1);
  EXPECT_EQ(w.FindImageByName("beta"), -1);
  EXPECT_EQ(w.CountImages(), 2);
  EXPECT_EQ(w.CanStartModels(), 1);  // one model without cameras
}

// The larger side is 2000 and the known focal length 1000. 800 and 1350 pass by closeness to it:
// for 800 the bounds are 560 and 1120. 600 is too far off, as 1.4 * 600 is 840, but passes the
// wide range. 300 is below that range and 40000 above its end of 32000.
TEST_F(Browsing, FocalPlausibility) {
  SfmWorkspace& w = MakeWithImages(1);
  BasicImage& image = *w.images[0];
  image.PhotoINFO::SetSize(2000, 1500);
  image.focalLength = 1000;
  image.focalState = 2;
  const struct {
    double f;
    int plausible;
  } cases[] = {{800, 1}, {600, 1}, {300, 0}, {40000, 0}, {1350, 1}};
  for (const auto& c : cases) EXPECT_EQ(w.IsFocalPlausible(0, c.f), c.plausible) << c.f;
  // There is no image 5, so even a good focal length is refused.
  EXPECT_EQ(w.IsFocalPlausible(5, 800), 0);
}

// Follows one feature through switching the calibration on and off. Without it the coordinates are
// relative to the image centre at (16, 16).
TEST_F(Browsing, FixedCalibration) {
  SfmWorkspace& w = MakeWithImages(2);
  const BasicImage& image = *w.images[1];
  double before[2], after[2];
  ASSERT_TRUE(GetCenteredFeature(image, 3, before));  // feature 3 sits at (3, 0)
  EXPECT_DOUBLE_EQ(before[0], 3 - 16.0);
  EXPECT_DOUBLE_EQ(before[1], -16.0);

  w.SetFixedCalibration("K=400,10,200,4");
  EXPECT_NE(Log().find("fx = 400.000000, cx = 10.000000\r\nfy = 200.000000, cy = 4.000000\r\n"), std::string::npos);
  EXPECT_EQ(w.params.fixedCalibrationOn, 1);
  EXPECT_EQ(w.params.fixedFocal, 400.0f);
  ASSERT_TRUE(GetCenteredFeature(image, 3, after));
  EXPECT_DOUBLE_EQ(after[0], 3 - 10.0);
  // The vertical offset from cy is scaled by fx / fy, here 400 / 200, so that one focal length
  // serves both axes.
  EXPECT_DOUBLE_EQ(after[1], (0 - 4.0) * 2);
  // An image added later points at it too.
  Add("late", 4);
  EXPECT_NE(w.images[2]->fixedCalibration, nullptr);

  ClearLog();
  // Invalid text does not keep the previous calibration but switches it off, also for the image
  // added later.
  w.SetFixedCalibration("400 abc");
  EXPECT_NE(Log().find("ERROR: invalid calibration was specified\r\n"), std::string::npos);
  EXPECT_EQ(w.params.fixedCalibrationOn, 0);
  EXPECT_EQ(w.params.fixedFocal, 0.0f);
  for (const BasicImage* each : w.images) EXPECT_EQ(each->fixedCalibration, nullptr);
  ASSERT_TRUE(GetCenteredFeature(image, 3, after));
  EXPECT_DOUBLE_EQ(after[0], before[0]);
  EXPECT_EQ(image.focalLength, 32 * w.params.focalRatioCopy);  // recomputed from the size
}

// Three pairs cover the selection: one with too few matches, one that already has a pose and one
// without. The inlier counts are set by hand, so a changed value shows that a pair was verified
// again.
TEST_F(Browsing, ReverificationTakesPairsWithEnoughMatches) {
  SfmWorkspace& w = Make();
  for (const char* n : {"a", "b", "c", "d"}) Add(n, 40);
  std::vector<int32_t> matches;
  for (int k = 0; k < 30; ++k) {
    matches.push_back(k);
    // 7 and 40 share no factor, so the 30 partners are all different, yet scattered enough that no
    // common geometry fits them.
    matches.push_back((k * 7) % 40);
  }
  ImagePair* few = w.GetPair(0, 1);
  few->SetMatches(20, matches.data(), 0, nullptr);
  few->geometry.fInliers = 5;
  ImagePair* posed = w.GetPair(1, 2);
  posed->SetMatches(30, matches.data(), 0, nullptr);
  posed->geometry.fInliers = 30;
  posed->geometry.poseInliers = 30;
  ImagePair* unposed = w.GetPair(2, 3);
  unposed->SetMatches(30, matches.data(), 0, nullptr);
  unposed->geometry.fInliers = 30;
  // An arbitrary value that must be overwritten by the verification.
  unposed->geometry.focal1 = 321;
  // Read before the first run, as the thresholds are changed during a run and must be back
  // afterwards.
  const float ratio = EssentialRatioThreshold, poseError = PoseErrorThreshold;
  w.params.multiThreadedMatching = 0;
  w.UpdatePairwiseGeometry(0);
  EXPECT_EQ(few->geometry.fInliers, 5);  // 24 matches or fewer: untouched
  EXPECT_EQ(posed->geometry.poseInliers, 30);  // has a pose
  EXPECT_NE(unposed->geometry.fInliers, 30);  // scattered matches do not verify
  EXPECT_EQ(unposed->geometry.focal1, w.images[2]->focalLength);  // 0 was passed: the image's own
  w.SetFixedCalibration("700 16 700 16");
  w.params.multiThreadedMatching = 2;
  // With all set, the pair with a pose is verified again too, this time with threads allowed and
  // the fixed focal length of 700.
  w.UpdatePairwiseGeometry(1);
  EXPECT_NE(posed->geometry.poseInliers, 30);
  EXPECT_EQ(posed->geometry.focal1, 700.0f);
  EXPECT_EQ(static_cast<float>(EssentialRatioThreshold), ratio);
  EXPECT_EQ(static_cast<float>(PoseErrorThreshold), poseError);
}

int thumbnailsMade = 0;
// Setting a texture number makes the image count as holding a texture. Without it LoadPixelData
// would switch texturesEnabled off again at its end, and the count of enabled images would be 0.
void CountThumbnail(BasicImage* image) {
  image->thumbnailTexture = 1;
  ++thumbnailsMade;
}

TEST_F(Browsing, PixelDataStaysWithinTheVisualBudget) {
  SfmWorkspace& w = Make();
  const std::string photo = WriteImage("px", 4);
  {
    QuietLog quiet;
    for (int i = 0; i < 800; ++i) {
      const std::string name = folder / ("px" + std::to_string(i));
      // The 800 images are links to a single photo and its feature file, so both are written just
      // once.
      std::filesystem::create_hard_link(photo, name + ".jpg");
      std::filesystem::create_hard_link(folder / "px.sift", name + ".sift");
      w.AddImage((name + ".jpg").c_str(), nullptr, 1);  // header only
    }
  }
  ASSERT_EQ(w.ImageCount(), 800);
  GLContext window;
  NullGLSurface surface;
  // The budget applies only when the workspace has a window, so a surface that draws nothing
  // stands behind it.
  window.AttachWindow(&surface, 1029);
  w.AttachWindow(&window);
  w.params.visualDataBudget = 500;
  // Just images marked as changed enter the draw.
  for (BasicImage* image : w.images) image->pixelsChanged = 1;
  // A fixed seed makes the choice, and so the count of late images, repeatable.
  platform::SeedRand15(7);
  thumbnailsMade = 0;
  MakeThumbnailTextureHook = CountThumbnail;
  ClearLog();
  w.LoadPixelData();
  MakeThumbnailTextureHook = nullptr;
  EXPECT_EQ(thumbnailsMade, 500);
  int enabled = 0, late = 0;
  for (int i = 0; i < 800; ++i) {
    enabled += w.images[i]->texturesEnabled;
    late += i >= 700 && w.images[i]->texturesEnabled;
    EXPECT_EQ(w.images[i]->pixelsChanged, 0);
  }
  EXPECT_EQ(enabled, 500);
  // An even choice of 500 from 800 takes about 62 of the last 100 images. Taking the first 500 in
  // order would give 0.
  EXPECT_GT(late, 30);  // the choice reaches the end of the list
  EXPECT_NE(Log().find("More than 500 images loaded."), std::string::npos);
  EXPECT_NE(Log().find("Loading image pixel data ...done\r\n"), std::string::npos);
  // The window is a local of this test and goes away before the workspace, which must not keep
  // pointing at it.
  w.AttachWindow(nullptr);
}

}  // namespace
}  // namespace marovane
