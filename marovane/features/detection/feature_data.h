// FeatureData: the keypoints of one image, a table of locations and a table
// of 128-byte descriptors, with the binary ".sift"/".mser" feature file, its
// partial readers, the text ".sifta" writer and the keypoint text import
// (keypoint_import.cpp). The tables are owned; a FeatureData is not locked:
// its owner serialises work on it. Readers and writers stage data in the
// calling thread's scratch buffers, so any thread may use its own object.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "marovane/features/geometry/matrix2d.h"

namespace marovane {

// The four version bytes of a feature file as one little-endian word.
constexpr uint32_t FeatureTag(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
constexpr uint32_t kFeatureVersion4 = FeatureTag('V', '4', '.', '0');
constexpr uint32_t kFeatureVersion5 = FeatureTag('V', '5', '.', '0');

// One row per keypoint. Width 5: x, y, packed colour, scale, orientation;
// 6: x, y, colour, ellipse a, b, c; 4: a rectangle x, y, w, h; 2 or 3: x, y.
// The colour column holds red, green, blue and a zero byte; 0.0 = unsampled.
struct LocationMatrix : FloatMatrix {
  uint32_t version = 0;  // kFeatureVersion4, kFeatureVersion5, or 0 after a text import
};

class FeatureData {
 public:
  std::unique_ptr<ByteMatrix> descriptors;    // 128 x count, null when only locations were read
  std::unique_ptr<LocationMatrix> locations;  // null when there are no features
  int32_t count = 0;
  int32_t featuresChanged = 0;

  FeatureData() = default;
  virtual ~FeatureData() = default;
  FeatureData(const FeatureData&) = delete;
  FeatureData& operator=(const FeatureData&) = delete;

  // count > 0: locations locDim x count and descriptors desDim x count (a
  // table of the right size is kept, contents otherwise lost), tag V4.0;
  // count 0 frees both. False when a table could not be allocated (the
  // features are then empty).
  bool Resize(int count, int locDim, int desDim);
  // The same for the locations alone; frees the descriptors, leaves count.
  bool ResizeLocations(int count, int locDim);
  void ClearFeatures();
  void CopyTo(FeatureData& other) const;
  // Exchanges the tables and counts (not featuresChanged) with other.
  void SwapFeatures(FeatureData& other);
  // 1 when all n indices lie in [0, count).
  int FeatureIndicesValid(const int* indices, int n) const;

  // The whole binary file. 0 when it was written and closed, negative when
  // the file could not be made or written.
  int WriteSIFTB(const char* path) const;
  // Header and locations of an existing file of the same size rewritten in
  // place, its descriptors kept. 0 on success, negative otherwise.
  int WriteSIFTB_LOC(const char* path) const;
  // -1 not opened, 0 refused (sizes refused or short: features emptied), 1 read.
  int ReadSIFTB(const char* path);
  int ReadSIFTB_LOC(const char* path);
  // The first three location columns of at most maxCount rows (all when < 0);
  // count stays the file's. 0 or 1.
  int ReadSiftLocationList(const char* path, int maxCount);
  // The descriptors only, at most maxCount rows (all when <= 0). 0 when the
  // file did not open or holds no usable 128-byte descriptors.
  int ReadSIFTB_DES(const char* path, int maxCount);
  void WriteSIFTA(const char* path, int dim) const;
  // Descending scale; equal scales end in reverse order.
  void SortFeaturesByScale();

  // Keypoint text import. 1 when the file was read completely, else 0.
  int ReadKeyFileAscii(const char* path);
  // count records of dim values from the stream into new tables; false when
  // the stream ends early or holds something that is not a number.
  bool ReadKeyRecords(FILE* stream, int count, int dim);
  // Normalises descriptor scale and x/y order, writes the binary file for a
  // key file named "*.sift.sift" or "*.sift", and removes a "*.sift.sift" key
  // file once the binary file is written. 1 when a binary file was written.
  int ConvertKeyFileToBinary(const char* path);
};

// Logs one 128-byte descriptor as eight lines of sixteen values.
void PrintDescriptor(const uint8_t* bytes);

}  // namespace marovane
