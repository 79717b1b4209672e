#include "tarnwick/detector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/thread_count.h"
#include "tarnwick/descriptor.h"
#include "tarnwick/scale_space.h"
#include "tarnwick/scan_extrema.h"
#include "tarnwick/worker_pool.h"

namespace tarnwick {

namespace {

struct Octave {
  Image g[kScalesPerOctave + 3];
  Image d[kDogLevels];
};

// Builds the Gaussian and DoG stacks from base. Images are turned into
// differences as soon as nothing else needs them, which keeps the peak at
// nine images of the octave's size.
void BuildOctaveImages(Image base, WorkerPool* pool, Octave* o) {
  const float k = static_cast<float>(std::pow(2.0, 1.0 / kScalesPerOctave));
  const float f = std::sqrt(k * k - 1.0f);
  float sigma = kInitialSigma;
  o->g[0] = std::move(base);
  for (int i = 1; i < kScalesPerOctave + 3; ++i) {
    BlurImage(o->g[i - 1], GaussianKernel(sigma * f), &o->g[i], pool);
    sigma = sigma * k;
    if (i == 1) {
      SubtractInPlace(&o->g[0], o->g[1], pool);
      o->d[0] = std::move(o->g[0]);
    } else if (i < kScalesPerOctave + 2) {
      o->d[i - 1] = DifferenceImage(o->g[i - 1], o->g[i], pool);
    } else {
      SubtractInPlace(&o->g[i - 1], o->g[i], pool);
      o->d[i - 1] = std::move(o->g[i - 1]);
      o->g[i] = Image();
    }
  }
}

// Scans all levels by bands in parallel, then applies the done map in the
// order of the sequential scan.
std::vector<RefinedLocation> LocateKeypoints(const Octave& o, const ScanSettings& settings, WorkerPool* pool) {
  const Image* dogs[kDogLevels];
  for (int i = 0; i < kDogLevels; ++i) dogs[i] = &o.d[i];
  const int rows = o.d[0].rows;
  const int cols = o.d[0].cols;
  const int height = std::max(16, rows / (pool->ThreadCount() * 4) + 1);
  const int bands = (rows + height - 1) / height;
  std::vector<std::vector<RefinedLocation>> found(static_cast<size_t>(kScalesPerOctave) * bands);
  pool->Run(static_cast<int>(found.size()), [&](int t) {
    const int s = 1 + t / bands;
    const int b = t % bands;
    ScanExtrema(dogs, s, b * height, std::min(rows, (b + 1) * height), settings, &found[t]);
  });
  std::vector<uint8_t> done(static_cast<size_t>(rows) * cols, 0);
  std::vector<RefinedLocation> kept;
  for (const auto& band : found) {
    for (const RefinedLocation& loc : band) {
      uint8_t& taken = done[static_cast<size_t>(loc.r) * cols + loc.c];
      if (taken) continue;
      taken = 1;
      kept.push_back(loc);
    }
  }
  return kept;
}

// Orientations and descriptors of the kept locations, appended to keys in
// creation order.
void DescribeKeypoints(const Octave& o, const std::vector<RefinedLocation>& locs, float p, int octave,
                       const DescriptorSettings& settings, WorkerPool* pool, std::vector<Keypoint>* keys) {
  GradientTiles grad[kScalesPerOctave + 1];
  for (int s = 1; s <= kScalesPerOctave; ++s) grad[s].Reset(&o.g[s]);
  for (const RefinedLocation& loc : locs) {
    const int radius = DescriptorRadius(loc.scale);
    const int r0 = static_cast<int>(loc.row + 0.5);
    const int c0 = static_cast<int>(loc.col + 0.5);
    grad[loc.level].Mark(r0 - radius, r0 + radius, c0 - radius, c0 + radius);
  }
  for (int s = 1; s <= kScalesPerOctave; ++s) grad[s].ComputeMarked(pool);
  constexpr int kChunk = 16;
  const int chunks = static_cast<int>((locs.size() + kChunk - 1) / kChunk);
  std::vector<std::vector<Keypoint>> made(chunks);
  pool->Run(chunks, [&](int t) {
    const size_t end = std::min(locs.size(), static_cast<size_t>(t + 1) * kChunk);
    for (size_t i = static_cast<size_t>(t) * kChunk; i < end; ++i) {
      const RefinedLocation& loc = locs[i];
      AssignOrientations(grad[loc.level], p, loc.scale, loc.row, loc.col, octave, loc.level, settings, &made[t]);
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
    Image blurred;
    BlurImage(base, GaussianKernel(sigma), &blurred, &pool);
    base = std::move(blurred);
  }

  std::vector<Keypoint> created;
  for (int octave = 0; base.rows > kSmallestOctaveSide && base.cols > kSmallestOctaveSide; ++octave) {
    if (options.max_octaves > 0 && octave >= options.max_octaves) break;
    Octave o;
    BuildOctaveImages(std::move(base), &pool, &o);
    std::vector<RefinedLocation> locs = LocateKeypoints(o, scan, &pool);
    DescribeKeypoints(o, locs, p, octave, describe, &pool, &created);
    base = DecimateImage(o.g[kScalesPerOctave]);
    p = 2.0f * p;
  }
  std::reverse(created.begin(), created.end());
  if (options.max_keypoints > 0 && created.size() > static_cast<size_t>(options.max_keypoints)) {
    created.resize(options.max_keypoints);
  }
  return created;
}

}  // namespace tarnwick
