// The matching pool on 30 synthetic images of 8192 features (all 435 pairs
// matched and verified, records written to match files): pairs per second
// on one worker (over the first pairs) and on all cores. Ends with the line
// "pairs_per_second=X threads=N". With "--records FOLDER" only the one-worker
// run is made, and its match files are left in FOLDER (for comparing the
// files of two builds byte by byte).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "marovane/features/geometry/linear_algebra.h"
#include "marovane/features/pairs/matching_pool.h"
#include "marovane/features/testing/pair_test_support.h"
#include "platform/clock.h"
#include "platform/thread_count.h"

using namespace marovane;

namespace {

using pairtest::FakeImage;

int Quiet(const char*, ...) { return 0; }

constexpr int kImages = 30;
constexpr int kFeatures = 8192;
constexpr int kScenePoints = 12000;

// A point cloud seen by 30 cameras on an arc; each image holds 7000
// projections of cloud points (noisy locations and descriptors) and 1192
// unrelated features.
void BuildImages(std::vector<std::unique_ptr<FakeImage>>& images, const std::string& folder) {
  platform::SeedRand15(12);
  std::vector<double> cloud(3 * kScenePoints);
  for (int i = 0; i < kScenePoints; ++i) {
    cloud[3 * i] = pairtest::Uniform(-3, 3);
    cloud[3 * i + 1] = pairtest::Uniform(-2, 2);
    cloud[3 * i + 2] = pairtest::Uniform(8, 12);
  }
  ByteMatrix descriptors;
  pairtest::RandomDescriptors(descriptors, kScenePoints);
  for (int v = 0; v < kImages; ++v) {
    auto image = std::make_unique<FakeImage>();
    image->title = "img" + std::to_string(v);
    image->basePath = folder + image->title;
    image->index = v;
    image->width = 1600;
    image->height = 1200;
    image->focal = 1400.0f;
    image->SetFeatures(kFeatures);
    pairtest::RandomDescriptors(image->descriptors, kFeatures);
    // Camera v turns about the cloud's centre (0, 0, 10).
    const double angle = (v - kImages / 2) * 0.02;
    double R[9];
    pairtest::RotationFromAngles(0, angle, 0, R);
    const double C[3] = {10 * std::sin(angle), 0, 10 - 10 * std::cos(angle)};
    int k = 0;
    for (int p = (v * 37) % kScenePoints; k < 7000; p = (p + 1) % kScenePoints) {
      const double d[3] = {cloud[3 * p] - C[0], cloud[3 * p + 1] - C[1], cloud[3 * p + 2] - C[2]};
      const double x = R[0] * d[0] + R[1] * d[1] + R[2] * d[2];
      const double y = R[3] * d[0] + R[4] * d[1] + R[5] * d[2];
      const double z = R[6] * d[0] + R[7] * d[1] + R[8] * d[2];
      image->locations[k][0] = static_cast<float>(1400 * x / z + 800 + pairtest::Uniform(-0.5, 0.5));
      image->locations[k][1] = static_cast<float>(1400 * y / z + 600 + pairtest::Uniform(-0.5, 0.5));
      for (int c = 0; c < 128; ++c) {
        const int value = descriptors[p][c] + platform::Rand15() % 7 - 3;
        image->descriptors[k][c] = static_cast<uint8_t>(std::clamp(value, 0, 255));
      }
      ++k;
    }
    for (; k < kFeatures; ++k) {
      image->locations[k][0] = static_cast<float>(pairtest::Uniform(0, 1599));
      image->locations[k][1] = static_cast<float>(pairtest::Uniform(0, 1199));
    }
    images.push_back(std::move(image));
  }
}

// Runs the first `count` pairs on a pool of n workers; seconds taken.
double RunPairs(std::vector<std::unique_ptr<FakeImage>>& images, int n, int count, int* verified) {
  std::vector<std::unique_ptr<ImagePair>> pairs;
  for (int i = 0; i < kImages; ++i)
    for (int j = i + 1; j < kImages; ++j)
      pairs.push_back(std::make_unique<ImagePair>(images[i]->AsImage(), images[j]->AsImage()));
  pairs.resize(count);
  const double start = platform::SteadySeconds();
  {
    MatchingPool pool(n);
    for (auto& pair : pairs) pool.Enqueue(pair.get(), kPairMatch);
    pool.WaitIdle();
  }
  const double seconds = platform::SteadySeconds() - start;
  *verified = 0;
  for (auto& pair : pairs) *verified += pair->geometry.fInliers > 0;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  UseSingleThreadedBlas();
  pairtest::UseFakeImages access;
  MatchFile::SetLogFunction(Quiet);
  const int total = kImages * (kImages - 1) / 2;
  double rate = 0;
  int threads = 1;
  if (argc == 3 && std::string(argv[1]) == "--records") {
    std::vector<std::unique_ptr<FakeImage>> images;
    BuildImages(images, std::string(argv[2]) + "/");
    int verified = 0;
    const int few = 24;
    const double seconds = RunPairs(images, 1, few, &verified);
    std::printf("threads=1: %d pairs in %.2f s, %.2f pairs/s, %d verified\n", few, seconds, few / seconds,
                verified);
    MatchFile::SetLogFunction(nullptr);
    return 0;
  }
  {
    TempFolder folder;
    std::vector<std::unique_ptr<FakeImage>> images;
    BuildImages(images, folder.path());
    int verified = 0;
    const int few = 24;
    const double seconds = RunPairs(images, 1, few, &verified);
    std::printf("threads=1: %d pairs in %.2f s, %.2f pairs/s, %d verified\n", few, seconds, few / seconds,
                verified);
  }
  {
    TempFolder folder;
    std::vector<std::unique_ptr<FakeImage>> images;
    BuildImages(images, folder.path());
    threads = platform::DefaultThreadCount();
    int verified = 0;
    const double seconds = RunPairs(images, threads, total, &verified);
    rate = total / seconds;
    std::printf("threads=%d: %d pairs in %.2f s, %.2f pairs/s, %d verified\n", threads, total, seconds,
                rate, verified);
  }
  std::printf("pairs_per_second=%.2f threads=%d\n", rate, threads);
  MatchFile::SetLogFunction(nullptr);
  return 0;
}
