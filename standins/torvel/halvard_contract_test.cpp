// What the program relies on from libtorvel.so beyond the main paths: exact
// repetition of a run, runs in which nothing may move, and held parameters on
// the larger problems that take the other linear solvers.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "standins/torvel/synthetic_scene.h"
#include "torvel/halvard.h"

namespace torvel {
namespace {

std::unique_ptr<Halvard> MakeHalvard() {
  static void* module = dlopen(MAROVANE_BIN_DIR "/libtorvel.so", RTLD_NOW);
  if (!module) return nullptr;
  auto factory = reinterpret_cast<NewHalvardFunction>(dlsym(module, "NewHalvard"));
  return std::unique_ptr<Halvard>(factory ? factory(-2) : nullptr);
}

// One model adjustment in the program's call order.
const HalvardConfig& Drive(Halvard& h, SyntheticScene& s, int threads, signed char model,
                         bool hold, int passMode) {
  HalvardConfig* o = h.Options();
  o->threads = threads;
  o->stopError = 0.0f;
  h.LoadCameras(int(s.cameras.size()), s.cameras.data());
  h.LoadPoints(int(s.points.size()), s.points.data());
  h.LoadObservations(int(s.pointIndex.size()), s.xy.data(), s.pointIndex.data(),
                     s.cameraIndex.data());
  h.HoldCalibration(hold);
  h.DistortionModel(model);
  if (passMode != 0) h.SetPassMode(passMode);
  h.Optimize();
  return *o;
}

bool Same(const SyntheticScene& a, const SyntheticScene& b) {
  return std::memcmp(a.cameras.data(), b.cameras.data(),
                     a.cameras.size() * sizeof(HalvardCamera)) == 0 &&
         std::memcmp(a.points.data(), b.points.data(), a.points.size() * sizeof(HalvardPoint)) == 0;
}

SyntheticScene Start(int cameras, uint32_t seed) {
  SyntheticOptions o;
  o.cameras = cameras;
  o.points = cameras * 10;
  o.distortion = 1;
  o.k1 = -0.05;
  o.seed = seed;
  SyntheticScene s = MakeSyntheticScene(o);
  PerturbScene(s, 1.0, seed + 1);
  return s;
}

// Above 64 free cameras the camera system is solved iteratively.
constexpr int kLargerProblems[] = {120, 260};

// Held focal lengths and k1 stay bit for bit on the larger problems too.
TEST(HalvardContract, HeldCalibrationOnTheLargerSolvers) {
  for (int cameras : kLargerProblems) {
    SCOPED_TRACE(cameras);
    const SyntheticScene start = Start(cameras, 3);
    SyntheticScene s = start;
    auto h = MakeHalvard();
    ASSERT_NE(h, nullptr);
    h->Options()->maxIterations = 3;
    EXPECT_GT(Drive(*h, s, 4, 1, true, 0).iterationsDone, 0);
    for (size_t i = 0; i < s.cameras.size(); ++i) {
      ASSERT_EQ(s.cameras[i].focal, start.cameras[i].focal) << i;
      ASSERT_EQ(s.cameras[i].k1, start.cameras[i].k1) << i;
    }
  }
}

// Two runs at the same thread count give the same bits.
TEST(HalvardContract, SameThreadCountGivesTheSameBits) {
  for (int cameras : kLargerProblems) {
    SCOPED_TRACE(cameras);
    const SyntheticScene start = Start(cameras, 3);
    SyntheticScene a = start, b = start;
    auto first = MakeHalvard(), second = MakeHalvard();
    ASSERT_NE(first, nullptr);
    first->Options()->maxIterations = second->Options()->maxIterations = 8;
    const HalvardConfig oa = Drive(*first, a, 4, 1, false, 0);
    const HalvardConfig ob = Drive(*second, b, 4, 1, false, 0);
    EXPECT_EQ(oa.iterationsDone, ob.iterationsDone);
    EXPECT_EQ(oa.errorAfter, ob.errorAfter);
    EXPECT_TRUE(Same(a, b));
  }
}

// A run in which nothing may move (every camera fixed, points held by pass
// mode 1) has nothing to fail at: it is not reported as a failed adjustment.
TEST(HalvardContract, NothingFreeIsNotAFailure) {
  SyntheticScene s = Start(20, 5);
  for (HalvardCamera& c : s.cameras) c.fixed = 1.0f;
  const SyntheticScene start = s;
  auto h = MakeHalvard();
  ASSERT_NE(h, nullptr);
  const HalvardConfig o = Drive(*h, s, 2, 0, false, 1);
  EXPECT_EQ(o.iterationsDone, 0);
  EXPECT_EQ(o.errorAfter, o.errorBefore);
  EXPECT_TRUE(Same(s, start));
}

}  // namespace
}  // namespace torvel
