// Keypoint text import: the text the console detector writes (a count and a
// dimension, then per keypoint row, column, scale, orientation and the
// descriptor values, any white space between numbers) read into a
// FeatureData, and its conversion into the binary feature file.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "marovane/features/base/file_stream.h"
#include "marovane/features/base/log.h"
#include "marovane/features/detection/feature_data.h"

namespace marovane {

namespace {

constexpr int kDescriptorWidth = 128;
constexpr double kTargetNorm = 512.0;
// Descriptors of the console detector have norms of nearly 512; a first
// descriptor below this was scaled otherwise and is rescaled.
constexpr double kRescaleBelowNorm = 400.0;

bool ReadFloat(FILE* stream, float* value) { return std::fscanf(stream, "%f", value) == 1 && std::isfinite(*value); }

double RowNorm(const uint8_t* row) {
  double sum = 0;
  for (int j = 0; j < kDescriptorWidth; ++j) sum += static_cast<double>(row[j]) * row[j];
  return std::sqrt(sum);
}

bool EndsWith(const std::string& text, const char* tail) {
  size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

}  // namespace

int FeatureData::ReadKeyFileAscii(const char* path) {
  FileStream stream = OpenFileStream(path, "r");
  if (!stream) return 0;
  int n = 0, dim = 0;
  if (!ReadDecimal(stream.get(), &n) || !ReadDecimal(stream.get(), &dim) || n <= 0 || dim <= 0) {
    count = 0;
    return 0;
  }
  // Every number takes at least one character: a count the file cannot hold
  // is refused before anything is allocated.
  int64_t numbers = static_cast<int64_t>(n) * (4 + static_cast<int64_t>(dim));
  if (numbers > BytesLeft(stream.get())) {
    LogPrintf("ERROR: %s is too short for %d keypoints\r\n", path, n);
    ClearFeatures();
    return 0;
  }
  if (!ReadKeyRecords(stream.get(), n, dim)) {
    LogPrintf("ERROR: %s ends before its %d keypoints\r\n", path, n);
    ClearFeatures();
    return 0;
  }
  if (dim != kDescriptorWidth) LogPrintf("WARNING: %s has %d-value descriptors, which are not used\r\n", path, dim);
  featuresChanged = 1;
  return 1;
}

bool FeatureData::ReadKeyRecords(FILE* stream, int n, int dim) {
  ClearFeatures();
  auto table = std::make_unique<LocationMatrix>();
  if (!table->Allocate(5, n)) return false;
  table->version = 0;
  // Every matcher reads 128 bytes a row: descriptors of another width are
  // read past, and the features have none.
  std::unique_ptr<ByteMatrix> bytes;
  if (dim == kDescriptorWidth) {
    bytes = std::make_unique<ByteMatrix>();
    if (!bytes->Allocate(dim, n)) return false;
  }
  for (int i = 0; i < n; ++i) {
    float row, column, scale, orientation;
    if (!ReadFloat(stream, &row) || !ReadFloat(stream, &column) || !ReadFloat(stream, &scale) ||
        !ReadFloat(stream, &orientation)) {
      return false;
    }
    float* location = (*table)[i];
    location[0] = column + 0.5f;
    location[1] = row + 0.5f;
    location[2] = 0;
    location[3] = scale;
    location[4] = -orientation;
    for (int j = 0; j < dim; ++j) {
      int value;
      if (!ReadDecimal(stream, &value)) return false;
      if (bytes) (*bytes)[i][j] = static_cast<uint8_t>(value);
    }
  }
  locations = std::move(table);
  descriptors = std::move(bytes);
  count = n;
  return true;
}

int FeatureData::ConvertKeyFileToBinary(const char* path) {
  if (!locations || !descriptors || count <= 0 || locations->width != 5 || descriptors->width != kDescriptorWidth ||
      locations->height != count || descriptors->height != count) {
    LogPrintf("WARNING: no descriptors to convert from %s\r\n", path);
    return 0;
  }
  if (RowNorm((*descriptors)[0]) < kRescaleBelowNorm) {
    for (int i = 0; i < count; ++i) {
      uint8_t* row = (*descriptors)[i];
      double m = RowNorm(row);
      if (m == 0) continue;
      for (int j = 0; j < kDescriptorWidth; ++j) {
        double v = std::floor(row[j] * kTargetNorm / m + 0.5);
        row[j] = static_cast<uint8_t>(v > 255 ? 255 : v);
      }
    }
    for (int i = 0; i < count; ++i) std::swap((*locations)[i][0], (*locations)[i][1]);
  }
  std::string keyPath = path;
  if (keyPath.size() > 10 && EndsWith(keyPath, ".sift.sift")) {
    std::string binaryPath = keyPath.substr(0, keyPath.size() - 5);
    if (WriteSIFTB(binaryPath.c_str()) != 0) return 0;
    // The key text goes only once its binary copy is safely written.
    std::remove(keyPath.c_str());
    return 1;
  }
  if (keyPath.size() > 5 && EndsWith(keyPath, ".sift")) return WriteSIFTB(keyPath.c_str()) == 0 ? 1 : 0;
  return 0;
}

}  // namespace marovane
