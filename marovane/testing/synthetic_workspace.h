// The shared synthetic scene (cameras on a circle around points in a unit
// cube) as a main window's images and current model, for tests that drive
// the window. Header only, for test programs.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "marovane/sfm/testing/sfm_test_scene.h"
#include "marovane/main_window/sfm_main_window.h"

namespace marovane {

// Images "/nowhere/camera<i>.jpg" with the scene's keypoints, one camera
// per image, and point j seen by the images tracks[j] (at least two); the
// model replaces the workspace's models.
inline SfmModel& LoadSyntheticScene(SfmMainWindow& window, const SfmTestScene& scene,
                                    const std::vector<std::vector<int>>& tracks) {
  SfmWorkspace& ws = window.workspace;
  ScopedGLMutex lock(&window);
  const int n = static_cast<int>(scene.images.size()), points = static_cast<int>(scene.points.size());
  while (ws.ImageCount() < n) {
    auto* image = new BasicImage(&window, false, false);
    image->index = ws.ImageCount();
    ws.images.push_back(image);
    ws.imageModelCount.push_back(0);
  }
  for (int i = 0; i < n; ++i) {
    BasicImage& image = *ws.images[i];
    image.SetPath("/nowhere/camera" + std::to_string(i) + ".jpg");
    image.PhotoINFO::SetSize(SfmTestScene::kWidth, SfmTestScene::kHeight);
    image.focalLength = static_cast<float>(SfmTestScene::kFocal);
    image.Resize(points, 5, 128);
    for (int f = 0; f < points; ++f) {
      double xy[2];
      scene.truth[i].Project(scene.points[f].data(), xy);
      image.locations->rows[f][0] = static_cast<float>(xy[0] + SfmTestScene::kWidth / 2.0);
      image.locations->rows[f][1] = static_cast<float>(xy[1] + SfmTestScene::kHeight / 2.0);
    }
  }
  auto model = std::make_unique<SfmModel>(&ws.images, &ws.pairMatrix, &ws.imageModelCount, &ws.params);
  model->Reset();
  model->AddNewTrack(n, points + 1);
  for (int i = 0; i < n; ++i) {
    model->AddCamera(i, false);
    model->cameras[i] = scene.truth[i];
    ++ws.imageModelCount[i];
  }
  for (int j = 0; j < points && j < static_cast<int>(tracks.size()); ++j) {
    const std::vector<int>& seen = tracks[j];
    const int p = model->NewPoint();
    ModelPoint& point = model->points[p];
    point.x = scene.points[j][0];
    point.y = scene.points[j][1];
    point.z = scene.points[j][2];
    point.image1 = seen[0];
    point.image2 = seen[1];
    point.projections = static_cast<int>(seen.size());
    for (int i : seen) model->SetFeaturePoint(p, i, j);
    model->projectionCount += point.projections;
  }
  model->ComputeExtent(false);
  ws.models.clear();
  ws.models.push_back(std::move(model));
  ws.currentModel = 0;
  return *ws.models[0];
}

}  // namespace marovane
