/*
 * Keeps a camera's projection P, rotation R, centre C and pose matrix in step. The setters reduce
 * differently laid out records to R and either t or C, derive the other from t = -R C, build P,
 * and refresh the pose matrix last because it copies R and C. Projection reads P while depth and
 * angle tests read R and C, so a change to one has to reach the others. A separate parser reads a
 * fixed calibration from text.
 */
#include "marovane/sfm/scene/model_camera.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "marovane/features/base/log.h"
#include "marovane/features/geometry/linear_algebra.h"
#include "marovane/features/geometry/rotation_helpers.h"
#include "marovane/features/geometry/rq_decomposition.h"
#include "marovane/features/geometry/vector3.h"
#include "marovane/sfm/estimators/similarity.h"
#include "standins/torvel/include/torvel/halvard.h"

namespace marovane {

namespace {

void SetIdentity3(double* r) {
  for (int e = 0; e < 9; ++e) r[e] = e % 4 == 0 ? 1.0 : 0.0;
}

// k1 = d1 / f^2, k2 = d2 / f^4 for the requested number of stored terms.
void SetStoredDistortion(double* radial, const double* d, int kind, double f) {
  // With f = 1000 and d1 = 0.1, k1 is 1e-7, which suits a radius that is not divided by f. Other
  // kinds, or f = 0, leave no distortion.
  radial[0] = radial[1] = 0.0;
  if ((kind != 1 && kind != 2) || f == 0.0) return;
  const double f2 = f * f;
  radial[0] = d[0] / f2;
  if (kind == 2) radial[1] = d[1] / (f2 * f2);
}

}  // namespace

void ModelCamera::UpdatePoseMatrix() {
  for (int row = 0; row < 3; ++row) {
    // Each row of R starts a group of four values and C the last group, so read column by column
    // the matrix takes camera to model coordinates.
    for (int k = 0; k < 3; ++k) poseMatrix[4 * row + k] = R[3 * row + k];
    poseMatrix[4 * row + 3] = 0.0;
    poseMatrix[12 + row] = C[row];
  }
  poseMatrix[15] = 1.0;
}

void ModelCamera::Reset() {
  std::memset(P, 0, sizeof(P));
  P[0] = P[5] = initialFocal;
  P[10] = 1.0;
  SetIdentity3(R);
  C[0] = C[1] = C[2] = 0.0;
  radial[0] = radial[1] = 0.0;
  UpdatePoseMatrix();
}

namespace {

// P = diag(f, f, 1) [R | t].
void ComposeProjection(double f, const double* R, const double* t, double* P) {
  for (int row = 0; row < 3; ++row) {
    const double s = row < 2 ? f : 1.0;
    for (int k = 0; k < 3; ++k) P[4 * row + k] = s * R[3 * row + k];
    P[4 * row + 3] = s * t[row];
  }
}

// C = -transpose(R) t.
void CentreFromTranslation(const double* R, const double* t, double* C) {
  for (int k = 0; k < 3; ++k) C[k] = -(R[k] * t[0] + R[3 + k] * t[1] + R[6 + k] * t[2]);
}

// t = -R C.
void TranslationFromCentre(const double* R, const double* C, double* t) {
  for (int row = 0; row < 3; ++row) t[row] = -Dot3(R + 3 * row, C);
}

// Reads an axis-angle vector (3 values) or a quaternion (4); returns the
// number of values used.
int ReadRotation(const double* values, bool axisAngle, double* R) {
  if (axisAngle) {
    AxisAngleToRotation(values, R);
    return 3;
  }
  QuaternionToRotation(values[0], values[1], values[2], values[3], R);
  return 4;
}

}  // namespace

void ModelCamera::SetFromStored(const double* values, int rotationType, int distortionKind) {
  const double f = values[0];
  const double* next = values + 1;
  // The rotation takes 3, 4 or 9 values, which decides where the rest starts: after a quaternion,
  // C is at values[5] and the distortion at values[8].
  if (rotationType == 3 || rotationType == 4) {
    next += ReadRotation(next, rotationType == 3, R);
  } else {
    std::memcpy(R, next, sizeof(R));
    next += 9;
  }
  std::memcpy(C, next, sizeof(C));
  focal = f;
  SetStoredDistortion(radial, next + 3, distortionKind, f);
  double t[3];
  TranslationFromCentre(R, C, t);
  ComposeProjection(f, R, t, P);
  UpdatePoseMatrix();
}

void ModelCamera::SetFromRt(const double* values, int distortionKind) {
  const double f = values[0];
  std::memcpy(R, values + 1, sizeof(R));
  const double* t = values + 10;
  focal = f;
  SetStoredDistortion(radial, values + 13, distortionKind, f);
  CentreFromTranslation(R, t, C);
  ComposeProjection(f, R, t, P);
  UpdatePoseMatrix();
}

void ModelCamera::SetFromCompact(const double* values, int axisAngle, int distortionTerms) {
  // The record has no focal length, so focal must be set before the call. The distortion terms
  // follow t and are stored unscaled.
  const double* t = values + ReadRotation(values, axisAngle != 0, R);
  radial[0] = distortionTerms >= 1 ? t[3] : 0.0;
  radial[1] = distortionTerms == 2 ? t[4] : 0.0;
  CentreFromTranslation(R, t, C);
  ComposeProjection(focal, R, t, P);
  UpdatePoseMatrix();
}

int ModelCamera::SetFromBundler(const double* record) {
  focal = record[0];
  radial[0] = record[1];
  radial[1] = record[2];
  const double* rb = record + 3;
  // Bundler cameras look along negative z with y up, so the last two rows of R and the last two
  // values of t change sign together.
  for (int k = 0; k < 9; ++k) R[k] = k < 3 ? rb[k] : -rb[k];
  const int orthonormal = IsRotationOrthonormal();
  if (!orthonormal) R[2] = -R[2];
  const double t[3] = {record[12], -record[13], -record[14]};
  ComposeProjection(focal, R, t, P);
  CentreFromTranslation(R, t, C);
  UpdatePoseMatrix();
  return orthonormal;
}

void ModelCamera::SetFromKRt(const double* K, const double* Rt) {
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 4; ++col) {
      // K is multiplied in whole, so P keeps its skew and principal point, while focal only gets
      // the mean of the two focal lengths.
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) sum += K[3 * row + k] * Rt[4 * k + col];
      P[4 * row + col] = sum;
    }
  double t[3];
  for (int row = 0; row < 3; ++row) {
    for (int k = 0; k < 3; ++k) R[3 * row + k] = Rt[4 * row + k];
    t[row] = Rt[4 * row + 3];
  }
  CentreFromTranslation(R, t, C);
  focal = (K[0] + K[4]) / 2;
  radial[0] = radial[1] = 0.0;
  UpdatePoseMatrix();
}

void ModelCamera::SetRotationTranslation(const float* rotation, const float* translation) {
  const double t[3] = {translation[0], translation[1], translation[2]};
  for (int k = 0; k < 9; ++k) R[k] = rotation[k];
  ComposeProjection(focal, R, t, P);
  CentreFromTranslation(R, t, C);
  radial[0] = radial[1] = 0.0;
  UpdatePoseMatrix();
}

void ModelCamera::ToHalvardCamera(HalvardCamera* out, int distortionForm, bool fixed) const {
  out->focal = static_cast<float>(focal);
  out->t[0] = static_cast<float>(P[3] / focal);
  out->t[1] = static_cast<float>(P[7] / focal);
  out->t[2] = static_cast<float>(P[11]);
  for (int k = 0; k < 9; ++k) out->R[k] = static_cast<float>(R[k]);
  out->k1 = distortionForm != 0 ? static_cast<float>(radial[0]) : 0.0f;
  out->distortion = distortionForm;
  out->fixed = fixed ? 1.0f : 0.0f;
}

void ModelCamera::SetFromHalvardCamera(const HalvardCamera& in) {
  // The order matters: focal goes in first because P is composed from it, and k1 last because
  // SetRotationTranslation clears the distortion.
  focal = in.focal;
  SetRotationTranslation(in.R, in.t);
  radial[0] = in.k1;
  radial[1] = 0.0;
}

void ModelCamera::ApplySimilarity(double s, const double* Q, const double* T) {
  double rotated[9];
  // R times transpose(Q) turns each camera axis by Q; R is still being read, hence the buffer.
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) rotated[3 * row + col] = Dot3(R + 3 * row, Q + 3 * col);
  std::memcpy(R, rotated, sizeof(R));
  MapSimilarity(s, Q, T, C, C);
  double t[3];
  TranslationFromCentre(R, C, t);
  ComposeProjection(focal, R, t, P);
  UpdatePoseMatrix();
}

void ModelCamera::ScaleCentre(double s) {
  for (int k = 0; k < 3; ++k) {
    C[k] *= s;
    // The last column of P is -M C, where M is its left 3x3 block, so it scales along with C.
    P[4 * k + 3] *= s;
  }
  UpdatePoseMatrix();
}

void ModelCamera::Translate(const double* v) {
  for (int k = 0; k < 3; ++k) {
    C[k] -= v[k];
    // The column gains M v because -M (C - v) = -M C + M v.
    P[4 * k + 3] += Dot3(P + 4 * k, v);
  }
  UpdatePoseMatrix();
}

void ModelCamera::Project(const double* X, double* xy) const {
  const double z = Dot3(P + 8, X) + P[11];
  xy[0] = (Dot3(P, X) + P[3]) / z;
  xy[1] = (Dot3(P + 4, X) + P[7]) / z;
}

double ModelCamera::ReprojectionError(float mx, float my, const double* X,
                                      bool projectionForm) const {
  double uv[2];
  Project(X, uv);
  const double x = mx, y = my;
  // The projection form distorts the projected point by a radius divided by focal: with focal
  // 1000, uv = (500, 0) and radial = (0.1, 0), g = 0.25 and s = 1.025, so 512.5 is compared with
  // x. The other form scales the measured point by its undivided radius.
  double error;
  if (projectionForm) {
    const double g = (uv[0] * uv[0] + uv[1] * uv[1]) / (focal * focal);
    const double s = 1 + radial[0] * g + radial[1] * g * g;
    const double dx = uv[0] * s - x, dy = uv[1] * s - y;
    error = dx * dx + dy * dy;
  } else {
    const double h = x * x + y * y;
    const double s = 1 + radial[0] * h + radial[1] * h * h;
    const double dx = uv[0] - s * x, dy = uv[1] - s * y;
    error = dx * dx + dy * dy;
  }
  // NaN compares false with any threshold; infinity makes such a point the worst fit instead.
  return std::isnan(error) ? HUGE_VAL : error;
}

bool ModelCamera::IsInFront(const double* X) const {
  const double d[3] = {X[0] - C[0], X[1] - C[1], X[2] - C[2]};
  return Dot3(R + 6, d) > 0;
}

int ModelCamera::IsRotationOrthonormal() const {
  return std::fabs(Dot3(R, R + 3)) < 1e-4 && std::fabs(Dot3(R + 3, R + 6)) < 1e-3 &&
                 std::fabs(Dot3(R, R + 6)) < 2e-3
             ? 1
             : 0;
}

bool ModelCamera::IsForwardMotion(const ModelCamera& other, double c) const {
  const double b[3] = {other.C[0] - C[0], other.C[1] - C[1], other.C[2] - C[2]};
  // c is the cosine of the angle below which the baseline counts as lying along a viewing axis.
  // Squaring treats backward motion like forward; equal centres give false.
  const double limit = Dot3(b, b) * c * c;
  const double own = Dot3(b, R + 6), theirs = Dot3(b, other.R + 6);
  return own * own > limit || theirs * theirs > limit;
}

double TriangulationAngleCos2(const ModelCamera& a, const ModelCamera& b, const double* X) {
  const double ra[3] = {X[0] - a.C[0], X[1] - a.C[1], X[2] - a.C[2]};
  const double rb[3] = {X[0] - b.C[0], X[1] - b.C[1], X[2] - b.C[2]};
  const double d = Dot3(ra, rb);
  // Squaring would lose the sign, so angles beyond 90 degrees are reported as 90.
  if (d < 0) return 0.0;
  const double lengths = Dot3(ra, ra) * Dot3(rb, rb);
  // A point at one of the centres has no ray; 1 reports a zero angle. The negated test also
  // catches NaN.
  if (!(lengths > 0)) return 1.0;
  return d * d / lengths;
}

namespace {

double Determinant3x3(const double* a) {
  double cross[3];
  Cross3(a + 3, a + 6, cross);
  return Dot3(a, cross);
}

}  // namespace

bool ModelCamera::DecomposeProjection() {
  double M[9], inverse[9];
  for (int row = 0; row < 3; ++row)
    for (int k = 0; k < 3; ++k) M[3 * row + k] = P[4 * row + k];
  // A singular block has no centre; the camera stays as it was.
  if (!InvertMatrix3x3(M, inverse)) return false;
  double K[9], Q[9];
  if (!RqDecomposition3x3(M, K, Q)) return false;
  // The centre solves M C + p4 = 0. From here on the camera changes, so a false from the last test
  // comes with R, C and focal already replaced.
  for (int row = 0; row < 3; ++row) {
    const double p4[3] = {P[3], P[7], P[11]};
    C[row] = -Dot3(inverse + 3 * row, p4);
  }
  double s[3];
  // RQ leaves the signs of K's diagonal open; flipping a row of Q with the matching column of K
  // settles them.
  for (int k = 0; k < 3; ++k) s[k] = K[4 * k] >= 0 ? 1.0 : -1.0;
  // Negate all signs when the rows would make a reflection. LAPACK's Q is
  // itself a reflection when one of its Householder steps was skipped (a
  // camera turned only about its viewing axis), so its determinant counts.
  const double qSign = Determinant3x3(Q) < 0 ? -1.0 : 1.0;
  if (s[0] * s[1] * s[2] * qSign < 0) {
    for (double& v : s) v = -v;
  }
  for (int row = 0; row < 3; ++row)
    for (int k = 0; k < 3; ++k) R[3 * row + k] = s[row] * Q[3 * row + k];
  // Dividing by K[8] removes the free scale of P, and s undoes the signs: K[0] = -800 and K[8] = 2
  // give s[0] = -1, s[2] = 1 and fx = 400.
  const double fx = s[2] * s[0] * K[0] / K[8];
  const double fy = s[2] * s[1] * K[4] / K[8];
  const double cx = K[2] / K[8], cy = K[5] / K[8];
  UpdatePoseMatrix();
  radial[0] = radial[1] = 0.0;
  focal = (fx + fy) / 2;
  // The focal lengths must be less than a factor of 2 apart and the principal point near the
  // centre: with fx = fy = 1000, cx and cy stay below 200 in size.
  return fx < 2 * fy && fy < 2 * fx && focal > 5 * std::fabs(cx) && focal > 5 * std::fabs(cy);
}

void ModelCamera::GetK(double* K) const {
  // The rows of R are orthonormal, so K R times transpose(R) gives K back, with any scale P has.
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) K[3 * row + col] = Dot3(P + 4 * row, R + 3 * col);
}

void IntersectThreePlanes(const double* A, const double* B, const double* D, double* out) {
  // Cramer's rule for planes n.X + d = 0 held as (n, d); the three normals must be linearly
  // independent.
  double bd[3], da[3], ab[3];
  Cross3(B, D, bd);
  Cross3(D, A, da);
  Cross3(A, B, ab);
  const double denominator = Dot3(A, bd);
  for (int k = 0; k < 3; ++k) out[k] = -(A[3] * bd[k] + B[3] * da[k] + D[3] * ab[k]) / denominator;
}

void ModelCamera::BackProjectToPlane(const double* plane, const double* xy, float* out) const {
  double first[4], second[4];
  // Multiplying out x = (P1 X) / (P3 X) gives a plane through the centre for each image
  // coordinate; the two planes meet in the viewing ray.
  for (int k = 0; k < 4; ++k) {
    first[k] = P[k] - xy[0] * P[8 + k];
    second[k] = P[4 + k] - xy[1] * P[8 + k];
  }
  double point[3];
  IntersectThreePlanes(first, second, plane, point);
  for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(point[k]);
}

void ModelCamera::BackProjectAtDepth(double depth, const double* xy, float* out) const {
  const double plane[4] = {R[6], R[7], R[8], -Dot3(R + 6, C) - depth};
  BackProjectToPlane(plane, xy, out);
}

void ModelCamera::PrintMatlab(int number) const {
  LogPrintf("P%d = [", number);
  for (int row = 0; row < 3; ++row) {
    LogPrintf("%g %g %g %g %s", P[4 * row], P[4 * row + 1], P[4 * row + 2], P[4 * row + 3],
              row < 2 ? "\r\n" : "");
  }
  LogPrintf("];\r\nF%d = %g;\r\n", number, focal);
  LogPrintf("K%d = diag([F%d, F%d, 1]);\r\n", number, number, number);
  LogPrintf("C%d= [%g %g %g];\r\n", number, C[0], C[1], C[2]);
  LogPrintf("R%d = [", number);
  for (int row = 0; row < 3; ++row) {
    LogPrintf("%g %g %g%s", R[3 * row], R[3 * row + 1], R[3 * row + 2], row < 2 ? "\r\n" : "");
  }
  LogPrintf("];\r\n\r\n");
}

int FixedCalibration::parse_calibration(const char* s, const char* labelText) {
  text[0] = '\0';
  if (s == nullptr || s[0] == '\0') return 0;
  float v[5] = {};
  int count;
  if ((s[0] == 'k' || s[0] == 'K') && s[1] == '=') {
    count = std::sscanf(s + 2, "%f,%f,%f,%f,%f", &v[0], &v[1], &v[2], &v[3], &v[4]);
  } else {
    count = std::sscanf(s, "%f %f %f %f %f", &v[0], &v[1], &v[2], &v[3], &v[4]);
  }
  float* fields[4] = {&fx, &cx, &fy, &cy};
  for (int k = 0; k < 4 && k < count; ++k) *fields[k] = v[k];
  std::snprintf(label, sizeof(label), "%s", labelText ? labelText : "");
  // The row form of an upper-triangular K: fx 0 cx fy cy.
  if (count == 5 && v[1] == 0.0f) {
    // The loop above took the five values as four: 800 0 320 810 240 gave cx = 0, fy = 320, cy =
    // 810, and now becomes cx = 320, fy = 810, cy = 240.
    cx = v[2];
    fy = v[3];
    cy = v[4];
  }
  // An infinite value would pass the sign test and poison every image.
  valid = count >= 4 && fx > 0 && cx > 0 && fy > 0 && cy > 0 && std::isfinite(fx) &&
                  std::isfinite(cx) && std::isfinite(fy) && std::isfinite(cy)
              ? 1
              : 0;
  invalid = !valid;
  if (valid) std::snprintf(text, sizeof(text), "%s", s);
  return valid;
}

}  // namespace marovane
