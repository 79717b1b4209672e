// match_pair IMAGE1 IMAGE2: matches and verifies one pair of photographs
// (features from their .sift files, or detected) and prints one line
//   putative=P inliers_F=I inliers_H=J nh=K ms_match=A ms_verify=B
// Without arguments it runs on a copy of the test photographs leuvenA and
// leuvenB. Nothing is written next to the images but what detection saves.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/feature_settings.h"
#include "marovane/features/base/log.h"
#include "marovane/features/detection/basic_image.h"
#include "marovane/features/geometry/linear_algebra.h"
#include "marovane/features/matching/putative_matching.h"
#include "marovane/features/pairs/image_pair.h"
#include "marovane/features/pairs/match_file.h"
#include "platform/clock.h"

using namespace marovane;

namespace {

int Quiet(const char*, ...) { return 0; }

int Run(const std::string& path1, const std::string& path2) {
  BasicImage one(nullptr, false, false), two(nullptr, false, false);
  one.OpenImage(path1, 0);
  two.OpenImage(path2, 0);
  one.index = 0;
  two.index = 1;
  const int limit = GetFeatureSettings().gpuMatchMaxFeatures;
  const ByteMatrix* d1 = one.GetDescriptors(limit);
  const ByteMatrix* d2 = two.GetDescriptors(limit);
  if (!d1 || !d2 || one.count <= 0 || two.count <= 0) {
    std::fprintf(stderr, "ERROR: no features for %s or %s\n", path1.c_str(), path2.c_str());
    return 1;
  }
  ImagePair pair(&one, &two);
  // The smaller set is matched against the larger one, as a matching pass does.
  const bool swapped = d2->height < d1->height;
  IntMatrix matches;
  double start = platform::SteadySeconds();
  const int k = MatchDescriptors(swapped ? *d2 : *d1, swapped ? *d1 : *d2, DescriptorMatchOptionsFromSettings(), matches);
  const double msMatch = 1000 * (platform::SteadySeconds() - start);
  if (k > 0 && pair.putative.Allocate(k, 2)) {
    for (int c = 0; c < k; ++c) {
      pair.putative[0][c] = matches[swapped ? 1 : 0][c];
      pair.putative[1][c] = matches[swapped ? 0 : 1][c];
    }
    pair.putativeCount = k;
  }
  // A pair that is not new keeps its match files untouched.
  pair.geometry.fInliers = -1;
  start = platform::SteadySeconds();
  pair.VerifyGeometry();
  const double msVerify = 1000 * (platform::SteadySeconds() - start);
  std::fflush(stderr);
  std::printf("putative=%d inliers_F=%d inliers_H=%d nh=%d ms_match=%.1f ms_verify=%.1f\n",
              pair.putativeCount, std::max(pair.geometry.fInliers, 0), pair.geometry.hInliers,
              pair.geometry.nh, msMatch, msVerify);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  InitApplicationPaths();
  WarmUpSvd();
  UseSingleThreadedBlas();
  ++LogQuietCount;
  MatchFile::SetLogFunction(Quiet);
  if (argc == 3) return Run(argv[1], argv[2]);
  const std::string photos = std::string(MAROVANE_TESTDATA) + "/opencv/";
  if (argc != 1 || !std::filesystem::exists(photos + "leuvenA.jpg")) {
    std::fprintf(stderr, "usage: match_pair image1 image2\n");
    return argc == 1 ? 0 : 1;
  }
  // Detection saves .sift files beside the images: work on copies.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("match_pair_" + std::to_string(platform::CalendarSeconds()));
  std::filesystem::create_directories(folder);
  for (const char* name : {"leuvenA.jpg", "leuvenB.jpg"}) {
    std::filesystem::copy_file(photos + name, folder / name, std::filesystem::copy_options::overwrite_existing);
  }
  const int result = Run((folder / "leuvenA.jpg").string(), (folder / "leuvenB.jpg").string());
  std::filesystem::remove_all(folder);
  return result;
}
