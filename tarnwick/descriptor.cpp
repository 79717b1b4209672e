/*
 * Turns a location in an octave image into oriented keypoints with byte descriptors, reading
 * gradients from tiles of 16 x 16 pixels. The tiles must go through Reset, Mark and ComputeMarked
 * before anything reads them, and the marks must cover both the orientation window and the
 * descriptor window, since the readers do not check that a tile exists. AssignOrientations then
 * finds the histogram peaks and, for each one, has BuildDescriptor sample the gradients in a frame
 * turned to that peak and quantise the result.
 */
#include "tarnwick/descriptor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarnwick {

namespace {

constexpr float kSmoothingTap = 0.33333334f;
constexpr float kTwoPiFloat = 6.2831855f;

}  // namespace

// Needs at least two rows and two columns, as a border pixel reads its one inner neighbour.
// Central differences span two pixels and are not halved, so the one-sided ones are doubled to
// match: a ramp of 0.01 per column gives dx = 0.02 everywhere. dy is above minus below, so it is
// positive when brightness grows upwards.
void ComputeGradient(const Image& image, int r, int c, float* magnitude, float* orientation) {
  const int rows = image.rows;
  const int cols = image.cols;
  const float* row = image.Row(r);
  float dx, dy;
  if (c == 0) dx = 2.0f * (row[1] - row[0]);
  else if (c == cols - 1) dx = 2.0f * (row[c] - row[c - 1]);
  else dx = row[c + 1] - row[c - 1];
  if (r == 0) dy = 2.0f * (image.At(0, c) - image.At(1, c));
  else if (r == rows - 1) dy = 2.0f * (image.At(r - 1, c) - image.At(r, c));
  else dy = image.At(r - 1, c) - image.At(r + 1, c);
  *magnitude = std::sqrt(dx * dx + dy * dy);
  // In double and rounded once: atan2f is off by a unit in the last place
  // for many gradients, and differently between C libraries.
  *orientation = static_cast<float>(std::atan2(static_cast<double>(dy), static_cast<double>(dx)));
}

void GradientTiles::Reset(const Image* image) {
  image_ = image;
  rows_ = image->rows;
  cols_ = image->cols;
  // Rounds up so that a partial tile covers the rest: 90 columns give 6 tiles, the last 10 pixels
  // wide.
  tiles_x_ = (cols_ + kTile - 1) / kTile;
  tiles_y_ = (rows_ + kTile - 1) / kTile;
  marked_.assign(static_cast<size_t>(tiles_x_) * tiles_y_, 0);
  // Only the pointers are dropped; the memory behind them belongs to the arena.
  tiles_.assign(marked_.size(), nullptr);
}

void GradientTiles::Mark(int r0, int r1, int c0, int c1) {
  r0 = std::max(r0, 0);
  c0 = std::max(c0, 0);
  r1 = std::min(r1, rows_ - 1);
  c1 = std::min(c1, cols_ - 1);
  // A window wholly outside the image is empty after clipping and marks nothing.
  if (r0 > r1 || c0 > c1) return;
  for (int ty = r0 >> kTileShift; ty <= r1 >> kTileShift; ++ty) {
    for (int tx = c0 >> kTileShift; tx <= c1 >> kTileShift; ++tx) marked_[static_cast<size_t>(ty) * tiles_x_ + tx] = 1;
  }
}

// Fills one block with 256 magnitudes followed by 256 orientations, the layout the accessors
// expect. At the right and bottom edges the part beyond the image stays unwritten.
void GradientTiles::ComputeTile(int ty, int tx, float* tile) {
  const int r_end = std::min(rows_, (ty + 1) * kTile);
  const int c_end = std::min(cols_, (tx + 1) * kTile);
  for (int r = ty * kTile; r < r_end; ++r) {
    for (int c = tx * kTile; c < c_end; ++c) {
      const int at = Offset(r, c);
      ComputeGradient(*image_, r, c, &tile[at], &tile[kTile * kTile + at]);
    }
  }
  // Each task sets a different element, so tasks running at once never write the same pointer.
  tiles_[static_cast<size_t>(ty) * tiles_x_ + tx] = tile;
}

void GradientTiles::ComputeMarked(WorkerPool* pool, FloatArena* arena) {
  if (rows_ < 2 || cols_ < 2) return;  // no gradient exists
  std::vector<int> todo;
  std::vector<float*> room;
  for (size_t i = 0; i < marked_.size(); ++i) {
    if (marked_[i] && !tiles_[i]) {
      todo.push_back(static_cast<int>(i));
      // Memory is taken here, before the tasks start, so the workers never touch the arena.
      room.push_back(arena->Allocate(2 * kTile * kTile));
    }
  }
  pool->Run(static_cast<int>(todo.size()), [&](int i) { ComputeTile(todo[i] / tiles_x_, todo[i] % tiles_x_, room[i]); });
}

// Works in place: prev carries the unsmoothed left neighbour, but the last bin reads hist[0] after
// it was replaced. {3, 0, 0, 0, 0} becomes about {1, 1, 0, 0, 0.33}.
void SmoothCircular(float* hist, int n) {
  float prev = hist[n - 1];
  for (int i = 0; i < n; ++i) {
    const float old = hist[i];
    const float next = i < n - 1 ? hist[i + 1] : hist[0];
    hist[i] = (prev + hist[i] + next) * kSmoothingTap;
    prev = old;
  }
}

// Must stay equal to the radius computed in FindOrientations, or tiles marked by this value would
// not cover what is read there. Scale 2 gives 9.
int OrientationRadius(float scale) { return static_cast<int>(3.0f * (1.5f * scale)); }

int FindOrientations(const GradientTiles& grad, float scale, float row, float col, float angles[kOrientationBins]) {
  const float sigma = 1.5f * scale;
  const int radius = static_cast<int>(3.0f * sigma);
  const int r0 = static_cast<int>(row + 0.5);
  const int c0 = static_cast<int>(col + 0.5);
  const double limit = static_cast<double>(radius) * radius + 0.5;
  float hist[kOrientationBins] = {};
  for (int i = r0 - radius; i <= r0 + radius; ++i) {
    if (i < 0 || i >= grad.rows() - 2) continue;
    for (int j = c0 - radius; j <= c0 + radius; ++j) {
      if (j < 0 || j >= grad.cols() - 2) continue;
      const float m = grad.Magnitude(i, j);
      const float di = static_cast<float>(i) - row;
      const float dj = static_cast<float>(j) - col;
      const float d2 = di * di + dj * dj;
      if (m > 0.0f && d2 < limit) {
        const float w = static_cast<float>(std::exp(static_cast<double>(-d2 / (2.0f * sigma * sigma))));
        // Maps -pi..pi to 0..36. The added constant is slightly above pi, so -pi cannot give a
        // negative bin: 0 maps to 18.006, bin 18, while +pi maps to 36.006 and needs the cap
        // below.
        int bin = static_cast<int>((grad.Orientation(i, j) + 3.1425927) * 5.729577866666166);
        if (bin > kOrientationBins - 1) bin = kOrientationBins - 1;
        hist[bin] += w * m;
      }
    }
  }
  for (int k = 0; k < 6; ++k) SmoothCircular(hist, kOrientationBins);
  float max = hist[0];
  for (int i = 1; i < kOrientationBins; ++i) max = std::max(max, hist[i]);
  int count = 0;
  for (int i = 0; i < kOrientationBins; ++i) {
    const float prev = hist[(i + kOrientationBins - 1) % kOrientationBins];
    const float next = hist[(i + 1) % kOrientationBins];
    // Strict comparisons mean that neighbouring bins cannot both be peaks, so angles cannot
    // overflow, and that an all-zero histogram yields none. The 0.8 lets strong secondary peaks
    // through.
    if (!(hist[i] > prev && hist[i] > next && hist[i] >= 0.8 * max)) continue;
    // Vertex of the parabola through the three bins: 2, 4, 3 gives 1/6 towards next. The
    // denominator is negative because the middle bin is strictly largest, and the offset stays
    // within half a bin.
    const float offset = 0.5f * (prev - next) / (prev - 2.0f * hist[i] + next);
    angles[count++] = static_cast<float>((i + 0.5 + offset) * 0.17453292777777776 - 3.1415927);
  }
  return count;
}

void AssignOrientations(const GradientTiles& grad, float p, float scale, float row, float col, int octave, int level,
                        const DescriptorSettings& settings, std::vector<Keypoint>* keys) {
  float angles[kOrientationBins];
  const int count = FindOrientations(grad, scale, row, col, angles);
  for (int i = 0; i < count; ++i) {
    Keypoint key;
    key.row = p * row;
    key.column = p * col;
    key.scale = p * scale;
    key.orientation = angles[i];
    key.octave = octave;
    key.level = level;
    // The orientation must be set by now, as sampling reads it from the key. The position is
    // passed in octave pixels, while the key holds it scaled by p.
    BuildDescriptor(&key, grad, scale, row, col, settings);
    keys->push_back(std::move(key));
  }
}

int DescriptorRadius(float scale) {
  const float spacing = 3.0f * scale;
  // 3.535 is about 2.5 times the square root of 2, the half diagonal of the sampled square in
  // cells.
  return static_cast<int>(spacing * 3.535 + 0.5);
}

namespace {

float Sine(float angle) { return static_cast<float>(std::sin(static_cast<double>(angle))); }
float Cosine(float angle) { return static_cast<float>(std::cos(static_cast<double>(angle))); }

}  // namespace

int DescriptorReach(float scale, float orientation) {
  // A sample counts only when both frame coordinates lie within 2.5 cells
  // of the centre (with the sub-pixel offset, at most half a pixel); turned
  // back, that bounds both pixel offsets. One pixel of margin covers rounding.
  const float spacing = 3.0f * scale;
  const double turn = std::fabs(Sine(orientation)) + std::fabs(Cosine(orientation));
  // For scale 2 and orientation 0 this is ceil(15.5) + 1 = 17, against a radius of 21; at 45
  // degrees it would be 23, so the radius caps it.
  const int reach = static_cast<int>(std::ceil(turn * (2.5 * spacing + 0.5))) + 1;
  return std::min(reach, DescriptorRadius(scale));
}

// Shares weight linearly between two rows, two columns and two orientation bins. Parts that fall
// on cells outside the grid are dropped, whereas orientation wraps round.
void SpreadIntoBins(float index[4][4][8], float weight, float angle, float ru, float cu) {
  const float o = static_cast<float>(angle * 8.0f * 0.15915494074072684);
  // Rounds down for negative fractions, where a plain cast would go towards zero: -0.5 becomes -1
  // with fraction 0.5, so cell 0 gets half the weight.
  auto whole = [](float x) { return x >= 0.0f ? static_cast<int>(x) : static_cast<int>(x - 1.0f); };
  const int ri = whole(ru), ci = whole(cu), oi = whole(o);
  const float fr = ru - static_cast<float>(ri);
  const float fc = cu - static_cast<float>(ci);
  const float fo = o - static_cast<float>(oi);
  // An angle of a full turn can give o = 8, which is bin 0 again.
  const int b0 = oi >= 8 ? 0 : oi;
  const int b1 = oi + 1 >= 8 ? 0 : oi + 1;
  for (int dr = 0; dr < 2; ++dr) {
    const int rc = ri + dr;
    if (rc < 0 || rc > 3) continue;
    const float wr = weight * (dr == 1 ? fr : 1.0f - fr);
    for (int dc = 0; dc < 2; ++dc) {
      const int cc = ci + dc;
      if (cc < 0 || cc > 3) continue;
      const float wc = wr * (dc == 1 ? fc : 1.0f - fc);
      index[rc][cc][b0] += wc * (1.0f - fo);
      index[rc][cc][b1] += wc * fo;
    }
  }
}

void SampleDescriptor(float* vec, const Keypoint& key, const GradientTiles& grad, float scale, float row, float col) {
  float index[4][4][8];
  std::memset(index, 0, sizeof(index));
  const int r0 = static_cast<int>(row + 0.5);
  const int c0 = static_cast<int>(col + 0.5);
  const float sine = Sine(key.orientation);
  const float cosine = Cosine(key.orientation);
  const float spacing = 3.0f * scale;
  // The loop runs over -radius..radius; outside the reach no sample passes
  // the cell test, so skipping it changes nothing.
  const int radius = DescriptorReach(scale, key.orientation);
  const float dr0 = row - static_cast<float>(r0);
  const float dc0 = col - static_cast<float>(c0);
  for (int i = -radius; i <= radius; ++i) {
    for (int j = -radius; j <= radius; ++j) {
      const float u = (cosine * static_cast<float>(i) + sine * static_cast<float>(j) - dr0) / spacing;
      const float v = (cosine * static_cast<float>(j) - sine * static_cast<float>(i) - dc0) / spacing;
      // Puts the keypoint midway between cells 1 and 2. Positions between -1 and 4 are those that
      // still have a neighbour in cells 0..3.
      const float ru = u + 1.5f;
      const float cu = v + 1.5f;
      if (!(ru > -1.0f && ru < 4.0f && cu > -1.0f && cu < 4.0f)) continue;
      // AddDescriptorSample
      const int r = r0 + i;
      const int c = c0 + j;
      if (r < 0 || r >= grad.rows() || c < 0 || c >= grad.cols()) continue;
      // Gaussian weight with a standard deviation of 2 cells, half the width of the grid.
      const float weight = static_cast<float>(std::exp((u * u + v * v) * -0.125) * grad.Magnitude(r, c));
      float angle = grad.Orientation(r, c) - key.orientation;
      while (angle > 6.2831854) angle -= kTwoPiFloat;
      while (angle < 0.0f) angle += kTwoPiFloat;
      SpreadIntoBins(index, weight, angle, ru, cu);
    }
  }
  std::memcpy(vec, index, sizeof(index));
}

void NormalizeUnit(float* vec, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += static_cast<double>(vec[i]) * vec[i];
  // Written as a negation so that a NaN sum also returns here.
  if (!(sum > 0.0)) return;  // an all-zero vector stays zero
  const float factor = static_cast<float>(1.0 / std::sqrt(sum));
  for (int i = 0; i < n; ++i) vec[i] *= factor;
}

void QuantizeDescriptor(float* vec, uint8_t* bytes) {
  NormalizeUnit(vec, kDescriptorLength);
  bool clipped = false;
  for (int i = 0; i < kDescriptorLength; ++i) {
    if (vec[i] > 0.2) {
      vec[i] = 0.2f;
      clipped = true;
    }
  }
  // The second pass can lift values above 0.2 again, and they are not clipped a second time.
  if (clipped) NormalizeUnit(vec, kDescriptorLength);
  for (int i = 0; i < kDescriptorLength; ++i) {
    const int b = static_cast<int>(vec[i] * 512.0f);
    bytes[i] = static_cast<uint8_t>(b > 255 ? 255 : b);
  }
}

// QuantizeDescriptor overwrites vec, so the raw samples are copied before it and the normalised,
// clipped ones after it.
void BuildDescriptor(Keypoint* key, const GradientTiles& grad, float scale, float row, float col,
                     const DescriptorSettings& settings) {
  float vec[kDescriptorLength];
  SampleDescriptor(vec, *key, grad, scale, row, col);
  if (settings.keep_floats && !settings.normalize) key->float_descriptor.assign(vec, vec + kDescriptorLength);
  QuantizeDescriptor(vec, key->descriptor.data());
  if (settings.keep_floats && settings.normalize) key->float_descriptor.assign(vec, vec + kDescriptorLength);
}

}  // namespace tarnwick
