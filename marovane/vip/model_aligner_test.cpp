/*
 * Checks the aligner on synthetic models whose true similarity is known. The scene helper adds
 * twins, VIPs seen in both models, and unrelated VIPs, so the number of matches follows from the
 * counts added. Most tests run MatchModels or MatchVIPs and then compare lists, similarity and log
 * text; some write flags, stages or the similarity by hand to test one later step alone. The log
 * also serves as evidence of which steps ran.
 */
#include "marovane/vip/model_aligner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <set>
#include <vector>

#include "marovane/features/geometry/rotation_helpers.h"
#include "marovane/vip/testing/vip_align_fixture.h"
#include "marovane/vip/testing/vip_test_scene.h"

namespace marovane {
namespace {

class ModelAlignerTest : public ::testing::Test {
 protected:
  // Declared before the aligner, so it is capturing when the aligner is built and outlives it.
  LogLines log;
  ModelAligner aligner;
};

void ExpectSimilarityNear(const Similarity3D& got, const Similarity3D& want, double tolerance) {
  EXPECT_NEAR(got.s, want.s, tolerance);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(got.R[i], want.R[i], tolerance) << i;
  // Translation gets ten times the tolerance of scale and rotation: 1e-4 for those means 1e-3
  // here.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got.t[i], want.t[i], 10 * tolerance) << i;
}

// Two A images and two B images; 30 % of the VIPs have no twin.
void FillTwoByTwo(VipAlignScene& scene, int twinsPerPair) {
  for (int k = 0; k < 2; ++k) {
    scene.AddImage(0);
    scene.AddImage(1);
  }
  for (int ia = 0; ia < 2; ++ia)
    for (int ib = 0; ib < 2; ++ib)
      for (int k = 0; k < twinsPerPair; ++k) scene.AddTwin(ia, ib);
  // Whole-number arithmetic: 8 twins per pair give 96 / 10 = 9 and then 4 unrelated VIPs per
  // model, spread in turn over its two images.
  const int unrelated = twinsPerPair * 4 * 3 / 10 / 2;
  for (int k = 0; k < unrelated; ++k) {
    scene.AddUnrelated(0, k % 2);
    scene.AddUnrelated(1, k % 2);
  }
}

TEST_F(ModelAlignerTest, MatchModelsRecoversTheSimilarityAndEndsAtTheFinalStage) {
  VipAlignScene scene(aligner, 1.7, 20);
  FillTwoByTwo(scene, 8);
  aligner.MatchModels(0);
  // Two by two images with 8 twins each make 32.
  ASSERT_EQ(aligner.matches.size(), 32u) << "every twin, no unrelated VIP";
  ExpectSimilarityNear(aligner.similarity, scene.truth, 1e-4);
  EXPECT_EQ(aligner.inliers.size(), 32u);
  EXPECT_EQ(aligner.stages, std::vector<int>(32, kStageFinal));
  EXPECT_EQ(aligner.flags, std::vector<int>(32, 1));
  ASSERT_EQ(aligner.image_pairs.size(), 32u);
  for (size_t k = 0; k < aligner.matches.size(); ++k) {
    const auto& pair = aligner.image_pairs[k];
    const Image3D* a = scene.A(pair.first);
    const Image3D* b = scene.B(pair.second);
    // The pointer must lie inside the VIP array of the image that image_pairs names, which shows
    // that the two lists run in step.
    EXPECT_TRUE(aligner.matches[k].a >= a->vips.data() && aligner.matches[k].a < a->vips.data() + a->vips.size());
    EXPECT_TRUE(aligner.matches[k].b >= b->vips.data() && aligner.matches[k].b < b->vips.data() + b->vips.size());
  }
  EXPECT_EQ(aligner.display_stage, 3);
  ASSERT_EQ(aligner.patch_matches.count(), 32);
  EXPECT_EQ(aligner.patch_matches.prepare, 1);
  EXPECT_EQ(aligner.patch_matches.sides[1].images[0], scene.B(aligner.image_pairs[0].second));
  // The group image is the photograph itself here, as group 0 stands for it.
  EXPECT_EQ(aligner.patch_matches.sides[0].group_images[0], scene.A(aligner.image_pairs[0].first));
  EXPECT_TRUE(log.Has("Total number of matches is 32\r\n"));
  EXPECT_TRUE(log.Has("[32], S = 1.700,"));
  EXPECT_TRUE(log.Has("Matching time is ("));
  // A scale of 1.7 is far from identity, so the translation step must not run.
  EXPECT_FALSE(log.Has("Simple Translation"));
  std::string title;
  aligner.GetStageTitle(&title);
  EXPECT_EQ(title, "VIP Match - Final Inliers");
}

TEST_F(ModelAlignerTest, ModesMatchOnlyWhenThereIsNothingToRefit) {
  VipAlignScene scene(aligner, 1.3, 10);
  FillTwoByTwo(scene, 5);
  struct Case {
    int mode;
    bool matchesFirst;
  } cases[] = {{1, true}, {1, false}, {2, false}, {0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.matchesFirst ? " after a reset" : ""));
    if (c.matchesFirst && c.mode != 0) aligner.ResetMatches();
    log.Reset();
    aligner.MatchModels(c.mode);
    // The log shows whether a matching run took place; the list sizes cannot, since they are 20
    // either way. A mode 0 that failed to clear first would give 40.
    EXPECT_EQ(log.Has("Total number of matches is 20"), c.matchesFirst);
    EXPECT_EQ(log.Has("Plane Stat"), c.matchesFirst);
    EXPECT_EQ(aligner.matches.size(), 20u);
    EXPECT_EQ(aligner.inliers.size(), 20u);
  }
}

TEST_F(ModelAlignerTest, GuidedModeWithoutInliersRefitsOnlyTheTranslation) {
  VipAlignScene scene(aligner, 1.4, 25);
  FillTwoByTwo(scene, 6);
  // Matching without a fit leaves the inliers empty, the state in which mode -1 must neither match
  // plainly nor search again.
  aligner.MatchVIPs();
  ASSERT_EQ(aligner.matches.size(), 24u);
  const std::vector<VIPPair> before = aligner.matches;
  // A scale and rotation a little off the truth: kept as they are.
  Similarity3D given = scene.truth;
  given.s = 1.45;
  // Only the translation is to be found, so it starts at zero.
  for (double& t : given.t) t = 0;
  aligner.similarity = given;
  log.Reset();
  aligner.MatchModels(-1);
  EXPECT_FALSE(log.Has("pmatches")) << "no matcher ran";
  ASSERT_EQ(aligner.matches.size(), before.size()) << "no rematch";
  for (size_t k = 0; k < before.size(); ++k) EXPECT_EQ(aligner.matches[k].a, before[k].a);
  // Compared exactly: the scale is carried over, not fitted again, so not even a rounding
  // difference is allowed.
  EXPECT_EQ(aligner.similarity.s, 1.45);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(aligner.similarity.R[i], given.R[i]);
  EXPECT_GT(aligner.inliers.size(), 0u);

  // With inliers the guided mode matches again under the similarity.
  aligner.MatchModels(0);
  // The full run has replaced the given similarity by a fitted one and filled the inliers, so the
  // next guided call takes the rematching branch.
  const size_t fresh = aligner.matches.size();
  log.Reset();
  aligner.MatchModels(-1);
  EXPECT_FALSE(log.Has("Total number of matches")) << "the guided matcher logs no total";
  EXPECT_TRUE(log.Has("pmatches"));
  EXPECT_EQ(aligner.matches.size(), fresh);
  ExpectSimilarityNear(aligner.similarity, scene.truth, 1e-3);
}

// Image pairs are matched in parallel; matches and log come out in pair
// order whatever the number of threads.
TEST_F(ModelAlignerTest, ThreadedPairMatchingKeepsThePairOrder) {
  struct Result {
    std::vector<std::pair<int, int>> images;
    // Positions of the A VIPs within their images, one per match.
    std::vector<std::ptrdiff_t> a;
    std::string log;
  };
  auto run = [](const char* threads) {
    // Has to be set before the matching runs; the last argument overwrites a value left by the
    // previous run.
    setenv("MAROVANE_THREADS", threads, 1);
    LogLines log;
    ModelAligner local;
    // Both runs pass the same arguments, so that they work on equal scenes and differ in the
    // thread count alone.
    VipAlignScene scene(local, 1.2, 8, 11);
    for (int k = 0; k < 4; ++k) {
      scene.AddImage(0);
      scene.AddImage(1);
    }
    for (int ia = 0; ia < 4; ++ia)
      for (int ib = 0; ib < 4; ++ib)
        for (int k = 0; k < 20; ++k) scene.AddTwin(ia, ib);
    local.MatchVIPs();
    // Elapsed times aside.
    Result result{local.image_pairs, {}, std::regex_replace(log.text(), std::regex("[0-9.]+ sec"), "sec")};
    // VIP indices within their images: the runs build separate models.
    for (size_t k = 0; k < local.matches.size(); ++k)
      result.a.push_back(local.matches[k].a - scene.A(local.image_pairs[k].first)->vips.data());
    return result;
  };
  const Result one = run("1"), many = run("6");
  // The variable belongs to the whole process and would otherwise carry over into later tests.
  unsetenv("MAROVANE_THREADS");
  // 4 by 4 image pairs with 20 twins each.
  ASSERT_EQ(one.images.size(), 320u);
  EXPECT_EQ(many.images, one.images);
  EXPECT_EQ(many.a, one.a);
  // Compared as a boolean so that a failure does not print both long logs.
  EXPECT_TRUE(many.log == one.log);
  // Pairs sort by A image and then by B image, the order of the nested loops in the matcher.
  EXPECT_TRUE(std::is_sorted(one.images.begin(), one.images.end()));
}

TEST_F(ModelAlignerTest, ExcludedImagesGiveNoMatch) {
  struct Case {
    int model, image;
  } cases[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "model " << c.model << " image " << c.image);
    ModelAligner local;
    VipAlignScene scene(local, 1.2, 5);
    FillTwoByTwo(scene, 3);
    local.models[c.model].images[c.image]->excluded = 1;
    // Leaving out one image of four removes two of the four pairs; the other two give 3 matches
    // each.
    EXPECT_EQ(local.MatchVIPs(), 6);
    for (const auto& pair : local.image_pairs) EXPECT_NE(c.model == 0 ? pair.first : pair.second, c.image);
  }
}

TEST_F(ModelAlignerTest, TheSmallerSetQueriesAndATieQueriesWithA) {
  // Two twins whose B VIPs stand in the other order: the matches come in
  // the order of the querying side. One more VIP in A makes B query.
  for (int extra : {0, 1, -1}) {
    SCOPED_TRACE(extra);
    ModelAligner local;
    VipAlignScene scene(local, 1.2, 5);
    scene.AddImage(0);
    scene.AddImage(1);
    scene.AddTwin(0, 0);
    scene.AddTwin(0, 0);
    Image3D& b = *scene.B(0);
    // VIPs and their 128-byte descriptors are swapped together; swapping one alone would attach
    // the descriptors to the wrong VIPs.
    std::swap(b.vips[0], b.vips[1]);
    std::swap_ranges(b.descriptors.begin(), b.descriptors.begin() + 128, b.descriptors.begin() + 128);
    if (extra > 0) scene.AddUnrelated(0, 0);
    if (extra < 0) scene.AddUnrelated(1, 0);
    ASSERT_EQ(local.MatchVIPs(), 2);
    // At equal sizes A queries, and also when B has the extra VIP. Only an extra VIP in A makes B
    // the smaller set.
    const bool aQueries = extra <= 0;
    // When A queries, the first match is A's VIP 0 with B's VIP 1. When B queries, it is B's VIP 0
    // with A's VIP 1.
    EXPECT_EQ(local.matches[0].a, &scene.A(0)->vips[aQueries ? 0 : 1]);
    EXPECT_EQ(local.matches[0].b, &b.vips[aQueries ? 1 : 0]);
  }
}

TEST_F(ModelAlignerTest, TheFitToleranceIsOneAndAHalfUnitsOfModelA) {
  // A's unit is 0.1, B's 0.01; six twins 0.12 off (0.1 in B times 1.2).
  VipAlignScene scene(aligner, 1.2, 10);
  scene.AddImage(0);
  // The smaller depth is what gives B the finer unit.
  scene.AddImage(1)->maxDepth = 1.5;
  for (int k = 0; k < 20; ++k) scene.AddTwin(0, 0);
  for (int k = 0; k < 6; ++k) scene.AddTwin(0, 0, 0, 0.1);
  aligner.MatchVIPs();
  ASSERT_EQ(aligner.matches.size(), 26u);
  // The tolerance is 1.5 * 0.1 = 0.15, which admits the six at 0.12. With B's unit it would be
  // 0.015 and they would drop out.
  EXPECT_EQ(aligner.FitSimilarity(false), 26) << log.text();
  EXPECT_EQ(aligner.flags, std::vector<int>(26, 1));
}

TEST_F(ModelAlignerTest, GuidedRematchingWidensTheScaleAndRotationTests) {
  // Under the true similarity, twins whose size is 1.5 times off or whose
  // frame is turned by 18 degrees pass twice the fit's first thresholds
  // (2.32 and 21 degrees) but not those (1.16 and 15 degrees).
  VipAlignScene scene(aligner, 1.2, 10);
  scene.AddImage(0);
  scene.AddImage(1);
  for (int k = 0; k < 5; ++k) scene.AddTwin(0, 0);
  // A reference to the image, not to a VIP, so it stays valid while AddTwin grows the VIP array.
  Image3D& b = *scene.B(0);
  for (int k = 0; k < 3; ++k) {
    scene.AddTwin(0, 0);
    // 1.5 lies between the two scale limits, so these three match only because the limit is
    // doubled.
    b.vips.back().size /= 1.5f;
  }
  const double turn[3] = {0, 18 * M_PI / 180, 0};
  double Q[9];
  AxisAngleToRotation(turn, Q);
  for (int k = 0; k < 3; ++k) {
    scene.AddTwin(0, 0);
    // Taken after AddTwin, since growing the array may move the VIPs.
    VIPRecord& v = b.vips.back();
    // All three vectors are turned alike, so the frame stays rigid and only its orientation
    // differs.
    for (float* row : {v.axis, v.secondAxis, v.normal}) {
      // The row is overwritten entry by entry, so the product has to read from a copy.
      const double r[3] = {row[0], row[1], row[2]};
      for (int i = 0; i < 3; ++i)
        row[i] = static_cast<float>(Q[3 * i] * r[0] + Q[3 * i + 1] * r[1] + Q[3 * i + 2] * r[2]);
    }
  }
  // Set by hand, so the search depends on the thresholds alone and not on how good a fit was.
  aligner.similarity = scene.truth;
  aligner.RematchGuided();
  // 5 unchanged, 3 resized and 3 turned twins.
  EXPECT_EQ(aligner.matches.size(), 11u) << log.text();
  EXPECT_EQ(aligner.image_pairs.size(), 11u);
}

TEST_F(ModelAlignerTest, NearIdentityTakesTheSimpleTranslation) {
  // Close enough to identity for the second fit, but with a scale and rotation that the result
  // must visibly drop.
  VipAlignScene scene(aligner, 1.05, 3);
  FillTwoByTwo(scene, 5);
  aligner.models[0].reference_offset[0] = 1;
  aligner.models[1].reference_offset[0] = 2;
  aligner.MatchModels(0);
  // Both units are 0.1 here, and the threshold is their mean.
  ASSERT_TRUE(log.Has("\r\nSimple Translation, threshold = 0.100\r\n")) << log.text();
  EXPECT_TRUE(log.Has("\r\nEvaluate error of INS\r\n"));
  EXPECT_EQ(aligner.similarity.s, 1);
  // Entries 0, 4 and 8 are the diagonal of the 3 x 3 matrix.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(aligner.similarity.R[i], i % 4 == 0 ? 1 : 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(aligner.similarity.t[i], aligner.ground_truth_translation[i]);
  // The simple fit writes the flags; the stages stay those of the fit.
  EXPECT_EQ(aligner.flags.size(), aligner.matches.size());
  EXPECT_EQ(aligner.stages, std::vector<int>(aligner.matches.size(), kStageFinal));
}

TEST_F(ModelAlignerTest, ViewNormalFollowsTheTwoLargestPlanes) {
  // Two perpendicular unit normals add up to length sqrt(2), so each component becomes sqrt(0.5).
  const double s2 = std::sqrt(0.5);
  struct Case {
    int first, second;
    double expected[3];
  } cases[] = {{10, 6, {s2, 0, s2}}, {10, 4, {1, 0, 0}}, {4, 10, {0, 0, 1}}, {3, 3, {1, 0, 0}},
               {0, 0, {0.6, 0, 0.8}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " + " << c.second);
    ModelAligner local;
    VipAlignScene scene(local, 1, 0);
    Image3D* a = scene.AddImage(0, {{1, 0, 0}, {0, 0, 1}});
    // Third row of the camera rotation, the normal expected when no plane has a flagged match.
    a->camera.R[6] = 0.6;
    a->camera.R[8] = 0.8;
    scene.AddImage(1);
    for (int k = 0; k < c.first; ++k) scene.AddTwin(0, 0, 0);
    for (int k = 0; k < c.second; ++k) scene.AddTwin(0, 0, 1);
    // Decides several cases: counted by mistake, it would lift the second plane from 4 to 5 in the
    // case 10 + 4 and blend the normals, and it would break the tie in 3 + 3.
    scene.AddTwin(0, 0, 1);  // not a final inlier
    local.MatchVIPs();
    // Flags are written by hand, so no fit is needed. The extra twin was added last and A queries
    // at equal size, so it is the last match.
    local.flags.assign(local.matches.size(), 1);
    local.flags.back() = 0;
    local.ComputeViewNormal();
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(local.view_normal[k], c.expected[k], 1e-12) << k;
  }
}

TEST_F(ModelAlignerTest, PatchListAndStageTitlesFollowTheDisplayStage) {
  VipAlignScene scene(aligner, 1, 0);
  scene.AddImage(0);
  scene.AddImage(1);
  for (int k = 0; k < 6; ++k) scene.AddTwin(0, 0);
  aligner.MatchVIPs();
  aligner.stages = {0, 1, 2, 3, 3, 2};
  const char* titles[] = {"VIP Match - Putative", "VIP Match - Scaling Inliers", "VIP Match - Rotation Inliers",
                          "VIP Match - Final Inliers"};
  // The number of stage entries at or above 0, 1, 2 and 3 in the list above.
  const int counts[] = {6, 5, 4, 2};
  for (int stage = 0; stage < 4; ++stage) {
    // Cleared in each round, so that the 1 checked below must come from the rebuild.
    aligner.patch_matches.prepare = 0;
    aligner.display_stage = stage;
    aligner.BuildPatchMatchList(stage);
    EXPECT_EQ(aligner.patch_matches.count(), counts[stage]) << stage;
    EXPECT_EQ(aligner.patch_matches.sides[1].vips.size(), static_cast<size_t>(counts[stage]));
    EXPECT_EQ(aligner.patch_matches.prepare, 1);
    std::string title;
    aligner.GetStageTitle(&title);
    EXPECT_EQ(title, titles[stage]);
  }
  // The last round kept stage 3 only, and match 3 is the first with that stage.
  EXPECT_EQ(aligner.patch_matches.sides[0].vips[0], aligner.matches[3].a);
}

// Sorting moves VIPs: the lists that point at them are emptied first, so
// nothing the renderer reads points at a moved VIP.
TEST_F(ModelAlignerTest, SortingLeavesNoListPointingIntoTheVIPs) {
  VipAlignScene scene(aligner, 1.5, 12);
  FillTwoByTwo(scene, 5);
  // Gives the reset a translation other than zero, so that it can be told from a plain identity.
  aligner.models[1].reference_offset[2] = 4;
  aligner.MatchModels(0);
  aligner.match_selection = 2;
  ASSERT_GT(aligner.patch_matches.count(), 0);
  aligner.SortVIPsBySize();
  EXPECT_TRUE(aligner.matches.empty());
  EXPECT_TRUE(aligner.inliers.empty());
  EXPECT_TRUE(aligner.flags.empty());
  EXPECT_TRUE(aligner.stages.empty());
  EXPECT_TRUE(aligner.image_pairs.empty());
  EXPECT_EQ(aligner.patch_matches.count(), 0);
  EXPECT_TRUE(aligner.patch_matches.sides[1].vips.empty());
  EXPECT_EQ(aligner.similarity.s, 1);
  EXPECT_EQ(aligner.similarity.t[2], 4) << "the reference offsets' difference";
  EXPECT_EQ(aligner.ground_truth_translation[2], 4);
  for (const VIPModel& model : aligner.models)
    for (const Image3D* image : model.images)
      for (size_t k = 1; k < image->vips.size(); ++k) EXPECT_GE(image->vips[k - 1].size, image->vips[k].size);
  // The sorted VIPs match again.
  aligner.MatchModels(0);
  // The 4 * 5 twins are all found, so each descriptor still belongs to its VIP after the sort.
  EXPECT_EQ(aligner.matches.size(), 20u);
}

TEST_F(ModelAlignerTest, EmptyModelsMatchNothing) {
  VipAlignScene scene(aligner, 1, 0);
  // Only model B has an image, so there is no image pair. The average cost per pair and the
  // feature count per A image must both avoid dividing by zero.
  scene.AddImage(1);
  scene.AddUnrelated(1, 0);
  aligner.MatchModels(0);
  EXPECT_TRUE(aligner.matches.empty());
  // With no match to fit, the initial similarity stays in place.
  EXPECT_TRUE(log.Has("[0], S = 1.000"));
  log.Reset();
  aligner.MatchFeatures3D(true);
  EXPECT_TRUE(log.Has("Total number of Feature on Model 1 is 0\r\n"));
  EXPECT_TRUE(log.Has("Total number of Feature on Model 2 is 0\r\n"));
  EXPECT_TRUE(log.Has("Total number of matches is 0\r\n"));
  // Without matches the function returns before the translation fit, so no result is logged.
  EXPECT_FALSE(log.Has("Resulting translation"));
  EXPECT_TRUE(aligner.matches.empty());
}

// An image whose features f sit on cells (0, f) of a one-row grid, at the
// given points, with the aligner fixture's descriptors of the given codes.
Image3D* FeatureImage(const std::vector<int>& codes, const std::vector<std::array<float, 3>>& points) {
  auto* image = new Image3D(nullptr);
  const int n = static_cast<int>(codes.size());
  image->depthGrid.AllocateFilled(n, 1, 1.0f);
  image->pointGrid.Allocate(3 * n, 1);
  FeatureData& features = *image;  // the photo's, not the VIPs' descriptors
  EXPECT_TRUE(features.Resize(n, 5, 128));
  features.count = n;
  for (int f = 0; f < n; ++f) {
    std::copy(points[f].begin(), points[f].end(), image->pointGrid[0] + 3 * f);
    float* row = (*features.locations)[f];
    std::fill(row, row + 5, 0.0f);
    // Half a unit into the cell, so that feature f falls clearly in column f and row 0 rather than
    // on an edge.
    row[0] = f + 0.5f;
    row[1] = 0.5f;
    VipAlignScene::Descriptor(codes[f], (*features.descriptors)[f]);
  }
  return image;
}

TEST_F(ModelAlignerTest, Features3DMatchEveryImagePairAndFitAShift) {
  // Two A images of three features, one B image holding all six, moved by
  // (0.5, -1, 2).
  std::vector<std::array<float, 3>> b;
  for (int i = 0; i < 2; ++i) {
    std::vector<std::array<float, 3>> a;
    for (int f = 0; f < 3; ++f) {
      a.push_back({static_cast<float>(f + 10 * i), 0, 1});
      b.push_back({a.back()[0] + 0.5f, -1, 3});
    }
    // The first image gets codes 0 to 2 and the second 3 to 5, so no descriptor occurs twice in A.
    aligner.models[0].images.push_back(FeatureImage({3 * i, 3 * i + 1, 3 * i + 2}, a));
  }
  // Codes and points are both reversed: each code keeps its moved point but stands at another
  // index, so pairing by position would fail.
  aligner.models[1].images.push_back(FeatureImage({5, 4, 3, 2, 1, 0}, {b.rbegin(), b.rend()}));
  aligner.MatchFeatures3D(true);
  EXPECT_TRUE(log.Has("Total number of Feature on Model 1 is 6\r\n")) << log.text();
  // B's six features are taken once for each of the two A images, and the 12 is divided by 2 for
  // the log.
  EXPECT_TRUE(log.Has("Total number of Feature on Model 2 is 6\r\n"));
  EXPECT_TRUE(log.Has("Total number of matches is 6\r\n"));
  EXPECT_TRUE(log.Has("Final Inliers 6, "));
  // The translation leads from B back to A, hence the opposite of the shift applied.
  EXPECT_TRUE(log.Has("Resulting translation: ( -0.500, 1.000, -2.000)\r\n"));
  EXPECT_TRUE(aligner.matches.empty()) << "only logged";
}

TEST_F(ModelAlignerTest, OutputPathsResolveBesideTheLoadedModel) {
  // No model has been loaded, so the folder is empty and the name comes back unchanged.
  EXPECT_EQ(aligner.ResolveOutputPath("match.txt"), "match.txt");
  aligner.load_folder = "/data/models/";
  EXPECT_EQ(aligner.ResolveOutputPath("match.txt"), "/data/models/match.txt");
  // The parent step is kept in the text; the path is joined, not simplified.
  EXPECT_EQ(aligner.ResolveOutputPath("../vip-match.txt"), "/data/models/../vip-match.txt");
}

}  // namespace
}  // namespace marovane
