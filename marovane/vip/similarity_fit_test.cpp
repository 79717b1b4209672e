/*
 * Checks the similarity and translation fits on synthetic matches whose true mapping is known.
 * MatchFixture seeds a shared random generator and builds matches in the order of its Add calls,
 * so match indices tell the tests which pairs are true and which are unrelated. The fits run on
 * those matches, and their inliers, stages, transform and log text are compared with the truth.
 * Other tests replay the hypothesis scoring and stage classification one step at a time and use
 * the result as the reference for the parallel counts and the whole fit.
 */
#include "marovane/vip/similarity_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

#include "marovane/features/geometry/rotation_helpers.h"
#include "marovane/vip/testing/vip_align_fixture.h"
#include "marovane/vip/testing/vip_test_scene.h"
#include "platform/random.h"

namespace marovane {
namespace {

double Uniform(double lo, double hi) { return lo + (hi - lo) * platform::Rand15() / 32767.0; }

// f is row-major with one frame vector per row: axis, secondAxis, normal. AddTrue relies on the
// same row order when it turns a frame.
void SetFrame(VIPRecord& v, const double* f) {
  for (int i = 0; i < 3; ++i) {
    v.axis[i] = static_cast<float>(f[i]);
    v.secondAxis[i] = static_cast<float>(f[3 + i]);
    v.normal[i] = static_cast<float>(f[6 + i]);
  }
}

VIPRecord RandomVIP() {
  VIPRecord v{};
  for (float& p : v.position) p = static_cast<float>(Uniform(-5, 5));
  // The components can give a vector longer than pi (up to 3.46). That is still a valid rotation,
  // so frames cover large turns too.
  const double w[3] = {Uniform(-2, 2), Uniform(-2, 2), Uniform(-2, 2)};
  double f[9];
  AxisAngleToRotation(w, f);
  SetFrame(v, f);
  v.size = static_cast<float>(Uniform(0.5, 2));
  return v;
}

// Matches of two models, B's VIPs seen in A under a known similarity, and
// unrelated pairs; the VIPs live in deques so pairs keep pointing at them.
struct MatchFixture {
  // AddTrue reads this at each call, so a test that replaces the truth must do so before adding
  // matches.
  Similarity3D truth;
  // Growing a deque at its end leaves references to its elements valid, where a vector could move
  // them. A copied fixture would still have matches pointing into the original's deques.
  std::deque<VIPRecord> a, b;
  std::vector<VIPPair> matches;

  MatchFixture(double s, double degrees, uint32_t seed) : truth(KnownSimilarity(s, degrees)) {
    platform::SeedRand15(seed);
  }
  // A's VIP of b under the truth, moved by offset and its size times sizeFactor.
  void AddTrue(double offset = 0, double sizeFactor = 1) {
    // Position follows x_A = s R x_B + t, with offset added along A's x axis only. sizeFactor
    // changes the size but not the position, so such a pair suggests the scale s * sizeFactor
    // while still fitting the true translation.
    const VIPRecord vb = RandomVIP();
    VIPRecord va = vb;
    for (int i = 0; i < 3; ++i) {
      double x = truth.t[i];
      for (int j = 0; j < 3; ++j) x += truth.s * truth.R[i * 3 + j] * vb.position[j];
      va.position[i] = static_cast<float>(x + (i == 0 ? offset : 0));
    }
    // F_a = F_b R^T, so that F_a^T F_b = R.
    const float* fb[3] = {vb.axis, vb.secondAxis, vb.normal};
    double fa[9];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        // Row r of F_a is R applied to row r of F_b: the sum runs over row c of R, which is the
        // transpose in F_b R^T.
        for (int k = 0; k < 3; ++k) sum += fb[r][k] * truth.R[c * 3 + k];
        fa[r * 3 + c] = sum;
      }
    SetFrame(va, fa);
    va.size = static_cast<float>(vb.size * truth.s * sizeFactor);
    Add(va, vb);
  }
  void AddUnrelated(int count) {
    for (int k = 0; k < count; ++k) {
      const VIPRecord va = RandomVIP();
      Add(va, RandomVIP());
    }
  }
  void Add(const VIPRecord& va, const VIPRecord& vb) {
    a.push_back(va);
    b.push_back(vb);
    matches.push_back({&a.back(), &b.back()});
  }
};

// The translation gets ten times the tolerance, because an error in scale or rotation reaches it
// multiplied by coordinates of up to 5.
void ExpectNear(const Similarity3D& got, const Similarity3D& want, double tolerance) {
  EXPECT_NEAR(got.s, want.s, tolerance);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(got.R[i], want.R[i], tolerance) << i;
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got.t[i], want.t[i], 10 * tolerance) << i;
}

// Exact on purpose: a failed fit must write the identity itself, not something close to it.
bool IsIdentity(const Similarity3D& sim) {
  const Similarity3D identity;
  return sim.s == 1 && std::memcmp(sim.R, identity.R, sizeof sim.R) == 0 &&
         sim.t[0] == 0 && sim.t[1] == 0 && sim.t[2] == 0;
}

// Three doubles per match, so match k starts at 3 * k, the layout the scoring and classifying
// functions take. Compute it after the last change to a frame, or the vectors go stale.
std::vector<double> RotationVectors(const std::vector<VIPPair>& matches) {
  std::vector<double> rotationVectors;
  for (const VIPPair& m : matches) {
    double rel[9], v[3];
    VIPRelativeRotation(*m.a, *m.b, rel);
    RotationToAxisAngle(rel, v);
    rotationVectors.insert(rotationVectors.end(), v, v + 3);
  }
  return rotationVectors;
}

class FitSimilarityTest : public ::testing::Test {
 protected:
  LogLines log;
  std::vector<VIPPair> inliers;
  std::vector<int> stages;
};

TEST_F(FitSimilarityTest, RecoversTheKnownSimilarity) {
  MatchFixture f(1.7, 20, 3);
  for (int k = 0; k < 40; ++k) f.AddTrue();
  f.AddUnrelated(17);  // 30 %
  Similarity3D sim;
  ASSERT_EQ(FitSimilarity(f.matches, 0.1, inliers, stages, sim, false), 40) << log.text();
  ExpectNear(sim, f.truth, 1e-4);
  ASSERT_EQ(stages.size(), f.matches.size());
  for (int k = 0; k < 40; ++k) EXPECT_EQ(stages[k], kStageFinal) << k;
  for (int k = 0; k < 40; ++k) EXPECT_EQ(inliers[k].a, f.matches[k].a);
  for (size_t k = 40; k < stages.size(); ++k) EXPECT_LT(stages[k], kStageFinal) << k;
  // The first-pass limits: exp(0.15) = 1.16, the tolerance 0.1 as passed, and 0.07, which agrees
  // with 15 degrees in radians squared (0.2618 * 0.2618 = 0.0685).
  EXPECT_TRUE(log.Has("Thresholds : 1.16, 0.07, 0.10\r\n"));
}

// Angle (radians) of R_a R_b^T.
double RotationError(const double* a, const double* b) {
  double trace = 0;
  for (int k = 0; k < 9; ++k) trace += a[k] * b[k];
  // The trace of a rotation is 1 + 2 cos(angle), so equal matrices give 3 and the angle 0.
  // Rounding can push the cosine just past 1, where acos returns NaN, hence the clamp.
  return std::acos(std::max(-1.0, std::min(1.0, (trace - 1) / 2)));
}

TEST_F(FitSimilarityTest, LeastSquaresRefinesTheBestHypothesis) {
  // Sizes off by up to 5 %, frames turned by up to 4 degrees, positions by
  // up to 0.02: every hypothesis takes its scale and rotation from the
  // sizes and frames, the refinement from the 40 positions alone.
  MatchFixture f(1.7, 20, 23);
  for (int k = 0; k < 40; ++k) {
    f.AddTrue(0, Uniform(0.95, 1.05));
    // The matches point at the stored records, so editing this one changes the match already
    // added.
    VIPRecord& a = f.a.back();
    for (float& p : a.position) p += static_cast<float>(Uniform(-0.02, 0.02));
    // The longest such vector is 0.04 * sqrt(3) = 0.069 radians, just under 4 degrees and well
    // inside the 15 degree limit.
    const double w[3] = {Uniform(-0.04, 0.04), Uniform(-0.04, 0.04), Uniform(-0.04, 0.04)};
    double Q[9];
    AxisAngleToRotation(w, Q);
    for (float* row : {a.axis, a.secondAxis, a.normal}) {
      // The row is overwritten in place, so its old values are copied first; otherwise later
      // components would mix turned and unturned values.
      const double r[3] = {row[0], row[1], row[2]};
      for (int i = 0; i < 3; ++i)
        row[i] = static_cast<float>(Q[3 * i] * r[0] + Q[3 * i + 1] * r[1] + Q[3 * i + 2] * r[2]);
    }
  }
  f.AddUnrelated(10);
  // The first best hypothesis with its stages' shift, as the fit makes it.
  const std::vector<double> rotationVectors = RotationVectors(f.matches);
  const SimilarityThresholds th = InitialSimilarityThresholds(0.1);
  std::vector<int> marks, values;
  int first = -1, best = 0;
  for (int h = 0; h < static_cast<int>(f.matches.size()); ++h) {
    Similarity3D hypothesis;
    const int count =
        ScoreSimilarityHypothesis(f.matches, rotationVectors, h, hypothesis, th, marks, false);
    // Strictly greater, so the earliest of equally supported hypotheses wins, as in the fit.
    if (count > best) {
      best = count;
      first = h;
    }
  }
  ASSERT_EQ(best, 40);
  Similarity3D hypothesis;
  // The loop kept only the index, so the winner is scored again to get its transform. Classifying
  // then shifts its translation but leaves scale and rotation as the single pair gave them.
  ScoreSimilarityHypothesis(f.matches, rotationVectors, first, hypothesis, th, marks, false);
  ClassifyMatchStages(f.matches, rotationVectors, hypothesis, th, values);

  Similarity3D sim;
  ASSERT_EQ(FitSimilarity(f.matches, 0.1, inliers, stages, sim, false), 40) << log.text();
  const double scaleError = std::fabs(sim.s - f.truth.s);
  const double hypothesisScaleError = std::fabs(hypothesis.s - f.truth.s);
  const double turnError = RotationError(sim.R, f.truth.R);
  const double hypothesisTurnError = RotationError(hypothesis.R, f.truth.R);
  EXPECT_LT(scaleError, 1e-3);
  EXPECT_LT(turnError, 1e-3);
  EXPECT_LT(scaleError, hypothesisScaleError / 3) << hypothesisScaleError;
  EXPECT_LT(turnError, hypothesisTurnError / 3) << hypothesisTurnError;
}

// The first case is refused before any retry. The second has 4 + 11 = 15 matches, enough to start,
// but its support is too low in both passes. Outputs are filled with other values beforehand, so
// an untouched or rewritten result shows.
TEST_F(FitSimilarityTest, TooFewOrTooWeakGiveTheIdentity) {
  struct Case {
    const char* name;
    int good, unrelated;
    bool retried;
  } cases[] = {{"14 matches", 14, 0, false}, {"a best of 4 after the retry", 4, 11, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Reset();
    MatchFixture f(1.3, 10, 5);
    for (int k = 0; k < c.good; ++k) f.AddTrue();
    f.AddUnrelated(c.unrelated);
    Similarity3D sim = f.truth;
    stages.assign(f.matches.size(), 7);
    inliers.assign(2, VIPPair{});
    EXPECT_EQ(FitSimilarity(f.matches, 0.1, inliers, stages, sim, false), 0);
    EXPECT_TRUE(IsIdentity(sim));
    EXPECT_EQ(stages, std::vector<int>(f.matches.size(), 7)) << "stages untouched";
    EXPECT_EQ(log.Has("Thresholds : 2.32, 0.14, 0.50\r\n"), c.retried) << log.text();
  }
}

// At tolerance 0.1 only the 4 exact matches agree. The retry raises it to 0.5, which takes in the
// 3 matches shifted by 0.3 and gives 7. The scale check is loose because those shifted positions
// enter the fit.
TEST_F(FitSimilarityTest, TheRetryWidensTheThresholds) {
  MatchFixture f(1.2, 30, 7);
  for (int k = 0; k < 4; ++k) f.AddTrue();
  for (int k = 0; k < 3; ++k) f.AddTrue(0.3);  // within five times tau only
  f.AddUnrelated(10);
  Similarity3D sim;
  EXPECT_EQ(FitSimilarity(f.matches, 0.1, inliers, stages, sim, false), 7) << log.text();
  EXPECT_TRUE(log.Has("Thresholds : 2.32, 0.14, 0.50\r\n"));
  EXPECT_NEAR(sim.s, 1.2, 0.05);
}

TEST_F(FitSimilarityTest, ATranslationInlierFailingTheScaleIsFinal) {
  MatchFixture f(1.5, 25, 9);
  for (int k = 0; k < 20; ++k) f.AddTrue();
  f.AddTrue(0, 2);  // size twice too large
  f.AddTrue(0.05, 1);
  f.AddUnrelated(5);
  Similarity3D sim;
  EXPECT_EQ(FitSimilarity(f.matches, 0.1, inliers, stages, sim, false), 22) << log.text();
  EXPECT_EQ(stages[20], kStageFinal);
  EXPECT_EQ(stages[21], kStageFinal);
  // Match 20 alone would suggest a scale of 3.0; its doubled size must not pull the result.
  EXPECT_NEAR(sim.s, 1.5, 1e-3);
}

TEST_F(FitSimilarityTest, KeepModeKeepsScaleAndRotation) {
  MatchFixture f(2.0, 15, 11);
  for (int k = 0; k < 20; ++k) f.AddTrue();
  f.AddUnrelated(6);
  Similarity3D sim = f.truth;
  // The error of 0.01 moves a point by at most 0.01 * 5 * sqrt(3) = 0.087, so two true matches
  // differ by at most 0.174. That stays under the tolerance 0.5 and all 20 remain inliers.
  sim.s = 2.01;  // slightly off: kept all the same
  sim.t[0] = sim.t[1] = sim.t[2] = 0;
  const Similarity3D incoming = sim;
  EXPECT_EQ(FitSimilarity(f.matches, 0.5, inliers, stages, sim, true), 20) << log.text();
  EXPECT_EQ(sim.s, incoming.s);
  EXPECT_EQ(std::memcmp(sim.R, incoming.R, sizeof sim.R), 0);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(sim.t[i], f.truth.t[i], 0.2) << i;
}

TEST_F(FitSimilarityTest, EqualCountsKeepTheFirstHypothesis) {
  MatchFixture f(2.0, 15, 19);
  for (int k = 0; k < 5; ++k) f.AddTrue();
  // The groups lie 3 apart, far beyond the tolerance 0.5, so neither supports the other. The 5
  // unrelated pairs bring the total to 15, since 14 are refused.
  for (int k = 0; k < 5; ++k) f.AddTrue(3);  // a second, equally supported shift
  f.AddUnrelated(5);
  Similarity3D sim = f.truth;
  EXPECT_EQ(FitSimilarity(f.matches, 0.5, inliers, stages, sim, true), 5) << log.text();
  EXPECT_NEAR(sim.t[0], f.truth.t[0], 1e-4);
  EXPECT_EQ(inliers.front().a, f.matches.front().a);
}

TEST_F(FitSimilarityTest, SevenHundredMatchesAtScaleThreeStayFinite) {
  MatchFixture f(3.0, 40, 13);
  for (int k = 0; k < 700; ++k) f.AddTrue();
  Similarity3D sim;
  EXPECT_EQ(FitSimilarity(f.matches, 0.1, inliers, stages, sim, false), 700);
  ASSERT_TRUE(std::isfinite(sim.s));
  ExpectNear(sim, f.truth, 1e-4);
}

// The fast counts against the plain scoring of each hypothesis, on noisy
// matches near every threshold: dense and sparse picks, lengths that are no
// multiple of four, both modes, both threshold passes; then a whole fit
// against the first best of the plain scoring.
TEST(CountSimilarityHypothesesTest, SameAsScoringEachHypothesis) {
  struct Case {
    int trueCount, unrelated;
    double tolerance;
    bool keep, widened;
  } const cases[] = {
      {900, 103, 0.1, false, false}, {37, 700, 0.1, false, false}, {401, 2, 0.05, false, true},
      {600, 201, 0.1, true, false},  {15, 3, 0.2, true, true},      {0, 19, 0.3, false, false},
  };
  uint32_t seed = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trueCount * 10000 + c.unrelated);
    MatchFixture f(1.7, 25, ++seed);
    for (int k = 0; k < c.trueCount; ++k) {
      // Offsets reach twice the tolerance and size factors straddle 1.16, so matches fall on both
      // sides of the limits. The order of the two draws is unspecified in C++, so the data may
      // differ between compilers; both sides of the comparison still see the same matches.
      f.AddTrue(Uniform(0, 2 * c.tolerance), Uniform(0.8, 1.25));
      if (k % 7 == 0) f.AddUnrelated(1);
    }
    f.AddUnrelated(c.unrelated);
    // Every case needs at least four matches for this index to exist.
    f.b[3].size = 0;  // an infinite ratio
    const std::vector<double> rotationVectors = RotationVectors(f.matches);
    SimilarityThresholds th = InitialSimilarityThresholds(c.tolerance);
    if (c.widened) {
      // The same factors as the fit's retry: 2, 2 and 5.
      th.scale_factor *= 2;
      th.rotation_limit *= 2;
      th.translation_tolerance *= 5;
    }
    const Similarity3D incoming = f.truth;
    std::vector<int> counts;
    CountSimilarityHypotheses(f.matches, rotationVectors, incoming, th, c.keep, counts);
    ASSERT_EQ(counts.size(), f.matches.size());
    std::vector<int> marks;
    int first = -1, best = 0;
    for (int h = 0; h < static_cast<int>(f.matches.size()); ++h) {
      // Scoring writes into sim, and in keep mode it reads scale and rotation from it, so each
      // hypothesis starts from a fresh copy.
      Similarity3D sim = incoming;
      const int want =
          ScoreSimilarityHypothesis(f.matches, rotationVectors, h, sim, th, marks, c.keep);
      ASSERT_EQ(counts[h], want) << h;
      if (want > best) {
        best = want;
        first = h;
      }
    }
    // With support below 5 the fit retries with wider limits, so its result would not be
    // comparable with this narrow scoring.
    if (c.widened || best < 5) continue;
    Similarity3D bestSim = incoming;
    ScoreSimilarityHypothesis(f.matches, rotationVectors, first, bestSim, th, marks, c.keep);
    std::vector<int> wantStages;
    ClassifyMatchStages(f.matches, rotationVectors, bestSim, th, wantStages);
    // The fit reports 16, 17 and 19 all as kStageFinal, while 0, 1 and 2 pass through unchanged.
    for (int& v : wantStages) v = std::min(v, static_cast<int>(kStageFinal));
    LogLines log;
    std::vector<VIPPair> inliers;
    std::vector<int> stages;
    Similarity3D sim = incoming;
    FitSimilarity(f.matches, c.tolerance, inliers, stages, sim, c.keep);
    EXPECT_EQ(stages, wantStages);
    // In keep mode there is no least-squares step, so the fit must equal the shifted hypothesis
    // bit for bit. Otherwise only the stages can be compared, as they come from the hypothesis
    // before refinement.
    if (c.keep) {
      EXPECT_EQ(std::memcmp(&sim, &bestSim, sizeof sim), 0);
    }
  }
}

// Rotation counts only once the scale has passed: the match with offset 5 and doubled size has a
// perfect frame yet gets 0, not 2.
TEST(ClassifyMatchStagesTest, StageValues) {
  const SimilarityThresholds th = InitialSimilarityThresholds(0.1);
  MatchFixture f(1.0, 0, 1);
  // With the identity as truth, each AddTrue match has exactly its offset as residual.
  f.truth = Similarity3D();
  f.AddTrue(0.05);     // all three: 19, moves t
  f.AddTrue(0.08, 2);  // translation only: 16, not in the shift
  f.AddTrue(5);        // scale and rotation: 2
  f.AddTrue(5, 2);     // nothing: 0
  VIPRecord turned = f.b.back();
  turned.size = f.b.back().size;
  const double w[3] = {0, 0, 0.5};
  double r[9];
  AxisAngleToRotation(w, r);
  // This replaces the frame rather than turning b's, so the relative rotation depends on b's
  // random frame. The expected 17 and 1 need it to exceed 15 degrees, which a new seed or draw
  // order could change.
  SetFrame(turned, r);
  VIPRecord shifted = turned;
  shifted.position[0] += 5;
  f.Add(turned, f.b.back());   // scale only, same place: 17
  f.Add(shifted, f.b.back());  // scale only: 1
  std::vector<double> rotationVectors;
  for (const VIPPair& m : f.matches) {
    double rel[9], v[3];
    VIPRelativeRotation(*m.a, *m.b, rel);
    RotationToAxisAngle(rel, v);
    rotationVectors.insert(rotationVectors.end(), v, v + 3);
  }
  Similarity3D sim;
  std::vector<int> stages;
  EXPECT_EQ(ClassifyMatchStages(f.matches, rotationVectors, sim, th, stages), 1);
  EXPECT_EQ(stages, (std::vector<int>{19, 16, 2, 0, 17, 1}));
  // Only the single 19 moves t. Averaging in the 16 as well would give (0.05 + 0.08) / 2 = 0.065.
  EXPECT_NEAR(sim.t[0], 0.05, 1e-6);
  EXPECT_EQ(sim.t[1], 0);
}

TEST(FitTranslationTest, TheMostSupportedShift) {
  LogLines log;
  MatchFixture f(1.0, 0, 17);
  f.truth = Similarity3D();
  f.truth.t[0] = 1;
  f.truth.t[1] = 2;
  f.truth.t[2] = -3;
  // Match 3 is within the tolerance and counts as an inlier, but must not affect the result: a
  // mean over the ten would be off by 0.005, far more than the 1e-5 allowed below.
  for (int k = 0; k < 10; ++k) f.AddTrue(k == 3 ? 0.05 : 0);
  f.AddUnrelated(4);
  // Starts with an empty pair, so the size of 10 below also shows that the fit clears old inliers.
  std::vector<VIPPair> inliers = {{}};
  std::vector<int> flags;
  double translation[3];
  EXPECT_EQ(FitTranslation(f.matches, f.truth.t, inliers, flags, translation, 0.1), 10);
  EXPECT_EQ(inliers.size(), 10u);
  EXPECT_EQ(flags, (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(translation[i], f.truth.t[i], 1e-5);
  EXPECT_TRUE(log.Has("Final Inliers 10, zero matches 10\r\n")) << log.text();
  EXPECT_TRUE(log.Has("Resulting translation: ( 1.000, 2.000, -3.000)\r\n"));

  std::vector<double> a, b;
  for (const VIPPair& m : f.matches) {
    a.insert(a.end(), m.a->position, m.a->position + 3);
    b.insert(b.end(), m.b->position, m.b->position + 3);
  }
  // Off by 0.3 in z only, which fixes the sign of the logged difference: result minus ground
  // truth, -3 - (-2.7) = -0.3.
  const double groundTruth[3] = {1, 2, -2.7};
  // Both fits log the same inlier line, so the first one's must be dropped before checking the
  // second.
  log.Reset();
  EXPECT_EQ(FitTranslationPoints(a.data(), b.data(), 14, groundTruth, translation), 10);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(translation[i], f.truth.t[i], 1e-5);
  EXPECT_TRUE(log.Has("Final Inliers 10, zero matches 10\r\n")) << log.text();
  EXPECT_TRUE(log.Has("Difference with ground truth: ( 0.000, 0.000, -0.300)\r\n"));
}

}  // namespace
}  // namespace marovane
