#include "marovane/features/pairs/image_task_pool.h"
#include "marovane/features/pairs/matching_pool.h"
#include "marovane/features/pairs/record_saver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "marovane/features/base/feature_settings.h"
#include "marovane/features/base/matching_settings.h"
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
  TempFolder folder;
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
  TempFolder other;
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

// A pair deleted right after its records were queued waits for them, and
// only for them, without a word: the files are those of synchronous
// writing.
TEST_F(Pools, DeletingAPairWaitsSilentlyForItsOwnRecords) {
  TempFolder other;
  FakeImage images[2][3];
  for (int set = 0; set < 2; ++set) {
    for (int i = 0; i < 3; ++i) {
      FakeImage& image = images[set][i];
      image.title = "d" + std::to_string(i);
      image.basePath = (set == 0 ? folder.path() : other.path()) + image.title;
      image.index = i;
      image.SetFeatures(40);
    }
  }
  auto fill = [](ImagePair& pair, int i, int j) {
    TwoViewScene::MatchIdentity(pair, 20 + i + j);
    pair.geometry.fInliers = 5 + i;
    pair.inliers.Allocate(5 + i, 2);
    for (int k = 0; k < 5 + i; ++k) pair.inliers[0][k] = pair.inliers[1][k] = k + j;
  };
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j) {
      ImagePair pair(images[0][i].AsImage(), images[0][j].AsImage());
      fill(pair, i, j);
      pair.SavePutativeMatches(false);
      pair.SaveVerifiedMatches(nullptr, false);
    }
  ScopedFeatureSetting<int> asynchronous(&FeatureSettings::asynchronousWrite, 1);
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j) {
      auto pair = std::make_unique<ImagePair>(images[1][i].AsImage(), images[1][j].AsImage());
      fill(*pair, i, j);
      pair->SavePutativeMatches(false);
      pair->SaveVerifiedMatches(nullptr, false);
      pair.reset();
    }
  ASSERT_TRUE(RecordSaver::Started());
  EXPECT_EQ(pairtest::LogCapture::Count("Saving about"), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ReadBytes(images[1][i].basePath + ".mat"), ReadBytes(images[0][i].basePath + ".mat")) << i;
  }

  // While the saver is held up on another pair's record, a pair with nothing
  // queued is deleted at once.
  auto stuck = std::make_unique<ImagePair>(images[1][0].AsImage(), images[1][1].AsImage());
  auto idle = std::make_unique<ImagePair>(images[1][1].AsImage(), images[1][2].AsImage());
  TwoViewScene::MatchIdentity(*stuck, 12);
  std::atomic<bool> deleted{false};
  std::thread deleter;
  {
    platform::ScopedNamedMutex hold("d0.mat");
    stuck->SavePutativeMatches(false);
    deleter = std::thread([&] {
      idle.reset();
      deleted = true;
    });
    for (int waited = 0; !deleted && waited < 3000; waited += 5) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(deleted);
  }
  deleter.join();
  stuck.reset();
  EXPECT_EQ(pairtest::LogCapture::Count("Saving about"), 0);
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
              std::vector<uint8_t>(photo.bitmap.pixels.get(), photo.bitmap.pixels + 400 * 300 * 3));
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

// The source radius r an output pixel at radius rho samples: r = rho (1 + k
// rho^2) for the forward model; for the inverse model r solves
// r (1 + k r^2) = rho (by bisection, independent of the engine's root).
double SourceRadius(double rho, double k, bool forward) {
  if (forward) return rho * (1 + k * rho * rho);
  double low = 0, high = rho * 2 + 1;
  for (int i = 0; i < 200; ++i) {
    const double mid = (low + high) / 2;
    (mid * (1 + k * mid * mid) < rho ? low : high) = mid;
  }
  return (low + high) / 2;
}

TEST_F(Pools, UndistortionSamplesWhereTheRadialModelPoints) {
  // A linear ramp: bilinear sampling reproduces it exactly, so every output
  // pixel tells where it sampled. Grey level 0.5 x + 0.3 y + 40 at (x, y).
  const int w = 240, h = 180;
  FakeImage photo;
  photo.basePath = folder.path() + "ramp";
  photo.extension = "pgm";
  photo.width = w;
  photo.height = h;
  ASSERT_TRUE(photo.bitmap.Allocate(w, h, 24));
  auto ramp = [](double x, double y) { return 0.5 * x + 0.3 * y + 40; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t v = static_cast<uint8_t>(std::lround(ramp(x + 0.5, y + 0.5)));
      std::fill_n(&photo.bitmap.pixels[(static_cast<size_t>(y) * w + x) * 3], 3, v);
    }
  const double k = 1.5e-5;  // 20 pixels of displacement at the corners
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "inverse");
    pairtest::SavedJpegs().clear();
    ImageTaskPool pool(1);
    pool.AddUndistortJob(photo.AsImage(), k, forward, "out", 0);
    ASSERT_EQ(pairtest::SavedJpegs().size(), 1u);
    const pairtest::SavedJpeg& out = pairtest::SavedJpegs()[0];
    ASSERT_EQ(out.width, w);
    int compared = 0, moved = 0;
    for (int r = 0; r < h; r += 7)
      for (int c = 0; c < w; c += 7) {
        const double x = c + 0.5 - w / 2.0, y = r + 0.5 - h / 2.0, rho = std::hypot(x, y);
        const double t = rho > 0 ? SourceRadius(rho, k, forward) / rho : 1.0;
        const double sx = w / 2.0 + x * t, sy = h / 2.0 + y * t;
        if (sx < 1 || sy < 1 || sx > w - 1 || sy > h - 1) continue;  // clamped at the border
        const int got = out.rgb[(static_cast<size_t>(r) * w + c) * 3];
        // The sampler keeps the integer part of the interpolated value.
        EXPECT_NEAR(got, std::floor(ramp(sx, sy)), 1.0) << c << "," << r;
        ++compared;
        moved += std::fabs(ramp(sx, sy) - ramp(c + 0.5, r + 0.5)) > 3;
      }
    EXPECT_GT(compared, 400);
    EXPECT_GT(moved, 50);  // the distortion moves the samples by more than the tolerance
  }
  EXPECT_EQ(photo.pixelLocks, 0);
}

// A match task verifies the pair when matching found more than 24 matches.
TEST_F(Pools, AMatchTaskVerifiesFromTwentyFiveMatches) {
  const struct {
    int matches;
    int fInliers;
  } cases[] = {{24, 0}, {25, 25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.matches);
    FakeImage first, second;
    pairtest::NameImages(first, second, folder.path() + std::to_string(c.matches));
    TwoViewScene exact;
    exact.Build(first, second, c.matches, 0, 0.0);
    pairtest::RandomDescriptors(first.descriptors, c.matches);
    second.descriptors.CopyFrom(first.descriptors);
    ImagePair pair(first.AsImage(), second.AsImage());
    MatchingPool pool(0);
    pool.Enqueue(&pair, kPairMatch);
    EXPECT_EQ(pair.putativeCount, c.matches);
    EXPECT_EQ(pair.geometry.fInliers, c.fInliers);
  }
}

// The feature library's matcher as the pool sees it: which thread matched
// how many pairs, and where it was released.
struct LibraryMatcherProbe {
  static std::mutex mutex;
  static std::vector<std::thread::id> matchedOn;
  static std::vector<std::thread::id> releasedOn;
  static bool Active() { return true; }
  static int Match(int count1, int count2, const uint8_t*, const uint8_t*, int maxMatches, int32_t* pairs,
                   float, float) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::lock_guard<std::mutex> lock(mutex);
    matchedOn.push_back(std::this_thread::get_id());
    const int k = std::min({count1, count2, maxMatches, 10});
    for (int i = 0; i < k; ++i) pairs[2 * i] = pairs[2 * i + 1] = i;
    return k;
  }
  static void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    releasedOn.push_back(std::this_thread::get_id());
  }
};
std::mutex LibraryMatcherProbe::mutex;
std::vector<std::thread::id> LibraryMatcherProbe::matchedOn;
std::vector<std::thread::id> LibraryMatcherProbe::releasedOn;

TEST_F(Pools, TheLibraryMatcherServesWorkerZeroInBatchesOfAHundredAndIsReleasedThere) {
  const auto savedActive = GpuMatcherActive;
  const auto savedMatch = GpuMatch;
  const auto savedRelease = GpuMatcherReleaseOnThread;
  struct Restore {
    decltype(GpuMatcherActive) active;
    decltype(GpuMatch) match;
    decltype(GpuMatcherReleaseOnThread) release;
    ~Restore() {
      GpuMatcherActive = active;
      GpuMatch = match;
      GpuMatcherReleaseOnThread = release;
    }
  } restore{savedActive, savedMatch, savedRelease};
  GpuMatcherActive = &LibraryMatcherProbe::Active;
  GpuMatch = &LibraryMatcherProbe::Match;
  GpuMatcherReleaseOnThread = &LibraryMatcherProbe::Release;
  LibraryMatcherProbe::matchedOn.clear();
  LibraryMatcherProbe::releasedOn.clear();

  // 400 pairs, each with its own first image (index = queue position).
  const int n = 400;
  std::vector<std::unique_ptr<FakeImage>> firsts;
  std::vector<std::unique_ptr<ImagePair>> pairs;
  pairtest::RandomDescriptors(two.descriptors, 30);
  for (int i = 0; i < n; ++i) {
    auto image = std::make_unique<FakeImage>();
    image->title = "p" + std::to_string(i);
    image->basePath = folder.path() + image->title;
    image->index = 1000 + i;
    image->SetFeatures(30);
    image->descriptors.CopyFrom(two.descriptors);
    pairs.push_back(std::make_unique<ImagePair>(image->AsImage(), two.AsImage()));
    firsts.push_back(std::move(image));
  }
  {
    MatchingPool pool(2);
    for (auto& pair : pairs) pool.Enqueue(pair.get(), kPairMatch);
    pool.WaitIdle();
    EXPECT_TRUE(LibraryMatcherProbe::releasedOn.empty());  // not before the worker ends
  }
  // Worker 0 (the library's) takes its pairs 100 at a time from the front.
  std::vector<int> worker(n, -1);
  std::istringstream log(pairtest::LogCapture::Get());
  const std::regex matched(R"(^(\d+) and 0002: \d+ matches, [0-9.]+sec, #(\d+)\r$)");
  for (std::string line; std::getline(log, line);) {
    std::smatch m;
    if (std::regex_match(line, m, matched)) worker[std::stoi(m[1]) - 1000] = std::stoi(m[2]);
  }
  std::vector<int> onWorkerZero;
  for (int i = 0; i < n; ++i) {
    ASSERT_GE(worker[i], 0) << "pair " << i << " not matched";
    if (worker[i] == 0) onWorkerZero.push_back(i);
  }
  ASSERT_FALSE(onWorkerZero.empty());
  ASSERT_EQ(static_cast<int>(LibraryMatcherProbe::matchedOn.size()), static_cast<int>(onWorkerZero.size()));
  std::vector<int> runs(1, 1);
  for (size_t i = 1; i < onWorkerZero.size(); ++i) {
    if (onWorkerZero[i] == onWorkerZero[i - 1] + 1) {
      ++runs.back();
    } else {
      runs.push_back(1);
    }
  }
  // A batch taken while the queue was still being filled may be shorter, and
  // two batches may meet, but a full batch of 100 shows as a run that long;
  // pair by pair the other worker would have cut in.
  EXPECT_GE(*std::max_element(runs.begin(), runs.end()), 100);
  // One thread matched, and released the matcher once, after its last match.
  const std::thread::id library = LibraryMatcherProbe::matchedOn.front();
  EXPECT_NE(library, std::this_thread::get_id());
  for (const std::thread::id& id : LibraryMatcherProbe::matchedOn) EXPECT_EQ(id, library);
  ASSERT_EQ(LibraryMatcherProbe::releasedOn.size(), 1u);
  EXPECT_EQ(LibraryMatcherProbe::releasedOn[0], library);
}

}  // namespace
