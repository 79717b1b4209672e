// render_truth_scene FOLDER loop|video [projection|measurement D] [SEED [HEIGHT]]:
// writes a rendered truth scene (frames and cameras.txt) into FOLDER, for
// runs of "Marovane sfm" by hand; camera_error FOLDER MODEL.nvm compares a
// saved model with it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "marovane/sfm/testing/rendered_scene.h"

using namespace marovane;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: render_truth_scene FOLDER loop|video [projection|measurement D] [SEED [HEIGHT]]\n");
    return 2;
  }
  SceneOptions options;
  options.kind = std::strcmp(argv[2], "video") == 0 ? SceneKind::kVideo : SceneKind::kWideLoop;
  int next = 3;
  if (argc > 4 && (std::strcmp(argv[3], "projection") == 0 || std::strcmp(argv[3], "measurement") == 0)) {
    options.form = argv[3][0] == 'p' ? DistortionForm::kProjection : DistortionForm::kMeasurement;
    options.distortion = std::atof(argv[4]);
    next = 5;
  }
  if (argc > next) options.seed = static_cast<uint32_t>(std::strtoul(argv[next], nullptr, 10));
  if (argc > next + 1) options.height = std::atof(argv[next + 1]);
  std::error_code error;
  std::filesystem::create_directories(argv[1], error);
  RenderedScene scene;
  if (!RenderScene(options, argv[1], &scene)) return 1;
  std::printf("%s: %zu frames of %d x %d in %s\n", options.Key().c_str(), scene.cameras.size(), scene.width,
              scene.height, scene.folder.c_str());
  return 0;
}
