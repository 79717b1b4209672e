// Detection and keypoint description on tarnwick's core. Coordinates: our
// x = tarnwick's column + 0.5, y = row + 0.5 (pixel centres at +0.5), the
// same scale and orientation, the same descriptor layout; the normalised
// descriptor is handed out as tarnwick's bytes / 512, so the engine's bytes
// equal tarnwick's.
#include <algorithm>
#include <cmath>
#include <functional>

#include "standins/quillon/describe_cache.h"
#include "standins/quillon/quillon_detector.h"
#include "tarnwick/descriptor.h"
#include "tarnwick/detector.h"
#include "tarnwick/scale_space.h"
#include "tarnwick/scan_extrema.h"
#include "tarnwick/worker_pool.h"
#include "platform/thread_count.h"

namespace quillon {
namespace {

// Grey values as tarnwick reads them from a PGM: byte * (1/255), by table.
tarnwick::Image ToTarnwickImage(const GreyImage& grey) {
  float values[256];
  // The product is formed in double and rounded to float once per table entry.
  for (int v = 0; v < 256; ++v) values[v] = static_cast<float>(v * (1.0 / 255));
  tarnwick::Image image = tarnwick::NewImage(grey.height, grey.width);
  float* out = image.pixels.get();
  const uint8_t* in = grey.pixels.data();
  for (size_t i = 0, n = image.Size(); i < n; ++i) out[i] = values[in[i]];
  return image;
}

// The first octave tarnwick builds: the options' own, plus one halving per
// time the larger side exceeds the maximum dimension.
int EffectiveFirstOctave(const GreyImage& image, const DetectorOptions& options) {
  // Halves with integer division until the side fits. With a maximum of 3200, a side of 7000 goes
  // to 3500 and then 1750, which adds 2 to the first octave. A maximum of 0 or less turns the
  // limit off, and 16 halvings are the most it adds.
  int side = std::max(image.width, image.height);
  int halvings = 0;
  while (options.max_dimension > 0 && side > options.max_dimension && halvings < 16) {
    side /= 2;
    ++halvings;
  }
  return options.first_octave + halvings;
}

// Writes 128 floats to out. Raw values are used only when the keypoint carries a full float
// descriptor; otherwise the bytes are scaled, even if raw was asked for.
void StoreDescriptor(const tarnwick::Keypoint& key, bool raw, float* out) {
  if (raw && key.float_descriptor.size() == 128) {
    std::copy(key.float_descriptor.begin(), key.float_descriptor.end(), out);
    return;
  }
  for (int i = 0; i < 128; ++i) out[i] = key.descriptor[i] / 512.0f;
}

void StoreKeypoints(const std::vector<tarnwick::Keypoint>& found, bool raw, std::vector<float>* keys,
                    std::vector<float>* descriptors) {
  keys->resize(4 * found.size());
  descriptors->resize(128 * found.size());
  for (size_t i = 0; i < found.size(); ++i) {
    const tarnwick::Keypoint& key = found[i];
    float* k = &(*keys)[4 * i];
    k[0] = key.column + 0.5f;
    k[1] = key.row + 0.5f;
    k[2] = key.scale;
    k[3] = key.orientation;
    StoreDescriptor(key, raw, &(*descriptors)[128 * i]);
  }
}

// One keypoint to describe, in the octave and level its scale falls in.
struct Placed {
  // Position in the caller's key array; it survives the sort by octave, so descriptors land in
  // input order.
  size_t index;
  int octave;
  int level;
  float row, col, scale;  // octave pixels
  float orientation;
};

constexpr int kMaxOctaves = 32;

// Only scales of the last octave can be large; no window is larger than
// its image.
float BoundedScale(float scale, const tarnwick::Image& octave) {
  return std::min(scale, static_cast<float>(std::max(octave.rows, octave.cols)));
}

// The scale-space level of a scale: 3 levels per octave, level 1..3 of the
// octave whose pixel size is first_p * 2^octave.
bool Place(const float* key, size_t index, float first_p, int rows, int cols, Placed* out) {
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(key[i])) return false;
  }
  float row = key[1] - 0.5f, col = key[0] - 0.5f, scale = key[2];
  // Centres up to one pixel outside the image are tolerated. Writing the scale test as a negation
  // also rejects zero and negative scales.
  if (!(scale > 0) || row < -1 || col < -1 || row > rows + 1 || col > cols + 1) return false;
  // Counts levels from the initial sigma, three to a doubling. A scale of 4 * first_p *
  // kInitialSigma gives t = 6, so global 6, octave 1, level 3. Smaller scales are clamped to
  // octave 0, level 1, and the upper clamp of 96 gives octave 31, level 3, still below
  // kMaxOctaves.
  double t = 3.0 * std::log2(scale / (first_p * tarnwick::kInitialSigma));
  int global = static_cast<int>(std::lround(std::max(1.0, std::min(t, 3.0 * kMaxOctaves))));
  out->index = index;
  out->octave = (global - 1) / 3;
  out->level = global - 3 * out->octave;
  // Size of this octave's pixel in input pixels; dividing by it moves position and scale onto the
  // octave's grid.
  float p = first_p * std::ldexp(1.0f, out->octave);
  out->row = row / p;
  out->col = col / p;
  out->scale = scale / p;
  out->orientation = key[3];
  return true;
}

}  // namespace

void DetectFeatures(const GreyImage& image, const DetectorOptions& options, std::vector<float>* keys,
                    std::vector<float>* descriptors) {
  tarnwick::DetectorOptions settings;
  settings.first_octave = EffectiveFirstOctave(image, options);
  settings.max_keypoints = options.max_features;
  // Float descriptors are kept exactly when normalisation is off, which is what StoreDescriptor
  // needs for raw output.
  settings.keep_float_descriptors = options.unnormalised;
  settings.normalize_descriptors = !options.unnormalised;
  std::vector<tarnwick::Keypoint> found = tarnwick::DetectKeypoints(ToTarnwickImage(image), settings);
  StoreKeypoints(found, options.unnormalised, keys, descriptors);
  if (!options.fixed_orientation) return;
  // Upright: one keypoint per location, described at orientation 0.
  std::vector<float> upright;
  for (size_t i = 0; i < found.size(); ++i) {
    const float* k = &(*keys)[4 * i];
    size_t n = upright.size();
    // Only the last kept keypoint is compared, so this merges neighbours that differ in
    // orientation alone; equal locations further apart in the list both stay.
    if (n >= 4 && upright[n - 4] == k[0] && upright[n - 3] == k[1] && upright[n - 2] == k[2]) continue;
    upright.insert(upright.end(), {k[0], k[1], k[2], 0.0f});
  }
  *keys = upright;
  // Replaces the descriptors stored above, whose count and orientations no longer match the keys.
  DescribeKeypoints(image, options, upright, descriptors);
}

void DescribeKeypoints(const GreyImage& image, const DetectorOptions& options, const std::vector<float>& keys,
                       std::vector<float>* descriptors) {
  // The pyramid built for this call is dropped with the local cache; callers describing one image
  // repeatedly can pass their own.
  DescribeCache scratch;
  DescribeKeypoints(image, options, keys, descriptors, &scratch);
}

void DescribeKeypoints(const GreyImage& image, const DetectorOptions& options, const std::vector<float>& keys,
                       std::vector<float>* descriptors, DescribeCache* cache) {
  const size_t count = keys.size() / 4;
  // Keypoints that Place rejects keep an all-zero descriptor, so descriptor i still belongs to key
  // i.
  descriptors->assign(128 * count, 0.0f);
  if (count == 0 || image.width <= 0 || image.height <= 0) return;
  const int first_octave = EffectiveFirstOctave(image, options);
  // Any negative first octave means one doubling of the input, hence pixels of half the size.
  const float first_p = first_octave < 0 ? 0.5f : std::ldexp(1.0f, first_octave);

  std::vector<Placed> placed;
  for (size_t i = 0; i < count; ++i) {
    Placed p;
    if (Place(&keys[4 * i], i, first_p, image.height, image.width, &p)) placed.push_back(p);
  }
  // Sorting makes each octave's keypoints one contiguous run, which the loop below consumes
  // through next and end.
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.octave < b.octave; });

  // The pyramid as tarnwick's detector builds it, one octave at a time, as
  // far as the keypoints need and the cache does not hold it yet.
  tarnwick::WorkerPool pool(platform::DefaultThreadCount());
  // The cache is matched by first octave alone, not by image, so a valid cache must not be carried
  // over to a different image.
  if (!cache->valid || cache->first_octave != first_octave) {
    cache->Clear();
    cache->valid = true;
    cache->first_octave = first_octave;
    tarnwick::Image input = ToTarnwickImage(image);
    tarnwick::Image base;
    if (first_octave < 0) {
      base = tarnwick::UpsampleImage2x(input, &pool);
    } else {
      base = std::move(input);
      for (int i = 0; i < first_octave && !base.Empty(); ++i) base = tarnwick::DecimateImage(base);
    }
    // The input is taken to have a blur of 0.5 of its own pixels, which is 1.0 in base pixels
    // after upsampling and 0.25 when first_p is 2. Gaussian blurs add in squares, so only the
    // missing part up to kInitialSigma is applied.
    const float assumed = 0.5f / first_p;
    if (tarnwick::kInitialSigma > assumed && !base.Empty()) {
      const float sigma = static_cast<float>(std::sqrt(static_cast<double>(tarnwick::kInitialSigma) * tarnwick::kInitialSigma -
                                                       static_cast<double>(assumed) * assumed));
      base = tarnwick::BlurredCopy(base, sigma, &pool);
    }
    cache->next_base = std::move(base);
  }
  const float k = static_cast<float>(std::pow(2.0, 1.0 / tarnwick::kScalesPerOctave));
  // Going from blur sigma to k * sigma takes an extra blur of sigma * sqrt(k * k - 1), so each
  // level can be made from the one before it.
  const float f = std::sqrt(k * k - 1.0f);
  tarnwick::DescriptorSettings settings;
  settings.keep_floats = options.unnormalised;
  settings.normalize = !options.unnormalised;

  size_t next = 0;
  // Octaves are visited from 0 even if no keypoint falls in the first ones, because each is built
  // from the top level of its predecessor.
  for (int octave = 0; next < placed.size() && octave < kMaxOctaves; ++octave) {
    if (octave >= static_cast<int>(cache->octaves.size())) {
      if (cache->exhausted || cache->next_base.Empty()) break;
      std::unique_ptr<DescribeOctave> made(new DescribeOctave);
      tarnwick::Image* g = made->g;
      g[0] = std::move(cache->next_base);
      float sigma = tarnwick::kInitialSigma;
      for (int i = 1; i <= tarnwick::kScalesPerOctave; ++i) {
        g[i] = tarnwick::NewImage(g[0].rows, g[0].cols);
        tarnwick::BlurImage(g[i - 1], tarnwick::GaussianKernel(sigma * f), &g[i], &pool);
        sigma *= k;
      }
      for (int s = 1; s <= tarnwick::kScalesPerOctave; ++s) made->grad[s].Reset(&g[s]);
      // Marks the octave whose halved side would be at or below the smallest allowed; larger
      // keypoints are gathered here.
      made->last = g[0].rows / 2 <= tarnwick::kSmallestOctaveSide || g[0].cols / 2 <= tarnwick::kSmallestOctaveSide;
      const tarnwick::Image& top = g[tarnwick::kScalesPerOctave];
      if (top.rows / 2 <= 0 || top.cols / 2 <= 0) {
        cache->exhausted = true;
      } else {
        // The top level has twice the initial blur, so at half the resolution it again has
        // kInitialSigma and can serve as the next octave's first level.
        cache->next_base = tarnwick::NewImage(top.rows / 2, top.cols / 2);
        tarnwick::DecimateImage(top, &cache->next_base);
      }
      cache->octaves.push_back(std::move(made));
    }
    DescribeOctave& o = *cache->octaves[static_cast<size_t>(octave)];
    const tarnwick::Image* g = o.g;
    size_t end = next;
    // Keypoints above the last octave the image allows use that octave.
    while (end < placed.size() && (placed[end].octave == octave || o.last)) {
      Placed& p = placed[end];
      if (p.octave != octave) {
        // Moves a keypoint to a finer grid, so the values grow despite the name: from octave 5 to
        // octave 3 the factor is 4, and row 10 becomes row 40. It then uses the top level, the
        // most blurred one available.
        float shrink = std::ldexp(1.0f, p.octave - octave);
        p.row *= shrink;
        p.col *= shrink;
        p.scale *= shrink;
        p.level = tarnwick::kScalesPerOctave;
        p.octave = octave;
      }
      ++end;
    }
    if (end > next) {
      for (size_t i = next; i < end; ++i) {
        const Placed& p = placed[i];
        int half = std::min(tarnwick::DescriptorReach(BoundedScale(p.scale, g[0]), p.orientation),
                            std::max(g[0].rows, g[0].cols));
        int r0 = static_cast<int>(p.row + 0.5f), c0 = static_cast<int>(p.col + 0.5f);
        // The windows of the whole run are marked before ComputeMarked, and the gradients must be
        // ready before the descriptor tasks read them.
        o.grad[p.level].Mark(r0 - half, r0 + half, c0 - half, c0 + half);
      }
      for (int s = 1; s <= tarnwick::kScalesPerOctave; ++s) o.grad[s].ComputeMarked(&pool, &o.arena);
      const int chunk = 64;
      // Rounded up so the remainder gets a task: 130 keypoints make chunks of 64, 64 and 2.
      const int chunks = static_cast<int>((end - next + chunk - 1) / chunk);
      pool.Run(chunks, [&](int t) {
        size_t stop = std::min(end, next + static_cast<size_t>(t + 1) * chunk);
        for (size_t i = next + static_cast<size_t>(t) * chunk; i < stop; ++i) {
          const Placed& p = placed[i];
          tarnwick::Keypoint key;
          key.orientation = p.orientation;
          tarnwick::BuildDescriptor(&key, o.grad[p.level], BoundedScale(p.scale, g[0]), p.row, p.col, settings);
          // Tasks write to separate 128-float slots chosen by the original index, so they need no
          // lock.
          StoreDescriptor(key, options.unnormalised, &(*descriptors)[128 * p.index]);
        }
      });
      next = end;
    }
  }
}

}  // namespace quillon
