// The matcher side of GpuLibrary: modes, limits and the two match calls.
#include <cmath>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/feature_settings.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/matching_settings.h"
#include "marovane/features/detection/gpu_library.h"

namespace marovane {

namespace {
using Pairs = int32_t (*)[2];
}  // namespace

// Switches GPU matching on, off or over to another mode. Mode -2 releases the matcher and leaves
// the settings alone. With toggle set, naming the mode already in force turns matching off, while
// another positive mode is stored as the new one. Mode 0 changes nothing, and mutual_best is not
// applied then either.
void SetMatcherMode(int mode, int toggle, int mutual_best) {
  FeatureSettings& settings = GetFeatureSettings();
  GpuLibrary& library = GpuLibrary::Get();
  std::lock_guard<std::recursive_mutex> lock(library.mutex());
  if (mode == -2) {
    library.ReleaseMatcher();
    return;
  }
  if (toggle && mode == settings.matcherModeSetting) {
    if (mode == 0) return;
    settings.matcherModeSetting = 0;
  } else {
    if (mode <= 0) return;
    settings.matcherModeSetting = mode;
    settings.matcherMaxFeatures = settings.gpuMatchMaxFeatures.load();
    if (mode == 1) {
      library.matcherMode = 1;
    } else {
      // CUDA matching runs without a window; the matcher itself stays.
      library.matcherWindow.reset();
      // The library's number is one above the setting here: mode 2 gives matcherMode 3, so this
      // function does not assign 2.
      library.matcherMode = mode + 1;
    }
  }
  // A negative mutual_best keeps the current choice. This line is also reached after a toggle has
  // switched matching off.
  if (mutual_best >= 0) settings.mutualBestMatch = mutual_best;
}

// Passes the limit to an existing matcher, or stores it and asks GetMatcher for one. While
// matching is off the call has no effect, so a mode must be chosen first.
void SetGpuMatchMaxFeatures(int n) {
  FeatureSettings& settings = GetFeatureSettings();
  if (settings.matcherModeSetting == 0) return;
  GpuLibrary& library = GpuLibrary::Get();
  std::lock_guard<std::recursive_mutex> lock(library.mutex());
  if (library.matcher) {
    quillon::Matcher* matcher = library.GetMatcher();
    ScopedGLContext window_lock(library.matcherWindow.get());
    settings.gpuMatchMaxFeatures = n;
    if (matcher) matcher->SetMaxFeatures(n);
  } else {
    settings.matcherMaxFeatures = n;
    library.GetMatcher();
  }
}

// Returns 0 without a detector and leaves GpuMaxDimension as it was; 1 means that both the global
// and the detector were given n.
int SetGpuMaxDimension(int n) {
  GpuLibrary& library = GpuLibrary::Get();
  std::lock_guard<std::recursive_mutex> lock(library.mutex());
  quillon::Detector* detector = library.GetDetector(0, nullptr);
  if (!detector) return 0;
  GpuMaxDimension = n;
  ScopedGLContext window_lock(library.detectorWindow.get());
  detector->SetMaxDimension(n);
  return 1;
}

// Loads the two descriptor sets into matcher slots 0 and 1 and returns what Match reports. The
// flat pairs buffer is viewed as rows of two, so pair i lies in pairs[2 * i] and pairs[2 * i + 1].
// A result of 0 can also mean that matching is off or that there is no matcher.
int GpuLibraryMatch(int count1, int count2, const uint8_t* descriptors1, const uint8_t* descriptors2,
             int max_matches, int32_t* pairs, float distance_max, float ratio_max) {
  FeatureSettings& settings = GetFeatureSettings();
  if (settings.matcherModeSetting == 0) return 0;
  GpuLibrary& library = GpuLibrary::Get();
  quillon::Matcher* matcher = library.GetMatcher();
  if (!matcher) {
    // With the mode at 0, later calls leave at the check above, so the warnings are not repeated
    // until a mode is set again.
    settings.matcherModeSetting = 0;
    LogPrintf("WARNING: GPU feature matching is disabled\r\n");
    LogPrintf("WARNING: furthur matching will use CPU!\r\n");
    return 0;
  }
  ScopedGLContext window_lock(library.matcherWindow.get());
  matcher->SetDescriptors(0, count1, descriptors1, -1);
  matcher->SetDescriptors(1, count2, descriptors2, -1);
  return matcher->Match(max_matches, reinterpret_cast<Pairs>(pairs), distance_max, ratio_max, settings.mutualBestMatch);
}

// Unlike GpuLibraryMatch, this asks for a matcher without looking at the mode first, and turns the
// mode off without logging. H must point to nine doubles, which are narrowed to float; F is passed
// on as it is.
int GpuGuidedMatch(int count1, int count2, const uint8_t* descriptors1, const uint8_t* descriptors2,
                   const float* locations1, const float* locations2, int gap, const double* H,
                   float h_threshold, const float* F, float f_threshold, float distance_max,
                   float ratio_max, int max_matches, int32_t* pairs) {
  FeatureSettings& settings = GetFeatureSettings();
  GpuLibrary& library = GpuLibrary::Get();
  quillon::Matcher* matcher = library.GetMatcher();
  if (!matcher) {
    settings.matcherModeSetting = 0;
    return 0;
  }
  ScopedGLContext window_lock(library.matcherWindow.get());
  // Guided matching takes all features; the raised limit stays.
  matcher->SetMaxFeatures(8192);
  matcher->SetDescriptors(0, count1, descriptors1, -1);
  matcher->SetLocations(0, locations1, gap);
  matcher->SetDescriptors(1, count2, descriptors2, -1);
  matcher->SetLocations(1, locations2, gap);
  float h[9];
  for (int i = 0; i < 9; ++i) h[i] = static_cast<float>(H[i]);
  // GuidedMatch takes the distance and ratio limits before the two thresholds, the reverse of this
  // function's own parameter order.
  return matcher->GuidedMatch(max_matches, reinterpret_cast<Pairs>(pairs), h, F, distance_max, ratio_max,
                              h_threshold, f_threshold, settings.mutualBestMatch);
}

namespace {
bool MatcherActive() { return HasGpuAdapter && GetFeatureSettings().matcherModeSetting != 0; }
// The matching pool's worker that used the matcher lets it go.
void ReleaseMatcherOnThread() { SetMatcherMode(-2, 0, -1); }
}  // namespace

// MatcherActive and ReleaseMatcherOnThread have internal linkage, so code elsewhere reaches them
// through these pointers.
void InstallGpuMatcherHooks() {
  GpuMatcherActive = &MatcherActive;
  GpuMatch = &GpuLibraryMatch;
  GpuGuidedMatchHook = &GpuGuidedMatch;
  GpuMatcherReleaseOnThread = &ReleaseMatcherOnThread;
}

}  // namespace marovane
