// Synthetic facades for the repetition tests and benchmark: FAC0, a noisy
// 800 x 600 wall with an 8 x 4 grid of mirror-symmetric windows (80 px
// across, 120 px down); FAC-H, FAC0 seen through a known homography with
// perspective both ways; FAC-2, the corner of two such walls. Photos are
// written as PPM with a feature file beside them (the analysis needs
// features, the vanishing points do not). Header only, for test programs.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "marovane/features/detection/feature_data.h"
#include "marovane/features/geometry/linear_algebra.h"
#include "marovane/features/image/bitmap_rgbi.h"
#include "platform/random.h"

namespace marovane {
namespace facade {

constexpr int kWidth = 800, kHeight = 600;
constexpr int kColumns = 8, kRows = 4;
constexpr double kIntervalX = 80, kIntervalY = 120;

struct Grey {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

inline double WindowCentreX(int i) { return 40 + kIntervalX * i; }
inline double WindowCentreY(int j) { return 60 + kIntervalY * j; }

// Grey value of the wall at facade point (x, y) without noise: frame, glass,
// a central mullion and a transom, symmetric about the window's centre.
inline int WallValue(double x, double y) {
  const int i = static_cast<int>(std::floor(x / kIntervalX)), j = static_cast<int>(std::floor(y / kIntervalY));
  const double dx = std::fabs(x - WindowCentreX(i)), dy = y - WindowCentreY(j);
  if (dx > 22 || std::fabs(dy) > 36) return 175;
  if (dx > 18 || std::fabs(dy) > 32) return 45;
  if (dx < 2 || std::fabs(dy + 10) < 2) return 210;
  return 95;
}

inline Grey MakeFacade(uint32_t seed = 7) {
  platform::SeedRand15(seed);
  Grey g;
  g.width = kWidth;
  g.height = kHeight;
  g.pixels.resize(static_cast<size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int noise = platform::Rand15() % 17 - 8;
      g.pixels[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(WallValue(x + 0.5, y + 0.5) + noise);
    }
  }
  return g;
}

// Homography (row-major, photo = H facade) of four facade corners onto a quad.
inline std::array<double, 9> QuadHomography(const double quad[8], double fw = kWidth, double fh = kHeight) {
  const double corners[8] = {0, 0, fw, 0, 0, fh, fw, fh};
  std::array<double, 9> h{};
  SolveHomographyDlt(corners, quad, 4, h.data());
  for (double& v : h) v /= h[8];
  return h;
}

inline void Apply(const std::array<double, 9>& h, double x, double y, double* X, double* Y) {
  const double w = h[6] * x + h[7] * y + h[8];
  *X = (h[0] * x + h[1] * y + h[2]) / w;
  *Y = (h[3] * x + h[4] * y + h[5]) / w;
}

inline std::array<double, 9> Inverse(const std::array<double, 9>& h) {
  std::array<double, 9> inv{};
  InvertMatrix3x3(h.data(), inv.data());
  return inv;
}

// Bilinear grey sample of the facade; -1 outside.
inline int Sample(const Grey& g, double x, double y) {
  if (!(x >= 0 && y >= 0 && x < g.width && y < g.height)) return -1;
  const double fx = std::min(std::max(x - 0.5, 0.0), g.width - 1.0), fy = std::min(std::max(y - 0.5, 0.0), g.height - 1.0);
  const int i = std::min(static_cast<int>(fx), g.width - 2), j = std::min(static_cast<int>(fy), g.height - 2);
  const double a = fx - i, b = fy - j;
  const double v = (1 - a) * (1 - b) * g.at(i, j) + a * (1 - b) * g.at(i + 1, j) + (1 - a) * b * g.at(i, j + 1) +
                   a * b * g.at(i + 1, j + 1);
  return static_cast<int>(v + 0.5);
}

struct Photo {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// Each photo pixel takes the facade seen through the homography of its
// wall (wall_of(x) picks it), or a flat grey where it sees none.
template <typename WallOf>
Photo Render(const Grey& facade, int width, int height, const std::vector<std::array<double, 9>>& photo_from_facade,
             WallOf wall_of) {
  std::vector<std::array<double, 9>> inverse;
  for (const auto& h : photo_from_facade) inverse.push_back(Inverse(h));
  Photo p;
  p.width = width;
  p.height = height;
  p.rgb.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double u, v;
      Apply(inverse[wall_of(x)], x + 0.5, y + 0.5, &u, &v);
      int value = Sample(facade, u, v);
      if (value < 0) value = 120;
      uint8_t* out = &p.rgb[3 * (static_cast<size_t>(y) * width + x)];
      out[0] = out[1] = out[2] = static_cast<uint8_t>(value);
    }
  }
  return p;
}

// FAC-H: the facade in a quad whose horizontal edges meet on the right and
// whose vertical edges meet below.
struct WarpedFacade {
  Photo photo;
  std::array<double, 9> h;  // photo = h facade
  std::array<double, 3> horizontal_vp, vertical_vp;
};

inline WarpedFacade MakeWarpedFacade(const Grey& facade, int width, int height) {
  const double W = width, H = height;
  const double quad[8] = {0.10 * W, 0.10 * H, 0.90 * W, 0.20 * H, 0.12 * W, 0.92 * H, 0.86 * W, 0.80 * H};
  WarpedFacade f;
  f.h = QuadHomography(quad);
  f.photo = Render(facade, width, height, {f.h}, [](int) { return 0; });
  f.horizontal_vp = {f.h[0], f.h[3], f.h[6]};
  f.vertical_vp = {f.h[1], f.h[4], f.h[7]};
  return f;
}

// FAC-2: a left wall receding to the left and a right wall receding to the
// right, meeting in a vertical corner at the photo's middle.
struct CornerFacade {
  Photo photo;
  std::array<double, 9> left, right;
};

inline CornerFacade MakeCornerFacade(const Grey& facade, int width, int height) {
  const double W = width, H = height, m = W / 2;
  const double left_quad[8] = {0, 0.39 * H, m, 0.08 * H, 0, 0.91 * H, m, 0.73 * H};
  const double right_quad[8] = {m, 0.08 * H, W, 0.39 * H, m, 0.73 * H, W, 0.91 * H};
  CornerFacade c;
  c.left = QuadHomography(left_quad);
  c.right = QuadHomography(right_quad);
  c.photo = Render(facade, width, height, {c.left, c.right}, [m](int x) { return x < m ? 0 : 1; });
  return c;
}

// The photo as PPM and a feature file of n made-up keypoints beside it
// ("<base>.ppm", "<base>.sift"). False when a file could not be written.
inline bool WritePhoto(const Photo& photo, const std::string& base, int features = 64) {
  BitmapRGBI bitmap;
  bitmap.CopyPixels(photo.width, photo.height, 24, photo.rgb.data());
  if (!bitmap.WritePPM((base + ".ppm").c_str())) return false;
  if (features <= 0) return true;
  FeatureData data;
  if (!data.Resize(features, 5, 128)) return false;
  for (int i = 0; i < features; ++i) {
    float* row = (*data.locations)[i];
    row[0] = static_cast<float>((i * 37) % photo.width) + 0.5f;
    row[1] = static_cast<float>((i * 53) % photo.height) + 0.5f;
    row[2] = 0;
    row[3] = 2;
    row[4] = 0;
    std::fill((*data.descriptors)[i], (*data.descriptors)[i] + 128, static_cast<uint8_t>(i));
  }
  return data.WriteSIFTB((base + ".sift").c_str()) == 0;
}

// Angle in degrees between the directions from the photo's centre toward
// two homogeneous image points (sign ignored, so a point at infinity is a
// direction too).
inline double DirectionAngle(const std::array<double, 3>& a, const std::array<double, 3>& b, double cx, double cy) {
  const double ax = a[0] - cx * a[2], ay = a[1] - cy * a[2], bx = b[0] - cx * b[2], by = b[1] - cy * b[2];
  const double c = std::fabs(ax * bx + ay * by) / (std::hypot(ax, ay) * std::hypot(bx, by));
  return std::acos(std::min(1.0, c)) * 180 / 3.14159265358979323846;
}

}  // namespace facade
}  // namespace marovane
