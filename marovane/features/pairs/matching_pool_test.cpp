#include "marovane/features/pairs/image_task_pool.h"
#include "marovane/features/pairs/matching_pool.h"
#include "marovane/features/pairs/record_saver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "marovane/features/base/feature_settings.h"
#include "marovane/features/pairs/image_pair.h"
#include "marovane/features/pairs/match_file.h"
#include "marovane/features/testing/pair_test_support.h"
#include "marovane/features/testing/scoped_feature_setting.h"
#include "platform/named_mutex.h"

using namespace marovane;

namespace {

using pairtest::FakeImage;
using pairtest::TwoViewScene;

using pairtest::ReadBytes;

class Pools : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SeedRand15(23);
    pairtest::NameImages(one, two, folder.path());
    scene.Build(one, two, 30, 0, 0.0);
  }
  // Pairs of the two images, each with the 30 exact matches in memory.
  std::vector<std::unique_ptr<ImagePair>> MakePairs(int count) {
    std::vector<std::unique_ptr<ImagePair>> pairs;
    for (int i = 0; i < count; ++i) {
      pairs.push_back(std::make_unique<ImagePair>(one.AsImage(), two.AsImage()));
      TwoViewScene::MatchIdentity(*pairs.back(), 30);
    }
    return pairs;
  }
  pairtest::UseFakeImages images;
  pairtest::LogCapture log;
  pairtest::TempFolder folder;
  FakeImage one, two;
  TwoViewScene scene;
};

TEST_F(Pools, APoolWithoutThreadsRunsTasksOnTheCaller) {
  const int locking = MatchFilePerFileLocking;
  MatchingPool pool(0);
  EXPECT_EQ(pool.ThreadCount(), 0);
  EXPECT_EQ(MatchFilePerFileLocking.load(), locking);
  auto pairs = MakePairs(1);
  pool.Enqueue(pairs[0].get(), kPairVerify);
  EXPECT_EQ(pairs[0]->geometry.fInliers, 30);
  pool.WaitIdle();
}

TEST_F(Pools, EveryPairIsVerifiedExactlyOnce) {
  auto pairs = MakePairs(1000);
  {
    MatchingPool pool(3);
    EXPECT_EQ(pool.ThreadCount(), 3);
    EXPECT_EQ(MatchFilePerFileLocking.load(), 1);
    for (int i = 0; i < 500; ++i) pool.Enqueue(pairs[i].get(), kPairVerify);
    pool.WaitIdle();
    for (int i = 0; i < 500; ++i) ASSERT_EQ(pairs[i]->geometry.fInliers, 30) << i;
    for (int i = 500; i < 1000; ++i) pool.Enqueue(pairs[i].get(), kPairVerify);
  }  // destruction works the queue off first
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(pairs[i]->geometry.fInliers, 30) << i;
  EXPECT_EQ(pairtest::LogCapture::Count("0001 and 0002: E[30/30]"), 1000);
  EXPECT_EQ(pairtest::LogCapture::Count("NOTE: using 3 matching threads\r\n"), 1);
  // Without asynchronous writing the workers free the buffers.
  EXPECT_TRUE(pairs[7]->putative.Empty());
}

TEST_F(Pools, AMatchTaskMatchesAndVerifies) {
  pairtest::RandomDescriptors(one.descriptors, 30);
  two.descriptors.CopyFrom(one.descriptors);
  ImagePair pair(one.AsImage(), two.AsImage());
  {
    MatchingPool pool(2);
    pool.Enqueue(&pair, kPairMatch);
  }
  EXPECT_EQ(pair.putativeCount, 30);
  EXPECT_EQ(pair.geometry.fInliers, 30);
  EXPECT_EQ(pair.geometry.poseInliers, 30);
  MatchFile file(one.basePath);
  ImagePair read(one.AsImage(), two.AsImage());
  IntMatrix inliers;
  EXPECT_EQ(file.ReadGeometry(two.basePath, 30, read.geometry, inliers), 30);
  EXPECT_EQ(read.geometry.fInliers, 30);
}

TEST_F(Pools, AFailedPairWithManyMatchesIsNotVerifiedAgain) {
  FakeImage big1, big2;
  for (FakeImage* image : {&big1, &big2}) {
    image->title = image == &big1 ? "b1" : "b2";
    image->basePath = folder.path() + image->title;
  }
  TwoViewScene wide;
  wide.Build(big1, big2, 150, 0, 0.0);
  for (int n : {150, 80}) {
    ImagePair pair(big1.AsImage(), big2.AsImage());
    TwoViewScene::MatchIdentity(pair, n);
    pair.geometry.fInliers = -1;
    RunPairTask(&pair, kPairVerify, 0);
    EXPECT_EQ(pair.geometry.fInliers, n == 150 ? -1 : 80) << n;
  }
  ImagePair pair(big1.AsImage(), big2.AsImage());
  TwoViewScene::MatchIdentity(pair, 150);
  pair.geometry.fInliers = -1;
  RunPairTask(&pair, kPairReverify, 0);
  EXPECT_EQ(pair.geometry.fInliers, 150);
}

TEST_F(Pools, AsynchronousWritesGiveTheSynchronousFiles) {
  // Three images, all three pairs; the same records written both ways into
  // two folders.
  pairtest::TempFolder other;
  FakeImage images[2][3];
  std::vector<std::unique_ptr<ImagePair>> pairs[2];
  for (int set = 0; set < 2; ++set) {
    for (int i = 0; i < 3; ++i) {
      FakeImage& image = images[set][i];
      image.title = "img" + std::to_string(i);
      image.basePath = (set == 0 ? folder.path() : other.path()) + image.title;
      image.index = i;
      image.SetFeatures(40);
    }
    for (int i = 0; i < 3; ++i) {
      for (int j = i + 1; j < 3; ++j) {
        pairs[set].push_back(std::make_unique<ImagePair>(images[set][i].AsImage(), images[set][j].AsImage()));
        ImagePair& pair = *pairs[set].back();
        TwoViewScene::MatchIdentity(pair, 20 + i + j);
        pair.geometry.fInliers = 5 + i;
        pair.inliers.Allocate(5 + i, 2);
        for (int k = 0; k < 5 + i; ++k) pair.inliers[0][k] = pair.inliers[1][k] = k + j;
        pair.geometry.F[0] = 1.5f + j;
      }
    }
  }
  for (auto& pair : pairs[0]) {
    pair->SavePutativeMatches(false);
    pair->SaveVerifiedMatches(nullptr, false);
  }
  {
    ScopedFeatureSetting<int> asynchronous(&FeatureSettings::asynchronousWrite, 1);
    for (auto& pair : pairs[1]) pair->SavePutativeMatches(false);
    for (auto& pair : pairs[1]) pair->SaveVerifiedMatches(nullptr, false);
    EXPECT_TRUE(RecordSaver::Started());
    FlushMatchRecords();
  }
  for (int i = 0; i < 3; ++i) {
    const std::vector<uint8_t> sync = ReadBytes(images[0][i].basePath + ".mat");
    EXPECT_GT(sync.size(), 5700u);
    EXPECT_EQ(ReadBytes(images[1][i].basePath + ".mat"), sync) << i;
  }
  // The saver freed the buffers of verified pairs.
  EXPECT_TRUE(pairs[1][0]->putative.Empty());
  EXPECT_EQ(MatchFilePerFileLocking.load(), 1);
}

TEST_F(Pools, TheSaverOpensEachFileOncePerBatch) {
  // Image 0 paired with images 1-10, queued while the saver is held up on
  // an earlier record: one batch then opens image 0's file once.
  FakeImage images[13];
  for (int i = 0; i < 13; ++i) {
    images[i].title = "s" + std::to_string(i);
    images[i].basePath = folder.path() + images[i].title;
    images[i].SetFeatures(30);
  }
  std::vector<std::unique_ptr<ImagePair>> pairs;
  pairs.push_back(std::make_unique<ImagePair>(images[11].AsImage(), images[12].AsImage()));
  for (int i = 1; i <= 10; ++i) pairs.push_back(std::make_unique<ImagePair>(images[0].AsImage(), images[i].AsImage()));
  for (auto& pair : pairs) TwoViewScene::MatchIdentity(*pair, 12);
  ScopedFeatureSetting<int> asynchronous(&FeatureSettings::asynchronousWrite, 1);
  RecordSaver::Start();
  const int before = RecordSaver::FilesOpened();
  {
    // The saver takes the first record and waits for its file; the others
    // queue up meanwhile (or, were it slower, join the first batch whole).
    platform::ScopedNamedMutex hold("s11.mat");
    pairs[0]->SavePutativeMatches(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (size_t i = 1; i < pairs.size(); ++i) pairs[i]->SavePutativeMatches(false);
  }
  FlushMatchRecords();
  EXPECT_EQ(RecordSaver::FilesOpened() - before, 2 + 11);
  MatchFile file(images[0].basePath);
  EXPECT_EQ(file.RecordCount(), 10);
  IntMatrix m;
  EXPECT_EQ(file.ReadPutativeMatches(images[7].basePath, 30, nullptr, m), 12);
}

TEST_F(Pools, TheSaverReportsAVerifiedRecordItCannotWrite) {
  auto pairs = MakePairs(1);
  pairs[0]->geometry.fInliers = -1;
  ScopedFeatureSetting<int> asynchronous(&FeatureSettings::asynchronousWrite, 1);
  pairs[0]->SaveVerifiedMatches(nullptr, false);  // its putative record was never written
  FlushMatchRecords();
  EXPECT_EQ(pairtest::LogCapture::Count("ERROR: verified matches not saved for ["), 2);
}

TEST_F(Pools, FlushingWithNothingQueuedReturnsAtOnce) {
  FlushMatchRecords();
  EXPECT_EQ(pairtest::LogCapture::Count("Saving about"), 0);
}

TEST_F(Pools, UndistortionCopiesAJpegWithoutDistortion) {
  const std::string source = folder.path() + "photo.jpg";
  std::ofstream(source, std::ios::binary) << std::string("\xff\xd8 not really a jpeg \xff\xd9", 24);
  FakeImage photo;
  photo.basePath = folder.path() + "photo";
  photo.extension = "jpg";
  photo.width = 4000;
  photo.height = 3000;
  ImageTaskPool pool(1);
  pool.AddUndistortJob(photo.AsImage(), 0.0, false, folder.path() + "out.jpg", 0);
  EXPECT_EQ(ReadBytes(folder.path() + "out.jpg"), ReadBytes(source));
  EXPECT_EQ(photo.pixelLocks, 0);
  EXPECT_EQ(pairtest::LogCapture::Count("Image undistortion: using 1 threads.\r\n"), 1);
}

TEST_F(Pools, UndistortionReencodesAndDownscales) {
  FakeImage photo;
  photo.basePath = folder.path() + "grey";
  photo.extension = "pgm";
  photo.width = 400;
  photo.height = 300;
  ASSERT_TRUE(photo.bitmap.Allocate(400, 300, 24));
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) {
      uint8_t* p = &photo.bitmap.pixels[(y * 400 + x) * 3];
      p[0] = static_cast<uint8_t>(x * 255 / 399);
      p[1] = static_cast<uint8_t>(y * 255 / 299);
      p[2] = 77;
    }
  pairtest::SavedJpegs().clear();
  {
    ImageTaskPool pool(1);
    pool.AddUndistortJob(photo.AsImage(), 0.0, false, "same-size", 0);
    // Run on the caller: written before the call returned.
    ASSERT_EQ(pairtest::SavedJpegs().size(), 1u);
    EXPECT_EQ(pairtest::SavedJpegs()[0].rgb,
              std::vector<uint8_t>(photo.bitmap.pixels, photo.bitmap.pixels + 400 * 300 * 3));
  }
  {
    ImageTaskPool pool(3);
    pool.AddUndistortJob(photo.AsImage(), 0.0, true, "half", 200);
    pool.AddUndistortJob(photo.AsImage(), 1e-7, false, "inverse", 0);
  }
  ASSERT_EQ(pairtest::SavedJpegs().size(), 3u);
  for (const pairtest::SavedJpeg& saved : pairtest::SavedJpegs()) {
    if (saved.path != "half") continue;
    EXPECT_EQ(saved.width, 200);
    EXPECT_EQ(saved.height, 150);
    // The whole source is covered: the corners sample the source's corners.
    EXPECT_LE(saved.rgb[0], 2);
    EXPECT_GE(saved.rgb[(199) * 3], 252);
    EXPECT_GE(saved.rgb[(149 * 200) * 3 + 1], 252);
  }
  EXPECT_EQ(photo.pixelLocks, 0);
}

}  // namespace
