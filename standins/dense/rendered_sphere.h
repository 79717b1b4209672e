// Photographs rendered of a textured unit sphere seen by the cameras of the
// synthetic test scene, with a model of their true cameras and of sparse
// points on the sphere; for the tests and the benchmark of the dense
// programs. Header only.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marovane/features/image/bitmap_rgbi.h"
#include "marovane/sfm/testing/sfm_test_scene.h"

namespace marovane {
namespace rendered {

constexpr int kCameras = 6;
constexpr double kRadius = 1.0;

// Mixes the lattice coordinates in unsigned arithmetic, so negative ones wrap around instead of
// overflowing. The low 16 bits give a value from 0 to 1 inclusive that depends on the corner
// alone, which is why two cameras see the same texture at one surface point.
double Hash(int x, int y, int z) {
  uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
               static_cast<uint32_t>(z) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return (h & 0xffff) / 65535.0;
}

double Noise(double x, double y, double z) {
  // floor, not a cast alone, keeps the fractions in 0..1 for negative coordinates: x = -0.25 gives
  // X = -1 and fx = 0.75.
  const int X = static_cast<int>(std::floor(x)), Y = static_cast<int>(std::floor(y)), Z = static_cast<int>(std::floor(z));
  const double fx = x - X, fy = y - Y, fz = z - Z;
  auto s = [](double t) { return t * t * (3 - 2 * t); };
  double out = 0;
  // The bits of c pick one of the eight cell corners. On each axis the two weights s and 1 - s add
  // up to one, so the sum is a weighted mean of hashes and stays within 0..1.
  for (int c = 0; c < 8; ++c) {
    const int dx = c & 1, dy = (c >> 1) & 1, dz = c >> 2;
    out += Hash(X + dx, Y + dy, Z + dz) * (dx ? s(fx) : 1 - s(fx)) * (dy ? s(fy) : 1 - s(fy)) *
           (dz ? s(fz) : 1 - s(fz));
  }
  return out;
}

// The weights 0.6 and 0.4 add up to one, so the result stays within 0..1; Render relies on this to
// keep its colours inside a byte.
double Texture(const double* X) {
  return 0.6 * Noise(12 * X[0], 12 * X[1], 12 * X[2]) + 0.4 * Noise(31 * X[0] + 7, 31 * X[1], 31 * X[2]);
}

// Renders the sphere as camera sees it; pixel centres at integers.
void Render(const ModelCamera& camera, BitmapRGBI* out) {
  const int w = SfmTestScene::kWidth, h = SfmTestScene::kHeight;
  out->Allocate(w, h, 24);
  const double f = camera.focal;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // A direction with depth 1 in the camera frame; the pixel at (w / 2, h / 2) looks straight
      // along the axis.
      const double d[3] = {(x - w / 2.0) / f, (y - h / 2.0) / f, 1};
      double ray[3];
      // R is stored row by row and applied transposed here, which turns the camera direction into
      // a world direction.
      for (int r = 0; r < 3; ++r) ray[r] = camera.R[r] * d[0] + camera.R[3 + r] * d[1] + camera.R[6 + r] * d[2];
      // Coefficients of the quadratic in t for |C + t * ray| = kRadius. The ray is not of unit
      // length, so a must stay in the formula and t is not a distance.
      const double a = ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2];
      const double b = 2 * (ray[0] * camera.C[0] + ray[1] * camera.C[1] + ray[2] * camera.C[2]);
      const double c = camera.C[0] * camera.C[0] + camera.C[1] * camera.C[1] + camera.C[2] * camera.C[2] - kRadius * kRadius;
      const double disc = b * b - 4 * a * c;
      uint8_t* p = out->pixels + (static_cast<size_t>(y) * w + x) * 3;
      if (disc < 0) {
        p[0] = p[1] = p[2] = 20;
        continue;
      }
      // The smaller root is the near surface. This presumes a camera outside the sphere and
      // looking towards it.
      const double t = (-b - std::sqrt(disc)) / (2 * a);
      const double X[3] = {camera.C[0] + t * ray[0], camera.C[1] + t * ray[1], camera.C[2] + t * ray[2]};
      // g runs from 30 to 230, so the three channels fit a byte without clamping and stay brighter
      // than the background of 20. A texture value of 0.5 gives g = 130 and the bytes 130, 124,
      // 118.
      const double g = 30 + 200 * Texture(X);
      p[0] = static_cast<uint8_t>(g);
      p[1] = static_cast<uint8_t>(0.8 * g + 20);
      p[2] = static_cast<uint8_t>(0.6 * g + 40);
    }
  }
}

struct RenderedSphere {
  std::string folder;  // with a trailing '/'
  SfmTestScene scene;
  std::unique_ptr<SfmModel> model;
  bool ok = true;

  // cameras photographs in folder; of pointCount points on the sphere those
  // seen by two cameras or more become tracks.
  explicit RenderedSphere(const std::string& folderPath, int cameras = kCameras, int pointCount = 400)
      : folder(folderPath), scene(cameras, pointCount) {
    // Points on the sphere, each seen by the cameras that face it.
    uint32_t seed = 99;
    // A fixed seed and wrapping unsigned arithmetic give the same points on every run. The state
    // is captured by reference, so successive calls advance it.
    auto next = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return ((seed >> 8) & 0xffff) / 65535.0;
    };
    for (auto& p : scene.points) {
      // A uniform height together with a uniform angle spreads points evenly over the sphere's
      // area. For z = 0.6 the circle at that height has radius 0.8.
      const double z = 2 * next() - 1, phi = 6.283185307 * next(), r = std::sqrt(1 - z * z);
      p = {kRadius * r * std::cos(phi), kRadius * z, kRadius * r * std::sin(phi)};
    }
    model = scene.NewModel();
    std::vector<int> all;
    for (int i = 0; i < cameras; ++i) all.push_back(i);
    scene.AddCameras(*model, all, 512);
    for (int i = 0; i < cameras; ++i) {
      BitmapRGBI photo;
      Render(scene.truth[i], &photo);
      const std::string path = folder + "v" + std::to_string(i) + ".jpg";
      // A failure latches ok to false while the loop goes on, so the caller must check ok after
      // construction. The photograph has to be saved before the next line loads it from the same
      // path.
      ok &= photo.SaveJpeg(path.c_str(), 95) == 1;
      ok &= scene.images[i]->LoadImageData(path, 0) == 1;
    }
    for (int j = 0; j < static_cast<int>(scene.points.size()); ++j) {
      std::vector<int> seenBy;
      for (int i = 0; i < cameras; ++i) {
        const ModelCamera& c = scene.truth[i];
        const auto& X = scene.points[j];
        // X is also the outward unit normal, so this is the camera's height above the tangent
        // plane at X: a camera 5 units from the centre, straight above the point, gives 4, and one
        // behind the horizon gives a negative value.
        const double facing = X[0] * (c.C[0] - X[0]) + X[1] * (c.C[1] - X[1]) + X[2] * (c.C[2] - X[2]);
        double xy[2];
        c.Project(X.data(), xy);
        // Locations are filled in even for cameras that do not see the point; seenBy alone decides
        // which of them enter a track.
        float* row = scene.images[i]->locations->rows[scene.Feature(j)];
        // Project measures from the image centre; adding half the size gives the pixel coordinates
        // Render uses.
        row[0] = static_cast<float>(xy[0] + SfmTestScene::kWidth / 2.0);
        row[1] = static_cast<float>(xy[1] + SfmTestScene::kHeight / 2.0);
        if (facing > 0.2 && std::fabs(xy[0]) < 300 && std::fabs(xy[1]) < 220) seenBy.push_back(i);
      }
      if (seenBy.size() >= 2) scene.AddTrack(*model, j, seenBy);
    }
    scene.params.cmvsMaxImages = 3;
    scene.params.pmvsLevel = 1;
    scene.params.pmvsCsize = 2;
    scene.params.pmvsThreshold = 0.7f;
    scene.params.pmvsWsize = 7;
    scene.params.pmvsMinImage = 3;
    scene.params.pmvsMaxCpus = 4;
  }
  std::string Output() const { return folder + "sphere.nvm"; }
};

}  // namespace rendered
}  // namespace marovane
