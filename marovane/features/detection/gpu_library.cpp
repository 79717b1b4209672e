/*
 * Keeps a detector and a matcher from a run-time loaded module and brings each into use on first
 * request. A request creates the object, loading the module if needed, gives it a hidden window,
 * sends its settings, checks its context and runs a self-test; later requests return the same
 * object while its window lives. In remote mode one object serves as detector and matcher, and no
 * window is made. Objects must be destroyed before the module is freed, since their code lives in
 * it. The mutex is recursive because these methods call one another while holding it.
 */
#include "marovane/features/detection/gpu_library.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/command_line.h"
#include "marovane/features/base/feature_settings.h"
#include "marovane/features/base/log.h"
#include "platform/library.h"

namespace marovane {

std::atomic<int> GpuMaxDimension{3200};

namespace {

constexpr size_t kMaxParameters = 255;
constexpr int kMaxArgumentWords = 100;

// The module stays mapped at process exit: the OS frees it, and nothing of
// it may run after it is gone.
platform::DynamicLibrary& Module() {
  static auto* module = new platform::DynamicLibrary;
  return *module;
}

bool LoadQuillonModule(QuillonEntryPoints* entries) {
  platform::DynamicLibrary& module = Module();
  // An open module is reused. Otherwise the plain library name is tried first, and the extra
  // folder only if that fails and a folder was set.
  if (!module.IsOpen() && !module.Open("quillon.dll") &&
      (QuillonExtraFolder().empty() || !module.Open(QuillonExtraFolder() + "libquillon.so"))) {
    return false;
  }
  entries->create_detector = module.Function<quillon::CreateDetectorFunction>("CreateNewQuillon");
  entries->create_matcher = module.Function<quillon::CreateMatcherFunction>("CreateNewQuillonMatcher");
  entries->create_remote = module.Function<quillon::CreateRemoteFunction>("CreateRemoteQuillon");
  return true;
}

void UnloadQuillonModule() { Module().Close(); }

// The window of an object is gone when it has no handle, or when an owned
// one could not be made again.
bool WindowGone(GLContext& context) { return !context.window() || !context.IsHiddenWindowAlive(); }

// "-cuda" and the like, as a word array for ParseArguments.
void ParseWords(quillon::Detector* detector, std::initializer_list<const char*> words) {
  std::vector<const char*> list(words);
  detector->ParseArguments(static_cast<int>(list.size()), list.data());
}

}  // namespace

QuillonModuleLoader QuillonLoader = {&LoadQuillonModule, &UnloadQuillonModule};

std::string& QuillonExtraFolder() {
  static std::string folder;
  return folder;
}

namespace {
// Start-up without a GPU adapter marks the library unusable.
void MarkGpuLibraryUnusable(int unusable) {
  GpuLibrary& library = GpuLibrary::Get();
  std::lock_guard<std::recursive_mutex> lock(library.mutex());
  library.unusable = unusable;
}
// The comma expression assigns the hook and yields true, so initialising this constant installs
// the hook without a call from elsewhere.
const bool kUnusableHookInstalled = (SetGpuLibraryUnusableHook = &MarkGpuLibraryUnusable, true);
}  // namespace

GpuLibrary& GpuLibrary::Get() {
  static GpuLibrary library;
  return library;
}

GpuLibrary::~GpuLibrary() {
  // Process exit: the hidden windows go, the objects are left to the OS.
  detectorWindow.reset();
  matcherWindow.reset();
}

bool GpuLibrary::LoadModule() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Cleared first, so a loader that fails cannot leave pointers from an earlier load behind.
  entries = QuillonEntryPoints();
  loaded = QuillonLoader.load && QuillonLoader.load(&entries) ? 1 : 0;
  if (!loaded) {
    LogPrintf("ERROR: unable to load  quillon.dll\r\nPlease make sure the depending libs can be located.\r\n");
  }
  return loaded != 0;
}

// The factory pointers lead into the module and must go with it. With loaded back at 0, the next
// creation loads the module again.
void GpuLibrary::FreeModule() {
  if (QuillonLoader.unload) QuillonLoader.unload();
  entries = QuillonEntryPoints();
  loaded = 0;
}

// The matcher belongs to the remote object, so a single Destroy ends both and all three pointers
// are cleared together.
void GpuLibrary::DestroyRemote() {
  if (!remote) return;
  remote->Destroy(1);
  remote = nullptr;
  detector = nullptr;
  matcher = nullptr;
}

quillon::RemoteDetector* GpuLibrary::CreateRemote() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (remote) return remote;
  if (!loaded) LoadModule();
  char server[1024];
  int port = 0;
  // Both a server and a port must be read: "localhost 7777" gives 2, but "localhost" alone gives 1
  // and no object is made. The width 1023 leaves room in the buffer for the terminating null.
  if (entries.create_remote && std::sscanf(parameters.c_str(), "%1023s %d", server, &port) == 2) {
    remote = entries.create_remote(port, server);
    detector = remote;
    matcher = remote ? remote->GetMatcher() : nullptr;
  }
  detectorTestPassed = 0;
  matcherTestPassed = 0;
  return remote;
}

quillon::Detector* GpuLibrary::CreateDetector() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (detector) return detector;
  // Remote mode branches off before the unusable test, since Configure sets that mark for it.
  if (mode == -1) return CreateRemote();
  if (!loaded) LoadModule();
  if (unusable || !entries.create_detector) return nullptr;
  detector = entries.create_detector(1);
  return detector;
}

quillon::Matcher* GpuLibrary::CreateMatcher() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (matcher) return matcher;
  if (mode == -1) {
    CreateRemote();
    return matcher;
  }
  if (!loaded) LoadModule();
  if (unusable || !entries.create_matcher) return nullptr;
  matcher = entries.create_matcher(GetFeatureSettings().matcherMaxFeatures);
  return matcher;
}

int GpuLibrary::SplitArguments(char* text, char** words, int max_words) {
  return SplitCommandLine(text, words, max_words);
}

void GpuLibrary::ApplyDetectorParams() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!detector) return;
  ScopedGLContext window_lock(detectorWindow.get());
  bool custom = mode == 3 || mode == -1;
  // The words point into this buffer, which is split in place, so it must outlive the
  // ParseArguments call.
  std::vector<char> text;
  char* words[kMaxArgumentWords];
  int count = 0;
  if (custom && !parameters.empty()) {
    // The appended word means even a single custom word yields a count of 2. For remote "localhost
    // 7777 -fo -1" the count is 5, and after skipping two the detector gets "-fo -1 -da".
    std::string joined = parameters + " -da";
    text.assign(joined.begin(), joined.end());
    text.push_back('\0');
    count = SplitArguments(text.data(), words, kMaxArgumentWords);
  }
  if (custom && count >= 2) {
    // The remote detector's first two words are its server and port.
    int skip = mode == -1 ? 2 : 0;
    detector->ParseArguments(count - skip, words + skip);
    return;
  }
  static const char* const kDefaults[] = {"-v", "0", "-fo", "-1", "-da", "-tc2", "7680", "-cuda"};
  // The eighth word, "-cuda", is sent in mode 2 only; other modes that arrive here get the first
  // seven.
  detector->ParseArguments(mode == 2 ? 8 : 7, kDefaults);
  if (mode < 1) mode = 1;
}

// A failed attempt can leave a GLContext without a window in the slot; WindowGone recognises it on
// the next call, and a fresh one is made.
int GpuLibrary::EnsureHiddenWindow(std::unique_ptr<GLContext>& slot) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (mode == -1) return 1;
  if (slot && WindowGone(*slot)) slot.reset();
  if (!slot) slot = std::make_unique<GLContext>(true);
  if (!slot->window()) return 0;
  return slot->IsHiddenWindowAlive();
}

quillon::Detector* GpuLibrary::GetDetector(int argc, const char* const* argv) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Asking whether the window is gone also tries to remake it, so a window that comes back keeps
  // its detector. If it cannot, the detector is destroyed and built anew below.
  if (detector && detectorWindow && WindowGone(*detectorWindow)) {
    detector->Destroy(1);
    detector = nullptr;
    detectorWindow.reset();
  }
  if (detector) return detector;
  if (!CreateDetector()) return nullptr;
  detectorTestPassed = 0;
  if (!EnsureHiddenWindow(detectorWindow)) return nullptr;
  ApplyDetectorParams();
  // Caller words follow the mode's words, so both reach the parser before the context check and
  // the self-test.
  if (argc > 0) {
    ScopedGLContext window_lock(detectorWindow.get());
    detector->ParseArguments(argc, argv);
  }
  // A window without a rendering context is of no use to the detector, so it is told to use CUDA
  // and the window is dropped. The check below then runs with a null window.
  if (mode >= 0 && detectorWindow && detectorWindow->window() &&
      !detectorWindow->window()->HasRenderingContext()) {
    ParseWords(detector, {"-cuda"});
    LogPrintf("Switch Quillon to CUDA\r\n");
    detectorWindow.reset();
  }
  {
    ScopedGLContext window_lock(detectorWindow.get());
    int check = detector->CheckContext();
    unusable = check != quillon::kContextUsable;
    if (!unusable) detectorTestPassed = TestGpuDetector(detector);
  }
  if (unusable) {
    ReleaseDetector();
    LogPrintf("ERROR: quillon doesn't work !!\r\n");
  } else if (!detectorTestPassed) {
    // A failed self-test is only logged and the detector is still returned; a failed context check
    // releases it instead.
    LogPrintf("ERROR: quillon failed the detection test!!\r\n");
  }
  return detector;
}

quillon::Matcher* GpuLibrary::GetMatcher() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Modes from 3 up run the matcher without a hidden window. If the context check fails,
  // everything is unloaded, the detector included, and control falls through to the windowed path
  // with matcherMode 1.
  if (matcherMode >= 3) {
    if (matcher) return matcher;
    if (!CreateMatcher()) return nullptr;
    matcherTestPassed = 0;
    matcher->SetMode(matcherMode);
    int check = matcher->CheckContext();
    unusable = check == 0;
    if (check != 0) {
      matcher->SetMaxFeatures(GetFeatureSettings().matcherMaxFeatures);
      matcherTestPassed = 1;
      return matcher;
    }
    Unload();
    LogPrintf("CUDA not support or not compiled\r\n");
    // The failed check set this mark, and CreateMatcher would refuse the second attempt while it
    // stands.
    unusable = 0;
    matcherMode = 1;
  }
  if (matcher && matcherWindow && !matcherWindow->IsHiddenWindowAlive()) {
    matcher->Destroy(1);
    matcher = nullptr;
    matcherWindow.reset();
  }
  if (matcher) return matcher;
  if (!CreateMatcher()) return nullptr;
  matcherTestPassed = 0;
  if (!EnsureHiddenWindow(matcherWindow)) return nullptr;
  if (mode >= 0 && matcherWindow && matcherWindow->window() &&
      !matcherWindow->window()->HasRenderingContext()) {
    matcher->SetMode(3);
    LogPrintf("Switch QuillonMatcher to CUDA\r\n");
    matcherWindow.reset();
  }
  {
    ScopedGLContext window_lock(matcherWindow.get());
    int check = matcher->CheckContext();
    unusable = check == 0;
    if (check != 0) {
      matcher->SetMaxFeatures(GetFeatureSettings().matcherMaxFeatures);
      matcherTestPassed = TestGpuMatcher(matcher);
    }
  }
  if (unusable) {
    ReleaseMatcher();
    LogPrintf("OpenGL Context does not support QuillonMatcher!!\r\n");
  } else if (!matcherTestPassed) {
    LogPrintf("ERROR: quillon failed the matching test!!\r\n");
  }
  return matcher;
}

template <typename Object>
void GpuLibrary::ReleaseObject(Object*& object, std::unique_ptr<GLContext>& window) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (remote) {
    DestroyRemote();
  } else if (object) {
    ScopedGLContext window_lock(window.get());
    object->Destroy(1);
    object = nullptr;
  }
  // Outside the block above, so the window lock is released before its window is destroyed.
  window.reset();
}

void GpuLibrary::ReleaseDetector() { ReleaseObject(detector, detectorWindow); }

void GpuLibrary::ReleaseMatcher() { ReleaseObject(matcher, matcherWindow); }

void GpuLibrary::Unload() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ReleaseDetector();
  ReleaseMatcher();
  FreeModule();
  remote = nullptr;
}

void GpuLibrary::Reset() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Unload();
  mode = 1;
  matcherMode = 1;
  unusable = 0;
  detectorTestPassed = 0;
  matcherTestPassed = 0;
  parameters.clear();
}

void GpuLibrary::Configure(int new_mode, const char* new_parameters, int make_window) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::string text = new_parameters ? new_parameters : "";
  // Cut before the comparison, so the same overlong text given twice counts as unchanged.
  if (text.size() > kMaxParameters) text.resize(kMaxParameters);
  bool same_text = text == parameters;
  parameters = text;
  if (new_mode == -1) {
    // Local objects are dropped when going remote, but an existing remote object stays, even if
    // the new text names another server.
    if (!remote && (detector || matcher)) {
      ReleaseDetector();
      ReleaseMatcher();
      FreeModule();
      remote = nullptr;
    }
    mode = -1;
    unusable = 1;
    return;
  }
  if (remote) {
    DestroyRemote();
    FreeModule();
  } else {
    // The same mode with the same text keeps the running detector. Otherwise a live detector is
    // unloaded, so that the next request builds one with the new words.
    if (new_mode == mode && same_text) return;
    if (detector) Unload();
  }
  // The mark set for the remote mode would otherwise block every local
  // object for good: no context check can run to clear it.
  if (mode == -1) unusable = HasGpuAdapter ? 0 : 1;
  mode = new_mode;
  if (make_window) EnsureHiddenWindow(detectorWindow);
}

}  // namespace marovane
