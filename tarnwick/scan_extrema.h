// Extremum search in the difference-of-Gaussian stack of one octave and the
// quadratic refinement of each candidate. Pure functions of the stack: bands
// of rows can be scanned on different threads; the octave's "done" map is
// applied afterwards, in scan order, by the caller (detector.cpp).
#pragma once

#include <vector>

#include "tarnwick/image.h"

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

struct ScanSettings {
  float peak_threshold = 0.04f / kScalesPerOctave;
  float edge_ratio = 10.0f;
};

bool IsLocalExtremum(float value, const Image& dog, int r, int c);
bool PassesEdgeTest(const Image& dog, int r, int c, float edge_ratio);

// Solves H x = b in place (x holds b on entry) by elimination with partial
// pivoting; false when a pivot is zero.
bool SolveSmallSystem(float* x, float h[3][3], int n);

// Offsets (scale, row, column) of the quadratic fit at (s, r, c) and the
// interpolated DoG value; false when the system is singular.
bool FitOffset(float offset[3], const Image* const* dogs, int s, int r, int c, float* value);

// Follows the fit up to moves_left times; true with the location when it is
// kept (before the done map).
bool RefineKeypoint(const Image* const* dogs, int s, int r, int c, const ScanSettings& settings, int moves_left,
                    RefinedLocation* out);

// Scans rows [first, end) of level s (clipped to the scan border) and
// appends the refined candidates in row, column order.
void ScanExtrema(const Image* const* dogs, int s, int first, int end, const ScanSettings& settings,
                 std::vector<RefinedLocation>* out);

}  // namespace tarnwick
