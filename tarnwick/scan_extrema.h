// Extremum search in the difference-of-Gaussian stack of one octave and the
// quadratic refinement of each candidate. Pure functions of the stack: bands
// of rows can be scanned on different threads; the octave's "done" map is
// applied afterwards, in scan order, by the caller (detector.cpp). A DoG
// value is formed when read, Gi - Gi+1, the same float a stored difference
// image would hold, so the differences never take memory.
#pragma once

#include <vector>

#include "tarnwick/image.h"
#include "tarnwick/scale_space.h"

namespace tarnwick {

constexpr float kInitialSigma = 1.6f;
constexpr int kScalesPerOctave = 3;
constexpr int kDogLevels = kScalesPerOctave + 2;
constexpr int kScanBorder = 5;
constexpr int kMaxMoves = 5;

// A refined location that passed every test but the done map; octave units.
struct RefinedLocation {
  int level = 0;      // scale level s, 1..3
  int r = 0, c = 0;   // integer position where it was judged
  float row = 0, col = 0, scale = 0;
};

// Level i of the DoG stack: upper - lower (Gi - Gi+1), the lower image
// either stored or formed pixel by pixel. Does not own them.
struct DogLevel {
  const Image* upper = nullptr;
  const Image* lower = nullptr;
  const LazyBlur* lazy_lower = nullptr;
  float Lower(int r, int c) const { return lazy_lower ? lazy_lower->At(r, c) : lower->At(r, c); }
  float At(int r, int c) const { return upper->At(r, c) - Lower(r, c); }
  int rows() const { return upper->rows; }
  int cols() const { return upper->cols; }
};

struct ScanSettings {
  float peak_threshold = 0.04f / kScalesPerOctave;
  float edge_ratio = 10.0f;
};

bool IsLocalExtremum(float value, const DogLevel& dog, int r, int c);
bool PassesEdgeTest(const DogLevel& dog, int r, int c, float edge_ratio);

// Solves H x = b in place (x holds b on entry) by elimination with partial
// pivoting; false when a pivot is zero.
bool SolveSmallSystem(float* x, float h[3][3], int n);

// Offsets (scale, row, column) of the quadratic fit at (s, r, c) and the
// interpolated DoG value; false when the system is singular.
bool FitOffset(float offset[3], const DogLevel* dogs, int s, int r, int c, float* value);

// Follows the fit up to moves_left times; true with the location when it is
// kept (before the done map).
bool RefineKeypoint(const DogLevel* dogs, int s, int r, int c, const ScanSettings& settings, int moves_left,
                    RefinedLocation* out);

// Scans rows [first, end) of level s (clipped to the scan border) and
// appends the refined candidates in row, column order. Level s itself must
// have a stored lower image.
void ScanExtrema(const DogLevel* dogs, int s, int first, int end, const ScanSettings& settings,
                 std::vector<RefinedLocation>* out);

}  // namespace tarnwick
