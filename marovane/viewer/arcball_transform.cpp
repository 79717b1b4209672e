/*
 * Keeps a view's translation, scale and quaternion in step with the matrix that Apply hands to
 * OpenGL. The rotation methods form a product quaternion, turn t to match and rebuild the matrix,
 * which also normalises the product before it is stored in q. GetCentre reads the matrix while
 * ViewToModel works from q, so code that changes one has to update the other.
 */
#include "marovane/viewer/arcball_transform.h"

#include <GL/gl.h>

#include <cmath>
#include <cstring>

#include "marovane/features/base/view_settings.h"
#include "marovane/features/geometry/rotation_helpers.h"

namespace marovane {

namespace {

void Normalise(double q[4]) {
  double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (length == 0) {
    q[0] = 1;
    q[1] = q[2] = q[3] = 0;
    return;
  }
  for (int i = 0; i < 4; ++i) q[i] /= length;
}

void RotationOf(const double q[4], double R[9]) { QuaternionToRotation(q[0], q[1], q[2], q[3], R); }

// R^T v
void TransposeTimes(const double R[9], const double v[3], double out[3]) {
  // Built in a local array because callers pass the same vector as input and output.
  double r[3];
  for (int i = 0; i < 3; ++i) r[i] = R[i] * v[0] + R[3 + i] * v[1] + R[6 + i] * v[2];
  std::memcpy(out, r, sizeof r);
}

void Times(const double R[9], const double v[3], double out[3]) {
  double r[3];
  for (int i = 0; i < 3; ++i) r[i] = R[3 * i] * v[0] + R[3 * i + 1] * v[1] + R[3 * i + 2] * v[2];
  std::memcpy(out, r, sizeof r);
}

}  // namespace

void QuaternionToMatrix4(double q[4], double M[16]) {
  Normalise(q);
  double R[9];
  RotationOf(q, R);
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) M[4 * row + col] = R[3 * row + col];
    M[4 * row + 3] = 0;
  }
  M[12] = M[13] = M[14] = 0;
  M[15] = 1;
}

void QuaternionMultiply(const double a[4], const double b[4], double out[4]) {
  double r[4] = {a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
                 a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
                 a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1],
                 a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
  std::memcpy(out, r, sizeof r);
}

void ArcballTransform::SetQuaternion(double given[4]) {
  std::memcpy(q, given, sizeof q);
  QuaternionToMatrix4(given, matrix);
}

void ArcballTransform::ResetRotation() {
  double identity[4] = {1, 0, 0, 0};
  SetQuaternion(identity);
  t[0] = t[1] = t[2] = 0;
}

void ArcballTransform::Zoom(double factor) {
  scale *= factor;
  // Scaling t too keeps the centre where it is: without rotation, t = 4 and scale 2 make GetCentre
  // give -2, and after a factor of 3 it is -12 / 6, still -2.
  for (double& v : t) v *= factor;
}

void ArcballTransform::RotateInView(const double d[4]) {
  double product[4];
  QuaternionMultiply(q, d, product);
  double Rd[9];
  RotationOf(d, Rd);
  TransposeTimes(Rd, t, t);
  QuaternionToMatrix4(product, matrix);
  std::memcpy(q, product, sizeof q);
}

void ArcballTransform::RotateInModel(const double d[4]) {
  double Rq[9], Rd[9];
  RotationOf(q, Rq);
  RotationOf(d, Rd);
  // t' = R(q)^T R(d)^T R(q) t with the old q.
  Times(Rq, t, t);
  TransposeTimes(Rd, t, t);
  TransposeTimes(Rq, t, t);
  double product[4];
  QuaternionMultiply(d, q, product);
  QuaternionToMatrix4(product, matrix);
  std::memcpy(q, product, sizeof q);
}

void ArcballTransform::Apply() const {
  glTranslated(t[0], t[1], t[2]);
  glScaled(scale, scale, scale * z_scale);
  glMultMatrixd(matrix);
}

void ArcballTransform::GetCentre(double out[3]) const {
  double r[3];
  for (int i = 0; i < 3; ++i) r[i] = -(matrix[4 * i] * t[0] + matrix[4 * i + 1] * t[1] + matrix[4 * i + 2] * t[2]) / scale;
  std::memcpy(out, r, sizeof r);
}

void ArcballTransform::ViewToModel(const double p[3], double out[3]) const {
  double d[3] = {p[0] - t[0], p[1] - t[1], p[2] - t[2]};
  double R[9];
  RotationOf(q, R);
  Times(R, d, out);
  for (int i = 0; i < 3; ++i) out[i] /= scale;
}

void ArcballTransform::SetCaption(const char* text) {
  // strncpy writes no terminator when it cuts the text, so the last byte is set by hand; 63
  // characters fit.
  std::strncpy(caption, text ? text : "", sizeof caption - 1);
  caption[sizeof caption - 1] = '\0';
}

void ArcballTransform::Interpolate(const ArcballTransform& a, const ArcballTransform& b, float x) {
  const double u = x, w = 1.0 - x;
  content_width = static_cast<int>(w * a.content_width + u * b.content_width);
  content_height = static_cast<int>(w * a.content_height + u * b.content_height);
  // a and b must be other records than this one: scale is overwritten here, before their centres
  // are read.
  scale = w * a.scale + u * b.scale;
  double ca[3], cb[3], c[3];
  a.GetCentre(ca);
  b.GetCentre(cb);
  for (int i = 0; i < 3; ++i) c[i] = w * ca[i] + u * cb[i];
  double dot = 0;
  for (int i = 0; i < 4; ++i) dot += a.q[i] * b.q[i];
  // q and -q are the same rotation. A negative dot product means the two quaternions point apart,
  // so b's sign is turned to take the shorter way; QuaternionToMatrix4 then normalises the blend.
  const double ub = dot < 0 ? static_cast<double>(-x) : u;
  for (int i = 0; i < 4; ++i) q[i] = w * a.q[i] + ub * b.q[i];
  QuaternionToMatrix4(q, matrix);
  // t = -s R^T c: c is shown at the view origin.
  for (int i = 0; i < 3; ++i) {
    // Needs the new scale and matrix, so it comes last.
    t[i] = -scale * (matrix[i] * c[0] + matrix[4 + i] * c[1] + matrix[8 + i] * c[2]);
  }
}

}  // namespace marovane
