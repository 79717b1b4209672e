// Synthetic bundle-adjustment scenes for the tests and the benchmark: a ring
// of cameras looking outward, each point seen by consecutive cameras, noisy
// observations of a known focal length and k1, and a perturbed start.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "torvel/halvard.h"

namespace torvel {

struct SyntheticOptions {
  int cameras = 20;
  int points = 400;
  int viewsPerPoint = 6;
  double focal = 1000.0;
  // In the form below: dimensionless for 1, per pixel^2 for -1.
  double k1 = 0.0;
  int distortion = 0;  // 1 projection form, -1 measurement form, 0 none
  double noise = 0.5;  // pixels, per coordinate
  uint32_t seed = 1;
};

struct SyntheticScene {
  std::vector<HalvardCamera> cameras;
  std::vector<HalvardPoint> points;
  // Observations grouped by point, as the program sends them.
  std::vector<float> xy;
  std::vector<int> pointIndex;
  std::vector<int> cameraIndex;
  int distortion = 0;
  // Mean squared error of the true scene against the noisy observations.
  double noiseFloor = 0.0;
};

SyntheticScene MakeSyntheticScene(const SyntheticOptions& options);

// The large case of the adjustment benchmarks: 500 cameras, 100,000 points,
// ten views each, 0.5 px noise, radial distortion.
inline SyntheticOptions LargeBenchmarkScene() {
  SyntheticOptions o;
  o.cameras = 500;
  o.points = 100000;
  o.viewsPerPoint = 10;
  o.focal = 1000.0;
  o.k1 = -0.05;
  o.distortion = 1;
  o.noise = 0.5;
  o.seed = 2024;
  return o;
}

// A table top filmed from above, the hard case of focal length and depth: a
// row of cameras 3 units over a nearly flat patch of points, each looking
// down within a few degrees of its normal, 640 x 480 pixels at the given
// focal length; every point is seen by the cameras whose image it falls in.
SyntheticScene MakeTableTopScene(const SyntheticOptions& options);

// Moves cameras (rotation, centre, focal; k1 set to 0) and points away from
// their values by amounts of the given scale (1 is a typical start).
void PerturbScene(SyntheticScene& scene, double scale, uint32_t seed);

// Mean over observations of dx^2 + dy^2, each camera in the scene's form.
double MeanSquaredError(const SyntheticScene& scene);

// Root-mean-square distance of the estimated camera centres and points from
// the true ones after the best similarity, relative to the size of the truth.
double SimilarityAlignmentError(const SyntheticScene& estimate, const SyntheticScene& truth);

}  // namespace torvel
