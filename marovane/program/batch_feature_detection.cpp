/*
 * Turns each image named in a list file into a feature file: the path is resolved, a finished
 * result skipped, the picture loaded as grey, the detector run and its features written as text or
 * binary. ReadListLine supplies the names, and RunBatchFeatureDetection loops until the list ends
 * or TaskAbortRequested is set. A picture that fails is logged and passed over, so the return
 * value tells only whether the list could be opened.
 */
#include "marovane/program/batch_feature_detection.h"

#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/path_utils.h"
#include "marovane/features/base/system_services.h"
#include "marovane/features/base/task.h"
#include "marovane/features/detection/basic_image.h"
#include "marovane/features/detection/detection_driver.h"
#include "marovane/main_window/task_link.h"
#include "platform/file_system.h"

namespace marovane {

bool ReadListLine(std::FILE* file, std::string* line) {
  line->clear();
  int c = std::fgetc(file);
  // Only an end of file on the first read ends the list; a last line without a newline still
  // counts.
  if (c == EOF) return false;
  while (c != EOF && c != '\n') {
    line->push_back(static_cast<char>(c));
    c = std::fgetc(file);
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

bool RunBatchFeatureDetection() {
  LogPrintf("%s\r\n", InputPath.c_str());
  std::FILE* list = std::fopen(InputPath.c_str(), "rb");
  if (!list) {
    LogPrintf("ERROR: unable to read %s\r\n", InputPath.c_str());
    return false;
  }
  // Relative image paths name files beside the list.
  std::string folder = InputPath;
  TruncateToFolder(folder);
  const bool ascii = BatchUserDataPath.find("+ascii") != std::string::npos;
  std::string line;
  // Ctrl+C stops the run between two images.
  while (!TaskAbortRequested && ReadListLine(list, &line)) {
    BasicImage image(nullptr, false, true);
    std::string image_path = line.empty() ? line : platform::AbsolutePath(line, folder);
    std::string feature_path = image.MakeImageAndFeaturePaths(image_path);
    // A feature file of at least 36 bytes counts as done, so a repeated run skips it.
    if (FileSizeAtLeast(feature_path, 36)) continue;
    ByteMatrix grey;
    if (!image.LoadImageData(image_path, 8) || !image.GetGreyImage(grey)) {
      LogPrintf("%s, failed\r\n", line.c_str());
      continue;
    }
    DetectFeatures(grey, image);
    if (image.count > 0) {
      LogPrintf("# SIFT:\t%d\r\n", image.count);
      if (ascii) {
        image.WriteSIFTA(feature_path.c_str(), 128);
      } else if (image.WriteSIFTB(feature_path.c_str()) != 0) {
        LogPrintf("ERROR: unable to write %s\r\n", feature_path.c_str());
      }
    } else {
      LogPrintf("# SIFT:\tZERO!\r\n");
    }
    LogPrintf("\r\n");
  }
  std::fclose(list);
  return true;
}

}  // namespace marovane
