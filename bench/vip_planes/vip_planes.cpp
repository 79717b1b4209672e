// Benchmark: a depth-carrying photo of a room corner (two walls and a floor;
// 1280 x 960 photo, a depth cell per pixel, a 20,000-triangle VRML mesh)
// loaded, its planes detected, one plane rectified, and the mesh read and
// rasterised onto a 640 x 480 grid. Prints the median of five runs of each
// against its target (8 threads: MAROVANE_THREADS=8).
// Usage: vip_planes [runs]

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/common/bench_figures.h"
#include "marovane/features/base/log.h"
#include "marovane/features/testing/temp_folder.h"
#include "marovane/vip/plane_detection.h"
#include "marovane/vip/plane_rectification.h"
#include "marovane/vip/testing/vip_test_scene.h"
#include "platform/clock.h"
#include "platform/random.h"

using namespace marovane;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  TempFolder folder("mv_vip_bench_");
  const VipTestScene scene = VipTestScene::RoomCorner(1280, 960);
  VipWriteOptions options;
  options.jpeg = true;
  options.vrml = true;
  options.meshCells = 58;  // 3 x 58 x 58 x 2 = 20,184 triangles
  platform::SeedRand15(1);
  for (int f = 0; f < 2000; ++f) {
    options.features.push_back({static_cast<float>(platform::Rand15() % 1280), static_cast<float>(platform::Rand15() % 960)});
  }
  const std::string photo = scene.Write(folder.path(), options);
  if (photo.empty()) {
    std::printf("cannot write the scene\n");
    return 1;
  }
  ++LogQuietCount;
  std::vector<double> load, detect, rectify, vrml;
  int samples = 0, planeCount = 0;
  long long rectPixels = 0;
  for (int run = 0; run < runs; ++run) {
    Image3D image(nullptr);
    double t0 = platform::SteadySeconds();
    if (!image.LoadDepthModel(photo.c_str(), false, true)) {
      --LogQuietCount;
      std::printf("load failed\n");
      return 1;
    }
    load.push_back(platform::SteadySeconds() - t0);
    samples = CountPlaneSamples({&image});

    platform::SeedRand15(7);
    std::vector<Plane3D> planes;
    double threshold = 0;
    t0 = platform::SteadySeconds();
    DetectPlanes({&image}, planes, &threshold);
    detect.push_back(platform::SteadySeconds() - t0);
    planeCount = static_cast<int>(planes.size());

    // The back wall as the scene has it, moved with the image.
    Plane3D wall = scene.PlaneOf(1);
    for (int k = 0; k < 3; ++k) wall.origin[k] += image.origin[k];
    double resolution = 0;
    t0 = platform::SteadySeconds();
    BasicImage* rectified = image.RectifyPlane(wall, &resolution, 0);
    rectify.push_back(platform::SteadySeconds() - t0);
    if (rectified) rectPixels = static_cast<long long>(rectified->PhotoINFO::width) * rectified->PhotoINFO::height;
    delete rectified;

    Image3D mesh(nullptr);
    mesh.PhotoINFO::SetSize(1280, 960);
    mesh.camera.SetFromKRt(scene.cameras[0].K, scene.cameras[0].Rt);
    t0 = platform::SteadySeconds();
    mesh.LoadVrmlFile((folder / "img.wrl").c_str(), false, folder.path());
    mesh.gridStep = 2;
    mesh.RasterizeMeshDepth();
    vrml.push_back(platform::SteadySeconds() - t0);
    if (mesh.depthGrid.width != 640 || mesh.meshIndices.size() < 60000) {
      --LogQuietCount;
      std::printf("mesh not rasterised\n");
      return 1;
    }
  }
  --LogQuietCount;
  std::printf(
      "grid=1280x960 samples=%d planes=%d t_load=%.4f target_t_load=0.040 t_detect=%.4f target_t_detect=0.040 "
      "t_rectify=%.4f target_t_rectify=0.025 rect_px=%lld t_vrml=%.4f target_t_vrml=0.080 peak_mb=%.0f "
      "target_mb=300\n",
      samples, planeCount, bench::Median(load), bench::Median(detect), bench::Median(rectify), rectPixels,
      bench::Median(vrml), bench::PeakMb());
  return 0;
}
