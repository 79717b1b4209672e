// The geometry of the alignment views and animations, without GL: model B's
// path onto model A, the match line lists by stage, the phase table of the
// matching animation, rotation-vector conversions, and the layouts of the
// patch grids with their hit test. The viewer draws with it on the render
// thread; everything here is plain data and may be used from any thread.
#pragma once

#include <vector>

#include "marovane/vip/similarity_fit.h"

namespace marovane {

class Image3D;
class VIPModel;

// The rotation of rotation vector w in row order inside a 4x4 array (last row
// and column 0, 0, 0, 1). Read as a GL column-major matrix this is the
// rotation of -w: Setup stores negated rotation vectors so that the two
// cancel; never change one alone.
void AxisAngleToMatrix4(const double* w, double* m);
// (cos(a/2), sin(a/2)/a w); (1, 0, 0, 0) for a = 0.
void AxisAngleToQuaternion(const double* w, double* q);
// v/|v| 2 atan2(|v|, |w|), negated when w is not positive; 0 for |v| = 0.
void QuaternionToAxisAngle(double w, const double* v, double* out);

// Model B's way from beside model A to its place under the similarity.
class AlignmentAnimation {
 public:
  // Both models held, not owned; translation and normal point at the
  // aligner's similarity translation and view normal.
  AlignmentAnimation(VIPModel* a, VIPModel* b, const double* translation, const double* normal);

  // Near and far of model A along direction.
  void GetDepthRange(const double* direction, float* range) const;
  void Setup(const Similarity3D& similarity);
  // List 0 all matches, 1 stage >= 1, 2 stage >= 2, 3 stage 3.
  void BuildLineLists(const std::vector<VIPPair>& matches, const std::vector<int>& stages);

  // Model B's placement in a phase at progress p: a column-major 4x4 matrix
  // (rotation and position) and its scale. wholePath: the faster transform's
  // run over phases 7 to 10 in one.
  void Placement(int phase, float p, bool wholePath, double* m, float* scale) const;

  std::vector<VIPModel*> models;  // model A
  VIPModel* modelB = nullptr;
  const double* translation = nullptr;
  const double* normal = nullptr;
  float scale = 1;  // model B's current scale, for the match lines

  double rotationMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // R, column-major
  float P0[3] = {0, 0, 0};
  float Q[3] = {0, 0, 0};
  double n[3] = {0, 0, 1};
  double e[3] = {1, 0, 0};
  double k2 = 0, k1 = 0, a = 0;
  double r0[3] = {0, 0, 0}, r1[3] = {0, 0, 0};
  double finalScale = 1, initialScale = 1;
  std::vector<VIPPair> lines[4];
};

// One phase of the matching animation.
struct MatchingPhase {
  int number;
  const char* title;
  float speed;
  float titleColour[3];
  bool showVIPs;
  int lines;          // list drawn 1 pixel wide (1-4), 0 none
  bool growLines;     // only the first p count of them, all from p = 0.75
  int highlight;      // list drawn 3 pixels wide, its first p count; 0 none
};

// The phases in the order they run: 0, 1, 2, 4, ..., 10 (3 is skipped);
// with the faster transform 0, 1, 2, 4, 5.
std::vector<MatchingPhase> MatchingPhaseSequence(bool fasterTransform);
// The progress values a phase draws: 0, speed, 2 speed, ..., then 1 once.
std::vector<float> PhaseProgress(float speed);
// How many of count lines a progress shows.
int ShownLineCount(float p, int count);

// The match of flags shown for a selected match: the (selected mod
// inlierCount)-th final inlier; -1 when there is none.
int SelectedInlierMatch(const std::vector<int>& flags, int selected, int inlierCount);

// VIPs of one plane of an image; whether the detection animation shows it
// (group not negative, more than 8 VIPs) and for how many frames.
int CountPlaneVIPs(const Image3D& image, int plane);
bool IsPlaneAnimated(const Image3D& image, int plane);
int PlaneDetectionFrames(int vipCount);

// The pair grid of the patch matches (two patches a side per pair) and the
// one-sided grid of patches; positions in grid units before scaling.
struct PatchGridLayout {
  int shown = 0;    // pairs or patches drawn
  int columns = 0;
  int rows = 0;
  float width = 0, height = 0;  // grid extent
  float scale = 1;              // for the view's width and height
};
PatchGridLayout PairGridLayout(int countA, int countB, float fraction, int viewWidth, int viewHeight);
PatchGridLayout SideGridLayout(int count, float fraction, int viewWidth, int viewHeight);

}  // namespace marovane
