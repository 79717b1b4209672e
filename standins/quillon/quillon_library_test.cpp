// Our libquillon.so as the engine meets it: loaded by name from the program
// folder through GpuLibrary, self-tested, and compared with tarnwick.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "marovane/egl/egl_hidden_surface.h"
#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/feature_settings.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/matching_settings.h"
#include "marovane/features/detection/detection_driver.h"
#include "marovane/features/detection/gpu_features.h"
#include "marovane/features/detection/gpu_library.h"
#include "marovane/features/matching/putative_matching.h"
#include "marovane/features/testing/scoped_feature_setting.h"
#include "platform/library.h"
#include "platform/process.h"
#include "standins/quillon/socket_stream.h"
#include "tarnwick/detector.h"

using namespace marovane;

namespace {

// Collects what the engine prints during a test. It is a global because the print hook is a plain
// function pointer and cannot carry state.
std::string console;
int Capture(const char* text) {
  console += text;
  return static_cast<int>(std::string(text).size());
}

// Soft blobs of random size and contrast on a grey ramp: a textured image
// with keypoints at many scales.
std::vector<uint8_t> TexturedImage(int width, int height, unsigned seed) {
  // The caller's seed fixes the sequence, so a test sees the same image on each run.
  std::mt19937 random(seed);
  std::vector<float> v(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) v[y * width + x] = 60.0f + 40.0f * x / width;
  }
  for (int b = 0; b < 120; ++b) {
    float cx = random() % width, cy = random() % height, r = 2.0f + random() % 14;
    float a = (random() % 2 ? 1.0f : -1.0f) * (40 + random() % 60);
    // The blob is cut off at three radii, where exp(-9) leaves about 0.01 grey levels of the
    // strongest contrast, 99, so the cut adds no visible edge of its own.
    for (int y = std::max(0, int(cy - 3 * r)); y < std::min(height, int(cy + 3 * r)); ++y) {
      for (int x = std::max(0, int(cx - 3 * r)); x < std::min(width, int(cx + 3 * r)); ++x) {
        float d2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (r * r);
        v[y * width + x] += a * std::exp(-d2);
      }
    }
  }
  std::vector<uint8_t> out(v.size());
  // Overlapping blobs can add up to values outside 0..255, so the sum is clamped before it is
  // narrowed to a byte.
  for (size_t i = 0; i < v.size(); ++i) out[i] = static_cast<uint8_t>(std::max(0.0f, std::min(255.0f, v[i])));
  return out;
}

// A detector straight from the module's factory.
quillon::Detector* CreateDetectorDirect() {
  // Static, so the module stays loaded between calls and the code of the detectors it made stays
  // mapped. Callers release a detector with Destroy.
  static platform::DynamicLibrary module;
  if (!module.IsOpen()) module.Open("quillon.dll");
  auto create = module.Function<quillon::CreateDetectorFunction>("CreateNewQuillon");
  return create ? create(1) : nullptr;
}

// Converts a unit-length descriptor value to a byte, rounding to nearest and capping: 0.25 becomes
// 128, while 0.5 would be 256 and becomes 255.
uint8_t EngineByte(float v) { return static_cast<uint8_t>(std::min(255.0, std::floor(v * 512.0 + 0.5))); }

// Points the engine's process-wide hooks at the library and the console capture before each test,
// and undoes this afterwards. Tests share these globals, so a hook left behind would reach the
// next test.
class QuillonLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    console.clear();
    saved_console_ = ConsolePrintHook;
    ConsolePrintHook = &Capture;
    HasGpuAdapter = 1;
    CreateHiddenGLSurfaceHook = &CreateEglHiddenSurface;
    InstallGpuDetectorHooks();
    InstallGpuMatcherHooks();
  }
  void TearDown() override {
    GpuDetector = GpuDetectorHooks();
    GpuMatcherActive = nullptr;
    GpuMatch = nullptr;
    GpuMatcherReleaseOnThread = nullptr;
    // Drops the library's state so the next test loads it and runs the self-tests from the start.
    GpuLibrary::Get().Reset();
    DetectionMode = 1;
    // Restored last, so text printed while the library is released still goes to Capture.
    ConsolePrintHook = saved_console_;
  }
  int (*saved_console_)(const char*);
};

TEST_F(QuillonLibrary, LoadsByNameAndPassesItsSelfTests) {
  GpuLibrary& library = GpuLibrary::Get();
  quillon::Detector* detector = library.GetDetector(0, nullptr);
  ASSERT_NE(detector, nullptr) << console;
  EXPECT_EQ(library.loaded, 1);
  // Our library runs with or without a GL context in its hidden window.
  ASSERT_NE(library.detectorWindow == nullptr, console.find("Switch Quillon to CUDA") == std::string::npos);
  // Still 0 because no matcher has been requested yet; the GetMatcher call below runs the
  // self-test that sets it to 1.
  EXPECT_EQ(library.matcherTestPassed, 0);
  ASSERT_NE(library.GetMatcher(), nullptr);
  EXPECT_EQ(library.matcherTestPassed, 1) << console;
  // The detection self-test's result only decides a warning; its values
  // are reported here.
  std::vector<uint8_t> image = MakeDetectorTestImage();
  ASSERT_TRUE(detector->RunOnImage(256, 256, image.data(), quillon::kLuminance, quillon::kUnsignedByte));
  int n = detector->FeatureCount();
  std::vector<float> keys(4 * n), values(128 * n);
  detector->GetFeatures(keys.data(), values.data());
  double best_dot = 0;
  int best = -1;
  // Among keypoints within 5 pixels of the expected position on both axes, keeps the one whose
  // descriptor correlates best with the reference. best stays -1 when none is close or no dot
  // product is positive.
  for (int k = 0; k < n; ++k) {
    double dot = 0;
    for (int i = 0; i < 128; ++i) dot += values[128 * k + i] * kDetectorTestReference[i];
    if (std::fabs(keys[4 * k] - 124.27) <= 5 && std::fabs(keys[4 * k + 1] - 115.03) <= 5 && dot > best_dot) {
      best_dot = dot;
      best = k;
    }
  }
  std::string measured = "features " + std::to_string(n);
  if (best >= 0) {
    measured += ", nearest (" + std::to_string(keys[4 * best]) + ", " + std::to_string(keys[4 * best + 1]) +
                ") scale " + std::to_string(keys[4 * best + 2]) + " orientation " +
                std::to_string(keys[4 * best + 3]) + " dot " + std::to_string(best_dot);
  }
  RecordProperty("detector_self_test", measured);
  std::printf("detector self-test: passed %d; %s\n", library.detectorTestPassed, measured.c_str());
  EXPECT_EQ(library.detectorTestPassed, 1);
}

TEST_F(QuillonLibrary, DetectionAgreesWithTarnwickOnATexturedImage) {
  const int w = 320, h = 240;
  std::vector<uint8_t> image = TexturedImage(w, h, 11);
  GpuLibrary& library = GpuLibrary::Get();
  quillon::Detector* detector = library.GetDetector(0, nullptr);
  ASSERT_NE(detector, nullptr) << console;
  ASSERT_TRUE(detector->RunOnImage(w, h, image.data(), quillon::kLuminance, quillon::kUnsignedByte));
  int n = detector->FeatureCount();
  std::vector<float> keys(4 * n), values(128 * n);
  detector->GetFeatures(keys.data(), values.data());

  tarnwick::Image grey = tarnwick::NewImage(h, w);
  // The comparisons below are exact, so even the rounding of this scaling matters: the product is
  // formed in double and then narrowed to float.
  for (size_t i = 0; i < grey.Size(); ++i) grey.pixels[i] = static_cast<float>(image[i] * (1.0 / 255));
  std::vector<tarnwick::Keypoint> expected = tarnwick::DetectKeypoints(grey);
  // Guards against an image with so few keypoints that the agreement below would prove little.
  ASSERT_GT(expected.size(), 50u);
  // Must stop the test on a mismatch, since the loop indexes expected with the library's count.
  ASSERT_EQ(n, static_cast<int>(expected.size()));
  for (int k = 0; k < n; ++k) {
    SCOPED_TRACE(k);
    // tarnwick puts pixel centres at whole numbers and the library at +0.5, so column 10 is
    // reported as 10.5.
    EXPECT_EQ(keys[4 * k], expected[k].column + 0.5f);
    EXPECT_EQ(keys[4 * k + 1], expected[k].row + 0.5f);
    EXPECT_EQ(keys[4 * k + 2], expected[k].scale);
    EXPECT_EQ(keys[4 * k + 3], expected[k].orientation);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(EngineByte(values[128 * k + i]), expected[k].descriptor[i]) << i;
  }

  // The detected keypoints described again give their own descriptors.
  std::vector<float> again(128 * n);
  // Runs on the image kept from RunOnImage above; a flag other than -1 means keypoints, not
  // rectangles.
  ASSERT_TRUE(detector->RunOnKeypoints(n, keys.data(), 1));
  ASSERT_EQ(detector->FeatureCount(), n);
  detector->GetFeatures(nullptr, again.data());
  int same = 0;
  for (int k = 0; k < n; ++k) {
    int differing = 0;
    // Counts descriptor bytes that differ by more than 2. A keypoint counts as reproduced when
    // none of its 128 bytes does, and more than nine in ten must be: for n = 57 the bound is 51,
    // so at least 52.
    for (int i = 0; i < 128; ++i) differing += std::abs(EngineByte(again[128 * k + i]) - EngineByte(values[128 * k + i])) > 2;
    same += differing == 0;
  }
  EXPECT_GT(same, n * 9 / 10);

  // "-unn" hands out the raw sampled values, "-ndes" the unit ones again.
  auto norm_of_first = [&](const char* word) {
    // Options persist in the detector, so the "-unn" call affects later runs until the "-ndes"
    // call undoes it. The order of the two checks below matters.
    detector->ParseArguments(1, &word);
    std::vector<float> one(128);
    EXPECT_TRUE(detector->RunOnKeypoints(1, keys.data(), 1));
    detector->GetFeatures(nullptr, one.data());
    double sum = 0;
    for (float v : one) sum += v * v;
    return std::sqrt(sum);
  };
  EXPECT_GT(std::fabs(norm_of_first("-unn") - 1), 0.05);
  EXPECT_NEAR(norm_of_first("-ndes"), 1, 0.02);
}

TEST_F(QuillonLibrary, ArgumentsChangeFirstOctaveCapAndMaximumDimension) {
  const int w = 320, h = 240;
  std::vector<uint8_t> image = TexturedImage(w, h, 12);
  auto count = [&](std::vector<const char*> words, int max_dimension) {
    // A new detector for each call keeps the options of one case from leaking into the next.
    quillon::Detector* d = CreateDetectorDirect();
    d->ParseArguments(static_cast<int>(words.size()), words.data());
    // Zero stands for keeping the default limit.
    if (max_dimension) d->SetMaxDimension(max_dimension);
    d->RunOnImage(w, h, image.data(), quillon::kLuminance, quillon::kUnsignedByte);
    // Read before Destroy, which deletes the detector.
    int n = d->FeatureCount();
    d->Destroy(1);
    return n;
  };
  // The reference count for the same image, with tarnwick's own first-octave option in place of
  // argument words.
  auto tarnwick_count = [&](int first_octave) {
    tarnwick::Image grey = tarnwick::NewImage(h, w);
    for (size_t i = 0; i < grey.Size(); ++i) grey.pixels[i] = static_cast<float>(image[i] * (1.0 / 255));
    tarnwick::DetectorOptions options;
    options.first_octave = first_octave;
    return static_cast<int>(tarnwick::DetectKeypoints(grey, options).size());
  };
  EXPECT_EQ(count({"-fo", "-1"}, 0), tarnwick_count(-1));
  EXPECT_EQ(count({"-fo", "0"}, 0), tarnwick_count(0));
  EXPECT_EQ(count({"-fo", "1"}, 0), tarnwick_count(1));
  // The cap is met exactly only because this image yields at least 40 keypoints; the remaining
  // words must be skipped without disturbing it.
  EXPECT_EQ(count({"-fo", "-1", "-tc2", "40", "-da", "-cuda", "-whatever"}, 0), 40);
  // A maximum dimension of 200 halves the 320-wide image once.
  EXPECT_EQ(count({"-fo", "-1"}, 200), tarnwick_count(0));
  // Halving uses up one octave, so starting at 0 on the 160-wide image corresponds to starting at
  // 1 on the full one.
  EXPECT_EQ(count({"-fo", "0"}, 200), tarnwick_count(1));
}

TEST_F(QuillonLibrary, RectanglesAreFourByFourCellsRowByRowOfEightOrientationBins) {
  // A step up to the right between columns 15 and 16: gradient along +x,
  // bin 0, in the second cell column of every cell row of the rectangle
  // (0, 0, 40, 40).
  const int w = 64, h = 64;
  std::vector<uint8_t> image(w * h, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 16; x < w; ++x) image[y * w + x] = 255;
  }
  quillon::Detector* d = CreateDetectorDirect();
  // Two rectangles are stored but a count of 1 is passed, so the second four floats must be left
  // unread.
  const float rects[8] = {0, 0, 40, 40, 0, 0, 40, 40};
  // The list waits until RunOnImage, which then describes it instead of detecting; the feature
  // count of 1 below confirms that.
  d->SetKeypointList(1, rects, -1);
  ASSERT_TRUE(d->RunOnImage(w, h, image.data(), quillon::kLuminance, quillon::kUnsignedByte));
  ASSERT_EQ(d->FeatureCount(), 1);
  std::vector<float> v(128);
  d->GetFeatures(nullptr, v.data());
  for (int i = 0; i < 128; ++i) {
    // The index is 32 * cell row + 8 * cell column + bin. Cells are 10 pixels wide, so columns 15
    // and 16 both fall in cell column 1, giving 8 for row 0 and 32 more for each row below.
    bool expected = i == 8 || i == 40 || i == 72 || i == 104;
    EXPECT_EQ(v[i] > 0, expected) << i;
  }
  // Unit length; row 0 has no upper neighbour, so cell row 0 sums 9 rows of
  // 2 pixels, the others 10.
  EXPECT_NEAR(v[8], 18 / std::sqrt(18.0 * 18 + 3 * 20 * 20), 1e-6);
  // A full cell sums 10 rows of 2 pixels. The length is sqrt(324 + 1200), about 39.04, so this
  // value is about 0.512 against 0.461 for the shortened first row.
  EXPECT_NEAR(v[40], 20 / std::sqrt(18.0 * 18 + 3 * 20 * 20), 1e-6);
  // Unnormalised: the summed gradient magnitudes of grey values 0..1.
  const char* unn[] = {"-unn"};
  d->ParseArguments(1, unn);
  // A step down along row 50 of a second rectangle: gradient along +y, which
  // points down the screen, bin 6, in cell row 2 of the rectangle (0, 40, 64, 16).
  std::vector<uint8_t> down(w * h, 0);
  for (int y = 50; y < h; ++y) {
    for (int x = 0; x < w; ++x) down[y * w + x] = 255;
  }
  const float rect2[4] = {0, 40, 64, 16};
  d->SetKeypointList(1, rect2, -1);
  ASSERT_TRUE(d->RunOnImage(w, h, down.data(), quillon::kLuminance, quillon::kUnsignedByte));
  d->GetFeatures(nullptr, v.data());
  for (int i = 0; i < 128; ++i) {
    // Cells are 16 wide and 4 high, so cell row 2 covers image rows 48 to 51 and holds both rows
    // beside the step, 49 and 50. Its first index is 2 * 32 + 6 = 70, and the next cells follow 8
    // apart.
    bool expected = i == 70 || i == 78 || i == 86 || i == 94;
    EXPECT_EQ(v[i] > 0, expected) << i;
  }
  // Cells of 16 columns (the first and last lose their border pixel), two
  // rows of magnitude 1.
  EXPECT_FLOAT_EQ(v[78], 32.0f);
  // The first cell has 15 usable columns in two rows, which gives 30.
  EXPECT_FLOAT_EQ(v[70], 30.0f);
  d->Destroy(1);
}

TEST_F(QuillonLibrary, RemoteDetectorThroughOurServerOnLoopback) {
  int port = quillon::UnusedLoopbackPort();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(platform::StartProgram(
      {std::string(MAROVANE_BIN_DIR) + "/quillon_server", "-port", std::to_string(port), "-once"}));
  // The address and port come first; the remaining words are detector arguments.
  std::string text = "127.0.0.1 " + std::to_string(port) + " -fo -1";
  SetDetectionMode(-1, text.c_str());
  GpuLibrary& library = GpuLibrary::Get();
  // Until the server listens, each request fails and is made again; the
  // first connection that succeeds is the server's one.
  quillon::Detector* detector = nullptr;
  // Failed attempts write to standard error; capturing it keeps the expected retries out of the
  // test's output.
  testing::internal::CaptureStderr();
  // Up to 300 attempts with pauses of 10 ms allow the server about three seconds to start.
  for (int i = 0; i < 300 && !detector; ++i) {
    detector = library.GetDetector(0, nullptr);
    if (!detector) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Ends the capture before the assertion, which returns from the test on failure and would leave
  // standard error redirected.
  testing::internal::GetCapturedStderr();
  ASSERT_NE(detector, nullptr);
  std::vector<uint8_t> image = TexturedImage(200, 150, 13);
  ASSERT_TRUE(detector->RunOnImage(200, 150, image.data(), quillon::kLuminance, quillon::kUnsignedByte));
  EXPECT_GT(detector->FeatureCount(), 10);
  ASSERT_NE(library.GetMatcher(), nullptr);
  // In remote mode the matcher has to come from the same remote connection as the detector, not
  // from a local factory.
  EXPECT_EQ(library.matcher, library.remote->GetMatcher());
}

TEST_F(QuillonLibrary, RemoteDetectorWithoutServerIsAClearError) {
  // No server is started on this port, so the connection must fail.
  int port = quillon::UnusedLoopbackPort();
  ASSERT_GT(port, 0);
  std::string text = "127.0.0.1 " + std::to_string(port);
  SetDetectionMode(-1, text.c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(GpuLibrary::Get().GetDetector(0, nullptr), nullptr);
  std::string message = testing::internal::GetCapturedStderr();
  // The client reports the address on standard error, while the engine's own error goes through
  // the print hook into console; both are expected.
  EXPECT_NE(message.find("quillon: no detector server at 127.0.0.1:" + std::to_string(port)), std::string::npos);
  EXPECT_NE(console.find("ERROR: quillon doesn't work !!"), std::string::npos);
}

TEST_F(QuillonLibrary, MatchingThroughTheLibraryGivesTheCpuMatchersPairs) {
  // Two views: the second a shifted crop of a larger textured image.
  const int w = 360, h = 260;
  // The 40 extra columns leave room for the shift: view 1 starts at column 25 and ends before 385
  // of 400. A blob at column 100 of view 0 lies at 75 in view 1.
  std::vector<uint8_t> big = TexturedImage(w + 40, h, 14);
  ByteMatrix views[2];
  FeatureData features[2];
  for (int v = 0; v < 2; ++v) {
    ASSERT_TRUE(views[v].Allocate(w, h));
    for (int y = 0; y < h; ++y) std::copy(&big[y * (w + 40) + 25 * v], &big[y * (w + 40) + 25 * v] + w, views[v][y]);
    ASSERT_EQ(DetectFeatures(views[v], features[v]), 1) << console;
  }
  for (int mutual : {1, 0}) {
    SCOPED_TRACE(mutual);
    // Has to be set before the options are read from the settings on the next line, or both passes
    // would use the same value.
    ScopedFeatureSetting<int> mutualSetting(&FeatureSettings::mutualBestMatch, mutual);
    DescriptorMatchOptions options = DescriptorMatchOptionsFromSettings();
    options.gpuPermitted = true;
    IntMatrix library_pairs, cpu_pairs;
    int k = MatchDescriptors(*features[0].descriptors, *features[1].descriptors, options, library_pairs);
    ASSERT_EQ(GetFeatureSettings().matcherModeSetting, 1) << console;
    int expected = MatchDescriptorsCpu(*features[0].descriptors, *features[1].descriptors, options, cpu_pairs);
    // Requires a real number of matches, so that two empty results cannot pass as agreement.
    EXPECT_GT(k, 30);
    // The loop reads k pairs from both matrices, so the counts must agree before it runs. Pairs
    // are compared position by position, which makes their order part of the check.
    ASSERT_EQ(k, expected);
    for (int i = 0; i < k; ++i) {
      EXPECT_EQ(library_pairs[0][i], cpu_pairs[0][i]);
      EXPECT_EQ(library_pairs[1][i], cpu_pairs[1][i]);
    }
  }
}

}  // namespace
