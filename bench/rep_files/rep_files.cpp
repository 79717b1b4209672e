// Three cases, one line each. rep_search: 700 fabricated .rect files with
// 10,000 REP features loaded as the database, then one search (median of
// five). rep_cache: FAC-H (1024 x 768) analysed once, then its .rep file
// saved and loaded (median of five) and its REP descriptors computed (median
// of three). rep_match: FAC-H against a shifted, rescaled copy, the
// matching alone (median of five). The element groups the analysis finds on
// FAC-H and building.jpg are printed too. Peaks are the process's resident
// high-water mark after the case.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/bench_figures.h"
#include "marovane/features/base/log.h"
#include "marovane/rep/rep_database.h"
#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/testing/analyzer_fixture.h"
#include "marovane/rep/testing/facade_fixtures.h"
#include "marovane/rep/testing/library_detector.h"
#include "marovane/rep/testing/rect_files.h"
#include "marovane/rep/testing/shifted_copy.h"
#include "platform/clock.h"
#include "platform/random.h"

namespace {

using namespace marovane;

// The features are spread over the files as evenly as whole numbers allow: 10000 / 700 is 14 with
// 200 left over, so the first 200 files hold 15 and the other 500 hold 14, which is 3000 + 7000 =
// 10000.
constexpr int kFiles = 700;
constexpr int kFeatures = 10000;

// A feature of a 3:1 cell (three levels, 3584 bytes) or a square one (512).
REPFeature RandomFeature(bool wide) {
  REPFeature f;
  // Between 4 and 9 elements.
  f.element_count = 4 + platform::Rand15() % 6;
  f.row_count = 1;
  f.right = wide ? 90.0f : 30.0f;
  f.bottom = 30;
  // Grid, level count and descriptor length all follow from the one flag and belong together;
  // changing one means changing the others.
  f.grid_columns = wide ? 32 : 8;
  f.grid_rows = 8;
  f.level_count = wide ? 3 : 1;
  f.descriptor.resize(wide ? 3584 : 512);
  // Descriptor bytes stay within 0 to 79.
  for (uint8_t& b : f.descriptor) b = static_cast<uint8_t>(platform::Rand15() % 80);
  return f;
}

void SearchCase() {
  TempFolder folder("mv_rep_files_db_");
  platform::SeedRand15(5);
  int written = 0, file = 0;
  for (int o = 1; o <= 201; ++o) {
    // A scene that is passed over does not advance the file counter, so the remainder still goes
    // to the first files actually made. The total reaches kFeatures only if the accepted scenes
    // times five views give kFiles, that is 140 scenes.
    if (!IsGoodScene(o)) continue;
    for (int v = 1; v <= 5; ++v, ++file) {
      const int n = kFeatures / kFiles + (file < kFeatures % kFiles ? 1 : 0);
      std::vector<REPFeature> features;
      // Every third feature is wide, starting with the first. Files of 14 and of 15 features both
      // get five wide ones, at 0, 3, 6, 9 and 12.
      for (int i = 0; i < n; ++i) features.push_back(RandomFeature(i % 3 == 0));
      char name[64];
      std::snprintf(name, sizeof name, "object%04d.view%02d.rect8", o, v);
      // Only files that were really written count towards the printed number of features.
      if (WriteBytes(folder.path() + name, RectFileBytes(features))) written += n;
    }
  }
  RepetitionManager manager;
  manager.database_folder = folder.path();
  LogQuietCount.fetch_add(1);
  // Loading is timed once, not as a median, and needs the database folder set beforehand. The
  // searches below all run against this one loaded database.
  const double start = platform::SteadySeconds();
  manager.LoadDatabase();
  const double load = platform::SteadySeconds() - start;
  RepetitionAnalyzer& a = *manager.current();
  a.display_type = 9;
  // The query is a single wide feature placed straight into the analyzer; no photo is opened or
  // analysed in this case.
  a.rep_features = {RandomFeature(true)};
  std::vector<double> times;
  for (int run = 0; run < 5; ++run) {
    const double t = platform::SteadySeconds();
    manager.SearchRepetitionPatch();
    times.push_back(platform::SteadySeconds() - t);
  }
  LogQuietCount.fetch_sub(1);
  std::printf("case=rep_search features=%d search_ms=%.2f target_search_ms=20 load_700_s=%.3f target_load_700_s=1 "
              "peak_mb=%.0f target_peak_mb=300\n",
              written, bench::Median(times) * 1000, load, bench::PeakMb());
  std::fflush(stdout);
}

// Adds up the groups over all element feature sets; an analysis that left no sets gives 0.
int ElementGroups(const RepetitionAnalyzer& a) {
  int groups = 0;
  for (const ElementFeatureSet& set : a.element_features) groups += set.group_count;
  return groups;
}

void PrintElementGroups(const char* image, const RepetitionAnalyzer& a) {
  std::printf("elements image=%s repetitions=%d rectangles=%d element_groups=%d members=%d rectified_features=%d\n", image,
              static_cast<int>(a.repetitions.size()), static_cast<int>(a.rep_rectangles.size()), ElementGroups(a),
              a.rep_feature_data.count, a.rectified_image->count);
  std::fflush(stdout);
}

// The seed is set after the photo is opened and directly before the analysis, so random numbers
// drawn earlier, by the search case for instance, cannot change the result. Callers raise the
// quiet count around the call.
void Analyse(RepetitionAnalyzer& a, const std::string& path) {
  a.SetImagePath(path.c_str());
  platform::SeedRand15(1);
  a.RunAnalysis();
}

void CacheAndMatchCases(const std::string& folder) {
  const facade::Grey wall = facade::MakeFacade();
  const facade::WarpedFacade fach = facade::MakeWarpedFacade(wall, 1024, 768);
  // Both photos are written before any analysis starts, so a failed write skips the cache and the
  // match case together.
  if (!facade::WritePhoto(fach.photo, folder + "fach", 0) ||
      !facade::WritePhoto(facade::MakeShiftedCopy(wall, fach, 1024, 768).photo, folder + "copy", 0)) {
    std::printf("case=rep_cache skipped (photos not written)\n");
    return;
  }
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  LogQuietCount.fetch_add(1);
  Analyse(a, folder + "fach.ppm");
  std::vector<double> save_load, describe;
  bool ok = !a.repetitions.empty();
  for (int run = 0; run < 5 && ok; ++run) {
    const double t = platform::SteadySeconds();
    // One sample covers a save and a load of the same file. The load is tried only if the save
    // reports a positive result, and the first failure ends the loop and shows as ok=0.
    ok = a.SaveRepetitionFile(0) > 0 && a.LoadRepetitionFile(0);
    save_load.push_back(platform::SteadySeconds() - t);
  }
  for (int run = 0; run < 3 && ok; ++run) {
    const double t = platform::SteadySeconds();
    a.ComputeREPDescriptors();
    describe.push_back(platform::SteadySeconds() - t);
  }
  LogQuietCount.fetch_sub(1);
  std::printf("case=rep_cache ok=%d rep_features=%d save_load_s=%.4f target_save_load_s=0.1 rep_descriptors_s=%.4f "
              "target_rep_descriptors_s=0.5 peak_mb=%.0f target_peak_mb=800\n",
              ok ? 1 : 0, static_cast<int>(a.rep_features.size()), bench::Median(save_load), bench::Median(describe),
              bench::PeakMb());
  PrintElementGroups("FAC-H_1024x768", a);

  // The analysed FAC-H becomes the previous analyzer, the copy the current.
  manager.previous_analyzer = std::move(manager.current_analyzer);
  // The move left current_analyzer null, so a new analyzer has to be in place before current() is
  // used again. The reference a still refers to the FAC-H analyzer, now owned by
  // previous_analyzer.
  manager.current_analyzer = std::make_unique<RepetitionAnalyzer>(&manager, nullptr);
  LogQuietCount.fetch_add(1);
  Analyse(*manager.current(), folder + "copy.ppm");
  std::vector<double> match;
  // Both analyses are finished by now, so the clock covers the matching alone. The printed match
  // counts are those of the fifth run.
  for (int run = 0; run < 5; ++run) {
    const double t = platform::SteadySeconds();
    manager.MatchRepetitions();
    match.push_back(platform::SteadySeconds() - t);
  }
  LogQuietCount.fetch_sub(1);
  std::printf("case=rep_match putative=%d final=%d match_s=%.4f target_match_s=0.2\n",
              static_cast<int>(manager.putative_matches.size()), static_cast<int>(manager.final_matches.size()),
              bench::Median(match));
  std::fflush(stdout);
}

}  // namespace

int main() {
  LibraryDetector detector;
  if (!detector.Ready()) {
    std::printf("rep_files: no feature library\n");
    return 1;
  }
  // Runs first because the peak only ever rises: the search case has a target of 300 MB, and the
  // photo analyses, allowed 800 MB, could otherwise show up in its figure.
  SearchCase();
  TempFolder folder("mv_rep_files_");
  CacheAndMatchCases(folder.path());
  const std::string building = std::string(MAROVANE_TESTDATA) + "/opencv/building.jpg";
  const std::string copy = std::filesystem::exists(building) ? CopyPhoto(building, folder.path()) : "";
  // An absent photo is reported but is no error; the cases before it have already printed their
  // lines.
  if (copy.empty()) {
    std::printf("elements image=building.jpg skipped (no %s)\n", building.c_str());
    return 0;
  }
  // A manager of its own keeps this analysis apart from the FAC-H ones. Nothing is timed here,
  // only the element groups are printed.
  RepetitionManager manager;
  LogQuietCount.fetch_add(1);
  Analyse(*manager.current(), copy);
  LogQuietCount.fetch_sub(1);
  PrintElementGroups("building.jpg", *manager.current());
  return 0;
}
