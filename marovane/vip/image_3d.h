// Image3D: a photograph that knows where its pixels are in space: a
// calibrated camera, a grid of depths and 3-D points over the photo, an
// optional textured mesh, its planes and plane groups (one rectified image
// each) and its viewpoint-invariant patches (VIPs). The image owns its grids,
// mesh and the group images from index 1. Loading and computation run on one
// thread at a time (the task thread, the collection browser or an export's
// caller); every change the renderer sees is made under the owner window's
// mutex. Its drawing lives in the viewer (marovane/viewer/research_drawing.h).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "marovane/features/detection/basic_image.h"
#include "marovane/features/geometry/matrix2d.h"
#include "marovane/sfm/scene/model_camera.h"

namespace marovane {

// A plane of the scene with an in-plane frame (u, v, normal) and a
// rectangular extent in plane coordinates; stored byte for byte in .vip files.
struct Plane3D {
  float colour[3];
  uint8_t reserved0[4] = {};
  double u[3] = {}, v[3] = {}, normal[3] = {};
  double minU = 0, maxU = 0, minV = 0, maxV = 0;
  double origin[3] = {};
  // -(origin . u), -(origin . v), -(origin . normal): offsetN is the d of
  // normal . X + d = 0.
  double offsetU = 0, offsetV = 0, offsetN = 0;
  int32_t support = 0;
  uint8_t reserved1[4] = {};

  // A random display colour, each channel (Rand15() % 200 + 56) / 256.
  Plane3D();
  // Moves the origin to the centre of the extent, which becomes symmetric;
  // the offsets are left to the caller (UpdateOffsets).
  void CentreExtent();
  void UpdateOffsets();
  // Whether X's plane coordinates lie within the extent shrunk by margin
  // (bounds inclusive).
  bool Contains(const float* X, float margin) const;
  // X becomes X - origin, uv its plane coordinates.
  void ToPlaneCoords(float* X, double* uv) const;
};
static_assert(sizeof(Plane3D) == 176, "the .vip file record");

// One viewpoint-invariant patch; stored byte for byte in .vip files.
struct VIPRecord {
  float position[3];
  float axis[3];
  float secondAxis[3];
  float normal[3];
  float size;
  float keypoint[5];  // x, y, colour, scale, orientation in its group image
  int32_t plane;
};
static_assert(sizeof(VIPRecord) == 76, "the .vip file record");

double PointDistance2D(const double* a, const double* b);
// The plane (a, b, c, d) through three points; (0, 0, 0, 0) for collinear ones.
void PlaneFromPoints(const float* A, const float* B, const float* C, double* plane);

// A fresh set of an image's four grids, made and filled before it replaces
// the image's own (Image3D::AdoptGrids).
struct DepthGrids {
  FloatMatrix depth, points;  // points: 3 floats a cell
  IntMatrix labels, mask;     // zeroed
  float maxDepth = 0, minDepth = 0;
  // With fill, no cell has depth (depth 0, points Image3D::kNoPoint);
  // otherwise depth and points are left for the caller. False when too large.
  bool Allocate(int width, int height, bool fill);
};

class Image3D;
// Releases an image's depth texture and mesh display list (the ids it holds
// are non-zero) with the owner's context current; set by the viewer.
extern void (*ReleaseImage3DHook)(Image3D* image);

class Image3D : public BasicImage {
 public:
  using BasicImage::BasicImage;
  // The engine's and the browser's images: full features, pixels kept.
  explicit Image3D(GLContext* owner) : BasicImage(owner, true, true) {}
  ~Image3D() override;
  Image3D(const Image3D&) = delete;
  Image3D& operator=(const Image3D&) = delete;

  // Clears the photograph and its depth, plane and VIP data; the group
  // images become the photograph alone. GL ids stay.
  void Reset();
  // Forgets the GL ids of the group images (from 1) and its own.
  void ResetGLIds();
  // Whether a photograph is loaded (a name that is not empty and no '?').
  bool IsPhotoLoaded() const { return name()[0] != '\0' && name()[0] != '?'; }

  void OpenTexture(const char* path);
  // Loads the photo named by texturePath with its features; true when that
  // photo (not an earlier one) is loaded afterwards.
  bool LoadTextureAndFeatures();

  // Moves the camera with a translation v of the scene.
  void TranslateCamera(const double* v);
  // Moves points with depth, the mesh, VIPs, planes and group frames by v.
  void Translate(const float* v);
  // Moves the image so that its bounding box is centred at the origin.
  void Recentre();
  // box: min x, max x, min y, max y, min z, max z, widened in place.
  void ExtendBoundingBox(float* box) const;
  // range (min, max) of the mesh vertices along direction, widened in place.
  void ExtendVertexRange(const double* direction, float* range) const;
  // Row-major K for the given photo of the same scene.
  void GetTextureCalibration(const BasicImage& photo, double* K) const;
  // The features whose grid cell has depth: their points (x, y, z each) and
  // 128-byte descriptors, aligned; both lists are cleared first.
  void GetSiftFeatures3D(std::vector<double>& points, std::vector<uint8_t>& descriptors);
  void GetMserFeatures3D(std::vector<double>& points, std::vector<uint8_t>& descriptors);

  // Depth-model files (depth_model_files.cpp). LoadDepthModel returns (and
  // has_depth holds) whether the whole model was loaded.
  bool LoadDepthModel(const char* path, bool vipOnly, bool recentre);
  bool LoadCameraFile(const char* path, const double* K);
  bool LoadDepthFile(const char* path);
  void ReportGroundTruth();

  // The textured mesh (vrml_mesh.cpp). folder: where the texture named in
  // the file lies. True when the whole mesh was read.
  bool ReadVrml(std::istream& stream, const std::string& folder, bool withTexture,
                const std::string& source = "VRML text");
  bool LoadVrmlFile(const char* path, bool withTexture, const std::string& folder);
  void DetectTextureBorder();
  void RasterizeMeshMask();
  void RasterizeMeshDepth();
  void CalibrateFromMesh();
  // Texture pixel position of texture coordinate i.
  void TexturePixel(int i, double* xy) const;
  // Puts the grids (swapped out) and their step in place, under the owner's mutex.
  void AdoptGrids(DepthGrids& grids, int step);

  // Plane rectification (plane_rectification.cpp). RectifyPlane returns a new
  // image owned by the caller, or null (with a warning) when the plane gives
  // no usable image.
  BasicImage* RectifyPlane(const Plane3D& plane, double* resolution, int detect);
  // Fills rgb (3 bytes a pixel) and mask (1 where four photo pixels were
  // interpolated); false when the photo has no pixels.
  bool RenderPlaneImage(const Plane3D& plane, int width, int height, double resolution, uint8_t* rgb,
                        uint8_t* mask);

  // VIP extraction (vip_extraction.cpp). mode 0 reuses the .vip file when
  // it can be read, 1 computes with plane detection, -1 computes on the
  // planes present.
  void ComputeVIPs(int mode);
  void ComputePlaneGuidedVIPs();
  int GroupPlanes();
  void SplitPlaneGroups();
  // threshold 0: the depth range over 150.
  void LabelPixelsByPlane(float threshold);
  // Plane index + 1 that wins the vote around cell (column, row), or 0;
  // histogram is resized to the number of planes + 1.
  int VotePlaneLabel(int column, int row, double radius, std::vector<int>& histogram) const;
  int FindPlaneAtPixel(double x, double y, int group) const;
  void ComputeFrontalVIPs();
  // Takes image (may be null) as group image g.
  void ComputeGroupVIPs(int group, BasicImage* image, double resolution);
  void SortVIPsBySize();
  // After a .vip file was read: the group images from 1 rendered again
  // without detection, keypoints brought to the vIp3 convention.
  void RebuildGroupImages();

  // VIP files (vip_files.cpp): <base path>.vip and <base path>.vd.
  std::string VipFilePath() const { return path + ".vip"; }
  std::string DescriptorFilePath() const { return path + ".vd"; }
  bool SaveVIPFile(bool force);
  // False, the image unchanged, when the pair is missing or refused.
  bool LoadVIPFile();
  bool SaveDescriptorFile();
  // Converts the keypoints between the vIp2 (a = 1: to vIp3) and vIp3 (a = 0)
  // conventions when a equals keypointsVip2; every VIP or, when one has no
  // group image to take the height from, none (the flag then stays).
  void FlipKeypointConvention(int a);
  void ProjectVIPToKeypoint(const VIPRecord& vip, float* row) const;
  void ExtractVIPs(const char* photo, const char* depth, const char* camera, const double* K, int mode);
  void ExportVIPsAsSift(BasicImage* target);

  int32_t excluded = 0;
  int32_t vipMagic = 0;
  int32_t modelLoaded = 0;
  std::atomic<int32_t> geometryChanged{0};
  int32_t planeGuided = 0;
  std::string texturePath;
  std::vector<int32_t> meshIndices;
  std::vector<std::array<float, 2>> meshTexCoords;  // (u, 1 - v)
  std::vector<std::array<float, 3>> meshVertices;
  unsigned displayList = 0;
  int32_t gridStep = 1;
  float texOffset = 0.5f;
  float texBorder = 0;
  ModelCamera camera = InitialCamera();
  FloatMatrix pointGrid;  // 3 floats a cell
  FloatMatrix depthGrid;  // 0 = no depth
  IntMatrix maskGrid;     // 2 mesh, 1 plane, 0 neither
  float maxDepth = 1.0f;
  float minDepth = 0;
  std::vector<Plane3D> planes;
  IntMatrix labelGrid;
  int32_t groupCount = 0;
  std::vector<int32_t> planeGroup;
  int32_t hasFrontalGroup = 0;
  int32_t keypointsVip2 = 0;
  std::vector<Plane3D> groupFrames;
  // One image per plane group: entry 0 is this photograph, the rectified
  // ones after it are owned (null until made).
  std::vector<BasicImage*> groupImages;
  std::vector<VIPRecord> vips;
  std::vector<uint8_t> descriptors;
  unsigned depthTexture = 0;
  float gain = 1.0f;
  int32_t depthTextureWidth = 0, depthTextureHeight = 0;
  float origin[3] = {0, 0, 0};

  bool has_depth = false;
  // The scale the camera frustum was last drawn under; the viewer places
  // text in the camera's frame (camera.poseMatrix) with it.
  double model_scale[3] = {1, 1, 1};

  // Cells with depth hold their point; the others this value in all three.
  static constexpr float kNoPoint = 3.4028235e38f;

 private:
  static ModelCamera InitialCamera();
  // Resizes groupImages to count entries (at least 1), entry 0 this, new
  // ones null; images leaving the list are deleted.
  void ResizeGroupImages(size_t count);
  // Puts image at entry g (the list grown when needed) under the owner's
  // lock; the image it replaces is deleted.
  void SetGroupImage(size_t g, BasicImage* image);
  // Empties the VIPs and their descriptors before a computation; the new
  // keypoints follow the vIp3 convention.
  void ClearVIPs();
  // Frontal VIPs, then every other group rectified, searched and lifted.
  void ExtractGroupVIPs();
  bool PhotoIs(const std::string& file) const;
};

}  // namespace marovane
