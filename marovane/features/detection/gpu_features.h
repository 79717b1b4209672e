// The feature library's detector on an image's features: detection into a
// FeatureData, descriptors of given keypoints, rectangles and features, and
// the hooks through which the detection driver reaches them. Callers
// serialise detection (one task at a time); every call into the detector
// runs under its hidden window's lock.
#pragma once

#include "marovane/features/detection/feature_data.h"
#include "marovane/features/detection/quillon_interface.h"
#include "marovane/features/geometry/matrix2d.h"

namespace marovane {

// The detector on a grey image (contiguous rows) into features, sorted by
// scale and written to featurePath when it is not empty. 0 or 1.
int RunGpuDetector(const ByteMatrix& grey, FeatureData& features, const char* featurePath);
// Takes the features of the detector's last run. 0 (features emptied, "ZERO "
// logged) when it found none.
int CollectGpuFeatures(quillon::Detector* detector, FeatureData& features, const char* featurePath);
// Descriptors of the first count keypoint rows (x, y, colour, scale,
// orientation) on the grey image, into the descriptor table, which must
// already have count rows.
int GpuDescribeKeypoints(const ByteMatrix& grey, FeatureData& features, int count);
// Descriptors of the first count rectangle rows (x, y, width, height).
int GpuDescribeRectangles(const ByteMatrix& grey, FeatureData& features, int count);
// Raw float descriptors of the first count rows (passed as stored, as
// rectangles) into out, 128 x count.
int GpuDescribeKeypointsFloat(const ByteMatrix& grey, FeatureData& features, FloatMatrix& out, int count);
// Descriptors of the first count keypoint rows on the image of the
// detector's previous run, in batches of at most 100000.
int GpuDescribeFeatures(FeatureData& features, int count);

// Plugs the wrapper into the detection driver (GpuDetectorHooks).
void InstallGpuDetectorHooks();

}  // namespace marovane
