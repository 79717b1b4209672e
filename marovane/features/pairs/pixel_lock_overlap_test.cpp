// Two undistortion jobs of one image on two workers: whichever ends first,
// the pixels stay until the last job lets go, and the image is then put back
// as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "marovane/features/detection/basic_image.h"
#include "marovane/features/pairs/pair_image_access.h"
#include "marovane/features/testing/pair_test_support.h"

using namespace marovane;

namespace {

TEST(PixelLocks, OverlappingUsersKeepThePixelsUntilTheLastLetsGo) {
  const std::string photo = std::string(MAROVANE_TESTDATA) + "/opencv/leuvenA.jpg";
  if (!std::filesystem::exists(photo)) GTEST_SKIP() << "no test photographs";
  pairtest::TempFolder folder;
  std::filesystem::copy_file(photo, folder.path() + "leuven.jpg");
  const PairImageAccess& images = PairImages();
  for (bool firstEndsFirst : {true, false}) {
    SCOPED_TRACE(firstEndsFirst);
    BasicImage image(nullptr, false, false);
    ASSERT_EQ(image.LoadImageData(folder.path() + "leuven.jpg", 0), 1);
    ASSERT_EQ(image.pixels, nullptr);
    int first = -1, second = -1;
    ASSERT_NE(images.lockPixels(&image, &first), nullptr);
    ASSERT_NE(images.lockPixels(&image, &second), nullptr);
    images.releasePixels(&image, firstEndsFirst ? first : second);
    EXPECT_NE(image.pixels, nullptr);  // the other job still reads them
    EXPECT_EQ(image.keepPixels, 1);
    images.releasePixels(&image, firstEndsFirst ? second : first);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.keepPixels, 0);
  }
}

}  // namespace
