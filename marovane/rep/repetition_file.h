// The little-endian fields of the ".rep" cache file: a writer over a
// ReplacingFile and a reader over the whole file in memory that refuses
// every read past its end and every count the bytes left cannot hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace marovane {

class ReplacingFile;

class RepFileWriter {
 public:
  explicit RepFileWriter(ReplacingFile& file) : file_(file) {}
  bool Bytes(const void* data, size_t size);
  bool Int(int32_t v);
  bool Float(float v);
  bool Double(double v);
  bool Zeros(size_t size);

 private:
  ReplacingFile& file_;
};

class RepFileReader {
 public:
  explicit RepFileReader(std::vector<uint8_t> data) : data_(std::move(data)) {}
  // False, reading nothing, when fewer than size bytes are left.
  bool Bytes(void* out, size_t size);
  bool Skip(size_t size);
  bool Int(int32_t* v);
  bool Float(float* v);
  bool Double(double* v);
  // A count in [0, limit] whose records of at least record_size bytes each
  // fit in the bytes left.
  bool Count(int32_t* v, size_t record_size, int32_t limit = INT32_MAX);
  size_t left() const { return data_.size() - position_; }

 private:
  std::vector<uint8_t> data_;
  size_t position_ = 0;
};

}  // namespace marovane
