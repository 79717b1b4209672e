/*
 * Obtains keypoints for a grey image, either through the hooks in GpuDetector or by running an
 * external program. On the external path DetectFeatures makes the key file,
 * RunConsoleDetectorOnTempFiles writes the PGM, RunDetectorCommand connects both to the program,
 * and the key text is then parsed into the feature table. DetectionMode, HasGpuAdapter and
 * DetectorProgramPath are shared by the whole process and read at detection time, so a mode change
 * takes effect with the next image.
 */
#include "marovane/features/detection/detection_driver.h"

#include <cstdio>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/feature_settings.h"
#include "marovane/features/base/file_stream.h"
#include "marovane/features/base/log.h"
#include "marovane/features/detection/feature_data.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/temp_file.h"

namespace marovane {

GpuDetectorHooks GpuDetector;

namespace {

bool GpuDetectorAvailable() {
  // getDetector may create the detector, so it is called last, after the adapter, the mode and the
  // hooks have been checked. Mode -1 is not 0 and passes this test too.
  return HasGpuAdapter && DetectionMode != 0 && GpuDetector.getDetector && GpuDetector.run &&
         GpuDetector.getDetector() != nullptr;
}

void ReleaseGpuDetector() {
  if (GpuDetector.releaseDetector) GpuDetector.releaseDetector();
}

int ConfigureGpu(int mode, const char* parameters) {
  return GpuDetector.configure ? GpuDetector.configure(mode, parameters) : 0;
}

}  // namespace

int DetectFeatures(const ByteMatrix& greyImage, FeatureData& features) {
  int result = 0;
  if (GpuDetectorAvailable()) {
    result = GpuDetector.run(greyImage, features);
  } else {
    // The key text goes to a file of its own, so two detections never meet.
    platform::TemporaryFile keyFile(".key");
    if (keyFile.ok() && RunConsoleDetectorOnTempFiles(greyImage, keyFile.path()) &&
        features.ReadKeyFileAscii(keyFile.path().c_str())) {
      result = 1;
    } else {
      LogPrintf("ERROR ");
    }
  }
  features.featuresChanged = 1;
  return result;
}

int RunConsoleDetectorOnTempFiles(const ByteMatrix& greyImage, const std::string& keyPath) {
  platform::TemporaryFile pgmFile(".pgm");
  // RunDetectorCommand rejects an output path that does not exist, hence the empty key file before
  // the run.
  if (!pgmFile.ok() || !WriteGreyPGM(greyImage, pgmFile.path()) || !platform::CreateEmptyFile(keyPath)) return 0;
  return RunDetectorCommand(pgmFile.path(), keyPath);
}

int RunDetectorCommand(const std::string& inputPath, const std::string& outputPath) {
  // Both files must exist: relative names are taken from the program folder.
  std::string input, output;
  if (DetectorProgramPath.empty() || platform::FileSize(DetectorProgramPath) < 0 ||
      !ResolveAppRelativePath(inputPath, &input) || !ResolveAppRelativePath(outputPath, &output)) {
    return 0;
  }
  return platform::RunProgram({DetectorProgramPath}, input, output);
}

int WriteGreyPGM(const ByteMatrix& greyImage, const std::string& path) {
  if (greyImage.Empty()) return 0;
  FileStream file = OpenFileStream(path.c_str(), "wb");
  if (!file) return 0;
  std::fprintf(file.get(), "P5\n%d %d\n255\n", greyImage.width, greyImage.height);
  bool written = true;
  for (int r = 0; r < greyImage.height && written; ++r) {
    written = std::fwrite(greyImage[r], 1, greyImage.width, file.get()) == static_cast<size_t>(greyImage.width);
  }
  // The close comes first in the condition, so the stream is closed even after a short write, and
  // a failure that shows up at closing still makes the result 0.
  return CloseFileStream(file) && written ? 1 : 0;
}

int SetDetectionMode(int mode, const char* parameters) {
  if (mode == -2) {
    ReleaseGpuDetector();
    return 0;
  }
  if (mode == -1) {
    DetectionMode = -1;
    return ConfigureGpu(-1, parameters);
  }
  if (mode >= 1 && mode <= 3 && HasGpuAdapter) {
    DetectionMode = mode;
    if (mode == 3 && !parameters) parameters = GetFeatureSettings().customDetectorParams.c_str();
    return ConfigureGpu(mode, parameters);
  }
  // Reached by mode 0, by values outside the known modes, and by 1 to 3 when there is no adapter.
  DetectionMode = 0;
  ReleaseGpuDetector();
  return 0;
}

void SetGpuDetectorParams(int argc, const char* const* argv) {
  if (argc <= 0) return;
  // getDetector could create a detector, so hasDetector is asked first; without one the words are
  // joined and handed to mode 3.
  if (GpuDetector.hasDetector && GpuDetector.hasDetector() && GpuDetector.getDetector && GpuDetector.parseArguments) {
    GpuDetector.getDetector();
    GpuDetector.parseArguments(argc, argv);
    return;
  }
  std::string text;
  for (int i = 0; i < argc; ++i) {
    if (argv[i]) text += std::string(argv[i]) + " ";
  }
  SetDetectionMode(3, text.c_str());
}

}  // namespace marovane
