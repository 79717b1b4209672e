// The layout rules of the repetition view that need no GL: the current item
// of a list, the 4x4 form of a homography, the plot bands, the element-box
// walk, the selections of the display types, the dense-cell categories, the
// distance curve, the median element, the replay schedule and the two
// export files. The viewer draws what these compute; every function is
// pure or touches only the records and files named.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "marovane/rep/dense_records.h"
#include "marovane/rep/repetition.h"

namespace marovane {

class BitmapRGBI;
class RepetitionAnalyzer;
class RepetitionGrid;

// The display type of the analyzer shows one entry of n: the item wrapped
// into [0, n) and stored back; -1 when n is 0 (nothing stored).
int WrapDisplayItem(std::atomic<int>& item, int n);
// The same for the types that accept "all": every negative item becomes -1
// (stored) and is returned as -1.
int WrapDisplayItemOrAll(std::atomic<int>& item, int n);
// The image size a display type shows (photograph or rectified image).
enum class DisplayFrame { kPhoto, kRectified };
DisplayFrame DisplayFrameOf(int display_type, int display_switch, bool rectified_has_pixels);

// Column-major 4x4 of a row-major homography: x, y and w rows and columns,
// z passing through.
void HomographyToGLMatrix(const double h[9], double m[16]);
// m applied to (x, y, z, 1): the dehomogenised x, y, z.
void ApplyGLMatrix(const double m[16], const double p[3], double out[3]);

// Type 0: the band (height, top, bottom) of a w x h rectified image and the
// bin width of a histogram of n bins.
struct PlotBand {
  int height, top, bottom;
};
PlotBand EntropyBand(int w, int h);
int HistogramBinWidth(int w, int n);
// Type 22: the band of a W x H photograph.
PlotBand DistanceBand(int W, int H);

// Edges of element boxes: x and the kind of the position whose colour it
// takes (-1: the first position's kind at the start edge).
struct ElementEdge {
  float x;
  int kind;
};
// The walk over positions lo..hi (clamped) from the start edge E0.
void WalkElementEdges(const Repetition& R, int lo, int hi, float E0, std::vector<ElementEdge>& out);
// The start of R's boxes: half an interval left of the first position when
// first_index is even.
float ElementStart(const Repetition& R);
// A narrow pair: two boxes of this half width around the outer positions;
// 0 when R is not one.
float NarrowPairHalfWidth(const Repetition& R);

// Type 9: item k over a + b features; false when there are none. from_next
// tells whose list the feature is in, index where.
bool SelectREPFeature(int a, int b, int k, bool* from_next, int* index, int* wrapped);

// Types 6 and 7: the grids drawn: with item < 0 every grid of a repetition
// whose interval is at most twice the first's; else the item's grid.
std::vector<const RepetitionGrid*> SelectGrids(const RepetitionAnalyzer& a, int item);

// The 3-D view: the repetitions whose fitted interval lies within half of
// the first's, with the quad's left and right x.
struct Quad3D {
  int repetition;
  float left, right;
};
std::vector<Quad3D> SelectRepetitions3D(const std::vector<Repetition>& repetitions);
// The world corners of a quad, (left, top), (left, bottom), (right, bottom),
// (right, top): each corner p and p one interval on, mapped to the photo, are
// triangulated with [KR | 0] and [KR | first column of KR]. False when a
// corner does not give finite values.
bool RepetitionQuadCorners(const RepetitionAnalyzer& a, const Quad3D& quad, double X[4][3], double rectified[4][2]);

// Dense regions: a neighbour d = min_interval + label cells away is read
// only when d > 0 and it lies in the row. The category of cell i (0, 1 or 2), or -1 when it is hidden.
int DenseCellCategory(const DenseRegion& region, int i, bool show_features, bool compare_mode);
// Entries of the legend; 0 when there is none.
int DenseLegendEntries(const DenseRegion& region);
// The cell has a neighbour at its label's distance with the same label.
bool HasPeriodicNeighbour(const DenseRegion& region, int i);

// Type 22: the histogram's curve (150 values) with its peak M (at least a
// tiny positive value) from the 150 bins of a grid.
struct DistanceCurve {
  std::vector<float> bins;   // as accumulated
  std::vector<float> curve;  // the fitted curve
  float peak = 0;
  int first_bins[5] = {};    // first bins of 10, 20, 30, 40 and 50 percent
};
void ComputeDistanceCurve(const float* histogram150, DistanceCurve& out);
// The fit window's half width for a peak in bin v.
int DistanceFitHalfWidth(int peak_bin);

// Type 15: the per-channel median of every instance of the rectangle's cell
// sampled bilinearly; U x V pixels, RGB. False for an empty rectangle.
bool ComputeMedianElement(const RepRectangle& rect, const BitmapRGBI& image, bool column_top, int* U, int* V,
                          std::vector<uint8_t>& rgb);

// The files of the Pause mark, appended in the current folder (or folder,
// when given). False with "WARNING: cannot append to %s" when unwritable.
bool AppendClickedPath(const std::string& folder, const std::string& photo_path_without_extension);
bool AppendDistanceCurve(const std::string& folder, const std::vector<float>& curve);

// The replay: one step per stage part with its frame count; the drawing of
// a step at a counter value is the viewer's.
enum class ReplayStage {
  kVanishingPoints,
  kRectification,
  kIntervalCandidate,
  kSymmetryAxis,
  kSeed,
  kPropagation,
  kEvaluation,
  kVerticalGroups,
  kGapGroups,
  kDecomposition,
  kGroupGrowth,
};
struct ReplayStep {
  ReplayStage stage;
  int frames;
  int item = 0;        // candidate, axis (-1 all), grid index
  int repetition = -1;
  int strip = -1;      // the strip pair of a propagation step
  int lo = 0, hi = 0;  // position range after the step
  int prev_lo = 0, prev_hi = 0;
  int growth_steps = 0;  // S of the group growth
};
std::vector<ReplayStep> BuildReplaySchedule(const RepetitionAnalyzer& a);
// The growth and blink counters of the group growth at a frame counter.
void GroupGrowthCounters(int S, int counter, int* g, int* b);

}  // namespace marovane
