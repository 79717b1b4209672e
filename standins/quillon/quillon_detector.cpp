/*
 * Turns argument words into detector options and runs detection or description on one stored image
 * at a time. RunOnImage copies the pixels, empties the cached scale space, then either describes
 * the list waiting from SetKeypointList or detects afresh. RunOnKeypoints describes further lists
 * on that same copy, so it needs an earlier successful RunOnImage. Given lists go through
 * Describe, where a flag of -1 selects rectangles and other values keypoints. GetFeatures copies
 * out the latest results into buffers the caller has sized from FeatureCount.
 */
#include "standins/quillon/quillon_detector.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "standins/quillon/describe_cache.h"

namespace quillon {
namespace {

bool Is(const char* word, const char* name) { return std::strcmp(word, name) == 0; }

// A number word after an option; false when there is none.
bool NumberAfter(int argc, const char* const* argv, int* i, int* value) {
  if (*i + 1 >= argc || !argv[*i + 1]) return false;
  char* end = nullptr;
  long v = std::strtol(argv[*i + 1], &end, 10);
  // The whole word must be a number, so "12x" and an empty word are refused. The index moves on
  // only after success: in "-fo -unn" the first option stays unchanged and "-unn" is still read as
  // an option.
  if (end == argv[*i + 1] || *end != '\0') return false;
  ++*i;
  *value = static_cast<int>(std::max(-1000000L, std::min(v, 1000000L)));
  return true;
}

}  // namespace

void ParseDetectorArguments(int argc, const char* const* argv, DetectorOptions* options) {
  for (int i = 0; i < argc; ++i) {
    const char* word = argv[i];
    if (!word) continue;
    int value = 0;
    if (Is(word, "-fo")) {
      if (NumberAfter(argc, argv, &i, &value)) options->first_octave = std::max(-1, std::min(value, 4));
    } else if (Is(word, "-tc2")) {
      if (NumberAfter(argc, argv, &i, &value)) options->max_features = std::max(0, value);
    } else if (Is(word, "-v")) {
      if (NumberAfter(argc, argv, &i, &value)) options->verbose = value;
    } else if (Is(word, "-ofix")) {
      options->fixed_orientation = true;
    } else if (Is(word, "-ofix-not")) {
      options->fixed_orientation = false;
    } else if (Is(word, "-unn")) {
      options->unnormalised = true;
    } else if (Is(word, "-ndes")) {
      options->unnormalised = false;
    }
    // "-da", "-cuda" and anything else: nothing to do on the CPU.
  }
}

QuillonDetector::QuillonDetector() : cache_(new DescribeCache) {}

QuillonDetector::~QuillonDetector() = default;

void QuillonDetector::GetFeatures(float* keypoints, float* descriptors) {
  if (keypoints) std::copy(keys_.begin(), keys_.end(), keypoints);
  if (descriptors) std::copy(descriptors_.begin(), descriptors_.end(), descriptors);
}

void QuillonDetector::SetKeypointList(int count, const float* keypoints, int flag) {
  // An empty list also counts as waiting, so the next run describes nothing instead of detecting;
  // a negative count withdraws a waiting list.
  has_pending_list_ = count >= 0 && (keypoints || count == 0);
  pending_flag_ = flag;
  pending_list_.assign(keypoints, keypoints + 4 * static_cast<size_t>(std::max(count, 0)));
}

void QuillonDetector::Describe(const std::vector<float>& list, int flag) {
  if (flag == -1) {
    DescribeRectangles(image_, options_, list, &descriptors_);
  } else {
    DescribeKeypoints(image_, options_, list, &descriptors_, cache_.get());
  }
  keys_ = list;
}

int QuillonDetector::RunOnImage(int width, int height, const void* pixels, unsigned format, unsigned type) {
  if (width <= 0 || height <= 0 || !pixels || format != kLuminance || type != kUnsignedByte) return 0;
  image_.width = width;
  image_.height = height;
  const uint8_t* p = static_cast<const uint8_t*>(pixels);
  image_.pixels.assign(p, p + static_cast<size_t>(width) * height);
  // The cached octaves belong to the previous pixels. They must go even when this run detects,
  // because a later RunOnKeypoints would otherwise describe on the old image.
  cache_->Clear();
  if (has_pending_list_) {
    // The list serves one run; the next RunOnImage detects again unless a new list is set.
    has_pending_list_ = false;
    Describe(pending_list_, pending_flag_);
  } else {
    DetectFeatures(image_, options_, &keys_, &descriptors_);
  }
  return 1;
}

int QuillonDetector::RunOnKeypoints(int count, const float* keypoints, int flag) {
  if (image_.pixels.empty() || count < 0 || (!keypoints && count > 0)) return 0;
  std::vector<float> list(keypoints, keypoints + 4 * static_cast<size_t>(count));
  Describe(list, flag);
  return 1;
}

}  // namespace quillon
