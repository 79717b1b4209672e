/*
 * Exercises the alignment geometry without a GL context, checking results against closed-form
 * values, small tables of cases worked by hand, and continuity from phase to phase. The path tests
 * share a fixture of two one-image models: each builds an animation on a similarity, calls Setup
 * to derive the start P0, the turning point Q and the scales, and only then asks Placement for a
 * matrix and a scale. The remaining tests need no such models and cover the rotation conversions,
 * the match lines, the phase table, the detection animation and the patch grids. Placement returns
 * model B's scale apart from the matrix, so a check that moves a point has to account for it
 * separately.
 */
#include "marovane/vip/alignment_animation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "marovane/features/geometry/rotation_helpers.h"
#include "marovane/vip/image_3d.h"
#include "marovane/vip/patch_match_list.h"
#include "marovane/vip/vip_model.h"
#include "platform/random.h"

namespace marovane {
namespace {

bool AllFinite(const double* v, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

// Column-major 4x4 applied to a point.
void Apply(const double* m, const double* x, double* out) {
  // The translation sits in m[12] to m[14]. The scale that Placement returns is not in the matrix,
  // so the result is B's true place only where that scale is 1.
  for (int r = 0; r < 3; ++r) out[r] = m[r] * x[0] + m[4 + r] * x[1] + m[8 + r] * x[2] + m[12 + r];
}

TEST(AlignmentRotations, MatrixHoldsTheRotationInRowOrder) {
  // The zero vector and 1e-9 cover the division by the angle; 3.0, 0.1, 0.1 has an angle of about
  // 3.003, just short of half a turn.
  const double cases[][3] = {{0, 0, 0}, {0.3, 0, 0}, {0, -1.2, 0}, {0.2, 0.5, -0.7}, {3.0, 0.1, 0.1}, {1e-9, 0, 0}};
  for (const auto& w : cases) {
    double m[16], r[9];
    AxisAngleToMatrix4(w, m);
    AxisAngleToRotation(w, r);
    for (int row = 0; row < 3; ++row) {
      // Element (row, col) is at 4 * row + col here, while Placement's matrices have it at 4 * col
      // + row. Mixing the two orders gives the inverse rotation.
      for (int col = 0; col < 3; ++col) EXPECT_NEAR(m[4 * row + col], r[3 * row + col], 1e-12) << w[0] << w[1] << w[2];
      EXPECT_EQ(m[4 * row + 3], 0);
      EXPECT_EQ(m[12 + row], 0);
    }
    EXPECT_EQ(m[15], 1);
  }
}

TEST(AlignmentRotations, QuaternionsRoundTripAndAngleZero) {
  const double zero[3] = {0, 0, 0};
  double q[4], back[3];
  AxisAngleToQuaternion(zero, q);
  EXPECT_EQ(q[0], 1);
  EXPECT_EQ(q[1], 0);
  EXPECT_EQ(q[2], 0);
  EXPECT_EQ(q[3], 0);
  QuaternionToAxisAngle(1, zero, back);
  EXPECT_EQ(back[0], 0);
  EXPECT_EQ(back[1], 0);
  EXPECT_EQ(back[2], 0);
  // The angles stay below pi because the way back yields 2 atan2(|v|, |w|), which lies between 0
  // and pi; a longer vector would return as a different vector for the same rotation.
  const double cases[][3] = {{0.3, 0, 0}, {0.2, 0.5, -0.7}, {0, 0, 2.5}};
  for (const auto& w : cases) {
    AxisAngleToQuaternion(w, q);
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1, 1e-12);
    QuaternionToAxisAngle(q[0], q + 1, back);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], w[k], 1e-12);
    // The same rotation with w not positive comes back negated.
    const double v[3] = {-q[1], -q[2], -q[3]};
    // For (0, 0, 2.5) the quaternion is about (0.315, 0, 0, 0.949). With all signs flipped the
    // axis reads (0, 0, -1), the angle is still 2.5, and the negation for w not positive restores
    // (0, 0, 2.5).
    QuaternionToAxisAngle(-q[0], v, back);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], w[k], 1e-12);
  }
}

// Models of one image each: a camera and a box, as a depth image gives them.
class AlignmentSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SeedRand15(5);
    for (VIPModel* model : {&a_, &b_}) {
      Image3D* image = new Image3D(static_cast<GLContext*>(nullptr));
      image->camera.Reset();
      model->images.push_back(image);
      const float box[6] = {-2, 2, -1.5f, 1.5f, 3, 6};
      std::copy(box, box + 6, model->box);
      // The size is set by hand to match the box's x extent. The two are independent, so a test
      // may change the size and leave the box, and with it the spacing of the models, as it is.
      model->size = 4;
    }
  }
  void SetCamera(VIPModel& model, const double* w, const double* C) {
    ModelCamera& camera = model.images[0]->camera;
    AxisAngleToRotation(w, camera.R);
    std::copy(C, C + 3, camera.C);
  }
  VIPModel a_, b_;
  double normal_[3] = {0, 0, 1};
};

TEST_F(AlignmentSetupTest, IdenticalModelsGiveAFinitePathEndingAtTheSimilarity) {
  Similarity3D similarity;
  // The animation holds pointers to t and to the normal, so both must outlive it; that is why the
  // similarity is declared first.
  AlignmentAnimation animation(&a_, &b_, similarity.t, normal_);
  animation.Setup(similarity);
  EXPECT_TRUE(AllFinite(animation.e, 3));
  EXPECT_TRUE(std::isfinite(animation.k2) && std::isfinite(animation.a) && std::isfinite(animation.k1));
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isfinite(animation.P0[k]) && std::isfinite(animation.Q[k]));
  // Sizes 4 and 4: the displayed scale is raised to 1.5 while B stands beside A.
  EXPECT_EQ(animation.initialScale, 1.5);
  EXPECT_GT(animation.P0[0], 0);
  for (int phase : {0, 5, 7, 9, 10}) {
    for (float p : {0.0f, 0.5f, 1.0f}) {
      double m[16];
      float s;
      animation.Placement(phase, p, false, m, &s);
      EXPECT_TRUE(AllFinite(m, 16)) << phase << " " << p;
      EXPECT_TRUE(std::isfinite(s));
    }
  }
  double m[16];
  float s;
  animation.Placement(10, 1, false, m, &s);
  EXPECT_EQ(s, 1);
  // The path ends at the similarity's translation, which is zero here.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(m[12 + k], 0, 1e-6);
}

TEST_F(AlignmentSetupTest, RotationsMeetBetweenPhasesAndBStartsBesideA) {
  const double wa[3] = {0.1, -0.3, 0.05}, ca[3] = {0.5, 0.2, -1};
  const double wb[3] = {-0.2, 0.4, 0.1}, cb[3] = {-0.3, 0.1, -2};
  SetCamera(a_, wa, ca);
  SetCamera(b_, wb, cb);
  Similarity3D similarity;
  similarity.s = 2;
  const double w[3] = {0.2, 0.3, -0.1};
  AxisAngleToRotation(w, similarity.R);
  similarity.t[0] = 1, similarity.t[1] = -0.5, similarity.t[2] = 0.25;
  AlignmentAnimation animation(&a_, &b_, similarity.t, normal_);
  animation.Setup(similarity);
  // The end of the turn is the similarity's rotation, as phase 8 draws it.
  double turned[16], fixed[16];
  float s;
  animation.Placement(7, 1, false, turned, &s);
  animation.Placement(8, 0, false, fixed, &s);
  // Elements 0 to 11 are the three rotation columns; the position in 12 to 14 is left out of the
  // comparison.
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(turned[i], fixed[i], 1e-9) << i;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) EXPECT_NEAR(fixed[4 * col + row], similarity.R[3 * row + col], 1e-12);
  }
  // At the start B's camera is turned like A's and stands h along A's x.
  double start[16];
  animation.Placement(0, 0, false, start, &s);
  EXPECT_EQ(s, 1);  // s = 2 is neither near 1 nor far from it
  const double* RA = a_.images[0]->camera.R;
  const double* RB = b_.images[0]->camera.R;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      double expected = 0;
      // This is RA transposed times RB. Turning B by it gives its camera the orientation RB (RA^T
      // RB)^T = RA, so both cameras look the same way at the start.
      for (int k = 0; k < 3; ++k) expected += RA[3 * k + row] * RB[3 * k + col];
      EXPECT_NEAR(start[4 * col + row], expected, 1e-9);
    }
  }
  double at[3];
  // Apply leaves out the scale, which is harmless because it was just checked to be 1.
  Apply(start, cb, at);
  double offset[3] = {at[0] - ca[0], at[1] - ca[1], at[2] - ca[2]};
  const double along = offset[0] * RA[0] + offset[1] * RA[1] + offset[2] * RA[2];
  EXPECT_GT(along, 0);
  // Row 0 of RA is the camera's x axis in A's space. If the offset equals its own projection onto
  // that axis, B is shifted purely sideways. The tolerance is wider than for the rotation because
  // P0 is stored in float.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(offset[k], along * RA[k], 1e-4);
}

TEST_F(AlignmentSetupTest, TurningPointAndPathsFromP0ToQ) {
  // Cameras at the origin unturned, boxes of x extent [-2, 2], sizes equal:
  // s0 = 1.5, h = 1.2 (2 + 2 x 1.5) = 6, P0 = (6, 0, 0), t = 0.
  Similarity3D similarity;
  struct Case {
    double normal[3];
    double a;
    bool straight;
  } cases[] = {
      {{0, 0, 1}, -1.5, false},     // a = 0 is raised to -h/4
      {{1, 0, 0}, 1.5, true},       // z_A . n = 0: -h/4, turned toward P0; P0 - Q along n
      {{0, 0, 0}, -1.5, true},      // no normal: e cannot be normalised
      {{0.6, 0, 0.8}, 1.5, false},  // turned toward P0
  };
  // The last case traced: a = 1.5 puts Q at (0.9, 0, 1.2), so P0 - Q = (5.1, 0, -1.2). Its part
  // along n is 2.1, and the rest, (3.84, 0, -2.88), has length 4.8 and gives a bent path.
  for (const Case& c : cases) {
    AlignmentAnimation animation(&a_, &b_, similarity.t, c.normal);
    animation.Setup(similarity);
    EXPECT_FLOAT_EQ(animation.P0[0], 6);
    EXPECT_NEAR(animation.a, c.a, 1e-6) << c.normal[0] << c.normal[2];
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(animation.Q[k], c.a * c.normal[k], 1e-6);
    // The direction e must be a unit vector across n even when P0 - Q has no part across n, or
    // when n is zero; otherwise NaN would spread into every position on the path.
    EXPECT_NEAR(animation.e[0] * animation.e[0] + animation.e[1] * animation.e[1] + animation.e[2] * animation.e[2], 1,
                1e-12);
    EXPECT_NEAR(animation.e[0] * c.normal[0] + animation.e[1] * c.normal[1] + animation.e[2] * c.normal[2], 0, 1e-12);
    if (c.straight) {
      // Exactly 0 is expected: nothing lies across n to bend toward, and with a zero normal k1 is
      // 0 too, so k2 cannot come from a division by k1 squared.
      EXPECT_EQ(animation.k2, 0);
    } else {
      EXPECT_NE(animation.k2, 0);
    }
    // B goes on from where the previous phase left it.
    struct Joint {
      int phase;
      float p;
      int nextPhase;
      float nextP;
    } joints[] = {{8, 1, 9, 0}, {9, 1, 10, 0}};
    for (const Joint& j : joints) {
      double m0[16], m1[16];
      float s0, s1;
      animation.Placement(j.phase, j.p, false, m0, &s0);
      animation.Placement(j.nextPhase, j.nextP, false, m1, &s1);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(m0[12 + k], m1[12 + k], 1e-5) << j.phase;
      EXPECT_EQ(s0, s1);
    }
    double m[16];
    float s;
    animation.Placement(9, 0.5f, false, m, &s);
    EXPECT_TRUE(AllFinite(m, 16));
    // The whole path run within phase 5 must end at the same place as phase 10, the translation,
    // which is zero here.
    animation.Placement(5, 1, true, m, &s);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(m[12 + k], 0, 1e-6);
  }
}

TEST_F(AlignmentSetupTest, InitialScaleOfModelB) {
  struct Case {
    double s;
    float sizeB;  // A's size is 4
    double initial;
  } cases[] = {
      {5, 4, 2.5},   {0.2, 4, 0.4},  {2, 4, 1},  {0.5, 4, 1},  // far from 1: the similarity's scale decides
      {1, 5, 2.0 / 3}, {1, 4, 1.5},  {1, 2, 2},  {1.05, 8, 0.5},  // near 1: the sizes
  };
  for (const Case& c : cases) {
    b_.size = c.sizeB;
    Similarity3D similarity;
    similarity.s = c.s;
    AlignmentAnimation animation(&a_, &b_, similarity.t, normal_);
    animation.Setup(similarity);
    // Far from 1, the expected values are 1 limited to the range from s / 2 to 2 s: s = 5 gives
    // 2.5 and s = 0.2 gives 0.4. Near 1, they follow A's size over B's, kept at least a factor 1.5
    // away from 1: 4 / 2 = 2 stands, 4 / 4 becomes 1.5 and 4 / 5 becomes 2 / 3.
    EXPECT_DOUBLE_EQ(animation.initialScale, c.initial) << c.s << " " << c.sizeB;
    EXPECT_EQ(animation.finalScale, c.s);
    // Phase 5 takes B from the one scale to the other.
    double m[16];
    float scale;
    animation.Placement(5, 0.25f, false, m, &scale);
    // The blend is linear in p: for s = 5 it is 0.75 * 2.5 + 0.25 * 5 = 3.125.
    EXPECT_FLOAT_EQ(scale, static_cast<float>(0.75 * c.initial + 0.25 * c.s));
  }
}

TEST_F(AlignmentSetupTest, TheTurningParameterLiesBetweenAQuarterAndAllOfH) {
  // h = 6 and P0 = (6, 0, 0) as above; n = z_A, so a = -t_z before its limits.
  struct Case {
    double tz, a;
  } cases[] = {{-2, 2}, {-1, 1.5}, {-10, 6}, {4, -4}};  // -1: raised to -h / 4, turned toward P0
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    Similarity3D similarity;
    similarity.t[2] = c.tz;
    AlignmentAnimation animation(&a_, &b_, similarity.t, normal_);
    animation.Setup(similarity);
    // With h = 6 the size of a is held between 1.5 and 6: 2 and -4 stand, 10 is cut to 6, and 1 is
    // too small and becomes 1.5.
    EXPECT_NEAR(animation.a, c.a, 1e-6);
    EXPECT_NEAR(animation.Q[2], c.tz + c.a, 1e-6);
  }
  // The bend of the path from P0 to Q: k1 along n, k2 across it.
  const double n[3] = {0.6, 0, 0.8};
  Similarity3D similarity;
  similarity.t[0] = 0.5;
  AlignmentAnimation animation(&a_, &b_, similarity.t, n);
  animation.Setup(similarity);
  double d[3];
  for (int k = 0; k < 3; ++k) d[k] = animation.P0[k] - animation.Q[k];
  const double k1 = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
  const double across = d[0] * animation.e[0] + d[1] * animation.e[1] + d[2] * animation.e[2];
  ASSERT_GT(std::fabs(k1), 1);
  EXPECT_NEAR(animation.k1, k1, 1e-6);
  // With this k2, the curve k n + k2 k^2 e starts at Q for k = 0 and reaches P0 at k = k1. Here Q
  // = (1.4, 0, 1.2), so k1 = 1.8, the part across is 4.4 and k2 = 4.4 / 3.24, about 1.36.
  EXPECT_NEAR(animation.k2, across / (k1 * k1), 1e-6);
}

TEST(AlignmentLines, ListsByStage) {
  VIPRecord v[5] = {};
  std::vector<VIPPair> matches;
  // The b side runs backwards so that swapped sides show up in the pointer checks below.
  for (int i = 0; i < 5; ++i) matches.push_back({&v[i], &v[4 - i]});
  const std::vector<int> stages = {0, 3, 1, 2, 3};
  // Building the lists needs neither the models nor Setup, so null pointers are enough.
  AlignmentAnimation animation(nullptr, nullptr, nullptr, nullptr);
  animation.BuildLineLists(matches, stages);
  // Each row holds match indices in their original order; a match of stage 3, such as 1 or 4,
  // appears in all four lists.
  const std::vector<int> expected[4] = {{0, 1, 2, 3, 4}, {1, 2, 3, 4}, {1, 3, 4}, {1, 4}};
  for (int list = 0; list < 4; ++list) {
    ASSERT_EQ(animation.lines[list].size(), expected[list].size()) << list;
    for (size_t i = 0; i < expected[list].size(); ++i) {
      EXPECT_EQ(animation.lines[list][i].a, &v[expected[list][i]]);
      EXPECT_EQ(animation.lines[list][i].b, &v[4 - expected[list][i]]);
    }
  }
}

TEST(MatchingPhases, SequencesAndProgress) {
  struct Case {
    bool faster;
    std::vector<int> phases;
  } cases[] = {{true, {0, 1, 2, 4, 5}}, {false, {0, 1, 2, 4, 5, 6, 7, 8, 9, 10}}};
  for (const Case& c : cases) {
    std::vector<int> numbers;
    for (const MatchingPhase& phase : MatchingPhaseSequence(c.faster)) numbers.push_back(phase.number);
    EXPECT_EQ(numbers, c.phases);
  }
  const std::vector<MatchingPhase> all = MatchingPhaseSequence(false);
  EXPECT_STREQ(all[2].title, "Finding Putative Matches");
  EXPECT_TRUE(all[1].showVIPs);
  // Index 3 is phase 4, since phase 3 is skipped; positions in the sequence and phase numbers part
  // ways from here on.
  EXPECT_EQ(all[3].highlight, 2);
  // Progress: steps of the speed, then exactly 1 once.
  struct Progress {
    float speed;
    size_t frames;
  } progress[] = {{0.08f, 14}, {0.04f, 26}, {0.02f, 51}, {0.3f, 5}};
  for (const Progress& p : progress) {
    const std::vector<float> values = PhaseProgress(p.speed);
    EXPECT_EQ(values.front(), 0);
    EXPECT_EQ(values.back(), 1);
    EXPECT_LT(values[values.size() - 2], 1);
    // A speed of 0.3 gives 0, 0.3, 0.6, 0.9 and 1, five values. The slack of one frame allows for
    // speeds like 0.04, whose 25th step lands on 1 only up to float rounding.
    EXPECT_NEAR(static_cast<double>(values.size()), p.frames, 1) << p.speed;
  }
  EXPECT_EQ(ShownLineCount(0, 10), 0);
  // The count is cut down, not rounded: 5.5 lines show as 5.
  EXPECT_EQ(ShownLineCount(0.55f, 10), 5);
  EXPECT_EQ(ShownLineCount(1, 10), 10);
}

TEST(SelectedMatch, WalksTheFlagsModuloTheInliers) {
  const std::vector<int> flags = {0, 1, 1, 0, 1, 1, 0, 1};
  struct Case {
    int selected, inliers, match;
  } cases[] = {{7, 5, 4}, {0, 5, 1}, {4, 5, 7}, {-1, 5, -1}, {3, 0, -1}, {9, 10, -1}};
  // The inliers are matches 1, 2, 4, 5 and 7. Selection 7 mod 5 = 2 picks the third, match 4. A
  // count of 0 must return before the modulo, and a count of 10, more than the flags hold, runs
  // off the end and gives -1.
  for (const Case& c : cases) EXPECT_EQ(SelectedInlierMatch(flags, c.selected, c.inliers), c.match) << c.selected;
}

TEST(DetectionAnimation, PlanesOfMoreThanEightVIPs) {
  platform::SeedRand15(3);
  Image3D image(static_cast<GLContext*>(nullptr));
  image.planeGroup = {0, 1, -1, 0};
  const int counts[4] = {8, 9, 20, 150};
  for (int plane = 0; plane < 4; ++plane) {
    for (int k = 0; k < counts[plane]; ++k) {
      VIPRecord v = {};
      v.plane = plane;
      image.vips.push_back(v);
    }
  }
  // Eight VIPs are one too few, as the limit is strict.
  EXPECT_FALSE(IsPlaneAnimated(image, 0));
  EXPECT_TRUE(IsPlaneAnimated(image, 1));
  EXPECT_FALSE(IsPlaneAnimated(image, 2));  // removed plane
  // A plane index past the end of planeGroup must be answered with false, not used to read the
  // group.
  EXPECT_FALSE(IsPlaneAnimated(image, 7));
  EXPECT_EQ(CountPlaneVIPs(image, 3), 150);
  EXPECT_EQ(PlaneDetectionFrames(149), 20);
  // The longer run starts at exactly 150 VIPs.
  EXPECT_EQ(PlaneDetectionFrames(150), 40);
}

TEST(PatchGrids, Layouts) {
  struct Case {
    int a, b;
    float fraction;
    int shown, columns, rows;
  } pairs[] = {{120, 130, 0.3f, 36, 4, 13}, {5, 5, 1, 5, 2, 3}, {3, 0, 1, 0, 0, 0}, {10, 10, 0.01f, 1, 2, 5}};
  for (const Case& c : pairs) {
    const PatchGridLayout layout = PairGridLayout(c.a, c.b, c.fraction, 0, 0);
    // The smaller side limits the pairs: 0.3 of 120 is 36. A fraction that comes to less than one
    // pair still shows one, but an empty side shows none.
    EXPECT_EQ(layout.shown, c.shown) << c.a;
    EXPECT_EQ(layout.columns, c.columns) << c.a;
    // The grid is not sized by the shown pairs alone: 36 pairs get 4 x 13 = 52 cells, and a single
    // pair out of 10 gets 2 x 5.
    EXPECT_EQ(layout.rows, c.rows) << c.a;
  }
  const PatchGridLayout wide = PairGridLayout(120, 120, 0.3f, 362, 290);
  // Four columns of 9 units and 13 rows of 2.2 units, plus 0.2 each way, make 36.2 by 28.8.
  EXPECT_FLOAT_EQ(wide.width, 36.2f);
  EXPECT_FLOAT_EQ(wide.height, 28.8f);
  // The tighter direction decides: 362 / 36.2 = 10, against about 10.07 for the height.
  EXPECT_FLOAT_EQ(wide.scale, 10);
  // A small grid in a huge view would scale into the hundreds, so the factor stops at 32.
  EXPECT_FLOAT_EQ(PairGridLayout(1, 1, 1, 10000, 10000).scale, 32);
  // One side: 200 patches at 0.2 -> 40 shown in a layout for 50: d = 12.
  struct Side {
    int count;
    float fraction;
    int shown, columns, rows;
  } sides[] = {{200, 0.2f, 40, 6, 9}, {1, 0, 1, 1, 1}, {0, 1, 0, 0, 0}};
  for (const Side& c : sides) {
    const PatchGridLayout layout = SideGridLayout(c.count, c.fraction, 0, 0);
    EXPECT_EQ(layout.shown, c.shown) << c.count;
    EXPECT_EQ(layout.columns, c.columns) << c.count;
    EXPECT_EQ(layout.rows, c.rows) << c.count;
  }
}

TEST(PatchGrids, HitTest) {
  PatchMatchList list;
  // An empty list has no cells, so even the centre of the view hits nothing.
  EXPECT_EQ(list.HitTest(800, 600, 0, 0), -1);
  VIPRecord v = {};
  for (int k = 0; k < 5; ++k) {
    list.Add(0, nullptr, nullptr, &v, nullptr);
    list.Add(1, nullptr, nullptr, &v, nullptr);
  }
  // 5 pairs: 2 columns, 3 rows; unscaled without a view size.
  auto centre = [](int column, int row, double* x, double* y) {
    *x = (column + 0.5 - 1) * 9;
    *y = (row + 0.5 - 1.5) * 2.2;
  };
  struct Case {
    int column, row, index;
  } cases[] = {{0, 0, 0}, {1, 0, 1}, {0, 2, 4}, {1, 2, -1}, {2, 0, -1}, {-1, 0, -1}, {0, 3, -1}};
  for (const Case& c : cases) {
    double x, y;
    centre(c.column, c.row, &x, &y);
    // Coordinates count from the grid's centre and indices run along the rows, as 2 * row +
    // column. Column 0, row 2 has its centre at (-4.5, 2.2), rounds to (-5, 2) and gives 4; column
    // 1 of that row would be index 5, past the last of the 5 pairs.
    EXPECT_EQ(list.HitTest(0, 0, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))), c.index)
        << c.column << "," << c.row;
  }
  // With a view the cells scale by the same factor as the drawing.
  const PatchGridLayout layout = PairGridLayout(5, 5, 1, 800, 600);
  // The scale is 32 here, so the point is (144, -70), the middle of column 1 in row 0.
  EXPECT_EQ(list.HitTest(800, 600, static_cast<int>(4.5 * layout.scale), static_cast<int>(-2.2 * layout.scale)), 1);
}

}  // namespace
}  // namespace marovane
