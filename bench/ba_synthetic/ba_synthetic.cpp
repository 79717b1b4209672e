// Bundle adjustment of a large noisy synthetic scene through the Halvard
// interface, then a partial adjustment of a few free cameras among many.
// Usage: ba_synthetic [--threads N] [--full-only | --partial-only] [--dump FILE]
// --dump writes the adjusted cameras and points of each run to FILE (for
// comparing the results of two builds byte by byte).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/thread_count.h"
#include "standins/torvel/synthetic_scene.h"
#include "torvel/halvard.h"

namespace {

using torvel::SyntheticScene;

// Null means no dump is wanted. Otherwise it points into argv, which lasts as long as the process.
const char* dumpPath = nullptr;

// The adjusted cameras as they are (64 bytes without padding) and the point
// coordinates, appended.
void Dump(const SyntheticScene& s) {
  if (!dumpPath) return;
  // Append mode lets the full and the partial run share one file, in the order they ran.
  std::FILE* f = std::fopen(dumpPath, "ab");
  if (!f) return;
  std::fwrite(s.cameras.data(), sizeof(HalvardCamera), s.cameras.size(), f);
  for (const HalvardPoint& p : s.points) std::fwrite(p.xyz, sizeof(float), 3, f);
  std::fclose(f);
}


// Sets the options, hands over the scene's own arrays, then optimizes. The callers dump the same
// scene afterwards as the adjusted result, so its vectors must keep their storage from the loads
// until Optimize returns. The config comes back as a copy, and the callers read the iteration
// count, time and errors from it.
HalvardConfig Adjust(Halvard& h, SyntheticScene& s, int threads, int iterations, bool full) {
  HalvardConfig* o = h.Options();
  o->option60 = 2.0f;
  o->fullAdjustment = full ? 1 : 0;
  o->maxIterations = iterations;
  o->stopError = 0.25f;
  o->threads = threads;
  h.LoadCameras(int(s.cameras.size()), s.cameras.data());
  h.LoadPoints(int(s.points.size()), s.points.data());
  h.LoadObservations(int(s.pointIndex.size()), s.xy.data(), s.pointIndex.data(),
                     s.cameraIndex.data());
  h.HoldCalibration(false);
  h.DistortionModel(1);
  h.Optimize();
  return *o;
}

void RunFull(const SyntheticScene& truth, int threads) {
  // The perturbation is applied to a copy, because the partial run and the printed noise floor
  // still need the undisturbed truth. The fixed seed gives every run the same starting scene.
  SyntheticScene s = truth;
  torvel::PerturbScene(s, 1.0, 99);
  std::unique_ptr<Halvard> h(NewHalvard(-2));
  const HalvardConfig o = Adjust(*h, s, threads, 100, true);
  std::printf(
      "cameras=%zu points=%zu observations=%zu threads=%d iterations=%d seconds=%.3f "
      "mse_start=%.4f mse_end=%.4f noise_floor=%.4f\n",
      s.cameras.size(), s.points.size(), s.pointIndex.size(), threads, o.iterationsDone,
      o.seconds, o.errorBefore, o.errorAfter, truth.noiseFloor);
  std::fflush(stdout);
  Dump(s);
}

// 20 free cameras spread over the ring, the points they see (1000 each) with
// all their observations; every other camera is sent held.
void RunPartial(const SyntheticScene& truth, int threads) {
  const int cameras = int(truth.cameras.size());
  const int freeCount = 20, perCamera = 1000;
  std::vector<char> isFree(size_t(cameras), 0);
  // Integer division spaces the free cameras evenly: with 1000 cameras, k = 0, 1, 2 picks 0, 50,
  // 100 and the last pick is 950.
  for (int k = 0; k < freeCount; ++k) isFree[size_t(k * cameras / freeCount)] = 1;
  std::vector<int> takenFor(size_t(cameras), 0);
  std::vector<char> pointTaken(truth.points.size(), 0);
  for (size_t k = 0; k < truth.pointIndex.size(); ++k) {
    const int i = truth.cameraIndex[k], j = truth.pointIndex[k];
    // A point is claimed by the first free camera, in observation order, that still has room. A
    // second free camera seeing the same point does not count it again, so each quota of 1000
    // covers distinct points.
    if (isFree[size_t(i)] && !pointTaken[size_t(j)] && takenFor[size_t(i)] < perCamera) {
      pointTaken[size_t(j)] = 1;
      ++takenFor[size_t(i)];
    }
  }
  SyntheticScene s;
  s.distortion = truth.distortion;
  s.cameras = truth.cameras;
  for (int i = 0; i < cameras; ++i) s.cameras[size_t(i)].fixed = isFree[size_t(i)] ? 0.0f : 1.0f;
  // Maps old point numbers to positions in the reduced list, with -1 for dropped points. If only
  // points 2 and 5 were taken, they become 0 and 1.
  std::vector<int> newIndex(truth.points.size(), -1);
  for (size_t j = 0; j < truth.points.size(); ++j) {
    if (!pointTaken[j]) continue;
    newIndex[j] = int(s.points.size());
    s.points.push_back(truth.points[j]);
  }
  // Each observation of a kept point is copied, including those from held cameras, which tie the
  // free ones to the rest of the scene. Coordinates lie in pairs, so observation k occupies 2k and
  // 2k + 1. Camera indices need no remapping because the whole camera list was copied in order.
  for (size_t k = 0; k < truth.pointIndex.size(); ++k) {
    const int j = newIndex[size_t(truth.pointIndex[k])];
    if (j < 0) continue;
    s.xy.push_back(truth.xy[2 * k]);
    s.xy.push_back(truth.xy[2 * k + 1]);
    s.pointIndex.push_back(j);
    s.cameraIndex.push_back(truth.cameraIndex[k]);
  }
  torvel::PerturbScene(s, 0.5, 77);
  std::unique_ptr<Halvard> h(NewHalvard(-2));
  const HalvardConfig o = Adjust(*h, s, threads, 5, false);
  std::printf(
      "partial cameras=%d free=%d points=%zu observations=%zu threads=%d iterations=%d "
      "seconds=%.3f mse_start=%.4f mse_end=%.4f\n",
      cameras, freeCount, s.points.size(), s.pointIndex.size(), threads, o.iterationsDone,
      o.seconds, o.errorBefore, o.errorAfter);
  Dump(s);
}

}  // namespace

int main(int argc, char** argv) {
  int threads = platform::DefaultThreadCount();
  bool full = true, partial = true;
  for (int a = 1; a < argc; ++a) {
    // An option that lacks its value fails the a + 1 < argc test and falls through to the usage
    // message and exit code 2.
    if (!std::strcmp(argv[a], "--threads") && a + 1 < argc) {
      threads = std::atoi(argv[++a]);
    } else if (!std::strcmp(argv[a], "--full-only")) {
      partial = false;
    } else if (!std::strcmp(argv[a], "--partial-only")) {
      full = false;
    } else if (!std::strcmp(argv[a], "--dump") && a + 1 < argc) {
      dumpPath = argv[++a];
      // Dump appends, so a file left by an earlier run has to go first or its bytes would precede
      // the new ones.
      std::remove(dumpPath);
    } else {
      std::fprintf(stderr,
                   "usage: ba_synthetic [--threads N] [--full-only | --partial-only] [--dump FILE]\n");
      return 2;
    }
  }
  // atoi gives 0 for text that is not a number, which ends up as one thread here.
  if (threads < 1) threads = 1;
  const SyntheticScene truth = torvel::MakeSyntheticScene(torvel::LargeBenchmarkScene());
  if (full) RunFull(truth, threads);
  if (partial) RunPartial(truth, threads);
  return 0;
}
