// A synthetic depth scene for the VIP tests and benchmarks: cameras with a
// known K and [R | t] looking at seeded, checker-textured rectangles. Photos
// are rendered through pixel centres (c + 0.5, r + 0.5) with the nearest
// rectangle's texture; the files beside a photo are written as the readers
// expect them: calibration.txt, <name>.camera.txt, <name>.depth.flt (cell
// (i, j) holds the depth of the ray through pixel (j step, i step)), and
// optionally a VRML mesh, a .sift file and the "undistorted" layout. Header
// only, for test and benchmark programs; world y points down like the
// photos' rows.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <filesystem>
#include <string>
#include <vector>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/log.h"
#include "marovane/features/testing/log_lines.h"
#include "marovane/features/detection/detection_driver.h"
#include "marovane/features/detection/feature_data.h"
#include "marovane/features/image/bitmap_rgbi.h"
#include "marovane/vip/image_3d.h"

namespace marovane {

// Puts a keypoint source in place of the GPU detector for a scope: every
// detection yields keypoints on a grid of the given spacing (scale 2,
// orientation 0) with distinct descriptors; the hooks, adapter flag and
// detection mode come back afterwards.
class VipFakeDetector {
 public:
  explicit VipFakeDetector(int spacing = 12)
      : savedHooks_(GpuDetector), savedAdapter_(HasGpuAdapter), savedMode_(DetectionMode) {
    Spacing() = spacing;
    GpuDetector = GpuDetectorHooks();
    GpuDetector.getDetector = [] { return static_cast<void*>(&Spacing()); };
    GpuDetector.run = &Run;
    HasGpuAdapter = 1;
    DetectionMode = 1;
  }
  ~VipFakeDetector() {
    GpuDetector = savedHooks_;
    HasGpuAdapter = savedAdapter_;
    DetectionMode = savedMode_;
  }
  VipFakeDetector(const VipFakeDetector&) = delete;
  VipFakeDetector& operator=(const VipFakeDetector&) = delete;

 private:
  static int& Spacing() {
    static int spacing = 12;
    return spacing;
  }
  static int Run(const ByteMatrix& grey, FeatureData& features) {
    const int step = Spacing();
    std::vector<std::array<float, 2>> at;
    for (int y = step; y < grey.height - step; y += step)
      for (int x = step; x < grey.width - step; x += step) at.push_back({x + 0.5f, y + 0.5f});
    const int n = static_cast<int>(at.size());
    if (n == 0 || !features.Resize(n, 5, 128)) return 0;
    for (int f = 0; f < n; ++f) {
      float* row = (*features.locations)[f];
      row[0] = at[f][0];
      row[1] = at[f][1];
      row[2] = 0;
      row[3] = 2;
      row[4] = 0;
      uint8_t* d = (*features.descriptors)[f];
      std::fill(d, d + 128, 0);
      d[f % 128] = 200;
      d[(f / 128) % 128] = 100;
    }
    return 1;
  }
  GpuDetectorHooks savedHooks_;
  int savedAdapter_, savedMode_;
};

struct VipTestRectangle {
  double corner[3];  // the rectangle is corner + a U + b V, a, b in [0, 1]
  double U[3], V[3];
  double cell = 0.25;  // checker cell side in world units
  uint32_t seed = 1;
};

struct VipTestCamera {
  int width = 640, height = 480;
  double K[9] = {};
  double Rt[12] = {};  // [R | t], row-major
  double C[3] = {};
};

struct VipWriteOptions {
  std::string name = "img";
  int step = 1;               // photo pixels per depth cell
  bool jpeg = false;          // else .ppm
  bool depth = true;          // calibration, camera and depth files
  bool vrml = false;          // <name>.wrl (model/vrml<id>.wrl when undistorted)
  int meshCells = 8;          // quads per rectangle side in the mesh
  bool ccwTrue = false;       // triangles written reversed under "ccw TRUE"
  bool undistorted = false;   // folder/set/undistorted<id>.*, K and model files above
  std::string id = "00000012";
  double calibrationScale = 1;  // written as a second line; K written divided by it
  std::vector<std::array<float, 2>> features;  // written as <name>.sift when not empty
};

class VipTestScene {
 public:
  std::vector<VipTestRectangle> rectangles;
  std::vector<VipTestCamera> cameras;

  static double Dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
  static void Cross(const double* a, const double* b, double* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
  }
  static void Normalise(double* a) {
    const double n = std::sqrt(Dot(a, a));
    for (int k = 0; k < 3; ++k) a[k] /= n;
  }

  // A camera at C looking at target, image y along world +y as far as it can.
  static VipTestCamera LookAt(const double* C, const double* target, int width, int height, double focal) {
    VipTestCamera camera;
    camera.width = width;
    camera.height = height;
    const double K[9] = {focal, 0, width / 2.0, 0, focal, height / 2.0, 0, 0, 1};
    std::copy(K, K + 9, camera.K);
    double z[3] = {target[0] - C[0], target[1] - C[1], target[2] - C[2]}, x[3], y[3];
    Normalise(z);
    const double down[3] = {0, 1, 0};
    Cross(down, z, x);
    Normalise(x);
    Cross(z, x, y);
    const double* rows[3] = {x, y, z};
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 3; ++k) camera.Rt[4 * r + k] = rows[r][k];
      camera.Rt[4 * r + 3] = -Dot(rows[r], C);
    }
    std::copy(C, C + 3, camera.C);
    return camera;
  }

  // Two walls and a floor meeting in a corner, seen from the origin; they
  // fill the photo and lie wholly in front of the camera.
  static VipTestScene RoomCorner(int width = 640, int height = 480, uint32_t seed = 7) {
    VipTestScene scene;
    scene.rectangles = {
        {{-2, -3, 1.2}, {0, 0, 4.8}, {0, 4.5, 0}, 0.25, seed},      // left wall x = -2
        {{-2, -3, 6}, {5, 0, 0}, {0, 4.5, 0}, 0.25, seed + 1},      // back wall z = 6
        {{-2, 1.5, 1.2}, {5, 0, 0}, {0, 0, 4.8}, 0.25, seed + 2}};  // floor y = 1.5
    // Looking level, so that the photo's y axis is the world's vertical.
    const double C[3] = {0, 0, 0}, target[3] = {-1.5, 0, 5};
    scene.cameras.push_back(LookAt(C, target, width, height, 0.8 * width));
    return scene;
  }

  // A frontal wall and a slanted one wholly in front of a camera at the
  // origin that looks along +z; cells beside them have no depth.
  static VipTestScene TwoWalls(int width = 160, int height = 120, double focal = 100) {
    VipTestScene scene;
    scene.rectangles = {{{-2, -1.5, 5}, {2.5, 0, 0}, {0, 3, 0}, 0.25, 1},
                        {{0.5, -1.5, 5}, {1.5, 0, -1.5}, {0, 3, 0}, 0.25, 2}};
    const double C[3] = {0, 0, 0}, target[3] = {0, 0, 1};
    scene.cameras.push_back(LookAt(C, target, width, height, focal));
    return scene;
  }

  // A frontal wall z = distance filling a camera at the origin looking along +z.
  static VipTestScene FrontalWall(int width, int height, double focal, double distance, double cell = 0.25) {
    VipTestScene scene;
    scene.rectangles = {{{-50, -50, distance}, {100, 0, 0}, {0, 100, 0}, cell, 3}};
    const double C[3] = {0, 0, 0}, target[3] = {0, 0, 1};
    scene.cameras.push_back(LookAt(C, target, width, height, focal));
    return scene;
  }

  // Normal of rectangle k (U x V, unit).
  void Normal(int k, double* n) const {
    Cross(rectangles[k].U, rectangles[k].V, n);
    Normalise(n);
  }

  // The ray through photo position (x, y) of a camera: the nearest
  // rectangle hit (-1 for none), the point and its depth along the view.
  int Trace(const VipTestCamera& camera, double x, double y, double* X, double* depth) const {
    const double* R = camera.Rt;
    // d = R^T K^-1 (x, y, 1) for K without skew.
    const double kx = (x - camera.K[2]) / camera.K[0], ky = (y - camera.K[5]) / camera.K[4];
    double d[3];
    for (int k = 0; k < 3; ++k) d[k] = R[k] * kx + R[4 + k] * ky + R[8 + k];
    int best = -1;
    double bestT = 1e300;
    for (size_t r = 0; r < rectangles.size(); ++r) {
      const VipTestRectangle& q = rectangles[r];
      double n[3];
      Cross(q.U, q.V, n);
      const double denominator = Dot(n, d);
      if (denominator == 0) continue;
      const double w[3] = {q.corner[0] - camera.C[0], q.corner[1] - camera.C[1], q.corner[2] - camera.C[2]};
      const double t = Dot(n, w) / denominator;
      if (!(t > 1e-9) || t >= bestT) continue;
      const double p[3] = {camera.C[0] + t * d[0] - q.corner[0], camera.C[1] + t * d[1] - q.corner[1],
                           camera.C[2] + t * d[2] - q.corner[2]};
      const double a = Dot(p, q.U) / Dot(q.U, q.U), b = Dot(p, q.V) / Dot(q.V, q.V);
      if (a < 0 || a > 1 || b < 0 || b > 1) continue;
      best = static_cast<int>(r);
      bestT = t;
    }
    if (best >= 0) {
      for (int k = 0; k < 3; ++k) X[k] = camera.C[k] + bestT * d[k];
      *depth = bestT;  // R's third row . d = 1
    }
    return best;
  }

  // The checker colour of rectangle k at point X.
  void TextureAt(int k, const double* X, uint8_t* rgb) const {
    const VipTestRectangle& q = rectangles[k];
    const double p[3] = {X[0] - q.corner[0], X[1] - q.corner[1], X[2] - q.corner[2]};
    const double a = Dot(p, q.U) / std::sqrt(Dot(q.U, q.U)), b = Dot(p, q.V) / std::sqrt(Dot(q.V, q.V));
    const uint32_t ia = static_cast<uint32_t>(std::max(0.0, std::floor(a / q.cell)));
    const uint32_t ib = static_cast<uint32_t>(std::max(0.0, std::floor(b / q.cell)));
    uint32_t h = q.seed * 2654435761u ^ (ia * 40503u + ib * 9973u + 12345u);
    for (int c = 0; c < 3; ++c) {
      h = h * 214013u + 2531011u;
      rgb[c] = static_cast<uint8_t>(30 + ((h >> 16) & 0x7fff) % 196);
    }
  }

  void RenderPhoto(const VipTestCamera& camera, BitmapRGBI& photo) const {
    photo.Allocate(camera.width, camera.height, 24);
    for (int r = 0; r < camera.height; ++r) {
      for (int c = 0; c < camera.width; ++c) {
        double X[3], depth;
        uint8_t* out = photo.pixels + 3 * (static_cast<size_t>(r) * camera.width + c);
        const int k = Trace(camera, c + 0.5, r + 0.5, X, &depth);
        if (k < 0) {
          out[0] = out[1] = out[2] = 0;
        } else {
          TextureAt(k, X, out);
        }
      }
    }
  }

  // Depths of the cells (i, j) through pixels (j step, i step); 0 = no hit.
  std::vector<float> DepthGrid(const VipTestCamera& camera, int step, int* W, int* H) const {
    *W = camera.width / step;
    *H = camera.height / step;
    std::vector<float> depths(static_cast<size_t>(*W) * *H);
    for (int i = 0; i < *H; ++i) {
      for (int j = 0; j < *W; ++j) {
        double X[3], depth = 0;
        const int k = Trace(camera, static_cast<double>(j) * step, static_cast<double>(i) * step, X, &depth);
        depths[static_cast<size_t>(i) * *W + j] = k < 0 ? 0.0f : static_cast<float>(depth);
      }
    }
    return depths;
  }

  // Rectangle k as a plane: origin at its corner, u, v along U, V.
  Plane3D PlaneOf(int k) const {
    const VipTestRectangle& q = rectangles[k];
    Plane3D plane;
    double u[3] = {q.U[0], q.U[1], q.U[2]}, v[3] = {q.V[0], q.V[1], q.V[2]}, n[3];
    Normalise(u);
    Normalise(v);
    Normal(k, n);
    for (int c = 0; c < 3; ++c) {
      plane.u[c] = u[c];
      plane.v[c] = v[c];
      plane.normal[c] = n[c];
      plane.origin[c] = q.corner[c];
    }
    plane.minU = plane.minV = 0;
    plane.maxU = std::sqrt(Dot(q.U, q.U));
    plane.maxV = std::sqrt(Dot(q.V, q.V));
    plane.UpdateOffsets();
    return plane;
  }

  static bool WriteText(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
  }

  static std::string Numbers(const double* v, int n, const char* separator) {
    std::string text;
    char buffer[64];
    for (int k = 0; k < n; ++k) {
      std::snprintf(buffer, sizeof buffer, "%.17g%s", v[k], k + 1 < n ? separator : "");
      text += buffer;
    }
    return text;
  }

  static bool WriteDepthFile(const std::string& path, const std::vector<float>& depths, int W, int H,
                             const char* headerEnd = "\n") {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "%d %d%s", W, H, headerEnd);
    const bool ok = std::fwrite(depths.data(), 4, depths.size(), f) == depths.size();
    return std::fclose(f) == 0 && ok;
  }

  // Pixel position of X in a camera.
  static void Project(const VipTestCamera& camera, const double* X, double* xy) {
    double c[3];
    for (int r = 0; r < 3; ++r) c[r] = Dot(camera.Rt + 4 * r, X) + camera.Rt[4 * r + 3];
    xy[0] = camera.K[0] * c[0] / c[2] + camera.K[2];
    xy[1] = camera.K[4] * c[1] / c[2] + camera.K[5];
  }

  // The rectangles as one mesh, meshCells quads a side, texture coordinates
  // from the projection into the camera (texture border 0, offset 0.5).
  std::string VrmlText(const VipTestCamera& camera, const std::string& texture, int meshCells, bool ccwTrue) const {
    std::string points, indices, coords;
    char buffer[128];
    int base = 0;
    std::vector<std::array<double, 2>> pixels;
    for (const VipTestRectangle& q : rectangles) {
      const int n = meshCells;
      for (int b = 0; b <= n; ++b) {
        for (int a = 0; a <= n; ++a) {
          double X[3], xy[2];
          for (int k = 0; k < 3; ++k) X[k] = q.corner[k] + q.U[k] * a / n + q.V[k] * b / n;
          Project(camera, X, xy);
          pixels.push_back({xy[0], xy[1]});
          std::snprintf(buffer, sizeof buffer, "%.9g %.9g %.9g,\n", X[0], X[1], X[2]);
          points += buffer;
          std::snprintf(buffer, sizeof buffer, "%.9g %.9g,\n", (xy[0] - 0.5) / camera.width,
                        1 - (xy[1] - 0.5) / camera.height);
          coords += buffer;
        }
      }
      for (int b = 0; b < n; ++b) {
        for (int a = 0; a < n; ++a) {
          const int i00 = base + b * (n + 1) + a, i10 = i00 + 1, i01 = i00 + n + 1, i11 = i01 + 1;
          for (const std::array<int, 3>& t : {std::array<int, 3>{i00, i10, i11}, std::array<int, 3>{i00, i11, i01}}) {
            std::array<int, 3> w = t;
            if (!PositiveInTexture(pixels, w)) std::swap(w[1], w[2]);
            if (ccwTrue) std::swap(w[0], w[2]);
            std::snprintf(buffer, sizeof buffer, "%d,%d,%d,-1,\n", w[0], w[1], w[2]);
            indices += buffer;
          }
        }
      }
      base += (n + 1) * (n + 1);
    }
    return "#VRML V2.0 utf8\nShape {\n appearance Appearance { texture ImageTexture {\n  url \"" + texture +
           "\"\n } }\n geometry IndexedFaceSet {\n  ccw " + (ccwTrue ? "TRUE" : "FALSE") +
           "\n  coord Coordinate {\n   point [\n" + points + "   ]\n  }\n  coordIndex [\n" + indices +
           "  ]\n  texCoord TextureCoordinate {\n   point [\n" + coords + "   ]\n  }\n }\n}\n";
  }

  // Writes the photo of camera c and the files beside it; returns the photo's path.
  std::string Write(const std::string& folder, const VipWriteOptions& options, int c = 0) const {
    const VipTestCamera& camera = cameras[c];
    std::string photoFolder = folder, modelFolder = folder, name = options.name;
    if (options.undistorted) {
      photoFolder = folder + "set/";
      modelFolder = folder + "model/";
      name = "undistorted" + options.id;
      MakeFolder(photoFolder);
      MakeFolder(modelFolder);
    }
    const std::string photo = photoFolder + name + (options.jpeg ? ".jpg" : ".ppm");
    BitmapRGBI bitmap;
    RenderPhoto(camera, bitmap);
    if (options.jpeg ? !bitmap.SaveJpeg(photo.c_str(), 95) : !bitmap.WritePPM(photo.c_str())) return "";
    if (!options.features.empty()) WriteFeatures(photoFolder + name + ".sift", options.features);
    if (options.depth) {
      double K[9];
      std::copy(camera.K, camera.K + 9, K);
      const double s = options.calibrationScale;
      const double five[5] = {K[0] / s, K[1] / s, K[2] / s, K[4] / s, K[5] / s};
      std::string calibration = Numbers(five, 5, " ") + "\n";
      if (s != 1) calibration += Numbers(&s, 1, " ") + "\n";
      const std::string kPath = options.undistorted ? folder + "KMatrix.dat" : photoFolder + "calibration.txt";
      const std::string cameraPath =
          options.undistorted ? modelFolder + "camera" + options.id + ".txt" : photoFolder + name + ".camera.txt";
      const std::string depthPath =
          options.undistorted ? modelFolder + "depth" + options.id + ".flt" : photoFolder + name + ".depth.flt";
      int W = 0, H = 0;
      const std::vector<float> depths = DepthGrid(camera, options.step, &W, &H);
      if (!WriteText(kPath, calibration) || !WriteText(cameraPath, Numbers(camera.Rt, 12, " ") + "\n") ||
          !WriteDepthFile(depthPath, depths, W, H)) {
        return "";
      }
    }
    if (options.vrml) {
      const std::string wrl =
          options.undistorted ? modelFolder + "vrml" + options.id + ".wrl" : photoFolder + name + ".wrl";
      const std::string texture = name + (options.jpeg ? ".jpg" : ".ppm");
      if (!WriteText(wrl, VrmlText(camera, texture, options.meshCells, options.ccwTrue))) return "";
    }
    return photo;
  }

  // Features at the given positions with distinct descriptors (feature f has
  // byte f % 128 set to 200 and byte (f / 128) % 128 to 100).
  static bool WriteFeatures(const std::string& path, const std::vector<std::array<float, 2>>& positions) {
    FeatureData features;
    const int n = static_cast<int>(positions.size());
    if (!features.Resize(n, 5, 128)) return false;
    for (int f = 0; f < n; ++f) {
      float* row = (*features.locations)[f];
      row[0] = positions[f][0];
      row[1] = positions[f][1];
      row[2] = 0;
      row[3] = 2;
      row[4] = 0;
      uint8_t* d = (*features.descriptors)[f];
      std::fill(d, d + 128, 0);
      d[(f / 128) % 128] = 100;
      d[f % 128] = 200;
    }
    return features.WriteSIFTB(path.c_str()) == 0;
  }

 private:
  static void MakeFolder(const std::string& path) {
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
  }

  // Whether the triangle's texture positions run the way the rasteriser fills.
  static bool PositiveInTexture(const std::vector<std::array<double, 2>>& q, const std::array<int, 3>& t) {
    const auto& a = q[t[0]];
    const auto& b = q[t[1]];
    const auto& c = q[t[2]];
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]) > 0;
  }
};

}  // namespace marovane
