// Drives libtorvel.so the way the program does: loaded at run time from the
// program folder, then options, loads, calibration and distortion switches,
// pass mode and Optimize in that order.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "standins/torvel/synthetic_scene.h"
#include "torvel/halvard.h"

namespace torvel {
namespace {

// By name first, then from the program folder, as the program loads it.
NewHalvardFunction LoadFactory() {
  static NewHalvardFunction factory = [] {
    void* module = dlopen("libtorvel.so", RTLD_NOW);
    if (!module) module = dlopen(MAROVANE_BIN_DIR "/libtorvel.so", RTLD_NOW);
    if (!module) {
      std::printf("ERROR: unable to load torvel.dll/torvel_x64.dll.\r\n");
      return NewHalvardFunction(nullptr);
    }
    auto version = reinterpret_cast<HalvardGetVersionFunction>(dlsym(module, "Halvard_GetVersion"));
    std::printf("TORVEL library version = %d\r\n", version ? version() : 103);
    return reinterpret_cast<NewHalvardFunction>(dlsym(module, "NewHalvard"));
  }();
  return factory;
}

std::unique_ptr<Halvard> NewInstance() {
  NewHalvardFunction factory = LoadFactory();
  return std::unique_ptr<Halvard>(factory ? factory(-2) : nullptr);
}

struct BundleRun {
  int iterations = 100;
  bool full = true;
  bool holdCalibration = false;
  signed char distortionModel = 0;
  int passMode = 0;
  int threads = 2;
  float stopError = 0.0f;
};

// The call order of a model adjustment.
HalvardConfig Adjust(Halvard& h, SyntheticScene& s, const BundleRun& run) {
  HalvardConfig* o = h.Options();
  o->option60 = 2.0f;
  o->fullAdjustment = run.full ? 1 : 0;
  o->maxIterations = run.iterations;
  o->stopError = run.stopError;
  o->threads = run.threads;
  h.LoadCameras(int(s.cameras.size()), s.cameras.data());
  h.LoadPoints(int(s.points.size()), s.points.data());
  h.LoadObservations(int(s.pointIndex.size()), s.xy.data(), s.pointIndex.data(),
                     s.cameraIndex.data());
  h.HoldCalibration(run.holdCalibration);
  h.DistortionModel(run.distortionModel);
  if (run.passMode == 1 || run.passMode == 2) h.SetPassMode(run.passMode);
  h.Optimize();
  return *o;
}

bool SameCameras(const SyntheticScene& a, const SyntheticScene& b) {
  return std::memcmp(a.cameras.data(), b.cameras.data(),
                     a.cameras.size() * sizeof(HalvardCamera)) == 0;
}

bool SamePoints(const SyntheticScene& a, const SyntheticScene& b) {
  return std::memcmp(a.points.data(), b.points.data(), a.points.size() * sizeof(HalvardPoint)) ==
         0;
}

SyntheticOptions Options(int form) {
  SyntheticOptions o;
  o.distortion = form;
  o.k1 = form == 1 ? -0.05 : (form == -1 ? -6e-8 : 0.0);
  return o;
}

TEST(Halvard, LoadsFromTheProgramFolderWithDefaults) {
  ASSERT_NE(LoadFactory(), nullptr);
  auto h = NewInstance();
  ASSERT_NE(h, nullptr);
  EXPECT_GT(h->Options()->maxIterations, 0);
  EXPECT_GT(h->Options()->stopError, 0.0f);
  h->Reserve(500, 100000, 1000000);
}

// Each distortion form fits data made with its own model, up to a similarity.
TEST(Halvard, NoisySceneConvergesToItsTruth) {
  for (int form : {1, -1, 0}) {
    SCOPED_TRACE(form);
    const SyntheticScene truth = MakeSyntheticScene(Options(form));
    SyntheticScene s = truth;
    PerturbScene(s, 1.0, 7);
    auto h = NewInstance();
    BundleRun run;
    run.distortionModel = static_cast<signed char>(form);
    const HalvardConfig o = Adjust(*h, s, run);
    ASSERT_GT(o.iterationsDone, 0);
    EXPECT_GT(o.errorBefore, 10.0f * o.errorAfter);
    EXPECT_EQ(h->FinalError(), o.errorAfter);
    EXPECT_LT(o.errorAfter, 1.01 * truth.noiseFloor);
    EXPECT_NEAR(MeanSquaredError(s), o.errorAfter, 1e-3 * o.errorAfter);
    EXPECT_LT(SimilarityAlignmentError(s, truth), 0.02);
    EXPECT_GT(o.seconds, 0.0);
    for (size_t i = 0; i < s.cameras.size(); ++i) {
      EXPECT_NEAR(s.cameras[i].focal, truth.cameras[i].focal, 5.0);
      if (form != 0) {
        EXPECT_NEAR(s.cameras[i].k1, truth.cameras[i].k1, 0.1 * std::fabs(truth.cameras[i].k1));
      }
    }
  }
}

TEST(Halvard, PassModesHoldOneSideForOneRun) {
  const SyntheticScene truth = MakeSyntheticScene(Options(0));
  SyntheticScene start = truth;
  PerturbScene(start, 1.0, 3);
  auto h = NewInstance();

  SyntheticScene s = start;
  BundleRun run;
  run.passMode = 1;
  EXPECT_GE(Adjust(*h, s, run).iterationsDone, 1);
  EXPECT_TRUE(SamePoints(s, start));
  EXPECT_FALSE(SameCameras(s, start));

  s = start;
  run.passMode = 2;
  EXPECT_GE(Adjust(*h, s, run).iterationsDone, 1);
  EXPECT_TRUE(SameCameras(s, start));
  EXPECT_FALSE(SamePoints(s, start));

  // The next run without a pass mode moves both again.
  s = start;
  run.passMode = 0;
  Adjust(*h, s, run);
  EXPECT_FALSE(SameCameras(s, start));
  EXPECT_FALSE(SamePoints(s, start));
}

TEST(Halvard, HeldCalibrationAndModelZeroKeepTheirParameters) {
  SyntheticScene truth = MakeSyntheticScene(Options(1));
  SyntheticScene start = truth;
  PerturbScene(start, 1.0, 5);
  for (HalvardCamera& c : start.cameras) c.k1 = -0.04f;
  auto h = NewInstance();

  SyntheticScene s = start;
  BundleRun run;
  run.holdCalibration = true;
  run.distortionModel = 1;
  Adjust(*h, s, run);
  for (size_t i = 0; i < s.cameras.size(); ++i) {
    EXPECT_EQ(s.cameras[i].focal, start.cameras[i].focal);
    EXPECT_EQ(s.cameras[i].k1, start.cameras[i].k1);
  }
  EXPECT_FALSE(SameCameras(s, start));

  // The switch persists: a run that does not repeat it still holds.
  s = start;
  h->LoadCameras(int(s.cameras.size()), s.cameras.data());
  h->LoadPoints(int(s.points.size()), s.points.data());
  h->LoadObservations(int(s.pointIndex.size()), s.xy.data(), s.pointIndex.data(),
                      s.cameraIndex.data());
  h->Optimize();
  EXPECT_GT(h->Options()->iterationsDone, 0);
  for (size_t i = 0; i < s.cameras.size(); ++i) {
    EXPECT_EQ(s.cameras[i].focal, start.cameras[i].focal);
    EXPECT_EQ(s.cameras[i].k1, start.cameras[i].k1);
  }

  // Model 0: each camera's own k1 is applied and kept; the focal moves.
  s = start;
  run.holdCalibration = false;
  run.distortionModel = 0;
  Adjust(*h, s, run);
  int focalMoved = 0;
  for (size_t i = 0; i < s.cameras.size(); ++i) {
    EXPECT_EQ(s.cameras[i].k1, start.cameras[i].k1);
    focalMoved += s.cameras[i].focal != start.cameras[i].focal;
  }
  EXPECT_EQ(focalMoved, int(s.cameras.size()));
}

TEST(Halvard, FixedCamerasAreNotWritten) {
  SyntheticScene start = MakeSyntheticScene(Options(0));
  for (size_t i = 0; i < start.cameras.size(); i += 2) start.cameras[i].fixed = 1.0f;
  PerturbScene(start, 1.0, 9);
  SyntheticScene s = start;
  auto h = NewInstance();
  BundleRun run;
  run.full = false;
  Adjust(*h, s, run);
  for (size_t i = 0; i < s.cameras.size(); ++i) {
    const bool same = std::memcmp(&s.cameras[i], &start.cameras[i], sizeof(HalvardCamera)) == 0;
    EXPECT_EQ(same, i % 2 == 0) << i;
  }
}

// Bad input leaves every array as it was and reports the failure.
// Held cameras at their true poses share points with the free ones and fix
// the gauge, so the free cameras come back to their own true poses.
TEST(Halvard, HeldCamerasAnchorTheFreeOnes) {
  const SyntheticScene truth = MakeSyntheticScene(Options(0));
  SyntheticScene s = truth;
  PerturbScene(s, 1.0, 21);
  for (size_t i = 0; i < s.cameras.size(); i += 2) {
    s.cameras[i] = truth.cameras[i];
    s.cameras[i].fixed = 1.0f;
  }
  auto h = NewInstance();
  BundleRun run;
  run.full = false;
  const HalvardConfig o = Adjust(*h, s, run);
  ASSERT_GT(o.iterationsDone, 0);
  EXPECT_LT(o.errorAfter, 1.01 * truth.noiseFloor);
  for (size_t i = 1; i < s.cameras.size(); i += 2) {
    EXPECT_NEAR(s.cameras[i].focal, truth.cameras[i].focal, 5.0) << i;
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(s.cameras[i].R[k], truth.cameras[i].R[k], 2e-3) << i;
  }
}

TEST(Halvard, InvalidInputFailsWithoutTouchingTheArrays) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    void (*spoil)(SyntheticScene&, float);
  } cases[] = {
      {"point", [](SyntheticScene& s, float v) { s.points[3].xyz[1] = v; }},
      {"camera", [](SyntheticScene& s, float v) { s.cameras[2].R[4] = v; }},
      {"focal", [](SyntheticScene& s, float) { s.cameras[1].focal = INFINITY; }},
      {"observation", [](SyntheticScene& s, float v) { s.xy[5] = v; }},
      {"point index", [](SyntheticScene& s, float) { s.pointIndex[4] = int(s.points.size()); }},
      {"camera index", [](SyntheticScene& s, float) { s.cameraIndex[4] = -1; }},
  };
  auto h = NewInstance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyntheticScene start = MakeSyntheticScene(Options(0));
    PerturbScene(start, 1.0, 11);
    c.spoil(start, nan);
    SyntheticScene s = start;
    EXPECT_EQ(Adjust(*h, s, BundleRun()).iterationsDone, -1);
    EXPECT_TRUE(SameCameras(s, start));
    EXPECT_TRUE(SamePoints(s, start));
  }
}

TEST(Halvard, PointBehindItsCamerasIsLeftOut) {
  SyntheticScene start = MakeSyntheticScene(Options(0));
  PerturbScene(start, 1.0, 13);
  // Mirror point 0 through the centre of its first camera: behind every view.
  const HalvardCamera& c = start.cameras[size_t(start.cameraIndex[0])];
  float centre[3];
  for (int r = 0; r < 3; ++r) {
    centre[r] = -(c.R[r] * c.t[0] + c.R[3 + r] * c.t[1] + c.R[6 + r] * c.t[2]);
  }
  for (int k = 0; k < 3; ++k) start.points[0].xyz[k] = 2 * centre[k] - start.points[0].xyz[k];
  SyntheticScene s = start;
  auto h = NewInstance();
  const HalvardConfig o = Adjust(*h, s, BundleRun());
  EXPECT_GT(o.iterationsDone, 0);
  EXPECT_LT(o.observationsUsed, int(s.pointIndex.size()));
  EXPECT_EQ(std::memcmp(&s.points[0], &start.points[0], sizeof(HalvardPoint)), 0);
  EXPECT_LT(o.errorAfter, 1.1 * start.noiseFloor);
}

TEST(Halvard, StopErrorEndsTheRun) {
  SyntheticScene start = MakeSyntheticScene(Options(0));
  PerturbScene(start, 1.0, 15);
  SyntheticScene s = start;
  auto h = NewInstance();
  BundleRun run;
  run.stopError = 1e9f;
  const HalvardConfig first = Adjust(*h, s, run);
  EXPECT_EQ(first.iterationsDone, 0);
  EXPECT_EQ(first.errorAfter, first.errorBefore);
  EXPECT_TRUE(SamePoints(s, start));

  s = start;
  run.stopError = 0.0f;
  const HalvardConfig full = Adjust(*h, s, run);
  s = start;
  run.stopError = 1.5f * full.errorAfter;
  const HalvardConfig early = Adjust(*h, s, run);
  EXPECT_LE(early.errorAfter, run.stopError);
  EXPECT_LT(early.iterationsDone, full.iterationsDone);
}

// A table top filmed from above leaves focal length against depth nearly
// free. With the measurement form the residual must stay in pixels of the
// measurement: compared in corrected units, shrinking the corrected image
// (k1 below 0, focal lengths and depths growing) pays for itself.
TEST(Halvard, MeasurementFormKeepsTheFocalLengthOfAFlatScene) {
  SyntheticOptions options;
  options.cameras = 12;
  options.points = 600;
  options.focal = 500.0;
  options.k1 = 0.0;
  options.distortion = -1;
  options.noise = 0.5;
  options.seed = 5;
  const SyntheticScene truth = MakeTableTopScene(options);
  ASSERT_GT(truth.pointIndex.size(), 4000u);
  SyntheticScene s = truth;
  PerturbScene(s, 1.0, 3);
  for (HalvardCamera& c : s.cameras) c.focal *= 1.2f;  // the usual first guess is off
  BundleRun run;
  run.distortionModel = -1;
  const HalvardConfig o = Adjust(*NewInstance(), s, run);
  ASSERT_GT(o.iterationsDone, 0);
  EXPECT_LT(o.errorAfter, 1.01 * truth.noiseFloor);
  // The spurious distortion, as the mean displacement at the image corner
  // 400 pixels out: about 1.3 pixels here, over 3 when corrected units are
  // compared.
  double corner = 0;
  for (size_t i = 0; i < s.cameras.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(s.cameras[i].focal, 500.0, 25.0);
    corner += std::fabs(s.cameras[i].k1) * 400.0 * 400.0 * 400.0 / s.cameras.size();
  }
  EXPECT_LT(corner, 2.0);
}

// Every sum is taken in a fixed order, so the thread count changes no bit,
// in the dense factorisation as in the iterative solve, whose inexact camera
// steps still reach the noise floor.
TEST(Halvard, ThreadCountChangesNoBitOfTheResult) {
  // 40 cameras take the dense factorisation, whose later rows are updated
  // over threads; 120 the iterative solve.
  for (int cameras : {40, 120}) {
    SCOPED_TRACE(cameras);
    SyntheticOptions options = Options(1);
    options.cameras = cameras;
    options.points = 3000;
    const SyntheticScene truth = MakeSyntheticScene(options);
    SyntheticScene start = truth;
    PerturbScene(start, 1.0, 17);
    BundleRun run;
    run.distortionModel = 1;
    run.threads = 4;
    SyntheticScene a = start;
    const HalvardConfig oa = Adjust(*NewInstance(), a, run);
    ASSERT_GT(oa.iterationsDone, 0);
    EXPECT_LT(oa.errorAfter, 1.01 * truth.noiseFloor);
    EXPECT_LT(SimilarityAlignmentError(a, truth), 0.02);
    for (int threads : {1, 7}) {
      SCOPED_TRACE(threads);
      SyntheticScene b = start;
      run.threads = threads;
      const HalvardConfig ob = Adjust(*NewInstance(), b, run);
      EXPECT_EQ(oa.iterationsDone, ob.iterationsDone);
      EXPECT_EQ(oa.errorAfter, ob.errorAfter);
      EXPECT_TRUE(SameCameras(a, b));
      EXPECT_TRUE(SamePoints(a, b));
    }
  }
}

// Single-camera refinement: only the full flag is set, the instance's other
// options are its defaults; points held, focal and pose refined.
TEST(Halvard, SingleCameraRefinementOnDefaults) {
  const SyntheticScene truth = MakeSyntheticScene(Options(0));
  SyntheticScene one;
  one.cameras = {truth.cameras[0]};
  for (size_t k = 0; k < truth.pointIndex.size(); ++k) {
    if (truth.cameraIndex[k] != 0) continue;
    one.points.push_back(truth.points[size_t(truth.pointIndex[k])]);
    one.xy.push_back(truth.xy[2 * k]);
    one.xy.push_back(truth.xy[2 * k + 1]);
    one.pointIndex.push_back(int(one.pointIndex.size()));
    one.cameraIndex.push_back(0);
  }
  const SyntheticScene exact = one;
  one.cameras[0].focal *= 1.05f;
  one.cameras[0].t[0] += 0.05f;
  const SyntheticScene start = one;

  auto h = NewInstance();
  h->Options()->fullAdjustment = 1;
  h->DistortionModel(0);
  h->LoadCameras(1, one.cameras.data());
  h->LoadPoints(int(one.points.size()), one.points.data());
  h->LoadObservations(int(one.pointIndex.size()), one.xy.data(), one.pointIndex.data(),
                      one.cameraIndex.data());
  h->SetPassMode(1);
  h->Optimize();
  const HalvardConfig& o = *h->Options();
  EXPECT_GT(o.errorBefore, o.errorAfter);
  EXPECT_LT(o.errorAfter, 2.0f);
  EXPECT_TRUE(SamePoints(one, start));
  EXPECT_NEAR(one.cameras[0].focal, exact.cameras[0].focal, 10.0);
  EXPECT_NEAR(one.cameras[0].t[0], exact.cameras[0].t[0], 0.01);
}

}  // namespace
}  // namespace torvel
