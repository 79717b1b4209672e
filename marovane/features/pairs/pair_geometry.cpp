/*
 * Resets, copies and mirrors two-view geometry, with the inlier counts deciding which matrices
 * hold anything. StoredPairGeometry copies the valid parts into a zeroed record and mirrors that
 * on request; TakeStoredTranslation sends a record through the mirror and back, so t in memory
 * carries the same rounding as t read from a mirrored record.
 */
#include "marovane/features/pairs/pair_geometry.h"

#include <algorithm>

namespace marovane {

namespace {

// in and out must be different arrays; in place, early writes would destroy elements still to be
// read.
void Transpose3x3(const float* in, float* out) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[3 * c + r] = in[3 * r + c];
}

}  // namespace

void ClearPairGeometry(PairGeometry& g) {
  g.fInliers = g.poseInliers = g.hInliers = g.nh = 0;
  g.focal1 = g.focal2 = 0.0f;
  g.triangulationAngle = 0.0f;
  g.reprojectionError = 100.0f;
}

// Counts, focal lengths and quality figures always; each matrix only while
// its count says it is valid (the others stay as they are).
void CopyValidPairGeometry(const PairGeometry& from, PairGeometry& to) {
  to.fInliers = from.fInliers;
  to.poseInliers = from.poseInliers;
  to.hInliers = from.hInliers;
  to.nh = from.nh;
  to.reprojectionError = from.reprojectionError;
  to.triangulationAngle = from.triangulationAngle;
  to.focal1 = from.focal1;
  to.focal2 = from.focal2;
  if (from.fInliers > 0) std::copy(from.F, from.F + 9, to.F);
  if (from.fInliers > 0 && from.poseInliers > 0) {
    std::copy(from.R, from.R + 9, to.R);
    std::copy(from.t, from.t + 3, to.t);
  }
  if (from.nh > 0) std::copy(from.H, from.H + 9, to.H);
}

PairGeometry MirrorPairGeometry(const PairGeometry& g) {
  PairGeometry m = g;
  m.focal1 = g.focal2;
  m.focal2 = g.focal1;
  Transpose3x3(g.F, m.F);
  Transpose3x3(g.H, m.H);
  Transpose3x3(g.R, m.R);
  for (int r = 0; r < 3; ++r) {
    // Computes -R^T t from the already transposed m.R, so R has to be done first. A quarter turn R
    // = (0 -1 0; 1 0 0; 0 0 1) with t = (1, 0, 0) gives (0, 1, 0).
    m.t[r] = -(m.R[3 * r] * g.t[0] + m.R[3 * r + 1] * g.t[1] + m.R[3 * r + 2] * g.t[2]);
  }
  return m;
}

PairGeometry StoredPairGeometry(const PairGeometry& g, bool mirrored) {
  PairGeometry out;
  CopyValidPairGeometry(g, out);
  if (!mirrored) return out;
  // Mirroring negates a sum of zeros into -0.0f, which differs bytewise from 0.0f; hence the fill
  // below.
  PairGeometry m = MirrorPairGeometry(out);
  // Zeros stay zeros: matrices without their count are stored as 0.
  if (g.fInliers <= 0 || g.poseInliers <= 0) std::fill(m.t, m.t + 3, 0.0f);
  return m;
}

void TakeStoredTranslation(PairGeometry& g) {
  if (g.fInliers <= 0 || g.poseInliers <= 0) return;
  const PairGeometry back = MirrorPairGeometry(StoredPairGeometry(g, true));
  std::copy(back.t, back.t + 3, g.t);
}

}  // namespace marovane
