// Buffered reading of one PLY file: header lines in pieces, binary values,
// and ascii numbers scanned like the C library's %d, %u, %f and %lf. It
// knows the file's size, so callers can check that counts fit before they
// allocate. Owned by one PlyReader; one thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace qel {
namespace ply {

class PlyInput {
 public:
  enum Scan { kOk, kEof, kNotNumber };

  PlyInput() = default;
  ~PlyInput() { Close(); }
  PlyInput(const PlyInput&) = delete;
  PlyInput& operator=(const PlyInput&) = delete;

  bool Open(const char* path);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }

  // Like fgets with room for max characters: up to max characters, or
  // through the first line feed. False when nothing could be read.
  bool ReadLine(std::string& piece, size_t max);

  bool Read(void* dst, size_t n) {
    if (end_ - pos_ >= n) {
      std::memcpy(dst, buf_.data() + pos_, n);
      pos_ += n;
      return true;
    }
    return ReadSlow(static_cast<char*>(dst), n);
  }
  bool Skip(uint64_t n);

  // Bytes from the read position to the end of the file; huge when the
  // size is unknown (not a regular file).
  int64_t Remaining() const;

  Scan ScanSigned(int64_t& v);
  Scan ScanUnsigned(uint64_t& v);
  Scan ScanFloat(float& v);
  Scan ScanDouble(double& v);

 private:
  bool ReadSlow(char* dst, size_t n);
  template <class V, class Convert>
  Scan ScanReal(V& v, Convert convert);
  // Keeps at least n bytes (or all that is left) from pos_ in the buffer.
  size_t Ensure(size_t n);
  // Skips blanks; false at end of file.
  bool SkipSpace();
  // The number token at the read position, up to room - 1 characters.
  size_t Token(char* out, size_t room);

  FILE* file_ = nullptr;
  std::vector<char> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
  int64_t bufStart_ = 0;  // file offset of buf_[0]
  int64_t size_ = -1;
};

}  // namespace ply
}  // namespace qel
