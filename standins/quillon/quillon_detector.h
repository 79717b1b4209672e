// The detector of our feature library, on tarnwick's scale space, keypoints
// and descriptors, with tarnwick's conventions: keypoints (x, y, scale,
// orientation) with pixel centres at +0.5, descriptors of 128 floats of unit
// length in tarnwick's layout. Rectangles are described by a 4 x 4 grid of
// cells, row by row, each an 8-bin gradient-orientation histogram. One
// thread uses an object at a time; the work inside a run is multi-threaded.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "marovane/features/detection/quillon_interface.h"

namespace quillon {

struct DetectorOptions {
  int first_octave = 0;       // "-fo": -1 doubles the image first
  int max_features = 0;       // "-tc2": the first ones, coarsest octave first; 0 all
  int verbose = 0;            // "-v"
  bool fixed_orientation = false;  // "-ofix": orientation 0, one per point
  bool unnormalised = false;  // "-unn": raw descriptors, "-ndes" undoes it
  int max_dimension = 3200;   // larger images are halved until they fit
};

// Reads the argument words into options; unknown words are ignored.
void ParseDetectorArguments(int argc, const char* const* argv, DetectorOptions* options);

// A grey image with contiguous rows.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// Detection and description on tarnwick's core: keys of 4 floats,
// descriptors of 128.
void DetectFeatures(const GreyImage& image, const DetectorOptions& options, std::vector<float>* keys,
                    std::vector<float>* descriptors);
// Descriptors of given keypoints (4 floats each).
void DescribeKeypoints(const GreyImage& image, const DetectorOptions& options, const std::vector<float>& keys,
                       std::vector<float>* descriptors);
// Descriptors of rectangles (x, y, width, height in pixels, the top-left
// pixel's edge at x, y): per cell a histogram of gradient orientations
// (0 = +x, counter-clockwise towards -y, 8 bins of 45 degrees, weighted by
// gradient magnitude and split linearly between the two nearest bins);
// unit length unless options.unnormalised.
void DescribeRectangles(const GreyImage& image, const DetectorOptions& options, const std::vector<float>& rects,
                        std::vector<float>* descriptors);

struct DescribeCache;

class QuillonDetector : public Detector {
 public:
  int FeatureCount() override { return static_cast<int>(keys_.size() / 4); }
  void GetFeatures(float* keypoints, float* descriptors) override;
  void SetKeypointList(int count, const float* keypoints, int flag) override;
  int CheckContext() override { return kContextUsable; }
  void ParseArguments(int argc, const char* const* argv) override {
    ParseDetectorArguments(argc, argv, &options_);
  }
  int RunOnKeypoints(int count, const float* keypoints, int flag) override;
  int RunOnImage(int width, int height, const void* pixels, unsigned format, unsigned type) override;
  void Destroy(int) override { delete this; }
  void SetMaxDimension(int n) override {
    if (n > 0) options_.max_dimension = n;
  }
  QuillonDetector();
  ~QuillonDetector() override;

  const DetectorOptions& options() const { return options_; }

 private:
  // Describes list (keypoints, or rectangles when flag is -1) on the image.
  void Describe(const std::vector<float>& list, int flag);

  DetectorOptions options_;
  GreyImage image_;
  std::vector<float> pending_list_;
  int pending_flag_ = 0;
  bool has_pending_list_ = false;
  std::vector<float> keys_;
  std::vector<float> descriptors_;
  // The scale space of image_ made by describing keypoints on it.
  std::unique_ptr<DescribeCache> cache_;
};

}  // namespace quillon
