#include "tarnwick/detector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>

#include "platform/thread_count.h"
#include "tarnwick/descriptor.h"
#include "tarnwick/scale_space.h"
#include "tarnwick/scan_extrema.h"
#include "tarnwick/worker_pool.h"

namespace tarnwick {

namespace {

constexpr int kGaussians = kScalesPerOctave + 3;
constexpr int kLastGaussian = kGaussians - 1;

// One octave's Gaussians G0..G4 (G5 is read only where the scan of the last
// level needs it) and the DoG levels as views of neighbouring Gaussians.
struct Octave {
  Image g[kGaussians - 1];
  std::unique_ptr<LazyBlur> last;
  DogLevel d[kDogLevels];
};

// Scans level s by bands in parallel; the results stay in scan order.
void ScanLevel(const Octave& o, int s, const ScanSettings& settings, WorkerPool* pool,
               std::vector<std::vector<RefinedLocation>>* found) {
  const int rows = o.g[s].rows;
  const int height = std::max(16, rows / (pool->Threads() * 4) + 1);
  const int bands = (rows + height - 1) / height;
  const size_t first = found->size();
  found->resize(first + bands);
  pool->Run(bands, [&](int b) {
    ScanExtrema(o.d, s, b * height, std::min(rows, (b + 1) * height), settings, &(*found)[first + b]);
  });
}

// Builds the octave from base and finds its refined locations. Each
// Gaussian is made when a scan first needs it and G0 is dropped as soon as
// the first level is scanned, so at most four images of the octave's size
// are held. On return G1..G3 remain for the descriptors.
std::vector<RefinedLocation> BuildOctave(Image base, const ScanSettings& settings, ImageStore* store,
                                         WorkerPool* pool, Octave* o) {
  const float k = static_cast<float>(std::pow(2.0, 1.0 / kScalesPerOctave));
  const float f = std::sqrt(k * k - 1.0f);
  const int rows = base.rows;
  const int cols = base.cols;
  float sigma = kInitialSigma;
  std::vector<float> kernels[kGaussians];
  for (int i = 1; i < kGaussians; ++i) {
    kernels[i] = GaussianKernel(sigma * f);
    sigma = sigma * k;
  }
  auto make = [&](int i) {
    o->g[i] = store->Take(rows, cols);
    BlurImage(o->g[i - 1], kernels[i], &o->g[i], pool);
  };
  o->g[0] = std::move(base);
  for (int i = 1; i <= kScalesPerOctave; ++i) make(i);
  for (int i = 0; i < kScalesPerOctave; ++i) o->d[i] = DogLevel{&o->g[i], &o->g[i + 1], nullptr};

  std::vector<std::vector<RefinedLocation>> found;
  ScanLevel(*o, 1, settings, pool, &found);
  store->Give(&o->g[0]);
  o->d[0] = DogLevel();
  make(kScalesPerOctave + 1);
  o->d[kScalesPerOctave] = DogLevel{&o->g[kScalesPerOctave], &o->g[kScalesPerOctave + 1], nullptr};
  o->last.reset(new LazyBlur(&o->g[kScalesPerOctave + 1], kernels[kLastGaussian]));
  o->d[kScalesPerOctave + 1] = DogLevel{&o->g[kScalesPerOctave + 1], nullptr, o->last.get()};
  for (int s = 2; s <= kScalesPerOctave; ++s) ScanLevel(*o, s, settings, pool, &found);
  for (DogLevel& d : o->d) d = DogLevel();
  o->last.reset();
  store->Give(&o->g[kScalesPerOctave + 1]);

  // The done map, in the order of the sequential scan. Few positions are
  // ever taken, so the map is a set.
  std::unordered_set<int64_t> done;
  std::vector<RefinedLocation> kept;
  for (const auto& band : found) {
    for (const RefinedLocation& loc : band) {
      if (done.insert(static_cast<int64_t>(loc.r) * cols + loc.c).second) kept.push_back(loc);
    }
  }
  return kept;
}

// Orientations and descriptors of the kept locations, appended to keys in
// creation order. Gradients are computed first for the orientation windows,
// then for the part of each descriptor window its orientation can reach.
void DescribeKeypoints(const Octave& o, const std::vector<RefinedLocation>& locs, float p, int octave,
                       const DescriptorSettings& settings, ImageStore* store, WorkerPool* pool,
                       std::vector<Keypoint>* keys) {
  // Tiles live in buffers the octave no longer needs, as far as they go.
  FloatArena arena(store);
  GradientTiles grad[kScalesPerOctave + 1];
  for (int s = 1; s <= kScalesPerOctave; ++s) grad[s].Reset(&o.g[s]);
  auto mark = [&](const RefinedLocation& loc, int half) {
    const int r0 = static_cast<int>(loc.row + 0.5);
    const int c0 = static_cast<int>(loc.col + 0.5);
    grad[loc.level].Mark(r0 - half, r0 + half, c0 - half, c0 + half);
  };
  auto compute = [&] {
    for (int s = 1; s <= kScalesPerOctave; ++s) grad[s].ComputeMarked(pool, &arena);
  };
  constexpr int kChunk = 16;
  const int chunks = static_cast<int>((locs.size() + kChunk - 1) / kChunk);
  auto for_chunks = [&](const std::function<void(size_t, int)>& body) {
    pool->Run(chunks, [&](int t) {
      const size_t end = std::min(locs.size(), static_cast<size_t>(t + 1) * kChunk);
      for (size_t i = static_cast<size_t>(t) * kChunk; i < end; ++i) body(i, t);
    });
  };

  for (const RefinedLocation& loc : locs) mark(loc, OrientationRadius(loc.scale));
  compute();
  std::vector<std::array<float, kOrientationBins>> angles(locs.size());
  std::vector<int> counts(locs.size());
  for_chunks([&](size_t i, int) {
    counts[i] = FindOrientations(grad[locs[i].level], locs[i].scale, locs[i].row, locs[i].col, angles[i].data());
  });

  for (size_t i = 0; i < locs.size(); ++i) {
    for (int k = 0; k < counts[i]; ++k) mark(locs[i], DescriptorReach(locs[i].scale, angles[i][k]));
  }
  compute();
  std::vector<std::vector<Keypoint>> made(chunks);
  for_chunks([&](size_t i, int t) {
    const RefinedLocation& loc = locs[i];
    for (int k = 0; k < counts[i]; ++k) {
      Keypoint key;
      key.row = p * loc.row;
      key.column = p * loc.col;
      key.scale = p * loc.scale;
      key.orientation = angles[i][k];
      key.octave = octave;
      key.level = loc.level;
      BuildDescriptor(&key, grad[loc.level], loc.scale, loc.row, loc.col, settings);
      made[t].push_back(std::move(key));
    }
  });
  for (auto& chunk : made) {
    for (Keypoint& key : chunk) keys->push_back(std::move(key));
  }
}

}  // namespace

std::vector<Keypoint> DetectKeypoints(const Image& image, const DetectorOptions& options) {
  const int threads = options.threads > 0 ? options.threads : platform::DefaultThreadCount();
  WorkerPool pool(threads);
  ScanSettings scan;
  scan.peak_threshold = options.peak_threshold;
  scan.edge_ratio = options.edge_ratio;
  DescriptorSettings describe;
  describe.keep_floats = options.keep_float_descriptors;
  describe.normalize = options.normalize_descriptors;

  ImageStore store;
  Image base;
  float p = 1.0f;
  if (options.first_octave < 0) {
    base = UpsampleImage2x(image, &pool);
    p = 0.5f;
  } else {
    base = CloneImage(image);
    for (int i = 0; i < options.first_octave && !base.Empty(); ++i) {
      base = DecimateImage(base);
      p *= 2.0f;
    }
  }
  // The input is taken to carry a blur of half a pixel.
  const float assumed = 0.5f / p;
  if (kInitialSigma > assumed && !base.Empty()) {
    const float sigma = static_cast<float>(std::sqrt(static_cast<double>(kInitialSigma) * kInitialSigma -
                                                     static_cast<double>(assumed) * assumed));
    Image blurred = store.Take(base.rows, base.cols);
    BlurImage(base, GaussianKernel(sigma), &blurred, &pool);
    store.Give(&base);
    base = std::move(blurred);
  }

  std::vector<Keypoint> created;
  for (int octave = 0; base.rows > kSmallestOctaveSide && base.cols > kSmallestOctaveSide; ++octave) {
    if (options.max_octaves > 0 && octave >= options.max_octaves) break;
    Octave o;
    std::vector<RefinedLocation> locs = BuildOctave(std::move(base), scan, &store, &pool, &o);
    DescribeKeypoints(o, locs, p, octave, describe, &store, &pool, &created);
    const Image& next = o.g[kScalesPerOctave];
    base = store.Take(next.rows / 2, next.cols / 2);
    DecimateImage(next, &base);
    for (Image& g : o.g) store.Give(&g);
    p = 2.0f * p;
  }
  std::reverse(created.begin(), created.end());
  if (options.max_keypoints > 0 && created.size() > static_cast<size_t>(options.max_keypoints)) {
    created.resize(options.max_keypoints);
  }
  return created;
}

}  // namespace tarnwick
