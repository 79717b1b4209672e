/*
 * Resamples a photo into a flat view of one plane and derives the matrix between the coordinates
 * of two planes. RectifyPlane picks a resolution from the plane's projected outline, sizes the
 * buffers and passes them to RenderPlaneImage. That maps each output pixel centre through
 * PlaneProjection into the photo and blends the neighbours there, in rows shared out by ForRows.
 * The mask tells blended positions inside the photo (1) from those on or clamped to its border
 * (0).
 */
#include "marovane/vip/plane_rectification.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "marovane/features/base/log.h"
#include "marovane/features/base/view_settings.h"
#include "marovane/features/geometry/linear_algebra.h"
#include "marovane/vip/row_threads.h"
#include "platform/named_mutex.h"

namespace marovane {

namespace {

// Rectified images larger than this many photos are lowered to it.
constexpr double kMaxPhotoAreas = 8;

// The projective map of plane coordinates (a, b) to photo pixels:
// P [origin + a u + b v; 1] = h0 + a hu + b hv.
struct PlaneProjection {
  double h0[3], hu[3], hv[3];

  PlaneProjection(const ModelCamera& camera, const Plane3D& plane) {
    for (int r = 0; r < 3; ++r) {
      const double* p = camera.P + 4 * r;
      h0[r] = p[0] * plane.origin[0] + p[1] * plane.origin[1] + p[2] * plane.origin[2] + p[3];
      hu[r] = p[0] * plane.u[0] + p[1] * plane.u[1] + p[2] * plane.u[2];
      hv[r] = p[0] * plane.v[0] + p[1] * plane.v[1] + p[2] * plane.v[2];
    }
  }

  // There is no depth check: a zero q[2] gives infinity or NaN, which SamplePhoto moves to the
  // border.
  void Project(double a, double b, double* xy) const {
    const double q[3] = {h0[0] + a * hu[0] + b * hv[0], h0[1] + a * hu[1] + b * hv[1], h0[2] + a * hu[2] + b * hv[2]};
    xy[0] = q[0] / q[2];
    xy[1] = q[1] / q[2];
  }
};

double Distance(const double* a, const double* b) { return PointDistance2D(a, b); }

// The resolution (pixels per plane unit) at which the plane's extent shows
// about as many pixels as it covers in the photo.
double ChooseResolution(const ModelCamera& camera, const Plane3D& plane) {
  const PlaneProjection projection(camera, plane);
  // Entries 0 to 3 are the outline's corners in order, 4 and 5 the ends of the line v = 0, 6 and 7
  // those of u = 0.
  const double corners[8][2] = {{plane.minU, plane.minV}, {plane.maxU, plane.minV}, {plane.maxU, plane.maxV},
                                {plane.minU, plane.maxV}, {plane.minU, 0},          {plane.maxU, 0},
                                {0, plane.minV},          {0, plane.maxV}};
  double p[8][2];
  for (int k = 0; k < 8; ++k) projection.Project(corners[k][0], corners[k][1], p[k]);
  const double width = plane.maxU - plane.minU, height = plane.maxV - plane.minV;
  // Pixels per unit along the two centre lines: 400 pixels over a width of 2 give 200. A zero
  // extent gives NaN.
  const double su = Distance(p[5], p[4]) / width, sv = Distance(p[7], p[6]) / height;
  const double* y = camera.R + 3;
  // Cosine between the normal and the camera's y axis, the second row of R; 0.95 is about 18
  // degrees.
  const double facing = plane.normal[0] * y[0] + plane.normal[1] * y[1] + plane.normal[2] * y[2];
  // Floors and ceilings recede fast: their far half would be blown up.
  double s = std::fabs(facing) >= 0.95 ? 0.5 * std::min(su, sv) : std::max(su, sv);
  const double d1 = Distance(p[0], p[1]), d2 = Distance(p[1], p[2]), d3 = Distance(p[2], p[3]);
  const double d4 = Distance(p[3], p[0]), e = Distance(p[0], p[2]);
  const double h = (d1 + d2 + e) / 2, l = (d3 + d4 + e) / 2;
  const double a1 = std::sqrt(h * (h - d1) * (h - d2) * (h - e));
  const double a2 = std::sqrt(h * (l - d3) * (l - d4) * (l - e));
  // The root turns pixels per square unit into pixels per unit, comparable with s.
  const double bound = 1.7 * std::sqrt((a1 + a2) / width / height);
  if (std::isfinite(bound)) s = std::min(s, bound);
  return s;
}

// Blends two or four RGB pixels with the given weights, rounded.
void Blend(const uint8_t* const* source, const double* weight, int n, uint8_t* out) {
  for (int c = 0; c < 3; ++c) {
    double v = 0;
    for (int k = 0; k < n; ++k) v += weight[k] * source[k][c];
    // Truncation after adding 0.5 rounds to nearest: 59.75 becomes 60.25 and is stored as 60.
    out[c] = static_cast<uint8_t>(std::min(255.0, v + 0.5));
  }
}

struct PhotoView {
  const uint8_t* pixels;
  int width, height;
  const uint8_t* At(int x, int y) const { return pixels + 3 * (static_cast<size_t>(y) * width + x); }
};

// One output pixel from the photo position (px, py); returns its mask byte.
uint8_t SamplePhoto(const PhotoView& photo, double px, double py, uint8_t* out) {
  // Pixel centres lie at half-integers, so positions are limited to the range between the first
  // and the last centre.
  const double maxX = photo.width - 0.5, maxY = photo.height - 0.5;
  px = !(px >= 0.5) ? 0.5 : std::min(px, maxX);  // NaN goes to the border too
  py = !(py >= 0.5) ? 0.5 : std::min(py, maxY);
  const bool edgeX = px == 0.5 || px == maxX, edgeY = py == 0.5 || py == maxY;
  // For example px = 60.25 gives x0 = 59 and fx = 0.75: a quarter of pixel 59, three quarters of
  // pixel 60.
  const int x0 = static_cast<int>(std::floor(px - 0.5)), y0 = static_cast<int>(std::floor(py - 0.5));
  const double fx = px - 0.5 - x0, fy = py - 0.5 - y0;
  if (edgeX && edgeY) {
    std::memcpy(out, photo.At(x0, y0), 3);
    return 0;
  }
  // At the right border x0 is width - 1 and x0 + 1 would leave the row, so just the vertical pair
  // is blended.
  if (edgeX) {
    const uint8_t* s[2] = {photo.At(x0, y0), photo.At(x0, y0 + 1)};
    const double w[2] = {1 - fy, fy};
    Blend(s, w, 2, out);
    return 0;
  }
  if (edgeY) {
    const uint8_t* s[2] = {photo.At(x0, y0), photo.At(x0 + 1, y0)};
    const double w[2] = {1 - fx, fx};
    Blend(s, w, 2, out);
    return 0;
  }
  const uint8_t* s[4] = {photo.At(x0, y0), photo.At(x0 + 1, y0), photo.At(x0, y0 + 1), photo.At(x0 + 1, y0 + 1)};
  const double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  Blend(s, w, 4, out);
  return 1;
}

}  // namespace

bool Image3D::RenderPlaneImage(const Plane3D& plane, int width, int height, double resolution, uint8_t* rgb,
                               uint8_t* mask) {
  {
    platform::ScopedNamedMutex lock(name());
    if (!LoadPixels()) {
      // A failed load is tried once more with keepPixels cleared; the check below then looks at
      // the pixels themselves.
      keepPixels = 0;
      LoadPixels();
    }
  }
  // PhotoView steps three bytes a pixel, so other bit depths are refused.
  if (!pixels || BitmapRGBI::bits != 24 || BitmapRGBI::width < 1 || BitmapRGBI::height < 1) return false;
  const PhotoView photo{pixels, BitmapRGBI::width, BitmapRGBI::height};
  const PlaneProjection projection(camera, plane);
  // Each row writes its own stretch of rgb and mask, so chunks can run at the same time without a
  // lock.
  auto renderRows = [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      const double b = plane.minV + (i + 0.5) / resolution;
      uint8_t* out = rgb + 3 * static_cast<size_t>(i) * width;
      uint8_t* m = mask + static_cast<size_t>(i) * width;
      for (int j = 0; j < width; ++j) {
        double xy[2];
        projection.Project(plane.minU + (j + 0.5) / resolution, b, xy);
        m[j] = SamplePhoto(photo, xy[0], xy[1], out + 3 * j);
      }
    }
  };
  ForRows(height, width, renderRows);
  return true;
}

BasicImage* Image3D::RectifyPlane(const Plane3D& plane, double* resolution, int detect) {
  double s = ChooseResolution(camera, plane);
  const double extentU = plane.maxU - plane.minU, extentV = plane.maxV - plane.minV;
  const double photoArea = static_cast<double>(PhotoINFO::width) * PhotoINFO::height;
  if (std::isfinite(s) && s > 0 && photoArea > 0 && s * extentU * s * extentV > kMaxPhotoAreas * photoArea) {
    // Only extents reaching behind the camera get here; keep the image bounded.
    s *= std::sqrt(kMaxPhotoAreas * photoArea / (s * extentU * s * extentV));
  }
  // Set before the checks, so the caller gets the value even when the result is null.
  if (resolution) *resolution = s;
  const double w = std::floor(s * extentU), h = std::floor(s * extentV);
  // Phrased so that NaN fails too; the upper limits keep the casts to int in range.
  if (!(std::isfinite(s) && s > 0) || !(w >= 1 && h >= 1 && w < 1e9 && h < 1e9)) {
    LogPrintf("WARNING: plane of %.3f x %.3f units gives no image at resolution %g\r\n", extentU, extentV, s);
    return nullptr;
  }
  const int width = static_cast<int>(w), height = static_cast<int>(h);
  const size_t n = static_cast<size_t>(width) * height;
  std::unique_ptr<uint8_t[]> rgb(new uint8_t[3 * n]);
  std::unique_ptr<uint8_t[]> mask(new uint8_t[n]);
  if (!RenderPlaneImage(plane, width, height, s, rgb.get(), mask.get())) {
    LogPrintf("WARNING: no pixels of %s to rectify\r\n", name());
    return nullptr;
  }
  auto image = std::make_unique<BasicImage>(glContext, true, true);
  // release passes the colour buffer on, while the mask stays owned here and is freed on return.
  image->SetFromBuffer(rgb.release(), width, height, mask.get(), detect, FacadeDisplaySwitch.load());
  // Without a window nothing shows it: only its size and features stay.
  if (!glContext) image->FreePixels();
  return image.release();
}

int PlaneToPlaneHomography(const Plane3D& A, const Plane3D& B, const double* C, double* H) {
  // M (a, b, 1) is the vector from C to the plane point, so points on one ray differ by a factor.
  auto frame = [C](const Plane3D& p, double* M) {
    for (int r = 0; r < 3; ++r) {
      M[3 * r] = p.u[r];
      M[3 * r + 1] = p.v[r];
      M[3 * r + 2] = p.origin[r] - C[r];
    }
  };
  double MA[9], MB[9], inverse[9];
  frame(A, MA);
  frame(B, MB);
  // With C on B, origin - C is a combination of u and v, so MB has no inverse.
  if (!InvertMatrix3x3(MB, inverse)) return 0;
  MatrixMultiply3x3(inverse, MA, H);
  return 1;
}

}  // namespace marovane
