// Benchmark: two models of 20 depth frames (640 x 480, depth step 2) of one
// three-plane room corner on two camera paths, model B's world under
// x_A = 1.7 R(20 deg) x_B + t; VIPs computed once and read back from their
// .vip files, the 500 largest of each frame kept. Times MatchModels (0) and (-1) whole, the similarity fit
// alone, and the descriptor products per second of the putative matching.
// Run on 8 threads: MAROVANE_THREADS=8.
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/common/bench_figures.h"
#include "marovane/egl/egl_hidden_surface.h"
#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/features/detection/gpu_features.h"
#include "marovane/features/geometry/rotation_helpers.h"
#include "marovane/features/testing/temp_folder.h"
#include "marovane/vip/model_aligner.h"
#include "marovane/vip/testing/vip_test_scene.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/random.h"

using namespace marovane;

namespace {

constexpr size_t kVipsPerFrame = 500;

double Seconds(int64_t startMs) { return (platform::SteadyMilliseconds() - startMs) / 1000.0; }

// The log is formatted as in the program, then dropped.
int DropText(const char* text) { return static_cast<int>(std::strlen(text)); }

// x_A = s R x_B + t.
struct WorldMap {
  double s = 1.7, R[9], t[3] = {0.4, -0.3, 0.8};
  WorldMap() {
    const double angle = 20 * M_PI / 180, w[3] = {angle * 0.6, 0, angle * 0.8};
    AxisAngleToRotation(w, R);
  }
  // B's coordinates of an A point, or of an A direction (no translation).
  void ToB(const double* a, double* b, bool point) const {
    double d[3];
    for (int i = 0; i < 3; ++i) d[i] = a[i] - (point ? t[i] : 0);
    for (int i = 0; i < 3; ++i) b[i] = (R[i] * d[0] + R[3 + i] * d[1] + R[6 + i] * d[2]) / s;
  }
  VipTestScene Scene() const {
    VipTestScene scene = VipTestScene::RoomCorner(640, 480, 7);
    for (VipTestRectangle& q : scene.rectangles) {
      const VipTestRectangle a = q;
      ToB(a.corner, q.corner, true);
      ToB(a.U, q.U, false);
      ToB(a.V, q.V, false);
      q.cell = a.cell / s;
    }
    return scene;
  }
};

// Frame n of a path through the room corner; model B sees the same room in
// its own coordinates from a second path.
void WriteFrame(const std::string& folder, int n, const WorldMap* map) {
  VipTestScene scene = map ? map->Scene() : VipTestScene::RoomCorner(640, 480, 7);
  double C[3] = {0.05 * n, 0, 0}, target[3] = {-1.5 + 0.05 * n, 0, 5};
  if (map) {
    const double c[3] = {0.04 * n - 0.3, -0.2, 0.4}, g[3] = {-1.2 + 0.04 * n, 0.1, 5};
    map->ToB(c, C, true);
    map->ToB(g, target, true);
  }
  scene.cameras[0] = VipTestScene::LookAt(C, target, 640, 480, 512);
  char number[8];
  std::snprintf(number, sizeof number, "%02d", n);
  VipWriteOptions options;
  options.name = std::string("f") + number;
  options.step = 2;
  scene.Write(folder, options);
  std::rename((folder + options.name + ".camera.txt").c_str(), (folder + "cam" + number + ".txt").c_str());
  std::rename((folder + options.name + ".depth.flt").c_str(), (folder + "depth" + number + ".flt").c_str());
}

std::string WriteSequence(const std::string& root, const char* name, const WorldMap* map) {
  const std::string frames = root + name + "/";
  platform::MakeFolder(frames);
  for (int n = 0; n < 20; ++n) WriteFrame(frames, n, map);
  const std::string path = root + name + ".3dm";
  VipTestScene::WriteText(path, std::string("number_range 0 20\nnumber_length 2\ncalibration_file ") + name +
                                    "/calibration.txt\ntexture_prefix " + name + "/f\ntexture_extension ppm\n"
                                    "cam_prefix " + name + "/cam\ndepth_prefix " + name + "/depth\n");
  return path;
}

double RotationErrorDegrees(const double* R, const double* truth) {
  double d[9], w[3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) d[3 * i + j] = R[3 * i] * truth[3 * j] + R[3 * i + 1] * truth[3 * j + 1] + R[3 * i + 2] * truth[3 * j + 2];
  RotationToAxisAngle(d, w);
  return std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]) * 180 / M_PI;
}

}  // namespace

int main() {
  TempFolder folder("mv_vip_align_bench_");
  platform::SeedRand15(1);
  InitializeDll(1, 0);
  InstallGpuDetectorHooks();
  if (!CreateHiddenGLSurfaceHook) CreateHiddenGLSurfaceHook = &CreateEglHiddenSurface;
  const WorldMap map;
  const std::string paths[2] = {WriteSequence(folder.path(), "a", nullptr), WriteSequence(folder.path(), "b", &map)};
  int (*savedPrint)(const char*) = ConsolePrintHook;
  ConsolePrintHook = &DropText;
  ModelAligner aligner;
  for (int m = 0; m < 2; ++m) {
    {
      VIPModel first;  // computes and writes the .vip files
      first.Load(paths[m].c_str());
    }
    aligner.models[m].Load(paths[m].c_str());
  }
  // The 500 largest VIPs of every frame.
  aligner.SortVIPsBySize();
  for (VIPModel& model : aligner.models) {
    for (Image3D* image : model.images) {
      if (image->vips.size() <= kVipsPerFrame) continue;
      image->vips.resize(kVipsPerFrame);
      image->descriptors.resize(128 * kVipsPerFrame);
    }
  }
  const int vips[2] = {aligner.models[0].CountVIPs(), aligner.models[1].CountVIPs()};
  double products = 0;
  for (const Image3D* a : aligner.models[0].images)
    for (const Image3D* b : aligner.models[1].images) products += static_cast<double>(a->vips.size()) * b->vips.size();

  int64_t start = platform::SteadyMilliseconds();
  aligner.ResetMatches();
  aligner.MatchVIPs();
  const double matchSeconds = Seconds(start);
  std::fprintf(stderr, "matched %zu in %.3f s\n", aligner.matches.size(), matchSeconds);
  start = platform::SteadyMilliseconds();
  aligner.FitSimilarity(false);
  const double fitSeconds = Seconds(start);
  std::fprintf(stderr, "fitted in %.3f s\n", fitSeconds);

  start = platform::SteadyMilliseconds();
  aligner.MatchModels(0);
  const double match0 = Seconds(start);
  std::fprintf(stderr, "mode 0 in %.3f s\n", match0);
  const size_t matches = aligner.matches.size();
  const int inliers = static_cast<int>(aligner.inliers.size());
  const double sError = std::fabs(aligner.similarity.s - map.s) / map.s;
  const double rError = RotationErrorDegrees(aligner.similarity.R, map.R);
  start = platform::SteadyMilliseconds();
  aligner.MatchModels(-1);
  const double guided = Seconds(start);
  const size_t guidedMatches = aligner.matches.size();
  const double peak = bench::PeakMb();
  ConsolePrintHook = savedPrint;
  std::printf("vip_align vips=%d+%d matches=%zu inliers=%d products_per_s=%.3g target_products_per_s=2e9 "
              "s_err=%.4f target_s_err=0.01 r_err_deg=%.3f target_r_err_deg=0.5 t_fit=%.3f target_t_fit=1.0 "
              "t_match0=%.3f target_t_match0=2.5 t_guided=%.3f target_t_guided=2.0 guided_matches=%zu peak_mb=%.0f target_mb=1024\n",
              vips[0], vips[1], matches, inliers, products / std::max(matchSeconds, 1e-6), sError, rError,
              fitSeconds, match0, guided, guidedMatches, peak);
  return 0;
}
