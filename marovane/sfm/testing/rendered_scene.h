// Rendered truth scenes for reconstruction tests and benchmarks: a textured
// room (floor, walls, boxes on the floor) seen by known cameras, each frame
// ray-traced through the pixel area (stratified samples, pixel centres at
// c + 0.5) with optional radial distortion in either of the adjuster's forms,
// written as grey JPEG files with the true cameras beside them. Everything is
// a function of the options, so a seed gives the same bytes on every machine
// and at any thread count. Test and benchmark code only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace marovane {

// A camera in the model's conventions: x = f (R (X - C))_xy / (R (X - C))_z
// in pixels from the image centre, x to the right, y down.
struct TruthCamera {
  std::string name;  // file name without folder and extension
  double R[9] = {};  // world to camera, row-major
  double C[3] = {};
  double focal = 0;
  // Radial distortion d of the measurement form (the adjuster's default);
  // NaN for a scene distorted in the projection form, where no d compares.
  double distortion = 0;
};

enum class SceneKind {
  kWideLoop,  // 36 photographs around the room, 640 x 480
  kVideo,     // 120 hand-held frames along an arc, 320 x 240
};

// Radial distortion as the adjuster defines it, with a dimensionless
// coefficient d (radius over focal length): the projection form distorts the
// ideal point p into the image, m = p (1 + d |p|^2 / f^2); the measurement form
// corrects the image point m into the ideal one, p = m (1 + d |m|^2 / f^2).
enum class DistortionForm { kNone, kProjection, kMeasurement };

struct SceneOptions {
  SceneKind kind = SceneKind::kWideLoop;
  uint32_t seed = 1;
  int views = 0;         // 0: the kind's count
  double focal = 0;      // 0: the kind's (700 for the loop, 360 for video)
  DistortionForm form = DistortionForm::kNone;
  double distortion = 0;  // d above
  double height = 0;      // the loop's mean camera height, 0: 1.7 (the boxes are 0.2 to 0.7 high)
  int samples = 3;        // samples per pixel along each axis
  double noise = -1;      // grey-level deviation of sensor noise, -1: the kind's (2 loop, 3 video)
  int threads = 0;        // rendering threads, 0: MAROVANE_THREADS or every core (same pixels)

  std::string Key() const;  // names the options, for caches and logs
};

struct RenderedScene {
  SceneOptions options;
  std::string folder;  // ends with '/'; frames are NAME.jpg, cameras in cameras.txt
  int width = 0, height = 0;
  std::vector<TruthCamera> cameras;
  double sceneSize = 0;  // RMS distance of the camera centres from their mean
};

// The scene's true cameras only (no pixels).
std::vector<TruthCamera> SceneCameras(const SceneOptions& options, int* width, int* height);
// The cameras a rendering wrote to folder/cameras.txt; empty when none.
std::vector<TruthCamera> ReadSceneCameras(const std::string& folder);
// RMS distance of the camera centres from their mean, the scene size of the
// evaluator.
double CentreSpread(const std::vector<TruthCamera>& cameras);
// Maps a centred image point through the distortion: Distort takes an ideal
// point to where the image shows it, Undistort back.
void DistortPoint(DistortionForm form, double d, double f, const double* ideal, double* image);
void UndistortPoint(DistortionForm form, double d, double f, const double* image, double* ideal);

// Renders every frame into folder (which must exist; '/' appended when
// missing). False, with a line on standard error, when no texture photograph
// can be read or a file cannot be written.
bool RenderScene(const SceneOptions& options, const std::string& folder, RenderedScene* out);

// One rendering per options per process, in a temporary folder removed at
// exit; null when rendering failed. Callers copy the frames before writing
// beside them (CopyFrames).
const RenderedScene* SharedScene(const SceneOptions& options);
// Copies the frames (and any .sift/.mat files with them when withData) into
// folder; false when a copy fails.
bool CopyFrames(const RenderedScene& scene, const std::string& folder, bool withData);

// The photographs the textures come from (test data folder); empty when none
// is there.
std::vector<std::string> TexturePhotographs();

}  // namespace marovane
