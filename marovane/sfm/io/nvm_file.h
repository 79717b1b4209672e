// NVM workspace files apart from the workspace: the whole text of a save
// (header, model blocks, unmodelled images, end mark, PLY trailer), the
// two-view file, and the pieces the workspace reader is built from (header,
// camera lines, trailer, the image names a file lists). Every reader bounds
// its counts by the bytes left in the file. Reentrant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "marovane/sfm/io/number_text.h"
#include "marovane/sfm/io/nvm_text.h"

namespace marovane {

class BasicImage;
class SfmModel;
struct FixedCalibration;

enum class NvmSaveKind { ImagesOnly = -1, Full = 0, Compact = 1, SelectedModel = 2 };

// What a save writes, from the workspace's parts.
struct NvmSaveInput {
  NvmSaveKind kind = NvmSaveKind::Full;
  std::vector<const SfmModel*> models;  // workspace order
  int currentModel = 0;
  const std::vector<BasicImage*>* images = nullptr;
  const std::vector<int32_t>* imageModelCount = nullptr;
  const FixedCalibration* fixedCalibration = nullptr;  // null unless in force
};

struct NvmSaveText {
  std::string models;   // header, blocks, unmodelled images and the end mark
  std::string trailer;  // the PLY trailer
  // Models with dense points in trailer order, with their block index.
  std::vector<std::pair<const SfmModel*, int>> densePly;
};

// absolutePath names the file; image names are relative to its folder.
NvmSaveText BuildNvmText(const NvmSaveInput& input, const std::string& absolutePath);
// The NVM path with its first ".nvm" replaced by ".<k>.ply", or that
// suffix appended when it holds none.
std::string NvmPlyPath(const std::string& nvmPath, int k);
// The two-view file of images a and b (identity poses, no points).
std::string TwoViewNvmText(const BasicImage& a, const BasicImage& b, const std::string& folder);

enum class NvmVariant { V3, R9T };

struct NvmHeader {
  NvmVariant variant = NvmVariant::V3;
  bool hasFixedK = false;
  std::string fixedK;   // the rest of the "FixedK" line
  int cameraCount = 0;  // of the first model; 0 when unreadable
};

// 1 header read; 0 not an NVM file (nothing logged); -1 unsupported variant
// ("NVM: unsupported nvm format" logged).
int ReadNvmHeader(TextReader& in, NvmHeader* header);
// A camera count of the file: 0 when unreadable or not positive, -1 when
// that many lines of at least lineBytes cannot fit in the bytes left (logged;
// the reader then fails).
int ReadNvmCameraCount(TextReader& in, int64_t lineBytes = kNvmMinCameraBytes);
// One camera line: its name word and 10 (V3) or 15 (R9T) numbers.
bool ReadNvmCamera(TextReader& in, NvmVariant variant, std::string* name, double* values);
// The model indices of the PLY trailer that follows the end mark.
std::vector<int> ReadNvmPlyTrailer(TextReader& in);
// True when the file at path is an NVM file with at least one model block
// that holds points (a save that would replace it must not be an image list).
bool NvmFileHoldsModels(const std::string& path);
// The image names a file lists (NVM versions 1 to 3, or any text of words
// when isNvm is false). False when it lists nothing usable, in which case no
// image is to be dropped.
bool ListNvmImageNames(TextReader& in, bool isNvm, std::vector<std::string>* names);

}  // namespace marovane
