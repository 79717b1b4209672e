// ModelCamera: the calibrated camera of one image inside one model, a plain
// value kept by the model in a vector indexed by image index; FixedCalibration:
// the calibration the user typed, one per workspace. Conventions:
// P = diag(f, f, 1) [R | -R C], image coordinates from the image centre, the
// camera looks along +z. No locking: the reconstruction thread changes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct HalvardCamera;

namespace marovane {

struct ModelCamera {
  double P[12] = {};           // 3x4, row-major
  double R[9] = {};            // world to camera, row-major
  double C[3] = {};            // centre in world coordinates
  double poseMatrix[16] = {};  // camera to world, column-major, for OpenGL
  double initialFocal = 0;     // the image's focal estimate when it joined
  double focal = 0;            // current focal length, pixels
  double radial[2] = {};       // k1, k2 (see ReprojectionError for their units)

  // poseMatrix from R and C.
  void UpdatePoseMatrix();
  // Identity pose at the initial focal length, no distortion; focal unchanged.
  void Reset();

  // Set-ups. Distortion values d1 [, d2] of model files are dimensionless
  // (radius over focal length) and become k1 = d1 / f^2, k2 = d2 / f^4.
  // SetFromStored: f, rotation (rotationType 3 axis-angle, 4 quaternion
  // w x y z, else 9 values), C (3), d1 [, d2]; distortionKind 1 or 2 terms,
  // else none.
  void SetFromStored(const double* values, int rotationType, int distortionKind);
  // f, R (9), t (3), d1 [, d2].
  void SetFromRt(const double* values, int distortionKind);
  // Axis-angle (3) or quaternion (4), t (3), then distortionTerms (0..2)
  // coefficients taken as they are; focal unchanged.
  void SetFromCompact(const double* values, int axisAngle, int distortionTerms);
  // Bundler record f, k1, k2, R (9), t (3), whose y and z axes point the other
  // way. Returns IsRotationOrthonormal of the flipped rotation before the
  // sign fix of R(0,2) it applies when that test fails.
  int SetFromBundler(const double* record);
  // P = K [R | t] with the full K; focal = (K00 + K11) / 2, no distortion.
  void SetFromKRt(const double* K, const double* Rt);
  // P = diag(f, f, 1) [R | t] with the current focal; no distortion.
  void SetRotationTranslation(const float* rotation, const float* translation);

  // Bundle adjuster records. distortionForm: 1 projection form, -1
  // measurement form, 0 radial distortion off (k1 then sent as 0).
  void ToHalvardCamera(HalvardCamera* out, int distortionForm, bool fixed) const;
  // The adjusted camera back: focal, R, t and k1 (k2 = 0).
  void SetFromHalvardCamera(const HalvardCamera& in);

  // The camera seen in the world moved by X' = s Q X + T.
  void ApplySimilarity(double s, const double* Q, const double* T);
  void ScaleCentre(double s);
  // Moves the world origin to v.
  void Translate(const double* v);

  // Centred image position of X without distortion; non-finite for a point
  // in the camera plane.
  void Project(const double* X, double* xy) const;
  // Squared pixel error of the centred measurement (mx, my) and X.
  // Projection form: the projection p is distorted by 1 + k1 g + k2 g^2 with
  // g = |p|^2 / f^2. Measurement form: the measurement m is corrected by
  // 1 + k1 |m|^2 + k2 |m|^4. +infinity when the error is not a number (a
  // point in the camera plane), so that every threshold test rejects it.
  double ReprojectionError(float mx, float my, const double* X, bool projectionForm) const;
  bool IsInFront(const double* X) const;
  // 1 when the rows of R are mutually orthogonal within small tolerances;
  // row lengths are not tested.
  int IsRotationOrthonormal() const;
  // True when the baseline is within the angle of cosine c of either
  // camera's viewing direction.
  bool IsForwardMotion(const ModelCamera& other, double c) const;

  // R, C and focal from P (RQ of its left block); radial = 0. True when the
  // implied calibration is plausible: aspect within a factor 2 and the
  // principal point near the image centre. False, with the camera unchanged,
  // when P's left block is singular.
  bool DecomposeProjection();
  // K = P(:, 0:3) transpose(R).
  void GetK(double* K) const;

  // The point of the plane a X + b Y + c Z + d = 0 seen at the image point.
  void BackProjectToPlane(const double* plane, const double* xy, float* out) const;
  // The point seen at the image point at the given depth along the viewing
  // direction.
  void BackProjectAtDepth(double depth, const double* xy, float* out) const;

  // Logs P, F, K, C and R as Matlab statements named with the number.
  void PrintMatlab(int number) const;
};

static_assert(std::is_standard_layout<ModelCamera>::value && offsetof(ModelCamera, P) == 0,
              "a camera is passed where a 3x4 matrix is expected");
static_assert(sizeof(ModelCamera) == 44 * sizeof(double), "plain record of doubles");

// Squared cosine of the angle at X between the rays to the two centres; 0 when
// the angle is obtuse, 1 (no parallax) when X sits on a centre.
double TriangulationAngleCos2(const ModelCamera& a, const ModelCamera& b, const double* X);
// The common point of three planes (a, b, c, d); non-finite when they do not
// meet in one point.
void IntersectThreePlanes(const double* A, const double* B, const double* D, double* out);

struct FixedCalibration {
  float fx = 0, cx = 0, fy = 0, cy = 0;
  char label[128] = {};
  char text[128] = {};  // the accepted calibration string
  int32_t valid = 0;
  int32_t invalid = 0;

  // Reads "fx cx fy cy", "K=fx,cx,fy,cy" or the upper-triangular row form
  // "fx 0 cx fy cy". label may be null. Texts longer than 127 characters are
  // cut. Returns valid: 1 when four positive values were read, else 0.
  int parse_calibration(const char* s, const char* labelText);
};

}  // namespace marovane
