// guided_match_bench: CPU guided matching of one synthetic pair of 8192 x
// 8192 features (1600 x 1200 images, a known two-view geometry, the transfer
// a similarity fitted to the true partners, its tolerance as RunGuidedMatching
// sets it) and prints the best of five runs:
//   features= th= matches= ms=M target_ms=200 rss_growth_mb=R table_mb=T
// where T is what a table of all products would take; R stays far below it.

#include <algorithm>
#include <cstdio>

#include "bench/common/bench_figures.h"
#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/log.h"
#include "marovane/features/pairs/image_pair.h"
#include "marovane/features/pairs/match_file.h"
#include "marovane/features/testing/pair_test_support.h"
#include "platform/clock.h"

using namespace marovane;

namespace {

int Quiet(const char*, ...) { return 0; }

}  // namespace

int main() {
  constexpr int kFeatures = 8192;
  HasGpuAdapter = 0;
  MatchFile::SetLogFunction(Quiet);
  platform::SeedRand15(3);
  pairtest::UseFakeImages access;
  pairtest::FakeImage one, two;
  one.width = two.width = 1600;
  one.height = two.height = 1200;
  one.focal = two.focal = 1400;
  pairtest::TwoViewScene scene;
  scene.Build(one, two, kFeatures / 2, kFeatures / 2, 0.3);
  pairtest::RandomDescriptors(one.descriptors, kFeatures);
  pairtest::RandomDescriptors(two.descriptors, kFeatures);
  for (int k = 0; k < kFeatures / 2; ++k) std::copy(one.descriptors[k], one.descriptors[k] + 128, two.descriptors[k]);
  ImagePair pair(one.AsImage(), two.AsImage());
  // F = K2^-T [t]x R K1^-1 of the scene, in raw pixels.
  const double* R = scene.R;
  const double* t = scene.t;
  const double tx[9] = {0, -t[2], t[1], t[2], 0, -t[0], -t[1], t[0], 0};
  double E[9] = {};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) E[3 * r + c] += tx[3 * r + k] * R[3 * k + c];
  const double f = one.focal, cx = one.width / 2.0, cy = one.height / 2.0;
  const double Kinv[9] = {1 / f, 0, -cx / f, 0, 1 / f, -cy / f, 0, 0, 1};
  double EK[9] = {}, Fd[9] = {};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) EK[3 * r + c] += E[3 * r + k] * Kinv[3 * k + c];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) Fd[3 * r + c] += Kinv[3 * k + r] * EK[3 * k + c];
  float F[9];
  for (int k = 0; k < 9; ++k) F[k] = static_cast<float>(Fd[k]);
  // The transfer: a similarity fitted to the true partners, as
  // RunGuidedMatching fits it to a pair's inliers.
  pairtest::TwoViewScene::MatchIdentity(pair, kFeatures / 2);
  pair.inliers.CopyFrom(pair.putative);
  pair.geometry.fInliers = kFeatures / 2;
  double S[9], e = 0;
  if (!pair.FitSimilarityToInliers(S, &e)) return 1;
  const double th = GuidedMatchTolerance(e, 1600 / 8);
  const double before = bench::PeakMb();
  double best = 1e9;
  int k = 0;
  for (int run = 0; run < 5; ++run) {
    const double start = platform::SteadySeconds();
    k = pair.guided_matching(F, S, th);
    best = std::min(best, 1000 * (platform::SteadySeconds() - start));
  }
  const double table = 4.0 * kFeatures * kFeatures / (1024.0 * 1024.0);
  std::printf("features=%d th=%.0f matches=%d ms=%.1f target_ms=200 rss_growth_mb=%.1f table_mb=%.0f\n", kFeatures, th, k, best,
              bench::PeakMb() - before, table);
  return 0;
}
