/*
 * Turns a calibrated camera into a fixed-function OpenGL projection. SetProjection derives the
 * image-plane extents from viewport, centre and pixel size, scales them for perspective, and has
 * CanProject refuse unusable ones before GL sees them. The camera type then selects glFrustum,
 * glOrtho or LoadOblique, with the GL error state checked before and after.
 */
#include <wrap/gl/camera.h>

#include <GL/glew.h>

#include <cmath>
#include <cstdio>

namespace qel {

namespace {

// The check's text and line are those the library has always reported.
void CheckNoPendingError(int line) {
  // glGetError also clears the error it returns, so one found on entry is not blamed on the
  // projection later.
  if (glGetError() != GL_NO_ERROR) {
    std::fprintf(stderr, "Assertion failed: glGetError()==0, file qellib/wrap/gl/camera, line %d\n", line);
    std::fflush(stderr);
  }
}

bool Finite(float v) { return std::isfinite(v); }

// Whether the camera gives a finite image plane of non-zero size.
bool CanProject(const Camera& c, const float extents[4]) {
  // Negated so that NaN fails too. Only perspective divides by the focal length, so the other
  // kinds accept any value.
  if (c.cameraType == Camera::Perspective && !(c.FocalMm > 0 && Finite(c.FocalMm))) return false;
  if (c.ViewportPx[0] == 0 || c.ViewportPx[1] == 0) return false;
  for (int i = 0; i < 2; ++i)
    if (!(c.PixelSizeMm[i] != 0 && Finite(c.PixelSizeMm[i]))) return false;
  for (int i = 0; i < 4; ++i)
    if (!Finite(extents[i])) return false;
  // Equal opposite sides would make r - l or t - b zero, and every projection divides by both.
  return extents[0] != extents[1] && extents[2] != extents[3];
}

// Oblique parallel projection, rows as written, handed to GL by columns.
void LoadOblique(float l, float r, float b, float t, float n, float f, bool wide) {
  const float a = 1.414212f;
  const float c = 1.6f;
  float rows[16] = {0};
  // Both kinds shift x and y with depth; the wide one also makes y depend on x through rows[4].
  if (wide) {
    rows[0] = c / (r - l);
    rows[2] = -c / (r - l);
    rows[4] = -1 / (t - b);
    rows[5] = 2 / (t - b);
    rows[6] = -1 / (t - b);
  } else {
    rows[0] = 2 / (r - l);
    rows[2] = -a / (r - l);
    rows[5] = 2 / (t - b);
    rows[6] = -a / (t - b);
  }
  rows[3] = (r + l) / (r - l);
  rows[7] = (t + b) / (t - b);
  rows[10] = -2 / (f - n);
  rows[11] = (f + n) / (f - n);
  rows[15] = 1;
  float columns[16];
  // GL reads matrices column by column, so rows[3] lands in columns[12].
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) columns[j * 4 + i] = rows[i * 4 + j];
  glLoadMatrixf(columns);
}

}  // namespace

bool GlCamera::SetProjection(const Camera& camera, float nearPlane, float farPlane) {
  const float w = float(camera.ViewportPx[0]), h = float(camera.ViewportPx[1]);
  const float cx = camera.CenterPx[0], cy = camera.CenterPx[1];
  const float sx = camera.PixelSizeMm[0], sy = camera.PixelSizeMm[1];
  float e[4] = {-(w - cx) * sx, cx * sx, -cy * sy, (h - cy) * sy};  // left, right, bottom, top
  // glFrustum wants the extents at the near plane, not at focal distance. With focal 5 and near
  // 0.5, a left edge of -5.4 becomes -0.54.
  if (camera.cameraType == Camera::Perspective)
    for (float& v : e) v *= nearPlane / camera.FocalMm;

  CheckNoPendingError(161);
  bool loaded = false;
  const bool known = camera.cameraType >= Camera::Perspective && camera.cameraType <= Camera::ObliqueNarrow;
  if (known && !CanProject(camera, e)) {
    std::fprintf(stderr, "GlCamera: camera of type %d has no finite image plane, no projection loaded\n",
                 camera.cameraType);
  } else if (known) {
    switch (camera.cameraType) {
      case Camera::Perspective:
        glFrustum(e[0], e[1], e[2], e[3], nearPlane, farPlane);
        break;
      case Camera::Orthographic:
        glOrtho(e[0], e[1], e[2], e[3], nearPlane, farPlane);
        break;
      case Camera::ObliqueWide:
        LoadOblique(e[0], e[1], e[2], e[3], nearPlane, farPlane, true);
        break;
      // Only ObliqueNarrow gets here, since known has bounded the type.
      default:
        LoadOblique(e[0], e[1], e[2], e[3], nearPlane, farPlane, false);
        break;
    }
    loaded = true;
  }
  // Reports what GL raised while loading, such as a near plane glFrustum refuses; the result stays
  // true.
  CheckNoPendingError(171);
  return loaded;
}

}  // namespace qel
