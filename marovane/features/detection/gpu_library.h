// GpuLibrary: the one process-wide wrapper of the run-time loaded feature
// library Quillon (libquillon.so). It loads the module, makes the detector
// and the matcher on first use, runs each inside a hidden GLContext of its
// own, checks and self-tests them, applies the detection and matcher modes,
// and releases them again. It owns the objects, their hidden windows and
// the module. Creation and release run under the wrapper's own mutex; calls
// into an object run under its hidden window's lock. Callers serialise
// detection and matching.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/detection/quillon_interface.h"

namespace marovane {

// The matcher mode, the feature limits, the mutual-best switch and the custom
// detector parameters are in FeatureSettings (feature_settings.h).
// The last maximum image dimension given to the detector.
extern std::atomic<int> GpuMaxDimension;

// The factories of the loaded module; any may be null.
struct QuillonEntryPoints {
  quillon::CreateDetectorFunction create_detector = nullptr;
  quillon::CreateMatcherFunction create_matcher = nullptr;
  quillon::CreateRemoteFunction create_remote = nullptr;
};
// How the module is loaded and freed. The default opens "quillon.dll"
// (libquillon.so) on the system path, then in the program folder; tests put
// an in-process library in its place.
struct QuillonModuleLoader {
  bool (*load)(QuillonEntryPoints* entries);
  void (*unload)();
};
extern QuillonModuleLoader QuillonLoader;
// A folder (with its trailing '/') where the default loader looks last, for
// libquillon.so: libmarovane.so sets its own, as a host program's folder
// need not hold the feature library. Set before the library first loads.
std::string& QuillonExtraFolder();

class GpuLibrary {
 public:
  static GpuLibrary& Get();
  ~GpuLibrary();

  bool LoadModule();
  quillon::RemoteDetector* CreateRemote();
  quillon::Detector* CreateDetector();
  quillon::Matcher* CreateMatcher();
  // SplitCommandLine on text, in place.
  static int SplitArguments(char* text, char** words, int max_words);
  void ApplyDetectorParams();
  // 1 when the slot holds a live hidden window (always 1 in remote mode).
  int EnsureHiddenWindow(std::unique_ptr<GLContext>& slot);
  // The detector, created, configured, checked and self-tested on first use;
  // null when there is none.
  quillon::Detector* GetDetector(int argc, const char* const* argv);
  quillon::Matcher* GetMatcher();
  void ReleaseDetector();
  void ReleaseMatcher();
  void Unload();
  // Unload, and the modes, marks and parameter text of the start again.
  void Reset();
  // A new detection mode: -1 remote, 1 GLSL, 2 CUDA, 3 custom parameters.
  void Configure(int new_mode, const char* new_parameters, int make_window);

  std::recursive_mutex& mutex() { return mutex_; }

  // The state, read by the free functions below and by tests; changed only
  // under mutex().
  // The feature limit of a new matcher is FeatureSettings::matcherMaxFeatures.
  QuillonEntryPoints entries;
  quillon::RemoteDetector* remote = nullptr;
  quillon::Detector* detector = nullptr;
  quillon::Matcher* matcher = nullptr;
  std::unique_ptr<GLContext> detectorWindow;
  std::unique_ptr<GLContext> matcherWindow;
  int unusable = 0;
  int loaded = 0;
  int mode = 1;
  int matcherMode = 1;
  int detectorTestPassed = 0;
  int matcherTestPassed = 0;
  // At most 255 characters.
  std::string parameters;

 private:
  GpuLibrary() = default;
  void FreeModule();
  void DestroyRemote();
  // The remote object, or the object with its hidden window.
  template <typename Object>
  void ReleaseObject(Object*& object, std::unique_ptr<GLContext>& window);
  std::recursive_mutex mutex_;
};

// The self-tests: 1 when passed. The detector's test image: 256 x 256 grey
// bytes, 255 inside rows 80-150 and columns 64-186.
std::vector<uint8_t> MakeDetectorTestImage();
// The descriptor the detector test looks for, near (124.27, 115.03) at scale
// 33.806 and orientation 1.587.
extern const uint8_t kDetectorTestReference[128];
int TestGpuDetector(quillon::Detector* detector);
int TestGpuMatcher(quillon::Matcher* matcher);

// mode -2 releases the matcher; see the matcher settings above. A mutual-best
// flag of -1 leaves it unchanged.
void SetMatcherMode(int mode, int toggle, int mutual_best);
void SetGpuMatchMaxFeatures(int n);
// 1 when a detector took the dimension.
int SetGpuMaxDimension(int n);

// GpuMatch of the matchers (the hook of matching_settings.h): matches two
// descriptor sets (128 bytes each) on the library's matcher;
// pairs receive (index in set 1, index in set 2) interleaved. 0 when GPU
// matching is off or failed (then switched off for good).
int GpuLibraryMatch(int count1, int count2, const uint8_t* descriptors1, const uint8_t* descriptors2,
             int max_matches, int32_t* pairs, float distance_max, float ratio_max);
// Guided by H (9 doubles, row after row) within h_threshold pixels and F
// within f_threshold of Sampson error; locations are rows of x, y and gap
// further floats.
int GpuGuidedMatch(int count1, int count2, const uint8_t* descriptors1, const uint8_t* descriptors2,
                   const float* locations1, const float* locations2, int gap, const double* H,
                   float h_threshold, const float* F, float f_threshold, float distance_max,
                   float ratio_max, int max_matches, int32_t* pairs);

// Plugs the matcher into the putative matching (GpuMatch and the hooks
// beside it).
void InstallGpuMatcherHooks();

// The CPU descriptor kernel on two tables of 8192 descriptors (all 2s and
// all 5s), all pairs; false when the memory could not be had.
bool BenchmarkDescriptorKernel();

}  // namespace marovane
