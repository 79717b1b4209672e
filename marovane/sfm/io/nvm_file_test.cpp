/*
 * Checks the NVM writers against exact text and the readers against small strings. NvmFixture
 * supplies the models, images and calibration, and BuildNvmText turns them into text that is
 * compared with a file written by hand, saved to disk or read back for its image names. The reader
 * tests run tables of cases, each with a new TextReader, since a reader keeps its position and may
 * be left failed. Damaged counts and early ends are among the cases.
 */
#include "marovane/sfm/io/nvm_file.h"

#include <gtest/gtest.h>

#include "marovane/sfm/io/io_test_support.h"
#include "marovane/sfm/io/nvm_test_fixture.h"

namespace marovane {
namespace {

// Joins both strings in file order, so a misplaced line end between the end mark and the trailer
// would show as well.
TEST(NvmText, FullSaveIsTheGoldenFile) {
  NvmFixture f;
  const NvmSaveText text = BuildNvmText(f.Input(NvmSaveKind::Full), "/data/set/model.nvm");
  EXPECT_EQ(text.models + text.trailer, NvmFixture::Golden());
  ASSERT_EQ(text.densePly.size(), 1u);
  EXPECT_EQ(text.densePly[0].first, f.compressed.get());
  // The compressed model is third in the workspace but second in the file, because the empty one
  // is not written.
  EXPECT_EQ(text.densePly[0].second, 1);
}

TEST(NvmText, KindsChooseModelsAndImages) {
  NvmFixture f;
  struct Case {
    NvmSaveKind kind;
    int blocks;
    bool unmodelled;
  } cases[] = {{NvmSaveKind::Full, 2, true},
               {NvmSaveKind::Compact, 2, false},
               {NvmSaveKind::SelectedModel, 1, false},
               {NvmSaveKind::ImagesOnly, 0, true}};
  for (const Case& c : cases) {
    const NvmSaveText text = BuildNvmText(f.Input(c.kind), "/data/set/model.nvm");
    int blocks = 0;
    // A block closes with three line ends in a row, and the next text may add a fourth. Stepping
    // by all six characters keeps four line ends from being counted as two blocks.
    for (size_t at = 0; (at = text.models.find("\r\n\r\n\r\n", at)) != std::string::npos; at += 6) ++blocks;
    EXPECT_EQ(blocks, c.blocks) << static_cast<int>(c.kind);
    // Image 3 is in no model. The blank after its name also sets it apart from the lines of model
    // blocks, which have a tab there.
    EXPECT_EQ(text.models.find("img\"3.jpg 500 ") != std::string::npos, c.unmodelled);
    // The end mark is seven characters long, and it closes the text for each kind of save.
    EXPECT_EQ(text.models.substr(text.models.size() - 7), "\r\n0\r\n\r\n");
    // The selected model is the compressed one: block 0 of its file.
    const std::string trailerCount = text.trailer.substr(text.trailer.rfind('\n') + 1);
    // The trailer ends without a line end, so its last line is the count and the indices. One
    // block gives "1 0", since the selected model is then first, and two give "1 1".
    EXPECT_EQ(trailerCount, c.blocks == 0 ? "0" : c.blocks == 1 ? "1 0" : "1 1");
  }
  // No models at all: every image, in an image-only model.
  NvmFixture none;
  // With the counts at zero, all four images become unmodelled.
  std::fill(none.scene.imageModelCount.begin(), none.scene.imageModelCount.end(), 0);
  NvmSaveInput input = none.Input(NvmSaveKind::Full);
  input.models = {none.empty.get()};
  input.fixedCalibration = nullptr;
  const NvmSaveText text = BuildNvmText(input, "/data/set/model.nvm");
  // The 35 characters reach from the header through the fourth zero of the first pose.
  EXPECT_EQ(text.models.substr(0, 35), "NVM_V3 \r\n4\r\nimg\"0.jpg 500 1 0 0 0 0");
}

TEST(NvmText, PlyPathsAndTwoViewFile) {
  EXPECT_EQ(NvmPlyPath("/a/m.nvm", 0), "/a/m.0.ply");
  EXPECT_EQ(NvmPlyPath("/a.nvm/m.nvm", 2), "/a.2.ply/m.nvm");  // the first ".nvm"
  EXPECT_EQ(NvmPlyPath("/a/M.NVM", 1), "/a/M.NVM.1.ply");
  NvmFixture f;
  // This value is exact as a float and fits in six digits, so the text shows no rounding.
  f.scene.images[1]->focalLength = 1234.5f;
  EXPECT_EQ(TwoViewNvmText(*f.scene.images[0], *f.scene.images[1], NvmFixture::kFolder),
            "NVM_V3\r\n2\r\nimg\"0.jpg\t500 1 0 0 0 0 0 0 0 0\r\nimg\"1.jpg\t1234.5 1 0 0 0 0 0 0 0 0\r\n0\r\n0\r\n");
}

TEST(NvmText, HeaderVariants) {
  struct Case {
    std::string text;
    int result;
    NvmVariant variant;
    const char* fixedK;
    int cameras;
  } cases[] = {
      {"NVM_V3 \r\n\r\n1\r\nimg.jpg 1 1 0 0 0 0 0 0 0 0\r\n", 1, NvmVariant::V3, nullptr, 1},
      {"# a comment\r\n\r\nNVM_V3\n# another\n7\n", 1, NvmVariant::V3, nullptr, 0},  // 7 cameras cannot fit
      {"NVM_V3_R9T\r\n1\r\nimg.jpg 1 1 0 0 0 1 0 0 0 1 0 0 0 0 0\r\n", 1, NvmVariant::R9T, nullptr, 1},
      {"NVM_V3 FixedK 1200 640 1200 480\r\n1\r\nimg.jpg 1 1 0 0 0 0 0 0 0 0\r\n", 1, NvmVariant::V3,
       " 1200 640 1200 480", 1},
      {"NVM_V3_KX\r\n", -1, NvmVariant::V3, nullptr, 0},
      {"NVM_V2\r\n", 0, NvmVariant::V3, nullptr, 0},
      {"", 0, NvmVariant::V3, nullptr, 0},
  };
  for (const Case& c : cases) {
    LogLines log;
    TextReader in(c.text);
    NvmHeader h;
    EXPECT_EQ(ReadNvmHeader(in, &h), c.result) << c.text;
    EXPECT_EQ(log.Has("NVM: unsupported nvm format"), c.result < 0) << c.text;
    // A header that was refused has no fields worth comparing.
    if (c.result <= 0) continue;
    EXPECT_EQ(h.variant, c.variant);
    EXPECT_EQ(h.hasFixedK, c.fixedK != nullptr);
    if (c.fixedK) {
      EXPECT_EQ(h.fixedK, c.fixedK);
    }
    EXPECT_EQ(h.cameraCount, c.cameras) << c.text;
    // Among the headers that are read, just the one with 7 cameras ends with none, and that must
    // be logged.
    if (c.cameras == 0) {
      EXPECT_TRUE(log.Has("ERROR: NVM camera count 7"));
    }
  }
}

TEST(NvmText, FilesHoldingModels) {
  TestFolder folder;
  NvmFixture f;
  struct Case {
    const char* what;
    NvmSaveKind kind;
    bool models;
  } cases[] = {{"full", NvmSaveKind::Full, true}, {"images only", NvmSaveKind::ImagesOnly, false}};
  for (const Case& c : cases) {
    const NvmSaveText text = BuildNvmText(f.Input(c.kind), "/data/set/model.nvm");
    // Each case overwrites the same file, so the result depends on the text just written.
    WriteFileBytes(folder / "m.nvm", text.models + text.trailer);
    EXPECT_EQ(NvmFileHoldsModels(folder / "m.nvm"), c.models) << c.what;
  }
  WriteFileBytes(folder / "m.nvm", "NVM_V3\r\n");
  // The header is valid, but no camera count follows, so the walk over blocks never starts.
  EXPECT_FALSE(NvmFileHoldsModels(folder / "m.nvm"));
  EXPECT_FALSE(NvmFileHoldsModels(folder / "missing.nvm"));
}

// The first case passes over the rest of a line, two comments and an empty line. In the fourth,
// four bytes are left after the count, room for (4 + 1) / 2 = 2 indices, far below 999999.
TEST(NvmText, TrailerIndices) {
  struct Case {
    std::string text;
    std::vector<int> indices;
  } cases[] = {
      {"rest of line\r\n#a\r\n#b\r\n\r\n3 0 2 5", {0, 2, 5}},
      {"\r\n2 1 -1", {1}},
      {"\r\n2 1 x", {1}},
      {"\r\n999999 1 2", {}},  // more than the file can hold
      {"\r\n", {}},
  };
  for (const Case& c : cases) {
    TextReader in(c.text);
    EXPECT_EQ(ReadNvmPlyTrailer(in), c.indices) << c.text;
  }
}

// Names come back as written, with double quotes for blanks, and an image used by two models is
// listed twice. The version 2 case proves that the extra group is passed over, because b.jpg is
// found only behind it.
TEST(NvmText, ListedImages) {
  NvmFixture f;
  const NvmSaveText golden = BuildNvmText(f.Input(NvmSaveKind::Full), "/data/set/model.nvm");
  struct Case {
    const char* what;
    std::string text;
    bool isNvm, listed;
    std::vector<std::string> names;
  } cases[] = {
      {"golden", golden.models + golden.trailer, true, true,
       {"img\"0.jpg", "img\"1.jpg", "sub/img\"2.jpg", "img\"1.jpg", "img\"3.jpg"}},
      {"R9T", "NVM_V3_R9T\r\n1\r\na.jpg 1 1 0 0 0 1 0 0 0 1 0 0 0 0 0\r\n0\r\n\r\n0\r\n", true, true, {"a.jpg"}},
      {"version 2 with its extra block", "NVM_V2\r\n1\r\na.jpg 1\r\n1\r\npoint\r\n2\r\nx\r\ny\r\n1\r\nb.jpg 1\r\n0\r\n",
       true, true, {"a.jpg", "b.jpg"}},
      {"a bare count", "1\r\na.jpg 1 2\r\n0\r\n", true, true, {"a.jpg"}},
      {"no cameras", "NVM_V3\r\n0\r\n", true, false, {}},
      {"not a count", "hello\r\n", true, false, {}},
      {"count beyond the file", "NVM_V3\r\n50\r\na.jpg\r\n", true, false, {}},
      {"points beyond the file", "NVM_V3\r\n1\r\na.jpg 1 1 0 0 0 0 0 0 0 0\r\n9999\r\n", true, false, {"a.jpg"}},
      {"image list", "a.jpg  b.jpg\r\nc.jpg", false, true, {"a.jpg", "b.jpg", "c.jpg"}},
  };
  for (const Case& c : cases) {
    TextReader in(c.text);
    std::vector<std::string> names;
    EXPECT_EQ(ListNvmImageNames(in, c.isNvm, &names), c.listed) << c.what;
    // On failure the list may be partly filled: with points beyond the file, a.jpg was stored
    // before the point count was refused.
    if (c.listed) {
      EXPECT_EQ(names, c.names) << c.what;
    }
  }
}

}  // namespace
}  // namespace marovane
