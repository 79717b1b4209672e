// Geometric verification of one pair with 2000 putative matches (1400 true
// correspondences with half-pixel noise, 600 random), written into the
// pair's match files as in a matching pass; and the RANSAC loop alone.
#include <benchmark/benchmark.h>

#include <vector>

#include "marovane/features/estimators/epipolar_ransac.h"
#include "marovane/features/geometry/linear_algebra.h"
#include "marovane/features/testing/pair_test_support.h"

using namespace marovane;

namespace {

using pairtest::FakeImage;

// Takes the place of the match file log, so that no messages are written while the iterations are
// timed.
int Quiet(const char*, ...) { return 0; }

void VerifyPair(benchmark::State& state) {
  pairtest::UseFakeImages images;
  TempFolder folder;
  MatchFile::SetLogFunction(Quiet);
  platform::SeedRand15(3);
  FakeImage one, two;
  one.title = "one";
  one.basePath = folder.path() + "one";
  two.title = "two";
  two.basePath = folder.path() + "two";
  pairtest::TwoViewScene scene;
  // The 1400 and 600 add up to the 2000 that MatchIdentity and the RANSAC loop below use; change
  // them together.
  scene.Build(one, two, 1400, 600, 0.5);
  ImagePair pair(one.AsImage(), two.AsImage());
  pairtest::TwoViewScene::MatchIdentity(pair, 2000);
  pair.SavePutativeMatches(true);
  for (auto _ : state) {
    // Clears the count left by the previous iteration, so that each one starts from the same
    // value.
    pair.geometry.fInliers = 0;
    pair.VerifyGeometry();
  }
  state.counters["inliers"] = pair.geometry.fInliers;
  state.counters["pose"] = pair.geometry.poseInliers;
  MatchFile::SetLogFunction(nullptr);
}

void RansacOnly(benchmark::State& state) {
  pairtest::UseFakeImages images;
  platform::SeedRand15(3);
  FakeImage one, two;
  pairtest::TwoViewScene scene;
  scene.Build(one, two, 1400, 600, 0.5);
  std::vector<double> p1(4000), p2(4000);
  for (int k = 0; k < 2000; ++k) {
    // Moves the origin to (320, 240) and divides by a focal length of 500, so pixel x = 820
    // becomes 1.0. Match k takes the elements 2k and 2k + 1.
    p1[2 * k] = (one.locations[k][0] - 320.0) / 500.0;
    p1[2 * k + 1] = (one.locations[k][1] - 240.0) / 500.0;
    p2[2 * k] = (two.locations[k][0] - 320.0) / 500.0;
    p2[2 * k + 1] = (two.locations[k][1] - 240.0) / 500.0;
  }
  double model[9];
  std::vector<int> inliers(2000);
  int m = 0;
  for (auto _ : state) {
    // Dividing by 500 twice carries a squared pixel distance of 2 into the normalised coordinates:
    // 0.000008.
    m = ransac_fundamental_essential(p1.data(), p2.data(), 2000, 2.0 / 500 / 500, model, inliers.data());
  }
  state.counters["inliers"] = m;
}

}  // namespace

BENCHMARK(VerifyPair)->Unit(benchmark::kMillisecond);
BENCHMARK(RansacOnly)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Comes before the benchmarks run, so that BLAS threads do not blur the times.
  UseSingleThreadedBlas();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
