/*
 * Turns analysis records into the coordinates, selections and schedules a viewer draws, with no
 * drawing of its own. Some results feed each other: ElementStart gives the start edge for
 * WalkElementEdges, SelectRepetitions3D gives the quads that RepetitionQuadCorners triangulates,
 * and BuildReplaySchedule gives the growth step count that GroupGrowthCounters splits. Bad or
 * empty input is answered with an empty list, zero, -1 or false, and products and sums that could
 * leave int are taken in long. The display item is state shared with the caller, since wrapping it
 * also writes it back.
 */
#include "marovane/rep/repetition_view_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "marovane/features/base/log.h"
#include "marovane/features/geometry/triangulation.h"
#include "marovane/features/image/bitmap_rgbi.h"
#include "marovane/rep/histogram_entropy.h"
#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/repetition_grid.h"

namespace marovane {

// C++ remainders keep the sign of the dividend, so n is added before the second remainder: item -8
// of 3 gives -2, then 1, then 1.
int WrapDisplayItem(std::atomic<int>& item, int n) {
  // Guards the remainder against a zero divisor. The item keeps its value, so it still applies
  // once the list has entries.
  if (n <= 0) return -1;
  // In long: a huge item from the arrow keys must not overflow n + item.
  long k = (static_cast<long>(item.load()) % n + n) % n;
  item.store(static_cast<int>(k));
  return static_cast<int>(k);
}

// The sign is tested before wrapping; otherwise -1 would turn into n - 1 and "all" could not be
// kept. With n = 0 a negative item is still normalised to -1.
int WrapDisplayItemOrAll(std::atomic<int>& item, int n) {
  if (item.load() < 0) {
    item.store(-1);
    return -1;
  }
  return WrapDisplayItem(item, n);
}

// Three rules in order: the first group of types takes the photograph regardless, the second takes
// it while the switch is on, and the rest take the rectified image if there is one. Type 3 with
// switch 1 gives the photograph, type 13 with switch 1 the rectified image.
DisplayFrame DisplayFrameOf(int type, int display_switch, bool rectified_has_pixels) {
  if (type == 9 || type == 10 || type == 20 || type == 21 || type == 22) return DisplayFrame::kPhoto;
  const bool switched = (type >= 3 && type <= 8) || type == 11 || type == 12;
  if (switched && display_switch != 0) return DisplayFrame::kPhoto;
  return rectified_has_pixels ? DisplayFrame::kRectified : DisplayFrame::kPhoto;
}

void RepetitionAnalyzer::GetDisplaySize(int* width, int* height) const {
  *width = 0;
  *height = 0;
  // An image object of width 0 counts as not rectified, so the size falls back to the photograph
  // instead of coming out as zero.
  const bool rectified = rectified_image && rectified_image->PhotoINFO::width > 0;
  const BasicImage* image =
      DisplayFrameOf(display_type, settings().display_switch.load(), rectified) == DisplayFrame::kRectified
          ? rectified_image.get()
          : original_image.get();
  if (!image) return;
  *width = image->PhotoINFO::width;
  *height = image->PhotoINFO::height;
}

// On false, out is left untouched, so callers must test the result before using it.
bool RepetitionAnalyzer::GetViewRotation(double out[9]) const {
  if (vp_camera_valid == 0) return false;
  // D R^T D with D = diag(1, -1, -1): the camera's y and z axes flipped.
  static const double kD[3] = {1, -1, -1};
  // Index 3 * j + i reads the transpose. The two signs cancel except where exactly one of i and j
  // is 0: out[1] is -R[3], while out[5] is +R[7].
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out[3 * i + j] = kD[i] * vp_camera_r[3 * j + i] * kD[j];
  }
  return true;
}

// Because m is stored by columns, the translation h[2], h[5] lands in m[12], m[13] and the
// perspective terms h[6], h[7] in m[3], m[7]. Swapping the two would transpose the mapping.
void HomographyToGLMatrix(const double h[9], double m[16]) {
  std::fill(m, m + 16, 0.0);
  m[0] = h[0], m[1] = h[3], m[3] = h[6];
  m[4] = h[1], m[5] = h[4], m[7] = h[7];
  m[12] = h[2], m[13] = h[5], m[15] = h[8];
  m[10] = 1;
}

void ApplyGLMatrix(const double m[16], const double p[3], double out[3]) {
  double v[4];
  for (int r = 0; r < 4; ++r) v[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
  // A point at infinity (w = 0) becomes the origin, which keeps the output free of infinities.
  for (int r = 0; r < 3; ++r) out[r] = v[3] != 0 ? v[r] / v[3] : 0;
}

// The band is two thirds of the width high, capped at the image height and centred. A 300 x 900
// image gives height 200, top (900 - 200) / 2 = 350 and bottom 550.
PlotBand EntropyBand(int w, int h) {
  const int d = std::min(2 * w / 3, h);
  const int b = (h - d) / 2;
  return {d, b, b + d};
}

// Doubles s until the n bins, at s pixels each, fill at least half the width. For w = 900 and n =
// 40, s = 8 covers 320 and 2 * 320 < 900, so s becomes 16. The cap stops the doubling before s can
// overflow; no bins give 1.
int HistogramBinWidth(int w, int n) {
  int s = 1;
  while (n > 0 && s < (1 << 20) && static_cast<long>(w) > 2L * s * n) s *= 2;
  return s;
}

PlotBand DistanceBand(int W, int H) {
  const int e = std::min(3 * W / 5, H);
  const int d = (H - e) / 2;
  return {e, d, d + e};
}

float ElementStart(const Repetition& R) {
  if (R.positions.empty()) return 0;
  return R.first_index % 2 == 0 ? R.positions.front() - R.interval / 2 : R.positions.front();
}

// A pair has exactly three positions, centre, border and centre, so last_index is first_index + 2.
// The boxes shrink as the level rises: with interval 80, level 2 gives 80 * 2.5 / 8 = 25 and level
// 3 gives 15.
float NarrowPairHalfWidth(const Repetition& R) {
  if (R.narrow_level < 1 || R.last_index != R.first_index + 2) return 0;
  return R.interval * (4.5f - R.narrow_level) / 8;
}

// E is the predicted next edge, and each position is compared with it in steps of a quarter
// interval. For positions 100, 140, 180, interval 80 and E0 = 60: 60 is emitted and E is 140; 100
// is a centre that confirms 140; 140 is the border and is emitted; 180 is a centre that puts the
// closing edge at 220.
void WalkElementEdges(const Repetition& R, int lo, int hi, float E0, std::vector<ElementEdge>& out) {
  out.clear();
  const int n = static_cast<int>(R.positions.size());
  // The negated comparison also refuses a NaN interval, which would make the comparisons in the
  // walk meaningless.
  if (n == 0 || !(R.interval > 0)) return;
  lo = std::max(lo, 0);
  hi = std::min(hi, n - 1);
  if (lo > hi) return;
  // The kinds list may be shorter than the positions; a missing entry counts as kind 0.
  auto kind = [&](int i) { return i < static_cast<int>(R.position_kinds.size()) ? R.position_kinds[i] : 0; };
  const float I = R.interval, h = I / 2, q = I / 4;
  float E = E0;
  out.push_back({E, kind(lo)});
  E += I;
  // Every pass either advances i or moves E forward by a whole interval;
  // the edge count bounds the walk for positions far apart.
  const size_t limit = 4 * static_cast<size_t>(n) + 64;
  int i = lo;
  while (i <= hi && out.size() < limit) {
    const float p = R.positions[i];
    const int k = kind(i);
    // A position within a quarter interval of the prediction is the border itself, so the edge
    // snaps to it and later edges are predicted from there. i stays put; the next pass finds the
    // position well behind the new E and skips it.
    if (std::fabs(p - E) < q) {
      E = p;
      out.push_back({E, k});
      E += I;
    } else if (p >= E - q) {
      // The position lies beyond the prediction, as in a gap: the edge is emitted where predicted
      // and the same position is tried against the next one.
      out.push_back({E, k});
      E += I;
    } else if (p >= E - h - q) {
      // The position is about half an interval before the edge, so it is taken as an element's
      // centre and p + h corrects the prediction.
      const float C = p + h;
      if (std::fabs(C - E) >= q) {
        out.push_back({E, k});
        E += I;
      } else {
        ++i;
        E = C;
        // After the last position no further pass would emit the corrected edge, so the last box
        // is closed here.
        if (i > hi) out.push_back({E, k});
      }
    } else {
      ++i;
    }
  }
}

// Counts half intervals from a reference chosen by mode, signed by direction. A fraction must
// reach 0.75 before it rounds away from zero: with interval 100, a distance of 38 is 0.76 half
// intervals and gives 1, while 37 gives 0.
int Repetition::HalfIntervalOffset(int i, int mode) const {
  if (positions.empty() || !(interval != 0)) return 0;
  i = std::min(std::max(i, 0), static_cast<int>(positions.size()) - 1);
  const int seed = std::min(std::max(prepended, 0), static_cast<int>(positions.size()) - 1);
  const float ref = mode == 0 ? positions[seed] : mode == 1 ? seed_x : start_x;
  const double c = (positions[i] - ref) * 2.0 / interval;
  // Keeps the cast to int in range and turns NaN, for instance from a NaN interval, into 0.
  if (!std::isfinite(c) || std::fabs(c) > 1e9) return 0;
  return static_cast<int>(c > 0 ? std::floor(c + 0.25) : std::ceil(c - 0.25));
}

// Treats the two lists as one of a + b entries. With a = 3 and b = 2, k = -1 wraps to 4, which is
// index 1 of the second list. On false the outputs are not written.
bool SelectREPFeature(int a, int b, int k, bool* from_next, int* index, int* wrapped) {
  const int n = a + b;
  if (n <= 0) return false;
  const int w = static_cast<int>(((static_cast<long>(k) % n) + n) % n);
  *wrapped = w;
  *from_next = w >= a;
  *index = w < a ? w : w - a;
  return true;
}

// The returned pointers own nothing and stay usable just as long as the grids they point to. An
// item past the end or an empty slot gives an empty list.
std::vector<const RepetitionGrid*> SelectGrids(const RepetitionAnalyzer& a, int item) {
  std::vector<const RepetitionGrid*> out;
  if (item < 0) {
    if (a.repetitions.empty()) return out;
    const float first = a.repetitions[0].interval;
    for (const Repetition& r : a.repetitions) {
      if (r.grid && r.interval <= 2 * first) out.push_back(r.grid);
    }
  } else if (item < static_cast<int>(a.grids.size()) && a.grids[item]) {
    out.push_back(a.grids[item].get());
  }
  return out;
}

// Works on fitted intervals. With a first interval of 100, one of 60 differs by 0.4 and stays,
// while 40 and 160 differ by 0.6 and are dropped.
std::vector<Quad3D> SelectRepetitions3D(const std::vector<Repetition>& repetitions) {
  std::vector<Quad3D> out;
  if (repetitions.empty()) return out;
  const float v = repetitions[0].GetFittedInterval();
  if (!(v > 0)) return out;
  for (size_t i = 0; i < repetitions.size(); ++i) {
    const Repetition& r = repetitions[i];
    if (r.positions.empty()) continue;
    const float m = r.GetFittedInterval();
    // Written as a negated test so that a NaN interval is dropped too.
    if (!(std::fabs(m - v) / v <= 0.5f)) continue;
    const float left =
        (r.first_index % 2 == 0 || r.narrow_level != 0) ? r.positions.front() - m / 2 : r.positions.front();
    out.push_back({static_cast<int>(i), left, r.GetRightEdge()});
  }
  return out;
}

namespace {

// Does not test w: a zero there yields infinity or NaN, which RepetitionQuadCorners detects on the
// result.
void MapToPhoto(const double H[9], double x, double y, double out[2]) {
  const double w = H[6] * x + H[7] * y + H[8];
  out[0] = (H[0] * x + H[1] * y + H[2]) / w;
  out[1] = (H[3] * x + H[4] * y + H[5]) / w;
}

}  // namespace

// Reads one photo of a repeating facade as two views: the point one interval further on is what a
// camera shifted by one element would see at the corner's place. On false, X and rectified may be
// partly filled.
bool RepetitionQuadCorners(const RepetitionAnalyzer& a, const Quad3D& quad, double X[4][3], double rectified[4][2]) {
  if (quad.repetition < 0 || quad.repetition >= static_cast<int>(a.repetitions.size())) return false;
  const Repetition& R = a.repetitions[quad.repetition];
  double P1[12], P2[12];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) P1[4 * r + c] = P2[4 * r + c] = a.vp_camera_kr[3 * r + c];
    P1[4 * r + 3] = 0;
    // Adding the first column of KR equals moving the world point by one unit along x, so one
    // interval becomes one world unit.
    P2[4 * r + 3] = a.vp_camera_kr[3 * r];
  }
  const double m = R.GetFittedInterval();
  const double corners[4][2] = {{quad.left, R.top}, {quad.left, R.bottom}, {quad.right, R.bottom}, {quad.right, R.top}};
  const float f = a.vp_camera_k[0] > 0 ? static_cast<float>(a.vp_camera_k[0]) : 1.0f;
  for (int k = 0; k < 4; ++k) {
    rectified[k][0] = corners[k][0];
    rectified[k][1] = corners[k][1];
    double p[2], q[2];
    MapToPhoto(a.rectify_h, corners[k][0], corners[k][1], p);
    MapToPhoto(a.rectify_h, corners[k][0] + m, corners[k][1], q);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(q[0]) || !std::isfinite(q[1])) return false;
    if (!TriangulateTwoViewPoint(p, q, P1, P2, X[k], f, f, nullptr, nullptr, 0)) return false;
    for (int i = 0; i < 3; ++i) {
      if (!std::isfinite(X[k][i])) return false;
    }
  }
  return true;
}

namespace {

// Has to hold before a cell index is used on labels, since the label list can be shorter than the
// grid.
bool CellsComplete(const DenseRegion& r) {
  return r.columns > 0 && r.rows > 0 && static_cast<long>(r.labels.size()) >= static_cast<long>(r.columns) * r.rows;
}

// The label's distance in cells, in long: labels from a file may be huge.
long LabelDistance(const DenseRegion& r, int v) { return static_cast<long>(r.min_interval) + v; }

}  // namespace

// With aux_a set, labels are merely compared with that threshold. Otherwise compare mode counts
// differing neighbours, 0 to 2, and normal mode gives 2 when no neighbour read holds the label,
// including when none could be read.
int DenseCellCategory(const DenseRegion& r, int i, bool show_features, bool compare_mode) {
  if (!CellsComplete(r) || i < 0 || i >= static_cast<long>(r.columns) * r.rows) return 0;
  const int v = r.labels[i];
  if (!show_features) return 0;
  if (r.aux_a >= 1) return v >= r.aux_a ? -1 : 0;
  const int C = r.columns, j = i % C;
  const long d = LabelDistance(r, v);
  int holding = 0, differing = 0;
  auto look = [&](long cell) {
    if (r.labels[cell] == v) {
      ++holding;
    } else {
      ++differing;
    }
  };
  // The column test keeps the neighbour in the same row; i - d alone could land at the end of the
  // row above.
  if (d > 0 && j >= d) look(i - d);
  if (d > 0 && j + d + 1 < C) look(i + d);
  if (compare_mode) return differing;
  return holding == 0 ? 2 : 0;
}

int DenseLegendEntries(const DenseRegion& r) {
  const long m = static_cast<long>(r.max_interval) - r.min_interval + 1;
  if (m <= 1 || r.labels.empty() || m > 100000) return 0;
  return static_cast<int>(m);
}

// Accepts a right neighbour in the last column, which DenseCellCategory leaves out, so the two can
// differ for the same cell.
bool HasPeriodicNeighbour(const DenseRegion& r, int i) {
  if (!CellsComplete(r) || i < 0 || i >= static_cast<long>(r.columns) * r.rows) return false;
  const int v = r.labels[i], C = r.columns, column = i % C;
  const long d = LabelDistance(r, v);
  if (d <= 0) return false;
  return (column >= d && r.labels[i - d] == v) || (column + d < C && r.labels[i + d] == v);
}

int DistanceFitHalfWidth(int peak_bin) {
  const int quarter = peak_bin / 4;
  return quarter > 2 ? std::min(quarter, 13) : 3;
}

// Smooths a copy of the bins and fits a polynomial around each bin from the first non-zero one to
// kLast; the other curve values stay 0. The percentiles come from the unsmoothed bins.
void ComputeDistanceCurve(const float* histogram150, DistanceCurve& out) {
  constexpr int kBins = 150, kLast = 141;
  out.bins.assign(histogram150, histogram150 + kBins);
  int t = -1, v = 0;
  float M = 0;
  for (int i = 0; i < kBins; ++i) {
    const float x = out.bins[i];
    if (t < 0 && x != 0) t = i;
    if (x > M) M = x, v = i;
  }
  out.peak = M > 0 ? M : 1e-6f;
  const int k = DistanceFitHalfWidth(v);
  std::vector<int> counts(kBins);
  long total = 0;
  // The percentiles need whole counts, so a bin below 0.5 drops out of them. The total is capped
  // to stay within int.
  for (int i = 0; i < kBins; ++i) total += counts[i] = static_cast<int>(std::lround(out.bins[i]));
  int percent[kBins], first_bin[101] = {};
  CumulativePercentiles(kBins, counts.data(), static_cast<int>(std::min<long>(total, 1L << 30)), percent, first_bin);
  for (int p = 0; p < 5; ++p) out.first_bins[p] = first_bin[10 * (p + 1)];
  std::vector<float> smoothed = out.bins;
  SmoothProfile(smoothed.data(), kBins, 3, 2);
  out.curve.assign(kBins, 0.0f);
  if (t < 0) return;
  for (int i = t; i <= kLast; ++i) {
    // The window shrinks towards both ends to remain symmetric inside t to kLast: at i = t it is
    // the single bin, at t + 2 it reaches two bins each way.
    const int D = std::min(std::min(i - t, kLast - i), k);
    double c[4];
    FitLocalPolynomial(&smoothed[i - D], D, 0, c);
    out.curve[i] = static_cast<float>(c[0]);
  }
}

// For each pixel offset in the cell, collects that pixel from all r * c instances and takes the
// median. Cell origins use the fractional cw and ch, so cutting U and V to whole pixels adds no
// drift across the rectangle.
bool ComputeMedianElement(const RepRectangle& rect, const BitmapRGBI& image, bool column_top, int* U, int* V,
                          std::vector<uint8_t>& rgb) {
  *U = *V = 0;
  rgb.clear();
  const int c = rect.element_count, r = rect.row_count;
  if (c <= 0 || r <= 0 || !image.pixels.get() || image.width <= 0) return false;
  const float y0 = column_top ? rect.column_top : rect.top;
  const float cw = (rect.right - rect.left) / c, ch = (rect.bottom - y0) / r;
  if (!(cw >= 1 && ch >= 1) || cw > 1e5f || ch > 1e5f) return false;
  *U = static_cast<int>(cw);
  *V = static_cast<int>(ch);
  rgb.resize(static_cast<size_t>(*U) * *V * 3);
  const int count = r * c;
  std::vector<uint8_t> channel[3];
  for (auto& ch3 : channel) ch3.resize(count);
  for (int v = 0; v < *V; ++v) {
    for (int u = 0; u < *U; ++u) {
      int s = 0;
      for (int i = 0; i < r; ++i) {
        for (int j = 0; j < c; ++j, ++s) {
          uint8_t p[3] = {0, 0, 0};
          image.SampleBilinear(p, rect.left + j * cw + u, y0 + i * ch + v);
          for (int k = 0; k < 3; ++k) channel[k][s] = p[k];
        }
      }
      uint8_t* out = &rgb[3 * (static_cast<size_t>(v) * *U + u)];
      for (int k = 0; k < 3; ++k) {
        // Partial sorting is enough for one rank. For an even count this is the upper of the two
        // middle values: index 2 of 4.
        std::nth_element(channel[k].begin(), channel[k].begin() + count / 2, channel[k].end());
        out[k] = channel[k][count / 2];
      }
    }
  }
  return true;
}

namespace {

// The folder is joined without a separator, so it must end in one. The second test of the stream
// covers both a failed open and a failed write.
bool AppendLine(const std::string& folder, const char* name, const std::string& line) {
  const std::string path = folder.empty() ? std::string(name) : folder + name;
  std::ofstream out(path, std::ios::app | std::ios::binary);
  if (out) out << line;
  if (!out) {
    LogPrintf("WARNING: cannot append to %s\r\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool AppendClickedPath(const std::string& folder, const std::string& photo) {
  return AppendLine(folder, "repetition_clicked_list.txt", photo + "\n");
}

bool AppendDistanceCurve(const std::string& folder, const std::vector<float>& curve) {
  std::string line;
  char number[32];
  for (float v : curve) {
    // The default format of a text stream: six significant digits.
    std::snprintf(number, sizeof number, "%g ", static_cast<double>(v));
    line += number;
  }
  return AppendLine(folder, "dists", line + "\n");
}

// ---- The replay's schedule ----

void GroupGrowthCounters(int S, int counter, int* g, int* b) {
  // With S = 20 the growth stops at 19 and the rest goes to blinking: counter 53 gives g = 19 and
  // b = 34.
  const int grow = std::max(S - 1, 0);
  *g = std::min(counter, grow);
  *b = std::max(counter - grow, 0);
}

namespace {

// Outside the list the answer is -1, which differs from kind 0 and so ends the search for the seed
// run.
int KindAt(const Repetition& R, int i) {
  return i >= 0 && i < static_cast<int>(R.position_kinds.size()) ? R.position_kinds[i] : -1;
}

// Emits the steps in drawing order: seed, one propagation per strip pair, evaluation if there is a
// grid, then what group_state asks for. lo and hi carry the visible range from step to step.
void AddRepetitionSteps(const RepetitionAnalyzer& a, int index, std::vector<ReplayStep>& out) {
  const Repetition& R = a.repetitions[index];
  const int n = static_cast<int>(R.positions.size());
  if (n == 0) return;
  // Loaded repetitions have prepended 0 and no strips: clamp to the list.
  int lo = std::min(std::max(R.prepended, 0), n - 1), hi = lo;
  while (lo > 0 && KindAt(R, lo - 1) == 0) --lo;
  while (hi + 1 < n && KindAt(R, hi + 1) == 0) ++hi;
  ReplayStep seed{ReplayStage::kSeed, 25};
  seed.repetition = index;
  seed.lo = seed.prev_lo = lo;
  seed.hi = seed.prev_hi = hi;
  out.push_back(seed);
  for (size_t s = 0; s < R.strip_pairs.size(); ++s) {
    ReplayStep step{ReplayStage::kPropagation, 10};
    step.repetition = index;
    step.strip = static_cast<int>(s);
    step.prev_lo = lo;
    step.prev_hi = hi;
    const int c = R.strip_pairs[s].code;
    // The sign picks the side: positive grows right, negative left, 0 both. Codes beyond 2 either
    // way, such as 100, still get a step but leave the range alone.
    if (c >= -2 && c <= 2) {
      if (c >= 0) hi = std::min(hi + 1, n - 1);
      if (c <= 0) lo = std::max(lo - 1, 0);
    }
    step.lo = lo;
    step.hi = hi;
    out.push_back(step);
  }
  if (R.grid) {
    ReplayStep step{ReplayStage::kEvaluation, 60};
    step.repetition = index;
    step.item = R.grid->grid_index;
    out.push_back(step);
  }
  // A state whose grid is absent adds no tail step, as does a state other than 1, 2 or 3.
  ReplayStep tail{ReplayStage::kDecomposition, 45};
  tail.repetition = index;
  if (R.group_state == 1 && R.second_grid) {
    tail.stage = ReplayStage::kVerticalGroups;
    tail.item = R.second_grid->grid_index;
    out.push_back(tail);
  } else if (R.group_state == 2 && R.grid) {
    tail.stage = ReplayStage::kGapGroups;
    tail.frames = 30;
    tail.item = R.grid->grid_index;
    out.push_back(tail);
  } else if (R.group_state == 3) {
    tail.item = index;
    out.push_back(tail);
    int K = 0;
    for (const ElementGroup& g : R.element_groups) K = std::max(K, g.group_elements);
    ReplayStep growth{ReplayStage::kGroupGrowth, 0};
    growth.repetition = index;
    growth.item = index;
    // Sized by the largest group: K = 7 gives 3 * 5 + 5 = 20 steps and 19 + 35 = 54 frames, the 19
    // matching the limit in GroupGrowthCounters.
    growth.growth_steps = (K / 2) * 5 + 5;
    growth.frames = growth.growth_steps - 1 + 35;
    out.push_back(growth);
  }
}

}  // namespace

std::vector<ReplayStep> BuildReplaySchedule(const RepetitionAnalyzer& a) {
  std::vector<ReplayStep> out;
  if (a.repetitions.empty()) return out;
  out.push_back({ReplayStage::kVanishingPoints, 36});
  out.push_back({ReplayStage::kRectification, 26});
  const int candidates = static_cast<int>(a.interval_candidates.size());
  for (int i = 0; i < candidates && i <= 5; ++i) {
    // The first candidate is shown whatever its kind; after that the first non-zero kind ends the
    // stage.
    if (i > 0 && a.interval_candidates[i].kind != 0) break;
    int frames = i == 0 ? 10 : 3;
    if (i == 1 && candidates <= 2) frames = 13;
    ReplayStep step{ReplayStage::kIntervalCandidate, frames};
    step.item = i;
    out.push_back(step);
  }
  const int axes = static_cast<int>(a.symmetry_axes.size());
  for (int i = 0; i <= axes; ++i) {
    // Long lists are cut to items 0 to 10 plus the closing item equal to the axis count: 20 axes
    // give 0 to 10 and 20, no axes give just item 0.
    if (i > 10 && i != axes) continue;
    ReplayStep step{ReplayStage::kSymmetryAxis, 3};
    step.item = i;
    out.push_back(step);
  }
  ReplayStep all{ReplayStage::kSymmetryAxis, 15};
  all.item = -1;
  out.push_back(all);
  for (int r = 0; r < static_cast<int>(a.repetitions.size()); ++r) {
    if (a.repetitions[r].candidate_index == -1) continue;
    AddRepetitionSteps(a, r, out);
  }
  return out;
}

}  // namespace marovane
