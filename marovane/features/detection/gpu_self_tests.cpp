// The self-tests GpuLibrary runs on a new detector and matcher. Their result
// only decides whether a warning is logged.
#include <cmath>
#include <cstdint>
#include <vector>

#include "marovane/features/detection/gpu_library.h"
#include "platform/random.h"

namespace marovane {

namespace {
constexpr int kTestSide = 256;
}  // namespace

// TestGpuDetector multiplies this table with a found descriptor index by index, so the order of
// the values matters as much as their size.
const uint8_t kDetectorTestReference[128] = {
    1,   0,   0,   0,   0,   0,   0,   2,   3,   0,   0,   0,   0,   4,   28,  30,
    0,   0,   0,   0,   2,   30,  28,  5,   0,   0,   0,   0,   1,   2,   0,   0,
    34,  1,   0,   0,   0,   0,   0,   13,  154, 22,  3,   7,   22,  48,  115, 154,
    23,  6,   3,   25,  154, 154, 116, 50,  0,   0,   0,   1,   26,  10,  0,   0,
    36,  12,  0,   0,   0,   0,   0,   1,   154, 154, 105, 50,  23,  7,   4,   28,
    24,  46,  104, 154, 154, 26,  4,   7,   0,   0,   0,   9,   26,  1,   0,   0,
    1,   2,   0,   0,   0,   0,   0,   0,   2,   25,  21,  4,   0,   0,   0,   0,
    0,   4,   21,  26,  3,   0,   0,   0,   0,   0,   0,   1,   1,   0,   0,   0,
};

// Draws a white rectangle on black, 123 columns by 71 rows with both end indices included. Its
// middle is column 125, row 115, close to the position TestGpuDetector looks for.
std::vector<uint8_t> MakeDetectorTestImage() {
  std::vector<uint8_t> image(kTestSide * kTestSide, 0);
  for (int row = 80; row <= 150; ++row) {
    for (int column = 64; column <= 186; ++column) image[row * kTestSide + column] = 255;
  }
  return image;
}

// Passes as soon as one feature has both the expected geometry and a descriptor close enough to
// the reference. A failed run or an image without features gives 0.
int TestGpuDetector(quillon::Detector* detector) {
  std::vector<uint8_t> image = MakeDetectorTestImage();
  if (!detector->RunOnImage(kTestSide, kTestSide, image.data(), quillon::kLuminance, quillon::kUnsignedByte)) {
    return 0;
  }
  int count = detector->FeatureCount();
  if (count <= 0) return 0;
  std::vector<float> keys(4 * static_cast<size_t>(count));
  std::vector<float> descriptors(128 * static_cast<size_t>(count));
  detector->GetFeatures(keys.data(), descriptors.data());
  for (int k = count - 1; k >= 0; --k) {
    const float* key = &keys[4 * static_cast<size_t>(k)];
    // The tolerances are absolute: key[0] may lie from about 119.27 to 129.27, but key[3] only
    // from about 1.387 to 1.787.
    if (std::fabs(key[0] - 124.27f) > 5 || std::fabs(key[1] - 115.03f) > 5 || std::fabs(key[2] - 33.806f) > 5 ||
        std::fabs(key[3] - 1.587f) > 0.2f) {
      continue;
    }
    const float* descriptor = &descriptors[128 * static_cast<size_t>(k)];
    float dot = 0;
    for (int i = 0; i < 128; ++i) dot += descriptor[i] * kDetectorTestReference[i];
    if (dot > 460.8f) return 1;
  }
  return 0;
}

// Loads the same random descriptors into both slots, so a correct match pairs an index with
// itself. One such pair is enough to pass, but a single pair with differing indices fails the
// test.
int TestGpuMatcher(quillon::Matcher* matcher) {
  constexpr int kCount = 512;
  std::vector<uint8_t> descriptors(kCount * 128);
  // The test runs on whichever thread first matches; its draws must not
  // shift that thread's sequence, or a seeded pair would verify differently
  // there than on another worker.
  const uint32_t caller = platform::Rand15State();
  for (int d = 0; d < kCount; ++d) {
    int values[128];
    double sum = 0;
    for (int i = 0; i < 128; ++i) {
      values[i] = platform::Rand15() % 1024;
      sum += static_cast<double>(values[i]) * values[i];
    }
    // Scales the row to a norm of 512. If all 128 values were equal, each would become 512 /
    // sqrt(128) = 45.25 and be stored as 45. An all-zero row gets scale 0 instead of a division by
    // zero.
    double scale = sum > 0 ? 512.0 / std::sqrt(sum) : 0;
    for (int i = 0; i < 128; ++i) {
      double v = values[i] * scale;
      // A row with few large values can exceed 255 after scaling, so the value is capped before
      // the narrowing cast.
      descriptors[d * 128 + i] = static_cast<uint8_t>(v < 255 ? v : 255);
    }
  }
  // Has to follow the last draw, and comes before the matcher calls so that the early returns
  // below cannot skip it.
  platform::SeedRand15(caller);
  matcher->SetDescriptors(0, kCount, descriptors.data(), -1);
  matcher->SetDescriptors(1, kCount, descriptors.data(), -1);
  int32_t pairs[kCount][2];
  int found = matcher->Match(kCount, pairs, 0.7f, 0.8f, 1);
  if (found < 1) return 0;
  for (int i = 0; i < found; ++i) {
    if (pairs[i][0] != pairs[i][1]) return 0;
  }
  return 1;
}

}  // namespace marovane
