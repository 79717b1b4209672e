// Our cmvs, genOption and pmvs2 as the engine runs them, on photographs
// rendered of a textured sphere seen by cameras with known poses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/image/bitmap_rgbi.h"
#include "marovane/features/testing/test_files.h"
#include "marovane/sfm/config/sfm_params.h"
#include "marovane/sfm/io/io_test_support.h"
#include "marovane/sfm/testing/sfm_test_scene.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "standins/dense/dense_files.h"

namespace marovane {
namespace {

constexpr int kCameras = 6;
constexpr double kRadius = 1.0;

double Hash(int x, int y, int z) {
  uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
               static_cast<uint32_t>(z) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return (h & 0xffff) / 65535.0;
}

double Noise(double x, double y, double z) {
  const int X = static_cast<int>(std::floor(x)), Y = static_cast<int>(std::floor(y)), Z = static_cast<int>(std::floor(z));
  const double fx = x - X, fy = y - Y, fz = z - Z;
  auto s = [](double t) { return t * t * (3 - 2 * t); };
  double out = 0;
  for (int c = 0; c < 8; ++c) {
    const int dx = c & 1, dy = (c >> 1) & 1, dz = c >> 2;
    out += Hash(X + dx, Y + dy, Z + dz) * (dx ? s(fx) : 1 - s(fx)) * (dy ? s(fy) : 1 - s(fy)) *
           (dz ? s(fz) : 1 - s(fz));
  }
  return out;
}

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
      const double d[3] = {(x - w / 2.0) / f, (y - h / 2.0) / f, 1};
      double ray[3];
      for (int r = 0; r < 3; ++r) ray[r] = camera.R[r] * d[0] + camera.R[3 + r] * d[1] + camera.R[6 + r] * d[2];
      const double a = ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2];
      const double b = 2 * (ray[0] * camera.C[0] + ray[1] * camera.C[1] + ray[2] * camera.C[2]);
      const double c = camera.C[0] * camera.C[0] + camera.C[1] * camera.C[1] + camera.C[2] * camera.C[2] - kRadius * kRadius;
      const double disc = b * b - 4 * a * c;
      uint8_t* p = out->pixels + (static_cast<size_t>(y) * w + x) * 3;
      if (disc < 0) {
        p[0] = p[1] = p[2] = 20;
        continue;
      }
      const double t = (-b - std::sqrt(disc)) / (2 * a);
      const double X[3] = {camera.C[0] + t * ray[0], camera.C[1] + t * ray[1], camera.C[2] + t * ray[2]};
      const double g = 30 + 200 * Texture(X);
      p[0] = static_cast<uint8_t>(g);
      p[1] = static_cast<uint8_t>(0.8 * g + 20);
      p[2] = static_cast<uint8_t>(0.6 * g + 40);
    }
  }
}

struct RenderedSphere {
  TestFolder folder;
  SfmTestScene scene{kCameras, 400};
  std::unique_ptr<SfmModel> model;

  RenderedSphere() {
    // Points on the sphere, each seen by the cameras that face it.
    uint32_t seed = 99;
    auto next = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return ((seed >> 8) & 0xffff) / 65535.0;
    };
    for (auto& p : scene.points) {
      const double z = 2 * next() - 1, phi = 6.283185307 * next(), r = std::sqrt(1 - z * z);
      p = {kRadius * r * std::cos(phi), kRadius * z, kRadius * r * std::sin(phi)};
    }
    model = scene.NewModel();
    std::vector<int> all;
    for (int i = 0; i < kCameras; ++i) all.push_back(i);
    scene.AddCameras(*model, all, 512);
    for (int i = 0; i < kCameras; ++i) {
      BitmapRGBI photo;
      Render(scene.truth[i], &photo);
      const std::string path = folder / ("v" + std::to_string(i) + ".jpg");
      EXPECT_EQ(photo.SaveJpeg(path.c_str(), 95), 1);
      EXPECT_EQ(scene.images[i]->LoadImageData(path, 0), 1);
    }
    for (int j = 0; j < static_cast<int>(scene.points.size()); ++j) {
      std::vector<int> seenBy;
      for (int i = 0; i < kCameras; ++i) {
        const ModelCamera& c = scene.truth[i];
        const auto& X = scene.points[j];
        const double facing = X[0] * (c.C[0] - X[0]) + X[1] * (c.C[1] - X[1]) + X[2] * (c.C[2] - X[2]);
        double xy[2];
        c.Project(X.data(), xy);
        float* row = scene.images[i]->locations->rows[scene.Feature(j)];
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
  std::string Output() const { return folder / "sphere.nvm"; }
};

struct ProgramFolderIsTheBuild {
  std::string saved = ProgramFolder;
  ProgramFolderIsTheBuild() { ProgramFolder = std::string(MAROVANE_BIN_DIR) + "/"; }
  ~ProgramFolderIsTheBuild() { ProgramFolder = saved; }
};

TEST(DensePrograms, RenderedSphereIsDenselyReconstructedOnItsSurface) {
  ProgramFolderIsTheBuild tools;
  RenderedSphere s;
  const int sparse = s.model->CountPoints(2);
  ASSERT_GT(sparse, 50);
  ASSERT_EQ(s.model->ExportForDense(s.Output(), 0, 1), 1);
  LogCapture log;
  ASSERT_EQ(s.model->RunCmvsPmvs(s.Output(), 0, 0), 1) << log.text();
  const DensePointList& d = s.model->dense;
  EXPECT_GT(d.Count(), static_cast<size_t>(20 * sparse));
  std::vector<double> error;
  for (const auto& p : d.positions) error.push_back(std::fabs(std::sqrt(double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]) - kRadius));
  std::nth_element(error.begin(), error.begin() + error.size() / 2, error.end());
  // Half a percent of the sphere's diameter.
  EXPECT_LE(error[error.size() / 2], 0.005 * 2 * kRadius);
  // Most normals lie close to the true one.
  size_t close = 0;
  for (size_t k = 0; k < d.Count(); ++k) {
    const auto& n = d.normals[k];
    const auto& p = d.positions[k];
    const float c = n[0] * p[0] + n[1] * p[1] + n[2] * p[2];
    if (c > 0.9f) ++close;
  }
  EXPECT_GT(close, d.Count() * 8 / 10);
  std::printf("sparse=%d dense=%zu median_error=%g close_normals=%zu\n", sparse, d.Count(), error[error.size() / 2], close);
  EXPECT_EQ(d.sizes.size(), d.Count());
  // More than one cluster, every one loaded.
  EXPECT_TRUE(log.Has("clusters are generated")) << log.text();
}

TEST(DensePrograms, SameBytesAtOneAndFourThreads) {
  ProgramFolderIsTheBuild tools;
  RenderedSphere s;
  ASSERT_EQ(s.model->ExportForDense(s.Output(), 0, 1), 1);
  const std::string F = s.Output() + ".cmvs/00/";
  std::string results[2];
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(platform::RunProgram({ProgramFolder + "cmvs", F, "3", "2"}), 1);
    ASSERT_EQ(platform::RunProgram({ProgramFolder + "genOption", F, "1", "2", "0.7", "7", "3", run ? "4" : "1"}), 1);
    ASSERT_EQ(platform::RunProgram({ProgramFolder + "pmvs2", F, "option-0000"}), 1);
    results[run] = ReadFileBytes(F + "models/option-0000.ply") + ReadFileBytes(F + "models/option-0000.patch");
  }
  EXPECT_GT(results[0].size(), 1000u);
  EXPECT_TRUE(results[0] == results[1]);
}

TEST(DensePrograms, RefusalsExitWithTwoAndAMessage) {
  TestFolder folder;
  const std::string F = folder.Folder(), err = folder / "err.txt";
  const std::string bin = std::string(MAROVANE_BIN_DIR) + "/";
  WriteFileBytes(F + "bundle.rd.out", "# Bundle file v0.3\n2 1000000\n");
  WriteFileBytes(F + "option-0000", "level 1\nthreads 2\n");
  const std::vector<std::vector<std::string>> cases = {
      {bin + "cmvs", F},
      {bin + "cmvs", F, "x", "2"},
      {bin + "cmvs", F, "3", "2"},  // counts beyond the file
      {bin + "cmvs", F + "missing/", "3", "2"},
      {bin + "genOption", F, "1", "2", "0.7", "7", "3", "4"},  // no clusters
      {bin + "genOption", F, "1", "2", "7.5", "7", "3", "4"},
      {bin + "pmvs2", F, "option-0000"},  // no cluster in the option file
      {bin + "pmvs2", F, "../option-0000"},
      {bin + "pmvs2", F},
  };
  for (const auto& argv : cases) {
    const platform::ProgramResult r = platform::RunProgramFor(argv, "", folder / "out.txt", err);
    EXPECT_EQ(r.exit_code, 2) << argv[0] << " " << argv.size();
    EXPECT_GT(platform::FileSize(err), 0) << argv[0];
  }
}

}  // namespace
}  // namespace marovane
