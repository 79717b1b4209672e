// A two-camera model over small photographs on disk, for the tests of the
// dense export and the tools runner. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "marovane/features/testing/test_files.h"
#include "marovane/sfm/testing/sfm_test_scene.h"

namespace marovane {

struct DenseTestModel {
  TestFolder folder;
  SfmTestScene scene{2, 12};
  std::unique_ptr<SfmModel> model;

  DenseTestModel() {
    model = scene.NewModel();
    scene.AddCameras(*model, {0, 1});
    for (int j = 0; j < 12; ++j) scene.AddTrack(*model, j, {0, 1});
    // Camera 0 looks along +z from (0, 0, -5); camera 1 is turned 90 degrees
    // about z and stands at (1, 2, 3).
    const double first[13] = {500, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 5};
    const double second[13] = {500, 0, -1, 0, 1, 0, 0, 0, 0, 1, 2, -1, -3};
    model->cameras[0].SetFromRt(first, 0);
    model->cameras[0].radial[0] = 1e-7;
    model->cameras[1].SetFromRt(second, 0);
    model->cameras[1].radial[0] = 0;
    BitmapRGBI photo;
    photo.Allocate(SfmTestScene::kWidth, SfmTestScene::kHeight, 24);
    for (int y = 0; y < photo.height; ++y)
      for (int x = 0; x < photo.width * 3; ++x) photo.pixels[y * photo.width * 3 + x] = static_cast<uint8_t>(x ^ y);
    const char* names[2] = {"a.jpg", "b.jpg"};
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(photo.SaveJpeg((folder / names[i]).c_str(), 90), 1);
      EXPECT_EQ(scene.images[i]->LoadImageData(folder / names[i], 0), 1);
    }
    scene.images[0]->latitude = 0;  // a longitude alone is no position
    scene.images[0]->longitude = 8;
    scene.images[1]->latitude = 47.5;
    scene.images[1]->longitude = 8.25;
    scene.images[1]->altitude = 400;
  }
  std::string Output() const { return folder / "out.nvm"; }
};

}  // namespace marovane
