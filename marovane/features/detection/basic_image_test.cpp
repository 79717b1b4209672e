/*
 * Exercises BasicImage on files placed in temporary folders and on pixel buffers: how paths are
 * split and rebuilt, how pixels, EXIF and feature files are loaded, and how colours get into the
 * keypoint table. WritePhoto and WriteTwoFeatures produce a matching image and .sift pair whose
 * keypoints lie in regions of known grey, so sampled colours can be checked by number. The last
 * two tests attach a window and a second thread, to check that exchanging feature tables respects
 * the window's lock and the order of the two locks.
 */
#include "marovane/features/detection/basic_image.h"
#include "marovane/features/testing/null_gl_surface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "marovane/features/testing/test_files.h"
#include "platform/named_mutex.h"

using namespace marovane;

namespace {

struct PathCase {
  const char* input;
  const char* featurePath;
};

// A known extension is replaced whatever its case, so x.PgM gives x.sift, while jpeg and png are
// not in the list and stay in front of .sift. Backslashes come out as forward slashes, and a dot
// in a folder name, as in dir.jpg/photo, is not taken for an extension.
TEST(BasicImage, FeaturePathRules) {
  BasicImage image(nullptr, false, false);
  const PathCase cases[] = {
      {"C:\\x\\photo.JPG", "C:/x/photo.sift"}, {"C:\\x/photo", "C:/x/photo.sift"},
      {"photo.jpeg", "photo.jpeg.sift"},       {"a\\b.png", "a/b.png.sift"},
      {"dir.jpg/photo", "dir.jpg/photo.sift"}, {"x.PgM", "x.sift"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(image.MakeFeaturePath(c.input), c.featurePath) << c.input;
  std::string completed = "img01";
  EXPECT_EQ(image.MakeImageAndFeaturePaths(completed), "img01.sift");
  EXPECT_EQ(completed, "img01.jpg");
  std::string known = "a/b.ppm";
  EXPECT_EQ(image.MakeImageAndFeaturePaths(known), "a/b.sift");
  EXPECT_EQ(image.MakeImagePath("/data/img02"), "/data/img02.jpg");
  EXPECT_EQ(IsKnownImageExtension("BMP"), 1);
  EXPECT_EQ(IsKnownImageExtension("jpeg"), 0);
}

TEST(BasicImage, NamesAndShortNames) {
  BasicImage image(nullptr, false, false);
  image.SetPath("/photos/IMG_20120601_1234.jpg");
  EXPECT_STREQ(image.name(), "IMG_20120601_1234");
  EXPECT_EQ(image.extension, "jpg");
  EXPECT_EQ(image.keepPixels, 1);
  // The name has 17 characters and is cut to ten: the first three, two dots and the last five. The
  // ten letters below are left whole, and the 14 letters after them keep just their last ten.
  EXPECT_EQ(image.GetShortName(), "IMG.._1234");
  EXPECT_EQ(image.GetFullPath(), "/photos/IMG_20120601_1234.jpg");
  EXPECT_EQ(image.PathEquals("/photos/IMG_20120601_1234.jpg"), 1);
  image.SetPath("/photos/ABCDEFGHIJ.jpg");
  EXPECT_EQ(image.GetShortName(), "ABCDEFGHIJ");
  image.SetPath("/photos/ABCDEFGHIJKLMN");
  EXPECT_EQ(image.GetShortName(), "EFGHIJKLMN");
  EXPECT_EQ(image.GetFullPath(), "/photos/ABCDEFGHIJKLMN.");
  image.SetPath("/x/unknown.jpg");
  EXPECT_EQ(image.name()[0], '*');
  BasicImage first(nullptr, false, false), second(nullptr, false, false);
  first.SetPath("/x/photo.jpg");
  second.SetPath("/x/photo.png");
  EXPECT_EQ(first.SameBasePath(second), 1);
  EXPECT_EQ(first.SameBasePath(image), 0);
  image.Reset();
  EXPECT_EQ(image.PathEquals(""), 0);
  EXPECT_EQ(image.GetFullPath(), "");
}

// A grey JPEG of 32 x 32 (left half black, right half grey 120).
void WritePhoto(const std::string& path) {
  BitmapRGBI b;
  b.Allocate(32, 32, 8);
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 32; ++c) b.pixels[r * 32 + c] = c < 16 ? 0 : 120;
  ASSERT_EQ(b.SaveJpeg(path.c_str(), 100), 1);
}

// Two features: one in the black half, one in the grey half.
void WriteTwoFeatures(const std::string& path) {
  FeatureData f;
  ASSERT_TRUE(f.Resize(2, 5, 128));
  // The first three columns are x, y and colour. x 4 falls in the black half and x 24 in the grey
  // half; the colour starts at 0.0, so loading has to sample it.
  const float rows[2][5] = {{4, 4, 0, 2, 0}, {24, 20, 0, 2, 0}};
  for (int i = 0; i < 2; ++i) {
    std::memcpy((*f.locations)[i], rows[i], sizeof rows[i]);
    std::memset((*f.descriptors)[i], 40 + i, 128);
  }
  ASSERT_EQ(f.WriteSIFTB(path.c_str()), 0);
}

// The colour is four bytes stored in a float column, so the bits are copied out and compared as an
// integer; a float comparison would treat 0.0 and -0.0 as equal.
uint32_t ColourBits(const BasicImage& image, int row) {
  uint32_t bits;
  std::memcpy(&bits, &(*image.locations)[row][2], 4);
  return bits;
}

TEST(BasicImage, FeatureFileNameLoadsItsPhotographWithExif) {
  std::string photo = std::string(MAROVANE_TESTDATA) + "/opencv/leuvenA.jpg";
  if (!FileExists(photo)) GTEST_SKIP() << "no test photographs";
  TempFolder t;
  std::filesystem::copy_file(photo, t / "x.jpg");
  BasicImage image(nullptr, false, false);
  ::testing::internal::CaptureStdout();
  // The name given is that of a feature file that does not exist; the load must still find x.jpg
  // beside it. With bits 0 the pixels stay null, although the size and EXIF are known.
  ASSERT_EQ(image.LoadImageData(t / "x.sift", 0), 1);
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(image.extension, "jpg");
  EXPECT_EQ(image.PhotoINFO::width, 751);
  EXPECT_EQ(image.BitmapRGBI::bits, 0);
  EXPECT_EQ(image.pixels, nullptr);
  EXPECT_EQ(image.focalState, 2);
  EXPECT_NE(image.latitude, 0);
  EXPECT_EQ(log.rfind("x\r\nimage_size:\t751x563\r\nfocal_length:\t", 0), 0u) << log;
  EXPECT_EQ(image.LoadImageData(t / "noextension", 0), 0);
}

TEST(BasicImage, LoadsFeaturesAndSamplesColoursIntoTheFile) {
  TempFolder t;
  WritePhoto(t / "p.jpg");
  WriteTwoFeatures(t / "p.sift");
  BasicImage image(nullptr, false, true);  // pixels supplied by the owner: loaded, not dropped
  ::testing::internal::CaptureStdout();
  image.LoadImageAndFeatures((t / "p.jpg").c_str(), (t / "p.sift").c_str(), 24);
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("#sift count:\t2\r\n\r\n"), std::string::npos);
  ASSERT_EQ(image.count, 2);
  EXPECT_EQ(image.descriptors, nullptr);  // locations only
  EXPECT_EQ(image.featureColours, 2);
  // The black keypoint is marked so its colour never reads as 0.0.
  EXPECT_EQ(ColourBits(image, 0), 0x01000000u);
  uint8_t grey[4];
  std::memcpy(grey, &(*image.locations)[1][2], 4);
  EXPECT_NEAR(grey[0], 120, 2);
  EXPECT_EQ(grey[0], grey[2]);
  // The colours went into the file, whose descriptors were kept.
  FeatureData back;
  ASSERT_EQ(back.ReadSIFTB((t / "p.sift").c_str()), 1);
  EXPECT_EQ(std::memcmp(&(*back.locations)[1][2], grey, 4), 0);
  EXPECT_EQ((*back.descriptors)[1][0], 41);

  BasicImage again(nullptr, false, false);
  again.LoadImageAndFeatures((t / "p.jpg").c_str(), (t / "p.sift").c_str(), 24);
  EXPECT_EQ(again.featureColours, 1);  // the file's colours are used
  EXPECT_EQ(again.BitmapRGBI::bits, 0);  // no window: header only
  ASSERT_NE(again.GetDescriptors(0), nullptr);
  EXPECT_EQ((*again.descriptors)[0][5], 40);
}

TEST(BasicImage, KeyTextUnderAFeatureNameIsConverted) {
  TempFolder t;
  WritePhoto(t / "k.jpg");
  // One keypoint, its descriptor in lines of 20 values. The lone 200 gives a descriptor of length
  // 200, and the reader then takes the first number as x: 10.00 becomes 10.5 with the half-pixel
  // shift. The value 200 itself is scaled up and comes back as 255, the most a byte holds.
  std::string text = "1 128\n10.00 20.00 1.50 0.500";
  for (int i = 0; i < 128; ++i) text += (i % 20 == 0 ? "\n " : " ") + std::to_string(i == 0 ? 200 : 0);
  WriteFileBytes(t / "k.sift", text + "\n");
  BasicImage image(nullptr, false, false);
  ::testing::internal::CaptureStdout();
  image.LoadImageAndFeatures((t / "k.jpg").c_str(), (t / "k.sift").c_str(), 24);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(image.count, 1);
  FeatureData back;
  ASSERT_EQ(back.ReadSIFTB((t / "k.sift").c_str()), 1);
  EXPECT_FLOAT_EQ((*back.locations)[0][0], 10.5f);
  EXPECT_EQ((*back.descriptors)[0][0], 255);
}

TEST(BasicImage, OpenImageUsesAnExistingFeatureFile) {
  TempFolder t;
  WritePhoto(t / "o.jpg");
  WriteTwoFeatures(t / "o.sift");
  BasicImage image(nullptr, false, false);
  ::testing::internal::CaptureStdout();
  image.OpenImage(t / "o.jpg", 24);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(image.count, 2);
  EXPECT_EQ(image.PhotoINFO::width, 32);
  EXPECT_EQ(image.ComputeFeatures(), 0);  // keypoints are there: nothing detected
}

TEST(BasicImage, GreyImageAndDarkStretch) {
  struct Case {
    bool full;
    std::vector<int> greys;  // repeated over 100 pixels
    int expected;
  };
  // The expected greys show the gain: 20 to 60 and 30 to 90 are times 3, 77 to 154 is times 2, and
  // 100 stays. The second case has the first one's pixels without full feature mode, so nothing is
  // stretched. In the third, nine pixels of ten are black.
  const Case cases[] = {
      {true, {20}, 60},     {false, {20}, 20},     {true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 30}, 90},
      {true, {100}, 100},   {true, {77}, 154},
  };
  for (const Case& c : cases) {
    BasicImage image(nullptr, c.full, true);
    std::vector<uint8_t> rgb(300);
    for (int i = 0; i < 100; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = static_cast<uint8_t>(c.greys[i % c.greys.size()]);
    image.CopyPixels(10, 10, 24, rgb.data());
    image.SetSize(10, 10);
    ByteMatrix grey;
    ASSERT_TRUE(image.GetGreyImage(grey));
    EXPECT_EQ(grey[0][c.greys.size() - 1], c.expected) << c.greys.back();
  }
  BasicImage empty(nullptr, false, false);
  ByteMatrix grey;
  EXPECT_FALSE(empty.GetGreyImage(grey));
}

TEST(BasicImage, SetFromBufferMasksAndNormalises) {
  BasicImage image(nullptr, false, false);
  // Allocated with new[] and not freed by the test, since the image takes the buffer over: pixels
  // must be this very pointer afterwards.
  uint8_t* rgb = new uint8_t[12];
  const uint8_t values[12] = {10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40};
  std::memcpy(rgb, values, 12);
  const uint8_t mask[4] = {1, 0, 1, 1};
  ::testing::internal::CaptureStdout();
  image.SetFromBuffer(rgb, 2, 2, mask, 0, 1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(image.pixels, rgb);
  EXPECT_EQ(image.GetFullPath(), "Image3D.");
  EXPECT_EQ(image.PhotoINFO::width, 2);
  EXPECT_EQ(image.pixels[3], 255);  // masked out
  EXPECT_EQ(image.pixels[0], 35);   // 10 x 3.5
  ByteMatrix out;
  EXPECT_FLOAT_EQ(MakeNormalizedGrey(values, 2, 2, out), 3.5f);
}

TEST(BasicImage, MserIsNotDetected) {
  TempFolder t;
  WritePhoto(t / "m.jpg");
  BasicImage image(nullptr, false, false);
  ::testing::internal::CaptureStdout();
  image.ComputeMser((t / "m.jpg").c_str());
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("\r\n#MSER:\t0\r\n"), std::string::npos);
  EXPECT_EQ(image.count, 0);
}

}  // namespace

namespace {

// An image shown in a window whose render thread may be drawing it.
class ShownImage : public ::testing::Test {
 protected:
  ShownImage() { window.AttachWindow(&surface, 1029); }
  GLContext window;
  NullGLSurface surface;
  // Members are destroyed in reverse order, so the image goes first, while the window it points to
  // still exists.
  BasicImage image{&window, false, false};
};

TEST_F(ShownImage, ReplacingFeaturesWaitsForTheRenderThread) {
  image.SetPath("/x/drawn.jpg");
  FeatureData fresh;
  ASSERT_TRUE(fresh.Resize(5, 5, 128));
  std::atomic<bool> replaced{false};
  window.mutex().lock();  // the render thread is drawing
  std::thread task([&] {
    image.ReplaceFeatures(fresh);
    replaced = true;
  });
  // Gives the task time to reach the lock. A slow start cannot fail the test, because replaced is
  // then still false; a ReplaceFeatures that ignored the lock would very likely have set it by
  // now.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(replaced);
  window.mutex().unlock();
  task.join();
  EXPECT_TRUE(replaced);
  EXPECT_EQ(image.count, 5);
}

TEST_F(ShownImage, WindowLockComesBeforeTheNamedMutex) {
  image.SetPath("/x/shared.jpg");
  // The render thread takes the window lock and then the image's mutex, as
  // the texture code does; the task thread replaces features meanwhile.
  std::thread render([&] {
    for (int i = 0; i < 200; ++i) {
      ScopedGLMutex gl(&window);
      // The mutex name is the file title of /x/shared.jpg, so both threads compete for the same
      // two locks. Were ReplaceFeatures to take them in the opposite order, each thread could hold
      // one and wait for the other, and the test would hang rather than report a failure.
      platform::ScopedNamedMutex named("shared");
    }
  });
  for (int i = 0; i < 200; ++i) {
    FeatureData fresh;
    fresh.Resize(1 + i % 3, 5, 128);
    image.ReplaceFeatures(fresh);
  }
  render.join();
  EXPECT_GT(image.count, 0);
}

}  // namespace
