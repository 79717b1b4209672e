/*
 * Works out where model B stands and how large it is drawn at each moment of an animation that
 * brings it onto model A, and lays out the grids that patches are drawn in. Setup turns the final
 * similarity into a start pose and a path, kept in members; Placement only reads these, so Setup
 * has to run first and again whenever the similarity or a model's extent changes. A caller steps
 * through MatchingPhaseSequence, takes progress values from PhaseProgress and hands phase and
 * progress to Placement. The remaining functions are stateless helpers that depend on their
 * arguments alone.
 */
#include "marovane/vip/alignment_animation.h"

#include <algorithm>
#include <cmath>

#include "marovane/features/geometry/linear_algebra.h"
#include "marovane/features/geometry/rotation_helpers.h"
#include "marovane/features/geometry/vector3.h"
#include "marovane/vip/image_3d.h"
#include "marovane/vip/vip_model.h"

namespace marovane {

namespace {

// Largest finite float. A range of {kBig, -kBig} counts as empty, since min and max replace both
// ends at the first value.
constexpr float kBig = 3.4028235e38f;

// Leaves v untouched and returns false for a zero, infinite or NaN length; the negated comparison
// is what catches NaN.
bool Normalise(double* v) {
  const double length = std::sqrt(Dot3(v, v));
  if (!(length > 0) || !std::isfinite(length)) return false;
  for (int k = 0; k < 3; ++k) v[k] /= length;
  return true;
}

// Any unit vector perpendicular to n (x when n is zero).
void Perpendicular(const double* n, double* out) {
  const double axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // The axis along which n is smallest lies farthest from n, so the cross product cannot come out
  // close to zero for a unit n. For n = (0, 0, 1) this picks x and gives y.
  int k = 0;
  for (int i = 1; i < 3; ++i) {
    if (std::fabs(n[i]) < std::fabs(n[k])) k = i;
  }
  Cross3(n, axes[k], out);
  if (!Normalise(out)) std::copy(axes[0], axes[0] + 3, out);
}

// The range of a model along a direction; a model whose images have no mesh
// vertices leaves the range empty, and then its bounding box counts.
void ModelRange(const VIPModel& model, const double* direction, float* range) {
  // A range of its own, so that the test for emptiness concerns this model and not what earlier
  // models have put into the caller's range, which must be initialised beforehand.
  float r[2] = {kBig, -kBig};
  model.DepthRange(direction, r);
  if (r[0] > r[1] && !model.images.empty()) {
    r[0] = r[1] = 0;
    // The box stores a low and a high value per axis, and a negative direction component swaps
    // their roles. A box of x 0..2 and y 0..1 along (1, -1, 0) gives -1..2.
    for (int k = 0; k < 3; ++k) {
      const float a = static_cast<float>(model.box[2 * k] * direction[k]);
      const float b = static_cast<float>(model.box[2 * k + 1] * direction[k]);
      r[0] += std::min(a, b);
      r[1] += std::max(a, b);
    }
  }
  range[0] = std::min(range[0], r[0]);
  range[1] = std::max(range[1], r[1]);
}

// Initial display scale of model B: near 1 the models' sizes decide.
double InitialScale(double s, float sizeA, float sizeB) {
  // Far from 1 the start is halfway in factor: s = 6 starts at 3, s = 0.2 at 0.4, and s = 2 at 1.
  if (s < 0.9 || s > 1.1) {
    if (s > 4) return s / 2;
    if (s < 0.25) return 2 * s;
    return 1;
  }
  if (!(sizeB > 0) || !(sizeA > 0)) return 1;
  double s0 = sizeA / sizeB;
  // Ratios near 1 are pushed away from it, 0.8 to 2/3 and 1.2 to 1.5, so that the scaling phase
  // still has a change to show.
  if (s0 > 2.0 / 3 && s0 < 1) s0 = 2.0 / 3;
  if (s0 >= 1 && s0 < 1.5) s0 = 1.5;
  return s0;
}

// The translation goes into elements 12 to 14, the column-major layout that OpenGL reads.
void PlaceRotationVector(const double* w, const float* position, double* m) {
  AxisAngleToMatrix4(w, m);
  for (int k = 0; k < 3; ++k) m[12 + k] = position[k];
}

int CeilInt(double x) { return static_cast<int>(std::ceil(x)); }

// Pixels per layout unit at which the whole grid fits the view, at most 32 so that a few patches
// do not fill the window.
float GridScale(float width, float height, int viewWidth, int viewHeight) {
  if (viewWidth <= 0 || viewHeight <= 0) return 1;
  return std::min({viewWidth / width, viewHeight / height, 32.0f});
}

}  // namespace

// Rodrigues' formula, cos(a) I + d w w^T + e [w]x, written row by row. Read in column-major order
// the result is the transpose, a turn by -w, which is why Setup negates r0 and r1.
void AxisAngleToMatrix4(const double* w, double* m) {
  const double a = std::sqrt(Dot3(w, w));
  // At a = 0 the quotients would be 0/0; 0.5 and 1 are their limits.
  const double d = a == 0 ? 0.5 : (1 - std::cos(a)) / (a * a);
  const double e = a == 0 ? 1 : std::sin(a) / a;
  const double c = std::cos(a);
  const double r[9] = {c + d * w[0] * w[0],        d * w[0] * w[1] - e * w[2], d * w[0] * w[2] + e * w[1],
                       d * w[1] * w[0] + e * w[2], c + d * w[1] * w[1],        d * w[1] * w[2] - e * w[0],
                       d * w[2] * w[0] - e * w[1], d * w[2] * w[1] + e * w[0], c + d * w[2] * w[2]};
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 4; ++col) m[4 * row + col] = row < 3 && col < 3 ? r[3 * row + col] : row == col;
  }
}

// The scalar part comes first. A quarter turn about z, (0, 0, pi/2), becomes about (0.707, 0, 0,
// 0.707).
void AxisAngleToQuaternion(const double* w, double* q) {
  const double a = std::sqrt(Dot3(w, w));
  if (a == 0) {
    q[0] = 1;
    q[1] = q[2] = q[3] = 0;
    return;
  }
  q[0] = std::cos(a / 2);
  const double f = std::sin(a / 2) / a;
  for (int k = 0; k < 3; ++k) q[1 + k] = f * w[k];
}

void QuaternionToAxisAngle(double w, const double* v, double* out) {
  const double length = std::sqrt(Dot3(v, v));
  if (length == 0) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  // q and -q are the same rotation, so taking |w| and moving its sign to the axis keeps the angle
  // within pi. For w = -0.707 and v = (0, 0, 0.707) the result is -pi/2 about z rather than 270
  // degrees. Only the ratio of length to w counts, so q need not have unit length.
  double f = 2 * std::atan2(length, std::fabs(w)) / length;
  if (!(w > 0)) f = -f;
  for (int k = 0; k < 3; ++k) out[k] = f * v[k];
}

// Keeps the pointers and copies nothing behind them, so the models and both arrays must outlive
// the use of this object. A null a still makes one entry in models, hence the null checks on its
// elements.
AlignmentAnimation::AlignmentAnimation(VIPModel* a, VIPModel* b, const double* t, const double* viewNormal)
    : models{a}, modelB(b), translation(t), normal(viewNormal) {}

// Covers the entries of models but not modelB. The range stays inverted if none of them has an
// extent, and Setup tests for that.
void AlignmentAnimation::GetDepthRange(const double* direction, float* range) const {
  range[0] = kBig;
  range[1] = -kBig;
  for (const VIPModel* model : models) {
    if (model) ModelRange(*model, direction, range);
  }
}

void AlignmentAnimation::Setup(const Similarity3D& similarity) {
  static const ModelCamera kNoCamera = [] {
    ModelCamera camera;
    camera.R[0] = camera.R[4] = camera.R[8] = 1;
    return camera;
  }();
  const VIPModel* A = models.empty() ? nullptr : models[0];
  const ModelCamera& cameraA = A && !A->images.empty() ? A->images[0]->camera : kNoCamera;
  const ModelCamera& cameraB = modelB && !modelB->images.empty() ? modelB->images[0]->camera : kNoCamera;
  const double zero[3] = {0, 0, 0};
  const double* t = translation ? translation : similarity.t;
  std::copy(normal ? normal : zero, (normal ? normal : zero) + 3, n);

  const double s = similarity.s;
  initialScale = InitialScale(s, A ? A->size : 0, modelB ? modelB->size : 0);
  finalScale = s;

  RotationToAxisAngle(similarity.R, r1);
  // RA^T RB turns B so that its camera looks the same way as A's, which is the pose B starts in.
  double RAtRB[9], RAt[9];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) RAt[3 * i + j] = cameraA.R[3 * j + i];
  }
  MatrixMultiply3x3(RAt, cameraB.R, RAtRB);
  RotationToAxisAngle(RAtRB, r0);
  for (int k = 0; k < 3; ++k) {
    r0[k] = -r0[k];
    r1[k] = -r1[k];
  }
  for (int i = 0; i < 16; ++i) rotationMatrix[i] = i % 5 == 0;
  for (int row = 0; row < 3; ++row) {
    // Stored by columns and therefore not negated, unlike r1; both describe the same final
    // rotation.
    for (int col = 0; col < 3; ++col) rotationMatrix[4 * col + row] = similarity.R[3 * row + col];
  }

  const double* xA = cameraA.R;
  const double* xB = cameraB.R;
  const double* zA = cameraA.R + 6;
  float rangeA[2], rangeB[2] = {kBig, -kBig};
  GetDepthRange(xA, rangeA);
  if (modelB) ModelRange(*modelB, xB, rangeB);
  // An empty model has no extent: its camera centre stands in.
  if (rangeA[0] > rangeA[1]) rangeA[0] = rangeA[1] = static_cast<float>(Dot3(cameraA.C, xA));
  if (rangeB[0] > rangeB[1]) rangeB[0] = rangeB[1] = static_cast<float>(Dot3(cameraB.C, xB));
  // Distance along A's camera x axis that puts B's left edge beyond A's right edge, with a fifth
  // to spare. If A reaches 5 right of its camera and B 3 left of its own at scale 2, h = 1.2 * (5
  // + 6) = 13.2.
  const float h = 1.2f * ((rangeA[1] - static_cast<float>(Dot3(cameraA.C, xA))) -
                          (rangeB[0] - static_cast<float>(Dot3(cameraB.C, xB))) * static_cast<float>(initialScale));

  double turned[3];
  for (int k = 0; k < 3; ++k) turned[k] = Dot3(RAtRB + 3 * k, cameraB.C);
  // B is scaled and turned before it is translated, so its turned, scaled camera centre is
  // subtracted; that centre then lands exactly h along x from A's camera.
  for (int k = 0; k < 3; ++k) P0[k] = static_cast<float>(cameraA.C[k] + h * xA[k] - initialScale * turned[k]);

  double fromT[3];
  for (int k = 0; k < 3; ++k) fromT[k] = P0[k] - t[k];
  const double zn = Dot3(zA, n);
  // Q = t + a n is the turning point, chosen at the same depth along A's viewing axis as P0. A
  // normal across that axis has no such point and takes the default distance.
  a = zn == 0 ? -h / 4.0 : Dot3(zA, fromT) / zn;
  if (std::fabs(a) < h / 4.0) {
    a = -h / 4.0;
  } else if (std::fabs(a) > h) {
    a = a < 0 ? -static_cast<double>(h) : h;
  }
  // Puts Q on the same side of t as P0, so that B does not pass through its goal and come back.
  if (a * Dot3(n, fromT) < 0) a = -a;
  for (int k = 0; k < 3; ++k) Q[k] = static_cast<float>(t[k] + a * n[k]);

  double d[3], side[3];
  for (int k = 0; k < 3; ++k) d[k] = P0[k] - Q[k];
  Cross3(d, n, side);
  // n x (d x n) is the part of d perpendicular to n, the direction in which the path bends.
  Cross3(n, side, e);
  k1 = Dot3(d, n);
  if (!Normalise(e) || k1 == 0) {
    // No bend: a straight way along n.
    Perpendicular(n, e);
    k2 = 0;
  } else {
    // Makes the parabola Q + u n + u^2 k2 e pass through P0 at u = k1 and touch n at Q, so B goes
    // on to t without a corner. With n = z and d = (4, 0, 2), k1 = 2 and k2 = 4 / 4 = 1; halfway,
    // at u = 1, the offset from Q is (1, 0, 1).
    k2 = Dot3(d, e) / (k1 * k1);
  }
}

// The lists are cumulative: stages 0, 1 and 3 give lists of 3, 2, 1 and 1 pairs. A match without a
// stage counts as stage 0. The pairs point at VIPs, so rebuild the lists when those move.
void AlignmentAnimation::BuildLineLists(const std::vector<VIPPair>& matches, const std::vector<int>& stages) {
  for (auto& list : lines) list.clear();
  for (size_t i = 0; i < matches.size(); ++i) {
    const int stage = i < stages.size() ? stages[i] : 0;
    lines[0].push_back(matches[i]);
    if (stage >= 1) lines[1].push_back(matches[i]);
    if (stage >= 2) lines[2].push_back(matches[i]);
    if (stage >= 3) lines[3].push_back(matches[i]);
  }
}

// Writes a column-major matrix to be applied after scaling B by scaleOut. Phases up to 6 hold the
// start pose, 7 turns, 8 rests at P0 with the final rotation, 9 follows the bend and 10 runs from
// Q to t.
void AlignmentAnimation::Placement(int phase, float p, bool wholePath, double* m, float* scaleOut) const {
  const double* t = translation;
  const double zero[3] = {0, 0, 0};
  if (!t) t = zero;
  if (wholePath) {
    // Rotation, the bend to the turning point, then straight on, a third each.
    const float third = 1.0f / 3;
    // The whole path uses the final scale throughout. p = 0.5, for example, becomes phase 9 at its
    // own p = 0.5.
    if (p < third) {
      phase = 7, p = p / third;
    } else if (p < 2 * third) {
      phase = 9, p = (p - third) / third;
    } else {
      phase = 10, p = std::min(1.0f, (p - 2 * third) / third);
    }
  }
  float position[3];
  std::copy(P0, P0 + 3, position);
  *scaleOut = static_cast<float>(phase <= 4 ? initialScale : finalScale);
  if (phase == 5) *scaleOut = static_cast<float>((1 - p) * initialScale + p * finalScale);
  if (phase <= 6) {
    PlaceRotationVector(r0, position, m);
    return;
  }
  if (phase == 7) {
    double w[3];
    // Blends the rotation vectors linearly, so p = 0 and p = 1 give r0 and r1 exactly.
    for (int k = 0; k < 3; ++k) w[k] = (1 - p) * r0[k] + p * r1[k];
    PlaceRotationVector(w, position, m);
    return;
  }
  if (phase == 9) {
    // u runs from k1 to 0, so that B leaves from P0 where phase 8 left it;
    // what the bend cannot reach (a straight path off n) slides in linearly.
    const double u = (1 - p) * k1;
    for (int k = 0; k < 3; ++k) {
      const double rest = P0[k] - (Q[k] + k1 * n[k] + k1 * k1 * k2 * e[k]);
      position[k] = static_cast<float>(Q[k] + u * n[k] + u * u * k2 * e[k] + (1 - p) * rest);
    }
  } else if (phase >= 10) {
    for (int k = 0; k < 3; ++k) position[k] = static_cast<float>((1 - p) * Q[k] + p * t[k]);
  }
  std::copy(rotationMatrix, rotationMatrix + 16, m);
  for (int k = 0; k < 3; ++k) m[12 + k] = position[k];
}

std::vector<MatchingPhase> MatchingPhaseSequence(bool fasterTransform) {
  static const MatchingPhase kPhases[] = {
      {0, "3D Models with VIPs", 0.08f, {0.1f, 1.0f, 0.1f}, false, 0, false, 0},
      {1, "3D Models with VIPs", 0.04f, {0.1f, 1.0f, 0.1f}, true, 0, false, 0},
      {2, "Finding Putative Matches", 0.02f, {0.1f, 1.0f, 0.1f}, false, 1, true, 0},
      {4, "Step 1: Fit Scaling", 0.02f, {1.0f, 0.1f, 0.1f}, false, 1, false, 2},
      {5, "Step 1: Scaling Inliers", 0.04f, {1.0f, 0.1f, 0.1f}, false, 2, false, 0},
      {6, "Step 2: Fit Rotation", 0.04f, {1.0f, 0.0f, 1.0f}, false, 2, false, 3},
      {7, "Step 2: Rotation Inliers", 0.04f, {1.0f, 0.0f, 1.0f}, false, 3, false, 0},
      {8, "Step 3: Fit Translation", 0.04f, {1.0f, 0.0f, 1.0f}, false, 3, false, 4},
      {9, "Aligning Two Models", 0.04f, {1.0f, 0.1f, 0.1f}, false, 4, false, 0},
      {10, "Aligning Two Models", 0.04f, {1.0f, 0.1f, 0.1f}, false, 4, false, 0},
  };
  // The phase numbers are those Placement branches on, so the two must change together. The faster
  // sequence ends once B has been scaled, before it turns or moves.
  const int last = fasterTransform ? 5 : 10;
  std::vector<MatchingPhase> phases;
  for (const MatchingPhase& phase : kPhases) {
    if (phase.number <= last) phases.push_back(phase);
  }
  return phases;
}

// Starts at 0 and ends on exactly 1, whatever the step: 0.08 gives 0 to 0.96 in 13 values and then
// 1 in place of 1.04. A step that is not positive gives the end state alone.
std::vector<float> PhaseProgress(float speed) {
  std::vector<float> values;
  if (!(speed > 0)) return {1.0f};
  for (float p = 0;; p += speed) {
    if (p >= 1) {
      values.push_back(1.0f);
      break;
    }
    values.push_back(p);
  }
  return values;
}

int ShownLineCount(float p, int count) {
  if (!(p > 0)) return 0;
  if (p >= 1) return count;
  return std::min(count, static_cast<int>(p * count));
}

// Maps a running selection to an index into all matches, wrapping around the inliers. With flags
// {0, 1, 0, 1}, selected 3 and two inliers, wanted is 1 and the result is 3.
int SelectedInlierMatch(const std::vector<int>& flags, int selected, int inlierCount) {
  if (selected < 0 || inlierCount <= 0) return -1;
  int wanted = selected % inlierCount;
  for (size_t i = 0; i < flags.size(); ++i) {
    // The short circuit matters: wanted counts down at inliers only.
    if (flags[i] == 1 && wanted-- == 0) return static_cast<int>(i);
  }
  return -1;
}

int CountPlaneVIPs(const Image3D& image, int plane) {
  return static_cast<int>(
      std::count_if(image.vips.begin(), image.vips.end(), [plane](const VIPRecord& v) { return v.plane == plane; }));
}

// A plane needs a group and at least nine VIPs.
bool IsPlaneAnimated(const Image3D& image, int plane) {
  if (plane < 0 || plane >= static_cast<int>(image.planeGroup.size()) || image.planeGroup[plane] < 0) return false;
  return CountPlaneVIPs(image, plane) > 8;
}

int PlaneDetectionFrames(int vipCount) { return vipCount < 150 ? 20 : 40; }

PatchGridLayout PairGridLayout(int countA, int countB, float fraction, int viewWidth, int viewHeight) {
  PatchGridLayout layout;
  int c = std::min(countA, countB);
  if (c <= 0) return layout;
  const int n = std::max(1, static_cast<int>(c * static_cast<double>(fraction)));
  // Sizes the grid for the next multiple of 50 above n, so cells keep their places while n grows
  // within that step.
  if (CeilInt(n / 50.0) * 50 < c) c = CeilInt(n / 50.0) * 50;
  // Cells are about four times as wide as high, and this choice makes the grid roughly 1.28 times
  // as wide as high. For 100 pairs at fraction 0.5, c = 50 and e = 16, giving 4 columns and 13
  // rows; in a 640 x 480 view the height of 28.8 limits the scale to 16.7.
  int e = CeilInt(std::sqrt(5.0 * c));
  if (e % 4) e += 4 - e % 4;
  layout.shown = std::min(n, std::min(countA, countB));
  layout.columns = e / 4;
  layout.rows = CeilInt(4.0 * c / e);
  layout.width = layout.columns * 9 + 0.2f;
  layout.height = layout.rows * 2.2f + 0.2f;
  layout.scale = GridScale(layout.width, layout.height, viewWidth, viewHeight);
  return layout;
}

PatchGridLayout SideGridLayout(int count, float fraction, int viewWidth, int viewHeight) {
  PatchGridLayout layout;
  if (count <= 0) return layout;
  const int n = std::max(1, static_cast<int>(count * static_cast<double>(fraction)));
  int c = count;
  if (CeilInt(n / 50.0) * 50 < c) c = CeilInt(n / 50.0) * 50;
  // The same scheme for cells about twice as wide as high: 40 patches at fraction 1 give d = 10,
  // so 5 columns and 8 rows. An even d keeps the halving exact.
  int d = CeilInt(std::sqrt(2.5 * c));
  if (d % 2) ++d;
  layout.shown = std::min(n, count);
  layout.columns = d / 2;
  layout.rows = CeilInt(2.0 * c / d);
  layout.width = 4.6f * layout.columns + 0.3f;
  layout.height = layout.rows * 2.2f + 0.2f;
  layout.scale = GridScale(layout.width, layout.height, viewWidth, viewHeight);
  return layout;
}

}  // namespace marovane
