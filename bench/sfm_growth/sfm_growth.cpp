// Growth of models: track building while cameras are added, the next-image
// choice, resection, partial and full bundle adjustment of a model through
// the adjuster library, and the memory of a large compressed model. Each case
// runs in a child process so that its peak memory is its own.
// Usage: sfm_growth [tracks|resection|partial|full|memory ...]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/bench_figures.h"
#include "marovane/features/base/log.h"
#include "marovane/sfm/config/vi_var.h"
#include "marovane/sfm/estimators/pose_solvers.h"
#include "marovane/sfm/scene/centered_feature.h"
#include "marovane/sfm/scene/pair_matrix.h"
#include "marovane/sfm/scene/sfm_model.h"
#include "marovane/sfm/scene/torvel_binding.h"
#include "marovane/sfm/workspace/sfm_workspace.h"
#include "platform/random.h"
#include "platform/temp_file.h"
#include "standins/torvel/synthetic_scene.h"

using namespace marovane;

namespace {

using Clock = std::chrono::steady_clock;
// Milliseconds with their fraction, from a clock that changes of the system time don't move.
// Callers that report seconds divide by 1000.
double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

// With 15-bit values from 0 to 32767 the result stays strictly between 0 and 1. That keeps the
// logarithm in Gaussian finite, and Uniform() * 8192 reaches at most 8191.875, which truncates to
// a valid feature index.
double Uniform() { return (platform::Rand15() + 0.5) / 32768.0; }
// Box-Muller transform to mean 0 and deviation 1. Each sample takes two numbers from the shared
// seeded generator, so one more call anywhere shifts all random data after it.
double Gaussian() { return std::sqrt(-2 * std::log(Uniform())) * std::cos(6.283185307179586 * Uniform()); }

// Images held for a model: sizes, focal lengths and feature locations only.
struct Images {
  // Each image is allocated on its own, so the raw pointers in list stay valid while the vectors
  // grow. Models receive the addresses of list and modelCount, so this struct has to outlive them.
  std::vector<std::unique_ptr<BasicImage>> owned;
  std::vector<BasicImage*> list;
  std::vector<int32_t> modelCount;
  BasicImage& Add(int width, int height, double focal, int features, int columns) {
    owned.push_back(std::make_unique<BasicImage>(nullptr, false, true));
    BasicImage& image = *owned.back();
    image.PhotoINFO::SetSize(width, height);
    image.focalLength = static_cast<float>(focal);
    image.focalState = 2;
    image.SetPath("/bench/i" + std::to_string(list.size()) + ".jpg");
    if (features > 0) image.ResizeLocations(features, columns);
    // Taken before the push, so an image's index equals its position in list and in modelCount.
    // The returned reference lets callers fill in the locations and the count.
    image.index = static_cast<int>(list.size());
    list.push_back(&image);
    modelCount.push_back(0);
    return image;
  }
};

ModelCamera CameraAt(double x, double focal) {
  // Looking along +z from (x, 0, 0).
  double v[15] = {focal, 1, 0, 0, 0, 1, 0, 0, 0, 1, -x, 0, 0};
  ModelCamera c;
  c.SetFromRt(v, 0);
  c.initialFocal = focal;
  return c;
}

// 150 images of 8192 features on a line of cameras, each paired with its 10
// successors by 2,000 inlier matches (5 % wrong), added at their true poses.
void Tracks(bool compressed) {
  // Image i sees the points from stride * i to stride * i + features - 1. Direct neighbours share
  // 8192 - 500 = 7692 points, the tenth successor still 8192 - 5000 = 3192. successors * stride
  // must stay below features, or the common range becomes empty.
  const int n = 150, features = 8192, stride = 500, successors = 10, matches = 2000;
  const double f = 1000;
  platform::SeedRand15(11);
  Images images;
  const int pointCount = stride * (n - 1) + features;
  std::vector<std::array<double, 3>> points(pointCount);
  // The middle point of image i, k = 500 i + 4096, gets x = 0.2 i, straight ahead of camera i.
  // With x within about 1.64 of the camera, y within 1.5 and a depth of at least 4, projections
  // reach roughly 410 and 375 pixels from the centre and fit the 1200 x 900 image.
  for (int k = 0; k < pointCount; ++k) points[k] = {0.2 * (k - features / 2) / stride, 3 * (Uniform() - 0.5), 4 + 4 * Uniform()};
  std::vector<ModelCamera> truth;
  for (int i = 0; i < n; ++i) {
    truth.push_back(CameraAt(0.2 * i, f));
    BasicImage& image = images.Add(1200, 900, f, features, 5);
    for (int q = 0; q < features; ++q) {
      double xy[2];
      truth[i].Project(points[stride * i + q].data(), xy);
      float* row = (*image.locations)[q];
      // Projections are relative to the image centre, stored locations to the corner, hence half
      // the width and half the height are added. The noise has a deviation of half a pixel.
      row[0] = static_cast<float>(xy[0] + 0.5 * Gaussian() + 600);
      row[1] = static_cast<float>(xy[1] + 0.5 * Gaussian() + 450);
      row[2] = row[3] = row[4] = 0;
    }
    image.count = features;
  }
  SfmParams params;
  params.forceCompressedIndexing = compressed ? 1 : 0;
  params.compressedIndexingLimit = 1 << 20;
  PairMatrix matrix(n);
  std::vector<std::unique_ptr<ImagePair>> records;
  int pairCount = 0;
  long matchCount = 0;
  for (int i = 0; i < n; ++i) {
    // The last images have fewer successors: 140 * 10 + 45 = 1445 pairs, or 2,890,000 matches.
    for (int j = i + 1; j <= i + successors && j < n; ++j) {
      // Point k is feature k - stride i of image i.
      const int first = stride * j, last = stride * i + features;  // common range
      std::vector<int32_t> list;
      for (int m = 0; m < matches; ++m) {
        // Every twentieth match joins two unrelated features, 100 of 2,000. They go into the same
        // list as the right ones, so track building has to cope with them.
        if (m % 20 == 0) {
          list.push_back(static_cast<int32_t>(Uniform() * features));
          list.push_back(static_cast<int32_t>(Uniform() * features));
          continue;
        }
        // For i = 0 and j = 10 the range is 5000 to 8191. Point 6000 is feature 6000 of image 0
        // and feature 1000 of image 10. Draws are independent, so a match can occur twice.
        const int k = first + static_cast<int>(Uniform() * (last - first));
        list.push_back(k - stride * i);
        list.push_back(k - stride * j);
      }
      records.push_back(std::make_unique<ImagePair>(images.list[i], images.list[j]));
      ImagePair& pair = *records.back();
      // The same list is handed over twice, so all matches, the wrong ones included, also count as
      // the inliers.
      pair.SetMatches(matches, list.data(), matches, list.data());
      pair.strongPair = 1;
      pair.geometry.nh = matches;
      *matrix.Cell(i, j) = &pair;
      ++pairCount;
      matchCount += matches;
    }
  }
  // Read once images and matches exist, so the growth printed later is that of the model.
  const double before = bench::ResidentMb();
  SfmModel model(&images.list, &matrix, &images.modelCount, &params);
  model.Reset();
  model.AddNewTrack(n, 20000);
  std::vector<double> choose;
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    // Two cameras must be in the model before a choice makes sense, and image i is not yet among
    // them. The answer is only timed: images are added in index order whatever it says. This time
    // is also part of the plain mode's total seconds.
    if (i >= 2 && !compressed) {
      const auto t = Clock::now();
      int count = 0, unseen = 0;
      model.FindNextImageCandidates(count, unseen, 0);
      DoubleMatrix p2, p3;
      model.CollectCorrespondences(i, p2, p3);
      choose.push_back(Ms(t));
    }
    model.AddCamera(i, false);
    // The true pose has to be in place before triangulation, which intersects rays from it.
    // cameras is indexed by image, whereas TriangulateNewImage takes the position in cameraList,
    // here the last one.
    model.cameras[i] = truth[i];
    ++images.modelCount[i];
    model.TriangulateNewImage(static_cast<int>(model.cameraList.size()) - 1, 0, 1);
    model.UpdateFeatureStatus(i);
  }
  const double seconds = Ms(start) / 1000;
  int live = 0;
  // Slot 0 is no point, as NewPoint returns 0 for failure. Slots without projections are left out
  // of the count.
  for (int p = 1; p < model.pointSlots; ++p) live += model.points[p].projections > 0;
  std::printf("tracks images=%d features=%d pairs=%d matches=%ld points=%d seconds=%.3f target_seconds=%.1f "
              "peak_mb=%.0f growth_mb=%.0f mode=%s\n",
              n, features, pairCount, matchCount, live, seconds, compressed ? 2.0 : 1.5, bench::PeakMb(),
              bench::ResidentMb() - before, compressed ? "compressed" : "plain");
  if (!compressed) std::printf("choose median_ms=%.3f target_ms=3\n", bench::Median(choose));
  // The pairs belong to records, which is destroyed before matrix. Emptying the cells keeps the
  // matrix from holding pointers to deleted pairs.
  for (auto& record : records) *matrix.Cell(record->ImageIndex(1), record->ImageIndex(2)) = nullptr;
}

// One camera from 5,000 correspondences of which 30 % are wrong.
void Resection() {
  const double f = 1600;
  SetConfigFolder(platform::TemporaryFolder());
  SfmWorkspace w;
  BasicImage& image = *w.images[0];
  image.PhotoINFO::SetSize(1600, 1200);
  const double C[3] = {0.5, 0.2, -6};
  ModelCamera truth = CameraAt(0, f);
  truth.Translate(C);  // the world origin now sits at -C from the camera
  const int n = 5000;
  platform::SeedRand15(5);
  DoubleMatrix p2(2, n), p3(3, n);
  for (int i = 0; i < n; ++i) {
    double X[3], xy[2];
    // Points are redrawn until the projection lies within 790 and 590 pixels of the centre, which
    // is 10 pixels inside the border of the 1600 x 1200 image.
    do {
      X[0] = 6 * (Uniform() - 0.5) - C[0];
      X[1] = 4 * (Uniform() - 0.5) - C[1];
      X[2] = 4 + 4 * Uniform() - C[2];
      truth.Project(X, xy);
    } while (std::fabs(xy[0]) > 790 || std::fabs(xy[1]) > 590);
    std::copy(X, X + 3, p3[i]);
    // The first three of every ten are wrong, 1500 in all. They keep their real 3D point but get a
    // random image position over the same area, so position alone doesn't give them away.
    const bool wrong = i % 10 < 3;
    p2[i][0] = wrong ? 1580 * (Uniform() - 0.5) : xy[0] + 0.5 * Gaussian();
    p2[i][1] = wrong ? 1180 * (Uniform() - 0.5) : xy[1] + 0.5 * Gaussian();
  }
  std::vector<unsigned char> inliers(n);
  // The sum of the element products is the trace of the relative rotation, and (trace - 1) / 2 is
  // the cosine of its angle. Equal rotations give trace 3 and 0 degrees. The minimum catches
  // rounding just above 1, for which acos would return NaN.
  auto angle = [&](const ModelCamera& c) {
    double trace = 0;
    for (int k = 0; k < 9; ++k) trace += c.R[k] * truth.R[k];
    return std::acos(std::min(1.0, (trace - 1) / 2)) * 180 / 3.141592653589793;
  };
  std::vector<double> p3pMs, dltMs, refineMs;
  double rotation = 0, refinedRotation = 0;
  ++LogQuietCount;
  // The solvers print their progress on standard output.
  std::fflush(stdout);
  // The flush above sends earlier text to the real output before descriptor 1 is redirected. The
  // duplicate keeps that output reachable for the restore after the loop.
  const int saved = dup(1);
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink) dup2(fileno(sink), 1);
  for (int run = 0; run < 11; ++run) {
    ModelCamera a;
    // Focal state and length are set again before each estimate, because the second one changes
    // them. The first gets the true focal length of 1600, the second 1.25 times that, 2000.
    image.focalState = 2;
    image.focalLength = static_cast<float>(f);
    auto t = Clock::now();
    w.EstimateCameraPose(a, 0, n, p2, p3, inliers.data());
    p3pMs.push_back(Ms(t));
    rotation = angle(a);
    ModelCamera b;
    image.focalState = 0;
    image.focalLength = static_cast<float>(1.25 * f);
    t = Clock::now();
    w.EstimateCameraPose(b, 0, n, p2, p3, inliers.data());
    dltMs.push_back(Ms(t));
    // Refinement works on a copy of this run's first pose, so both errors are measured from the
    // same start. The errors printed are those of the last run, the times are medians over eleven.
    ModelCamera c = a;
    t = Clock::now();
    RefinePoseWithBundle(c, p2.data, p3.data, n, inliers.data(), 1e9, 0);
    refineMs.push_back(Ms(t));
    refinedRotation = angle(c);
  }
  --LogQuietCount;
  std::fflush(stdout);
  // The flush before this line matters: solver text still in the buffer must go to the sink, or it
  // would show up in the restored output.
  dup2(saved, 1);
  close(saved);
  if (sink) std::fclose(sink);
  std::printf("resection n=%d wrong=0.30 p3p_ms=%.2f target_p3p_ms=10 dlt_ms=%.2f target_dlt_ms=20 refine_ms=%.2f "
               "target_refine_ms=10 rot_deg=%.3f refined_rot_deg=%.3f target_rot_deg=0.1\n",
              n, bench::Median(p3pMs), bench::Median(dltMs), bench::Median(refineMs), rotation, refinedRotation);
}


// The synthetic adjustment scene as a model: every camera, and the points
// of keep (all when empty) with their observations as image features.
struct SceneModel {
  // The model keeps the addresses of images and params. Declared last, it is destroyed first,
  // while both still exist.
  Images images;
  SfmParams params;
  std::unique_ptr<SfmModel> model;

  SceneModel(const torvel::SyntheticScene& s, const std::vector<char>& keep, bool compressed) {
    const int n = static_cast<int>(s.cameras.size());
    std::vector<int> perCamera(n, 0);
    // A first pass counts the kept observations per camera, so each location table has its final
    // size before the second pass fills it through used.
    for (size_t k = 0; k < s.pointIndex.size(); ++k) {
      if (keep.empty() || keep[s.pointIndex[k]]) perCamera[s.cameraIndex[k]]++;
    }
    for (int i = 0; i < n; ++i) images.Add(2000, 2000, 1000, perCamera[i], 5).count = perCamera[i];
    params.forceCompressedIndexing = compressed ? 1 : 0;
    params.compressedIndexingLimit = 1 << 20;
    params.radialDistortion = 1;
    params.projectionDistortion = 1;
    model = std::make_unique<SfmModel>(&images.list, nullptr, &images.modelCount, &params);
    model->Reset();
    model->AddNewTrack(n, static_cast<int>(s.points.size()) + 1);
    for (int i = 0; i < n; ++i) {
      model->AddCamera(i, false);
      model->cameras[i].SetFromHalvardCamera(s.cameras[i]);
    }
    std::vector<int> used(n, 0);
    // k moves through the observations once, alongside the points. This relies on them being
    // sorted by point index: one out of order would stop the inner loop, and the rest would never
    // be read.
    size_t k = 0;
    for (size_t j = 0; j < s.points.size(); ++j) {
      const bool take = keep.empty() || keep[j];
      // p is 0 for a point that is left out or got no slot. Its observations are still stepped
      // over below, so that k stands at the next point's first one.
      const int p = take ? model->NewPoint() : 0;
      if (p) {
        ModelPoint& point = model->points[p];
        point.x = s.points[j].xyz[0];
        point.y = s.points[j].xyz[1];
        point.z = s.points[j].xyz[2];
        // The track of a fresh point is emptied before SetFeaturePoint is called for its views.
        // Memory does the same.
        if (model->compressed) model->tracks[p].count = 0;
      }
      // Also decides where a camera is noted: the first view goes to image1, the second to image2,
      // and later views leave both as they are.
      int views = 0;
      for (; k < s.pointIndex.size() && s.pointIndex[k] == static_cast<int>(j); ++k) {
        if (!p) continue;
        const int c = s.cameraIndex[k], f = used[c]++;
        float* row = (*images.list[c]->locations)[f];
        // Scene coordinates are relative to the centre. 1000 is half of the 2000 pixel image size
        // given to Add above, and the two must change together.
        row[0] = s.xy[2 * k] + 1000;
        row[1] = s.xy[2 * k + 1] + 1000;
        row[2] = row[3] = row[4] = 0;
        model->SetFeaturePoint(p, c, f);
        (views == 0 ? model->points[p].image1 : model->points[p].image2) = views < 2 ? c : model->points[p].image2;
        ++views;
      }
      if (p) {
        model->points[p].projections = views;
        model->projectionCount += views;
      }
    }
    model->ClearPointMarks();
  }
};

void Partial(bool compressed) {
  torvel::SyntheticScene s = torvel::MakeSyntheticScene(torvel::LargeBenchmarkScene());
  const int cameras = static_cast<int>(s.cameras.size()), freeCount = 20, perCamera = 1000;
  // ba_synthetic's partial case: 20 free cameras spread over the ring and
  // 1,000 of the points each of them sees.
  std::vector<char> isFree(cameras, 0), keep(s.points.size(), 0);
  // Spreads the free cameras evenly: with 200 cameras, k = 3 picks camera 30. At least 20 cameras
  // are needed for the picks to differ.
  for (int k = 0; k < freeCount; ++k) isFree[k * cameras / freeCount] = 1;
  std::vector<int> taken(cameras, 0);
  for (size_t k = 0; k < s.pointIndex.size(); ++k) {
    const int c = s.cameraIndex[k], j = s.pointIndex[k];
    // A point is charged to the first free camera that sees it and not again, so at most 20 *
    // 1,000 points are kept. SceneModel then takes all observations of a kept point, those in
    // fixed cameras too.
    if (isFree[c] && !keep[j] && taken[c] < perCamera) {
      keep[j] = 1;
      ++taken[c];
    }
  }
  SceneModel scene(s, keep, compressed);
  SfmModel& m = *scene.model;
  // fixedCount below is only a number, so the fixed cameras have to stand first in cameraList. The
  // stable form keeps the order within both groups.
  std::stable_partition(m.cameraList.begin(), m.cameraList.end(), [&](int c) { return !isFree[c]; });
  ++LogQuietCount;
  std::vector<double> total, library;
  BundleRequest request;
  request.fixedCount = cameras - freeCount;
  for (int run = 0; run < 21; ++run) {
    // libraryTimeAll is a running total in seconds, so one run's share is the difference, here in
    // milliseconds. Each run starts from the model the one before left.
    const float before = scene.params.libraryTimeAll;
    const auto t = Clock::now();
    m.BundleAdjust(request);
    total.push_back(Ms(t));
    library.push_back(1000.0 * (scene.params.libraryTimeAll - before));
  }
  --LogQuietCount;
  int points = 0;
  for (int p = 1; p < m.pointSlots; ++p) points += m.points[p].projections > 0;
  // program_ms is the difference of these two medians, so it needn't match the program share of
  // any single run.
  const double median = bench::Median(total), lib = bench::Median(library);
  std::printf("partial cameras=%d free=%d points=%d observations=%d median_ms=%.1f target_ms=60 library_ms=%.1f "
              "program_ms=%.1f target_program_ms=15 mode=%s\n",
              cameras, freeCount, points, m.projectionCount, median, lib, median - lib,
              compressed ? "compressed" : "plain");
}

void Full(bool compressed) {
  torvel::SyntheticScene s = torvel::MakeSyntheticScene(torvel::LargeBenchmarkScene());
  // The scene is disturbed before the model is built, so the adjustment has errors to remove. It
  // is timed once, since a second run would start from the solved model.
  torvel::PerturbScene(s, 1.0, 7);
  // An empty keep list takes every point.
  SceneModel scene(s, {}, compressed);
  SfmModel& m = *scene.model;
  ++LogQuietCount;
  const auto t = Clock::now();
  m.BundleAdjust(BundleRequest());
  const double seconds = Ms(t) / 1000;
  --LogQuietCount;
  std::printf("full cameras=%d points=%d observations=%d seconds=%.3f target_seconds=1.5 library_seconds=%.3f mode=%s\n",
              static_cast<int>(m.cameraList.size()), static_cast<int>(s.points.size()), m.projectionCount, seconds,
              scene.params.libraryTimeAll, compressed ? "compressed" : "plain");
}

// A compressed model of 1,000 images and 1,000,000 points of five views,
// built point by point.
void Memory() {
  // 5,000,000 observations spread evenly over 1,000 images make 5,000 each. That is below the
  // 10,000 features, so no feature is given to two points.
  const int n = 1000, features = 10000, pointCount = 1000000, views = 5;
  platform::SeedRand15(9);
  Images images;
  for (int i = 0; i < n; ++i) {
    BasicImage& image = images.Add(2000, 1500, 1500, features, 2);
    for (int f = 0; f < features; ++f) {
      (*image.locations)[f][0] = static_cast<float>(2000 * Uniform());
      (*image.locations)[f][1] = static_cast<float>(1500 * Uniform());
    }
    image.count = features;
  }
  SfmParams params;
  params.forceCompressedIndexing = 1;
  const double before = bench::ResidentMb();
  SfmModel model(&images.list, nullptr, &images.modelCount, &params);
  model.Reset();
  model.AddNewTrack(n, 1024);
  for (int i = 0; i < n; ++i) model.AddCamera(i, false);
  std::vector<int> used(n, 0);
  for (int j = 0; j < pointCount; ++j) {
    const int p = model.NewPoint();
    // When no slot is left, building stops and the line printed reports the smaller model.
    if (!p) break;
    model.tracks[p].count = 0;
    for (int v = 0; v < views; ++v) {
      // Point 900 is seen by images 900, 100, 300, 500 and 700. The five views differ because 5 *
      // 200 doesn't exceed n. More views or a wider step could repeat an image.
      const int c = (j + 200 * v) % n;
      model.SetFeaturePoint(p, c, used[c]++ % features);
    }
    model.points[p].projections = views;
    model.projectionCount += views;
  }
  // Growth is what stays resident at the end, while the peak also contains memory needed only for
  // a while, such as old and new copies during a reallocation.
  const double growth = bench::ResidentMb() - before, peak = bench::PeakMb() - before;
  // The estimate adds 48 bytes per reserved point, the tracks and 4 bytes per feature slot. 10,000
  // slots in each of 1,000 images are 40,000,000 bytes, 38 MB after the shift. Sums are 64-bit,
  // and fractions of a MB are dropped.
  int64_t tables = 0;
  for (int i = 0; i < n; ++i) tables += 4 * static_cast<int64_t>(model.featureCount[i]);
  const int estimate = static_cast<int>(((static_cast<int64_t>(model.points.capacity()) * 48) >> 20) +
                                        model.TrackMemoryMB() + (tables >> 20));
  std::printf("memory images=%d features=%d points=%d observations=%d model_mb=%.0f target_model_mb=320 peak_mb=%.0f "
              "target_peak_mb=400 estimate_mb=%d\n",
              n, features, model.pointSlots - 1, model.projectionCount, growth, peak, estimate);
}

// Output is flushed before the fork, as the child would otherwise inherit the buffered text and
// print it again. body is a plain function pointer, so only lambdas without captures can be
// passed.
void Run(void (*body)()) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    body();
    std::fflush(stdout);
    // _exit skips exit handlers and static destructors and doesn't flush stdio, hence the flush
    // before it.
    _exit(0);
  }
  int status = 0;
  // Waiting here keeps cases from competing for processor and memory. A case that crashes ends
  // only its own child, and the next one still runs.
  waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> cases;
  for (int a = 1; a < argc; ++a) cases.push_back(argv[a]);
  // Without arguments every case runs. Arguments only select: the order is the one below, and a
  // name given twice runs once.
  auto wanted = [&](const char* name) {
    return cases.empty() || std::find(cases.begin(), cases.end(), name) != cases.end();
  };
  if (wanted("tracks")) {
    Run([] { Tracks(false); });
    Run([] { Tracks(true); });
  }
  if (wanted("resection")) Run(Resection);
  if (wanted("partial")) {
    Run([] { Partial(false); });
    Run([] { Partial(true); });
  }
  if (wanted("full")) {
    Run([] { Full(false); });
    Run([] { Full(true); });
  }
  if (wanted("memory")) Run(Memory);
  return 0;
}
