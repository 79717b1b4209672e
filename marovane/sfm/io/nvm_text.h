// Pieces of the NVM text shared by the model blocks and the workspace files:
// image names as written (relative to the file's folder, blanks as double
// quotes, '/' separators) and the least bytes a record can take, by which
// the readers bound every count before they reserve anything. Pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace marovane {

class BasicImage;

// Significant digits of NVM numbers.
constexpr int kNvmDigits = 12;
// Least bytes of a point line (seven numbers), one measurement (four
// numbers) and a camera line (a name and ten numbers), separators included.
constexpr int64_t kNvmMinPointBytes = 14;
constexpr int64_t kNvmMinMeasurementBytes = 8;
constexpr int64_t kNvmMinCameraBytes = 22;

// True when count records of at least minBytes each fit in bytesLeft.
inline bool NvmCountFits(int64_t count, int64_t minBytes, int64_t bytesLeft) {
  return count >= 0 && count <= (bytesLeft + 1) / minBytes;
}

// The name of an image in an NVM file in folder (ending with a separator).
std::string NvmImageName(const BasicImage& image, const std::string& folder);

}  // namespace marovane
