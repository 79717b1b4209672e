/*
 * Checks the stages that turn feature rows into repeat distances and mirror axes: dropping chained
 * pairs, counting pairs on the photo and on the rectified image, searching for axes, and detecting
 * features on the rectified image. Most tests take the current analyzer of a RepetitionManager,
 * fill its images, labels or candidates by hand and call one stage, so a helper has to set what
 * that stage would otherwise get from the stage before it. The facade test runs detection,
 * interval search and axis search in that order on one analyzer. Tests that expect detection to
 * succeed keep a LibraryDetector alive for their whole length.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/matching/descriptor_dot_products.h"
#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/feature_clustering.h"
#include "marovane/rep/testing/analyzer_fixture.h"
#include "marovane/rep/testing/facade_fixtures.h"
#include "marovane/rep/testing/feature_rows.h"
#include "marovane/rep/testing/library_detector.h"
#include "marovane/features/testing/log_lines.h"

namespace marovane {
namespace {

// Parallel arrays: entry k is the pair of features l[k] and r[k] at distance d[k], so the three
// must be reordered and shortened together.
struct PairList {
  std::vector<float> d;
  std::vector<int> l, r;
};

// A long pair is expected to go when a third feature splits it and the two parts fit a common
// step. In the first case 90 joins features 0 and 2, 30 joins 0 and 1, 60 joins 1 and 2, and 60 is
// twice 30, so 90 is dropped. With 30 and 50 the nearest multiple is 60, 10 px off, and 80 stays.
TEST(IntervalCandidates, RemoveChainedPairs) {
  struct Case {
    const char* name;
    PairList in, out;
  } cases[] = {
      {"a sum of 30 and 60 through feature 1", {{90, 30, 60}, {0, 0, 1}, {2, 1, 2}}, {{30, 60}, {0, 1}, {1, 2}}},
      {"30 and 50: no multiple", {{80, 30, 50}, {0, 0, 1}, {2, 1, 2}}, {{30, 50, 80}, {0, 1, 0}, {1, 2, 2}}},
      {"half a step of 10 is within 6 px", {{35, 10, 25}, {0, 0, 1}, {2, 1, 2}}, {{10, 25}, {0, 1}, {1, 2}}},
      {"no middle pair", {{90, 30, 60}, {0, 0, 3}, {2, 1, 2}}, {{30, 60, 90}, {0, 3, 0}, {1, 2, 2}}},
      {"half way: the middle pair sorted before", {{80, 40, 39.95f}, {0, 0, 1}, {2, 1, 2}}, {{39.95f, 40}, {1, 0}, {2, 1}}},
      {"half way: the middle pair sorted after", {{80, 40, 40.05f}, {0, 0, 1}, {2, 1, 2}},
       {{40, 40.05f, 80}, {0, 1, 0}, {1, 2, 2}}},
      {"equal distances keep their order", {{50, 20, 50}, {4, 5, 6}, {7, 8, 9}}, {{20, 50, 50}, {5, 4, 6}, {8, 7, 9}}},
  };
  // The call edits the three vectors in place, hence the non-const reference. Expected outputs are
  // sorted by rising distance with l and r moved along, and equal distances stay in input order.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveChainedPairs(c.in.d, c.in.l, c.in.r);
    EXPECT_EQ(c.in.d, c.out.d);
    EXPECT_EQ(c.in.l, c.out.l);
    EXPECT_EQ(c.in.r, c.out.r);
  }
}

// Few strong bins: unlike its own mirror image, and no edge direction
// dominates.
std::vector<uint8_t> SparseDescriptor(uint32_t seed) {
  // Tries seed after seed until a descriptor meets both conditions, so a given start seed leads to
  // the same result. Repeated draws hit the same bin, which leaves fewer than eight bins set.
  for (;; ++seed) {
    platform::SeedRand15(seed);
    std::vector<uint8_t> d(128, 0);
    for (int k = 0; k < 8; ++k) d[platform::Rand15() % 128] = 180;
    std::vector<uint8_t> m(128);
    MirrorDescriptorsHorizontally(1, d.data(), m.data());
    if (DescriptorDotProduct(d.data(), m.data()) == 0 && !DescriptorDominantBin26(d.data())) return d;
  }
}

// Photo features of one cluster on one line (the rectification is the
// identity): a pair counts when it joins nearest neighbours or spans more
// than 2.5 times the nearest distance of both its features.
TEST(IntervalCandidates, PhotoPairsNearestOrFarApart) {
  // One row of features at the given x positions; count is the number of pairs expected in the
  // histogram bin for distance.
  struct Case {
    std::vector<float> xs;
    int distance, count;
  };
  const Case cases[] = {
      {{100, 180, 260}, 80, 2},
      {{100, 180, 260}, 160, 0},  // twice the nearest: a multiple, not counted
      {{100, 180, 400, 480}, 220, 1},
      {{100, 180, 400, 480}, 300, 2},
      // 100 and 300 lie 100 and 40 from their nearest: 200 and 240 are
      // within 2.5 times the first's; 300 and 340 beyond both.
      {{0, 100, 300, 340}, 200, 0},
      {{0, 100, 300, 340}, 240, 0},
      {{0, 100, 300, 340}, 300, 1},
  };
  for (const Case& c : cases) {
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    std::vector<FeatureRow> rows;
    // The same descriptor for each feature makes them all match one another, so only the spacing
    // decides which pairs count.
    for (float x : c.xs) rows.push_back({x, 100, 2, 0, RandomDescriptor(3)});
    SetFeatures(*a.original_image, 640, 480, rows);
    a.photo_labels.assign(rows.size(), 0);
    a.vanishing_points.assign(2, Vec3f{0, 0, 1});
    a.ComputePhotoRepetition();
    // The histogram has one bin per pixel of the image width, 640 here, so a distance in pixels is
    // its own index.
    ASSERT_EQ(a.photo_interval_histogram.size(), 640u);
    EXPECT_EQ(a.photo_interval_histogram[static_cast<size_t>(c.distance)], c.count) << c.xs.size() << " " << c.distance;
    EXPECT_FALSE(a.photo_intervals.empty());
  }
}

// Eight pairs 80 apart, each in a row of its own, then more pairs of
// another distance: a later candidate needs six pairs and more than 0.45
// of the first interval.
TEST(IntervalCandidates, LaterCandidatesNeedSixPairsAndNearHalfTheFirstInterval) {
  struct Case {
    int count;
    float distance;
    bool kept;
    const char* remark;
  };
  // With a first interval of 80 the limit is 0.45 x 80 = 36: 50 passes with six pairs but not with
  // five, and 25 fails even with six.
  const Case cases[] = {
      {5, 50, false, ""}, {6, 50, true, "NOTE: repetition interval decreased"}, {6, 25, false, "[X]"}};
  for (const Case& c : cases) {
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    std::vector<FeatureRow> rows;
    float y = 20;
    for (int i = 0; i < 8 + c.count; ++i, y += 20) {
      const float d = i < 8 ? 80 : c.distance;
      // The two features of a row get different descriptors, and these repeat in the other rows.
      // Pairs across rows would match too, so the row labels below have to keep them apart.
      rows.push_back({100, y, 2, 1.5707964f, RandomDescriptor(3)});
      rows.push_back({100 + d, y, 2, 1.5707964f, RandomDescriptor(4)});
    }
    SetFeatures(*a.rectified_image, 800, 600, rows);
    a.row_labels.resize(rows.size());
    // Features 0 and 1 get label 0, features 2 and 3 label 1, and so on: one label for each pair.
    for (size_t i = 0; i < rows.size(); ++i) a.row_labels[i] = static_cast<int>(i / 2);
    LogLines log;
    a.ComputeRectifiedRepetition();
    ASSERT_EQ(a.interval_candidates.size(), c.kept ? 2u : 1u) << c.count << " " << c.distance;
    EXPECT_NEAR(a.interval_candidates[0].interval, 80, 1e-3);
    EXPECT_EQ(a.interval_candidates[0].support, 8);
    if (c.kept) {
      EXPECT_NEAR(a.interval_candidates[1].interval, c.distance, 1e-3);
    }
    EXPECT_TRUE(log.Has(c.remark)) << log.text();
  }
}


// Mirror pairs on rows of their own: pairs[k] pairs about axis axes[k].
void MirrorPairs(RepetitionAnalyzer& a, const std::vector<std::pair<float, int>>& axes) {
  std::vector<FeatureRow> rows;
  float y = 40;
  uint32_t seed = 50;
  for (const auto& axis : axes) {
    for (int p = 0; p < axis.second; ++p) {
      const std::vector<uint8_t> d = SparseDescriptor(seed);
      // Each pair starts its seed search 100 further on, so that different pairs get different
      // descriptors and match only within themselves.
      seed += 100;
      std::vector<uint8_t> m(128);
      MirrorDescriptorsHorizontally(1, d.data(), m.data());
      // The features lie 20 px either side of the axis, which is the width of 40 that the first
      // axis test expects.
      rows.push_back({axis.first - 20, y, 2, 1.5707964f, d});
      rows.push_back({axis.first + 20, y, 2, 1.5707964f, m});
      y += 10;
    }
  }
  SetFeatures(*a.rectified_image, 400, 300, rows);
  a.row_labels.assign(rows.size(), 0);
  // The axis search returns nothing without an interval candidate, so one is supplied here. Its 80
  // px is also the unit for the spacing between axes.
  a.interval_candidates.resize(1);
  a.interval_candidates[0].interval = 80;
}

// Three pairs are enough when no axis is stronger, but the same axis is dropped once another has
// five. Axes of four pairs survive beside one of five.
TEST(SymmetryAxes, AnAxisOfThreePairsSurvivesOnlyFirst) {
  {
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    MirrorPairs(a, {{100, 3}});
    LogLines log;
    a.ComputeSymmetryAxes();
    ASSERT_EQ(a.symmetry_axes.size(), 1u);
    EXPECT_NEAR(a.symmetry_axes[0].x, 100, 1e-4);
    EXPECT_EQ(a.symmetry_axes[0].pair_count, 3);
    EXPECT_FLOAT_EQ(a.symmetry_axes[0].width, 40);
    EXPECT_EQ(log.Count("Compute Symmetry [t=3, 3]..."), 2);
    EXPECT_TRUE(log.Has("Use smaller threshold for symmetry"));
  }
  {
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    MirrorPairs(a, {{100, 3}, {300, 5}});
    a.ComputeSymmetryAxes();
    ASSERT_EQ(a.symmetry_axes.size(), 1u);
    EXPECT_NEAR(a.symmetry_axes[0].x, 300, 1e-4);
  }
  {
    // Axes 0.4 intervals apart merge; the stronger stays.
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    // 132 - 100 = 32 px is 0.4 of the interval 80, so these two merge. 250 is 118 px from 132,
    // about 1.5 intervals, and stays.
    MirrorPairs(a, {{100, 4}, {132, 5}, {250, 4}});
    LogLines log;
    a.ComputeSymmetryAxes();
    // Fewer than 20 axes: the search is repeated with the lower threshold.
    EXPECT_EQ(log.Count("Compute Symmetry [t=3, 3]..."), 2);
    ASSERT_EQ(a.symmetry_axes.size(), 2u);
    EXPECT_NEAR(a.symmetry_axes[0].x, 132, 1e-4);
    EXPECT_NEAR(a.symmetry_axes[1].x, 250, 1e-4);
  }
  {
    // No axis within 20 pixels of the image's side.
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    MirrorPairs(a, {{15, 4}, {60, 4}});
    a.ComputeSymmetryAxes();
    ASSERT_EQ(a.symmetry_axes.size(), 1u);
    EXPECT_NEAR(a.symmetry_axes[0].x, 60, 1e-4);
  }
  {
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    a.ComputeSymmetryAxes();  // no candidates: nothing
    EXPECT_TRUE(a.symmetry_axes.empty());
  }
}

// The rectified image is the photo itself.
void SetRectified(RepetitionAnalyzer& a, const facade::Photo& p) {
  a.rectified_image->CopyPixels(p.width, p.height, 24, p.rgb.data());
  a.rectified_image->SetSize(p.width, p.height);
}

facade::Photo Crop(const facade::Grey& g, int width, int height) {
  facade::Photo p;
  p.width = width;
  p.height = height;
  for (int y = 0; y < height; ++y) {
    // The modulo repeats the wall when the crop is larger than it, and each grey value is written
    // three times to give 24-bit pixels.
    for (int x = 0; x < width; ++x) p.rgb.insert(p.rgb.end(), 3, g.at(x % g.width, y % g.height));
  }
  return p;
}

TEST(RectifiedFeatures, FirstOctaveByImageSize) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  const facade::Grey wall = facade::MakeFacade();
  struct Case {
    // A width of 300 is still upsampled and 301 is not, unless force is set.
    int width, height, force, upsampled;
  } cases[] = {{300, 400, 0, 1}, {301, 400, 0, 0}, {301, 400, 1, 1}};
  std::vector<int> counts;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", force " << c.force);
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    SetRectified(a, Crop(wall, c.width, c.height));
    LogLines log;
    ASSERT_TRUE(a.DetectRectifiedFeatures(c.force));
    EXPECT_EQ(a.upsampled, c.upsampled);
    EXPECT_TRUE(log.Has("#sift:\t"));
    const FeatureData& f = *a.rectified_image;
    ASSERT_GT(f.count, 0);
    EXPECT_FLOAT_EQ((*f.locations)[0][4], 1.5707964f);
    EXPECT_EQ(a.row_labels.size(), static_cast<size_t>(f.count));
    EXPECT_EQ(a.merged_column_labels.size(), static_cast<size_t>(f.count));
    // Stored in case order: entries 1 and 2 come from the same 301 x 400 crop and differ only in
    // force, which makes them comparable below.
    counts.push_back(f.count);
  }
  // Upsampling (first octave -1) finds the finer features too.
  EXPECT_GT(counts[2], counts[1]);
}

TEST(RectifiedFeatures, FacadeIntervalAndAxes) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  const facade::Grey wall = facade::MakeFacade();
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  SetRectified(a, Crop(wall, wall.width, wall.height));
  LogLines log;
  ASSERT_TRUE(a.DetectRectifiedFeatures(0));
  EXPECT_TRUE(log.Has("Filtering small intervals [30]..."));  // 0.9 x min(400, 33)
  a.ComputeRectifiedRepetition();
  ASSERT_FALSE(a.interval_candidates.empty());
  EXPECT_NEAR(a.interval_candidates[0].interval, 80, 2);
  EXPECT_GE(a.interval_candidates[0].support, 6);
  a.ComputeSymmetryAxes();
  ASSERT_GE(a.symmetry_axes.size(), 8u);
  for (const SymmetryAxis& axis : a.symmetry_axes) {
    // The signed distance to the nearest multiple of 40, half the interval of 80. An axis at 119
    // gives floor(2.975 + 0.5) = 3, so off = 119 - 120 = -1.
    const double off = axis.x - 40 * std::floor(axis.x / 40 + 0.5);
    EXPECT_NEAR(off, 0, 2) << "axis at " << axis.x;
  }
}

TEST(RectifiedFeatures, AFlatImageGivesNoFeaturesAndOneError) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  SetRectified(a, FlatPhoto(400, 300));
  LogLines log;
  EXPECT_FALSE(a.DetectRectifiedFeatures(0));
  EXPECT_EQ(log.Count("ERROR: "), 1);
  EXPECT_EQ(a.rectified_image->count, 0);
  EXPECT_TRUE(a.row_labels.empty());
}

TEST(RectifiedFeatures, WithoutADetectorTheModeStays) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  SetRectified(a, FlatPhoto(400, 300));
  DetectionMode = 1;
  LogLines log;
  EXPECT_FALSE(a.DetectRectifiedFeatures(0));
  EXPECT_FALSE(a.UploadRectifiedImage());
  EXPECT_EQ(log.Count("ERROR: no feature detector"), 2);
  EXPECT_EQ(DetectionMode, 1);
  EXPECT_EQ(a.rectified_image->count, 0);
}

// Runs the detector on one image before and after a full analysis and asks for identical results,
// so detection inside the analysis may not leave changed arguments behind.
TEST(RectifiedFeatures, LaterDetectionsUseTheConfiguredArguments) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  const facade::Grey wall = facade::MakeFacade();
  ByteMatrix grey;
  ASSERT_TRUE(grey.Reallocate(wall.width, wall.height));
  std::copy(wall.pixels.begin(), wall.pixels.end(), grey.data);
  FeatureData before, after;
  ASSERT_TRUE(RunGpuDetector(grey, before, nullptr));
  AnalyzerFixture f;
  ASSERT_TRUE(f.Open(facade::MakeWarpedFacade(wall, 1024, 768).photo, "fach", 0));
  platform::SeedRand15(1);
  f.analyzer.RunAnalysis();
  // Shows that the analysis got as far as detecting rectified features; otherwise the comparison
  // below would prove nothing.
  ASSERT_GT(f.analyzer.rectified_image->count, 0);
  ASSERT_TRUE(RunGpuDetector(grey, after, nullptr));
  ASSERT_EQ(after.count, before.count);
  for (int i = 0; i < before.count; ++i) {
    for (int k = 0; k < 5; ++k) ASSERT_EQ((*after.locations)[i][k], (*before.locations)[i][k]) << i << ", " << k;
  }
}

}  // namespace
}  // namespace marovane
