/*
 * Checks DetectKeypoints through its public interface on synthetic images. Some tests compare with
 * known geometry, such as a blob's centre and width or a quarter turn, within tolerances. Others
 * compare whole outputs as formatted text, across thread counts, options and a stored golden file,
 * where any difference in the text fails. Most of them fix the thread count through a small helper
 * so that the machine's default plays no part.
 */
#include "tarnwick/detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "tarnwick/keypoint_text.h"
#include "tarnwick/test_images.h"

namespace tarnwick {
namespace {

namespace ti = testing_images;

DetectorOptions Threads(int n) {
  DetectorOptions options;
  options.threads = n;
  return options;
}

// The limit is a doubled side of more than 12 pixels: 7 doubles to 12 and starts no octave, while
// 8 doubles to 14 and is scanned but yields nothing here. The flat image is large enough to be
// scanned and has no contrast.
TEST(DetectKeypoints, SmallAndFlatImagesGiveNothing) {
  const struct {
    int rows, cols;
  } sizes[] = {{7, 7}, {7, 200}, {200, 7}, {1, 50}, {50, 1}, {1, 1}, {8, 8}};
  for (const auto& s : sizes) {
    EXPECT_TRUE(DetectKeypoints(ti::Texture(s.rows, s.cols, 3, 4), Threads(2)).empty()) << s.rows << "x" << s.cols;
  }
  EXPECT_TRUE(DetectKeypoints(ti::Constant(64, 48, 0.4f), Threads(2)).empty());
}

TEST(DetectKeypoints, FindsABlobAtItsPlaceAndScale) {
  const struct {
    float row, col, sigma;
  } blobs[] = {{40.0f, 50.0f, 3.0f}, {60.3f, 44.6f, 6.0f}, {33.0f, 70.0f, 1.6f}};
  for (const auto& b : blobs) {
    const std::vector<Keypoint> keys = DetectKeypoints(ti::Blob(100, 120, b.row, b.col, b.sigma), Threads(2));
    const Keypoint* best = nullptr;
    for (const Keypoint& k : keys) {
      // Several keypoints may lie near the centre, for instance at finer scales, so the coarsest
      // one within a pixel is taken as the blob's own.
      if (std::hypot(k.row - b.row, k.column - b.col) < 1.0f && (!best || k.scale > best->scale)) best = &k;
    }
    ASSERT_NE(best, nullptr) << b.sigma;
    EXPECT_NEAR(best->row, b.row, 0.3f);
    EXPECT_NEAR(best->column, b.col, 0.3f);
    EXPECT_NEAR(best->scale, b.sigma, 0.2f * b.sigma);
  }
}

TEST(DetectKeypoints, OutputIsTheSameForAnyThreadCountAndDescriptorNormIs512) {
  const Image image = ti::Texture(150, 170, 11, 120);
  const std::vector<Keypoint> one = DetectKeypoints(image, Threads(1));
  // Makes sure the text comparison below has enough keypoints to mean something.
  ASSERT_GT(one.size(), 40u);
  const std::string text = FormatKeypointText(one);
  for (int n : {2, 5, 8}) EXPECT_EQ(FormatKeypointText(DetectKeypoints(image, Threads(n))), text) << n;
  for (const Keypoint& k : one) {
    double sum = 0;
    for (uint8_t b : k.descriptor) sum += b * b;
    // Bytes are 512 times a unit vector, truncated and capped at 255, so the norm can fall but
    // should not exceed 512. Truncating 128 values costs less than sqrt(128), about 11.3; the rest
    // of the margin is for capped values.
    EXPECT_GT(std::sqrt(sum), 470.0);
    EXPECT_LE(std::sqrt(sum), 512.0);
    EXPECT_GE(k.orientation, -3.1415927f);
    EXPECT_LT(k.orientation, 3.1415927f);
  }
  // Coarser octaves come first, and within the finest octave the last found.
  EXPECT_GE(one.front().octave, one.back().octave);
}

// Only the width is large: 20 rows double to 38, so the octaves have 38 and 19 rows and the next,
// with 9, is not built.
TEST(DetectKeypoints, SidesBeyondTheOldLineBufferAreHandled) {
  // 4100 columns double to 8198, more than the 8000 floats of a fixed line.
  const std::vector<Keypoint> keys = DetectKeypoints(ti::Texture(20, 4100, 5, 300), Threads(4));
  EXPECT_FALSE(keys.empty());
  for (const Keypoint& k : keys) {
    EXPECT_GE(k.column, 0.0f);
    EXPECT_LT(k.column, 4100.0f);
  }
}

// A quarter turn of the image turns the finest octave's keypoints with it:
// (row, col) goes to (col, n - 1 - row) and the orientation loses pi/2.
// Not exactly: rounding differs where rows and columns swap roles, the
// histogram smoothing is not symmetric at its wrap (orientations near -pi
// move by a few hundredths), and the sample window subtracts the sub-pixel
// offset of the keypoint without turning it, so descriptors agree to a few
// units.
TEST(DetectKeypoints, AQuarterTurnTurnsPositionsAndKeepsDescriptors) {
  const int n = 160;
  const Image image = ti::Texture(n, n, 21, 400, 0.8, 1.5);
  const std::vector<Keypoint> a = DetectKeypoints(image, Threads(4));
  const std::vector<Keypoint> b = DetectKeypoints(ti::RotateQuarter(image), Threads(4));
  int tested = 0, matched = 0;
  double worst_mean = 0, total_mean = 0;
  for (const Keypoint& ka : a) {
    // Keypoints near the border are left out, since the image edge affects their windows. Scale 2
    // asks for a distance of 16 pixels.
    const float margin = 6.0f * ka.scale + 4.0f;
    if (ka.octave != 0 || ka.row < margin || ka.column < margin || ka.row > n - 1 - margin ||
        ka.column > n - 1 - margin) {
      continue;
    }
    ++tested;
    // With n = 160, a keypoint at (40, 50) is expected at (50, 119).
    const float want_row = ka.column, want_col = n - 1 - ka.row;
    for (const Keypoint& kb : b) {
      double turn = ka.orientation - kb.orientation - 1.5707963;
      // Brings the difference into -pi to pi, so a pair on either side of the wrap still matches:
      // -3.0 against 1.7124 gives about -2 pi before this line and about 0 after it.
      turn = std::remainder(turn, 2 * 3.14159265358979);
      if (std::fabs(kb.row - want_row) > 0.05f || std::fabs(kb.column - want_col) > 0.05f ||
          std::fabs(kb.scale - ka.scale) > 0.01f * ka.scale || std::fabs(turn) > 0.06) {
        continue;
      }
      double diff = 0;
      for (int i = 0; i < kDescriptorLength; ++i) diff += std::abs(ka.descriptor[i] - kb.descriptor[i]);
      worst_mean = std::max(worst_mean, diff / kDescriptorLength);
      total_mean += diff / kDescriptorLength;
      ++matched;
      // Counts each keypoint at most once. One position can carry several orientations, which is
      // why the angle is part of the match.
      break;
    }
  }
  ASSERT_GT(tested, 10);
  // Integer arithmetic: with 11 tested, 99 / 10 requires 9 matches.
  EXPECT_GE(matched, tested * 9 / 10) << matched << " of " << tested;
  EXPECT_LT(worst_mean, 6.0);
  EXPECT_LT(total_mean / matched, 3.0);
}

TEST(DetectKeypoints, OptionsOfAFeatureLibraryLeaveTheDefaultsAlone) {
  const Image image = ti::Texture(120, 100, 13, 80);
  const std::vector<Keypoint> plain = DetectKeypoints(image, Threads(2));
  DetectorOptions floats = Threads(2);
  floats.keep_float_descriptors = true;
  const std::vector<Keypoint> with_floats = DetectKeypoints(image, floats);
  ASSERT_EQ(FormatKeypointText(with_floats), FormatKeypointText(plain));
  for (const Keypoint& k : with_floats) {
    ASSERT_EQ(k.float_descriptor.size(), static_cast<size_t>(kDescriptorLength));
    double norm = 0;
    for (int i = 0; i < kDescriptorLength; ++i) {
      norm += k.float_descriptor[i] * k.float_descriptor[i];
      // The stored bytes must follow from the returned floats by the same truncation and cap,
      // which ties the two forms together.
      EXPECT_EQ(k.descriptor[i], std::min(255, static_cast<int>(k.float_descriptor[i] * 512.0f)));
    }
    EXPECT_NEAR(norm, 1.0, 1e-4);
  }
  DetectorOptions raw = floats;
  // Only the returned floats change; the text must still equal the default output.
  raw.normalize_descriptors = false;
  const std::vector<Keypoint> unnormalised = DetectKeypoints(image, raw);
  ASSERT_EQ(FormatKeypointText(unnormalised), FormatKeypointText(plain));
  double norm = 0;
  for (float v : unnormalised[0].float_descriptor) norm += v * v;
  // A norm clearly away from 1 shows that the option took effect.
  EXPECT_GT(std::fabs(norm - 1.0), 1e-3);

  DetectorOptions capped = Threads(2);
  capped.max_keypoints = 5;
  const std::vector<Keypoint> first = DetectKeypoints(image, capped);
  ASSERT_EQ(first.size(), 5u);
  // The cap must keep the head of the full list, not choose other keypoints.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(first[i].descriptor, plain[i].descriptor);

  DetectorOptions native = Threads(2);
  native.first_octave = 0;
  // The bound below is level 1 with a scale offset of -1.5, the largest that refinement accepts:
  // 1.6 * 2^((1 - 1.5) / 3), about 1.425.
  const std::vector<Keypoint> undoubled = DetectKeypoints(image, native);
  EXPECT_FALSE(undoubled.empty());
  // Without doubling no scale falls below sigma0 * 2^(-1/6).
  for (const Keypoint& k : undoubled) EXPECT_GE(k.scale, 1.6f * 0.89f);
  // Doubling halves that bound to about 0.71 input pixels, so this fine texture must give a scale
  // that is out of reach without doubling.
  const std::vector<Keypoint> fine = DetectKeypoints(ti::Texture(120, 100, 13, 300, 0.8, 1.0), Threads(2));
  float smallest = fine[0].scale;
  for (const Keypoint& k : fine) smallest = std::min(smallest, k.scale);
  EXPECT_LT(smallest, 1.4f);
}

// The text of a fixed synthetic scene, frozen when the detector was
// written. TARNWICK_UPDATE_GOLDEN=1 writes it anew after a deliberate change.
TEST(DetectKeypoints, MatchesTheFrozenGoldenText) {
  const std::string path = std::string(MAROVANE_SOURCE_DIR) + "/tarnwick/testdata/texture_96x128.txt";
  const std::string text = FormatKeypointText(DetectKeypoints(ti::Texture(96, 128, 2026, 70), Threads(3)));
  // The temporary stream is closed at the end of this statement, so the read below sees the
  // complete new file and an update run compares the text with itself. Binary mode keeps line ends
  // unchanged on every platform.
  if (std::getenv("TARNWICK_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << text;
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << path;
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(text, golden.str());
}

}  // namespace
}  // namespace tarnwick
