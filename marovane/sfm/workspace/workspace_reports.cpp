// Memory accounting and counting queries of the workspace: estimates that
// warn before a model outgrows the machine, and the sizes the drivers reserve
// by. All sizes are computed in 64 bits.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "marovane/features/base/log.h"
#include "marovane/sfm/workspace/sfm_workspace.h"

namespace marovane {

namespace {

// Estimates the memory taken by features, pair records and a model, and the point counts that
// models are reserved by. CheckModelMemory adds up FeatureMemoryMB, the pairMemoryMB last stored
// by PairMemoryMB and its own figures for the model, then compares the sum with what
// AvailableMemoryMBHook reports. PairMemoryMB therefore has to run again after pair data changes,
// or the check works with the old figure.
int ReadMemAvailableMB() {
  std::FILE* file = std::fopen("/proc/meminfo", "r");
  if (!file) return 0;
  char line[256];
  long long kb = -1;
  while (std::fgets(line, sizeof line, file)) {
    if (std::sscanf(line, "MemAvailable: %lld kB", &kb) == 1) break;
  }
  std::fclose(file);
  return kb > 0 ? static_cast<int>(kb / 1024) : 0;
}

template <typename T>
int64_t Cells(const Matrix2D<T>& m) {
  return m.Empty() ? 0 : static_cast<int64_t>(std::max(m.width, 0)) * std::max(m.height, 0);
}

}  // namespace

// Replaceable, so a test can set the figure. A null hook counts as 0 MB, as does a failed read,
// and CheckModelMemory then warns whatever the model's size.
int (*AvailableMemoryMBHook)() = ReadMemAvailableMB;

int SfmWorkspace::FeatureMemoryMB(int limit) const {
  int64_t features = 0;
  for (const BasicImage* image : images) {
    int n = std::max(image->count, 0);
    // A positive limit caps each image separately; 0 or less counts all features.
    if (limit > 0 && limit < n) n = limit;
    features += n;
  }
  // Three or five 4-byte words a feature: a million features give 11 or 19 MB.
  const int64_t bytes = features * (params.lessVisualizationData ? 3 : 5) * 4;
  return static_cast<int>(bytes / (1 << 20));
}

int SfmWorkspace::PairMemoryMB() {
  const int64_t m = pairMatrix.size();
  int64_t bytes = m * m * 4 / 2;
  int records = 0;
  const int n = std::min<int>(ImageCount(), pairMatrix.size());
  for (int i = 0; i < n; ++i) {
    for (int j = i; j < n; ++j) {
      const ImagePair* pair = pairMatrix.Get(i, j);
      if (!pair) continue;
      ++records;
      bytes += 4 * (Cells(pair->putative) + Cells(pair->inliers) + 2 * Cells(pair->points) + 66);
    }
  }
  pairMemoryMB = static_cast<int>(bytes >> 20);
  if (pairMemoryMB > 100 && records >= 2)
    LogPrintf("%dMB used to store %d matching records;\r\n", pairMemoryMB, records);
  return pairMemoryMB;
}

int SfmWorkspace::CheckModelMemory(SfmModel* model, int verbose) {
  if (!model) model = CurrentModel();
  const int64_t n = static_cast<int64_t>(model->cameraList.size());
  if (n < 2 || model->compressed) return 0;
  // Once warned, the model keeps returning 1 without a new calculation or message until the flag
  // is cleared.
  if (model->stats.memoryWarned) return 1;
  const int A = AvailableMemoryMBHook ? AvailableMemoryMBHook() : 0;
  // Two bytes for each point slot and camera: 2^19 slots with 200 cameras make 200 MB.
  const int P = static_cast<int>((static_cast<int64_t>(model->pointCapacity) * n * 2) >> 20);
  const int Q = static_cast<int>((static_cast<int64_t>(model->points.capacity()) * 48) >> 20);
  const int Fm = FeatureMemoryMB(-1);
  const int M = pairMemoryMB;
  const int O = static_cast<int>(((static_cast<int64_t>(model->projectionCount) * 16 +
                                   static_cast<int64_t>(model->pointSlots) * 20) >> 20) +
                                  ((static_cast<int64_t>(ImageCount()) * 352 + n * 2048) >> 20));
  const int64_t H = static_cast<int64_t>(P) + Q + Fm + M + O;
  // The limit is nine tenths of the available memory: with 1000 MB, 900 warns and 899 passes.
  if (H >= static_cast<int64_t>(A) * 9 / 10) {
    LogPrintf("WARNING: this model uses too much ram  [%d+%d+%d+%d]+[%d] = %d | %d\r\n", P, Q, Fm, M, O,
              static_cast<int>(H), A);
    model->stats.memoryWarned = 1;
    return 1;
  }
  if (verbose)
    LogPrintf("This model uses [%d+%d+%d+%d]+[%d] = %d < %d\r\n", P, Q, Fm, M, O, static_cast<int>(H), A);
  return 0;
}

int SfmWorkspace::EstimatePointCount() {
  const int n = std::min(ImageCount(), pairMatrix.size());
  if (n < 2) return 0;
  int64_t sum = 0;
  // Each image adds twice its best inlier count with an earlier image. If pairs 0-1, 0-2, 1-2 and
  // 2-3 have 100, 50, 70 and 30, the sum is 2 x (100 + 70 + 30) = 400.
  for (int i = 1; i < n && sum < 20000; ++i) {
    int best = 0;
    for (int j = 0; j < i; ++j) {
      const ImagePair* pair = pairMatrix.Get(j, i);
      if (pair) best = std::max(best, pair->geometry.fInliers);
    }
    sum += 2 * static_cast<int64_t>(best);
  }
  // The last image added can carry the sum past 20000, so it is capped again.
  return static_cast<int>(std::min<int64_t>(sum, 20000));
}

int SfmWorkspace::MaxPairInliers() const {
  int best = 0;
  const int n = std::min(ImageCount(), pairMatrix.size());
  for (int i = 0; i < n; ++i) {
    // Starts past the diagonal, so a record of an image with itself does not count.
    for (int j = i + 1; j < n; ++j) {
      const ImagePair* pair = pairMatrix.Get(i, j);
      if (pair) best = std::max(best, pair->geometry.fInliers);
    }
  }
  return best;
}

int SfmWorkspace::MaxFeatureCount() const {
  int best = 0;
  for (const BasicImage* image : images) best = std::max(best, image->count);
  return best;
}

}  // namespace marovane
