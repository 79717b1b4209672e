// Benchmark: ExtractVIP (through libmarovane.so, as another program calls
// it) on a 1280 x 960 room corner with a depth cell per pixel, in mode 1
// and then mode 0 (the .vip file read, the group images rendered again);
// then a 20-frame 640 x 480 depth sequence loaded from its .3dm without
// .vip files and again with them. The feature library detects in-process.
// Run on 8 threads: MAROVANE_THREADS=8.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/common/bench_figures.h"
#include "marovane/egl/egl_hidden_surface.h"
#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/features/detection/gpu_features.h"
#include "marovane/features/testing/temp_folder.h"
#include "marovane/vip/extract_vip.h"
#include "marovane/vip/testing/vip_test_scene.h"
#include "marovane/vip/vip_model.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/library.h"
#include "platform/random.h"

using namespace marovane;

namespace {

using ExtractVipFunction = void (*)(const char*, const char*, const char*, const double*, int,
                                    std::vector<VIPRecord>*, std::vector<uint8_t>*);

double Seconds(int64_t startMs) { return (platform::SteadyMilliseconds() - startMs) / 1000.0; }

// One 640 x 480 frame of the room corner, seen from a camera moved along x.
void WriteFrame(const std::string& folder, int n) {
  VipTestScene scene = VipTestScene::RoomCorner(640, 480, 7);
  const double C[3] = {0.05 * n, 0, 0}, target[3] = {-1.5 + 0.05 * n, 0, 5};
  scene.cameras[0] = VipTestScene::LookAt(C, target, 640, 480, 512);
  char number[8];
  std::snprintf(number, sizeof number, "%02d", n);
  VipWriteOptions options;
  options.name = std::string("f") + number;
  scene.Write(folder, options);
  platform::RemoveFile(folder + options.name + ".sift");
  std::rename((folder + options.name + ".camera.txt").c_str(), (folder + "cam" + number + ".txt").c_str());
  std::rename((folder + options.name + ".depth.flt").c_str(), (folder + "depth" + number + ".flt").c_str());
}

}  // namespace

int main() {
  TempFolder folder("mv_vip_extract_bench_");
  platform::SeedRand15(1);

  // The room corner through the export.
  const VipTestScene room = VipTestScene::RoomCorner(1280, 960);
  VipWriteOptions options;
  options.jpeg = true;
  const std::string photo = room.Write(folder.path(), options);
  platform::DynamicLibrary library;
  if (photo.empty() || !library.Open("marovane.dll")) {
    std::printf("cannot write the scene or open the engine library\n");
    return 1;
  }
  auto initialize = library.Function<int (*)(int, int)>("InitializeDll");
  auto extract = library.Function<ExtractVipFunction>("ExtractVIP");
  if (!initialize || !extract) return 1;
  initialize(1, 0);
  const std::string depth = folder.path() + "img.depth.flt", camera = folder.path() + "img.camera.txt";
  std::vector<VIPRecord> vips;
  std::vector<uint8_t> descriptors;
  int64_t start = platform::SteadyMilliseconds();
  extract(photo.c_str(), depth.c_str(), camera.c_str(), room.cameras[0].K, 1, &vips, &descriptors);
  const double mode1 = Seconds(start);
  const size_t computed = vips.size();
  start = platform::SteadyMilliseconds();
  extract(photo.c_str(), depth.c_str(), camera.c_str(), room.cameras[0].K, 0, &vips, &descriptors);
  const double mode0 = Seconds(start);
  const double peak = bench::PeakMb();
  // The file's counts: planes and groups.
  Image3D counts(nullptr);
  counts.SetPath(photo);
  counts.LoadVIPFile();
  int groups = 0;
  for (size_t g = 0; g < counts.groupFrames.size(); ++g) {
    for (int32_t id : counts.planeGroup) {
      if (id == static_cast<int32_t>(g)) {
        ++groups;
        break;
      }
    }
  }
  if (vips.size() != computed) std::fprintf(stderr, "WARNING: %zu VIPs read, %zu computed\n", vips.size(), computed);
  std::printf("extract planes=%zu groups=%d vips=%zu t_mode1=%.3f target_t_mode1=1.0 t_mode0=%.3f "
              "target_t_mode0=0.3 peak_mb=%.0f target_mb=600\n",
              counts.planes.size(), groups, computed, mode1, mode0, peak);
  std::fflush(stdout);

  // The sequence, with the engine's own detector hooks in this process.
  InitializeDll(1, 0);
  InstallGpuDetectorHooks();
  if (!CreateHiddenGLSurfaceHook) CreateHiddenGLSurfaceHook = &CreateEglHiddenSurface;
  const std::string frames = folder.path() + "seq/";
  platform::MakeFolder(frames);
  for (int n = 0; n < 20; ++n) WriteFrame(frames, n);
  VipTestScene::WriteText(folder.path() + "room.3dm",
                          "number_range 0 20\nnumber_length 2\ncalibration_file seq/calibration.txt\n"
                          "texture_prefix seq/f\ntexture_extension ppm\ncam_prefix seq/cam\ndepth_prefix seq/depth\n");
  const std::string sequence = folder.path() + "room.3dm";
  int count[2] = {0, 0};
  double t[2] = {0, 0};
  for (int run = 0; run < 2; ++run) {
    VIPModel model;
    start = platform::SteadyMilliseconds();
    model.Load(sequence.c_str());
    t[run] = Seconds(start);
    count[run] = model.CountVIPs();
    if (model.images.size() != 20) std::fprintf(stderr, "WARNING: %zu frames loaded\n", model.images.size());
  }
  if (count[0] != count[1]) std::fprintf(stderr, "WARNING: %d VIPs reloaded of %d\n", count[1], count[0]);
  std::printf("sequence frames=20 vips=%d t_first=%.3f target_t_first=8 t_reload=%.3f target_t_reload=2\n", count[0],
              t[0], t[1]);
  return 0;
}
