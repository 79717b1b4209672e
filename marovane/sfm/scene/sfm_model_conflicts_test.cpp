#include <gtest/gtest.h>

#include "marovane/sfm/scene/sfm_model.h"
#include "marovane/sfm/testing/sfm_test_scene.h"

using namespace marovane;

namespace {

// Three cameras; points made here claim features directly.
class FeatureClaims : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { scene.AddCameras(*model, {0, 1, 2}); }
  // A two-view point on feature f of images 0 and 1.
  int TwoView(int f) {
    const int p = model->NewPoint();
    if (model->compressed) model->tracks[p].count = 0;
    model->points[p].projections = 2;
    model->SetFeaturePoint(p, 0, f);
    model->SetFeaturePoint(p, 1, f);
    return p;
  }
  SfmTestScene scene{3, 8};
  std::unique_ptr<SfmModel> model = scene.NewModel(GetParam());
};

INSTANTIATE_TEST_SUITE_P(Modes, FeatureClaims, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Compressed" : "Plain"; });

TEST_P(FeatureClaims, ASecondClaimantMakesAListOfTwoAndTheSixthIsRefused) {
  const int q = TwoView(0);
  const int p = TwoView(1);
  model->LinkFeature(p, 0, 0);
  const int e = model->FeatureEntry(0, 0);
  ASSERT_LT(e, -1);
  EXPECT_GE(-e, 2);
  EXPECT_EQ(model->conflicts[-e].count, 2);
  EXPECT_EQ(model->conflicts[-e].ids[0], q);
  EXPECT_EQ(model->conflicts[-e].ids[1], p);
  EXPECT_EQ(model->points[q].projections, 1);
  EXPECT_EQ(model->points[p].projections, 1);
  EXPECT_EQ(model->SamePoint(0, 0, 1, 1), 1);  // the list holds p, feature 1 is p's
  EXPECT_EQ(model->SamePoint(0, 0, 1, 2), 0);
  model->LinkFeature(p, 0, 0);  // an id of the list is a new claim again only by number
  std::vector<int> more;
  for (int f = 2; f < 6; ++f) more.push_back(TwoView(f));
  for (int s : more) model->LinkFeature(s, 0, 0);
  EXPECT_EQ(model->conflicts[-e].count, 5);
  EXPECT_EQ(model->points[more.back()].projections, 2);  // not linked, not marked
  EXPECT_EQ(model->CheckFeatureUsable(0, 0), 0);  // a full list blocks the feature
  EXPECT_EQ(model->FeatureEntry(0, 0), kBlockedFeature);
  EXPECT_EQ(model->points[q].projections, 0);
  EXPECT_EQ(model->points[p].projections, 0);
  EXPECT_EQ(model->CheckFeatureUsable(0, 0), 0);
  EXPECT_EQ(model->conflicts[1].count, 0);
  model->LinkFeature(more[0], 0, 0);  // blocked features take no claims
  EXPECT_EQ(model->conflicts[1].count, 0);
}

TEST_P(FeatureClaims, EmptiedEntriesAreReusedAndConflictListsRecycled) {
  const int q = TwoView(0);
  const int p = TwoView(1);
  const int s = TwoView(2);
  model->LinkFeature(p, 0, 0);
  const int c = -model->FeatureEntry(0, 0);
  model->RemovePoint(q);
  EXPECT_EQ(model->conflicts[c].ids[0], 0);
  EXPECT_EQ(model->CheckFeatureUsable(0, 0), 1);
  model->LinkFeature(s, 0, 0);
  EXPECT_EQ(model->conflicts[c].ids[0], s);
  EXPECT_EQ(model->conflicts[c].count, 2);
  // Claiming the feature for p releases the list: s goes, p stays.
  model->SetFeaturePoint(p, 0, 0);
  EXPECT_EQ(model->FeatureEntry(0, 0), p);
  EXPECT_EQ(model->points[s].projections, 0);
  EXPECT_EQ(model->freeConflicts, std::vector<int32_t>{c});
  model->ReleaseConflictList(c, 0);  // released twice would hand it out twice
  EXPECT_EQ(model->freeConflicts.size(), 1u);
  EXPECT_EQ(model->AllocConflictList(), c);
  EXPECT_EQ(model->AllocConflictList(), c + 1);
}

TEST_P(FeatureClaims, ResolvingGivesEveryContestedFeatureToThePoint) {
  const int p = TwoView(0);
  const int q = TwoView(1);
  const int s = TwoView(2);
  model->LinkFeature(q, 0, 0);
  model->LinkFeature(s, 1, 0);
  model->ResolveConflictsFor(p);
  EXPECT_EQ(model->FeatureEntry(0, 0), p);
  EXPECT_EQ(model->FeatureEntry(1, 0), p);
  EXPECT_EQ(model->points[q].projections, 0);
  EXPECT_EQ(model->points[s].projections, 0);
  EXPECT_EQ(model->freeConflicts.size(), 2u);
}

TEST_P(FeatureClaims, ClaimingAFeatureOfAnotherPointRemovesThatPoint) {
  const int q = TwoView(0);
  const int p = model->NewPoint();
  if (model->compressed) model->tracks[p].count = 0;
  model->points[p].projections = 2;
  model->SetFeaturePoint(p, 2, 1);
  model->SetFeaturePoint(p, 0, 0);
  EXPECT_EQ(model->points[q].projections, 0);
  EXPECT_EQ(model->FeatureEntry(1, 0), 0);
  EXPECT_EQ(model->FeatureEntry(0, 0), p);
  EXPECT_TRUE(model->IsPointSeenBy(0, p));
  EXPECT_FALSE(model->IsPointSeenBy(1, q));
  EXPECT_TRUE(SfmTestScene::IndexConsistent(*model));
}

TEST_P(FeatureClaims, MarkingTouchesOnlyTwoViewPoints) {
  const int q = TwoView(0);
  const int p = TwoView(1);
  const int t = TwoView(2);
  model->points[t].projections = 3;
  model->MarkConflicting(t);
  EXPECT_EQ(model->points[t].projections, 3);
  model->MarkConflicting(p);
  EXPECT_EQ(model->points[p].projections, 1);
  model->points[p].projections = 2;
  model->LinkFeature(p, 0, 0);
  model->points[q].projections = model->points[p].projections = 2;
  model->MarkConflicting(model->FeatureEntry(0, 0));
  EXPECT_EQ(model->points[q].projections, 1);
  EXPECT_EQ(model->points[p].projections, 1);
  model->MarkConflicting(0);
  model->MarkConflicting(-1);
}

TEST_P(FeatureClaims, SamePoint) {
  const int q = TwoView(0);
  const int p = TwoView(1);
  EXPECT_EQ(model->SamePoint(0, 0, 1, 0), 1);
  EXPECT_EQ(model->SamePoint(0, 0, 1, 1), 0);
  EXPECT_EQ(model->SamePoint(0, 0, 2, 0), 0);  // a free feature
  model->LinkFeature(p, 0, 0);                 // feature 0 of image 0: {q, p}
  model->LinkFeature(q, 2, 3);                 // feature 3 of image 2: q alone
  model->LinkFeature(p, 2, 3);                 // now {q, p} as well
  EXPECT_EQ(model->SamePoint(0, 0, 2, 3), 1);  // two lists that share an id
  EXPECT_EQ(model->SamePoint(1, 1, 0, 0), 1);  // a point in the list
  model->points[p].projections = 3;
  EXPECT_EQ(model->SamePoint(1, 1, 0, 0), 0);  // only weak points count
}

}  // namespace
