// The bundle adjuster's calling interface: the records the program hands to
// libtorvel.so and the `Halvard` object it gets back from `NewHalvard`.
// Arrays given to the Load calls stay the caller's and are written in place by
// `Optimize`. One instance is used by one thread at a time; instances are never
// shared between threads. Nothing here needs the solver's headers.
#pragma once

#include <cstddef>
#include <cstdint>

// Option and statistics block of one instance. The offsets of the fields the
// program reads and writes are fixed; the others are ours.
struct HalvardConfig {
  int32_t maxIterations = 100;     // 0: Levenberg-Marquardt iteration limit
  int32_t threads = 0;             // 4: 0 = all cores (MAROVANE_THREADS caps)
  int32_t reserved8[5] = {};       // 8
  float stopError = 0.25f;         // 28: stop once the mean squared error is at most this
  int32_t reserved32[7] = {};      // 32
  float option60 = 2.0f;           // 60: written by the program; unused here
  int32_t reserved64[3] = {};      // 64
  int32_t fullAdjustment = 1;      // 76: 1 every camera may move, 0 partial
  int32_t reserved80[12] = {};     // 80
  float errorBefore = 0.0f;        // 128: mean squared error before the run
  float errorAfter = 0.0f;         // 132: mean squared error at the end of the run
  int32_t reserved136[7] = {};     // 136
  int32_t iterationsDone = 0;      // 164: iterations run; -1 when the run failed
  int32_t observationsUsed = 0;    // 168: observations in the problem (depth > 0)
  int32_t reserved172[15] = {};    // 172
  double seconds = 0.0;            // 232: wall time of the last Optimize
  int32_t reserved240[4] = {};     // 240
};

static_assert(offsetof(HalvardConfig, maxIterations) == 0, "layout");
static_assert(offsetof(HalvardConfig, stopError) == 28, "layout");
static_assert(offsetof(HalvardConfig, option60) == 60, "layout");
static_assert(offsetof(HalvardConfig, fullAdjustment) == 76, "layout");
static_assert(offsetof(HalvardConfig, errorBefore) == 128, "layout");
static_assert(offsetof(HalvardConfig, errorAfter) == 132, "layout");
static_assert(offsetof(HalvardConfig, iterationsDone) == 164, "layout");
static_assert(offsetof(HalvardConfig, seconds) == 232, "layout");
static_assert(sizeof(HalvardConfig) == 256, "layout");

// One camera: x_cam = R X + t, image position f * (x_cam.x, x_cam.y) / x_cam.z
// measured from the principal point, then the camera's distortion form.
struct HalvardCamera {
  float focal;          // 0
  float t[3];           // 4: translation, -R C
  float R[9];           // 16: world to camera rotation, row by row
  float k1;             // 52: radial coefficient of the form below
  int32_t distortion;   // 56: 1 projection form, -1 measurement form, 0 none
  float fixed;          // 60: 1.0 held, 0.0 free
};
static_assert(sizeof(HalvardCamera) == 64, "layout");

struct HalvardPoint {
  float xyz[3];
  float unused;
};
static_assert(sizeof(HalvardPoint) == 16, "layout");

// Pass modes of `SetPassMode`, applied to the next `Optimize` only.
enum HalvardPassMode : int {
  kHalvardPassAll = 0,
  kHalvardPassCamerasOnly = 1,  // points held
  kHalvardPassPointsOnly = 2,   // cameras held
};

// Distortion models of `DistortionModel`: 0 none (a camera keeps and applies
// its own k1 unchanged), 1 distortion of the projection, -1 correction of the
// measurement.
class Halvard {
 public:
  virtual ~Halvard() = default;
  virtual HalvardConfig* Options() = 0;
  // Focal lengths and k1 stay unchanged while on. Persists between runs.
  virtual void HoldCalibration(bool hold) = 0;
  // Persists between runs.
  virtual void DistortionModel(signed char model) = 0;
  virtual void Reserve(int cameras, int points, int observations) = 0;
  virtual void LoadCameras(int count, HalvardCamera* cameras) = 0;
  virtual void LoadPoints(int count, HalvardPoint* points) = 0;
  // xy: centred image positions, two floats per observation.
  virtual void LoadObservations(int count, const float* xy, const int* pointIndex,
                                const int* cameraIndex) = 0;
  virtual void SetPassMode(int mode) = 0;
  virtual void Optimize() = 0;
  // Mean over observations of dx^2 + dy^2 after the last run, in pixels^2
  // of the measurements (the measurement form takes the difference of the
  // projection and the corrected measurement back through the correction).
  virtual float FinalError() = 0;
};

#define TORVEL_VERSION 200

// Exports resolved by name; `NewHalvard` makes a new instance owned by the caller.
extern "C" {
Halvard* NewHalvard(int device);
int Halvard_GetVersion();
}
using NewHalvardFunction = Halvard* (*)(int device);
using HalvardGetVersionFunction = int (*)();
