/*
 * Runs the dense reconstruction of a small two-camera workspace against fake tools and checks
 * which files and points are left afterwards. The fixture writes real photographs to a temporary
 * folder and fills the model by hand, so no matching or bundle adjustment is needed. Each test
 * sets up the fake tools and their clusters before the run, then reads the model's dense points
 * and the files beside the output path.
 */
#include <gtest/gtest.h>

#include <string>

#include "marovane/sfm/dense/dense_test_support.h"
#include "marovane/sfm/config/vi_var.h"
#include "marovane/sfm/io/io_test_support.h"
#include "marovane/sfm/workspace/sfm_workspace.h"
#include "platform/file_system.h"

namespace marovane {
namespace {

// vi.var of the workspace goes to the test's folder, not the build tree.
struct ConfigFolderScope {
  explicit ConfigFolderScope(const std::string& folder) { SetConfigFolder(folder); }
  ~ConfigFolderScope() { SetConfigFolder(""); }
};

// A workspace whose one model has two cameras over photographs on disk.
struct DenseWorkspace {
  // Declaration order matters: config needs the folder's path, and destruction runs backwards, so
  // the workspace goes first, then the config folder is reset, then the test folder goes.
  TestFolder folder;
  ConfigFolderScope config{folder.path()};
  SfmWorkspace w;
  DenseWorkspace() {
    BitmapRGBI photo;
    photo.Allocate(64, 48, 24);
    for (int i = 0; i < 64 * 48 * 3; ++i) photo.pixels[i] = static_cast<uint8_t>(i);
    for (const char* name : {"a.jpg", "b.jpg"}) {
      EXPECT_EQ(photo.SaveJpeg((folder / name).c_str(), 90), 1);
      w.AddImage((folder / name).c_str(), nullptr, 1);
    }
    SfmModel& m = *w.models[0];
    m.AddNewTrack(w.ImageCount(), 16);
    // Each row holds 50, nine numbers of an identity rotation and a translation; the second camera
    // differs by -1 in x.
    const double poses[2][13] = {{50, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 5}, {50, 1, 0, 0, 0, 1, 0, 0, 0, 1, -1, 0, 5}};
    for (int i = 0; i < 2; ++i) {
      m.AddCamera(i, false);
      m.cameras[i].SetFromRt(poses[i], 0);
      ++w.imageModelCount[i];
    }
    for (int j = 0; j < 3; ++j) {
      const int p = m.NewPoint();
      m.points[p].x = 0.1 * j;
      m.points[p].projections = 2;
    }
  }
  std::string Output() const { return folder / "out.nvm"; }
};

TEST(WorkspaceDense, AFailingSecondClusterKeepsTheFirstsPointsAndSavesTheModel) {
  DenseWorkspace d;
  FakeDenseTools tools("option-0000\noption-0001\n");
  // The first cluster yields two vertices and the second fails without any, so exactly two dense
  // points must remain.
  tools.Cluster("option-0000", Vertices({{0, 0, 0}, {0.1, 0, 0}}));
  tools.Cluster("option-0001", {}, "", 2);
  LogLines log;
  d.w.RunDenseReconstruction(d.Output(), 1, 0, true);
  EXPECT_EQ(d.w.models[0]->dense.Count(), 2u) << log.text();
  EXPECT_GT(platform::FileSize(d.Output()), 0);
  EXPECT_GT(platform::FileSize(d.folder / "out.0.ply"), 0);
  // The trailer lists one PLY file, of model 0.
  const std::string nvm = ReadFileBytes(d.Output());
  // The searched text is nine characters long, so the three characters after its last occurrence
  // are the file count 1 and the model index 0.
  EXPECT_EQ(nvm.substr(nvm.rfind("has PLY\r\n") + 9, 3), "1 0") << nvm;
}

TEST(WorkspaceDense, ModesThatLeaveNoPointsSaveNothing) {
  struct Case {
    int exportMode, runMode;
    const char* folder;
  } cases[] = {{1, 1, ".cmvs/00/pmvs.bat"}, {2, 1, ".cmp/00/mvs.ini"}};
  for (const Case& c : cases) {
    DenseWorkspace d;
    FakeDenseTools tools;
    // A cluster with a vertex is ready, so the empty result below shows that the tool was not run,
    // not that it found nothing.
    tools.Cluster("option-0000", Vertices({{0, 0, 0}}));
    LogLines log;
    d.w.RunDenseReconstruction(d.Output(), c.exportMode, c.runMode, true);
    EXPECT_TRUE(d.w.models[0]->dense.Empty());
    // A size of -1 stands for a missing file: the run returned before its save.
    EXPECT_EQ(platform::FileSize(d.Output()), -1) << c.exportMode;
    EXPECT_GT(platform::FileSize(d.Output() + c.folder), 0) << c.folder;
    EXPECT_EQ(tools.Args("pmvs2"), "");
  }
}

}  // namespace
}  // namespace marovane
