// sfm_sequence [FRAMES_FOLDER]: copies the sample frames (default: the 151
// frames of the test data) into a fresh folder and runs the batch driver's
// steps in-process three times: from the photographs, then twice on the
// cached .sift and .mat files. One line per run:
//   images= registered= models= points= rms_px= t_detect= t_match= t_sfm= t_ba= peak_mb= pairs_per_s=
// with the targets beside them, then the cached run's share of the first
// run's detection and matching time and whether the cached runs wrote the
// same NVM. Then the sample matched and reconstructed again under ten seeds
// (the largest model's registered count: min, median, max),
// and the two rendered truth scenes reconstructed from their photographs,
// with their camera errors:
//   scene=loop|video images= registered= rot_med_deg= focal_err= t_s=
// and the video again from its frames under ten seeds through the batch
// program, with the runs that end with a model more than 5 degrees off:
//   scene=video seeds=10 mirrored= registered_min= rot_med_worst_deg= focal_err_worst=
// The sample has no true cameras, so only its counts are given.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/bench_figures.h"
#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/task.h"
#include "marovane/features/pairs/match_file.h"
#include "marovane/sfm/scene/centered_feature.h"
#include "marovane/sfm/testing/rendered_scene.h"
#include "marovane/sfm/testing/scene_reconstruction.h"
#include "marovane/sfm/testing/sfm_test_scene.h"
#include "marovane/sfm/workspace/sfm_workspace.h"
#include "platform/clock.h"
#include "platform/random.h"

using namespace marovane;
namespace fs = std::filesystem;

namespace {

int QuietMatchLog(const char*, ...) { return 0; }

double RmsPixels(const SfmWorkspace& w, const SfmModel& model) {
  double sum = 0;
  int count = 0;
  for (int p = 1; p < model.pointSlots; ++p) {
    const ModelPoint& point = model.points[p];
    if (point.projections < 2) continue;
    const double X[3] = {point.x, point.y, point.z};
    for (auto [image, f] : SfmTestScene::Observations(model, p)) {
      float xy[2];
      GetCenteredFeature(*w.images[image], f, xy);
      sum += model.cameras[image].ReprojectionError(xy[0], xy[1], X, w.params.projectionDistortion != 0);
      ++count;
    }
  }
  return count ? std::sqrt(sum / count) : 0;
}

struct RunFigures {
  double detect = 0, match = 0;
};

RunFigures RunOnce(const std::string& folder, const std::string& nvm, int matchedPairs) {
  RunSeed = 1;
  platform::SeedRand15(1);
  SfmWorkspace w;
  w.currentFolder = folder;
  const double t0 = platform::SteadySeconds();
  w.AddFolderImages(0);
  w.DetectAllFeatures();
  const double t1 = platform::SteadySeconds();
  w.ComputeMissingMatches(nullptr);
  const double t2 = platform::SteadySeconds();
  w.currentFolder.clear();
  platform::SeedRand15(1);
  w.RunFullSfm();
  const double t3 = platform::SteadySeconds();
  w.SaveNvm(nvm, NvmSaveKind::Full);
  const SfmModel& model = *w.models[0];
  const int pairs = matchedPairs;
  std::printf("images=%d registered=%d target_registered=145 models=%d points=%d rms_px=%.3f t_detect=%.2f "
              "t_match=%.2f t_sfm=%.2f t_ba=%.2f total_s=%.1f target_s=60 peak_mb=%.0f target_mb=1024 "
              "pairs_per_s=%.0f target_pairs_per_s=100\n",
              w.CountImages(), static_cast<int>(model.cameraList.size()), static_cast<int>(w.models.size()),
              std::max(model.pointSlots - 1, 0), RmsPixels(w, model), t1 - t0, t2 - t1, t3 - t2,
              w.params.bundleTimeAll, t3 - t0, bench::PeakMb(), t2 > t1 ? pairs / (t2 - t1) : 0.0);
  std::fflush(stdout);
  return RunFigures{t1 - t0, t2 - t1};
}

// The largest model's camera count of a run under a seed: the features of
// the first run (detection does not depend on the seed), matching and
// verification and the reconstruction from scratch, in a folder of its own.
int RegisteredUnderSeed(const std::string& frames, const fs::path& work, uint32_t seed) {
  const fs::path folder = work / ("seed" + std::to_string(seed));
  std::error_code error;
  fs::create_directories(folder, error);
  for (const auto& entry : fs::directory_iterator(frames, error)) {
    const std::string extension = entry.path().extension().string();
    if (extension == ".jpg" || extension == ".sift") fs::copy_file(entry.path(), folder / entry.path().filename(), error);
  }
  RunSeed = seed;
  platform::SeedRand15(seed);
  SfmWorkspace w;
  w.currentFolder = folder.string() + "/";
  w.AddFolderImages(0);
  w.DetectAllFeatures();
  w.ComputeMissingMatches(nullptr);
  w.currentFolder.clear();
  platform::SeedRand15(seed);
  w.RunFullSfm();
  size_t largest = 0;
  for (const auto& model : w.models) largest = std::max(largest, model ? model->cameraList.size() : 0);
  fs::remove_all(folder, error);
  return static_cast<int>(largest);
}

void SeedFigures(const std::string& folder, const fs::path& work, int images) {
  std::vector<int> registered;
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    registered.push_back(RegisteredUnderSeed(folder, work, seed));
    std::printf("seed=%u registered=%d\n", seed, registered.back());
    std::fflush(stdout);
  }
  std::sort(registered.begin(), registered.end());
  std::printf("sample seeds=10 images=%d registered_min=%d target_registered_min=%d registered_median=%d "
              "registered_max=%d\n",
              images, registered.front(), images * 95 / 100, registered[registered.size() / 2], registered.back());
  std::fflush(stdout);
}

// A rendered scene from its photographs, as a user's batch run makes it.
void RenderedFigures(SceneKind kind, const fs::path& work) {
  SceneOptions options;
  options.kind = kind;
  const bool loop = kind == SceneKind::kWideLoop;
  const fs::path folder = work / (loop ? "loop" : "video");
  std::error_code error;
  fs::create_directories(folder, error);
  RenderedScene scene;
  const double t0 = platform::SteadySeconds();
  if (!RenderScene(options, folder.string(), &scene)) return;
  const double t1 = platform::SteadySeconds();
  const SceneRunFigures f = ReconstructScene(scene, scene.folder, SceneRunSettings{});
  const CameraAccuracy& a = f.accuracy;
  // Targets: every camera, and the accuracy tests' thresholds (seed 1; the
  // errors do not depend on the machine's speed).
  std::printf("scene=%s images=%d registered=%d target_registered=%d points=%d rot_med_deg=%.4f "
              "target_rot_med_deg=%.2f rot_max_deg=%.4f focal_err=%.5f target_focal_err=%.3f t_render=%.1f "
              "t_s=%.1f target_s=%d\n",
              loop ? "loop" : "video", f.images, a.registered, a.total, f.points, a.rotationMedianDeg,
              loop ? 0.03 : 0.55, a.rotationMaxDeg, a.focalMedian, loop ? 0.0015 : 0.006, t1 - t0, f.seconds,
              loop ? 20 : 40);
  std::fflush(stdout);
}

// The rendered video from its frames alone under seeds 1 to 10 through the
// "Marovane sfm" program, as a user runs it (detection and matching with our
// feature library, verification and the reconstruction under each seed): a
// run with a model more than 5 degrees off counts as mirrored (a wrong
// two-view start turns a model inside out, 160 to 180 degrees).
void VideoSeedFigures(const fs::path& work) {
  SceneOptions options;
  options.kind = SceneKind::kVideo;
  const fs::path frames = work / "video_frames";
  std::error_code error;
  fs::create_directories(frames, error);
  RenderedScene scene;
  if (!RenderScene(options, frames.string(), &scene)) return;
  int mirrored = 0, registeredMin = static_cast<int>(scene.cameras.size());
  double rotationWorst = 0, focalWorst = 0;
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    const fs::path folder = work / ("video_seed" + std::to_string(seed));
    fs::create_directories(folder, error);
    if (!CopyFrames(scene, folder.string(), false)) return;
    const SceneRunFigures f = RunSceneProgram(scene, folder.string(), seed);
    const CameraAccuracy& a = f.accuracy;
    const bool off = f.worstModelRotationDeg > 5 || a.rotationMedianDeg > 5;
    mirrored += off;
    registeredMin = std::min(registeredMin, a.registered);
    rotationWorst = std::max(rotationWorst, a.rotationMedianDeg);
    focalWorst = std::max(focalWorst, a.focalMedian);
    std::printf("video seed=%u models=%d registered=%d rot_med_deg=%.4f focal_err=%.5f worst_model_rot_deg=%.2f "
                "t_s=%.1f\n",
                seed, f.models, a.registered, a.rotationMedianDeg, a.focalMedian, f.worstModelRotationDeg, f.seconds);
    std::fflush(stdout);
    fs::remove_all(folder, error);
  }
  // Targets: no model off, and every seed within the accuracy tests'
  // thresholds of seed 1.
  std::printf("scene=video seeds=10 mirrored=%d target_mirrored=0 registered_min=%d rot_med_worst_deg=%.4f "
              "target_rot_med_worst_deg=0.55 focal_err_worst=%.5f target_focal_err_worst=0.006\n",
              mirrored, registeredMin, rotationWorst, focalWorst);
  std::fflush(stdout);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string frames = argc > 1 ? argv[1] : std::string(MAROVANE_TESTDATA) + "/frames";
  const fs::path work = fs::temp_directory_path() / ("sfm_sequence_" + std::to_string(platform::CalendarSeconds()));
  std::error_code error;
  fs::create_directories(work, error);
  int n = 0;
  for (const auto& entry : fs::directory_iterator(frames, error)) {
    if (entry.path().extension() != ".jpg") continue;
    fs::copy_file(entry.path(), work / entry.path().filename(), error);
    ++n;
  }
  if (n == 0) {
    std::fprintf(stderr, "ERROR: no frames in %s\n", frames.c_str());
    return 1;
  }
  InitializeDll(1, 0);
  MatchFile::SetLogFunction(QuietMatchLog);
  const std::string folder = work.string() + "/";
  const int pairs = n * (n - 1) / 2;
  const RunFigures first = RunOnce(folder, folder + "first.nvm", pairs);
  const RunFigures again = RunOnce(folder, folder + "again.nvm", 0);
  RunOnce(folder, folder + "third.nvm", 0);
  const double share = first.detect + first.match > 0 ? (again.detect + again.match) / (first.detect + first.match) : 0;
  // The first run reconstructs from the pair records in memory, the others
  // from the match files: the two cached runs must agree byte for byte.
  const bool same = ReadAll(folder + "again.nvm") == ReadAll(folder + "third.nvm");
  std::printf("rerun_share=%.3f target_rerun_share=0.10 same_nvm=%d\n", share, same ? 1 : 0);
  std::fflush(stdout);
  SeedFigures(folder, work, n);
  RenderedFigures(SceneKind::kWideLoop, work);
  RenderedFigures(SceneKind::kVideo, work);
  VideoSeedFigures(work);
  fs::remove_all(work, error);
  return 0;
}
