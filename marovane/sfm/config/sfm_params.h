// SfmParams: every tunable threshold of the reconstruction. The workspace holds
// one by value and its models point at it; vi.var (vi_var.h) fills it.
// Not locked: change it only while no reconstruction or matching runs.
#pragma once

#include <string>

#include "marovane/sfm/config/config_table.h"

namespace marovane {

struct SfmParams {
  // Fields in the order of the parameter block. Keyed fields get their
  // defaults from SfmParamsKeyTable(); the others are initialised here.
  bool removeUnstableTracks{};
  double newTrackAngleCos2{};  // cos² of the minimum angle of a new track
  double twoViewAngleCos2{};   // cos² of the minimum angle of a two-view point
  double poseThreshold{};      // pixels²
  double poseThresholdNormalized{};
  double poseRatioMax{};
  double minFocalRatio = 0.2f;  // the float widened, as stored models expect
  bool poseNormalized{};
  bool enforceP3P{};
  bool adjustFocal{};  // kept in the file; nothing reads it
  double p3pInlierRatio{};
  double refineP3PInlierRatio{};
  double maxFocalRatio = 20.0;
  float defaultFocalRatio{};
  float focalRatioCopy{};  // images point at this copy
  bool mergeTracks{};
  double mergeTrackThreshold{};
  bool markConflictingTracks{};
  double projectionThreshold{};
  double trackThreshold{};
  double newTrackThreshold{};
  double harvestThreshold{};
  int pairInlierMin{};
  double pointReaddFreq{};
  int radialDistortion{};
  int projectionDistortion{};
  int bundleFullIteration{};
  int bundleFullFrequency{};
  int bundlePartSize{};
  int partialKeepCount = 0;
  int bundlePartIteration{};
  int cmvsMaxImages{};
  int pmvsMaxCpus{};
  int pmvsMinImage{};
  int pmvsImageReduce{};
  int pmvsLevel{};
  int pmvsCsize{};
  int pmvsWsize{};
  float pmvsThreshold{};
  int undistortionThreads{};
  double initHomographyRatio{};
  int initInlierMin{};
  double initAngleMin{};  // degrees
  int newCameraProjectionMin{};
  int multiThreadedMatching = 2;
  int searchMultipleModels{};
  int imageReuseMax{};
  int mergeInlierThreshold{};  // the merge keys are read and kept; nothing uses them
  int mergePointMinImage{};
  double mergeProjectionThreshold{};
  // Developer folders of the repetition analysis (read, never written).
  std::string repDatabaseFolder;
  std::string repExperimentFolder;
  std::string repMiddleburyFolder;
  int fileTitleMode = 0;
  int lessVisualizationData{};
  int pairsInFileOrder = 1;
  int extendTracksOnly = 0;
  int dropDuplicateMeasurements = 1;
  int strongPairCount = 15;
  int forceCompressedIndexing = 0;
  int compressedIndexingLimit = 200;
  int visualDataBudget{};
  int deferPixelLoading = 1;
  int deferPairLoading = 1;
  int skipMatchLoading = 0;
  int placeholderImages = 0;
  double forwardDotThreshold{};  // cos of the angle, not squared
  double forwardMotionMax = 0.95;
  double viewAxisCosMax = 0.99;
  double bundleStopMse{};
  double gpsThreshold{};  // metres, 0 = off
  double gpsBaselineMin = 0.1;
  double gpsVariance{};
  int gpsIgnoreExifAltitude{};
  int sequenceRange = 0;
  int fixedCalibrationOn = 0;
  float fixedFocal = 0;
  // Seconds spent in bundle adjustment, reset before every reconstruction run.
  float bundleTimeAll = 0;
  float bundleTimeFull = 0;
  float libraryTimeAll = 0;
  float libraryTimeFull = 0;

  SfmParams();

  // Reads vi.var from path, or from GetConfigFilePath() when path is null or
  // cannot be opened; writes the file when it is missing or its version is old.
  void Load(const char* path);
  // Writes the whole file with the current values; false when it cannot be created.
  bool Write(const char* path) const;
};

// The keys of the parameter block in the order the file is written (the
// comment and empty lines among them), then the keys that are only read.
const ConfigTable<SfmParams>& SfmParamsKeyTable();

}  // namespace marovane
