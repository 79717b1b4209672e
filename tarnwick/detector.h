// The whole detection: scale space, extremum localisation, orientations and
// descriptors of one grey image. Defaults are the detector of tarnwick; a
// feature library may pass its own options, which never change the output
// for the defaults. Any thread may call DetectKeypoints; each call owns its
// threads and memory, and the result is identical for any thread count.
#pragma once

#include <vector>

#include "tarnwick/image.h"
#include "tarnwick/keypoint.h"

namespace tarnwick {

constexpr int kSmallestOctaveSide = 12;

struct DetectorOptions {
  // -1: the doubled input (tarnwick); 0: the input itself; k > 0: the input
  // halved k times.
  int first_octave = -1;
  int max_octaves = 0;  // 0: until a side is 12 pixels or less
  float peak_threshold = 0.04f / 3;
  float edge_ratio = 10.0f;
  // 0: all; otherwise the first ones in output order (coarsest first).
  int max_keypoints = 0;
  // Keep each keypoint's 128 float values, normalised and clipped or as
  // sampled; the bytes are always the normalised ones.
  bool keep_float_descriptors = false;
  bool normalize_descriptors = true;
  int threads = 0;  // 0: platform::DefaultThreadCount()
};

// Keypoints in output order: coarsest octave first; within an octave the
// last found first (the order of the original linked list).
std::vector<Keypoint> DetectKeypoints(const Image& image, const DetectorOptions& options = DetectorOptions());

}  // namespace tarnwick
