// The analysis past the rectification, per photograph: the refinement of
// the vanishing points (segments, repetition pairs, pattern search), the
// upright detection on the rectified image (first octave -1), the
// clustering with the interval candidates and the symmetry axes, and the
// pair loops over the photo's features. Medians of three runs; the peak is
// the process's resident high-water mark after the image. Features come
// from our feature library, loaded from the program folder.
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

// One photograph with the three time targets that vary by image. They are printed beside the
// measured medians and nothing here compares the two, so a missed target still counts as a
// completed run.
struct Case {
  std::string name;
  std::string path;  // the photo; its features are detected on opening
  double target_refine, target_detect, target_candidates;
};

// The list is copied into a vector because the detector takes a count and a pointer to an array of
// strings. The words are literals, so the pointers stay valid after the call.
void Words(std::initializer_list<const char*> words) {
  std::vector<const char*> argv(words);
  SetGpuDetectorParams(static_cast<int>(argv.size()), argv.data());
}

void Measure(const Case& c) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  LogQuietCount.fetch_add(1);
  a.SetImagePath(c.path.c_str());
  bool ok = a.original_image->count > 0 && a.DetectEdges();
  // These steps run once and stay outside every timing. The vanishing points estimated below need
  // the edge points and dominant directions they leave in the analyzer.
  if (ok) {
    a.CollectEdgePoints();
    a.ClusterPhotoFeatures();
    a.FindDominantOrientations();
  }
  std::vector<double> refine, detect, candidates, pairs;
  for (int run = 0; run < 3 && ok; ++run) {
    // Reseeding gives each run the same random sequence. The estimate is repeated before the clock
    // starts, so each timed refinement begins from a new estimate and not from the points the
    // previous run refined.
    platform::SeedRand15(1);
    ok = a.EstimateVanishingPoints();
    const double start = platform::SteadySeconds();
    ok = ok && a.RefineVanishingPoints();
    refine.push_back(platform::SteadySeconds() - start);
  }
  if (ok) {
    a.ComputePhotoRepetition();
    // The rectified image is sized from the refined points of the last run. At least one photo
    // interval is required too, because the first one sets the filter limit further down.
    ok = !a.photo_intervals.empty() && a.ComputeRectifiedSize(1.0f);
  }
  ByteMatrix grey;
  ok = ok && a.rectified_image->GetGreyImage(grey);
  for (int run = 0; run < 3 && ok; ++run) {
    // Each run detects into its own feature set, which is then dropped, so no run adds to another.
    // The words are set before the clock starts and the upright option is taken back after it
    // stops; only the detection is timed.
    FeatureData upright;
    Words({"-ofix", "-fo", "-1"});
    const double start = platform::SteadySeconds();
    ok = RunGpuDetector(grey, upright, nullptr) && upright.count > 0;
    detect.push_back(platform::SteadySeconds() - start);
    Words({"-ofix-not"});
  }
  // The timed detections above left nothing in the analyzer, so the features that the clustering
  // works on are made here.
  ok = ok && a.DetectRectifiedFeatures(1);
  // Upper limit for the row filter: nine tenths of the smaller of half the rectified width and the
  // first photo interval. With a width of 1000 and an interval of 120 it is 0.9 * 120 = 108; with
  // a width of 300 and an interval of 200 the half width decides, giving 0.9 * 150 = 135.
  const double limit = 0.9 * std::min(a.rectified_image->PhotoINFO::width / 2.0, static_cast<double>(a.photo_intervals[0].interval));
  for (int run = 0; run < 3 && ok; ++run) {
    const double start = platform::SteadySeconds();
    // Rows and columns go through the same two steps with the last two arguments swapped, and each
    // filter works on the labels the clustering before it has just written. Columns use a fixed 30
    // where rows use the limit from above. The candidate and axis counts printed at the end come
    // from the last run.
    a.ClusterRectifiedFeatures(a.row_labels, 0, 1);
    a.FilterSmallIntervals(a.row_labels, a.row_neighbour_distance, 0, static_cast<float>(limit));
    a.ClusterRectifiedFeatures(a.column_labels, 1, 0);
    a.FilterSmallIntervals(a.column_labels, a.column_neighbour_distance, 1, 30);
    a.MarkBorderAndEdgeClusters();
    a.ComputeRectifiedRepetition();
    a.ComputeSymmetryAxes();
    candidates.push_back(platform::SteadySeconds() - start);
  }
  for (int run = 0; run < 3 && ok; ++run) {
    const double start = platform::SteadySeconds();
    a.FindRepetitionPairs(30.0f);
    pairs.push_back(platform::SteadySeconds() - start);
  }
  // Reached on success and on failure alike: the quiet count has to come down once for each time
  // it was raised, or logging would stay silenced for the next photograph.
  GpuLibrary::Get().ApplyDetectorParams();
  LogQuietCount.fetch_sub(1);
  // Past this point all four loops have completed, so each median is taken over exactly three
  // times.
  if (!ok) {
    std::printf("image=%s failed\n", c.name.c_str());
    return;
  }
  std::printf("image=%s photo_features=%d refine_s=%.3f target_refine_s=%.1f detect_s=%.3f target_detect_s=%.1f "
              "features=%d candidates=%d axes=%d candidates_axes_s=%.3f target_candidates_axes_s=%.1f pairs_s=%.3f "
              "target_pairs_s=0.3 peak_mb=%.0f target_peak_mb=2500\n",
              c.name.c_str(), a.original_image->count, bench::Median(refine), c.target_refine, bench::Median(detect),
              c.target_detect, a.rectified_image->count, static_cast<int>(a.interval_candidates.size()),
              static_cast<int>(a.symmetry_axes.size()), bench::Median(candidates), c.target_candidates,
              bench::Median(pairs), bench::PeakMb());
  std::fflush(stdout);
}

}  // namespace

int main() {
  // Lives until main ends, since every Measure call detects features.
  LibraryDetector detector;
  if (!detector.Ready()) {
    std::printf("rep_features: no feature library\n");
    return 1;
  }
  TempFolder folder("mv_rep_features_");
  const facade::Grey wall = facade::MakeFacade();
  std::vector<Case> cases;
  if (facade::WritePhoto(facade::MakeWarpedFacade(wall, 1024, 768).photo, folder.path() + "fach_1024", 0)) {
    cases.push_back({"FAC-H_1024x768", folder.path() + "fach_1024.ppm", 0.5, 0.6, 0.2});
  }
  const std::string building = std::string(MAROVANE_TESTDATA) + "/opencv/building.jpg";
  const std::string copy = std::filesystem::exists(building) ? CopyPhoto(building, folder.path()) : "";
  if (!copy.empty()) {
    cases.push_back({"building.jpg", copy, 0.5, 0.6, 0.2});
  } else {
    std::printf("image=building.jpg skipped (no %s)\n", building.c_str());
  }
  for (const Case& c : cases) Measure(c);
  // The peak is a high-water mark that cannot fall again. The 4000 x 3000 photo is therefore made
  // only after the small cases have printed theirs; moved up into the list, it would raise their
  // figures as well.
  if (facade::WritePhoto(facade::MakeWarpedFacade(wall, 4000, 3000).photo, folder.path() + "fach_4000", 0)) {
    Measure({"FAC-H_4000x3000", folder.path() + "fach_4000.ppm", 2.0, 2.0, 0.5});
  }
  return 0;
}
