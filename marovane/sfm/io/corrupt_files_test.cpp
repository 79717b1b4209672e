// The model-file readers on damaged copies of good files: cut short, bytes
// changed, digits turned into huge counts. They must refuse or keep what is
// whole, never read past what they hold (this program also runs under the
// sanitizers).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "marovane/sfm/io/io_test_support.h"
#include "marovane/sfm/io/nvm_file.h"
#include "marovane/sfm/io/nvm_test_fixture.h"
#include "marovane/sfm/io/ply_file.h"

namespace marovane {
namespace {

// Deterministic damage: a cut, then a few bytes replaced.
std::string Damage(const std::string& good, uint32_t seed) {
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  std::string bad = good.substr(0, next() % (good.size() + 1));
  const char replacements[] = {'9', '-', ' ', '\n', '\0', 'e', '.', '\xff', '#'};
  for (int k = next() % 4; k > 0 && !bad.empty(); --k) bad[next() % bad.size()] = replacements[next() % 9];
  return bad;
}

TEST(CorruptFiles, PlyReader) {
  TestFolder folder;
  LogLines log;
  SfmTestScene scene(1, 0);
  auto model = scene.NewModel();
  for (int i = 0; i < 20; ++i) {
    model->dense.positions.push_back({1.0f * i, 2, 3});
    model->dense.normals.push_back({0, 0, 1});
    model->dense.colours.push_back({1, 2, 3});
    model->dense.sizes.push_back(0.5f);
  }
  for (bool binary : {false, true}) {
    const std::string good = folder / "good.ply";
    ASSERT_TRUE(model->SavePly(good, true, binary));
    const std::string bytes = ReadFileBytes(good);
    for (uint32_t seed = 1; seed <= 300; ++seed) {
      const std::string path = folder / "bad.ply";
      WriteFileBytes(path, Damage(bytes, seed));
      DensePointList dense;
      const int r = ReadPlyFile(path, dense);
      ASSERT_TRUE(r == 0 || r == 1);
      ASSERT_LE(dense.Count(), 20u) << seed;
      ASSERT_EQ(dense.colours.size(), dense.Count());
      ASSERT_EQ(dense.normals.size(), dense.Count());
    }
  }
}

// A folder opens for reading on Linux and seeks to a huge end: every reader
// of the whole text refuses it with a line instead of sizing a buffer from it.
TEST(CorruptFiles, FolderGivenAsTextFile) {
  TestFolder folder;
  LogLines log;
  const std::string sub = folder / "sub";
  ASSERT_TRUE(std::filesystem::create_directory(sub));
  TextReader in("left over");
  EXPECT_FALSE(in.LoadFile(sub));
  EXPECT_EQ(in.BytesLeft(), 0);
  EXPECT_TRUE(log.Has("ERROR: " + sub + " is a folder, not a file"));
  DensePointList dense;
  EXPECT_EQ(ReadPlyFile(sub, dense), 0);
  EXPECT_EQ(dense.Count(), 0u);
  EXPECT_FALSE(NvmFileHoldsModels(sub));
  WriteFileBytes(folder / "plain.txt", "1 2\n");
  EXPECT_TRUE(in.LoadFile(folder / "plain.txt"));
  EXPECT_EQ(in.Text(), "1 2\n");
}

TEST(CorruptFiles, NvmReaders) {
  LogLines log;
  NvmFixture f;
  const NvmSaveText text = BuildNvmText(f.Input(NvmSaveKind::Full), "/data/set/model.nvm");
  const std::string good = text.models + text.trailer;
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    const std::string bad = Damage(good, seed);
    // The header, the first block's cameras and points, the listing.
    TextReader in(bad);
    NvmHeader header;
    if (ReadNvmHeader(in, &header) == 1 && header.cameraCount > 0) {
      auto model = f.scene.NewModel(seed % 2 == 0);
      double values[15];
      std::string name;
      for (int c = 0; c < header.cameraCount && ReadNvmCamera(in, header.variant, &name, values); ++c)
        model->AddCamera(c % 4, false);
      std::vector<int> valid(model->cameraList.size(), 1);
      model->ReadNvmPoints(in, &valid, 0);
      ASSERT_TRUE(SfmTestScene::IndexConsistent(*model)) << seed;
      ReadNvmPlyTrailer(in);
    }
    TextReader list(bad);
    std::vector<std::string> names;
    ListNvmImageNames(list, true, &names);
    ASSERT_LE(names.size(), static_cast<size_t>(std::count(bad.begin(), bad.end(), '\n') + 1)) << seed;
  }
}

}  // namespace
}  // namespace marovane
