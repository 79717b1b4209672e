// Repetition analysis of one facade photograph: edge chains, dominant edge
// directions, two vanishing points refined by entropy, the rectifying
// homography, the rectified image with its upright features, interval
// candidates and vertical symmetry axes, and the repetitions grown from them.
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
class RepFileReader;
class RepFileWriter;

using Vec3f = std::array<float, 3>;

// Sorts the three parallel lists by distance and deletes every pair that is
// the sum of two shorter ones through a middle feature.
void RemoveChainedPairs(std::vector<float>& distances, std::vector<int>& left, std::vector<int>& right);

// Most values >= 1 of the row profile in a window of k periods within
// [from, to); the window's first row into start.
int CountRepeatingRows(const RepetitionGrid& grid, int k, int* start, int from, int to);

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
  // False with an "INFO: no repetition: " line naming the stage that ended it.
  bool DetectRepetition();
  void ClearResults();
  void ClearRepetitions();
  void ClearDenseResult();
  void PrintDenseExcludedNotice();
  // No operation, as the command it serves.
  void AnalyzeOrthoRepetition(bool ctrl);
  // The camera of the first two vanishing points; nothing with fewer.
  void AnalyzeCameraParam(int verbose);
  void AnalyzeReflectiveSymmetry();
  void ComputeREPDescriptors();
  // REP rectangles (groups-only 0), then one REP feature per element cell.
  void ComputeREPFeatures();
  // Entropy over a grid of vanishing-point positions inside the rectangle
  // of two photo corners.
  void AnalyzeRectangleEntropy(float x1, float y1, float x2, float y2);
  // The size of the image the display type shows: the photograph's or the
  // rectified image's (0 x 0 without either).
  void GetDisplaySize(int* width, int* height) const;
  // The 3-D view's rotation D R^T D (D = diag(1, -1, -1)) of the camera of
  // the vanishing points; false, R untouched, without that camera.
  bool GetViewRotation(double R[9]) const;

  // ---- Small queries ----
  void SetGLContext(GLContext* window);
  bool HasSecondHorizontalVP() const;
  bool MatchesImage(const BasicImage& photo) const;
  bool LacksRepetitions() const;
  const RepetitionSettings& settings() const { return manager->settings; }

  // ---- Element features ----
  // Groups each REP rectangle's rectified features by element into
  // element_features and rep_feature_data, under the window mutex; the
  // rectangles are made first when absent or asked for.
  void BuildElementFeatureSets(bool rebuild_rectangles);
  // One feature per group, its copies folded into the middle element; the
  // rectangle of each into rectangles. Returns the number of rectangles.
  int BuildElementFeatures(FeatureData& out, std::vector<int>& rectangles) const;
  // The rectified image or the photo with the element features or all of
  // rep_feature_data.
  void ExportImageAndFeatures(BasicImage& out, bool element_features_only, bool use_rectified);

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
  // The same from a horizontal and a vertical point that need not be the
  // shown ones (the entropy search's trials).
  bool SetupRectification(const Vec3f& h, const Vec3f& v, bool print);
  bool ShiftRectification(double du, double dv);
  // H and its inverse become the rectification; false ("ERROR: ") when H
  // has no finite inverse, the rectification then unchanged.
  bool CommitRectification(const double* H, const char* what);
  void ToRectified(float x, float y, float* u, float* v) const;
  void PrintRectification();

  // ---- Camera of the vanishing points ----
  // 1 when the focal came from the vanishing points, 0 for a fallback focal.
  bool ComputeCameraFromVPs(double K[9], double R[9], double KR[9], int verbose);

  // ---- Clustering ----
  // axis 0: rows (same y), 1: columns (same x).
  void ClusterRectifiedFeatures(std::vector<int>& labels, int axis, int other_axis);
  void FilterSmallIntervals(std::vector<int>& labels, std::vector<float>& gaps, int axis, float threshold);
  void MarkBorderAndEdgeClusters();

  // ---- Refinement of the vanishing points ----
  void FindRepetitionPairs(float min_distance);
  void TraceLineSegments(const Vec3f& vp, std::vector<LineSegment>& out, int min_length, double max_deviation);
  static void FitSegmentLine(const std::vector<int>& xs, const std::vector<int>& ys, LineSegment& out);
  void RefitVanishingPoints();
  bool RefineVanishingPoints();
  bool RunEntropyRefinement();
  double ComputeEntropy(EntropyRecord& record);
  // P: VP 0 then VP 1; null for the current state. The homography is left at
  // P; vanishing_points, which the window draws, stays as it is.
  double EvaluateEntropy(const double* P);
  // True when VP k moved, which only an entropy lower than at its start does.
  bool OptimizeVanishingPoint(int k);
  void ChooseReferenceSpacings();

  // ---- Features and intervals of the rectified image ----
  void ComputePhotoRepetition();
  bool DetectRectifiedFeatures(int force);
  void ComputeRectifiedRepetition();
  bool UploadRectifiedImage();
  void ComputeSymmetryAxes();
  // Repeated elements from the candidates and axes.
  void ComputeRepeatingElements();
  void EvaluateIntervalCandidate(int candidate, std::vector<int>& axes);
  void RateSymmetryAxes(int candidate, const std::vector<int>& axes, std::vector<float>& tops,
                        std::vector<float>& bottoms, std::vector<int>& ratings, std::vector<float>& medians,
                        std::vector<int>& representatives);
  // Null when the strip is too small or too long to sample.
  ColumnSymmetryTest* TestColumnSymmetry(float x, float width, float top, float bottom, float threshold);
  int FindNewRepetition(int candidate, std::vector<int>& flags);
  void RefineInterval(Repetition& R);

  // ---- Seeds, half-axes and higher levels ----
  void MarkMultipleCandidates(std::vector<int>& near_flags);
  int CollectSymmetrySupport(int candidate, std::vector<int>& labels, std::vector<int>& axes);
  void SortAxesByX(std::vector<int>& axes) const;
  void ComputeAxisExtents(int candidate, const std::vector<int>& axes, std::vector<float>& tops,
                          std::vector<float>& bottoms);
  int ChooseSeedAxis(float interval, const std::vector<int>& axes, const std::vector<int>& used,
                     const std::vector<int>& supports, const std::vector<float>& scores, int* best_support);
  void GrowFromHalfAxes(Repetition& R, int seed, const std::vector<int>& axes, const std::vector<int>& supports,
                        const std::vector<int>& labels, std::vector<int>& used);
  bool FindHigherLevelRepetition(int candidate, std::vector<int>& near_flags);

  // ---- Propagation ----
  void PropagateRepetition(Repetition& R, const std::vector<float>& midpoints);
  int PropagateBothSides(Repetition& R);
  int PropagateLeft(Repetition& R, int half_step);
  int PropagateRight(Repetition& R, int half_step);

  // ---- Strips, end elements and boundaries ----
  // Null (nothing made) for a band or interval too small or too long.
  FeatureData* MakeDescriptorStrip(float x_c, float y_top, float y_bottom, float interval);
  int CompareStrips(FeatureData& A, FeatureData& B, int counts[9]);
  void ScoreRightEndElement(Repetition& R);
  void ScoreLeftEndElement(Repetition& R);
  void ComputeElementBoundaries(const Repetition& R, std::vector<float>& out);
  void NarrowElementBoundary(Repetition& R, const RepetitionGrid* grid);

  // ---- Grids, scores and row ranges ----
  // False (no grid) for an interval of 0 or a grid too large to sample.
  bool BuildRepetitionGrid(Repetition& R, RepetitionGrid& G);
  bool VerifyRepetition(Repetition& R);
  void AdjustRowRange(Repetition& R, RepetitionGrid& G, ElementGroup* group);
  void SetGridOccupancy(const Repetition& R, RepetitionGrid& G, float threshold);
  void ScoreRepetitionGrid(RepetitionGrid& G);
  void ScoreVerticalGrid(RepetitionGrid& G);
  void ScoreMirrorGrid(RepetitionGrid& G);
  void ScoreGridCells(RepetitionGrid& G);
  void FindRowEdges(RepetitionGrid& G);
  void FindColumnEdges(RepetitionGrid& G);
  int LongestProfileRun(const RepetitionGrid& G, int a, int count, int* first, int* last, float threshold);
  int FindLongestGap(const Repetition& R, int* first, int* last);
  int RefineRowRun(const Repetition& R, const RepetitionGrid& G, int* first, int* last);
  void AdjustSupportRange(Repetition& R, RepetitionGrid& G);

  // ---- Tail: vertical repetition and element groups ----
  // The vertical records of an earlier tail go first (they follow the rest).
  void DropVerticalCandidates();
  void ComputeVerticalRepetition();
  // Vertical period, floors, groups, then the list and the closing line.
  void RunTail();
  void ParseVerticalRepetition();
  void CountVerticalRows(RepetitionGrid& G, int max_periods);
  void SegmentRepeatingElements();
  void SegmentElements(int repetition);
  int SplitAtGaps(Repetition& R, int first, int last, int group, int recursive);
  void RefineElementGroup(Repetition& R, int group);
  int AdjustGapRange(Repetition& R, int* first, int* last, int group);

  // ---- Checked reads of the records ----
  const float* RectifiedLocation(int feature) const;
  const SymmetryAxis* AxisAt(int index) const;
  const IntervalCandidate* CandidateOf(const Repetition& R) const;
  // The first higher-level repetition of R's parent candidate, or null.
  const Repetition* HigherLevelOfParent(const Repetition& R) const;
  // The rectified point maps outside the photograph (never without one).
  bool OutsidePhoto(float x, float y) const;
  // Zeroed, then described on the detector's image; a failure leaves them
  // zero (matching nothing) and logs one error per analysis.
  bool DescribeSamples(FeatureData& samples);

  // ---- Private steps ----
  void ScoreEndElement(Repetition& R, bool right);
  int PropagateSide(Repetition& R, int half_step, bool right);

  // ---- Repetition cache file ----
  // The number of repetitions written, 0 (nothing written) without any or
  // when the write failed.
  int SaveRepetitionFile(int variant);
  // True when the analyzer then holds a repetition; a missing, short or
  // invalid file leaves it cleared.
  bool LoadRepetitionFile(int variant);
  std::string RepetitionFilePath(int variant) const;
  bool WriteRepetitionBlock(RepFileWriter& out, int depth);
  bool ReadRepetitionBlock(RepFileReader& in, int version, int depth);

  // ---- Rectified image ----
  bool ComputeRectifiedSize(float magnification);
  bool WarpRectifiedImage(int width, int height);
  void MapRectifiedFeaturesToPhoto(FeatureData& features) const;

  // ---- User rectification and dense data ----
  // The point lists of "<photo>.transformation.txt" fitted to a homography
  // for "<photo>.rectified.jpg"; a file that does not hold one is ignored
  // with a "WARNING: ".
  void LoadUserRectification(float scale);
  // H maps rectified to photo pixels; false (results cleared) when the
  // rectified image or H cannot be used.
  bool SetUserRectification(const char* rectified_path, const double* H, float scale);
  float GetFacingSign() const;
  // Three coordinates per cell of the region (null: the first one).
  void ComputeDenseGridPoints(const DenseRegion* region);
  void BackProjectRectifiedPoint(const double K[9], const double Ki[9], double x, double y, double c,
                                 double out[3]) const;
  // The cell mirrored about the nearest axis of period a, or -1.
  int MirrorDenseCell(const DenseRegion& region, float period, int cell) const;

  // ---- Reconstruction exports ----
  void SaveDensePly(const char* path);
  void SaveReconstructionText();
  void SaveOrthoReconstruction(bool text);
  void SaveMiddleburyDisparity(const char* prefix);
  // The camera and the homography, and the rectified image (or its part
  // under the first dense region) saved beside the photo.
  void WriteCameraHeader(std::string& out, bool text);

  // ---- REP feature file ----
  // The ".rect" features of the photograph into rep_features.
  void LoadRectFeatures();

  // Raised by every change of a list the renderer reads.
  void MarkChanged() { change_count.fetch_add(1); }

  // Fields, in the order of the record.
  std::unique_ptr<BasicImage> original_image;
  std::unique_ptr<BasicImage> rectified_image;
  GLContext* gl_window = nullptr;
  std::vector<uint8_t> outside_mask;
  // Written by the renderer (the wrap) and the GUI's arrow keys.
  std::atomic<int> display_item{0};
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
  std::vector<LineSegment> v_segments, h_segments;
  EntropyRecord entropy_records[4];
  double entropy_parts[3] = {0, 0, 0};
  int ref_h_index = -1;
  float ref_h_spacing = 0;
  int ref_v_index = -1;
  float ref_v_value = 0;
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
  // Working state of the repetition stages.
  std::vector<int> axis_labels;
  int describe_error_logged = 0;
};

}  // namespace marovane
