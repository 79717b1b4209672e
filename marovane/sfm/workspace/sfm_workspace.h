// SfmWorkspace: the root of the reconstruction. It owns the parameters, the
// images (slot index = image index everywhere), the pair records in the
// triangular pair matrix (made on demand from the images' match files), the
// models (at least one at all times), the per-image model counts, the fixed
// calibration and the display switches the viewer reads. Models point at the
// workspace's images, pair matrix, counts and parameters without owning them.
//
// Threads: the GUI thread (browsing, deletions) and the single task thread
// (matching, reconstruction) use it in turn; it does not lock against itself.
// Edits the render thread reads (adding, clearing and deleting images, pair
// records and models) hold the attached window's mutex; without a window
// nothing is locked or posted. Images are reset or freed only after the
// record saver, which reads the images of queued pairs, has written
// everything.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marovane/features/detection/basic_image.h"
#include "marovane/features/base/gl_context.h"
#include "marovane/features/pairs/image_pair.h"
#include "marovane/sfm/estimators/ground_control_point.h"
#include "marovane/sfm/scene/model_camera.h"
#include "marovane/sfm/scene/pair_matrix.h"
#include "marovane/sfm/scene/scene_graph.h"
#include "marovane/sfm/io/nvm_file.h"
#include "marovane/sfm/scene/sfm_model.h"
#include "marovane/sfm/config/sfm_params.h"

namespace marovane {

// The viewer's display switches; the engine reads highlightMode and
// singleModelView only.
struct ViewOptions {
  int32_t showTriplePoints = 1;
  int32_t showRandomMatches = 0;
  int32_t twoViewTrackMode = 0;
  int32_t viewSwitch4 = 0;
  int32_t highlightMode = 1;  // 0 none, 1 highlight image, 2 highlight matcher
  int32_t texturedCameras = 1;
  int32_t viewSwitch7 = 0;
  int32_t singleModelView = 0;
  int32_t twoViewAlignment = 1;
  int32_t horizontalLayout = 0;
  int32_t axisArrow = 0;
  int32_t viewSwitch12 = -1;
  int32_t viewSwitch13 = 0;
  int32_t viewSwitch14 = 0;
  int32_t viewSwitch15 = 0;  // Clear sets it to 1
};

struct IndexPair {
  int32_t first = 0, second = 0;
};

class SfmWorkspace {
 public:
  static constexpr int kInitialMatrixSize = 100;
  static constexpr int kTextureCacheSize = 10;

  SfmParams params;
  ViewOptions viewOptions;
  std::vector<GroundControlPoint> gcps;
  double pickedImagePosition[2] = {};
  int32_t pickedControlPoint = -1;
  std::vector<std::unique_ptr<SfmModel>> models;
  std::vector<int32_t> imageModelCount;
  FixedCalibration fixedCalibration;
  // fx, cx, fy, cy of fixedCalibration: what images point at while it is in force.
  double fixedCalibrationValues[4] = {};
  SceneGraph sceneGraph;
  std::vector<int32_t> textureCache;  // most recently shown first
  GLContext* window = nullptr;        // not owned
  std::vector<BasicImage*> images;    // owned; slots 0 and 1 always exist
  PairMatrix pairMatrix;              // records owned by the workspace
  // Written under the window lock: the render thread draws them.
  IndexPair currentPair{0, 1};        // first < second, except the self pair
  int32_t currentImage = 0;
  int32_t loadingImage = -1;
  int32_t currentModel = 0;
  IndexPair initPair{-1, -1};
  // StartPoseBeaten's verdicts, each kept while its pair's geometry and the
  // run's seed stay as they were: the searches of a run ask again and again.
  struct StartVerdict {
    int32_t a = 0, b = 0, putativeCount = 0;
    PairGeometry geometry;
    uint32_t seed = 0;
    bool beaten = false;
    ThoroughPose better;  // the beating pose, when it has one
  };
  std::vector<StartVerdict> startVerdicts;
  int32_t pairMemoryMB = 0;
  // The folder relative names resolve against (a pair list's, an input
  // folder's), with its trailing separator; empty: the working directory.
  // The process's directory is never changed.
  std::string currentFolder;

  SfmWorkspace();
  ~SfmWorkspace();
  SfmWorkspace(const SfmWorkspace&) = delete;
  SfmWorkspace& operator=(const SfmWorkspace&) = delete;

  int AttachWindow(GLContext* context);
  void PostRefresh();
  void ForgetGLResources();

  // Pair records. GetPair (i, j) wants i <= j below the image count; any
  // other request gets the permanent pair (0, 1).
  ImagePair* GetPair(int i, int j);
  ImagePair* GetCurrentPair() { return GetPair(currentPair.first, currentPair.second); }
  ImagePair* PermanentPair() const { return pairMatrix.Get(0, 1); }
  // mask: per image, 0 skips images after index (null: none skipped).
  void LoadImagePairs(int index, int dropMissing, const std::vector<uint8_t>* mask);
  ImagePair* GetVirtualPair();
  // The current image's pair with itself (the diagonal cell).
  ImagePair* SelectSelfPair();

  // Images.
  int AddImage(const char* path, const char* featurePath, int flag);
  void ReplaceImage(int index, const char* path, const char* featurePath, int flag);
  void DeleteImage(int index, int whole, int model);
  // list: count indices, ending early at a negative entry (written -1 as done).
  void DeleteSelection(int whole, int* list, int count);
  void DeleteRegisteredImages();
  void DeleteUnregisteredImages();
  void FreeDescriptors();
  void Clear();
  void SetFixedCalibration(const char* text);

  // Models.
  SfmModel* CurrentModel() const { return models[currentModel].get(); }
  void DeleteModel(int index);
  void DeleteOneModel(int others);
  void DeleteAllModels();
  void DeleteSmallModels();
  void RecountImageModels();
  void ResetModelImageMarks();

  // Browsing and views.
  void NextImage();
  void PrevImage();
  void SetInitializationPair();
  void ListDisplayImages(std::vector<BasicImage*>& out) const;
  void ListMatchedImages(std::vector<int>& out) const;
  bool GetCurrentDistortion(double* k) const;
  bool GetCurrentViewRotation(double* r) const;
  void PrintCurrentImageInfo() const;
  void UpdateTextureCache();

  // Browsing and housekeeping (workspace_browsing.cpp).
  int NextPair();
  int PrevPair();
  void NextModel();
  void PrevModel();
  void SelectBestPartner();
  void SetCurrentImage(int a);
  void ResetPairModelMarks();
  void SetUniformColor(int imagesToo, const uint8_t* rgb);
  int CountImages() const;
  int CountRegisteredImages() const;
  int CountExclusiveImages(const SfmModel& model) const;
  int FindImageByName(const char* name) const;
  int FindImageBySubstring(const char* text) const;
  int FindImageByFileTitle(const char* path) const;
  int FindImageByPath(const char* path) const;
  int IsFocalPlausible(int image, double f) const;
  int CanStartModels() const;
  void ParseFixedCalibration(const char* text);
  int ApplyFixedCalibration();
  void UpdateThumbnails();
  int DetectAllFeatures();
  void UpdatePairwiseGeometry(int all);
  void LoadPixelData();

  // Starting and growing models (workspace_growth.cpp).
  int PairSupport(int i, int j);
  int FindInitialPair(const std::vector<int32_t>& used, int& first, int& second, int relax);
  // Whether a thorough essential search of the pair (a, b) finds a pose
  // with clearly more inliers than recorded and a rotation turned away from
  // the recorded one: the recorded pose is then not the best its matches
  // allow, and a model started from it can end inside out. Deterministic
  // under the run's seed; the run's own random draws stay where they were.
  // The beating pose, when it has one, goes to better (else its inliers are
  // -1 or it is not posed).
  bool StartPoseBeaten(int a, int b, ThoroughPose* better = nullptr);
  void CountPairsWithGeometry();
  void FilterBadPoints(int n);
  void UpdatePointColors(int which);
  // Resection (workspace_resection.cpp): the camera of an image from its
  // 2D-3D correspondences (n x 2 centred, n x 3); the inlier count or 0.
  int EstimateCameraPose(ModelCamera& camera, int image, int n, const DoubleMatrix& imagePoints,
                         const DoubleMatrix& worldPoints, unsigned char* inliers);

  // The match pipeline (workspace_matching.cpp). A pair list holds
  // (first, second) with first < second.
  int ComputeMissingMatches(const char* pairListFile);
  int MatchPairs(const char* pairListFile);
  void GeneratePairs(std::vector<int>& firsts, std::vector<int>& seconds);
  int ReadPairList(const char* file, std::vector<int>& firsts, std::vector<int>& seconds);
  void RemoveDuplicatePairs(std::vector<int>& firsts, std::vector<int>& seconds);
  int ComputeMissingFMatrices();
  void ImportFeatureMatches(const char* file);
  void MarkStrongPairs();
  void SaveSubsetMatchFiles();
  // name against currentFolder unless it is absolute.
  std::string ResolvePath(const std::string& name) const;

  // Incremental growth (workspace_model_growth.cpp). image >= 0 adds that
  // image only, -1 chooses images until none is left; flag != 0 lets the
  // growth run full adjustments.
  void GrowModel(SfmModel* model, int flag, int image);
  bool GrowModelsInTurn(int flag, int reuseCheck);
  void FindMorePoints(SfmModel* model);

  // The reconstruction driver (workspace_reconstruction.cpp).
  void RunFullSfm();
  void ResumeSfm();
  void ComputeRemainingPhotos();
  void ComputeNewModel(int flag);
  bool PrepareModels(int reset);
  bool StartNewModel();
  bool InitializeModel(SfmModel* model, std::vector<int32_t>& used);
  void CleanUpModels();
  void OrientModelsUpright();
  void BundleAdjustModels(int keepTwoViewPoints, int passMode);
  void ReparameterizeAndBundle();
  void ToggleProjectionDistortion();
  void ApplyGeoRegistrationToCurrent();
  void PrintSummary();
  int AddPlaceholderImage(const char* name, double focal);

  // The batch driver (workspace_batch.cpp). True when a model with points
  // was saved; with +pmvs, when dense points were made.
  bool RunBatch(const char* optionWord, const char* input, const char* output, const char* userData);
  void AddImages(const std::vector<std::string>& paths, int flag);
  // The images of currentFolder with the default image extension.
  void AddFolderImages(int flag);

  // Memory accounting and counts (workspace_reports.cpp).
  int FeatureMemoryMB(int limit) const;
  int PairMemoryMB();
  int CheckModelMemory(SfmModel* model, int verbose);
  int EstimatePointCount();
  int MaxPairInliers() const;
  int MaxFeatureCount() const;

  // Exports and the Bundler input (workspace_exports.cpp). The pairwise
  // match kinds: F-matrix inliers with locations, or putative matches.
  enum PairwiseMatchKind { kInlierMatches = 0, kFeatureMatches = 1 };
  // Cameras (placeholder images "*" as needed) and points of a ".out" file
  // into the first model, compressed; 0 when no point count was read.
  int LoadBundlerFile(const char* path);
  void ExportPairwiseMatches(const char* path, int kind);
  void SaveImageList(const char* path, bool onlyModelled);
  // sh scripts: cp of weak triplets into numbered folders ("triplets.cmd"
  // in the current folder for null), mv of every image into temp/.
  void WriteTripletCommands(const char* path);
  int CountTripletOverlap(const ImagePair* ab, const ImagePair* ac, const ImagePair* bc, bool all);
  void WriteMoveImagesScript(const char* path);
  // The pair score of the triplet search (0 below e or for a weak homography).
  static int PairScore(const ImagePair* pair, int e);
  ImagePair* ExistingPair(int a, int b) const;

  // Ground control points (workspace_gcp.cpp). LoadGcpFile replaces the
  // list (an unreadable file changes nothing) and registers every model.
  void LoadGcpFile(const char* path);
  bool SaveGcpFile(const char* path) const;
  // Sets shared for the model; the number of points sharing coordinates.
  int MarkSharedGcps(int model);
  void RegisterModelsWithGcps();
  // forGcp: the newest control point's X, Y, Z; else the current model's
  // last registration target.
  void SetControlPointCoordinates(bool forGcp, double X, double Y, double Z);
  int FormatGcpStatus(bool forGcp, std::string& out) const;
  // The default of the coordinate dialog; out stays without control points.
  void FormatLastControlPoint(bool forGcp, std::string& out) const;

  // Guided matching of the current pair (with a model's cameras when one
  // holds both images) and the folder watch, which adds the settled images
  // of currentFolder, matches and reconstructs until the task is aborted
  // (workspace_watch.cpp). Task thread only.
  void GuidedMatchCurrentPair();
  void WatchFolderForImages(int intervalMs = 1000);

  // Scene graph and spanning-forest layout (workspace_scene_graph.cpp).
  // UpdateSceneGraph rebuilds when forced or the valid image count changed.
  void UpdateSceneGraph(bool force);
  void CollectPairEdges(std::vector<SceneGraphEdge>& edges);
  // imageList receives the image slots, grid the trees (image indices and
  // the connector codes -1 .. -4); both stay as given without a graph.
  void LayoutSpanningForest(std::vector<BasicImage*>& imageList, IntMatrix& grid);
  void LayoutSpanningTree(int root, int far, int d, IntMatrix& grid);

  int ImageCount() const { return static_cast<int>(images.size()); }
  BasicImage* Image(int index) const {
    return index >= 0 && index < static_cast<int>(images.size()) ? images[index] : nullptr;
  }
  // Non-empty and not beginning with '?'.
  bool HasValidName(int index) const;

  // Dense reconstruction (workspace_dense.cpp): per model (all, or the
  // current one) export (mode 1 CMVS/PMVS, 2 CMP-MVS, 0 already exported)
  // and, except for CMP-MVS, the dense tools (run mode 0 everything, 1 up to
  // pmvs.bat); the NVM file is saved again when any model got dense points.
  void RunDenseReconstruction(const std::string& outputPath, int exportMode, int runMode, bool allModels);
  // Deletes the selected dense points of the current model under the
  // window's mutex.
  void DeleteDensePoints();

  // NVM files (workspace_nvm.cpp). A save is written beside its target and
  // renamed over it, so a failed one (false, ERROR line) keeps the old file.
  // Names inside a file resolve against the file's folder.
  bool SaveNvm(const std::string& path, NvmSaveKind kind);
  bool SaveSeparateModels(const std::string& path);
  bool SaveTwoViewNvm(const std::string& path);
  // An NVM file, a ".txt" image list or a ".jpg" image (with its folder).
  void LoadWorkspaceFile(const std::string& path);
  // The open command: mode -1 prunes only, 1 replaces, 0 adds.
  void OpenNvMatch(const std::string& path, int mode);
  // Deletes every image the file does not list.
  void KeepListedImages(const std::string& path);

 private:
  std::unique_ptr<SfmModel> NewModel();
  // The models of an NVM file; -1 when it is not one (nothing loaded).
  int LoadNvmModels(TextReader& in, const std::string& absolutePath);
  int LoadImageListWords(TextReader& in, const std::string& folder);
  BasicImage* NewImage();
  void LoadImageFiles(BasicImage& image, const char* path, const char* featurePath, int flag);
  // Creates the record of cell (i, j) (i <= j, valid cell) under the window lock.
  ImagePair* CreatePair(int i, int j);
  // The record of cell (i, j), made empty (not read from the match files)
  // when the cell has none; null for a cell outside the matrix.
  ImagePair* EmptyPairRecord(int i, int j);
  void DeletePairRecord(int i, int j);
  void GrowPairMatrix();
  // One image of GrowModel after its candidate was chosen; updates the
  // pending flag, the added list and the last fixed count.
  bool AddImageToModel(SfmModel& model, int candidate, int flag, int plus, bool& pending, std::vector<int>& added,
                       int& lastFixed);
  // The full pass or the second triangulation after an accepted image.
  void RefineAddedImage(SfmModel& model, int candidate, int cameras, int fixedCount);
  void WaitForRecordSaver();
};

// The model file a batch run writes: output with ".nvm" added unless it has
// it; without output the model input itself, else folder + "mrvn.nvm".
std::string BatchModelPath(const std::string& output, const std::string& input, const std::string& folder,
                            bool inputIsModel);
// Why a batch input (a folder when it ends in a slash, else a list, image or
// model file) cannot be read, or null when it can.
const char* BatchInputProblem(const std::string& path);

// The fixed count of the adjustment after an image joins a model of that
// many cameras (0: all free).
int FixedCountForGrowth(const SfmParams& params, int cameras, int fullPassCameras, int flag);
// Whether an adjustment that moved the focal length from f0 to f1 is refused.
bool FocalJumpRejected(double f0, double f1, int projections);

// The pose inlier count of a pair that may start a model, else -1.
int AcceptInitialPair(const SfmParams& params, const ImagePair& pair);

// Available memory in MB: MemAvailable of /proc/meminfo; tests replace it.
extern int (*AvailableMemoryMBHook)();

}  // namespace marovane
