// The detector side of GpuLibrary on an image's features: detection into a
// FeatureData, and descriptors of given keypoints, rectangles and features.
#include "marovane/features/detection/gpu_features.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "marovane/features/base/log.h"
#include "marovane/features/detection/detection_driver.h"
#include "marovane/features/detection/gpu_library.h"

namespace marovane {

namespace {

// Largest number of keypoints GpuDescribeFeatures hands to one RunOnKeypoints call; a longer list
// goes in several calls.
constexpr int kDescribeBatch = 100000;

// Scales by 512 and rounds half up: 0.1 gives 51.2 and becomes 51, while 0.5 gives 256 and is cut
// to 255. The clamp must come before the cast, because converting a double outside the byte range
// is undefined. A NaN falls through both comparisons and ends as 0.
uint8_t DescriptorByte(float v) {
  double b = std::floor(static_cast<double>(v) * 512 + 0.5);
  return static_cast<uint8_t>(std::max(0.0, std::min(b, 255.0)));
}

// Float descriptors into the features' descriptor rows.
void StoreDescriptors(const std::vector<float>& values, int count, FeatureData& features) {
  ByteMatrix* table = features.descriptors.get();
  for (int i = 0; i < count; ++i) {
    for (int k = 0; k < 128; ++k) (*table)[i][k] = DescriptorByte(values[128 * static_cast<size_t>(i) + k]);
  }
}

// (x, y, scale, -orientation) of the first count rows: the detector's keypoints.
std::vector<float> KeypointList(const FeatureData& features, int count) {
  std::vector<float> list(4 * static_cast<size_t>(count));
  const LocationMatrix& rows = *features.locations;
  for (int i = 0; i < count; ++i) {
    list[4 * i] = rows[i][0];
    list[4 * i + 1] = rows[i][1];
    list[4 * i + 2] = rows[i][3];
    list[4 * i + 3] = -rows[i][4];
  }
  return list;
}

// The first four values of each row as stored (rectangles: x, y, w, h).
std::vector<float> StoredRows(const FeatureData& features, int count) {
  std::vector<float> list(4 * static_cast<size_t>(count), 0.0f);
  const LocationMatrix& rows = *features.locations;
  int width = std::min(4, static_cast<int>(rows.width));
  for (int i = 0; i < count; ++i) std::copy(rows[i], rows[i] + width, &list[4 * i]);
  return list;
}

bool RunOnGrey(quillon::Detector* detector, const ByteMatrix& image) {
  // The detector receives a bare pointer with width and height and no row stride, so a view, whose
  // rows may lie apart in memory, is refused like an empty image.
  if (image.Empty() || image.isView) return false;
  return detector->RunOnImage(image.width, image.height, image.data, quillon::kLuminance,
                              quillon::kUnsignedByte) != 0;
}

}  // namespace

// Reads the results of the detector's latest run, so the caller must still hold the window lock
// under which that run was made. It returns 0 both for no features and for a failed allocation.
int CollectGpuFeatures(quillon::Detector* detector, FeatureData& features, const char* feature_path) {
  int n = detector->FeatureCount();
  if (n <= 0) {
    features.ClearFeatures();
    LogPrintf("ZERO ");
    return 0;
  }
  // Both buffers are sized from the count of this same run; GetFeatures is given no size of its
  // own.
  std::vector<float> keys(4 * static_cast<size_t>(n)), values(128 * static_cast<size_t>(n));
  detector->GetFeatures(keys.data(), values.data());
  if (!features.Resize(n, 5, 128)) {
    LogPrintf("ERROR: not enough memory for %d features\r\n", n);
    return 0;
  }
  LocationMatrix& rows = *features.locations;
  for (int i = 0; i < n; ++i) {
    const float* k = &keys[4 * static_cast<size_t>(i)];
    float* row = rows[i];
    row[0] = k[0];
    row[1] = k[1];
    row[2] = 0;
    row[3] = k[2];
    // The detector's orientation has the opposite sign to the stored one: 1.6 is stored as -1.6.
    // KeypointList negates it again, so stored rows can be handed back to the detector.
    row[4] = -k[3];
  }
  StoreDescriptors(values, n, features);
  // Sorting waits until locations and descriptors are both filled, and precedes the write so that
  // the file has the sorted order.
  features.SortFeaturesByScale();
  if (feature_path && feature_path[0]) features.WriteSIFTB(feature_path);
  return 1;
}

int RunGpuDetector(const ByteMatrix& image, FeatureData& features, const char* feature_path) {
  GpuLibrary& library = GpuLibrary::Get();
  quillon::Detector* detector = library.GetDetector(0, nullptr);
  if (!detector) return 0;
  // Taken after GetDetector, which may replace the window, and held until the features are copied
  // out, so no other run can come between the run and its results.
  ScopedGLContext lock(library.detectorWindow.get());
  if (!RunOnGrey(detector, image)) {
    LogPrintf("ERROR: Failed to run Quillon!!\r\n");
    return 0;
  }
  return CollectGpuFeatures(detector, features, feature_path);
}


namespace {

// The detector with its lock, or null (logged by the wrapper).
quillon::Detector* LibraryDetector() { return GpuLibrary::Get().GetDetector(0, nullptr); }
GLContext* DetectorWindow() { return GpuLibrary::Get().detectorWindow.get(); }

// A count of zero or less fails here, so the describing functions never start a run with an empty
// list.
bool HasRows(const FeatureData& features, int count, int min_width) {
  return count > 0 && features.locations && features.locations->height >= count &&
         features.locations->width >= min_width;
}

// Does not test the sign of count; callers ask HasRows first.
bool HasDescriptorRows(const FeatureData& features, int count) {
  return features.descriptors && features.descriptors->height >= count && features.descriptors->width == 128;
}

// Describes list (flag 1 keypoints, -1 rectangles) on the image into values.
bool DescribeOnImage(quillon::Detector* detector, const ByteMatrix& image, const std::vector<float>& list, int flag,
                     std::vector<float>* values) {
  int count = static_cast<int>(list.size() / 4);
  // The list must be set before the image runs, since that run is what describes it. A differing
  // feature count afterwards is a failure, because values is sized for exactly count descriptors.
  detector->SetKeypointList(count, list.data(), flag);
  if (!RunOnGrey(detector, image) || detector->FeatureCount() != count) return false;
  values->assign(128 * static_cast<size_t>(count), 0.0f);
  // Null keys ask for descriptors alone; the positions are already known from the list.
  detector->GetFeatures(nullptr, values->data());
  return true;
}

// Results go to a local buffer first, so a failed run leaves the features' descriptor table as it
// was.
int DescribeInto(const ByteMatrix& image, FeatureData& features, const std::vector<float>& list, int flag) {
  int count = static_cast<int>(list.size() / 4);
  quillon::Detector* detector = LibraryDetector();
  if (!detector) return 0;
  ScopedGLContext lock(DetectorWindow());
  std::vector<float> values;
  if (!DescribeOnImage(detector, image, list, flag, &values)) {
    LogPrintf("Failed to run Quillon!!\r\n");
    return 0;
  }
  StoreDescriptors(values, count, features);
  return 1;
}

}  // namespace

int GpuDescribeKeypoints(const ByteMatrix& image, FeatureData& features, int count) {
  if (!HasRows(features, count, 5) || !HasDescriptorRows(features, count)) return 0;
  return DescribeInto(image, features, KeypointList(features, count), 1);
}

int GpuDescribeRectangles(const ByteMatrix& image, FeatureData& features, int count) {
  if (!HasRows(features, count, 4) || !HasDescriptorRows(features, count)) return 0;
  return DescribeInto(image, features, StoredRows(features, count), -1);
}

int GpuDescribeKeypointsFloat(const ByteMatrix& image, FeatureData& features, FloatMatrix& out, int count) {
  if (!HasRows(features, count, 4)) return 0;
  quillon::Detector* detector = LibraryDetector();
  if (!detector) return 0;
  // Allocated before the detector is switched to raw output, so an early return here leaves its
  // settings alone.
  if (!out.Reallocate(128, count)) return 0;
  ScopedGLContext lock(DetectorWindow());
  const char* raw[] = {"-unn"};
  const char* unit[] = {"-ndes"};
  detector->ParseArguments(1, raw);
  std::vector<float> values;
  bool ok = DescribeOnImage(detector, image, StoredRows(features, count), -1, &values);
  // Sent before ok is examined: the detector is shared, and a failed run must not leave it in the
  // raw setting for the next caller.
  detector->ParseArguments(1, unit);
  if (!ok) {
    LogPrintf("Failed to run Quillon!!\r\n");
    return 0;
  }
  for (int i = 0; i < count; ++i) std::copy(&values[128 * static_cast<size_t>(i)], &values[128 * static_cast<size_t>(i)] + 128, out[i]);
  return 1;
}

// Passes no image, so a run on the wanted image must come first. The descriptor table is written
// once after the last batch, and a batch that fails leaves it unchanged.
int GpuDescribeFeatures(FeatureData& features, int count) {
  if (!HasRows(features, count, 5) || !HasDescriptorRows(features, count)) return 0;
  quillon::Detector* detector = LibraryDetector();
  if (!detector) return 0;
  ScopedGLContext lock(DetectorWindow());
  std::vector<float> list = KeypointList(features, count);
  std::vector<float> values(128 * static_cast<size_t>(count));
  // 250000 keypoints give batches starting at 0, 100000 and 200000, the last with n = 50000.
  for (int first = 0; first < count; first += kDescribeBatch) {
    int n = std::min(kDescribeBatch, count - first);
    if (!detector->RunOnKeypoints(n, &list[4 * static_cast<size_t>(first)], 1)) return 0;
    if (detector->FeatureCount() != n) return 0;
    detector->GetFeatures(nullptr, &values[128 * static_cast<size_t>(first)]);
  }
  StoreDescriptors(values, count, features);
  return 1;
}

namespace {

void* HookGetDetector() { return LibraryDetector(); }
int HookRun(const ByteMatrix& grey, FeatureData& features) { return RunGpuDetector(grey, features, nullptr); }
int HookConfigure(int mode, const char* parameters) {
  GpuLibrary::Get().Configure(mode, parameters, 0);
  return 1;
}
void HookRelease() { GpuLibrary::Get().ReleaseDetector(); }
// Does nothing without a live detector instead of creating one. The library mutex is taken before
// the window lock, the same order as in GpuLibrary's own methods.
void HookParse(int argc, const char* const* argv) {
  GpuLibrary& library = GpuLibrary::Get();
  std::lock_guard<std::recursive_mutex> lock(library.mutex());
  if (!library.detector) return;
  ScopedGLContext window_lock(library.detectorWindow.get());
  library.detector->ParseArguments(argc, argv);
}
// Looks at the pointer directly, because asking through GetDetector would create a detector.
bool HookHasDetector() {
  GpuLibrary& library = GpuLibrary::Get();
  std::lock_guard<std::recursive_mutex> lock(library.mutex());
  return library.detector != nullptr;
}

}  // namespace

void InstallGpuDetectorHooks() {
  GpuDetector.getDetector = &HookGetDetector;
  GpuDetector.run = &HookRun;
  GpuDetector.configure = &HookConfigure;
  GpuDetector.releaseDetector = &HookRelease;
  GpuDetector.parseArguments = &HookParse;
  GpuDetector.hasDetector = &HookHasDetector;
  GpuDetector.describeRectangles = &GpuDescribeRectangles;
}

}  // namespace marovane
