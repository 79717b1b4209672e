#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "marovane/features/base/task.h"
#include "marovane/sfm/workspace/workspace_test_support.h"
#include "platform/random.h"

namespace marovane {
namespace {

using workspacetest::QuietLog;
using workspacetest::WorkspaceTest;
using Pairs = std::vector<std::pair<int, int>>;

Pairs Zip(const std::vector<int>& a, const std::vector<int>& b) {
  Pairs out;
  for (size_t k = 0; k < a.size(); ++k) out.emplace_back(a[k], b[k]);
  return out;
}

class MatchPipeline : public WorkspaceTest {
 protected:
  void WriteText(const std::string& name, const std::string& text) {
    std::ofstream out(folder / name, std::ios::binary);
    out << text;
  }
  // Images 0 .. n-1 named by names (slot order), each with features.
  SfmWorkspace& Collection(const std::vector<std::string>& names, int features = 40) {
    SfmWorkspace& w = Make();
    for (const std::string& name : names) Add(name, features);
    return w;
  }
  // Images whose features all carry the same distinct descriptors, so that
  // every pair matches them all.
  SfmWorkspace& Matchable(const std::vector<std::string>& names, int features) {
    SfmWorkspace& w = Make();
    for (const std::string& name : names) {
      const std::string path = WriteImage(name, 1);
      FeatureData f;
      EXPECT_TRUE(f.Resize(features, 5, 128));
      uint32_t x = 12345;
      for (int i = 0; i < features; ++i) {
        const float row[5] = {static_cast<float>(i % 30), static_cast<float>(i / 30), 0, 2, 0};
        std::memcpy((*f.locations)[i], row, sizeof row);
        for (int k = 0; k < 128; ++k) {
          x = x * 214013 + 2531011;
          (*f.descriptors)[i][k] = static_cast<uint8_t>((x >> 16) % 78);
        }
      }
      EXPECT_EQ(f.WriteSIFTB((folder / (name + ".sift")).c_str()), 0);
      QuietLog quiet;
      w.AddImage(path.c_str(), nullptr, 1);
    }
    return w;
  }
  Pairs Generated(SfmWorkspace& w) {
    std::vector<int> a, b;
    w.GeneratePairs(a, b);
    return Zip(a, b);
  }
};

TEST_F(MatchPipeline, GeneratesAllMissingPairsBySecondThenFirstIndex) {
  SfmWorkspace& w = Collection({"a", "b", "c"});
  ClearLog();
  EXPECT_EQ(Generated(w), (Pairs{{0, 1}, {0, 2}, {1, 2}}));
  EXPECT_NE(Log().find("3 pairs to compute match\r\n"), std::string::npos);
  // A pair that holds putative matches is not generated again.
  w.GetPair(0, 2)->putativeCount = 30;
  w.GetPair(1, 2)->geometry.fInliers = -1;
  EXPECT_EQ(Generated(w), (Pairs{{0, 1}}));
}

TEST_F(MatchPipeline, GpsFilterSkipsFarPairsButNeverImagesWithoutPosition) {
  SfmWorkspace& w = Collection({"a", "b", "c"});
  w.params.gpsThreshold = 1000;
  w.images[0]->latitude = 47.0;
  w.images[0]->longitude = 8.0;
  w.images[1]->latitude = 47.045;  // about 5 km north
  w.images[1]->longitude = 8.0;
  ClearLog();
  EXPECT_EQ(Generated(w), (Pairs{{0, 2}, {1, 2}}));
  EXPECT_NE(Log().find("1 were filtered by GPS location\r\n"), std::string::npos);
}

TEST_F(MatchPipeline, SequenceModeUsesNameRanksOnce) {
  SfmWorkspace& w = Collection({"12", "10", "13", "11"});
  w.params.sequenceRange = 2;
  // Ranks: 12 -> 2, 10 -> 0, 13 -> 3, 11 -> 1; 10 and 13 are 3 apart.
  EXPECT_EQ(Generated(w), (Pairs{{0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3}}));
  EXPECT_EQ(w.params.sequenceRange, 0);
  EXPECT_EQ(Generated(w).size(), 6u);
}

TEST_F(MatchPipeline, PairListResolvesNamesInItsFolderAndDropsDuplicates) {
  SfmWorkspace& w = Collection({"a", "b", "c"});
  w.GetPair(0, 2)->putativeCount = 40;
  WriteText("list.txt", "a.jpg b.jpg\r\nb.jpg a.jpg\nc.jpg a.jpg\nb.jpg missing.jpg\nc.jpg b.jpg\n");
  std::vector<int> a, b;
  ClearLog();
  // Named by its absolute path; the names inside are relative to its folder.
  EXPECT_EQ(w.ReadPairList((folder / "list.txt").c_str(), a, b), 2);
  EXPECT_EQ(Zip(a, b), (Pairs{{0, 1}, {1, 2}}));
  const std::string log = Log();
  EXPECT_NE(log.find("# duplicates removed:\t1\r\n"), std::string::npos);
  EXPECT_NE(log.find("1 pairs are skipped\r\n"), std::string::npos);
  EXPECT_EQ(w.currentFolder, folder / "");
  EXPECT_EQ(w.ReadPairList((folder / "none.txt").c_str(), a, b), 0);
  EXPECT_TRUE(a.empty());
}

TEST_F(MatchPipeline, ImportRefusesBadCountsAndStoresGoodRecordsLowImageFirst) {
  struct Case {
    const char* name;
    std::string text;
    int putative01;  // putative count of pair (0, 1) afterwards
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"negative count", "# comment\nb.jpg a.jpg -1\n", 0, "Something is wrong with the file\r\n"},
      {"count beyond the file", "a.jpg b.jpg 2000000000\n1 2\n", 0, "Something is wrong with the file\r\n"},
      {"too few indices", "a.jpg b.jpg 3\n1 2 3 4 5\n", 0, "Something is wrong with the file\r\n"},
      {"index out of range", "a.jpg b.jpg 1\n40 0\n", 0, "ERROR: indices out of range\r\n"},
      {"swapped names", "# c1\n# c2\nb.jpg a.jpg 2\n5 6 7 8\n", 2, "001 and 000: 2 matches\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SfmWorkspace& w = Collection({"a", "b"});
    WriteText("m.txt", c.text);
    ClearLog();
    w.ImportFeatureMatches((folder / "m.txt").c_str());
    EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
    ImagePair* pair = w.GetPair(0, 1);
    ASSERT_EQ(pair->putativeCount, c.putative01);
    if (c.putative01 == 2) {
      // Row 0 holds image 0's features (the second half of the record).
      EXPECT_EQ(pair->putative[0][0], 7);
      EXPECT_EQ(pair->putative[0][1], 8);
      EXPECT_EQ(pair->putative[1][0], 5);
      // Saved to the match files: a fresh workspace reads them back.
      ws.reset();
      SfmWorkspace& again = Collection({"a", "b"});
      EXPECT_EQ(again.GetPair(0, 1)->putativeCount, 2);
    }
  }
}

TEST_F(MatchPipeline, OnlyPairsWithMoreThan24PutativeMatchesAreVerified) {
  SfmWorkspace& w = Collection({"a", "b", "c"});
  w.params.multiThreadedMatching = 0;
  auto matches = [](int n) {
    std::string s = std::to_string(n) + "\n";
    for (int k = 0; k < n; ++k) s += std::to_string(k) + " ";
    for (int k = 0; k < n; ++k) s += std::to_string(k) + " ";
    return s + "\n";
  };
  WriteText("m.txt", "a.jpg b.jpg " + matches(24) + "a.jpg c.jpg " + matches(25));
  platform::SeedRand15(17);
  const int next = platform::Rand15();
  platform::SeedRand15(17);
  {
    QuietLog quiet;
    w.ImportFeatureMatches((folder / "m.txt").c_str());
    EXPECT_EQ(w.ComputeMissingFMatrices(), 1);
  }
  EXPECT_EQ(w.GetPair(0, 1)->geometry.fInliers, 0);
  EXPECT_NE(w.GetPair(0, 2)->geometry.fInliers, 0);  // verified or failed
  // The pair drew from its own seed on this thread; the caller's sequence
  // goes on where it stood, as when the pair was verified in an earlier run.
  EXPECT_EQ(platform::Rand15(), next);
}

TEST_F(MatchPipeline, StrongPairsKeepTheBestPartnersWithEarlierOnTies) {
  SfmWorkspace& w = Collection({"a", "b", "c", "d", "e"});
  w.params.strongPairCount = 2;
  w.params.pairInlierMin = 16;
  // Image 0's partners: 1 -> 50, 2 -> 80, 3 -> 50, 4 -> 10 (below the minimum).
  w.GetPair(0, 1)->geometry.fInliers = 50;
  w.GetPair(0, 2)->geometry.fInliers = 80;
  w.GetPair(0, 3)->geometry.fInliers = 50;
  w.GetPair(0, 4)->geometry.fInliers = 10;
  w.GetPair(3, 4)->strongPair = 1;
  w.MarkStrongPairs();
  EXPECT_EQ(w.GetPair(0, 2)->strongPair, 1);
  EXPECT_EQ(w.GetPair(0, 1)->strongPair, 1);
  // Image 3's best partner is 0, so the pair is marked from its side.
  EXPECT_EQ(w.GetPair(0, 3)->strongPair, 1);
  EXPECT_EQ(w.GetPair(0, 4)->strongPair, 0);
  EXPECT_EQ(w.GetPair(3, 4)->strongPair, 0);
  w.params.strongPairCount = 1;
  w.MarkStrongPairs();
  EXPECT_EQ(w.GetPair(0, 1)->strongPair, 1);  // image 1's only partner
  EXPECT_EQ(w.GetPair(0, 2)->strongPair, 1);
  EXPECT_EQ(w.GetPair(0, 3)->strongPair, 1);  // image 3's only partner
  w.GetPair(1, 3)->geometry.fInliers = 60;
  w.MarkStrongPairs();
  EXPECT_EQ(w.GetPair(0, 3)->strongPair, 0);  // 0 prefers 2, 3 prefers 1
}

TEST_F(MatchPipeline, MatchingStoresPutativeMatchesAndAbortStopsAfterOnePair) {
  SfmWorkspace& w = Matchable({"a", "b", "c"}, 60);
  w.params.multiThreadedMatching = 0;
  {
    QuietLog quiet;
    TaskAbortRequested = 1;
    EXPECT_EQ(w.MatchPairs(nullptr), 1);
    TaskAbortRequested = 0;
  }
  for (BasicImage* image : w.images) EXPECT_EQ(image->descriptors, nullptr);
  EXPECT_EQ(w.GetPair(0, 2)->putativeCount, 0);
  const int first = w.GetPair(0, 1)->putativeCount;
  EXPECT_GT(first, 0);
  // The rest on the next run, through the whole driver, with the saved
  // matches read back by a fresh workspace.
  {
    QuietLog quiet;
    EXPECT_GE(w.ComputeMissingMatches(nullptr), 2);
  }
  EXPECT_NE(w.GetPair(1, 2)->geometry.fInliers, 0);  // verified or failed
  ws.reset();
  SfmWorkspace& again = Matchable({"a", "b", "c"}, 60);
  EXPECT_EQ(again.GetPair(0, 1)->putativeCount, first);
  EXPECT_EQ(again.GetPair(1, 2)->putativeCount, first);
}

}  // namespace
}  // namespace marovane
