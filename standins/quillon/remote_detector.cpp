/*
 * Turns each detector call that needs the server into one request frame and waits for its reply,
 * so that requests and replies stay in step on a single connection. Call does the exchange for all
 * of them, and RunCall adds the reading of the feature count that a run returns. That count is
 * kept locally: FeatureCount answers from it, and GetFeatures checks the server's data against it,
 * so a run has to come before the features are fetched.
 */
#include "standins/quillon/remote_detector.h"

#include <cstdio>

namespace quillon {

RemoteClient::RemoteClient(int port, const std::string& server) : where_(server + ":" + std::to_string(port)) {
  matcher_.set_owned_by_detector();
  std::string error;
  if (port <= 0 || port > 65535 || !stream_.Connect(server, port, &error)) {
    if (error.empty()) error = "invalid port";
    std::fprintf(stderr, "quillon: no detector server at %s (%s)\n", where_.c_str(), error.c_str());
  }
}

// After a failed exchange the stream may stand in the middle of a frame, so it is closed and not
// used again. Later calls stop at the IsOpen check, which is why the loss is printed once.
bool RemoteClient::Call(uint32_t operation, const PayloadWriter& request, Frame* reply) {
  if (!stream_.IsOpen()) return false;
  if (SendFrame(stream_, operation, request.bytes()) && ReceiveFrame(stream_, kMaxReplyPayload, reply)) return true;
  std::fprintf(stderr, "quillon: lost the detector server at %s\n", where_.c_str());
  stream_.Close();
  return false;
}

// The reply's status is the server's context result; 0 stands for a failed exchange.
int RemoteClient::CheckContext() {
  Frame reply;
  return Call(kOpCheck, PayloadWriter(), &reply) ? static_cast<int>(reply.code) : 0;
}

void RemoteClient::ParseArguments(int argc, const char* const* argv) {
  PayloadWriter request;
  int count = 0;
  // Null entries are skipped, and the count has to be sent before the words: {"-a", null, "-b"}
  // sends 2. Words beyond kMaxRemoteWords are dropped, because the server ends the connection on a
  // larger count.
  for (int i = 0; i < argc && count < kMaxRemoteWords; ++i) count += argv[i] != nullptr;
  request.Int(count);
  for (int i = 0, sent = 0; i < argc && sent < count; ++i) {
    if (!argv[i]) continue;
    request.Text(argv[i]);
    ++sent;
  }
  Frame reply;
  // The reply carries nothing of use but must be read, or the next call would take it for its own.
  Call(kOpParseArguments, request, &reply);
}

void RemoteClient::SetMaxDimension(int n) {
  PayloadWriter request;
  request.Int(n);
  Frame reply;
  Call(kOpSetMaxDimension, request, &reply);
}

void RemoteClient::SetKeypointList(int count, const float* keypoints, int flag) {
  if (count < 0 || count > kMaxRemoteKeypoints || (!keypoints && count > 0)) return;
  PayloadWriter request;
  request.Int(count);
  request.Int(flag);
  request.Floats(keypoints, 4 * static_cast<size_t>(count));
  Frame reply;
  Call(kOpSetKeypointList, request, &reply);
}

// A run's reply holds the new feature count.
int RemoteClient::RunCall(uint32_t operation, const PayloadWriter& request) {
  Frame reply;
  // Cleared first, so that a failed run leaves no count from an earlier one.
  feature_count_ = 0;
  if (!Call(operation, request, &reply)) return 0;
  PayloadReader reader(reply.payload);
  int32_t count = 0;
  if (!reader.Int(&count) || count < 0 || count > kMaxRemoteKeypoints) return 0;
  feature_count_ = count;
  return static_cast<int>(reply.code);
}

int RemoteClient::RunOnImage(int width, int height, const void* pixels, unsigned format, unsigned type) {
  if (width <= 0 || height <= 0 || width > kMaxRemoteSide || height > kMaxRemoteSide || !pixels ||
      format != kLuminance || type != kUnsignedByte) {
    return 0;
  }
  PayloadWriter request;
  request.Int(width);
  request.Int(height);
  // One byte per pixel, rows without padding between them.
  request.Bytes(pixels, static_cast<size_t>(width) * height);
  return RunCall(kOpRunOnImage, request);
}

int RemoteClient::RunOnKeypoints(int count, const float* keypoints, int flag) {
  if (count < 0 || count > kMaxRemoteKeypoints || (!keypoints && count > 0)) return 0;
  PayloadWriter request;
  request.Int(count);
  request.Int(flag);
  request.Floats(keypoints, 4 * static_cast<size_t>(count));
  return RunCall(kOpRunOnKeypoints, request);
}

void RemoteClient::GetFeatures(float* keypoints, float* descriptors) {
  Frame reply;
  if (!Call(kOpGetFeatures, PayloadWriter(), &reply)) return;
  PayloadReader reader(reply.payload);
  int32_t count = 0;
  // Never more than the caller made room for.
  if (!reader.Int(&count) || count != feature_count_) return;
  // The whole reply is read into local vectors first, so a reply that does not parse leaves the
  // caller's arrays untouched.
  std::vector<float> keys(4 * static_cast<size_t>(count)), values(128 * static_cast<size_t>(count));
  if (!reader.Floats(keys.data(), keys.size()) || !reader.Floats(values.data(), values.size()) || !reader.AtEnd()) {
    return;
  }
  if (keypoints) std::copy(keys.begin(), keys.end(), keypoints);
  if (descriptors) std::copy(values.begin(), values.end(), descriptors);
}

}  // namespace quillon
