/*
 * Keeps the geometry of one photograph consistent while it is loaded, moved, cleared and queried.
 * New grids are built in a separate DepthGrids and swapped in by AdoptGrids under the owner's
 * mutex; adopting, translating and resetting set geometryChanged. The grid code shares one rule: a
 * depth of 0 means that the cell has no point, so its sentinel in the point grid must not be read
 * as a position. Group images leave their list under the mutex and are deleted after it is
 * released, with entry 0 being the photograph itself and not owned.
 */
#include "marovane/vip/image_3d.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "marovane/features/base/log.h"
#include "marovane/features/geometry/vector3.h"
#include "marovane/vip/row_threads.h"
#include "platform/file_system.h"
#include "platform/random.h"

namespace marovane {

// Null until something installs it; the destructor checks for that, so images can be destroyed in
// a program that draws nothing.
void (*ReleaseImage3DHook)(Image3D* image) = nullptr;

namespace {

float RandomChannel() { return static_cast<float>(platform::Rand15() % 200 + 56) / 256.0f; }

// Drops the ids without releasing the GL objects behind them.
void ForgetBasicGLIds(BasicImage& image) {
  image.fullTexture = image.thumbnailTexture = image.featureList = 0;
}

}  // namespace

Plane3D::Plane3D() : colour{RandomChannel(), RandomChannel(), RandomChannel()} {}

// Moves the origin by the extent's centre along u and v, so the rectangle still covers the same
// part of the scene. With minU 2 and maxU 6, the origin moves by 4 u and the extent becomes -2 to
// 2. All four bounds are read before the first is overwritten.
void Plane3D::CentreExtent() {
  const double cu = (minU + maxU) / 2, cv = (minV + maxV) / 2;
  const double hu = (maxU - minU) / 2, hv = (maxV - minV) / 2;
  for (int k = 0; k < 3; ++k) origin[k] += cu * u[k] + cv * v[k];
  minU = -hu;
  maxU = hu;
  minV = -hv;
  maxV = hv;
}

// Must follow every change of origin, u, v or normal, because the offsets are stored and not
// derived on use.
void Plane3D::UpdateOffsets() {
  offsetU = -Dot3(origin, u);
  offsetV = -Dot3(origin, v);
  offsetN = -Dot3(origin, normal);
}

// The distance along the normal is ignored, so a point far off the plane can still be inside. With
// an extent of -2 to 2 and margin 0.5, a coordinate of 1.5 passes and 1.6 does not; a margin above
// half the extent excludes every point.
bool Plane3D::Contains(const float* X, float margin) const {
  const double d[3] = {X[0] - origin[0], X[1] - origin[1], X[2] - origin[2]};
  const double a = Dot3(d, u), b = Dot3(d, v);
  return minU + margin <= a && a <= maxU - margin && minV + margin <= b && b <= maxV - margin;
}

// X is overwritten, so a second call on the same array subtracts the origin twice. uv is computed
// from the difference after its rounding to float.
void Plane3D::ToPlaneCoords(float* X, double* uv) const {
  for (int k = 0; k < 3; ++k) X[k] = static_cast<float>(X[k] - origin[k]);
  const double d[3] = {X[0], X[1], X[2]};
  uv[0] = Dot3(d, u);
  uv[1] = Dot3(d, v);
}

double PointDistance2D(const double* a, const double* b) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

// The normal is A x B + B x C + C x A, which equals (B - A) x (C - A). It is not normalised: its
// length is twice the triangle's area, so d is a distance only after division by it. For (0,0,1),
// (1,0,1), (0,1,1) the result is (0, 0, 1, -1).
void PlaneFromPoints(const float* A, const float* B, const float* C, double* plane) {
  const double ax = A[0], ay = A[1], az = A[2], bx = B[0], by = B[1], bz = B[2], cx = C[0], cy = C[1], cz = C[2];
  plane[0] = ay * bz - az * by + by * cz - bz * cy + az * cy - ay * cz;
  plane[1] = bx * az - ax * bz + bz * cx - bx * cz + ax * cz - az * cx;
  plane[2] = ax * by - bx * ay + bx * cy - by * cx + ay * cx - ax * cy;
  plane[3] = -(plane[0] * ax + plane[1] * ay + plane[2] * az);
}

// On failure some grids of this set may already be allocated, but the image's own are untouched
// because they are replaced only in AdoptGrids.
bool DepthGrids::Allocate(int width, int height, bool fill) {
  if (!labels.AllocateFilled(width, height, 0) || !mask.AllocateFilled(width, height, 0)) return false;
  if (fill) return depth.AllocateFilled(width, height, 0) && points.AllocateFilled(3 * width, height, Image3D::kNoPoint);
  return depth.Allocate(width, height) && points.Allocate(3 * width, height);
}

// All four grids, the depth range and the step change under one lock, so a renderer holding the
// mutex cannot see grids of different sizes together. The swap leaves the former grids in the
// caller's object, which then decides when they are freed.
void Image3D::AdoptGrids(DepthGrids& grids, int step) {
  ScopedGLMutex lock(glContext);
  std::swap(depthGrid, grids.depth);
  std::swap(pointGrid, grids.points);
  std::swap(labelGrid, grids.labels);
  std::swap(maskGrid, grids.mask);
  maxDepth = grids.maxDepth;
  minDepth = grids.minDepth;
  gridStep = step;
  geometryChanged = 1;
}

ModelCamera Image3D::InitialCamera() {
  ModelCamera camera;
  camera.initialFocal = camera.focal = 1500.0;
  camera.Reset();
  return camera;
}

// The context scope comes first because the release hook needs the owner's context current.
// Deletion starts at index 1, since entry 0 is this very object.
Image3D::~Image3D() {
  ScopedGLContext gl(glContext);
  if ((displayList || depthTexture) && ReleaseImage3DHook) ReleaseImage3DHook(this);
  for (size_t i = 1; i < groupImages.size(); ++i) delete groupImages[i];
  groupImages.clear();
}

// Entries past count are noted first, cut from the list under the lock and deleted only once the
// list no longer holds them. Shrinking 5 entries to 2 deletes entries 2 to 4.
void Image3D::ResizeGroupImages(size_t count) {
  if (count < 1) count = 1;
  std::vector<BasicImage*> leaving;
  for (size_t i = count; i < groupImages.size(); ++i) leaving.push_back(groupImages[i]);
  {
    ScopedGLMutex lock(glContext);
    groupImages.resize(count, nullptr);
    groupImages[0] = this;
  }
  for (BasicImage* image : leaving) delete image;
}

void Image3D::SetGroupImage(size_t g, BasicImage* image) {
  BasicImage* leaving = nullptr;
  {
    ScopedGLMutex lock(glContext);
    if (groupImages.size() <= g) groupImages.resize(g + 1, nullptr);
    if (groupImages.empty()) groupImages.push_back(this);
    groupImages[0] = this;
    if (g == 0) return;
    leaving = groupImages[g];
    groupImages[g] = image;
  }
  // Setting the image that is already in the entry must not delete it.
  if (leaving != image) delete leaving;
}

// The GL ids survive, so the destructor can still release their objects. The camera, grid step and
// depth range are not reset by this body either; the empty grids and has_depth tell that they
// describe nothing.
void Image3D::Reset() {
  BasicImage::Reset();
  std::vector<BasicImage*> leaving;
  {
    ScopedGLMutex lock(glContext);
    for (size_t i = 1; i < groupImages.size(); ++i) leaving.push_back(groupImages[i]);
    groupImages.assign(1, this);
    origin[0] = origin[1] = origin[2] = 0;
    vips.clear();
    descriptors.clear();
    planes.clear();
    planeGroup.clear();
    groupFrames.clear();
    labelGrid.Release();
    pointGrid.Release();
    depthGrid.Release();
    maskGrid.Release();
    meshIndices.clear();
    meshTexCoords.clear();
    meshVertices.clear();
    groupCount = 0;
    modelLoaded = 0;
    planeGuided = 0;
    has_depth = false;
    geometryChanged = 1;
  }
  for (BasicImage* image : leaving) delete image;
}

// Use it only when the GL objects are already gone: nothing is released here, and with both own
// ids at zero the destructor no longer calls the hook.
void Image3D::ResetGLIds() {
  for (size_t i = 1; i < groupImages.size(); ++i) {
    if (groupImages[i]) ForgetBasicGLIds(*groupImages[i]);
  }
  ForgetBasicGLIds(*this);
  depthTexture = 0;
  displayList = 0;
}

void Image3D::OpenTexture(const char* path) {
  texturePath = path ? path : "";
  LoadTextureAndFeatures();
}

bool Image3D::PhotoIs(const std::string& file) const {
  return IsPhotoLoaded() && GetFullPath() == platform::AbsolutePath(file);
}

bool Image3D::LoadTextureAndFeatures() {
  if (texturePath.empty()) return false;
  // A leading ".\" or "./" is no extension.
  std::string featurePath = texturePath;
  const size_t dot = featurePath.rfind('.');
  // "./photo" has its last dot at index 0 and becomes "./photo.sift", while "photo.jpg" becomes
  // "photo.sift".
  if (dot == std::string::npos || dot == 0) {
    featurePath += ".sift";
  } else {
    featurePath.replace(dot + 1, std::string::npos, "sift");
  }
  const std::string photo = texturePath;
  LoadImageAndFeatures(photo.c_str(), featurePath.c_str(), 24);
  // A failed load can leave an earlier photograph in place, so the loaded path is compared with
  // the requested one before features are computed.
  if (!PhotoIs(photo)) return false;
  if (count == 0) ComputeFeatures();
  texturePath = GetFullPath();
  return true;
}

// The scene's translation is negated before it reaches camera.Translate. To keep camera and scene
// aligned, call this with the same v as Translate, as Recentre does.
void Image3D::TranslateCamera(const double* v) {
  const double w[3] = {-v[0], -v[1], -v[2]};
  ScopedGLMutex lock(glContext);
  camera.Translate(w);
}

void Image3D::Translate(const float* v) {
  ScopedGLMutex lock(glContext);
  // The point grid must hold exactly three floats per depth cell, since one pair of indices
  // addresses both.
  if (!depthGrid.Empty() && pointGrid.height == depthGrid.height && pointGrid.width == 3 * depthGrid.width) {
    ForRows(depthGrid.height, depthGrid.width, [this, v](int begin, int end) {
      for (int i = begin; i < end; ++i) {
        const float* depth = depthGrid[i];
        float* point = pointGrid[i];
        for (int j = 0; j < depthGrid.width; ++j) {
          // Skipping empty cells keeps their kNoPoint value intact.
          if (depth[j] == 0) continue;
          for (int k = 0; k < 3; ++k) point[3 * j + k] += v[k];
        }
      }
    });
  }
  for (auto& vertex : meshVertices) {
    for (int k = 0; k < 3; ++k) vertex[k] += v[k];
  }
  // Accumulates the translations applied since the last Reset.
  for (int k = 0; k < 3; ++k) origin[k] += v[k];
  for (VIPRecord& vip : vips) {
    for (int k = 0; k < 3; ++k) vip.position[k] += v[k];
  }
  for (auto* list : {&planes, &groupFrames}) {
    for (Plane3D& plane : *list) {
      for (int k = 0; k < 3; ++k) plane.origin[k] += v[k];
      plane.UpdateOffsets();
    }
  }
  geometryChanged = 1;
}

void Image3D::ExtendBoundingBox(float* box) const {
  auto grow = [box](const float* p) {
    for (int k = 0; k < 3; ++k) {
      box[2 * k] = std::min(box[2 * k], p[k]);
      box[2 * k + 1] = std::max(box[2 * k + 1], p[k]);
    }
  };
  if (!meshVertices.empty()) {
    for (const auto& vertex : meshVertices) grow(vertex.data());
  } else if (!depthGrid.Empty() && pointGrid.height == depthGrid.height &&
             pointGrid.width == 3 * depthGrid.width) {
    // One box a row, then their union: the same box at any thread count.
    std::vector<std::array<float, 6>> rows(depthGrid.height);
    ForRows(depthGrid.height, depthGrid.width, [this, &rows](int begin, int end) {
      for (int i = begin; i < end; ++i) {
        std::array<float, 6>& row = rows[i];
        // The inverted box makes the first point set both bounds, and leaves minimum above maximum
        // in a row without depth, which the union below recognises.
        row = {kNoPoint, -kNoPoint, kNoPoint, -kNoPoint, kNoPoint, -kNoPoint};
        for (int j = 0; j < depthGrid.width; ++j) {
          if (depthGrid[i][j] == 0) continue;
          const float* p = pointGrid[i] + 3 * j;
          for (int k = 0; k < 3; ++k) {
            row[2 * k] = std::min(row[2 * k], p[k]);
            row[2 * k + 1] = std::max(row[2 * k + 1], p[k]);
          }
        }
      }
    });
    for (const auto& row : rows) {
      if (row[0] > row[1]) continue;  // a row without depth
      const float low[3] = {row[0], row[2], row[4]}, high[3] = {row[1], row[3], row[5]};
      grow(low);
      grow(high);
    }
  } else {
    const float centre[3] = {static_cast<float>(camera.C[0]), static_cast<float>(camera.C[1]),
                             static_cast<float>(camera.C[2])};
    grow(centre);
  }
}

// A box from 2 to 6 in x gives a shift of -4. If the grid exists but no cell has depth, the box
// stays inverted, its bounds cancel to 0 and nothing moves.
void Image3D::Recentre() {
  float box[6] = {kNoPoint, -kNoPoint, kNoPoint, -kNoPoint, kNoPoint, -kNoPoint};
  ExtendBoundingBox(box);
  float v[3];
  for (int k = 0; k < 3; ++k) v[k] = -(box[2 * k] + box[2 * k + 1]) / 2;
  Translate(v);
  const double w[3] = {v[0], v[1], v[2]};
  TranslateCamera(w);
}

// The caller sets the starting range, which stays as it was when there is no mesh. The direction
// is not normalised, so the range scales with its length.
void Image3D::ExtendVertexRange(const double* direction, float* range) const {
  for (const auto& vertex : meshVertices) {
    const float d = static_cast<float>(direction[0] * vertex[0] + direction[1] * vertex[1] + direction[2] * vertex[2]);
    range[0] = std::min(range[0], d);
    range[1] = std::max(range[1], d);
  }
}

void Image3D::GetTextureCalibration(const BasicImage& photo, double* K) const {
  if (std::strstr(photo.name(), "undistorted") && std::strstr(name(), "undistorted") && PhotoINFO::width > 0) {
    camera.GetK(K);
    // One factor from the widths scales both rows of K, which presumes equal aspect ratios. For a
    // 1000 pixel wide photo and a 2000 pixel wide image, s is 0.5 and a focal length of 1500
    // becomes 750.
    const double s = static_cast<double>(photo.PhotoINFO::width) / PhotoINFO::width;
    for (int k = 0; k < 6; ++k) K[k] *= s;
  } else {
    std::memset(K, 0, 9 * sizeof(double));
    K[0] = K[4] = photo.focalLength;
    K[2] = photo.PhotoINFO::width / 2.0;
    K[5] = photo.PhotoINFO::height / 2.0;
  }
  // Also clears any skew that came from the camera's own K.
  K[1] = K[3] = K[6] = K[7] = 0;
  K[8] = 1;
}

namespace {

// Appends the point and descriptor of every feature whose cell has depth;
// rows of the features count from the bottom edge when fromBottom is set.
int CollectFeatures3D(const Image3D& image, const FeatureData& features, bool fromBottom,
                      std::vector<double>& points, std::vector<uint8_t>& descriptors) {
  // Refuses feature sets whose matrices hold fewer rows than count, or whose descriptors are not
  // 128 bytes wide, because the loop below indexes them unchecked.
  if (features.count <= 0 || !features.locations || !features.descriptors ||
      features.descriptors->height < features.count || features.descriptors->width != 128 ||
      features.locations->height < features.count || image.gridStep < 1) {
    return 0;
  }
  const FloatMatrix& depth = image.depthGrid;
  const FloatMatrix& grid = image.pointGrid;
  if (depth.Empty() || grid.height != depth.height || grid.width != 3 * depth.width) return 0;
  const double step = image.gridStep;
  int kept = 0;
  for (int f = 0; f < features.count; ++f) {
    const float* row = (*features.locations)[f];
    const double y = fromBottom ? image.PhotoINFO::height - row[1] : row[1];
    // With a step of 4, a feature at x 10, y 7 falls in column 2, row 1. Counted from the bottom
    // of a photo 100 pixels high, the same row comes from a stored y of 93.
    const double r = std::floor(y / step), c = std::floor(row[0] / step);
    // Features beyond the last whole cell (or at the bottom edge) have no cell.
    if (!(r >= 0 && r < depth.height && c >= 0 && c < depth.width)) continue;
    const int i = static_cast<int>(r), j = static_cast<int>(c);
    if (depth[i][j] == 0) continue;
    for (int k = 0; k < 3; ++k) points.push_back(grid[i][3 * j + k]);
    const uint8_t* d = (*features.descriptors)[f];
    // Point and descriptor are appended together or not at all, so entry n of one list belongs to
    // entry n of the other.
    descriptors.insert(descriptors.end(), d, d + 128);
    ++kept;
  }
  return kept;
}

}  // namespace

void Image3D::GetSiftFeatures3D(std::vector<double>& points, std::vector<uint8_t>& descriptorList) {
  points.clear();
  descriptorList.clear();
  FeatureData features;
  GetSiftFeatures(features);
  const int kept = CollectFeatures3D(*this, features, false, points, descriptorList);
  LogPrintf("#SIFT3D:\t%d\r\n", kept);
}

void Image3D::GetMserFeatures3D(std::vector<double>& points, std::vector<uint8_t>& descriptorList) {
  points.clear();
  descriptorList.clear();
  // Region detection would replace the photo's SIFT features, which its VIPs
  // come from; only region features already held are used.
  if (count <= 0 || !locations || locations->width != 6) return;
  FeatureData features;
  GetMserFeatures(features);
  CollectFeatures3D(*this, features, true, points, descriptorList);
}

}  // namespace marovane
