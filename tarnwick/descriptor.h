// Orientation assignment and the 4x4x8 descriptor of a refined location,
// on the gradient images of its Gaussian level. Gradients are computed by
// tiles, only where some window needs them; once the tiles are computed the
// functions below only read them, so locations can be described in parallel.
#pragma once

#include <memory>
#include <vector>

#include "tarnwick/image.h"
#include "tarnwick/keypoint.h"
#include "tarnwick/worker_pool.h"

namespace tarnwick {

class GradientTiles {
 public:
  static constexpr int kTileShift = 4;
  static constexpr int kTile = 1 << kTileShift;

  // Forgets all tiles; the image must outlive the tiles.
  void Reset(const Image* image);
  // Marks the tiles covering rows [r0, r1] and columns [c0, c1] (clipped).
  void Mark(int r0, int r1, int c0, int c1);
  void MarkAll() { Mark(0, rows_ - 1, 0, cols_ - 1); }
  // Computes every marked tile that is not yet computed, into memory of the
  // arena, which must outlive the tiles.
  void ComputeMarked(WorkerPool* pool, FloatArena* arena);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // Only for pixels of computed tiles.
  float Magnitude(int r, int c) const { return Tile(r, c)[Offset(r, c)]; }
  float Orientation(int r, int c) const { return Tile(r, c)[kTile * kTile + Offset(r, c)]; }

 private:
  const float* Tile(int r, int c) const {
    return tiles_[static_cast<size_t>(r >> kTileShift) * tiles_x_ + (c >> kTileShift)];
  }
  static int Offset(int r, int c) { return ((r & (kTile - 1)) << kTileShift) + (c & (kTile - 1)); }
  void ComputeTile(int ty, int tx, float* tile);

  const Image* image_ = nullptr;
  int rows_ = 0, cols_ = 0, tiles_x_ = 0, tiles_y_ = 0;
  std::vector<char> marked_;
  std::vector<float*> tiles_;
};

// Gradient of pixel (r, c): one-sided, doubled differences at the borders.
void ComputeGradient(const Image& image, int r, int c, float* magnitude, float* orientation);

struct DescriptorSettings {
  bool normalize = true;     // only changes what float_descriptor holds
  bool keep_floats = false;  // fill Keypoint::float_descriptor
};

constexpr int kOrientationBins = 36;

// The orientation peaks (radians) of the window around (row, col), in bin
// order; returns their count. Octave units.
int FindOrientations(const GradientTiles& grad, float scale, float row, float col, float angles[kOrientationBins]);
// Half side of the window FindOrientations reads.
int OrientationRadius(float scale);

// One keypoint per orientation peak, appended to keys in creation order.
// scale, row and col are in octave pixels; p is the octave's pixel size.
void AssignOrientations(const GradientTiles& grad, float p, float scale, float row, float col, int octave, int level,
                        const DescriptorSettings& settings, std::vector<Keypoint>* keys);

// Half side of the square loop of the descriptor samples, and the smaller
// half side, for a given orientation, outside which no sample can fall into
// the grid: only that part is visited and needs gradients.
int DescriptorRadius(float scale);
int DescriptorReach(float scale, float orientation);

void SmoothCircular(float* hist, int n);
void BuildDescriptor(Keypoint* key, const GradientTiles& grad, float scale, float row, float col,
                     const DescriptorSettings& settings);
void SampleDescriptor(float* vec, const Keypoint& key, const GradientTiles& grad, float scale, float row, float col);
void SpreadIntoBins(float index[4][4][8], float weight, float angle, float ru, float cu);
void NormalizeUnit(float* vec, int n);
// Normalises vec, clips values above 0.2, normalises again when any was
// clipped, and writes trunc(512 v) capped at 255.
void QuantizeDescriptor(float* vec, uint8_t* bytes);

}  // namespace tarnwick
