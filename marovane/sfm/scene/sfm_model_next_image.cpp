// Choosing the next image of a model and gathering its 2D-3D
// correspondences: per-feature status tables of the unregistered images
// (what their matched features see in the model), the candidate score, the
// image flags and the reuse check.
#include <algorithm>

#include "marovane/features/detection/basic_image.h"
#include "marovane/features/base/log.h"
#include "marovane/sfm/scene/centered_feature.h"
#include "marovane/sfm/scene/pair_matrix.h"
#include "marovane/sfm/scene/sfm_model.h"
#include "marovane/sfm/config/sfm_params.h"

namespace marovane {

namespace {

// Length of an image's status table: 0 for a null image or one without locations, otherwise its
// count clamped to 0..kMaxModelFeatures. Allocation, filling and reading of the tables all take
// the length from here, which keeps the indices in range.
int StatusLength(const BasicImage* image) {
  return image && image->locations ? std::min<int>(std::max(image->count, 0), kMaxModelFeatures) : 0;
}

}  // namespace

// Pairs are looked up under the smaller image index first, so the arguments may come in either
// order.
ImagePair* SfmModel::PairOf(int a, int b) const {
  if (!pairs || a == b) return nullptr;
  return pairs->Get(std::min(a, b), std::max(a, b));
}

void SfmModel::GrowStatusLists() {
  const size_t n = static_cast<size_t>(ImageCount());
  if (imageFlag.size() < n) imageFlag.resize(n, 0);
  if (stats.imageStatus.size() < n) stats.imageStatus.resize(n, 0);
  if (stats.featureStatus.size() < n) stats.featureStatus.resize(n);
}

// Raises the status of image's features that inliers link to camera c: 1 if c's feature has no
// point yet, 2 for a point with two projections, 3 for three or more. Entries merge by maximum, so
// the order of cameras does not matter: a feature that met a five-projection point stays at 3 when
// another camera offers 2. Negative entries (conflict lists) and points with fewer than two
// projections change nothing.
void SfmModel::UpdateStatusFromPair(int c, int image, const ImagePair& pair, int32_t* status) {
  if (c < 0 || c >= static_cast<int>(featurePoint.size()) || !featurePoint[c]) return;
  // Row 0 of the inlier table belongs to the smaller image index: for c = 5 and image = 2 the
  // camera's features are in row 1.
  const int rowC = c < image ? 0 : 1, rowI = 1 - rowC;
  const int n = StatusLength(Image(image));
  const int m = pair.HeldInliers();
  for (int k = 0; k < m; ++k) {
    const int g = pair.inliers[rowC][k], h = pair.inliers[rowI][k];
    if (g < 0 || g >= featureCount[c] || h < 0 || h >= n) continue;
    const int v = featurePoint[c][g];
    if (v > 0 && v < static_cast<int>(points.size())) {
      const int p = points[v].projections;
      if (p > 1) status[h] = std::max(status[h], std::min(p, 3));
    } else if (v == 0) {
      status[h] = std::max(status[h], 1);
    }
  }
}

// Rebuilds one table from zero over the registered cameras, so statuses can also fall, which the
// merging in UpdateFeatureStatus cannot do.
void SfmModel::BuildFeatureStatus(int image) {
  const BasicImage* photo = Image(image);
  const int n = StatusLength(photo);
  // The emptiness test must come before GrowStatusLists, which would fill an empty list.
  if (stats.featureStatus.empty() || n == 0) return;
  GrowStatusLists();
  std::unique_ptr<int32_t[]>& table = stats.featureStatus[image];
  if (!table) table.reset(new int32_t[n]);
  std::fill_n(table.get(), n, 0);
  bool strong = false;
  const int e = params ? params->pairInlierMin : 15;
  for (int c : cameraList) {
    if (!HasCamera(c)) continue;
    const ImagePair* pair = PairOf(c, image);
    if (!pair || pair->UsableInliers(e) == 0) continue;
    UpdateStatusFromPair(c, image, *pair, table.get());
    strong |= pair->strongPair != 0;
  }
  stats.imageStatus[image] = strong ? 2 : 0;
}

void SfmModel::UpdateFeatureStatus(int c) {
  GrowStatusLists();
  const int e = params ? params->pairInlierMin : 15;
  for (int i = 0; i < ImageCount(); ++i) {
    if (i == c || HasCamera(i)) continue;
    const int n = StatusLength(Image(i));
    if (n == 0) continue;
    const ImagePair* pair = PairOf(c, i);
    if (!pair || pair->UsableInliers(e) == 0) continue;
    std::unique_ptr<int32_t[]>& table = stats.featureStatus[i];
    // The parentheses zero the new table; the merge by maximum reads the old values.
    if (!table) table.reset(new int32_t[n]());
    UpdateStatusFromPair(c, i, *pair, table.get());
    if (pair->strongPair) stats.imageStatus[i] = 2;
  }
}

void SfmModel::InitFeatureStatus() {
  if (!stats.imageStatus.empty()) return;
  stats.imageStatus.assign(ImageCount(), 0);
  stats.featureStatus.clear();
  stats.featureStatus.resize(ImageCount());
  for (int c : cameraList) UpdateFeatureStatus(c);
}

void SfmModel::FreeFeatureStatus() { stats.featureStatus.clear(); }

// Returns the unregistered image with the best score, or -1. Candidates need a name, a zero flag,
// a status table and, if required, a strong pair; allowShared also admits images held by one
// model. N counts the features by status 0 to 3. Both comparisons with the best are strict, so on
// equal scores the lower index stays.
int SfmModel::FindNextImageCandidates(int& bestCount, int& bestUnseen, int allowShared) {
  // Must run before GrowStatusLists, which would make imageStatus non-empty and turn this call
  // into a no-op.
  InitFeatureStatus();
  GrowStatusLists();
  const int threshold = params ? params->newCameraProjectionMin : 20;
  const bool needStrong = params ? params->strongPairCount != 0 : true;
  bestCount = 0;
  bestUnseen = 0;
  bool mode3 = false;
  double best = 0;
  int chosen = -1;
  for (int i = 0; i < ImageCount(); ++i) {
    const BasicImage* photo = Image(i);
    if (!photo || HasCamera(i)) continue;
    const char c0 = photo->name()[0];
    if (c0 == '\0' || c0 == '?') continue;
    if (i < static_cast<int>(imageFlag.size()) && imageFlag[i] != 0) continue;
    const int used = imageModelCount && i < static_cast<int>(imageModelCount->size()) ? (*imageModelCount)[i] : 0;
    if (!(used == 0 || (allowShared && used == 1))) continue;
    const int32_t* table = stats.featureStatus[i].get();
    if (!table) continue;
    if (needStrong && stats.imageStatus[i] != 2) continue;
    int N[4] = {0, 0, 0, 0};
    const int n = StatusLength(photo);
    for (int f = 0; f < n; ++f) N[std::min(std::max(table[f], 0), 3)]++;
    // The first image with enough three-view points switches the rest of the loop to counting
    // those alone. Scores of the two modes are not comparable, so the earlier choice is dropped;
    // this image then passes the test below and replaces bestCount too.
    if (!mode3 && N[3] > threshold) {
      mode3 = true;
      best = 0;
      chosen = -1;
    }
    int count;
    double score;
    if (mode3) {
      count = N[3];
      // Unseen features count half, but add no more than count itself: N[3] = 30 with N[1] = 40
      // scores 7.5 + 20 = 27.5, and with N[1] = 100 it scores 7.5 + 30 = 37.5.
      score = 0.25 * N[3] + std::min<double>(N[3], 0.5 * N[1]);
    } else {
      count = N[3] + N[2];
      score = 0.25 * N[3] + N[2] + std::min<double>(count, 0.5 * N[1]);
    }
    if (score > best && count > threshold) {
      best = score;
      chosen = i;
      bestCount = count;
      bestUnseen = N[1];
    } else if (chosen == -1) {
      // While nothing qualifies, the largest count is reported so that the caller can tell how
      // close the images came.
      bestCount = std::max(bestCount, count);
    }
  }
  return chosen;
}

// Fills row k of both matrices with one 2D-3D match and returns the number of valid rows; the
// matrices may be higher than that. A feature matched in several cameras gives several rows. If
// memory runs out, the rows gathered so far are returned.
int SfmModel::CollectCorrespondences(int image, DoubleMatrix& points2D, DoubleMatrix& points3D) {
  const BasicImage* photo = Image(image);
  if (!photo || image < 0) return 0;
  const int e = params ? params->pairInlierMin : 15;
  const int imageFeatures = std::max(photo->count, 0);
  int n = 0;
  auto append = [&](int feature, const ModelPoint& point) {
    if (n >= points2D.height || n >= points3D.height || points2D.width != 2 || points3D.width != 3) {
      // Starts with 256 rows and then doubles: the 257th match asks for 512.
      const int rows = std::max(256, 2 * std::max(n, 1));
      const bool ok = points2D.width == 2 && points3D.width == 3 ? points2D.Grow(2, rows) && points3D.Grow(3, rows)
                                                                   : points2D.Allocate(2, rows) && points3D.Allocate(3, rows);
      if (!ok) return false;
    }
    GetCenteredFeature(*photo, feature, points2D[n]);
    points3D[n][0] = point.x;
    points3D[n][1] = point.y;
    points3D[n][2] = point.z;
    ++n;
    return true;
  };
  for (int c : cameraList) {
    if (c == image || c < 0 || c >= static_cast<int>(featurePoint.size()) || !featurePoint[c]) continue;
    const ImagePair* pair = PairOf(c, image);
    if (!pair || pair->UsableInliers(e) == 0) continue;
    const int rowC = c < image ? 0 : 1, rowI = 1 - rowC;
    const int m = pair->HeldInliers();
    for (int k = 0; k < m; ++k) {
      const int f = pair->inliers[rowC][k], feature = pair->inliers[rowI][k];
      if (feature < 0 || feature >= imageFeatures || f < 0 || f >= featureCount[c]) continue;
      const int v = featurePoint[c][f];
      if (v >= 1) {
        if (v < static_cast<int>(points.size()) && points[v].projections > 0 && !append(feature, points[v])) return n;
      } else if (const ConflictList* list = ConflictAt(-v)) {
        // A feature claimed by several points yields a row for each live one, leaving the choice
        // among them to the caller.
        for (int q = 0; q < list->count; ++q) {
          const int id = list->ids[q];
          if (id > 0 && id < static_cast<int>(points.size()) && points[id].projections > 0 &&
              !append(feature, points[id]))
            return n;
        }
      }
    }
  }
  return n;
}

// Gives failed images (flag 1) another chance if they have a usable pair with a camera in the
// list. Images flagged 255 stay excluded. The list is emptied afterwards.
void SfmModel::ClearFlagsOfMatchedImages(std::vector<int>& list) {
  imageFlag.resize(ImageCount(), 0);
  const int e = params ? params->pairInlierMin : 15;
  for (int n : list) {
    if (!HasCamera(n)) continue;
    for (int i = 0; i < ImageCount(); ++i) {
      if (i == n || HasCamera(i) || imageFlag[i] != 1) continue;
      const ImagePair* pair = PairOf(n, i);
      if (pair && pair->UsableInliers(e) != 0) imageFlag[i] = 0;
    }
  }
  list.clear();
}

void SfmModel::ResetImageFlags(int keepExcluded) {
  imageFlag.resize(ImageCount(), 0);
  for (uint8_t& flag : imageFlag) {
    if (!keepExcluded || flag != 255) flag = 0;
  }
}

// Returns 1 if the model's images are used too often over all models, and then excludes every
// image with a non-zero count, not just this model's. With n = 10 and a reuse limit of 10, a sum
// of 20 passes and 21 fails; below five cameras 3n is the tighter bound.
int SfmModel::CheckImageReuse(const std::vector<int32_t>& modelCounts) {
  const int64_t n = static_cast<int64_t>(cameraList.size());
  int64_t s = 0;
  for (int i : cameraList) {
    if (i >= 0 && i < static_cast<int>(modelCounts.size())) s += modelCounts[i];
  }
  const int reuseMax = params ? params->imageReuseMax : 10;
  if (s <= n + reuseMax && s <= 3 * n) return 0;
  LogPrintf("ERROR: reusing too many images : %d\r\n", static_cast<int>(s - n));
  imageFlag.resize(std::max<size_t>(imageFlag.size(), modelCounts.size()), 0);
  for (size_t i = 0; i < modelCounts.size(); ++i) {
    // 255 survives both ClearFlagsOfMatchedImages and ResetImageFlags(1).
    if (modelCounts[i] != 0) imageFlag[i] = 255;
  }
  return 1;
}

}  // namespace marovane
