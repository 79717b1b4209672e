// A small workspace's worth of models for the NVM tests, with the file it
// must give, written out by hand: two models (plain and compressed indexing),
// an empty one, an unmodelled image, names with blanks and a sub-folder,
// dense points on the second model and a fixed calibration. Test code only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "marovane/sfm/io/nvm_file.h"
#include "marovane/sfm/testing/sfm_test_scene.h"

namespace marovane {

// The tests read models, counts and calibration from here, and Golden() must be changed together
// with the constructor.
struct NvmFixture {
  // The tests save into this folder, which is why names are written without it.
  static constexpr const char* kFolder = "/data/set/";
  // Each image has three features at centred positions (f - 300, 200).
  SfmTestScene scene{4, 0, 3};
  // Declared after scene, so the models are destroyed before the scene that made them.
  std::unique_ptr<SfmModel> plain, compressed, empty;
  FixedCalibration fixed;

  NvmFixture() {
    const char* names[] = {"img 0.jpg", "img 1.jpg", "sub/img 2.jpg", "img 3.jpg"};
    // Blanks in these names come out as double quotes in the file.
    for (int i = 0; i < 4; ++i) scene.images[i]->SetPath(std::string(kFolder) + names[i]);
    plain = scene.NewModel(false);
    plain->AddNewTrack(4, 8);
    AddCamera(*plain, 0, {500, 1, 0, 0, 0, 0, 0, 0, 0, 0});
    AddCamera(*plain, 1, {510, 0, 0, 0, 1, 1, 0, 0, 0.1, 0});
    AddPoint(*plain, {0.5, -1, 4}, {10, 20, 30}, {{0, 0}, {1, 2}});
    AddPoint(*plain, {1.25, 2, 8}, {255, 0, 7}, {{0, 1}, {1, 1}});
    AddPoint(*plain, {9, 9, 9}, {0, 0, 0}, {{0, 2}});  // seen once: not written

    // Camera 2 is added before camera 1, so in this block image 2 is camera 0 and image 1 is
    // camera 1, as the measurements in Golden() show.
    compressed = scene.NewModel(true);
    compressed->AddNewTrack(4, 8);
    AddCamera(*compressed, 2, {500, 1, 0, 0, 0, 0, 1, 0, 0, 0});
    AddCamera(*compressed, 1, {505, 1, 0, 0, 0, 2, 0, 0, 0, 0.01});
    AddPoint(*compressed, {-2, 0, 3.5}, {1, 2, 3}, {{2, 0}, {1, 0}});
    // One entry in each list makes this the only model with dense points, hence the trailer "1 1".
    compressed->dense.positions = {{1, 2, 3}};
    compressed->dense.normals = {{0, 0, 1}};
    compressed->dense.colours = {{9, 8, 7}};

    empty = scene.NewModel(false);
    fixed.parse_calibration("1200 640 1200 480", nullptr);
  }

  // The result points into the fixture, which must outlive it.
  NvmSaveInput Input(NvmSaveKind kind) const {
    NvmSaveInput input;
    input.kind = kind;
    // The empty model stands in the middle so that workspace positions and block indices differ.
    input.models = {plain.get(), empty.get(), compressed.get()};
    input.currentModel = 2;
    input.images = &scene.images;
    input.imageModelCount = &scene.imageModelCount;
    input.fixedCalibration = &fixed;
    return input;
  }

  // Feature f is at x = f - 300, so feature 2 of image 1 reads "1 2 -298 200". The first block
  // counts two points, as its third is seen once.
  static std::string Golden() {
    return "NVM_V3 FixedK 1200 640 1200 480\r\n"
           "\r\n2\r\n"
           "img\"0.jpg\t500 1 0 0 0 0 0 0 0 0 \r\n"
           "img\"1.jpg\t510 0 0 0 1 1 0 0 0.1 0 \r\n"
           "\r\n2\r\n"
           "0.5 -1 4 10 20 30 2 0 0 -300 200 1 2 -298 200 \r\n"
           "1.25 2 8 255 0 7 2 0 1 -299 200 1 1 -299 200 \r\n"
           "\r\n\r\n"
           "\r\n2\r\n"
           "sub/img\"2.jpg\t500 1 0 0 0 0 1 0 0 0 \r\n"
           "img\"1.jpg\t505 1 0 0 0 2 0 0 0 0.01 \r\n"
           "\r\n1\r\n"
           "-2 0 3.5 1 2 3 2 0 0 -300 200 1 0 -300 200 \r\n"
           "\r\n\r\n"
           "1\r\n"
           "img\"3.jpg 500 1 0 0 0 0 0 0 0 0\r\n"
           "0\r\n"
           "\r\n0\r\n\r\n"
           "#the last part of NVM file points to the PLY files\r\n"
           "#the first number is the number of associated PLY files\r\n"
           "#each following number gives a model-index that has PLY\r\n"
           "1 1";
  }

 private:
  // values holds the ten numbers of a camera line, focal length first.
  void AddCamera(SfmModel& model, int image, std::vector<double> values) {
    model.AddCamera(image, false);
    model.cameras[image].SetFromStored(values.data(), 4, 2);
    model.cameras[image].initialFocal = values[0];
    // Leaves the counts at 1, 2, 1 and 0, so image 3 is the unmodelled one.
    ++scene.imageModelCount[image];
  }
  // seen lists pairs of image and feature and must not be empty, since its first entry is read
  // unconditionally.
  void AddPoint(SfmModel& model, std::array<double, 3> X, std::array<uint8_t, 3> rgb,
                std::vector<std::pair<int, int>> seen) {
    const int p = model.NewPoint();
    if (model.compressed) model.tracks[p].count = 0;
    ModelPoint& point = model.points[p];
    point.x = X[0], point.y = X[1], point.z = X[2];
    point.r = rgb[0], point.g = rgb[1], point.b = rgb[2];
    point.image1 = seen.front().first;
    // A point seen once has no second image.
    point.image2 = seen.size() > 1 ? seen.back().first : -1;
    point.projections = static_cast<int>(seen.size());
    for (auto [image, feature] : seen) model.SetFeaturePoint(p, image, feature);
    // Kept equal to the sum of the points' projections.
    model.projectionCount += point.projections;
  }
};

}  // namespace marovane
