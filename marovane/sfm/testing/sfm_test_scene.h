// A small synthetic scene for model tests: cameras on a circle looking at
// points in a unit cube, every point a feature of every image (feature j of
// each image is point j, after any unmatched features), and helpers that
// register cameras and tracks through the model's own primitives, plus a check
// of the two-way index. Header only, for test programs.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/detection/basic_image.h"
#include "marovane/features/testing/null_gl_surface.h"
#include "marovane/sfm/config/sfm_params.h"
#include "marovane/sfm/scene/model_camera.h"
#include "marovane/sfm/scene/sfm_model.h"

namespace marovane {

// Image i, its true camera truth[i] and its counter imageModelCount[i] share one index. A test
// calls NewModel, then AddCameras, then AddTrack, and may check the result with IndexConsistent.
// Models receive the addresses of this scene's members, so the scene must stay alive and in place
// as long as they are used.
struct SfmTestScene {
  static constexpr int kWidth = 640, kHeight = 480;
  static constexpr double kFocal = 500;

  SfmParams params;
  std::vector<std::unique_ptr<BasicImage>> owned;
  std::vector<BasicImage*> images;
  std::vector<int32_t> imageModelCount;
  std::vector<ModelCamera> truth;              // per image
  std::vector<std::array<double, 3>> points;  // the true points
  int firstFeature = 0;                        // features before the point features

  // cameraCount images; extraFeatures unmatched features come first in each.
  SfmTestScene(int cameraCount, int pointCount, int extraFeatures = 0, GLContext* window = nullptr)
      : firstFeature(extraFeatures) {
    // The fixed seed gives the same points on every run, and a larger pointCount only appends to
    // them. Each draw keeps 15 bits and maps 0 to -0.5 and 32767 to 0.5.
    uint32_t seed = 12345;
    auto next = [&seed] {
      seed = seed * 214013u + 2531011u;
      return ((seed >> 16) & 0x7fff) / 32767.0 - 0.5;
    };
    for (int j = 0; j < pointCount; ++j) points.push_back({next(), next(), next()});
    for (int i = 0; i < cameraCount; ++i) {
      // Steps of 0.3 radians, about 17 degrees, on a circle of radius 5. Camera 0 stands at (0,
      // 0.2, -5); camera 21, at 6.3 radians, has gone full circle and nearly coincides with it.
      const double a = 0.3 * i;
      const double C[3] = {5 * std::sin(a), 0.2, -5 * std::cos(a)};
      truth.push_back(LookAtOrigin(C));
      auto image = std::make_unique<BasicImage>(window, false, false);
      image->PhotoINFO::SetSize(kWidth, kHeight);
      image->focalLength = static_cast<float>(kFocal);
      const int n = extraFeatures + pointCount;
      if (n > 0) {
        image->Resize(n, 5, 128);
        for (int f = 0; f < n; ++f) {
          // Unmatched features lie in a row one pixel apart, starting at (-300, 200) from the
          // centre, which is stored as (20, 440). Point features overwrite this position with
          // their projection.
          double xy[2] = {f * 1.0 - 300, 200};
          if (f >= extraFeatures) truth.back().Project(points[f - extraFeatures].data(), xy);
          float* row = image->locations->rows[f];
          // Project measures from the image centre, while the stored locations start at the
          // corner, hence the shift by (320, 240).
          row[0] = static_cast<float>(xy[0] + kWidth / 2.0);
          row[1] = static_cast<float>(xy[1] + kHeight / 2.0);
          row[2] = row[3] = row[4] = 0;
        }
      }
      // The raw pointer is taken before the move, which leaves image null.
      images.push_back(image.get());
      owned.push_back(std::move(image));
      imageModelCount.push_back(0);
    }
  }

  // Builds the world-to-camera rotation from rows x, y, z: z points from C to the origin, x = up
  // cross z and y = z cross x. C must not lie on the world's y axis, where the first cross product
  // is zero and cannot be normalized.
  static ModelCamera LookAtOrigin(const double* C) {
    double z[3] = {-C[0], -C[1], -C[2]};
    Normalize(z);
    const double up[3] = {0, 1, 0};
    double x[3] = {up[1] * z[2] - up[2] * z[1], up[2] * z[0] - up[0] * z[2], up[0] * z[1] - up[1] * z[0]};
    Normalize(x);
    const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
    double v[16] = {kFocal, x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]};
    // The translation is -R C. The origin therefore lands on the optical axis at depth |C|, about
    // 5.004 for the cameras of this scene.
    for (int r = 0; r < 3; ++r) v[10 + r] = -(v[1 + 3 * r] * C[0] + v[2 + 3 * r] * C[1] + v[3 + 3 * r] * C[2]);
    ModelCamera camera;
    camera.SetFromRt(v, 0);
    camera.initialFocal = kFocal;
    return camera;
  }

  std::unique_ptr<SfmModel> NewModel(bool compressedIndexing = false) {
    // Written before the model is built and reset. The params are shared, so a later call with
    // another value changes them for earlier models too.
    params.forceCompressedIndexing = compressedIndexing ? 1 : 0;
    auto model = std::make_unique<SfmModel>(&images, nullptr, &imageModelCount, &params);
    model->Reset();
    return model;
  }

  int Feature(int point) const { return firstFeature + point; }

  // Reserves capacity and registers the given images with their true cameras.
  void AddCameras(SfmModel& model, const std::vector<int>& cameraImages, int capacity = 64) {
    model.AddNewTrack(static_cast<int>(images.size()), capacity);
    for (int i : cameraImages) {
      model.AddCamera(i, false);
      // Replaces whatever pose AddCamera set, so tests start from exact cameras.
      model.cameras[i] = truth[i];
      ++imageModelCount[i];
    }
  }

  // Creates the true point j observed by the given images; returns its id.
  int AddTrack(SfmModel& model, int j, const std::vector<int>& seenBy) {
    // Id 0 means that no point could be made and is passed on to the caller.
    const int p = model.NewPoint();
    if (p == 0) return 0;
    // Starts the track empty, so that its count reflects the observations set below.
    if (model.compressed) model.tracks[p].count = 0;
    ModelPoint& point = model.points[p];
    point.x = points[j][0];
    point.y = points[j][1];
    point.z = points[j][2];
    point.image1 = seenBy.size() > 0 ? seenBy[0] : -1;
    point.image2 = seenBy.size() > 1 ? seenBy[1] : -1;
    // seenBy must not repeat an image: the uncompressed index has one entry per image and point,
    // so a repeat would make this count exceed the observations.
    point.projections = static_cast<int>(seenBy.size());
    for (int i : seenBy) model.SetFeaturePoint(p, i, Feature(j));
    model.projectionCount += point.projections;
    return p;
  }

  // Observations (image, feature) of point p as the model's index holds them.
  static std::vector<std::pair<int, int>> Observations(const SfmModel& model, int p) {
    std::vector<std::pair<int, int>> out;
    if (model.compressed) {
      const CompressedTrack& t = model.tracks[p];
      for (int k = 0; k < t.count; ++k) out.emplace_back(t.entries[k].image, t.entries[k].feature);
    } else {
      for (size_t i = 0; i < model.pointFeature.size(); ++i) {
        // An image may have no table at all, and a negative entry means the point is not seen
        // there.
        if (model.pointFeature[i] && model.pointFeature[i][p] >= 0)
          out.emplace_back(static_cast<int>(i), model.pointFeature[i][p]);
      }
    }
    return out;
  }

  // Tells whether the feature entry e names point p. A positive entry is a single point id, 0 and
  // -1 name none, and anything lower refers to a list of several points: -3 stands for
  // conflicts[3].
  static bool Claims(const SfmModel& model, int e, int p) {
    if (e == p) return true;
    if (e >= -1) return false;
    const ConflictList& list = model.conflicts[-e];
    for (int k = 0; k < list.count; ++k) {
      if (list.ids[k] == p) return true;
    }
    return false;
  }

  // Both directions of the index agree and the projection counts match.
  static ::testing::AssertionResult IndexConsistent(const SfmModel& model) {
    for (int p = 1; p < model.pointSlots; ++p) {
      const ModelPoint& point = model.points[p];
      if (point.projections == 0) continue;
      const auto obs = Observations(model, p);
      // A projection count of 1 is exempt from the comparison with the index, but the observations
      // such a point has are still checked below.
      if (point.projections != 1 && point.projections != static_cast<int>(obs.size()))
        return ::testing::AssertionFailure() << "point " << p << " has " << point.projections << " projections but "
                                             << obs.size() << " observations";
      for (auto [i, f] : obs) {
        if (!Claims(model, model.featurePoint[i][f], p))
          return ::testing::AssertionFailure() << "feature " << f << " of image " << i << " does not name point " << p;
      }
    }
    for (size_t i = 0; i < model.featurePoint.size(); ++i) {
      if (!model.featurePoint[i]) continue;
      for (int f = 0; f < model.featureCount[i]; ++f) {
        const int e = model.featurePoint[i][f];
        // Only entries naming a single point are followed back; conflict lists are consulted in
        // the first pass, through Claims.
        if (e <= 0) continue;
        // The range test comes first, as it guards the access to points[e].
        if (e >= model.pointSlots || model.points[e].projections == 0)
          return ::testing::AssertionFailure() << "feature " << f << " of image " << i << " names free point " << e;
        bool found = false;
        for (auto ob : Observations(model, e)) found |= ob == std::make_pair(static_cast<int>(i), f);
        if (!found)
          return ::testing::AssertionFailure() << "point " << e << " does not observe feature " << f << " of image "
                                               << i;
      }
    }
    return ::testing::AssertionSuccess();
  }

 private:
  static void Normalize(double* v) {
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int k = 0; k < 3; ++k) v[k] /= n;
  }
};

}  // namespace marovane
