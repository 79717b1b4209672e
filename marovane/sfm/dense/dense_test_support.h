// A two-camera model over small photographs on disk, for the tests of the
// dense export and the tools runner. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/testing/test_files.h"
#include "marovane/sfm/io/ply_file.h"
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

// Stand-ins for cmvs, genOption and pmvs2 as shell scripts in a folder that
// serves as the program folder while the object lives. Each records its
// arguments in <tool>.args; genOption writes the given pmvs.bat; pmvs2
// copies clusters/<option>.ply and .patch into models/, prints a line on
// each stream and exits with clusters/<option>.exit when that exists.
class FakeDenseTools {
 public:
  explicit FakeDenseTools(const std::string& batchText = "option-0000\n") : saved_(ProgramFolder) {
    ProgramFolder = folder_.Folder();
    std::filesystem::create_directories(folder_ / "clusters");
    Write("cmvs", "exit 0");
    SetBatch(batchText);
    Write("pmvs2",
          "c='" + folder_.Folder() + "clusters/'\n"
          "echo out-$2; echo err-$2 >&2\n"
          "[ -f \"$c$2.ply\" ] && cp \"$c$2.ply\" \"$1models/$2.ply\"\n"
          "[ -f \"$c$2.patch\" ] && cp \"$c$2.patch\" \"$1models/$2.patch\"\n"
          "[ -f \"$c$2.exit\" ] && exit $(cat \"$c$2.exit\")\nexit 0");
  }
  ~FakeDenseTools() { ProgramFolder = saved_; }

  void SetBatch(const std::string& text) {
    WriteFileBytes(folder_ / "batch.txt", text);
    Write("genOption", "cp '" + (folder_ / "batch.txt") + "' \"$1pmvs.bat\"");
  }
  // body: shell text run after the arguments are recorded.
  void Write(const std::string& tool, const std::string& body) {
    const std::string path = folder_ / tool;
    WriteFileBytes(path, "#!/bin/sh\necho \"$@\" > '" + path + ".args'\n" + body + "\n");
    chmod(path.c_str(), 0755);
  }
  void Remove(const std::string& tool) { std::filesystem::remove(folder_ / tool); }
  std::string Args(const std::string& tool) const { return ReadFileBytes(folder_ / (tool + ".args")); }
  // A cluster's points (and patch text, when not empty); exitCode for pmvs2.
  void Cluster(const std::string& option, const std::vector<PlyVertex>& points, const std::string& patch = "",
               int exitCode = 0) {
    if (!points.empty()) WritePlyFile(folder_ / ("clusters/" + option + ".ply"), PlyKind::Dense, points, true);
    if (!patch.empty()) WriteFileBytes(folder_ / ("clusters/" + option + ".patch"), patch);
    if (exitCode) WriteFileBytes(folder_ / ("clusters/" + option + ".exit"), std::to_string(exitCode));
  }

 private:
  TestFolder folder_;
  std::string saved_;
};

inline std::vector<PlyVertex> Vertices(const std::vector<std::array<double, 3>>& xyz) {
  std::vector<PlyVertex> out(xyz.size());
  for (size_t i = 0; i < xyz.size(); ++i) {
    for (int a = 0; a < 3; ++a) out[i].position[a] = xyz[i][a];
    out[i].normal[2] = -1;
    out[i].colour[0] = static_cast<uint8_t>(i);
  }
  return out;
}

}  // namespace marovane
