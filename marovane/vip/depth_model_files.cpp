// The calibration, camera, depth and ground-truth files of a depth-carrying
// photograph and the naming rules that find them beside it. Every reader
// checks the whole file before the image changes, so a refused file leaves
// the image as it was.
#include "marovane/vip/depth_model_files.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "marovane/features/base/file_stream.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/path_utils.h"
#include "marovane/features/geometry/linear_algebra.h"
#include "marovane/sfm/io/number_text.h"
#include "marovane/vip/image_3d.h"
#include "marovane/vip/row_threads.h"
#include "platform/file_system.h"

namespace marovane {

namespace {

// The depths are read straight into floats without swapping bytes, so a big-endian build stops
// here instead of loading wrong values.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "depth files hold little-endian floats");

// n finite numbers from the reader; false when fewer could be read.
bool ReadNumbers(TextReader& reader, int n, double* out) {
  // On failure the first entries of out may already be overwritten, which is why the callers read
  // into local arrays.
  for (int k = 0; k < n; ++k) {
    if (!reader.Double(&out[k]) || !std::isfinite(out[k])) return false;
  }
  return true;
}

// The points seen at given depths along the viewing direction, one pixel
// row at a time: X = C + d r / (r . z) with r = M^-1 (x, y, 1), M the left
// block of P. The same points as ModelCamera::BackProjectAtDepth, without
// intersecting three planes per cell.
class DepthRays {
 public:
  // Keeps a reference: the camera must outlive this object and stay unchanged, since the inverse
  // is computed just once, here.
  explicit DepthRays(const ModelCamera& camera) : camera_(camera) {
    double M[9];
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) M[3 * r + k] = camera.P[4 * r + k];
    invertible_ = InvertMatrix3x3(M, inverse_) == 1;
  }

  void Point(double x, double y, double depth, float* out) const {
    // A singular M has no inverse, so the slower plane intersection serves for each point instead.
    if (!invertible_) {
      const double xy[2] = {x, y};
      camera_.BackProjectAtDepth(depth, xy, out);
      return;
    }
    double ray[3];
    for (int k = 0; k < 3; ++k) ray[k] = inverse_[3 * k] * x + inverse_[3 * k + 1] * y + inverse_[3 * k + 2];
    const double along = ray[0] * camera_.R[6] + ray[1] * camera_.R[7] + ray[2] * camera_.R[8];
    // Dividing by the ray's share along the viewing direction makes depth count along that
    // direction and not along the ray. With the direction (0, 0, 1), the ray (0.5, 0, 1) and depth
    // 4, s is 4 and the point lies at C + (2, 0, 4).
    const double s = depth / along;
    for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(camera_.C[k] + s * ray[k]);
  }

 private:
  const ModelCamera& camera_;
  double inverse_[9];
  bool invertible_ = false;
};

}  // namespace

bool LoadCalibrationFile(const char* path, double* K) {
  if (!path || !path[0]) return false;
  TextReader reader;
  if (!reader.LoadFile(path)) return false;
  double v[5];
  if (!ReadNumbers(reader, 5, v)) {
    LogPrintf("ERROR: calibration file %s: fewer than five numbers\r\n", path);
    return false;
  }
  // Without this, a remark behind the fifth number would be where the scale is looked for. The
  // five numbers themselves may span several lines.
  reader.SkipLine();
  double scale = 1;
  // A missing, unreadable or non-finite scale counts as 1, so a second line with a word in it does
  // not refuse the file.
  if (!reader.Double(&scale) || !std::isfinite(scale)) scale = 1;
  // The file's order goes to entries 0, 1, 2, 4 and 5. The last row stays 0 0 1: scaling it too
  // would cancel the scale.
  const double k[9] = {v[0] * scale, v[1] * scale, v[2] * scale, 0, v[3] * scale, v[4] * scale, 0, 0, 1};
  // Finite numbers can still scale to an infinite K.
  for (double x : k) {
    if (!std::isfinite(x)) {
      LogPrintf("ERROR: calibration file %s: the scaled matrix is not finite\r\n", path);
      return false;
    }
  }
  std::memcpy(K, k, sizeof(k));
  return true;
}

bool Image3D::LoadCameraFile(const char* path, const double* K) {
  TextReader reader;
  if (!path || !reader.LoadFile(path)) return false;
  double Rt[12];
  if (!ReadNumbers(reader, 12, Rt)) {
    LogPrintf("ERROR: camera file %s: fewer than twelve numbers\r\n", path);
    return false;
  }
  // Works on a copy, so a matrix refused below never reaches the image.
  ModelCamera fresh = camera;
  fresh.SetFromKRt(K, Rt);
  // Finite inputs can still overflow in the product with K: 100 times 1e308 is infinite.
  for (double x : fresh.P) {
    if (!std::isfinite(x)) {
      LogPrintf("ERROR: camera file %s: the projection matrix is not finite\r\n", path);
      return false;
    }
  }
  ScopedGLMutex lock(glContext);
  camera = fresh;
  return true;
}

// Needs the photo and the camera loaded before: the photo's width gives the step, and the camera
// turns depths into points.
bool Image3D::LoadDepthFile(const char* path) {
  FileStream file = OpenFileStream(path, "rb");
  if (!file) return false;
  if (!platform::IsPlainFile(file.get())) {
    LogPrintf("ERROR: depth file %s is a folder or no plain file\r\n", path);
    return false;
  }
  int W = 0, H = 0;
  if (!ReadDecimal(file.get(), &W) || !ReadDecimal(file.get(), &H)) {
    LogPrintf("ERROR: depth file %s: no grid size\r\n", path);
    return false;
  }
  // Only a line feed ends the header: a CR LF leaves the CR as the first data byte.
  const int next = std::fgetc(file.get());
  // Any other byte already belongs to the data and goes back into the stream.
  if (next != '\n' && next != EOF) std::ungetc(next, file.get());
  const int photoWidth = PhotoINFO::width;
  // A grid wider than the photo would make the step below 0 and put all cells of a row on one
  // pixel.
  if (W < 1 || H < 1 || W > photoWidth) {
    LogPrintf("ERROR: depth file %s: grid %dx%d refused for a photo %d pixels wide\r\n", path, W, H, photoWidth);
    return false;
  }
  // In 64 bits, because 160 x 100000000 cells already overflow an int. Comparing with the bytes
  // left before allocating keeps a wrong header from asking for a huge grid.
  const int64_t cells = static_cast<int64_t>(W) * H;
  if (BytesLeft(file.get()) < cells * 4) {
    LogPrintf("ERROR: depth file %s: shorter than its %dx%d grid\r\n", path, W, H);
    return false;
  }
  DepthGrids grids;
  FloatMatrix& depth = grids.depth;
  FloatMatrix& points = grids.points;
  if (!grids.Allocate(W, H, false) ||
      std::fread(depth.data, 4, static_cast<size_t>(cells), file.get()) != static_cast<size_t>(cells)) {
    LogPrintf("ERROR: depth file %s: %dx%d grid not read\r\n", path, W, H);
    return false;
  }
  const int step = photoWidth / W;
  const DepthRays rays(camera);
  // One slot per row lets the threads work without a lock; 0 marks a row without depth.
  std::vector<float> rowMax(H, 0), rowMin(H, 0);
  ForRows(H, W, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      float* d = depth[i];
      float* p = points[i];
      float maxD = 0, minD = 0;
      for (int j = 0; j < W; ++j) {
        // NaN and infinity become 0, so later code has one value to test for a missing depth.
        if (!std::isfinite(d[j])) d[j] = 0;
        if (d[j] == 0) {
          p[3 * j] = p[3 * j + 1] = p[3 * j + 2] = kNoPoint;
          continue;
        }
        maxD = std::max(maxD, d[j]);
        // 0 means "none yet" and cannot enter the minimum, or it would always win.
        minD = minD == 0 ? d[j] : std::min(minD, d[j]);
        rays.Point(static_cast<double>(j) * step, static_cast<double>(i) * step, d[j], p + 3 * j);
      }
      rowMax[i] = maxD;
      rowMin[i] = minD;
    }
  });
  for (int i = 0; i < H; ++i) {
    grids.maxDepth = std::max(grids.maxDepth, rowMax[i]);
    if (rowMin[i] != 0) grids.minDepth = grids.minDepth == 0 ? rowMin[i] : std::min(grids.minDepth, rowMin[i]);
  }
  // Taken after the long computation, so the lock covers just the hand-over of the finished grids
  // and the texture settings that go with them.
  ScopedGLMutex lock(glContext);
  texOffset = 0.5f;
  texBorder = 0;
  AdoptGrids(grids, step);
  return true;
}

// The order is fixed: the camera file needs K, and the depth file needs the photo's width and the
// camera. Both loaded flags are cleared first and set at the very end, so a failure on the way
// leaves them off, while a photo already read stays.
bool Image3D::LoadDepthModel(const char* path, bool vipOnly, bool recentre) {
  modelLoaded = 0;
  has_depth = false;
  texturePath = path ? path : "";
  if (!LoadTextureAndFeatures()) {
    geometryChanged = 1;
    return false;
  }
  {
    ScopedGLMutex lock(glContext);
    origin[0] = origin[1] = origin[2] = 0;
    vips.clear();
    planes.clear();
    planeGroup.clear();
    groupFrames.clear();
  }
  std::string folder, name;
  marovane::SplitPath(path, &folder, &name, nullptr);
  double K[9];
  // The first 11 characters choose the naming rule, and the eight after them are the id:
  // "undistorted00000012" leads to camera00000012.txt. In either rule the first file that fails
  // ends the chain.
  if (name.compare(0, 11, "undistorted") != 0) {
    if (!LoadCalibrationFile((folder + "calibration.txt").c_str(), K) ||
        !LoadCameraFile((folder + name + ".camera.txt").c_str(), K) ||
        !LoadDepthFile((folder + name + ".depth.flt").c_str())) {
      return false;
    }
    // Comes before LoadVIPFile, so the shift in origin is known by the time the planes are read.
    if (!vipOnly && recentre) Recentre();
    if (LoadVIPFile() && !vipOnly) LabelPixelsByPlane(0);
  } else {
    const std::string id = name.substr(11, 8);
    if (!LoadCalibrationFile((folder + "../KMatrix.dat").c_str(), K) ||
        !LoadCameraFile((folder + "../model/camera" + id + ".txt").c_str(), K) ||
        !LoadDepthFile((folder + "../model/depth" + id + ".flt").c_str())) {
      return false;
    }
    if (!vipOnly) {
      // The result is not checked: a photo without a mesh still loads.
      LoadVrmlFile((folder + "../model/vrml" + id + ".wrl").c_str(), false, folder);
      RasterizeMeshMask();
      if (recentre) Recentre();
    }
    if (LoadVIPFile() && !vipOnly) LabelPixelsByPlane(0);
  }
  ResizeGroupImages(groupFrames.size());
  modelLoaded = 1;
  geometryChanged = 1;
  has_depth = true;
  return true;
}

void Image3D::ReportGroundTruth() {
  TextReader reader;
  double X[3];
  if (path.empty() || !reader.LoadFile(path + ".locx") || !ReadNumbers(reader, 3, X)) return;
  LogPrintf("Ground Truth Location [%.3f, %.3f, %.3f]\r\n", X[0], X[1], X[2]);
  // Subtracting origin takes the re-centring shift back out, so the camera is compared in the
  // coordinates of the file.
  LogPrintf("Offset from ground truth [%.3f, %.3f, %.3f]\r\n", camera.C[0] - origin[0] - X[0],
            camera.C[1] - origin[1] - X[1], camera.C[2] - origin[2] - X[2]);
}

}  // namespace marovane
