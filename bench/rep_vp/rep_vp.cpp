// Edges to vanishing points (edge chains, edge points, dominant directions,
// Hough lines and the fit) and the threaded warp into the rectified image,
// per photograph: the synthetic facade at 1024 x 768 and 4000 x 3000 and
// building.jpg (skipped when absent). Medians of three runs; the peak is
// the process's resident high-water mark after the image.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/bench_figures.h"
#include "marovane/features/base/log.h"
#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/testing/analyzer_fixture.h"
#include "marovane/rep/testing/facade_fixtures.h"
#include "platform/clock.h"
#include "platform/random.h"

namespace {

using namespace marovane;

struct Case {
  std::string name;
  std::string path;  // the photo, with a feature file beside it
  double target_edges, target_warp;
};

void Measure(const Case& c) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  LogQuietCount.fetch_add(1);
  a.SetImagePath(c.path.c_str());
  std::vector<double> edges, warp;
  bool ok = a.original_image->PhotoINFO::width > 0;
  for (int run = 0; run < 3 && ok; ++run) {
    platform::SeedRand15(1);
    const double start = platform::SteadySeconds();
    ok = a.DetectEdges();
    a.CollectEdgePoints();
    a.FindDominantOrientations();
    ok = ok && a.EstimateVanishingPoints();
    edges.push_back(platform::SteadySeconds() - start);
  }
  ok = ok && a.ComputeRectifiedSize(1.0f);
  const int w = a.rectified_image->BitmapRGBI::width, h = a.rectified_image->BitmapRGBI::height;
  for (int run = 0; run < 3 && ok; ++run) {
    const double start = platform::SteadySeconds();
    ok = a.WarpRectifiedImage(w, h);
    warp.push_back(platform::SteadySeconds() - start);
  }
  LogQuietCount.fetch_sub(1);
  if (!ok) {
    std::printf("image=%s failed\n", c.name.c_str());
    return;
  }
  std::printf("image=%s size=%dx%d rectified=%dx%d edges_vps_s=%.3f target_edges_vps_s=%.2f warp_s=%.3f "
              "target_warp_s=%.2f peak_mb=%.0f target_peak_mb=1200\n",
              c.name.c_str(), a.original_image->PhotoINFO::width, a.original_image->PhotoINFO::height, w, h,
              bench::Median(edges), c.target_edges, bench::Median(warp), c.target_warp, bench::PeakMb());
  std::fflush(stdout);
}

}  // namespace

int main() {
  TempFolder folder("mv_rep_vp_");
  const facade::Grey wall = facade::MakeFacade();
  std::vector<Case> cases;
  if (facade::WritePhoto(facade::MakeWarpedFacade(wall, 1024, 768).photo, folder.path() + "fach_1024")) {
    cases.push_back({"FAC-H_1024x768", folder.path() + "fach_1024.ppm", 0.15, 0.03});
  }
  const std::string building = std::string(MAROVANE_TESTDATA) + "/opencv/building.jpg";
  const std::string copy = std::filesystem::exists(building) ? CopyPhotoWithFeatures(building, folder.path()) : "";
  if (!copy.empty()) {
    cases.push_back({"building.jpg", copy, 0.15, 0.03});
  } else {
    std::printf("image=building.jpg skipped (no %s)\n", building.c_str());
  }
  for (const Case& c : cases) Measure(c);
  // The large photo is made after the small ones, so their peaks stay apart.
  if (facade::WritePhoto(facade::MakeWarpedFacade(wall, 4000, 3000).photo, folder.path() + "fach_4000")) {
    Measure({"FAC-H_4000x3000", folder.path() + "fach_4000.ppm", 0.8, 0.25});
  }
  return 0;
}
