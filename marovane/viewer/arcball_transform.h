// One view record of a paint window: what a view shows (also a stored
// viewpoint), its caption, and its navigation as a translation, a scale and
// a quaternion rotation. A model point X is shown at t + s * M(X), M being
// the 16 values handed to glMultMatrixd: the rotation R(q) written row after
// row, so OpenGL (reading column-major) applies its transpose. Plain data;
// the owning window's view mutex guards it.
#pragma once

namespace marovane {

// R(q) of the normalised quaternion (w, x, y, z) in the padded 4 x 4 layout;
// q is normalised in place (identity when its length is 0).
void QuaternionToMatrix4(double q[4], double M[16]);
// Hamilton product a x b.
void QuaternionMultiply(const double a[4], const double b[4], double out[4]);

struct ArcballTransform {
  int view_mode = 0;
  int primary_index = 0;
  int secondary_index = 0;
  int display_variant = 0;
  int duration_ms = 1000;
  char caption[64] = {};
  int is_2d = 0;
  int content_width = 0;
  int content_height = 0;
  double q[4] = {1, 0, 0, 0};
  double t[3] = {0, 0, 0};
  double scale = 1.0;
  double z_scale = 1.0;
  double matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  double camera_size = 0.04;
  double point_size = 1.0;

  // Copies q into the record, normalises the given q in place and rebuilds
  // the matrix from it.
  void SetQuaternion(double given[4]);
  void ResetRotation();
  // Zoom about the view origin.
  void Zoom(double factor);
  // Turns the whole picture about the view origin (q x d).
  void RotateInView(const double d[4]);
  // Turns the model about its point at the view origin, in its own axes
  // (d x q).
  void RotateInModel(const double d[4]);
  // glTranslated, glScaled, glMultMatrixd on the current matrix.
  void Apply() const;
  // The model point shown at the view origin (z scale ignored).
  void GetCentre(double out[3]) const;
  // R(q) (p - t) / s.
  void ViewToModel(const double p[3], double out[3]) const;
  void SetCaption(const char* text);

  // The view x of the way from a to b (0 gives a, 1 b): sizes, scale and the
  // shown centre linearly, the rotation along the shorter arc; the z scale,
  // glyph sizes and caption stay as they are.
  void Interpolate(const ArcballTransform& a, const ArcballTransform& b, float x);

  // Mouse rotations (navigation.cpp), in normalised window coordinates
  // (centre 0, y up). The trackball of radius r turns the picture about
  // twice the angle between the two points lifted onto it.
  void ArcballRotate(double x0, double y0, double x1, double y1, double radius);
  // The picture rolls about the window centre by the angle between the two
  // directions.
  void RollRotate(double x0, double y0, double x1, double y1);
  // The model turns about its own y axis through its point at the view
  // origin; a movement of limit turns it by 180 degrees.
  void TurntableRotate(double x0, double x1, double limit);
};

}  // namespace marovane
