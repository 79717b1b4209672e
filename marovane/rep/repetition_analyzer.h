// Repetition analysis of one facade photograph: edge chains, dominant edge
// directions, two vanishing points, the rectifying homography and the
// rectified image. The detection of repeated elements on the rectified image
// is not in this build: the analysis stops, logged, after the rectification.
// Created and deleted by the RepetitionManager, analysed on the task thread;
// the renderer reads it under the GL window's mutex, which every change to a
// list it draws takes (recursive, so a deleter may hold it). The drawing and
// animation of an analyzer live in the viewer.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "marovane/features/detection/basic_image.h"
#include "marovane/features/geometry/matrix2d.h"
#include "marovane/rep/analysis_records.h"
#include "marovane/rep/dense_records.h"
#include "marovane/rep/rep_feature.h"
#include "marovane/rep/repetition.h"
#include "marovane/rep/repetition_grid.h"
#include "marovane/rep/repetition_manager.h"

namespace marovane {

class GLContext;
class ImagePair;

using Vec3f = std::array<float, 3>;

class RepetitionAnalyzer {
 public:
  RepetitionAnalyzer(RepetitionManager* manager, GLContext* window);
  ~RepetitionAnalyzer();
  RepetitionAnalyzer(const RepetitionAnalyzer&) = delete;
  RepetitionAnalyzer& operator=(const RepetitionAnalyzer&) = delete;

  // ---- Lifetime and pipeline ----
  // Opens the photograph with its features; an empty path does nothing.
  void SetImagePath(const char* path);
  // SetImagePath unless the photo is unused or already the analyzer's.
  void SetImage(BasicImage* photo);
  void RunAnalysis();
  // Analyses the second horizontal direction in a child analyzer.
  int AnalyzeSecondHorizontalVP();
  bool DetectRepetition();
  void ClearResults();
  void ClearRepetitions();
  void ClearDenseResult();
  void PrintDenseExcludedNotice();
  // No operation, as the command it serves.
  void AnalyzeOrthoRepetition(bool ctrl);
  // The camera from the vanishing points comes with the detection stages.
  void AnalyzeCameraParam(int verbose);
  void AnalyzeReflectiveSymmetry();
  void ComputeREPDescriptors();
  void AnalyzeRectangleEntropy(const int rect[4]);
  // 0 x 0 while nothing is analysed.
  void GetDisplaySize(int* width, int* height) const;
  // True when a camera was found.
  bool GetViewRotation(double R[9]) const;

  // ---- Small queries ----
  void SetGLContext(GLContext* window);
  bool HasSecondHorizontalVP() const;
  bool MatchesImage(const BasicImage& photo) const;
  bool LacksRepetitions() const;
  const RepetitionSettings& settings() const { return manager->settings; }

  // ---- Records ----
  // Logs the repetitions; without list_only also the vanishing points and
  // the homographies. Returns the number of repetitions.
  int PrintRepetitions(bool list_only);

  // ---- Middlebury composite images ----
  int DetectMiddleburyImage();
  void SetupMiddleburyRepetition(int copies);

  // ---- Edges and directions ----
  bool DetectEdges();
  void CollectEdgePoints();
  void ClusterPhotoFeatures();
  void FindDominantOrientations();
  void FindSecondHorizontalOrientation();

  // ---- Vanishing points and homography ----
  // False when the homography of the new points fails.
  bool EstimateVanishingPoints();
  bool IsSecondVPTooClose();
  // False (with "ERROR: ") when the homography cannot be inverted.
  bool SetupRectification(bool print);
  bool ShiftRectification(double du, double dv);
  // H and its inverse become the rectification; false ("ERROR: ") when H
  // has no finite inverse, the rectification then unchanged.
  bool CommitRectification(const double* H, const char* what);
  void ToRectified(float x, float y, float* u, float* v) const;
  void PrintRectification();

  // ---- Rectified image ----
  bool ComputeRectifiedSize(float magnification);
  bool WarpRectifiedImage(int width, int height);
  void MapRectifiedFeaturesToPhoto(FeatureData& features) const;

  // Raised by every change of a list the renderer reads.
  void MarkChanged() { change_count.fetch_add(1); }

  // Fields, in the order of the record.
  std::unique_ptr<BasicImage> original_image;
  std::unique_ptr<BasicImage> rectified_image;
  GLContext* gl_window = nullptr;
  std::vector<uint8_t> outside_mask;
  int display_item = 0;
  int needs_vp_detection = 0;
  int force_detection = 0;
  int display_type = 5;
  int view_mode = 16;
  std::vector<int> photo_labels, photo_cluster_sizes;
  std::vector<int> row_labels, column_labels;
  std::vector<float> row_neighbour_distance, column_neighbour_distance;
  std::vector<int> merged_column_labels;
  ByteMatrix grey_image;
  ShortMatrix smoothed_image;
  IntMatrix edge_labels;
  std::vector<Vec3f> vanishing_points;
  std::vector<Vec3f> initial_vanishing_points;
  std::vector<Vec3f> parent_vanishing_points;
  std::vector<Vec3f> vp_lines;
  std::vector<std::array<float, 2>> edge_points;
  std::vector<float> edge_angles;
  std::vector<float> edge_magnitudes;
  int horizontal_bin = 0, vertical_bin = 18, second_horizontal_bin = 0;
  float orientation_histogram[36] = {};
  int vp_line_count[2] = {0, 0};
  int is_child = 0;
  double rectify_h[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double rectify_h_inv[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double rectified_projection[9] = {};
  double vp_camera_k[9] = {};
  double vp_camera_r[9] = {};
  double vp_camera_kr[9] = {};
  int vp_camera_valid = 0;
  std::vector<std::pair<int, int>> h_pairs, v_pairs, symmetry_pairs;
  EntropyRecord entropy_records[4];
  std::vector<float> entropy_rectangle_values;
  int middlebury_category = 0;
  int middlebury_count = 3;
  int upsampled = 0;
  int user_rectified = 0;
  std::vector<IntervalCandidate> photo_intervals;
  std::vector<IntervalCandidate> interval_candidates;
  std::vector<int> photo_interval_histogram;
  std::vector<SymmetryAxis> symmetry_axes;
  std::vector<Repetition> repetitions;
  std::vector<std::unique_ptr<ColumnSymmetryTest>> column_tests;
  std::vector<std::unique_ptr<FeatureData>> strips;  // descriptor strips
  std::vector<FeatureData*> strip_pairs;             // the strips compared, not owned
  std::vector<std::unique_ptr<RepetitionGrid>> grids;
  std::vector<RepRectangle> rep_rectangles;
  std::vector<ElementFeatureSet> element_features;
  std::vector<REPFeature> rep_features;
  FeatureData rep_feature_data;
  std::vector<DenseRegion> dense_regions;
  DenseResult dense_result;
  DenseMaps dense_maps;
  std::vector<double> dense_points;
  // The child of the second horizontal direction (owned), and in a child
  // while its analysis runs the parent (not owned): two fields, so that a
  // child never deletes its parent.
  std::unique_ptr<RepetitionAnalyzer> next_analyzer;
  RepetitionAnalyzer* parent_analyzer = nullptr;
  RepetitionManager* manager = nullptr;
  // Set by the "rep" words dmin, dmax and dfull; read by no stage.
  int dense_range_mask = 0;
  int dense_minimum = 0;
  int dense_maximum = 0;
  std::atomic<int> change_count{0};
};

}  // namespace marovane
