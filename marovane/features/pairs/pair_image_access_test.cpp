/*
 * Runs pair code on real BasicImage objects through the default access table. One test matches and
 * verifies a synthetic scene, then loads the result into a second ImagePair from the match file;
 * the other undistorts one photograph twice in a pool and checks the written files and the image's
 * pixel state afterwards.
 */
#include "marovane/features/pairs/pair_image_access.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "marovane/features/detection/basic_image.h"
#include "marovane/features/pairs/image_pair.h"
#include "marovane/features/pairs/image_task_pool.h"
#include "marovane/features/pairs/match_file.h"
#include "marovane/features/pairs/record_saver.h"
#include "marovane/features/testing/pair_test_support.h"

using namespace marovane;

namespace {

using pairtest::FakeImage;

// A BasicImage holding the stand-in's locations and the given descriptors.
void FillImage(BasicImage& image, const FakeImage& source, const ByteMatrix& descriptors,
               const std::string& path, int index) {
  image.SetPath(path);
  image.SetSize(source.width, source.height);
  image.focalLength = source.focal;
  image.index = index;
  const int n = source.featureCount;
  // Sizes both matrices before the loops write into them. A failed ASSERT leaves only this helper,
  // which must return void for it to compile.
  ASSERT_TRUE(image.Resize(n, 5, 128));
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < 5; ++c) (*image.locations)[i][c] = source.locations[i][c];
    std::copy(descriptors[i], descriptors[i] + 128, (*image.descriptors)[i]);
  }
}

TEST(PairImageAccess, PairsOfBasicImagesMatchVerifyAndReload) {
  pairtest::LogCapture log;
  TempFolder folder;
  // A fixed seed makes the draws from this generator repeat on every run.
  platform::SeedRand15(31);
  FakeImage one, two;
  pairtest::TwoViewScene scene;
  ByteMatrix descriptors;
  {
    // Lives only while the scene is built; the BasicImage objects below are used after it is gone.
    pairtest::UseFakeImages fake;
    scene.Build(one, two, 120, 0, 0.3);
  }
  pairtest::RandomDescriptors(descriptors, 120);
  BasicImage left(nullptr, false, false), right(nullptr, false, false);
  // Both images get the same descriptors, so feature i of one has its exact twin in feature i of
  // the other, which is why all 120 are expected to match.
  FillImage(left, one, descriptors, folder.path() + "left.jpg", 0);
  FillImage(right, two, descriptors, folder.path() + "right.jpg", 1);

  ImagePair pair(&left, &right);
  EXPECT_TRUE(pair.ImagesReady());
  EXPECT_FALSE(pair.IsSelfPair());
  pair.ComputePutativeMatches(false, 0);
  ASSERT_EQ(pair.putativeCount, 120);
  pair.VerifyGeometry();
  EXPECT_GE(pair.geometry.poseInliers, 110);
  // The indices 0 and 1 given to FillImage show up here as 0000 and 0001.
  EXPECT_EQ(pairtest::LogCapture::Count("0000 and 0001: 120 matches"), 1);

  // A fresh pair on the same images: the test makes no save call, so these counts depend on the
  // earlier steps having written the record under the right image's base path.
  ImagePair loaded(&left, &right);
  MatchFile file(folder.path() + "right");
  loaded.LoadGeometry(file);
  EXPECT_EQ(loaded.putativeCount, 120);
  EXPECT_EQ(loaded.geometry.poseInliers, pair.geometry.poseInliers);
  EXPECT_EQ(loaded.GetTriangulatedInliers().height, pair.geometry.poseInliers);
}

TEST(PairImageAccess, UndistortsAPhotograph) {
  const std::string photo = std::string(MAROVANE_TESTDATA) + "/opencv/leuvenA.jpg";
  if (!std::filesystem::exists(photo)) GTEST_SKIP() << "no test photographs";
  pairtest::LogCapture log;
  TempFolder folder;
  std::filesystem::copy_file(photo, folder.path() + "leuven.jpg");
  BasicImage image(nullptr, false, false);
  ASSERT_EQ(image.LoadImageData(folder.path() + "leuven.jpg", 0), 1);
  {
    // Two workers may run both jobs on the one image at once, which exercises the shared pixel
    // lock. The scope closes before the outputs are read, as the checks need both jobs finished.
    ImageTaskPool pool(2);
    pool.AddUndistortJob(&image, 0.0, false, folder.path() + "copy.jpg", 0);
    pool.AddUndistortJob(&image, -1e-7, true, folder.path() + "small.jpg", 400);
  }
  // With zero distortion and no size limit the output has to equal the source byte for byte;
  // decoding and saving again could change it.
  EXPECT_EQ(pairtest::ReadBytes(folder.path() + "copy.jpg"), pairtest::ReadBytes(photo));
  BitmapRGBI small;
  ASSERT_EQ(small.LoadJpeg((folder.path() + "small.jpg").c_str(), 24, nullptr), 1);
  EXPECT_EQ(small.width, 400);
  EXPECT_EQ(small.height, 299);
  // The pixels were loaded for the job only.
  EXPECT_EQ(image.pixels, nullptr);
  // The last release restores the value the first lock found, here 0, and so frees the pixels.
  EXPECT_EQ(image.keepPixels, 0);
}

}  // namespace
