// The typed interface of the feature library Quillon (libquillon.so), loaded
// at run time by GpuLibrary. The library makes the objects behind these
// classes and destroys them in Destroy, so memory never changes hands across
// the library boundary. An object is used by one thread at a time: the
// caller holds the object's hidden-window lock around every call.
#pragma once

#include <cstdint>

namespace quillon {

// pixel formats of RunOnImage, as the GL enumerations
constexpr unsigned kLuminance = 0x1909;
constexpr unsigned kUnsignedByte = 0x1401;
// CheckContext of a detector that can run
constexpr int kContextUsable = 2;

// Keypoints travel as 4 floats (x, y, scale, orientation) with pixel centres
// at +0.5; descriptors as 128 floats of unit length.
class Detector {
 public:
  // Number of features of the last run.
  virtual int FeatureCount() = 0;
  // Fills keypoints (4 floats each; may be null) and descriptors (128 floats
  // each; may be null) of the last run.
  virtual void GetFeatures(float* keypoints, float* descriptors) = 0;
  // The next run describes exactly these keypoints. flag 1: (x, y, scale,
  // orientation); -1: rectangles (x, y, width, height), described as a 4 x 4
  // grid of cells, row by row, each an 8-bin gradient-orientation histogram.
  virtual void SetKeypointList(int count, const float* keypoints, int flag) = 0;
  // kContextUsable when the detector can run.
  virtual int CheckContext() = 0;
  // Argument words: "-fo" n first octave, "-tc2" n feature cap, "-v" n,
  // "-ofix"/"-ofix-not", "-unn" unnormalised / "-ndes" normalised descriptors,
  // "-da" and "-cuda" accepted; unknown words are ignored.
  virtual void ParseArguments(int argc, const char* const* argv) = 0;
  // Describes keypoints on the image of the previous run; non-zero on success.
  virtual int RunOnKeypoints(int count, const float* keypoints, int flag) = 0;
  // Detects (or describes the keypoint list) on a grey image of width x
  // height bytes, rows contiguous; non-zero on success.
  virtual int RunOnImage(int width, int height, const void* pixels, unsigned format, unsigned type) = 0;
  // Destroys the object (argument 1).
  virtual void Destroy(int how) = 0;
  // Images above this size are halved until they fit.
  virtual void SetMaxDimension(int n) = 0;

 protected:
  virtual ~Detector() = default;
};

// Match pairs are (index in image 0, index in image 1).
class Matcher {
 public:
  // Non-zero when usable.
  virtual int CheckContext() = 0;
  virtual void SetMode(int mode) = 0;
  virtual void SetMaxFeatures(int n) = 0;
  virtual void Destroy(int how) = 0;
  // 128-byte descriptors of image 0 or 1 (the matcher copies them; at most
  // the maximum feature count are used). The last argument is -1.
  virtual void SetDescriptors(int image, int count, const uint8_t* descriptors, int flag) = 0;
  // Pairs whose best angle is below distance_max and below ratio_max times
  // the second best; with mutual_best only mutual best pairs. Returns the
  // number of pairs written.
  virtual int Match(int max_matches, int32_t (*pairs)[2], float distance_max, float ratio_max,
                    int mutual_best) = 0;
  // Locations of image 0 or 1 as rows of x, y and then gap further floats.
  virtual void SetLocations(int image, const float* rows, int gap) = 0;
  // Match among candidates within h_max pixels (per coordinate) of the H
  // transfer and below f_max of Sampson error to F (both 9 floats, row
  // major, image 0 to image 1).
  virtual int GuidedMatch(int max_matches, int32_t (*pairs)[2], const float* H, const float* F,
                          float distance_max, float ratio_max, float h_max, float f_max,
                          int mutual_best) = 0;

 protected:
  virtual ~Matcher() = default;
};

// A detector served by a quillon_server process; its matcher is a part of
// it (destroyed with it).
class RemoteDetector : public Detector {
 public:
  virtual Matcher* GetMatcher() = 0;
};

using CreateDetectorFunction = Detector* (*)(int);
using CreateMatcherFunction = Matcher* (*)(int max_features);
using CreateRemoteFunction = RemoteDetector* (*)(int port, const char* server);

}  // namespace quillon

// The factories, found by name in the module.
extern "C" {
quillon::Detector* CreateNewQuillon(int);
quillon::Matcher* CreateNewQuillonMatcher(int max_features);
quillon::RemoteDetector* CreateRemoteQuillon(int port, const char* server);
}
