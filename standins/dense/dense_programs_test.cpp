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
#include "standins/dense/rendered_sphere.h"

namespace marovane {
namespace {

using rendered::kRadius;

// Holds the folder in a base class because rendered::RenderedSphere needs its path while it is
// being constructed; a member would be built after that base.
struct FolderHolder {
  TestFolder dir;
};

// The folder is made first (bases are built in order).
struct RenderedSphere : FolderHolder, rendered::RenderedSphere {
  RenderedSphere() : rendered::RenderedSphere(dir.Folder()) { EXPECT_TRUE(ok); }
};

// Points the global ProgramFolder at the built programs and restores it at the end of the scope,
// which also covers a failed ASSERT that leaves the test early.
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
  LogLines log;
  ASSERT_EQ(s.model->RunCmvsPmvs(s.Output(), 0, 0), 1) << log.text();
  const DensePointList& d = s.model->dense;
  EXPECT_GT(d.Count(), static_cast<size_t>(20 * sparse));
  std::vector<double> error;
  // The sphere is centred on the origin, so a point's distance from its surface is the difference
  // between its length and the radius.
  for (const auto& p : d.positions) error.push_back(std::fabs(std::sqrt(double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]) - kRadius));
  // Puts the median in its place without a full sort. A few stray patches hardly move a median,
  // whereas they could dominate a mean.
  std::nth_element(error.begin(), error.begin() + error.size() / 2, error.end());
  // Half a percent of the sphere's diameter.
  EXPECT_LE(error[error.size() / 2], 0.005 * 2 * kRadius);
  // Most normals lie close to the true one.
  size_t close = 0;
  for (size_t k = 0; k < d.Count(); ++k) {
    const auto& n = d.normals[k];
    const auto& p = d.positions[k];
    // The true outward normal at p points along p, so this is the cosine between the normals times
    // the length of p.
    const float c = n[0] * p[0] + n[1] * p[1] + n[2] * p[2];
    if (c > 0.9f) ++close;
  }
  EXPECT_GT(close, d.Count() * 8 / 10);
  std::printf("sparse=%d dense=%zu median_error=%g close_normals=%zu\n", sparse, d.Count(), error[error.size() / 2], close);
  EXPECT_EQ(d.sizes.size(), d.Count());
  // More than one cluster, every one loaded.
  EXPECT_TRUE(log.Has("clusters are generated")) << log.text();
}

// Runs the whole chain twice in one folder. The thread count reaches pmvs2 through the option file
// that genOption rewrites, and each result is read into memory before the next run reuses its file
// names.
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
  // Two empty results would also be equal, so the size is checked first.
  EXPECT_GT(results[0].size(), 1000u);
  EXPECT_TRUE(results[0] == results[1]);
}

TEST(DensePrograms, RefusalsExitWithTwoAndAMessage) {
  TestFolder folder;
  const std::string F = folder.Folder(), err = folder / "err.txt";
  const std::string bin = std::string(MAROVANE_BIN_DIR) + "/";
  // Two cameras need at least 30 characters, but only nine follow the first count, so the reader
  // stops there.
  WriteFileBytes(F + "bundle.rd.out", "# Bundle file v0.3\n2 1000000\n");
  // Each line is valid by itself; the refusal comes from the absent targets and views lists.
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
    // Standard error goes to a file whose size then shows that a message was written.
    const platform::ProgramResult r = platform::RunProgramFor(argv, "", folder / "out.txt", err);
    EXPECT_EQ(r.exit_code, 2) << argv[0] << " " << argv.size();
    EXPECT_GT(platform::FileSize(err), 0) << argv[0];
  }
}

}  // namespace
}  // namespace marovane
