/*
 * Sizes and fills the rectified image. The photo's corners go through the inverse homography to
 * give the extent, the homography is shifted so that this extent starts at the origin, and each
 * output pixel is then looked up in the photo through the forward matrix. The order matters: the
 * warp and the left-out share both read the matrices after the shift and magnification. Pixels and
 * outside mask are built privately and put in place under the GL lock. Feature locations found in
 * the rectified image return to the photo through the same matrix.
 */
#include "marovane/rep/rectified_image.h"

#include <cmath>
#include <new>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/rep/repetition_analyzer.h"
#include "platform/thread_count.h"
#include "platform/worker_pool.h"

namespace marovane {
namespace {

// The mapped values go stale when x or y changes, so Map must run again before w, U or V is read.
struct Corner {
  double x, y;     // photo point
  double u, v, w;  // mapped, homogeneous
  void Map(const double* Hi) {
    u = Hi[0] * x + Hi[1] * y + Hi[2];
    v = Hi[3] * x + Hi[4] * y + Hi[5];
    w = Hi[6] * x + Hi[7] * y + Hi[8];
  }
  double U() const { return u / w; }
  double V() const { return v / w; }
};

// The inner of two candidate edges against the photo's own edge e.
double Offset(double a, double b, double e) {
  if (a < e && b < e) return std::ceil(std::fmax(a, b)) - e;
  if (a > e && b > e) return std::floor(std::fmin(a, b)) - e;
  return 0;
}

// A rectified image that leaves out more of the photograph than this says so.
constexpr double kLeftOutToNote = 0.05;

// How much of the photograph (sampled on a grid) lands outside a rectified
// image of w x h under Hi: in all, and beyond each edge (left, top, right,
// bottom), as shares of the photograph.
struct LeftOut {
  // The side shares need not add up to all: a sample beyond a corner counts on two sides, and one
  // with no positive weight counts on none.
  double all = 0, side[4] = {0, 0, 0, 0};
};

LeftOut PhotoLeftOut(const double* Hi, int W, int H, int w, int h) {
  constexpr int kSamples = 64;
  constexpr double kShare = 1.0 / (kSamples * kSamples);
  LeftOut out;
  for (int j = 0; j < kSamples; ++j) {
    for (int i = 0; i < kSamples; ++i) {
      // Samples sit at the centres of a 64 x 64 grid of cells, so each stands for 1/4096 of the
      // photo.
      const double x = (i + 0.5) * W / kSamples, y = (j + 0.5) * H / kSamples;
      const double z = Hi[6] * x + Hi[7] * y + Hi[8];
      if (!(z > 0)) {
        out.all += kShare;
        continue;
      }
      const double u = (Hi[0] * x + Hi[1] * y + Hi[2]) / z, v = (Hi[3] * x + Hi[4] * y + Hi[5]) / z;
      if (u >= 0 && u < w && v >= 0 && v < h) continue;
      out.all += kShare;
      if (u < 0) out.side[0] += kShare;
      if (v < 0) out.side[1] += kShare;
      if (u >= w) out.side[2] += kShare;
      if (v >= h) out.side[3] += kShare;
    }
  }
  return out;
}

}  // namespace

// Returns how far each edge moves from the photo's own. The corners run top left, top right,
// bottom left, bottom right. A corner with negative w lies past the line through both vanishing
// points, where the division would throw it to the opposite side, so it is first pulled in.
WarpedBounds ComputeWarpedBounds(const double* Hi, int width, int height,
                                 const std::vector<std::array<float, 3>>& vanishing_points) {
  const double W = width, H = height;
  Corner c[4] = {{0, 0, 0, 0, 0}, {W, 0, 0, 0, 0}, {0, H, 0, 0, 0}, {W, H, 0, 0, 0}};
  for (Corner& k : c) k.Map(Hi);
  if (vanishing_points.size() >= 2) {
    const auto& h = vanishing_points[0];
    // A point at infinity gives an infinite or NaN quotient, which fails the range test below, so
    // no corner is moved for it.
    const double px = h[0] / h[2];
    if (px > 0 && px < W) {
      // Halfway between the vanishing point and the photo's middle: W = 1000 and px = 200 give
      // 350.
      const double u = W / 4 + px / 2;
      if (c[0].w < 0 || c[2].w < 0) {
        c[0].x = c[2].x = u;
        c[0].Map(Hi);
        c[2].Map(Hi);
      } else if (c[1].w < 0 || c[3].w < 0) {
        c[1].x = c[3].x = u;
        c[1].Map(Hi);
        c[3].Map(Hi);
      }
    }
    const auto& v = vanishing_points[1];
    const double py = v[1] / v[2];
    if (py > 0 && py < H) {
      const double z = H / 4 + py / 2;
      // Uses the weights left by the horizontal step, so a corner already brought to positive w is
      // not a reason to move a row.
      if (c[0].w < 0 || c[1].w < 0) {
        c[0].y = c[1].y = z;
        c[0].Map(Hi);
        c[1].Map(Hi);
      } else if (c[2].w < 0 || c[3].w < 0) {
        c[2].y = c[3].y = z;
        c[2].Map(Hi);
        c[3].Map(Hi);
      }
    }
  }
  WarpedBounds b;
  // Left corners at -30.5 and -12.3 give -12, at 40.7 and 55 give 40, and on opposite sides of the
  // edge give 0.
  b.left = Offset(c[0].U(), c[2].U(), 0);
  b.top = Offset(c[0].V(), c[1].V(), 0);
  b.right = Offset(c[1].U(), c[3].U(), W);
  b.bottom = Offset(c[2].V(), c[3].V(), H);
  return b;
}

// Returns true with a rectified image ready for use, false if there is none to be made. An image
// marked user_rectified that has a size is kept untouched. The limits are checked before the
// homography is shifted, so a refused size leaves the matrices as they were.
bool RepetitionAnalyzer::ComputeRectifiedSize(float magnification) {
  if (user_rectified && rectified_image->PhotoINFO::width > 0 && rectified_image->PhotoINFO::height > 0) return true;
  if (vanishing_points.size() < 2) return false;
  const int W = original_image->PhotoINFO::width, H = original_image->PhotoINFO::height;
  const WarpedBounds b = ComputeWarpedBounds(rectify_h_inv, W, H, vanishing_points);
  const double width = W + b.right - b.left, height = H + b.bottom - b.top;
  // A magnification below 0.5 means no scaling, not a reduction.
  const double s = magnification >= 0.5f ? magnification : 1.0;
  const double final_width = std::trunc(s * width), final_height = std::trunc(s * height);
  // The negated comparisons make a NaN extent fail as too small.
  const bool small = !(width >= kMinRectifiedSide && height >= kMinRectifiedSide);
  const bool large = !(final_width <= kMaxRectifiedSide && final_height <= kMaxRectifiedSide &&
                       final_width * final_height <= kMaxRectifiedPixels);
  if (small || large) {
    if (large && !small) {
      LogPrintf("WARNING: rectified image of %.0fx%.0f refused\r\n", final_width, final_height);
    }
    ScopedGLMutex lock(gl_window);
    rectified_image->pixelsChanged = 1;
    return false;
  }
  if (!ShiftRectification(-b.left, -b.top)) return false;
  if (magnification >= 0.5f) {
    LogPrintf("Magnification factor = %.2f\r\n", magnification);
    ScopedGLMutex lock(gl_window);
    // Scaling the third column by s and dividing the inverse's last row by s keeps the two exact
    // inverses. With s = 2 a photo point at rectified x = 100 moves to 200, because its weight is
    // halved.
    for (int r = 0; r < 3; ++r) rectify_h[3 * r + 2] *= s;
    for (int c = 0; c < 3; ++c) rectify_h_inv[6 + c] /= s;
    MarkChanged();
  }
  if (!WarpRectifiedImage(static_cast<int>(final_width), static_cast<int>(final_height))) return false;
  // The extent keeps the inner edge on every side: say so when much of the
  // photograph is left out, since the rectified view then shows only a part.
  const LeftOut out = PhotoLeftOut(rectify_h_inv, W, H, static_cast<int>(final_width), static_cast<int>(final_height));
  if (out.all > kLeftOutToNote) {
    LogPrintf("NOTE: the rectified image leaves out %.0f%% of the photograph (beyond its left %.0f%%, top %.0f%%, "
              "right %.0f%%, bottom %.0f%%): its extent keeps the inner edge on every side\r\n",
              100 * out.all, 100 * out.side[0], 100 * out.side[1], 100 * out.side[2], 100 * out.side[3]);
  }
  return true;
}

// Works on a local bitmap and mask, so a failure at any check or allocation leaves the previous
// image and mask in place.
bool RepetitionAnalyzer::WarpRectifiedImage(int width, int height) {
  if (width < 1 || height < 1) {
    LogPrintf("WARNING: rectified image of %dx%d refused\r\n", width, height);
    return false;
  }
  LogPrintf("Image Rectification [%dx%d]\r\n", width, height);
  const BitmapRGBI& photo = *original_image;
  if (photo.bits != 24 || !photo.pixels) {
    LogPrintf("ERROR: no photo pixels to rectify\r\n");
    return false;
  }
  BitmapRGBI bitmap;
  std::vector<uint8_t> mask;
  if (!bitmap.Allocate(width, height, 24)) {
    LogPrintf("ERROR: cannot allocate the rectified image [%dx%d]\r\n", width, height);
    return false;
  }
  try {
    mask.resize(static_cast<size_t>(width) * height);
  } catch (const std::bad_alloc&) {
    LogPrintf("ERROR: cannot allocate the outside mask [%dx%d]\r\n", width, height);
    return false;
  }
  const double* h = rectify_h;
  const double W = photo.width, H = photo.height;
  platform::WorkerPool pool(platform::DefaultThreadCount());
  // Each row writes only its own stretch of bitmap and mask, so the workers need no lock among
  // themselves.
  pool.For(height, 8, [&](int begin, int end) {
    for (int j = begin; j < end; ++j) {
      uint8_t* row = bitmap.pixels + static_cast<size_t>(j) * width * 3;
      uint8_t* outside = mask.data() + static_cast<size_t>(j) * width;
      // The half pixel makes the mapping start from pixel centres.
      const double y = j + 0.5;
      for (int k = 0; k < width; ++k) {
        const double x = k + 0.5;
        const double w = h[6] * x + h[7] * y + h[8];
        const double X = (h[0] * x + h[1] * y + h[2]) / w, Y = (h[3] * x + h[4] * y + h[5]) / w;
        photo.SampleBilinear(row + 3 * k, static_cast<float>(X), static_cast<float>(Y));
        outside[k] = X < 0 || X > W || Y < 0 || Y > H ? 1 : 0;
      }
    }
  });
  // Size, pixels and mask change under one lock, so a reader holding it finds them matching.
  ScopedGLMutex lock(gl_window);
  rectified_image->SetSize(width, height);
  rectified_image->TakeFrom(bitmap);
  rectified_image->pixelsChanged = 1;
  outside_mask.swap(mask);
  MarkChanged();
  return true;
}

// Treats each feature as a segment from its position to the point row[3] further down, maps both
// ends, and stores the mapped length and angle. Under the identity, (10, 20) with row[3] = 8 keeps
// its length and gets the angle pi / 2. The rows are overwritten, so a second call would map them
// twice.
void RepetitionAnalyzer::MapRectifiedFeaturesToPhoto(FeatureData& features) const {
  if (!features.locations || features.locations->width < 5) return;
  const double* h = rectify_h;
  auto map = [h](double x, double y, double* X, double* Y) {
    const double w = h[6] * x + h[7] * y + h[8];
    *X = (h[0] * x + h[1] * y + h[2]) / w;
    *Y = (h[3] * x + h[4] * y + h[5]) / w;
  };
  LocationMatrix& loc = *features.locations;
  for (int i = 0; i < loc.height; ++i) {
    float* row = loc[i];
    double x1, y1, x2, y2;
    map(row[0], row[1], &x1, &y1);
    map(row[0], row[1] + row[3], &x2, &y2);
    row[0] = static_cast<float>(x1);
    row[1] = static_cast<float>(y1);
    row[3] = static_cast<float>(std::hypot(x2 - x1, y2 - y1));
    row[4] = static_cast<float>(std::atan2(y2 - y1, x2 - x1));
  }
}

}  // namespace marovane
