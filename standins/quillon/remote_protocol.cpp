/*
 * Moves frames over a socket stream and takes payloads apart field by field. ReceiveFrame checks
 * the header, then fills the payload in steps; a PayloadReader over that payload keeps a position
 * and a failure flag which its reads share. Fields must be read in the order they were written.
 */
#include "standins/quillon/remote_protocol.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace quillon {

bool SendFrame(SocketStream& stream, uint32_t code, const std::vector<uint8_t>& payload) {
  uint32_t header[3] = {kFrameMagic, code, static_cast<uint32_t>(payload.size())};
  return stream.SendAll(header, sizeof header) && (payload.empty() || stream.SendAll(payload.data(), payload.size()));
}

bool ReceiveFrame(SocketStream& stream, size_t max_payload, Frame* frame) {
  uint32_t header[3];
  if (!stream.ReceiveAll(header, sizeof header)) return false;
  // On false the rest of the frame may still be in the stream, so the connection cannot be used
  // for another frame.
  if (header[0] != kFrameMagic || header[2] > max_payload) return false;
  frame->code = header[1];
  frame->payload.clear();
  // The buffer grows with what arrives, not with what the header claims: a
  // peer that announces gigabytes and sends nothing costs one chunk.
  constexpr size_t kChunk = size_t{1} << 20;
  const size_t size = header[2];
  try {
    while (frame->payload.size() < size) {
      size_t have = frame->payload.size();
      size_t step = std::min(kChunk, size - have);
      frame->payload.resize(have + step);
      if (!stream.ReceiveAll(frame->payload.data() + have, step)) return false;
    }
  } catch (const std::bad_alloc&) {
    // Assigning a new vector gives the memory back, which clear would not do.
    frame->payload = std::vector<uint8_t>();
    return false;
  }
  return true;
}

const uint8_t* PayloadReader::View(size_t size) {
  // Compares with what is left instead of adding size to at_, a sum that could overflow.
  if (!ok_ || size > bytes_.size() - at_) {
    ok_ = false;
    return nullptr;
  }
  const uint8_t* p = bytes_.data() + at_;
  at_ += size;
  return p;
}

bool PayloadReader::Bytes(void* out, size_t size) {
  const uint8_t* p = View(size);
  if (p && size) std::memcpy(out, p, size);
  return p != nullptr;
}

bool PayloadReader::Floats(float* values, size_t count) {
  // Dividing the remaining bytes avoids the overflow that count * sizeof(float) could have.
  if (count > (bytes_.size() - std::min(at_, bytes_.size())) / sizeof(float)) {
    ok_ = false;
    return false;
  }
  if (!Bytes(values, count * sizeof(float))) return false;
  for (size_t i = 0; i < count; ++i) {
    // Values up to and including the bad one have already been written to the caller's array, so
    // its contents must not be used after false.
    if (!std::isfinite(values[i])) return ok_ = false;
  }
  return true;
}

bool PayloadReader::Text(std::string* text) {
  if (!ok_) return false;
  const void* end = std::memchr(bytes_.data() + at_, 0, bytes_.size() - at_);
  if (!end) return ok_ = false;
  size_t length = static_cast<const uint8_t*>(end) - (bytes_.data() + at_);
  text->assign(reinterpret_cast<const char*>(bytes_.data() + at_), length);
  // Steps over the terminator as well, to the start of the next field.
  at_ += length + 1;
  return true;
}

}  // namespace quillon
