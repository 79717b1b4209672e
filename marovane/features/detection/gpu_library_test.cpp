/*
 * Tests the GPU library wrapper and the feature functions above it against an in-process library.
 * The fixture swaps in its own module loader, window maker and console hook, so GpuLibrary runs
 * its real logic while the classes below append a line to calls for each notable call they
 * receive. Tests steer these classes through the globals fake and surfaces, then compare the
 * recorded lines, the logged text and the wrapper's public state. GpuLibrary is one object for the
 * whole process, so the fixture must reset it after each test.
 */
#include "marovane/features/detection/gpu_library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/feature_settings.h"
#include "marovane/features/base/log.h"
#include "marovane/features/detection/detection_driver.h"
#include "marovane/features/detection/feature_data.h"
#include "marovane/features/detection/gpu_features.h"
#include "platform/random.h"

using namespace marovane;

namespace {

// Every call into the fake library, as one line of text.
std::vector<std::string> calls;
// Log text gathered by Capture, compared with its exact "\r\n" line ends.
std::string console;

int Capture(const char* text) {
  console += text;
  return static_cast<int>(std::string(text).size());
}

// Puts one space between words and none at the ends, so {"-tc2", "500"} reads "-tc2 500" in the
// recorded line.
std::string Join(int argc, const char* const* argv) {
  std::string text;
  for (int i = 0; i < argc; ++i) text += (i ? " " : "") + std::string(argv[i]);
  return text;
}

// Knobs for the library's answers, read at the moment of each call. SetUp restores these defaults,
// and a test may change them while an object is alive.
struct FakeBehaviour {
  bool module_present = true;
  int detector_check = quillon::kContextUsable;
  int matcher_check = 1;
  bool detector_test_feature = true;  // report the keypoint the self-test wants
  float descriptor_shift = 0.0f;      // added to each reference value (in 1/512)
  // Counts attempts to load, including those that fail.
  int loads = 0;
};
FakeBehaviour fake;

class FakeMatcher : public quillon::Matcher {
 public:
  explicit FakeMatcher(bool part_of_remote) : part_of_remote_(part_of_remote) {}
  int CheckContext() override {
    calls.push_back("matcher CheckContext");
    return fake.matcher_check;
  }
  void SetMode(int mode) override { calls.push_back("matcher SetMode " + std::to_string(mode)); }
  void SetMaxFeatures(int n) override { calls.push_back("matcher SetMaxFeatures " + std::to_string(n)); }
  // A matcher inside a remote detector is a member of it and dies with it, so only one made by
  // NewMatcher may delete itself.
  void Destroy(int) override {
    calls.push_back("matcher Destroy");
    if (!part_of_remote_) delete this;
  }
  void SetDescriptors(int image, int count, const uint8_t*, int flag) override {
    calls.push_back("matcher SetDescriptors " + std::to_string(image) + " " + std::to_string(count) + " " +
                    std::to_string(flag));
    counts_[image] = count;
  }
  // Pairs each index with itself, as many as the limit and both sets allow: sets of 5 and 4 with a
  // limit of 5 give 4 matches.
  int Match(int max_matches, int32_t (*pairs)[2], float, float, int mutual_best) override {
    calls.push_back("matcher Match " + std::to_string(max_matches) + " mbm " + std::to_string(mutual_best));
    int n = std::min({max_matches, counts_[0], counts_[1]});
    for (int i = 0; i < n; ++i) pairs[i][0] = pairs[i][1] = i;
    return n;
  }
  void SetLocations(int image, const float* rows, int gap) override {
    // rows[2 + gap] is the x of the second row, so the recorded number shows whether the row
    // spacing was understood. The caller must pass at least two rows.
    calls.push_back("matcher SetLocations " + std::to_string(image) + " x1 " + std::to_string(rows[2 + gap]) +
                    " gap " + std::to_string(gap));
  }
  int GuidedMatch(int, int32_t (*)[2], const float* H, const float* F, float, float, float h_max, float f_max,
                  int) override {
    calls.push_back("matcher GuidedMatch H[1] " + std::to_string(H[1]) + " F[0] " + std::to_string(F[0]) +
                    " h " + std::to_string(h_max) + " f " + std::to_string(f_max));
    // A fixed count that does not depend on the input, so a test can see that the wrapper returns
    // the matcher's answer unchanged.
    return 3;
  }

 private:
  bool part_of_remote_;
  int counts_[2] = {0, 0};
};

// Derives from the remote type so that one class serves both factories; a local detector simply
// has port 0 and an empty server name.
class FakeDetector : public quillon::RemoteDetector {
 public:
  FakeDetector(int port, std::string server) : port_(port), server_(std::move(server)), matcher_(true) {}
  // After RunOnKeypoints this is the size of that batch, zero included. Until then described_ is
  // -1 and the switch decides between one feature and none.
  int FeatureCount() override { return described_ >= 0 ? described_ : fake.detector_test_feature ? 1 : 0; }
  void GetFeatures(float* keys, float* descriptors) override {
    calls.push_back("GetFeatures");
    if (described_ >= 0) {
      // Descriptor k of a batch: all values (first + k) % 200 / 512.
      for (int k = 0; k < described_ && descriptors; ++k) {
        std::fill(descriptors + 128 * static_cast<size_t>(k), descriptors + 128 * static_cast<size_t>(k + 1),
                  ((batch_first_ + k) % 200) / 512.0f);
      }
      return;
    }
    if (keys) {
      // Close to the position, scale and orientation the self-test looks for, but not equal, so
      // the test's tolerance is used too.
      const float key[4] = {124.0f, 115.5f, 33.0f, 1.6f};
      std::copy(key, key + 4, keys);
    }
    if (descriptors) {
      // Dividing by 512 undoes the scaling done when descriptors become bytes, so with no shift
      // the stored bytes equal the reference.
      for (int i = 0; i < 128; ++i) descriptors[i] = (kDetectorTestReference[i] + fake.descriptor_shift) / 512.0f;
    }
  }
  void SetKeypointList(int count, const float*, int flag) override {
    calls.push_back("SetKeypointList " + std::to_string(count) + " " + std::to_string(flag));
  }
  int CheckContext() override {
    calls.push_back("CheckContext");
    return fake.detector_check;
  }
  void ParseArguments(int argc, const char* const* argv) override {
    calls.push_back("ParseArguments " + Join(argc, argv));
  }
  int RunOnKeypoints(int count, const float* keys, int flag) override {
    calls.push_back("RunOnKeypoints " + std::to_string(count) + " from x " + std::to_string(int(keys[0])) +
                    " orientation " + std::to_string(keys[3]) + " flag " + std::to_string(flag));
    described_ = count;
    // Takes the first keypoint's x as the index of the batch's first feature, which works because
    // the batch test stores each row's index in x.
    batch_first_ = static_cast<int>(keys[0]);
    return 1;
  }
  int RunOnImage(int width, int height, const void*, unsigned, unsigned) override {
    calls.push_back("RunOnImage " + std::to_string(width) + "x" + std::to_string(height));
    return 1;
  }
  void Destroy(int) override {
    calls.push_back("Destroy");
    // Objects come from new in NewDetector or NewRemote, so the object can free itself; a pointer
    // kept after this call dangles.
    delete this;
  }
  void SetMaxDimension(int n) override { calls.push_back("SetMaxDimension " + std::to_string(n)); }
  quillon::Matcher* GetMatcher() override { return &matcher_; }

  int port_;
  std::string server_;

 private:
  FakeMatcher matcher_;
  int described_ = -1;
  int batch_first_ = 0;
};

quillon::Detector* NewDetector(int) {
  calls.push_back("CreateNewQuillon");
  return new FakeDetector(0, "");
}
quillon::Matcher* NewMatcher(int max_features) {
  calls.push_back("CreateNewQuillonMatcher " + std::to_string(max_features));
  return new FakeMatcher(false);
}
quillon::RemoteDetector* NewRemote(int port, const char* server) {
  calls.push_back("CreateRemoteQuillon " + std::to_string(port) + " " + server);
  return new FakeDetector(port, server);
}

bool LoadFake(QuillonEntryPoints* entries) {
  // Counted before the presence test, so that a missing module still shows as an attempt.
  ++fake.loads;
  if (!fake.module_present) return false;
  *entries = {&NewDetector, &NewMatcher, &NewRemote};
  return true;
}
void UnloadFake() { calls.push_back("unload"); }

// Hidden windows: whether they have a GL context, and whether one can be
// made at all.
struct FakeSurfaceState {
  bool can_create = true;
  bool with_context = true;
};
FakeSurfaceState surfaces;

// A window without any system behind it. Whether it has a rendering context is fixed when it is
// made; alive can be changed later to play a window closed from outside.
class FakeSurface : public GLSurface {
 public:
  bool HasRenderingContext() const override { return with_context_; }
  bool IsCurrent() const override { return false; }
  bool MakeCurrent() override { return true; }
  void ReleaseCurrent() override {}
  void PostRedraw(unsigned) override {}
  bool IsAlive() const override { return alive; }
  bool alive = true;

 private:
  bool with_context_ = surfaces.with_context;
};

std::unique_ptr<GLSurface> MakeFakeSurface() {
  // Null leaves the GLContext without a window, which the wrapper treats as a failed creation.
  if (!surfaces.can_create) return nullptr;
  return std::make_unique<FakeSurface>();
}

bool Called(const std::string& line) { return std::find(calls.begin(), calls.end(), line) != calls.end(); }
int CountCalls(const std::string& line) { return static_cast<int>(std::count(calls.begin(), calls.end(), line)); }

// Saves the process-wide hooks, replaces them for one test and puts them back. Tests that change a
// global not handled here must restore it themselves.
class GpuLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    console.clear();
    fake = FakeBehaviour();
    surfaces = FakeSurfaceState();
    saved_loader_ = QuillonLoader;
    QuillonLoader = {&LoadFake, &UnloadFake};
    saved_surface_hook_ = CreateHiddenGLSurfaceHook;
    CreateHiddenGLSurfaceHook = &MakeFakeSurface;
    saved_console_ = ConsolePrintHook;
    ConsolePrintHook = &Capture;
    HasGpuAdapter = 1;
    InstallGpuDetectorHooks();
  }
  void TearDown() override {
    GpuDetector = GpuDetectorHooks();
    // Must run while the test loader is still installed: Reset destroys the remaining objects and
    // calls the unloader, which should be the one that matches the load.
    GpuLibrary::Get().Reset();
    FeatureSettings& settings = GetFeatureSettings();
    // Settings are global too and would carry over into the next test.
    settings.matcherModeSetting = 1;
    settings.mutualBestMatch = 1;
    settings.gpuMatchMaxFeatures = 8192;
    settings.matcherMaxFeatures = 4096;
    DetectionMode = 1;
    QuillonLoader = saved_loader_;
    CreateHiddenGLSurfaceHook = saved_surface_hook_;
    ConsolePrintHook = saved_console_;
  }
  GpuLibrary& library() { return GpuLibrary::Get(); }
  // The cast holds because the fixture's hook makes the windows as FakeSurface. Null means the
  // wrapper keeps no detector window.
  FakeSurface* DetectorSurface() {
    return library().detectorWindow ? static_cast<FakeSurface*>(library().detectorWindow->window()) : nullptr;
  }
  FakeSurface* MatcherSurface() {
    return library().matcherWindow ? static_cast<FakeSurface*>(library().matcherWindow->window()) : nullptr;
  }

  QuillonModuleLoader saved_loader_;
  std::unique_ptr<GLSurface> (*saved_surface_hook_)();
  int (*saved_console_)(const char*);
};

TEST_F(GpuLibraryTest, EachDetectionModeGivesTheDetectorItsArgumentWords) {
  struct Case {
    int mode;
    const char* parameters;
    const char* words;
    int mode_after;
  };
  const Case cases[] = {
      {1, nullptr, "-v 0 -fo -1 -da -tc2 7680", 1},
      {2, nullptr, "-v 0 -fo -1 -da -tc2 7680 -cuda", 2},
      {3, nullptr, "-fo -1 -v 0 -tc2 7680 -da", 3},
      {3, "-fo 0 -tc2 100", "-fo 0 -tc2 100 -da", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    calls.clear();
    SetDetectionMode(c.mode, c.parameters);
    ASSERT_NE(library().GetDetector(0, nullptr), nullptr);
    EXPECT_TRUE(Called(std::string("ParseArguments ") + c.words)) << calls[2];
    EXPECT_EQ(library().mode, c.mode_after);
    EXPECT_EQ(DetectionMode, c.mode);
    EXPECT_EQ(library().detectorTestPassed, 1);
    // Destroys the detector, so the next case has to create and configure its own.
    library().Unload();
  }
  // An empty custom text falls back to the defaults and keeps mode 3.
  calls.clear();
  library().Configure(3, "", 0);
  ASSERT_NE(library().GetDetector(0, nullptr), nullptr);
  EXPECT_TRUE(Called("ParseArguments -v 0 -fo -1 -da -tc2 7680"));
  EXPECT_EQ(library().mode, 3);
}

TEST_F(GpuLibraryTest, CallerWordsFollowTheModeWordsAndSelfTestRunsUnderTheCheck) {
  const char* words[] = {"-tc2", "500"};
  ASSERT_NE(library().GetDetector(2, words), nullptr);
  // Compares the whole sequence, so an extra call or a changed order fails as well. The 256x256
  // run is the self-test's own image.
  std::vector<std::string> expected = {"CreateNewQuillon", "ParseArguments -v 0 -fo -1 -da -tc2 7680",
                                       "ParseArguments -tc2 500", "CheckContext", "RunOnImage 256x256",
                                       "GetFeatures"};
  EXPECT_EQ(calls, expected);
  // The second request reuses the object.
  calls.clear();
  EXPECT_NE(library().GetDetector(0, nullptr), nullptr);
  EXPECT_TRUE(calls.empty());
}

TEST_F(GpuLibraryTest, RemoteModeTakesServerAndPortAndPassesTheRestWithDa) {
  SetDetectionMode(-1, "localhost 7777 -fo -1");
  // Set on entering remote mode, yet the request below succeeds, because the remote path does not
  // look at the mark.
  EXPECT_EQ(library().unusable, 1);
  quillon::Detector* detector = library().GetDetector(0, nullptr);
  ASSERT_NE(detector, nullptr);
  EXPECT_TRUE(Called("CreateRemoteQuillon 7777 localhost"));
  // Server and port are taken off the front of the text, and the remaining words go to the parser
  // with "-da" added.
  EXPECT_TRUE(Called("ParseArguments -fo -1 -da"));
  EXPECT_EQ(library().detectorWindow, nullptr);
  EXPECT_EQ(library().matcher, static_cast<FakeDetector*>(detector)->GetMatcher());
  // Another server while the object exists: the object stays.
  SetDetectionMode(-1, "otherhost 8888");
  EXPECT_EQ(library().GetDetector(0, nullptr), detector);
  EXPECT_FALSE(Called("CreateRemoteQuillon 8888 otherhost"));
  // Back to a local mode: the remote object goes, a local detector can be made.
  SetDetectionMode(1, nullptr);
  EXPECT_TRUE(Called("Destroy"));
  // The local detector below can be made only because leaving remote mode also clears the unusable
  // mark when an adapter is present.
  EXPECT_EQ(library().remote, nullptr);
  EXPECT_NE(library().GetDetector(0, nullptr), nullptr);
  EXPECT_TRUE(Called("CreateNewQuillon"));
}

// Without a port the text yields one value where two are needed, so the remote factory is not
// called.
TEST_F(GpuLibraryTest, RemoteModeWithoutPortMakesNothing) {
  SetDetectionMode(-1, "localhost");
  EXPECT_EQ(library().GetDetector(0, nullptr), nullptr);
  EXPECT_FALSE(Called("CreateRemoteQuillon 0 localhost"));
}

// Windows can be made here but lack a rendering context. Detector and matcher each switch to CUDA,
// drop their window and still pass their self-tests.
TEST_F(GpuLibraryTest, WindowWithoutGLContextSwitchesToCudaAndStillDetects) {
  surfaces.with_context = false;
  ASSERT_NE(library().GetDetector(0, nullptr), nullptr);
  EXPECT_TRUE(Called("ParseArguments -cuda"));
  EXPECT_NE(console.find("Switch Quillon to CUDA\r\n"), std::string::npos);
  EXPECT_EQ(library().detectorWindow, nullptr);
  EXPECT_EQ(library().detectorTestPassed, 1);
  ASSERT_NE(library().GetMatcher(), nullptr);
  EXPECT_TRUE(Called("matcher SetMode 3"));
  EXPECT_NE(console.find("Switch QuillonMatcher to CUDA\r\n"), std::string::npos);
  EXPECT_EQ(library().matcherTestPassed, 1);
}

// Differs from the test above in that the window itself cannot be made, so the request ends before
// any fallback to CUDA.
TEST_F(GpuLibraryTest, NoHiddenWindowAtAllMeansNoDetector) {
  surfaces.can_create = false;
  EXPECT_EQ(library().GetDetector(0, nullptr), nullptr);
}

TEST_F(GpuLibraryTest, FailedContextCheckReleasesAndMarksUnusable) {
  fake.detector_check = 0;
  EXPECT_EQ(library().GetDetector(0, nullptr), nullptr);
  EXPECT_TRUE(Called("Destroy"));
  EXPECT_EQ(library().unusable, 1);
  EXPECT_NE(console.find("ERROR: quillon doesn't work !!\r\n"), std::string::npos);
  // Unusable blocks new local objects.
  calls.clear();
  EXPECT_EQ(library().GetDetector(0, nullptr), nullptr);
  // The mark stops creation before the factory is reached, so no second context check takes place.
  EXPECT_FALSE(Called("CreateNewQuillon"));
}

// With no feature reported the self-test fails, but the context check passed, so the detector
// stays usable and only the mark and the log tell of it.
TEST_F(GpuLibraryTest, FailedSelfTestOnlyWarns) {
  fake.detector_test_feature = false;
  EXPECT_NE(library().GetDetector(0, nullptr), nullptr);
  EXPECT_EQ(library().detectorTestPassed, 0);
  EXPECT_NE(console.find("ERROR: quillon failed the detection test!!\r\n"), std::string::npos);
}

TEST_F(GpuLibraryTest, MissingLibraryIsLoggedAndTriedAgainOnEveryRequest) {
  fake.module_present = false;
  EXPECT_EQ(library().GetDetector(0, nullptr), nullptr);
  EXPECT_EQ(library().GetMatcher(), nullptr);
  // The detector and the matcher request each try once, because a failed load leaves loaded at 0.
  // The third attempt, with the module present, succeeds.
  EXPECT_EQ(fake.loads, 2);
  EXPECT_EQ(library().loaded, 0);
  const std::string error = "ERROR: unable to load  quillon.dll\r\nPlease make sure the depending libs can be located.\r\n";
  EXPECT_EQ(console, error + error);
  fake.module_present = true;
  EXPECT_NE(library().GetDetector(0, nullptr), nullptr);
  EXPECT_EQ(fake.loads, 3);
}

TEST_F(GpuLibraryTest, GpuMatchingWithoutMatcherSwitchesToTheCpuForGood) {
  fake.module_present = false;
  int32_t pairs[8];
  uint8_t d[128] = {};
  EXPECT_EQ(GpuLibraryMatch(1, 1, d, d, 4, pairs, 0.7f, 0.8f), 0);
  EXPECT_EQ(GetFeatureSettings().matcherModeSetting, 0);
  EXPECT_NE(console.find("WARNING: GPU feature matching is disabled\r\nWARNING: furthur matching will use CPU!\r\n"),
            std::string::npos);
  fake.module_present = true;
  EXPECT_EQ(GpuLibraryMatch(1, 1, d, d, 4, pairs, 0.7f, 0.8f), 0);
  // Still one load although the module is now present: the second match returned before asking for
  // a matcher, as the first had set the mode to 0.
  EXPECT_EQ(fake.loads, 1);
}

TEST_F(GpuLibraryTest, MatcherIsSelfTestedAndMatchesWithTheMutualBestSwitch) {
  std::vector<uint8_t> d(5 * 128, 7);
  int32_t pairs[10];
  GetFeatureSettings().mutualBestMatch = 0;
  EXPECT_EQ(GpuLibraryMatch(5, 4, d.data(), d.data(), 5, pairs, 0.7f, 0.8f), 4);
  EXPECT_TRUE(Called("CreateNewQuillonMatcher 4096"));
  EXPECT_TRUE(Called("matcher SetMaxFeatures 4096"));
  EXPECT_EQ(library().matcherTestPassed, 1);
  // The self-test does its matching during creation, so the last recorded line belongs to the
  // caller's own match. It shows the limit of 5 and the switched-off mutual-best flag.
  EXPECT_EQ(calls.back(), "matcher Match 5 mbm 0");
  // Image 1 is the second set, with its 4 descriptors.
  EXPECT_TRUE(Called("matcher SetDescriptors 1 4 -1"));
}

// A seeded pair verified after the first match of a thread must draw the
// same numbers on every worker.
TEST_F(GpuLibraryTest, TheMatcherSelfTestLeavesTheCallersRandomSequence) {
  std::vector<uint8_t> d(5 * 128, 7);
  int32_t pairs[10];
  platform::SeedRand15(99);
  // The reference draw comes straight after seeding; the same seed is then set again before the
  // match.
  const int expected = platform::Rand15();
  platform::SeedRand15(99);
  GpuLibraryMatch(5, 4, d.data(), d.data(), 5, pairs, 0.7f, 0.8f);
  // Proves that the matcher was created, and so self-tested, between the seeding and the draw
  // below. Without it the comparison could hold for lack of any test run.
  EXPECT_TRUE(Called("CreateNewQuillonMatcher 4096"));
  EXPECT_EQ(platform::Rand15(), expected);
}

TEST_F(GpuLibraryTest, MatcherModeSettersAndToggles) {
  FeatureSettings& settings = GetFeatureSettings();
  // Toggling the mode in force switches GPU matching off.
  SetMatcherMode(1, 1, -1);
  EXPECT_EQ(settings.matcherModeSetting, 0);
  // Mode 0 without toggle changes nothing, not even the mutual-best flag.
  SetMatcherMode(0, 0, 0);
  EXPECT_EQ(settings.mutualBestMatch, 1);
  // CUDA: matcher mode = setting + 1, the limit follows the setting, and the
  // matcher goes without a window.
  settings.gpuMatchMaxFeatures = 6000;
  SetMatcherMode(2, 0, 0);
  EXPECT_EQ(settings.matcherModeSetting, 2);
  // Setting 2 becomes matcher mode 3, the lowest value that sends GetMatcher down its path without
  // a window.
  EXPECT_EQ(library().matcherMode, 3);
  EXPECT_EQ(settings.matcherMaxFeatures, 6000);
  EXPECT_EQ(settings.mutualBestMatch, 0);
  ASSERT_NE(library().GetMatcher(), nullptr);
  EXPECT_TRUE(Called("matcher SetMode 3"));
  EXPECT_TRUE(Called("matcher SetMaxFeatures 6000"));
  EXPECT_EQ(library().matcherWindow, nullptr);
  SetMatcherMode(-2, 0, -1);
  EXPECT_EQ(library().matcher, nullptr);
  EXPECT_TRUE(Called("matcher Destroy"));
}

// Both messages are expected because the check fails twice: first for the CUDA matcher, then for
// the one made after matcherMode has dropped to 1.
TEST_F(GpuLibraryTest, CudaMatcherThatFailsItsCheckFallsBackToTheGlPath) {
  SetMatcherMode(2, 0, -1);
  fake.matcher_check = 0;
  EXPECT_EQ(library().GetMatcher(), nullptr);
  EXPECT_NE(console.find("CUDA not support or not compiled\r\n"), std::string::npos);
  EXPECT_NE(console.find("OpenGL Context does not support QuillonMatcher!!\r\n"), std::string::npos);
  EXPECT_EQ(library().matcherMode, 1);
}

TEST_F(GpuLibraryTest, MatcherWhoseWindowDiedIsMadeAgain) {
  ASSERT_NE(library().GetMatcher(), nullptr);
  // Closed by the system, and for a while no window can be made.
  MatcherSurface()->alive = false;
  surfaces.can_create = false;
  // The matcher with the dead window is destroyed and a second one created, but no window can be
  // had for it, so the request returns null.
  EXPECT_EQ(library().GetMatcher(), nullptr);
  EXPECT_EQ(CountCalls("matcher Destroy"), 1);
  surfaces.can_create = true;
  EXPECT_NE(library().GetMatcher(), nullptr);
  // The second matcher was left without a working window and is destroyed on this request. The
  // third creation gets a window and passes the self-test.
  EXPECT_EQ(CountCalls("matcher Destroy"), 2);
  EXPECT_EQ(CountCalls("CreateNewQuillonMatcher 4096"), 3);
  EXPECT_EQ(library().matcherTestPassed, 1);
}

TEST_F(GpuLibraryTest, DeadWindowThatComesBackKeepsTheDetector) {
  quillon::Detector* detector = library().GetDetector(0, nullptr);
  ASSERT_NE(detector, nullptr);
  DetectorSurface()->alive = false;
  EXPECT_EQ(library().GetDetector(0, nullptr), detector);
  // The wrapper's question whether the window is alive made a new surface, so the detector was
  // kept and not destroyed.
  EXPECT_TRUE(DetectorSurface()->alive);
  EXPECT_FALSE(Called("Destroy"));
}

TEST_F(GpuLibraryTest, GuidedMatchPassesHAsFloatsLocationsAndRaisesTheLimit) {
  uint8_t d[2 * 128] = {};
  // Two rows of five floats: x, y and a gap of 3. The second row's x is therefore at index 5, the
  // value 10.
  const float locations[] = {1, 2, 0, 3, 4, 10, 20, 0, 30, 40};
  // The 0.5 off the diagonal shows that the doubles were converted and not reinterpreted as
  // floats; it is exact in both types, so the printed text is stable.
  const double H[9] = {1, 0.5, 0, 0, 1, 0, 0, 0, 1};
  const float F[9] = {0.25f, 0, 0, 0, 0, 0, 0, 0, 0};
  int32_t pairs[4];
  EXPECT_EQ(GpuGuidedMatch(2, 2, d, d, locations, locations, 3, H, 200, F, 16, 0.7f, 0.72f, 2, pairs), 3);
  // Guided matching raises the matcher from its creation limit of 4096 to gpuMatchMaxFeatures.
  EXPECT_TRUE(Called("matcher SetMaxFeatures 8192"));
  EXPECT_TRUE(Called("matcher SetLocations 1 x1 10.000000 gap 3"));
  EXPECT_EQ(calls.back(), "matcher GuidedMatch H[1] 0.500000 F[0] 0.250000 h 200.000000 f 16.000000");
}

TEST_F(GpuLibraryTest, DetectorWordsWithoutDetectorBecomeCustomParameters) {
  const char* words[] = {"-fo", "-1"};
  SetGpuDetectorParams(2, words);
  EXPECT_EQ(DetectionMode, 3);
  // Each word is followed by a space, the last one too, so the stored text ends in a blank.
  EXPECT_EQ(library().parameters, "-fo -1 ");
  // With a live detector they go straight to its parser.
  ASSERT_NE(library().GetDetector(0, nullptr), nullptr);
  calls.clear();
  const char* more[] = {"-tc2", "10"};
  SetGpuDetectorParams(2, more);
  // No creation or self-test appears in the list: a live detector gets the words directly and is
  // not rebuilt.
  EXPECT_EQ(calls, std::vector<std::string>{"ParseArguments -tc2 10"});
}

TEST_F(GpuLibraryTest, GpuModesNeedAnAdapter) {
  HasGpuAdapter = 0;
  SetDetectionMode(2, nullptr);
  // Without an adapter the requested GPU mode is replaced by 0.
  EXPECT_EQ(DetectionMode, 0);
  HasGpuAdapter = 1;
  SetDetectionMode(3, nullptr);
  // The stored default text lacks "-da", which joins it only when the words are sent to the
  // detector.
  EXPECT_EQ(library().parameters, "-fo -1 -v 0 -tc2 7680");
}

TEST_F(GpuLibraryTest, MaxDimensionReachesTheDetector) {
  // No detector exists yet, so the call has to create one; a result of 1 means that it took the
  // value.
  EXPECT_EQ(SetGpuMaxDimension(4096), 1);
  EXPECT_EQ(GpuMaxDimension, 4096);
  EXPECT_EQ(calls.back(), "SetMaxDimension 4096");
  // TearDown does not restore this global, so the test does.
  GpuMaxDimension = 3200;
}

TEST_F(GpuLibraryTest, FeaturesAreDescribedInBatchesOfAHundredThousand) {
  const int count = 250000;
  FeatureData features;
  ASSERT_TRUE(features.Resize(count, 5, 128));
  for (int i = 0; i < count; ++i) {
    float* row = (*features.locations)[i];
    // The row's own index serves as x, which tells the detector where a batch begins. Floats hold
    // whole numbers of this size exactly.
    row[0] = static_cast<float>(i);
    row[1] = 1;
    row[2] = 0;
    row[3] = 2;
    row[4] = 0.5f;
  }
  ASSERT_EQ(GpuDescribeFeatures(features, count), 1);
  std::vector<std::string> runs;
  for (const std::string& call : calls) {
    if (call.rfind("RunOnKeypoints", 0) == 0) runs.push_back(call);
  }
  // The detector gets (x, y, scale, -orientation).
  EXPECT_EQ(runs, (std::vector<std::string>{"RunOnKeypoints 100000 from x 0 orientation -0.500000 flag 1",
                                            "RunOnKeypoints 100000 from x 100000 orientation -0.500000 flag 1",
                                            "RunOnKeypoints 50000 from x 200000 orientation -0.500000 flag 1"}));
  // Samples the first and last rows, the highest value of the cycle and both sides of the first
  // batch border: 99999 gives 199 and 100000 gives 0.
  for (int i : {0, 199, 99999, 100000, 249999}) EXPECT_EQ((*features.descriptors)[i][64], i % 200) << i;
}

TEST_F(GpuLibraryTest, DetectionFillsFeatureRowsAndDescriptorBytes) {
  ByteMatrix grey;
  ASSERT_TRUE(grey.AllocateFilled(32, 24, 128));
  FeatureData features;
  ASSERT_EQ(DetectFeatures(grey, features), 1);
  EXPECT_EQ(features.featuresChanged, 1);
  ASSERT_EQ(features.count, 1);
  const float* row = (*features.locations)[0];
  // The detector's key (124, 115.5, 33, 1.6) gains a zero colour in column 2, and its orientation
  // changes sign.
  EXPECT_EQ(std::vector<float>(row, row + 5), (std::vector<float>{124.0f, 115.5f, 0.0f, 33.0f, -1.6f}));
  for (int i = 0; i < 128; ++i) EXPECT_EQ((*features.descriptors)[0][i], kDetectorTestReference[i]) << i;
  EXPECT_TRUE(Called("RunOnImage 32x24"));
  // A run that finds nothing empties the features.
  fake.detector_test_feature = false;
  console.clear();
  // The features still hold the row from the first run, so a count of 0 afterwards shows that they
  // were emptied and not just left unfilled.
  EXPECT_EQ(DetectFeatures(grey, features), 0);
  EXPECT_EQ(features.count, 0);
  EXPECT_EQ(console, "ZERO ");
}

TEST_F(GpuLibraryTest, DescriptorValuesAreRoundedToTheNearestByte) {
  ByteMatrix grey;
  ASSERT_TRUE(grey.AllocateFilled(32, 24, 128));
  // 512 v lands 0.6 above or 0.4 below a whole number: truncation would give
  // one less in both cases.
  for (float shift : {0.6f, -0.4f}) {
    SCOPED_TRACE(shift);
    fake.descriptor_shift = shift;
    FeatureData features;
    ASSERT_EQ(DetectFeatures(grey, features), 1);
    for (int i = 0; i < 128; ++i) {
      // For a reference of 100, the shift 0.6 gives 100.6, which rounds to 101, and -0.4 gives
      // 99.6, which rounds to 100. A reference of 255 stays at 255 through the clamp.
      const int expected = std::min(255, kDetectorTestReference[i] + (shift > 0 ? 1 : 0));
      EXPECT_EQ((*features.descriptors)[0][i], expected) << i;
    }
  }
}

}  // namespace
