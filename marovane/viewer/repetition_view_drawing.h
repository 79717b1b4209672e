// The drawings of the repetition view, one free function per display of an
// analyzer: its shared rules (markers, colours, the homography on the GL
// matrix, the background), the feature, symmetry and vanishing-point
// displays, the repetitions, grids and REP features, the dense regions and
// the 3-D view. Render thread, inside a frame, with the window mutex held;
// they read the analyzer and write only its display_item, clicked_state and
// selected_index.
#pragma once

#include <string>
#include <vector>

#include "marovane/rep/repetition_analyzer.h"

namespace marovane {

// 0 Tab up, 1 Tab down, 2 Tab and Ctrl down.
int TabLevel();
// Index colour of k and value colour of v (0 ... 1).
void IndexColour(int k, float rgb[3]);
void SetIndexColour(int k);
void SetValueColour(float v);

// Feature markers of one style, drawn at z = -z_arg, batched into one
// primitive per kind; drawn when the batch goes.
class MarkerBatch {
 public:
  explicit MarkerBatch(int style);
  ~MarkerBatch();
  MarkerBatch(const MarkerBatch&) = delete;
  MarkerBatch& operator=(const MarkerBatch&) = delete;
  // loc: x, y, value, scale; size 0 means 6 x scale.
  void Add(const float* loc, float z_arg, float size, const float rgb[3]);
  void Flush();

 private:
  int style_;
  std::vector<float> fill_;   // x y z r g b per vertex, quads
  std::vector<float> lines_;  // the same, line pairs
};
// One marker in the current colour, by FeatureDisplayStyle.
void DrawFeatureMarker(const float* loc, float z_arg, float size);

void ApplyRectifiedToPhoto(const RepetitionAnalyzer& a);
void ApplyPhotoToRectified(const RepetitionAnalyzer& a);
void DrawBackground(RepetitionAnalyzer& a);
void DrawRectifiedImage(RepetitionAnalyzer& a);
void DrawPhotograph(RepetitionAnalyzer& a);

// Features, symmetry and vanishing points.
void DrawEntropyHistograms(RepetitionAnalyzer& a, bool show_features);
void DrawRectifiedIntervalCandidate(RepetitionAnalyzer& a, bool show_features);
void DrawSymmetryAxes(RepetitionAnalyzer& a);
void DrawColumnTests(RepetitionAnalyzer& a, bool show_features);
void DrawColumnTest(RepetitionAnalyzer& a, const ColumnSymmetryTest& test, bool show_features);
void DrawStripPairs(RepetitionAnalyzer& a, int tab_level);
void DrawStripPair(RepetitionAnalyzer& a, const FeatureData* left, const FeatureData* right, bool hide_weak);
void DrawVanishingPoints(RepetitionAnalyzer& a, int frame, bool show_features, int tab_level);
void DrawSegments(RepetitionAnalyzer& a, bool with_photo_pairs);
void DrawVPLines(RepetitionAnalyzer& a);
void DrawRectifiedFeatureLabels(RepetitionAnalyzer& a, int tab_level);
void DrawMirrorFeatures(RepetitionAnalyzer& a);
void DrawPhotoIntervalCandidate(RepetitionAnalyzer& a, int tab_level);
void DrawPhotoIntervalPairs(RepetitionAnalyzer& a, int index, bool plain);
void DrawPhotoCluster(RepetitionAnalyzer& a);

// Repetitions, grids and REP features.
void DrawRepetition(RepetitionAnalyzer& a, const Repetition& R, int layer, bool plain, bool with_groups);
void DrawElementGroupGrid(const ElementGroup& group);
void DrawRepetitions(RepetitionAnalyzer& a, bool show_features, int tab_level);
void DrawBothRepetitions(RepetitionAnalyzer& a, bool show_features, int tab_level);
void DrawGridFeatures(RepetitionAnalyzer& a, bool show_features, int tab_level);
void DrawGridScores(RepetitionAnalyzer& a, bool show_features, int profile_mode);
void DrawRowProfile(RepetitionAnalyzer& a, const RepetitionGrid& G, bool with_edges, bool clamp_to_one);
void DrawColumnProfile(RepetitionAnalyzer& a, const RepetitionGrid& G, bool with_edges, bool clamp_to_one);
void DrawRepetitionScores(RepetitionAnalyzer& a, int mode);
void DrawREPFeature(RepetitionAnalyzer& a, bool show_features, int tab_level);
void DrawMedianElement(RepetitionAnalyzer& a, bool show_features);
void DrawElementFeatureGroups(RepetitionAnalyzer& a, bool show_features);
void DrawDistanceProfile(RepetitionAnalyzer& a, int tab_level);
// Element boxes of R over positions lo ... hi (the replay).
void DrawElementRange(RepetitionAnalyzer& a, const Repetition& R, float y1, float y2, int lo, int hi, bool plain,
                      int mode);

// Dense regions.
void DrawDenseMap(RepetitionAnalyzer& a, bool show_features, bool compare_mode);
void DrawDenseLegend(RepetitionAnalyzer& a);
void DrawDensePoints(RepetitionAnalyzer& a);

// The 3-D view.
void DrawRepetition3D(RepetitionAnalyzer& a, bool show_features, bool tab_held);

// The folder the export files go to; empty: the current folder. Tests
// point it at a folder of their own.
extern std::string RepetitionExportFolder;

}  // namespace marovane
