// The wire format between the remote detector and quillon_server: frames of
// a 12-byte header (magic "QLN1", operation or status, payload size; all
// little-endian 32-bit) and a payload. Readers check every size against the
// data at hand and a limit before they allocate, so a peer cannot make them
// read out of bounds or allocate without bound.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "standins/quillon/socket_stream.h"

namespace quillon {

enum RemoteOperation : uint32_t {
  kOpCheck = 1,
  kOpParseArguments = 2,
  kOpRunOnImage = 3,
  kOpSetKeypointList = 4,
  kOpRunOnKeypoints = 5,
  kOpGetFeatures = 6,
  kOpSetMaxDimension = 7,
};

constexpr uint32_t kFrameMagic = 0x314e4c51;  // "QLN1"
// Requests carry at most a 16384 x 16384 image.
constexpr size_t kMaxRequestPayload = 16384u * 16384u + 16;
// Replies carry features: 10 million at most.
constexpr size_t kMaxReplyPayload = 10000000u * 132u * 4u + 16;
constexpr int kMaxRemoteKeypoints = 10000000;
constexpr int kMaxRemoteWords = 100;
constexpr int kMaxRemoteSide = 16384;

struct Frame {
  uint32_t code = 0;  // operation of a request, status of a reply
  std::vector<uint8_t> payload;
};

bool SendFrame(SocketStream& stream, uint32_t code, const std::vector<uint8_t>& payload);
// false for a broken connection, a wrong magic or a payload above the limit.
bool ReceiveFrame(SocketStream& stream, size_t max_payload, Frame* frame);

class PayloadWriter {
 public:
  void Int(int32_t value) { Bytes(&value, sizeof value); }
  void Floats(const float* values, size_t count) { Bytes(values, count * sizeof(float)); }
  void Bytes(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  void Text(const char* text) { Bytes(text, std::strlen(text) + 1); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Reads fields in order; once a read runs past the end every later read
// fails too.
class PayloadReader {
 public:
  explicit PayloadReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  bool Int(int32_t* value) { return Bytes(value, sizeof *value); }
  // count floats, all finite.
  bool Floats(float* values, size_t count);
  bool Bytes(void* out, size_t size);
  // A NUL-terminated text.
  bool Text(std::string* text);
  // A pointer to size bytes in place.
  const uint8_t* View(size_t size);
  bool AtEnd() const { return ok_ && at_ == bytes_.size(); }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace quillon
