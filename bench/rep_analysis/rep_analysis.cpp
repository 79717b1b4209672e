// RunAnalysis per photograph, from the opened photo to the closing line
// (vanishing points, rectification, features, candidates, repetitions and
// the tail), one run; then the descriptor throughput of a repetition grid of
// interval 80 over the rectified image (median of three builds). The peak is
// the process's resident high-water mark after the image. Features come
// from our feature library, loaded from the program folder.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/bench_figures.h"
#include "marovane/features/base/log.h"
#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/testing/analyzer_fixture.h"
#include "marovane/rep/testing/facade_fixtures.h"
#include "marovane/rep/testing/library_detector.h"
#include "platform/clock.h"
#include "platform/random.h"

namespace {

using namespace marovane;

struct Case {
  std::string name;
  std::string path;
  double target_seconds;
};

void Measure(const Case& c) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  LogQuietCount.fetch_add(1);
  a.SetImagePath(c.path.c_str());
  platform::SeedRand15(1);
  const double start = platform::SteadySeconds();
  a.RunAnalysis();
  const double seconds = platform::SteadySeconds() - start;
  int elements = 0;
  float interval = 0;
  for (const Repetition& r : a.repetitions) {
    if (r.ElementCount() > elements) {
      elements = r.ElementCount();
      interval = r.GetFittedInterval();
    }
  }
  // Samples of a grid of interval 80 over the rectified image.
  const int W = a.rectified_image->PhotoINFO::width, H = a.rectified_image->PhotoINFO::height;
  Repetition probe;
  probe.interval = 80;
  probe.top = 8;
  probe.bottom = std::max(8.0f, H - 20.0f);
  const int elements_probe = std::max(1, (W - 80) / 80);
  probe.last_index = 2 * (elements_probe - 1);
  for (int i = 0; i <= probe.last_index; ++i) probe.AppendElement(40 + 40.0f * i, 0, 0);
  std::vector<double> times;
  int samples = 0;
  const bool uploaded = W > 0 && a.UploadRectifiedImage();
  for (int run = 0; run < 3 && uploaded; ++run) {
    RepetitionGrid grid;
    const double t = platform::SteadySeconds();
    if (!a.BuildRepetitionGrid(probe, grid)) break;
    times.push_back(platform::SteadySeconds() - t);
    samples = grid.count;
  }
  LogQuietCount.fetch_sub(1);
  const double describe = times.empty() ? 0 : bench::Median(times);
  std::printf("image=%s repetitions=%d elements=%d interval=%.1f seconds=%.3f target_seconds=%.1f descriptors=%d "
              "descriptors_per_s=%.0f target_descriptors_per_s=150000 peak_mb=%.0f target_peak_mb=3000\n",
              c.name.c_str(), static_cast<int>(a.repetitions.size()), elements, interval, seconds, c.target_seconds,
              samples, describe > 0 ? samples / describe : 0.0, bench::PeakMb());
  std::fflush(stdout);
}

}  // namespace

int main() {
  LibraryDetector detector;
  if (!detector.Ready()) {
    std::printf("rep_analysis: no feature library\n");
    return 1;
  }
  TempFolder folder("mv_rep_analysis_");
  const facade::Grey wall = facade::MakeFacade();
  if (facade::WritePhoto(facade::MakeWarpedFacade(wall, 1024, 768).photo, folder.path() + "fach_1024", 0)) {
    Measure({"FAC-H_1024x768", folder.path() + "fach_1024.ppm", 3.5});
  }
  const std::string building = std::string(MAROVANE_TESTDATA) + "/opencv/building.jpg";
  const std::string copy = std::filesystem::exists(building) ? CopyPhoto(building, folder.path()) : "";
  if (!copy.empty()) {
    Measure({"building.jpg", copy, 3.5});
  } else {
    std::printf("image=building.jpg skipped (no %s)\n", building.c_str());
  }
  if (facade::WritePhoto(facade::MakeWarpedFacade(wall, 4000, 3000).photo, folder.path() + "fach_4000", 0)) {
    Measure({"FAC-H_4000x3000", folder.path() + "fach_4000.ppm", 17});
  }
  return 0;
}
