// The remote detector: a Detector whose work is done by a quillon_server
// process at a host and port, and a local matcher that is part of it. A
// connection that cannot be made or breaks is reported once on standard
// error; the object then fails its context check and every run. One thread
// uses an object at a time.
#pragma once

#include <string>
#include <vector>

#include "marovane/features/detection/quillon_interface.h"
#include "standins/quillon/quillon_matcher.h"
#include "standins/quillon/remote_protocol.h"

namespace quillon {

class RemoteClient : public RemoteDetector {
 public:
  RemoteClient(int port, const std::string& server);
  ~RemoteClient() override = default;

  int FeatureCount() override { return feature_count_; }
  void GetFeatures(float* keypoints, float* descriptors) override;
  void SetKeypointList(int count, const float* keypoints, int flag) override;
  int CheckContext() override;
  void ParseArguments(int argc, const char* const* argv) override;
  int RunOnKeypoints(int count, const float* keypoints, int flag) override;
  int RunOnImage(int width, int height, const void* pixels, unsigned format, unsigned type) override;
  void Destroy(int) override { delete this; }
  void SetMaxDimension(int n) override;
  Matcher* GetMatcher() override { return &matcher_; }

 private:
  // One request and its reply; false (and the connection closed) on failure.
  bool Call(uint32_t operation, const PayloadWriter& request, Frame* reply);
  int RunCall(uint32_t operation, const PayloadWriter& request);

  std::string where_;
  SocketStream stream_;
  int feature_count_ = 0;
  CpuMatcher matcher_{8192};
};

}  // namespace quillon
