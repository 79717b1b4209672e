/*
 * These tests drive the workspace through its public calls and then look straight at its fields:
 * image slots, cells of the pair matrix, models and per-image model counts. The first test works
 * on a bare PairMatrix; the others call Make() for a workspace and add small generated images to
 * it. Tests that expect inlier counts write the match files to disk beforehand, because records
 * are filled from those files when a pair is requested or an image is loaded. Pointer comparisons
 * show whether a record or model survived an operation or was replaced.
 */
#include "marovane/sfm/workspace/sfm_workspace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "marovane/sfm/workspace/workspace_test_support.h"
#include "platform/file_system.h"

namespace marovane {
namespace {

using workspacetest::WorkspaceTest;

// The cells hold made-up addresses that are compared but not dereferenced. The six cells of a 3 x
// 3 triangle get 16, 32, up to 96, so a cell that moved to the wrong place shows up as a wrong
// number.
TEST(PairMatrix, GrowthKeepsEveryCellAndFillsTheNewOnes) {
  PairMatrix m(3);
  std::map<std::pair<int, int>, ImagePair*> put;
  int tag = 1;
  for (int i = 0; i < 3; ++i) {
    for (int j = i; j < 3; ++j) {
      auto* fake = reinterpret_cast<ImagePair*>(static_cast<intptr_t>(16 * tag++));
      *m.Cell(i, j) = fake;
      put[{i, j}] = fake;
    }
  }
  // 8 is not a multiple of 16, so the fill value cannot be mistaken for one of the tagged cells.
  auto* fill = reinterpret_cast<ImagePair*>(static_cast<intptr_t>(8));
  // Growing three times in a row also checks that cells filled by an earlier growth keep their
  // fill in the next one.
  for (int size : {5, 6, 11}) {
    m.Grow(size, fill);
    ASSERT_EQ(m.size(), size);
    for (int i = 0; i < size; ++i) {
      for (int j = i; j < size; ++j) {
        auto it = put.find({i, j});
        EXPECT_EQ(m.Get(i, j), it == put.end() ? fill : it->second) << i << " " << j << " at " << size;
      }
    }
  }
  // At size 11 these are a negative row, a cell below the diagonal, a column one past the end, a
  // diagonal cell one past the end and a pair of negatives.
  for (auto [i, j] : std::vector<std::pair<int, int>>{{-1, 2}, {3, 2}, {0, 11}, {11, 11}, {-1, -1}}) {
    EXPECT_EQ(m.Cell(i, j), nullptr) << i << " " << j;
    EXPECT_EQ(m.Get(i, j), nullptr);
  }
}

// Slots 0 and 1 exist from the start with no image in them, so ImageCount is 2 while CountImages
// is 0. The first two images fill these slots and the third is the first to be appended.
TEST_F(WorkspaceTest, ANewWorkspaceAndItsFirstImages) {
  SfmWorkspace& w = Make();
  EXPECT_EQ(w.ImageCount(), 2);
  EXPECT_EQ(w.CountImages(), 0);
  EXPECT_EQ(w.models.size(), 1u);
  EXPECT_EQ(w.pairMatrix.size(), 100);
  ImagePair* permanent = w.pairMatrix.Get(0, 1);
  ASSERT_NE(permanent, nullptr);
  EXPECT_EQ(permanent->image1, w.images[0]);
  EXPECT_EQ(w.imageModelCount, (std::vector<int32_t>{0, 0}));
  EXPECT_TRUE(platform::FileSize(GetConfigFilePath()) > 0);  // vi.var written in the test's own folder

  EXPECT_EQ(Add("a"), 0);
  EXPECT_EQ(Add("b"), 1);
  EXPECT_EQ(Add("c"), 2);
  EXPECT_STREQ(w.images[2]->name(), "c");
  EXPECT_EQ(w.images[2]->count, 8);
  EXPECT_EQ(w.currentImage, 2);
  EXPECT_EQ(w.currentPair.first, 1);
  EXPECT_EQ(w.currentPair.second, 2);
  // Filling slots 0 and 1 reuses the permanent record, so pointers to it stay good.
  EXPECT_EQ(w.pairMatrix.Get(0, 1), permanent);
}

TEST_F(WorkspaceTest, TheMatrixGrowsWithEveryAppendAndKeepsItsRecords) {
  SfmWorkspace& w = Make();
  workspacetest::QuietLog quiet;
  const std::string photo = WriteImage("p", 4);
  int serial = 0;
  bool refilled = false, expectRefill = false;
  std::map<std::pair<int, int>, ImagePair*> records;
  // Adds until slot last exists. The count is read again on each pass because a pass need not add
  // one slot: the unreadable photograph raises it from 150 to 151, and the next image then fills
  // slot 150 and leaves it at 151.
  auto addUpTo = [&](int last) {
    while (w.ImageCount() <= last) {
      const int n = w.ImageCount();
      // Image 150 cannot be read and 250 is a placeholder pair: both take
      // matrix rows all the same.
      if (n == 150 && !refilled) {
        // A photograph that cannot be read takes a row, and its free slot
        // is filled by the next image.
        EXPECT_EQ(w.AddImage((folder / "missing.jpg").c_str(), nullptr, 1), 150);
        EXPECT_EQ(w.pairMatrix.size(), 200);
        refilled = true;
        expectRefill = true;
        continue;
      } else if (n == 250) {
        w.GetVirtualPair();
      } else {
        const std::string name = "i" + std::to_string(serial++);
        std::filesystem::copy_file(photo, folder / (name + ".jpg"));
        std::filesystem::copy_file(folder / "p.sift", folder / (name + ".sift"));
        // serial is already incremented here. The first two images land in slots 0 and 1 although
        // the count is 2, the image after the unreadable one lands in 150, and the others are
        // appended at n.
        EXPECT_EQ(w.AddImage((folder / (name + ".jpg")).c_str(), nullptr, 1), serial <= 2 ? serial - 1 : expectRefill ? 150 : n);
        expectRefill = false;
      }
    }
  };
  addUpTo(99);
  EXPECT_EQ(w.pairMatrix.size(), 100);
  // The chosen cells cover the first pair, the last column, the last corner and the diagonal of
  // the 100-wide matrix.
  for (auto [i, j] : std::vector<std::pair<int, int>>{{0, 1}, {2, 3}, {5, 99}, {98, 99}, {7, 7}})
    records[{i, j}] = w.GetPair(i, j);
  EXPECT_EQ(w.GetPair(5, 250), w.PermanentPair());
  // Each index is the first that no longer fits the current size: 100 in a matrix of 100, 200 in
  // one of 200, 400 in one of 400. The last step adds 200 and does not double.
  const struct {
    int index, size;
  } steps[] = {{100, 200}, {200, 400}, {400, 600}};
  for (const auto& step : steps) {
    addUpTo(step.index - 1);
    // One image fewer must not have triggered the growth yet.
    EXPECT_LT(w.pairMatrix.size(), step.size);
    addUpTo(step.index);
    EXPECT_EQ(w.pairMatrix.size(), step.size) << "after index " << step.index;
    for (auto& [ij, record] : records)
      EXPECT_EQ(w.pairMatrix.Get(ij.first, ij.second), record) << ij.first << " " << ij.second;
    // This pair straddles the old border, for example (99, 100), and is looked up again after the
    // next growth.
    records[{step.index - 1, step.index}] = w.GetPair(step.index - 1, step.index);
    // For index 100 the pair (150, 100) would lie below the diagonal and yield the permanent pair,
    // hence the condition.
    if (step.index > 150) records[{150, step.index}] = w.GetPair(150, step.index);
  }
  EXPECT_EQ(w.images[250]->name()[0], '*');
  int filled = 0;
  // Five first records, three border pairs and two pairs with image 150 make 10, so 11 filled
  // cells are expected. A higher number would mean that growing or adding images creates records
  // nobody asked for.
  for (int i = 0; i < w.pairMatrix.size(); ++i) {
    for (int j = i; j < w.pairMatrix.size(); ++j) filled += w.pairMatrix.Get(i, j) != nullptr;
  }
  EXPECT_EQ(filled, static_cast<int>(records.size()) + 1);  // and the placeholder pair
}

TEST_F(WorkspaceTest, PairRequestsOutsideTheTriangleGetThePermanentPair) {
  SfmWorkspace& w = Make();
  for (const char* n : {"a", "b", "c", "d"}) Add(n);
  ImagePair* permanent = w.PermanentPair();
  // With four images, (2, 4) is just past the last image though inside the 100-wide matrix, and
  // (0, 100) is outside both. (3, 2) has valid images in the wrong order.
  const struct {
    int i, j;
  } outside[] = {{5, 250}, {3, 2}, {-1, 2}, {-5, -1}, {2, 4}, {0, 100}};
  for (const auto& c : outside) EXPECT_EQ(w.GetPair(c.i, c.j), permanent) << c.i << " " << c.j;
  ImagePair* pair = w.GetPair(1, 3);
  EXPECT_NE(pair, permanent);
  EXPECT_EQ(pair->image1, w.images[1]);
  // A second request finds the record made by the first.
  EXPECT_EQ(w.GetPair(1, 3), pair);
}

TEST_F(WorkspaceTest, PairRecordsAreReadFromTheMatchFiles) {
  // Records written before the workspace knows the images, one of them in a
  // file whose feature count went stale.
  WriteImage("a", 8);
  WriteImage("b", 8);
  WriteImage("c", 8);
  WriteImage("d", 8);
  WriteRecord("a", 8, "c", 8, 5);
  WriteRecord("a", 8, "b", 8, 3);
  WriteRecord("d", 8, "c", 8, 4);
  {
    MatchFile stale;
    ASSERT_EQ(stale.Open(Base("d"), 1), 1);
    stale.CheckFeatureCount(9);  // d had 9 features when it was matched
  }
  SfmWorkspace& w = Make();
  for (const char* n : {"a", "b", "c"}) Add(n);
  EXPECT_EQ(w.GetPair(0, 1)->geometry.fInliers, 3);  // the permanent pair, refilled
  EXPECT_EQ(w.GetPair(0, 2)->geometry.fInliers, 5);
  EXPECT_EQ(w.GetPair(0, 2)->inliers[1][4], 5);
  EXPECT_EQ(w.GetPair(1, 2)->geometry.fInliers, 0);  // no record

  // d's file counts 9 features: it is deleted and its record of c not read.
  EXPECT_TRUE(platform::FileSize(Base("d.mat")) > 0);
  EXPECT_EQ(Add("d"), 3);
  EXPECT_LT(platform::FileSize(Base("d.mat")), 0);
  // The cell is read directly, since GetPair would create the record whose absence is checked.
  EXPECT_EQ(w.pairMatrix.Get(2, 3), nullptr);

  // dropMissing deletes records the file lacks, never the permanent one.
  ImagePair* permanent = w.PermanentPair();
  // Makes an empty record, which dropMissing can then remove.
  w.GetPair(1, 3);
  ASSERT_NE(w.pairMatrix.Get(1, 3), nullptr);
  // The new b.mat is written with c alone, so the reload finds nothing for d and drops (1, 3).
  std::filesystem::remove(Base("b.mat"));
  WriteRecord("b", 8, "c", 8, 6);
  w.LoadImagePairs(1, 1, nullptr);
  EXPECT_EQ(w.pairMatrix.Get(0, 1), permanent);
  EXPECT_EQ(w.pairMatrix.Get(1, 3), nullptr);
  EXPECT_EQ(w.GetPair(1, 2)->geometry.fInliers, 6);
  EXPECT_EQ(w.GetPair(1, 2)->inliers.width, 6);

  // A mask keeps the later images' records for their own files.
  w.GetPair(1, 2)->geometry.fInliers = 77;
  std::vector<uint8_t> mask(4, 0);
  w.LoadImagePairs(1, 0, &mask);
  EXPECT_EQ(w.GetPair(1, 2)->geometry.fInliers, 77);
  mask[2] = 1;
  w.LoadImagePairs(1, 0, &mask);
  EXPECT_EQ(w.GetPair(1, 2)->geometry.fInliers, 6);
}

TEST_F(WorkspaceTest, DeletingAnImageClearsItsPairsAndFreesItsSlot) {
  WriteImage("a", 8);
  WriteImage("b", 8);
  WriteImage("c", 8);
  WriteRecord("b", 8, "c", 8, 4);
  SfmWorkspace& w = Make();
  for (const char* n : {"a", "b", "c"}) Add(n);
  ImagePair* pair = w.GetPair(1, 2);
  ASSERT_EQ(pair->geometry.fInliers, 4);
  ImagePair* self = w.GetPair(1, 1);
  // The diagonal record gets its count by hand, so that the deletion has something to clear there
  // as well.
  self->geometry.fInliers = 9;
  w.DeleteImage(1, 1, -1);
  EXPECT_EQ(w.images[1]->name()[0], '\0');
  EXPECT_EQ(w.pairMatrix.Get(1, 2), pair);  // kept, without geometry
  EXPECT_EQ(pair->geometry.fInliers, 0);
  EXPECT_EQ(self->geometry.fInliers, 0);
  EXPECT_EQ(w.CountImages(), 2);
  w.DeleteImage(1, 1, -1);  // already free: nothing
  // Indices past the end and below zero are ignored in the same way.
  w.DeleteImage(7, 1, -1);
  w.DeleteImage(-1, 1, -1);
  // The freed slot is taken before a new one is appended, so the count stays at 3.
  EXPECT_EQ(Add("d"), 1);
  EXPECT_STREQ(w.images[1]->name(), "d");
  EXPECT_EQ(w.ImageCount(), 3);

  // A selection list ends at a negative entry; entries done become -1.
  int list[] = {0, -1, 2};
  w.DeleteSelection(1, list, 3);
  EXPECT_EQ(list[0], -1);
  EXPECT_EQ(w.images[0]->name()[0], '\0');
  EXPECT_STREQ(w.images[2]->name(), "c");
  int one[] = {2};
  w.DeleteSelection(1, one, 1);  // no terminator: the length stops it
  EXPECT_EQ(w.CountImages(), 1);
}

TEST_F(WorkspaceTest, ClearReturnsToTheConstructedState) {
  SfmWorkspace& w = Make();
  for (const char* n : {"a", "b", "c", "d"}) Add(n);
  w.GetPair(0, 2);
  w.GetPair(3, 3);
  ImagePair* permanent = w.PermanentPair();
  permanent->geometry.fInliers = 5;
  // From here on the state is made to differ from a new workspace in each point checked after
  // Clear: a second model, a control point and a fixed calibration.
  w.models.push_back(std::make_unique<SfmModel>(&w.images, &w.pairMatrix, &w.imageModelCount, &w.params));
  w.currentModel = 1;
  w.gcps.emplace_back();
  w.SetFixedCalibration("500 16 500 16");
  w.Clear();
  EXPECT_EQ(w.ImageCount(), 2);
  EXPECT_EQ(w.CountImages(), 0);
  EXPECT_EQ(w.models.size(), 1u);
  EXPECT_EQ(w.currentModel, 0);
  // The permanent record keeps its address and loses its geometry, while the other records are
  // deleted.
  EXPECT_EQ(w.PermanentPair(), permanent);
  EXPECT_EQ(permanent->geometry.fInliers, 0);
  EXPECT_EQ(w.pairMatrix.Get(0, 2), nullptr);
  EXPECT_EQ(w.pairMatrix.Get(3, 3), nullptr);
  EXPECT_EQ(w.pairMatrix.size(), 100);
  EXPECT_TRUE(w.gcps.empty());
  EXPECT_EQ(w.params.fixedCalibrationOn, 0);
  // This switch is 0 in a new workspace and 1 after Clear.
  EXPECT_EQ(w.viewOptions.viewSwitch15, 1);
  EXPECT_EQ(Add("e"), 0);
}

class ModelTest : public WorkspaceTest {
 protected:
  // Builds a model by hand from image indices, without a reconstruction. Make must have run, since
  // ws is used. The workspace owns the model, so the returned pointer dangles once that model is
  // deleted and may then only be overwritten.
  SfmModel* AddModel(const std::vector<int>& cameras) {
    SfmWorkspace& w = *ws;
    w.params.forceCompressedIndexing = 1;
    auto model = std::make_unique<SfmModel>(&w.images, &w.pairMatrix, &w.imageModelCount, &w.params);
    model->Reset();
    for (int i : cameras) model->AddCamera(i, true);
    // An emptied model has one slot, as DeletingModels checks at its end, so two slots stand for
    // one point.
    model->pointSlots = 2;  // has a point
    w.models.push_back(std::move(model));
    return w.models.back().get();
  }
};

TEST_F(ModelTest, DeletingModels) {
  SfmWorkspace& w = Make();
  w.models.clear();
  SfmModel* a = AddModel({0});
  SfmModel* b = AddModel({1});
  AddModel({0, 1});
  AddModel({});
  w.currentModel = 1;
  // With others set, the current model b is the one that stays. It moves to index 0, currentModel
  // follows it, and only image 1 is still counted as modelled.
  w.DeleteOneModel(1);
  ASSERT_EQ(w.models.size(), 1u);
  EXPECT_EQ(w.models[0].get(), b);
  EXPECT_EQ(w.currentModel, 0);
  EXPECT_EQ(w.imageModelCount, (std::vector<int32_t>{0, 1}));

  a = AddModel({0});
  AddModel({1});
  w.currentModel = 2;
  // Deletes the current model, the last of three, so the current index steps back from 2 to 1.
  w.DeleteOneModel(0);
  EXPECT_EQ(w.models.size(), 2u);
  EXPECT_EQ(w.currentModel, 1);
  EXPECT_EQ(w.models[1].get(), a);
  w.DeleteAllModels();
  // One empty model remains because CurrentModel reads models[currentModel] without a check.
  ASSERT_EQ(w.models.size(), 1u);
  EXPECT_EQ(w.currentModel, 0);
  EXPECT_TRUE(w.models[0]->cameraList.empty());
  EXPECT_EQ(w.models[0]->pointSlots, 1);
}

// A model is judged by the images no other model holds. With 31 registered images the two own
// images are too few and the model goes; with 30 they are enough. The third model shares its three
// cameras with the large one and goes in both cases.
TEST_F(ModelTest, SmallModelsGoByTheirOwnImages) {
  const struct {
    int registered;
    bool twoOwnSurvives;
  } cases[] = {{31, false}, {30, true}};
  for (const auto& c : cases) {
    SfmWorkspace& w = Make();
    for (int i = 0; i < 32; ++i) Add("m" + std::to_string(i), 1);
    w.models.clear();
    std::vector<int> big;
    // For 31 the large model gets images 0 to 28 and the small one 29 and 30; for 30 they are 0 to
    // 27, and 28 and 29.
    for (int i = 0; i < c.registered - 2; ++i) big.push_back(i);
    SfmModel* large = AddModel(big);
    SfmModel* twoOwn = AddModel({c.registered - 2, c.registered - 1});
    AddModel({0, 1, 2});  // every camera shared
    ClearLog();
    w.DeleteSmallModels();
    EXPECT_EQ(w.CountRegisteredImages(), c.twoOwnSurvives ? c.registered : c.registered - 2);
    ASSERT_EQ(w.models.size(), c.twoOwnSurvives ? 2u : 1u) << c.registered;
    EXPECT_EQ(w.models[0].get(), large);
    if (c.twoOwnSurvives) {
      EXPECT_EQ(w.models[1].get(), twoOwn);
    }
    // The text has to match the logged line letter for letter.
    EXPECT_NE(Log().find(c.twoOwnSurvives ? "NOTE: 1 small models are delted\r\n"
                                          : "NOTE: 2 small models are delted\r\n"),
              std::string::npos);
    EXPECT_EQ(w.models[0]->imageFlag.size(), 32u);
  }
}

}  // namespace
}  // namespace marovane
