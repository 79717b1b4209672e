// A synthetic photo collection in a real workspace, for the growth tests and
// the growth benchmark: cameras on an arc around points in a box, each point
// seen by the cameras facing its side, features with pixel noise in shuffled
// order plus unmatched ones, and pairs whose putative matches (with a share
// of wrong ones) went through the landed verification. Photos and feature
// files are written to a folder and added with AddImage. Test code only.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "marovane/features/base/log.h"
#include "marovane/features/detection/feature_data.h"
#include "marovane/features/image/bitmap_rgbi.h"
#include "marovane/sfm/testing/sfm_test_scene.h"
#include "marovane/sfm/workspace/sfm_workspace.h"
#include "platform/random.h"

namespace marovane {
namespace growthtest {

struct GrowthSceneOptions {
  int cameras = 12;
  int points = 600;
  double arcStep = 0.3;       // radians between neighbouring cameras
  double radius = 5;          // of the camera arc
  double box = 1.5;           // points in [-box, box]^3
  double visibleAngle = 1.2;  // a point is seen from within this angle of its side
  double noise = 0.5;         // pixels, per coordinate
  double wrongShare = 0.05;   // wrong putative matches per true one
  int extraFeatures = 40;     // unmatched features per image
  int pairRange = 4;          // images i, j are matched when |i - j| <= this
};

inline double Uniform() { return (platform::Rand15() + 0.5) / (platform::kRand15Max + 1.0); }
inline double Gaussian() {
  const double u = Uniform(), v = Uniform();
  return std::sqrt(-2 * std::log(u)) * std::cos(2 * 3.14159265358979323846 * v);
}

struct GrowthScene {
  GrowthSceneOptions options;
  std::vector<ModelCamera> truth;
  std::vector<std::array<double, 3>> points;
  std::vector<std::vector<int>> featureOf;  // per image, per point: feature index or -1
  // Photos of a real camera's proportions: the pose thresholds scale with f^2.
  static constexpr int kWidth = 1600, kHeight = 1200;
  static constexpr double kFocal = 1600;

  static ModelCamera LookAtOrigin(const double* C) {
    ModelCamera camera = SfmTestScene::LookAtOrigin(C);
    double values[15] = {kFocal};
    for (int k = 0; k < 9; ++k) values[1 + k] = camera.R[k];
    for (int r = 0; r < 3; ++r) values[10 + r] = camera.P[4 * r + 3] / (r < 2 ? camera.focal : 1.0);
    ModelCamera scaled;
    scaled.SetFromRt(values, 0);
    scaled.initialFocal = kFocal;
    return scaled;
  }

  // Writes the photos and feature files into folder (ending with '/') and adds
  // them to w; then verifies the pairs. Seeds the generator.
  void Build(SfmWorkspace& w, const std::string& folder, const GrowthSceneOptions& o = GrowthSceneOptions()) {
    options = o;
    platform::SeedRand15(4711);
    for (int j = 0; j < o.points; ++j) points.push_back({o.box * (2 * Uniform() - 1), o.box * (2 * Uniform() - 1), o.box * (2 * Uniform() - 1)});
    std::vector<double> side(o.points);
    for (double& s : side) s = 2 * 3.14159265358979323846 * Uniform();
    const std::string photo = folder + "growth_photo.jpg";
    {
      BitmapRGBI b;
      b.Allocate(kWidth, kHeight, 8);
      std::memset(b.pixels, 128, static_cast<size_t>(kWidth) * kHeight);
      b.SaveJpeg(photo.c_str(), 100);
    }
    ++LogQuietCount;
    for (int i = 0; i < o.cameras; ++i) {
      const double a = o.arcStep * i;
      const double C[3] = {o.radius * std::sin(a), 0.3 * std::sin(1.7 * i), -o.radius * std::cos(a)};
      truth.push_back(LookAtOrigin(C));
      std::vector<std::array<float, 2>> xy;
      std::vector<int> owner;
      featureOf.emplace_back(o.points, -1);
      for (int j = 0; j < o.points; ++j) {
        double diff = std::fabs(std::remainder(side[j] - a, 2 * 3.14159265358979323846));
        if (diff > o.visibleAngle || !truth.back().IsInFront(points[j].data())) continue;
        double p[2];
        truth.back().Project(points[j].data(), p);
        if (std::fabs(p[0]) > kWidth / 2.0 - 4 || std::fabs(p[1]) > kHeight / 2.0 - 4) continue;
        xy.push_back({static_cast<float>(p[0] + o.noise * Gaussian() + kWidth / 2.0),
                      static_cast<float>(p[1] + o.noise * Gaussian() + kHeight / 2.0)});
        owner.push_back(j);
      }
      for (int k = 0; k < o.extraFeatures; ++k) {
        xy.push_back({static_cast<float>(kWidth * Uniform()), static_cast<float>(kHeight * Uniform())});
        owner.push_back(-1);
      }
      // Shuffled, so that feature indices say nothing about points.
      for (size_t k = xy.size(); k > 1; --k) {
        const size_t r = static_cast<size_t>(Uniform() * k);
        std::swap(xy[k - 1], xy[r]);
        std::swap(owner[k - 1], owner[r]);
      }
      FeatureData f;
      f.Resize(static_cast<int>(xy.size()), 5, 128);
      for (size_t k = 0; k < xy.size(); ++k) {
        const float row[5] = {xy[k][0], xy[k][1], 0, 2, 0};
        std::memcpy((*f.locations)[static_cast<int>(k)], row, sizeof row);
        std::memset((*f.descriptors)[static_cast<int>(k)], 1, 128);
        if (owner[k] >= 0) featureOf[i][owner[k]] = static_cast<int>(k);
      }
      const std::string name = folder + "g" + std::to_string(i);
      f.WriteSIFTB((name + ".sift").c_str());
      std::remove((name + ".jpg").c_str());
      std::string bytes;
      CopyFile(photo, name + ".jpg");
      const int index = w.AddImage((name + ".jpg").c_str(), nullptr, 1);
      BasicImage& image = *w.images[index];
      image.focalLength = static_cast<float>(kFocal);
      image.focalState = 2;  // as from EXIF
    }
    for (int i = 0; i < o.cameras; ++i) {
      for (int j = i + 1; j < o.cameras && j <= i + o.pairRange; ++j) Match(w, i, j);
    }
    --LogQuietCount;
  }

  void Match(SfmWorkspace& w, int i, int j) {
    std::vector<int32_t> pairs;
    for (int q = 0; q < options.points; ++q) {
      if (featureOf[i][q] < 0 || featureOf[j][q] < 0) continue;
      pairs.push_back(featureOf[i][q]);
      pairs.push_back(featureOf[j][q]);
    }
    const int n = static_cast<int>(pairs.size() / 2);
    const int wrong = static_cast<int>(n * options.wrongShare);
    for (int k = 0; k < wrong; ++k) {
      pairs.push_back(static_cast<int32_t>(Uniform() * w.images[i]->count));
      pairs.push_back(static_cast<int32_t>(Uniform() * w.images[j]->count));
    }
    if (n + wrong < 30) return;
    ImagePair* pair = w.GetPair(i, j);
    pair->SetMatches(n + wrong, pairs.data(), 0, nullptr);
    pair->VerifyGeometry();
    pair->strongPair = 1;
  }

  static void CopyFile(const std::string& from, const std::string& to) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    std::FILE* out = std::fopen(to.c_str(), "wb");
    char buffer[65536];
    size_t n;
    while (in && out && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0) std::fwrite(buffer, 1, n, out);
    if (in) std::fclose(in);
    if (out) std::fclose(out);
  }
};

}  // namespace growthtest
}  // namespace marovane
