// The entry points of libquillon.so, found by name by the engine.
#include "marovane/features/detection/quillon_interface.h"
#include "standins/quillon/quillon_detector.h"
#include "standins/quillon/quillon_matcher.h"
#include "standins/quillon/remote_detector.h"

extern "C" {

// The caller owns the detector and releases it through Destroy, which deletes it; the argument is
// ignored.
__attribute__((visibility("default"))) quillon::Detector* CreateNewQuillon(int) {
  return new quillon::QuillonDetector;
}

// Zero or a negative capacity falls back to 4096 features.
__attribute__((visibility("default"))) quillon::Matcher* CreateNewQuillonMatcher(int max_features) {
  return new quillon::CpuMatcher(max_features > 0 ? max_features : 4096);
}

__attribute__((visibility("default"))) quillon::RemoteDetector* CreateRemoteQuillon(int port, const char* server) {
  // Without a server name no client is made and the caller gets null.
  if (!server) return nullptr;
  return new quillon::RemoteClient(port, server);
}
}
