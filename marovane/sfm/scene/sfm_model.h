// SfmModel: one sparse reconstruction: cameras by image index, points, the
// two-way index between image features and points (plain tables or compressed
// tracks), conflict lists and statistics. The workspace owns its models; a
// model only points at the workspace's images, pair matrix, model counts and
// parameters. Everything runs on the task thread (or the caller's thread
// without a window); edits that move or free what the renderer reads (point
// tables, point list, camera list) hold the viewer window's mutex, and the
// table growth also raises stats.busy so that the renderer skips the model.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "marovane/features/geometry/matrix2d.h"
#include "marovane/features/pairs/image_pair.h"
#include "marovane/sfm/estimators/geo_registration.h"
#include "marovane/sfm/estimators/ground_control_point.h"
#include "marovane/sfm/scene/compressed_track.h"
#include "marovane/sfm/scene/dense_point_list.h"
#include "marovane/sfm/scene/model_camera.h"
#include "marovane/sfm/scene/model_point.h"
#include "marovane/sfm/scene/model_stats.h"

namespace marovane {

class BasicImage;
class GLContext;
class TextReader;
class PairMatrix;  // the workspace's triangular matrix of pair records
struct SfmParams;

// What one bundle adjustment of a model does: fixedCount > 0 partial with
// that many leading cameras held, 0 full, -1 and -2 the extra full passes of
// the growth (they differ from 0 only in the statistics they feed).
// passMode 1 or 2 goes to the adjuster's pass mode (cameras or points only).
struct BundleRequest {
  int fixedCount = 0;
  int keepTwoViewPoints = 0;
  int passMode = 0;
};

// featurePoint entries: 0 free, p > 0 point p, -1 blocked, -c conflict list c.
constexpr int32_t kBlockedFeature = -1;
// The 16-bit point-to-feature entries limit the usable features per image.
constexpr int kMaxModelFeatures = 32767;

class SfmModel {
 public:
  DensePointList dense;
  ModelStats stats;
  GeoRegistration geo;
  int32_t pointSlots = 0;  // slots in use, slot 0 included: the next fresh id
  int32_t projectionCount = 0;
  int32_t pointCapacity = 0;  // length of points, every pointFeature table and tracks
  std::vector<ModelCamera> cameras;   // by image index; valid for images in cameraList
  std::vector<int32_t> featureCount;  // per image, as registered (at most 32767)
  std::vector<ModelPoint> points;     // by point id
  std::vector<int32_t> cameraList;    // image indices in the order they were added
  std::vector<uint8_t> imageFlag;     // 0 may be tried, 1 failed or removed, 255 excluded
  double pointBox[6] = {};            // min x, max x, min y, max y, min z, max z
  double center[3] = {};
  double viewBox[6] = {};
  double extent = 0;
  double displayScale = 1.0;
  float scratchPosition[2] = {};  // last centred position of a reprojection test
  std::vector<BasicImage*>* images = nullptr;
  PairMatrix* pairs = nullptr;
  std::vector<int32_t>* imageModelCount = nullptr;
  SfmParams* params = nullptr;
  std::string sourceName;  // file name of the model file it was read from
  std::vector<std::unique_ptr<int32_t[]>> featurePoint;  // per image, featureCount entries
  std::vector<std::unique_ptr<int16_t[]>> pointFeature;  // per image, pointCapacity entries
  int32_t compressed = 0;
  std::vector<CompressedTrack> tracks;  // per point slot, compressed indexing only
  std::vector<int32_t> freePoints;
  std::vector<int32_t> freeConflicts;
  std::vector<ConflictList> conflicts;  // ids 0 and 1 are never handed out
  // What the viewer marks and picks; Reset clears them.
  std::vector<std::array<double, 3>> markedPoints;
  int32_t pickedCameras[2] = {-1, -1};  // best and second image of the last pick
  double referencePoint[3] = {};        // kept equal to center by ComputeExtent

  SfmModel(std::vector<BasicImage*>* images, PairMatrix* pairs, std::vector<int32_t>* imageModelCount,
           SfmParams* params);
  ~SfmModel();
  SfmModel(const SfmModel&) = delete;
  SfmModel& operator=(const SfmModel&) = delete;

  // Empties the model and fixes its indexing mode; needed before first use.
  void Reset();
  // Frees every index table and chooses the indexing mode again.
  void FreeIndexArrays();

  // Cameras.
  void AddCamera(int image, bool withoutTables);
  void RemoveCamera(int image);
  void ReleaseCameraTables(int image);
  void RemoveCamerasFrom(int image);
  bool HasCamera(int image) const;
  int BuildCameraIndexMap(std::vector<int>& map) const;
  void EnsureIndexTables(int image);

  // Points.
  int NewPoint();
  void AddNewTrack(int imageCount, int newCapacity);
  void RemovePoint(int p);
  void RemoveProjection(int v, int image);
  int IsPointSeenBy(int image, int p) const;
  int HasTwoViewsUpTo(int image, int p) const;

  // Conflict lists and feature claims.
  int AllocConflictList();
  void LinkFeature(int p, int image, int f);
  void SetFeaturePoint(int p, int image, int f);
  void ReleaseConflictList(int c, int keep);
  void ReleaseConflictList(int c, int keep1, int keep2);
  void ResolveConflictsFor(int p);
  int CheckFeatureUsable(int image, int f);
  void MarkConflicting(int v);
  int SamePoint(int image1, int f1, int image2, int f2) const;

  void ComputeExtent(bool robust);

  // PLY files (sfm/io): the points seen twice or more (denseFlag false) or
  // the dense points, in ASCII or binary; nothing to write is no failure.
  // The old file stays when the new one cannot be written (false, ERROR).
  bool SavePly(const std::string& path, bool denseFlag, bool binary) const;
  // Appends the file's vertices to the dense points; 1, or 0 when it is no
  // usable PLY (nothing changed).
  int LoadPly(const std::string& path);
  // NVM (sfm/io): appends this model's block, image names relative to the
  // folder of the absolute nvmPath. ReadNvmPoints reads the point block of
  // the cameras just added; cameraValid (one flag per block camera) may be
  // null. Returns the file's point count, 0 when there is none or it cannot be.
  void WriteNvmBlock(std::string& out, const std::string& nvmPath) const;
  int ReadNvmPoints(TextReader& in, std::vector<int>* cameraValid, int minimumExtra);

  // Dense stereo (sfm/dense). ExportForDense writes the folder of model
  // number for the dense tools: mode 2 the CMP-MVS layout, any other the
  // CMVS/PMVS layout; 1 when everything was written. RunCmvsPmvs runs the
  // tools on that folder and loads their points (runMode 1: only the
  // clustering and the option files); 1 when the model holds dense points.
  int ExportForDense(const std::string& outputPath, int modelNumber, int mode);
  int RunCmvsPmvs(const std::string& outputPath, int modelNumber, int runMode);
  // Display sizes of the dense points from firstNew on, from the patch file.
  void LoadPatchSizes(const std::string& patchPath, int firstNew);
  void DeleteSelectedDensePoints();

  // Geo-registration (sfm/geo): X' = s R X + t on cameras, points, dense
  // points and registration pairs; returns 1.
  int ApplySimilarity(double s, const double* R, const double* t);
  void ApplyGeoRegistration();
  // GPS pairs from a "name lat lng [alt]" list, or from the photos' EXIF
  // when listPath is null; returns the new registration state.
  int EstimateGpsRegistration(const char* listPath);
  int OrientUpright();
  void RotateAboutX(int degrees);

  // Bundler files (sfm_model_bundler.cpp). SaveBundler writes the
  // registered cameras and the points of two or more projections, a
  // compressed model's measurements from its tracks ("ERROR: " and false
  // when the file can't be written; the dense folder's bundle.rd.out has a
  // writer of its own, see sfm/dense/dense_export.cpp). ReadBundlerFile reads the
  // point count, the cameras (cameraCount of them, read after the header)
  // and the points into a compressed-track model whose images exist; 0 when
  // no point count is read.
  bool SaveBundler(const char* path) const;
  int ReadBundlerFile(std::istream& in, bool v05, int cameraCount);
  // Logs the per-image projection counts of a track file; the model stays.
  void ReportTrackFile(const char* path) const;
  // Rebuilds geo's pairs from the control points (sfm_model_gcp.cpp): at
  // least six points, shared ones seen by two or more of its cameras.
  void CollectGcpPairs(const std::vector<GroundControlPoint>& gcps);

  // Reports and counts (sfm_model_reports.cpp).
  void PrintTrackCounters() const;
  void PrintInfo(bool perCamera) const;
  // Radial displacement in pixels at half the larger side of the image.
  int CornerDistortion(int image) const;
  void PrintDistortion(int image) const;
  void PrintMatlab() const;
  int TrackMemoryMB() const;
  int CountPoints(int minProjections) const;
  int CountImageProjections(int image) const;
  int CountImagePoints(int image) const;
  int CountSharedPoints(int a, int b, int limit) const;
  // The normalised sum of the unit vectors from p to its cameras; returns
  // their number.
  int MeanViewDirection(int p, double* out) const;

  // Track building (sfm_model_tracks.cpp). Positions are centred feature
  // positions; thresholds squared pixels.
  void TriangulateNewImage(int k, int mode, int allowNew);
  ImagePair* ExtendTracksForPair(int a, int b, int checkSame, int allowNew);
  void AddPairInliers(int i1, int f1, int i2, int f2, int allowNew);
  int CreatePointFromPair(int i1, int f1, int i2, int f2);
  void AddProjection(int p, int image, int f);
  int MergeTracks(int e1, int i1, int f1, int e2, int i2, int f2);
  int FindPointForFeature(int e, int image, int f, double threshold);
  void RefreshTrackPositions();
  void UpdatePointColors(int all);

  // Filters (sfm_model_filters.cpp).
  // positions: one row (x, y, z) per adjusted point, in point order.
  void UpdatePointsAfterBundle(int firstFree, const std::vector<uint8_t>& skip, int minProjections,
                               const DoubleMatrix& positions);
  int RemoveConflictingPoints();
  void FilterPoints(int clearMarks);
  void RemoveLargeErrorPoints();
  void RemoveBadPoints(int maxProjections);
  void RemoveUnstablePoints();
  void ClearPointMarks();
  void FindBadCameras(std::vector<int>& out);
  void RemoveBadCameras();
  void CheckFocalLengths();
  void ApplyFixedFocal();
  // F (9 floats, row-major) with x_j^T F x_i = 0 for pixel positions.
  int FundamentalFromCameras(int i, int j, float* F) const;
  int SimilarityFromCommonPoints(int i, int j, double* S) const;
  void PrintTrackLengthHistogram() const;

  // Next image and 2D-3D correspondences (sfm_model_next_image.cpp).
  void BuildFeatureStatus(int image);
  void UpdateFeatureStatus(int c);
  void InitFeatureStatus();
  void FreeFeatureStatus();
  int FindNextImageCandidates(int& bestCount, int& bestUnseen, int allowShared);
  // Rows of points2D (n x 2) and points3D (n x 3); both grow by doubling.
  int CollectCorrespondences(int image, DoubleMatrix& points2D, DoubleMatrix& points3D);
  void ClearFlagsOfMatchedImages(std::vector<int>& list);
  void ResetImageFlags(int keepExcluded);
  int CheckImageReuse(const std::vector<int32_t>& modelCounts);

  // Two-view start (sfm_model_init.cpp).
  int InitializeFromPair(int first, int second, int skipAngleTest);
  void NormalizeScale();

  // Bundle adjustment through the adjuster library (sfm_model_bundle.cpp);
  // reconstruction thread only. 1 when it ran.
  int BundleAdjust(BundleRequest request);
  void SelectPartialBundle(int& fixedCount, int& observations, int& points, int& firstSent,
                           std::vector<uint8_t>& skip);
  int OrderCamerasForPartialBundle(int exclude, int minProjections, int maxScore);

  // The pair record of two images (either order), or null.
  ImagePair* PairOf(int a, int b) const;
  // Grows imageFlag and the per-image status lists to the image count.
  void GrowStatusLists();

  // The featurePoint entry of feature f in image, or 0 without a table.
  int32_t FeatureEntry(int image, int f) const;
  int ImageCount() const { return images ? static_cast<int>(images->size()) : 0; }
  BasicImage* Image(int index) const;

 private:
  GLContext* ViewerContext() const;
  void GrowImageLists(int count);
  bool HasFeatureTable(int image, int f) const;
  // The claimant list c, or null for 0, 1 and ids out of range.
  ConflictList* ConflictAt(int c);
  const ConflictList* ConflictAt(int c) const;
  void ReleaseConflictKeeping(int c, int keep1, int keep2);
  void ReplaceCapacity(int imageCount, int newCapacity);
  void UpdateStatusFromPair(int c, int image, const ImagePair& pair, int32_t* status);
};

// Acceptance tests of a freshly triangulated point (centred positions).
int AcceptNewPoint(const SfmParams& params, const ModelCamera& camera1, const ModelCamera& camera2,
                   const double* position1, const double* position2, const double* X);
int AngleWideEnough(const SfmParams& params, const ModelCamera& camera1, const ModelCamera& camera2,
                    const double* X);

// Refines one camera's pose and focal length on its correspondences (n x 2
// centred image points, n x 3 world points; mask null = all) with the
// adjuster; the number of observations used when accepted (camera changed),
// else 0 (camera unchanged).
int RefinePoseWithBundle(ModelCamera& camera, const double* imagePoints, const double* worldPoints, int n,
                         const unsigned char* mask, double maxError, int withDistortion);

}  // namespace marovane
