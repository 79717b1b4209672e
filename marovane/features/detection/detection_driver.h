// Feature detection for one image: the GPU detector of the feature library
// when an adapter and a GPU mode are there, otherwise the console detector
// program run on a unique temporary PGM with its keypoint text read back.
// The mode setters run on the task thread; detection may run on any thread
// (each run has its own temporary files).
#pragma once

#include <string>

#include "marovane/features/geometry/matrix2d.h"

namespace marovane {

class FeatureData;

// What the feature-library wrapper plugs in; all null until it exists, which
// leaves only the console detector.
struct GpuDetectorHooks {
  // The detector object, creating it when needed; null when there is none.
  void* (*getDetector)() = nullptr;
  // Runs it on the grey image into features; 1 on success.
  int (*run)(const ByteMatrix& grey, FeatureData& features) = nullptr;
  int (*configure)(int mode, const char* parameters) = nullptr;
  void (*releaseDetector)() = nullptr;
  // Hands detector arguments to an existing detector object.
  void (*parseArguments)(int argc, const char* const* argv) = nullptr;
  // Whether a detector object exists now (without creating one).
  bool (*hasDetector)() = nullptr;
  // Descriptors for the first count 4-column rectangle rows of features.
  int (*describeRectangles)(const ByteMatrix& grey, FeatureData& features, int count) = nullptr;
};
extern GpuDetectorHooks GpuDetector;

// 1 when features were obtained; they stay in memory (the caller saves
// them). featuresChanged is set in every case.
int DetectFeatures(const ByteMatrix& greyImage, FeatureData& features);
// -2 releases the GPU detector only; -1 remote; 1..3 GPU modes when an
// adapter is there; anything else selects the console detector (0).
int SetDetectionMode(int mode, const char* parameters);
void SetGpuDetectorParams(int argc, const char* const* argv);

// Writes the grey image to a unique temporary PGM, runs the detector on it
// with its output into keyPath (which must exist), removes the PGM. 0 or 1.
int RunConsoleDetectorOnTempFiles(const ByteMatrix& greyImage, const std::string& keyPath);
// Runs the detector program with inputPath as standard input and
// outputPath as standard output; 1 for exit codes 0 and 1.
int RunDetectorCommand(const std::string& inputPath, const std::string& outputPath);
// "P5\n%d %d\n255\n" and the pixels; 0 or 1.
int WriteGreyPGM(const ByteMatrix& greyImage, const std::string& path);

}  // namespace marovane
