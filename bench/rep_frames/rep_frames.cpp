// rep_frames: frames of the repetition view on an EGL pbuffer of 1024 x 768
// (no display needed), Mesa llvmpipe with 8 threads unless LP_NUM_THREADS
// says otherwise: every display type 0 ... 22 of view mode 15, the 3-D view
// (mode 16) and one replay frame without its pause, for the analyses of
// FAC-H and building.jpg. One line per case: the median ms of a frame, its
// target and the fastest frame (the machines here are shared: the least
// disturbed run); then the process's peak memory. Features come from our
// feature library, loaded from the program folder.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <GL/gl.h>

#include "bench/common/bench_figures.h"
#include "marovane/egl/egl_hidden_surface.h"
#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/rep/repetition_view_rules.h"
#include "marovane/rep/testing/analyzer_fixture.h"
#include "marovane/rep/testing/facade_fixtures.h"
#include "marovane/rep/testing/library_detector.h"
#include "marovane/viewer/main_view.h"
#include "marovane/viewer/repetition_replay.h"
#include "platform/random.h"

namespace {

using namespace marovane;

constexpr int kWidth = 1024, kHeight = 768, kRuns = 20;

struct Timing {
  double median, fastest;
};

template <typename F>
Timing MedianMs(F&& frame) {
  for (int i = 0; i < 3; ++i) frame();
  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    frame();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[kRuns / 2], ms.front()};
}

void Report(const std::string& name, Timing t, double target) {
  std::printf("case=%s ms=%.3f target_ms=%.0f min_ms=%.3f\n", name.c_str(), t.median, target, t.fastest);
  std::fflush(stdout);
}

// The analysis of a photograph in the folder, with the camera of its
// vanishing points; false when it found no repetition.
bool Analyse(RepetitionAnalyzer& a, const std::string& path) {
  LogQuietCount.fetch_add(1);
  a.SetImagePath(path.c_str());
  platform::SeedRand15(1);
  a.RunAnalysis();
  // The tail of the analysis has grouped the element features and their REP
  // rectangles, which the median element (type 15) and type 19 draw; the 3-D
  // view needs the camera, which only its own command computes.
  a.AnalyzeCameraParam(0);
  LogQuietCount.fetch_sub(1);
  return !a.repetitions.empty();
}

// A replay step drawn heavily: the evaluation of the first repetition with
// a grid (its scores and row profile), else the symmetry axes.
ReplayStep HeavyReplayStep(const RepetitionAnalyzer& a, int* counter) {
  for (const ReplayStep& s : BuildReplaySchedule(a)) {
    if (s.stage == ReplayStage::kEvaluation) {
      *counter = 42;
      return s;
    }
  }
  *counter = 0;
  ReplayStep all{ReplayStage::kSymmetryAxis, 15};
  all.item = -1;
  return all;
}

void MeasureCase(MainView& view, RepetitionManager& manager, const std::string& tag) {
  RepetitionAnalyzer& a = *manager.current();
  view.sources.repetition = &manager;
  LogQuietCount.fetch_add(1);  // type 21 logs the cluster it moves to
  for (int type = 0; type <= 22; ++type) {
    a.display_type = type;
    a.display_item.store(type == 5 || type == 6 || type == 7 ? -1 : 0);
    manager.settings.display_switch.store(0);
    int w, h;
    a.GetDisplaySize(&w, &h);
    view.view_mode = 15;
    view.SetCurrentView(15, 1);
    view.SetContentSize(w, h);
    view.SetZoom(0);
    const double target = type == 10 || type == 15 ? 60 : 40;
    view.show_features = type == 19 ? 1 : 0;  // every member drawn
    Report("type_" + std::to_string(type) + "_" + tag, MedianMs([&] { view.paint_view(nullptr); }), target);
  }
  a.display_type = 5;
  view.view_mode = 16;
  view.SetCurrentView(16, 0);
  Report("view_3d_" + tag, MedianMs([&] { view.paint_view(nullptr); }), 40);
  view.view_mode = 15;
  view.SetCurrentView(15, 1);
  int counter = 0;
  const ReplayStep step = HeavyReplayStep(a, &counter);
  Report("replay_frame_" + tag, MedianMs([&] {
           ScopedGLContext gl(&view);
           DrawReplayFrame(a, &view, step, counter);
           glFinish();
         }),
         40);
  LogQuietCount.fetch_sub(1);
  view.sources.repetition = nullptr;
}

}  // namespace

int main() {
  setenv("LP_NUM_THREADS", "8", 0);
  MainView view;
  auto surface = CreateEglPbufferSurface(kWidth, kHeight);
  if (!surface || !view.AttachPaintSurface(surface.get())) {
    std::fprintf(stderr, "ERROR: no EGL pbuffer context\n");
    return 1;
  }
  view.ResizeCentred();
  TempFolder folder("mv_rep_frames_");
  RepetitionManager fach(&view), building(&view);
  bool have_fach = false, have_building = false;
  {
    LibraryDetector detector;
    if (!detector.Ready()) {
      std::fprintf(stderr, "ERROR: no feature library in the program folder\n");
      return 1;
    }
    const facade::WarpedFacade photo = facade::MakeWarpedFacade(facade::MakeFacade(), 1024, 768);
    if (facade::WritePhoto(photo.photo, folder.path() + "fach", 0)) {
      have_fach = Analyse(*fach.current(), folder.path() + "fach.ppm");
    }
    const std::string jpg = std::string(MAROVANE_TESTDATA) + "/opencv/building.jpg";
    const std::string copy = std::filesystem::exists(jpg) ? CopyPhoto(jpg, folder.path()) : "";
    if (!copy.empty()) have_building = Analyse(*building.current(), copy);
  }
  if (have_fach) {
    MeasureCase(view, fach, "fac_h");
  } else {
    std::printf("case=fac_h error=no_repetition\n");
  }
  if (have_building) {
    MeasureCase(view, building, "building");
  } else {
    std::printf("case=building error=no_photo_or_repetition\n");
  }
  std::printf("case=memory peak_mb=%.0f target_peak_mb=1000\n", bench::PeakMb());
  {
    ScopedGLContext gl(&view);
    for (RepetitionManager* m : {&fach, &building}) {
      m->current_analyzer.reset();
      m->previous_analyzer.reset();
    }
  }
  view.DetachPaintSurface();
  return 0;
}
