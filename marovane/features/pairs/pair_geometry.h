// PairGeometry: the two-view geometry of a pair record as a match file
// stores it, and the conversions between the stored and the mirrored form
// (the same record seen from the other image). Plain values; any thread.
#pragma once

#include <cstdint>

namespace marovane {

// The geometry a match file stores per record, in the file's order and
// widths (152 bytes behind the record magic).
struct PairGeometry {
  int32_t fInliers = 0;     // -1 failed, 0 not verified
  int32_t poseInliers = 0;  // two-view points; 0 no pose
  int32_t hInliers = 0;     // H transfer inliers
  int32_t nh = 0;           // homography RANSAC inliers at 128
  float F[9] = {};
  float R[9] = {};
  float t[3] = {};
  float focal1 = 0.0f;
  float focal2 = 0.0f;
  float H[9] = {};
  float reprojectionError = 100.0f;
  float triangulationAngle = 0.0f;
};
static_assert(sizeof(PairGeometry) == 152, "stored as one block in match files");

// Counts zero, focal lengths 0, no angle, the error back to 100; the
// matrices stay.
void ClearPairGeometry(PairGeometry& g);
// Counts, focal lengths and quality figures always; each matrix only while
// its count says it is valid (the others of to stay as they are).
void CopyValidPairGeometry(const PairGeometry& from, PairGeometry& to);
// The record seen from the other image: roles swapped, F and H transposed,
// R inverted, t moved to the other camera.
PairGeometry MirrorPairGeometry(const PairGeometry& g);
// The stored form of a record, seen from image 1 or mirrored; matrices
// without their count are stored as zeros.
PairGeometry StoredPairGeometry(const PairGeometry& g, bool mirrored);
// Gives g the translation a reader of the second image's file gets back: the
// mirrored form rounds it (everything else comes back exactly). Only t is
// written, so other fields may be read meanwhile.
void TakeStoredTranslation(PairGeometry& g);

}  // namespace marovane
