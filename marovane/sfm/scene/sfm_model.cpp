// Construction, cameras, points and table growth of SfmModel; the conflict
// lists are in sfm_model_conflicts.cpp, the extent in sfm_model_extent.cpp.
#include "marovane/sfm/scene/sfm_model.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/features/detection/basic_image.h"
#include "marovane/sfm/config/sfm_params.h"

namespace marovane {

namespace {

std::unique_ptr<int16_t[]> NewPointFeatureTable(int length) {
  std::unique_ptr<int16_t[]> table(new int16_t[std::max(length, 0)]);
  std::fill_n(table.get(), std::max(length, 0), static_cast<int16_t>(-1));
  return table;
}

std::unique_ptr<int32_t[]> NewFeaturePointTable(int length) {
  return std::unique_ptr<int32_t[]>(new int32_t[std::max(length, 0)]());
}

template <typename T>
void GrowTo(std::vector<T>& list, size_t size) {
  if (list.size() < size) list.resize(size);
}

}  // namespace

SfmModel::SfmModel(std::vector<BasicImage*>* imageList, PairMatrix* pairMatrix, std::vector<int32_t>* modelCount,
                   SfmParams* parameters)
    : images(imageList), pairs(pairMatrix), imageModelCount(modelCount), params(parameters) {
  compressed = params ? params->forceCompressedIndexing : 0;
}

SfmModel::~SfmModel() { FreeIndexArrays(); }

BasicImage* SfmModel::Image(int index) const {
  if (!images || index < 0 || index >= static_cast<int>(images->size())) return nullptr;
  return (*images)[index];
}

GLContext* SfmModel::ViewerContext() const {
  BasicImage* first = Image(0);
  return first ? first->glContext : nullptr;
}

void SfmModel::Reset() {
  ScopedGLMutex lock(ViewerContext());
  pointSlots = 1;
  projectionCount = 0;
  pointCapacity = 0;
  stats.allocFailed = 0;
  FreeIndexArrays();
  freeConflicts.clear();
  freePoints.clear();
  conflicts.assign(2, ConflictList());
  points.assign(1, ModelPoint());
  featureCount.clear();
  cameras.clear();
  cameraList.clear();
  ComputeExtent(false);
  dense.Clear();
  geo.Clear();
  stats.Reset();
  sourceName.clear();
  markedPoints.clear();
  pickedCameras[0] = pickedCameras[1] = -1;
}

void SfmModel::FreeIndexArrays() {
  featurePoint.clear();
  if (compressed) {
    tracks.clear();
    tracks.resize(1);
  }
  pointFeature.clear();
  const bool force = params && params->forceCompressedIndexing;
  const int limit = params ? params->compressedIndexingLimit : 200;
  compressed = force || ImageCount() > limit ? 1 : 0;
}

void SfmModel::GrowImageLists(int count) {
  GrowTo(featurePoint, count);
  GrowTo(pointFeature, count);
  GrowTo(cameras, count);
  GrowTo(featureCount, count);
}

bool SfmModel::HasFeatureTable(int image, int f) const {
  return image >= 0 && image < static_cast<int>(featurePoint.size()) && featurePoint[image] && f >= 0 &&
         f < featureCount[image];
}

int32_t SfmModel::FeatureEntry(int image, int f) const {
  return HasFeatureTable(image, f) ? featurePoint[image][f] : 0;
}

void SfmModel::AddCamera(int image, bool withoutTables) {
  if (image < 0) {
    LogPrintf("ERROR: invalid camera index %d\r\n", image);
    return;
  }
  ScopedGLMutex lock(ViewerContext());
  GrowImageLists(image + 1);
  const BasicImage* photo = Image(image);
  const int n = photo && photo->locations ? std::min<int>(std::max(photo->count, 0), kMaxModelFeatures) : 0;
  if (featureCount[image] == n && featurePoint[image] && (pointFeature[image] || compressed)) {
    std::fill_n(featurePoint[image].get(), n, 0);
    if (!compressed) std::fill_n(pointFeature[image].get(), pointCapacity, static_cast<int16_t>(-1));
    cameraList.push_back(image);
    return;
  }
  featurePoint[image].reset();
  pointFeature[image].reset();
  featureCount[image] = n;
  if (!withoutTables && pointCapacity > 0 && n > 0) {
    auto& status = stats.featureStatus;
    if (image < static_cast<int>(status.size()) && status[image]) {
      featurePoint[image] = std::move(status[image]);
      std::fill_n(featurePoint[image].get(), n, 0);
    } else {
      featurePoint[image] = NewFeaturePointTable(n);
    }
    if (!compressed) pointFeature[image] = NewPointFeatureTable(pointCapacity);
  }
  cameraList.push_back(image);
}

void SfmModel::RemoveCamera(int image) {
  if (pointSlots <= 1 || cameraList.empty()) return;
  if (image < 0 || image >= static_cast<int>(featurePoint.size()) || !featurePoint[image]) return;
  auto it = std::find(cameraList.begin(), cameraList.end(), image);
  if (it == cameraList.end()) return;
  ScopedGLMutex lock(ViewerContext());
  if (cameraList.size() <= 2) {
    Reset();
    return;
  }
  cameraList.erase(it);
  ReleaseCameraTables(image);
}

void SfmModel::ReleaseCameraTables(int image) {
  if (image < 0 || image >= static_cast<int>(featurePoint.size())) return;
  if (featureCount[image] == 0 || !featurePoint[image]) return;
  ScopedGLMutex lock(ViewerContext());
  for (int f = 0; f < featureCount[image]; ++f) {
    const int v = featurePoint[image][f];
    if (v != 0) RemoveProjection(v, image);
  }
  featurePoint[image].reset();
  pointFeature[image].reset();
  featureCount[image] = 0;
}

void SfmModel::RemoveCamerasFrom(int image) {
  auto it = std::find(cameraList.begin(), cameraList.end(), image);
  if (it == cameraList.end()) return;
  const int k = static_cast<int>(it - cameraList.begin());
  if (k <= 0) return;
  for (int pos = static_cast<int>(cameraList.size()) - 1; pos >= k; --pos) {
    // A reset on the way empties the list.
    if (pos >= static_cast<int>(cameraList.size())) continue;
    RemoveCamera(cameraList[pos]);
  }
}

bool SfmModel::HasCamera(int image) const {
  if (image < 0) return false;
  if (compressed) return std::find(cameraList.begin(), cameraList.end(), image) != cameraList.end();
  return image < static_cast<int>(featurePoint.size()) && featurePoint[image] != nullptr;
}

int SfmModel::BuildCameraIndexMap(std::vector<int>& map) const {
  map.assign(std::max<size_t>(ImageCount(), featurePoint.size()), -1);
  for (size_t k = 0; k < cameraList.size(); ++k) {
    const int image = cameraList[k];
    if (image >= 0 && image < static_cast<int>(map.size())) map[image] = static_cast<int>(k);
  }
  return static_cast<int>(cameraList.size());
}

void SfmModel::EnsureIndexTables(int image) {
  if (image < 0) return;
  ScopedGLMutex lock(ViewerContext());
  GrowImageLists(image + 1);
  if (!compressed && !pointFeature[image]) pointFeature[image] = NewPointFeatureTable(pointCapacity);
  if (!featurePoint[image] && featureCount[image] > 0) featurePoint[image] = NewFeaturePointTable(featureCount[image]);
}

int SfmModel::NewPoint() {
  if (stats.allocFailed) return 0;
  int p;
  if (!freePoints.empty()) {
    p = freePoints.back();
    freePoints.pop_back();
    if (!compressed) {
      for (int image : cameraList) {
        if (image >= 0 && image < static_cast<int>(pointFeature.size()) && pointFeature[image])
          pointFeature[image][p] = -1;
      }
    }
  } else {
    if (pointSlots >= pointCapacity) {
      const int64_t c = pointCapacity;
      // Callers reserve capacity first; without any, start small.
      int64_t grown = c + std::max<int64_t>(c / 10, std::min<int64_t>(c, 5000));
      grown = std::max<int64_t>(grown, pointSlots + 1024);
      grown = std::min<int64_t>(grown, INT32_MAX);
      if (grown <= pointSlots) {
        LogPrintf("ERROR: no more point slots\r\n");
        return 0;
      }
      AddNewTrack(static_cast<int>(featurePoint.size()), static_cast<int>(grown));
      if (stats.allocFailed || pointSlots >= pointCapacity) return 0;
    }
    p = pointSlots++;
  }
  points[p].state = kPointNew;
  stats.newPoints++;
  return p;
}

void SfmModel::AddNewTrack(int imageCount, int newCapacity) {
  if (static_cast<int>(featurePoint.size()) < imageCount) {
    GrowImageLists(imageCount);
    GrowTo(imageFlag, imageCount);
  }
  if (pointCapacity >= newCapacity) return;
  stats.busy = 1;
  {
    ScopedGLMutex lock(ViewerContext());
    try {
      ReplaceCapacity(imageCount, newCapacity);
    } catch (const std::bad_alloc&) {
      LogPrintf("ERROR: std::bad_alloc in AddNewTrack\r\n");
      stats.allocFailed = 1;
    }
  }
  stats.busy = 0;
}

void SfmModel::ReplaceCapacity(int imageCount, int newCapacity) {
  (void)imageCount;  // every table is grown, so none is left shorter than the capacity
  if (compressed) {
    tracks.resize(newCapacity);
  } else {
    const int keep = std::min(pointSlots, pointCapacity);
    for (size_t i = 0; i < featurePoint.size(); ++i) {
      if (!featurePoint[i] && !pointFeature[i]) continue;
      std::unique_ptr<int16_t[]> table = NewPointFeatureTable(newCapacity);
      if (pointFeature[i] && pointCapacity > 0 && keep > 0)
        std::memcpy(table.get(), pointFeature[i].get(), sizeof(int16_t) * keep);
      pointFeature[i] = std::move(table);
    }
  }
  points.resize(newCapacity);
  pointCapacity = newCapacity;
}

void SfmModel::RemovePoint(int p) {
  if (p <= 0 || p >= static_cast<int>(points.size()) || points[p].projections == kFreePointSlot) return;
  if (compressed) {
    if (p < static_cast<int>(tracks.size())) {
      CompressedTrack& track = tracks[p];
      for (int k = 0; k < track.count; ++k) {
        const int i = track.entries[k].image, f = track.entries[k].feature;
        if (!HasFeatureTable(i, f)) continue;
        int32_t& e = featurePoint[i][f];
        if (e == p) {
          e = 0;
        } else if (ConflictList* list = ConflictAt(-e)) {
          for (int32_t& id : list->ids) id = id == p ? 0 : id;
        }
      }
      track.count = 0;
    }
  } else {
    for (size_t i = 0; i < pointFeature.size(); ++i) {
      if (!pointFeature[i]) continue;
      const int f = pointFeature[i][p];
      if (f == -1 || !HasFeatureTable(static_cast<int>(i), f)) continue;
      int32_t& e = featurePoint[i][f];
      if (e == p) {
        e = 0;
      } else if (e < 0) {
        if (ConflictList* list = ConflictAt(-e)) {
          for (int32_t& id : list->ids) id = id == p ? 0 : id;
        }
      } else {
        continue;
      }
      pointFeature[i][p] = -1;
    }
  }
  points[p].projections = kFreePointSlot;
  freePoints.push_back(p);
}

void SfmModel::RemoveProjection(int v, int image) {
  if (v > 0) {
    if (v >= static_cast<int>(points.size())) return;
    ModelPoint& point = points[v];
    if (point.projections == kFreePointSlot) return;
    if (point.projections <= 2) {
      RemovePoint(v);
      return;
    }
    if (compressed) {
      if (v >= static_cast<int>(tracks.size())) return;
      CompressedTrack& track = tracks[v];
      // Cleared as in plain indexing, so the index stays whole when the
      // image's tables are not released right after.
      const int f = track.RemoveImage(image);
      if (HasFeatureTable(image, f) && featurePoint[image][f] == v) featurePoint[image][f] = 0;
      if (track.count >= 2) {
        point.image1 = track.entries[0].image;
        point.image2 = track.entries[1].image;
      }
      point.projections = track.count;
      return;
    }
    if (image < 0 || image >= static_cast<int>(pointFeature.size()) || !pointFeature[image]) return;
    const int f = pointFeature[image][v];
    if (f == -1) return;
    pointFeature[image][v] = -1;
    if (HasFeatureTable(image, f)) featurePoint[image][f] = 0;
    if (image == point.image1 || image == point.image2) {
      for (int c : cameraList) {
        if (c == point.image1 || c == point.image2) continue;
        if (c < 0 || c >= static_cast<int>(pointFeature.size()) || !pointFeature[c] || pointFeature[c][v] < 0)
          continue;
        (image == point.image1 ? point.image1 : point.image2) = c;
        break;
      }
    }
    point.projections--;
  } else if (v < -1) {
    ConflictList* list = ConflictAt(-v);
    if (!list || list->count == 0) return;
    const ConflictList ids = *list;
    for (int k = 0; k < ids.count; ++k) {
      if (ids.ids[k] > 0) RemovePoint(ids.ids[k]);
    }
    list->count = 0;
    freeConflicts.push_back(-v);
  }
}

int SfmModel::IsPointSeenBy(int image, int p) const {
  if (image < 0 || p < 0) return 0;
  if (compressed) return p < static_cast<int>(tracks.size()) && tracks[p].Find(image) >= 0;
  return image < static_cast<int>(pointFeature.size()) && pointFeature[image] && p < pointCapacity &&
         pointFeature[image][p] >= 0;
}

int SfmModel::HasTwoViewsUpTo(int image, int p) const {
  if (image < 0 || p < 0) return 0;
  int seen = 0;
  if (compressed) {
    if (p >= static_cast<int>(tracks.size()) || tracks[p].count == 0) return 0;
    const CompressedTrack& track = tracks[p];
    for (int k = 0; k < track.count && seen < 2; ++k) seen += track.entries[k].image <= image;
    return seen >= 2;
  }
  if (image >= static_cast<int>(pointFeature.size()) || !pointFeature[image]) return 1;
  if (p >= pointCapacity) return 0;
  for (int i = 0; i <= image && seen < 2; ++i) seen += pointFeature[i] && pointFeature[i][p] >= 0;
  return seen >= 2;
}

}  // namespace marovane
