// Guided matching of a verified pair: descriptor matches restricted to
// candidates that satisfy a fundamental matrix (Sampson error) and a 2-D
// transfer within a tolerance. The CPU path keeps running best/second
// trackers per row and column instead of a table of all products, so its
// memory grows with the feature counts, not their product; image 2's
// features are sorted by x so that only the transfer window is visited.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/feature_settings.h"
#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/matching_settings.h"
#include "marovane/features/matching/descriptor_dot_products.h"
#include "marovane/features/matching/putative_matching.h"
#include "marovane/features/pairs/image_pair.h"
#include "marovane/features/pairs/pair_image_access.h"
#include "platform/clock.h"

namespace marovane {

namespace {

// Compared with a squared error, so in pixels squared: 16 admits errors below about 4 pixels.
constexpr double kSampsonThreshold = 16.0;

// Running best and second of one line, as the table scan keeps them; on a
// tie with the best the smaller index wins, as in a scan in index order.
struct Tracker {
  // Starting at 0 means that a product of 0 never becomes a match. It also gives a lone candidate
  // a second-best angle of acos(0), about 1.57, so with a ratio of 0.72 it passes the ratio test
  // below about 1.13 radians.
  int32_t best = 0, second = 0, index = -1;
  // FeatureGrid hands out candidates in cell order, not index order, so ties need the explicit
  // index comparison. A tie also lifts second to best, which makes Accept refuse the line for any
  // ratio up to 1.
  void Update(int32_t value, int32_t at) {
    if (value > best) {
      second = best;
      best = value;
      index = at;
    } else {
      if (value == best && index >= 0 && at < index) index = at;
      if (value > second) second = value;
    }
  }
  // Turns the products into angles; the cap at 1 keeps acos from returning NaN. With limits 0.7
  // and 0.72, products 209715 and 157286 give cosines of about 0.8 and 0.6, angles 0.644 and
  // 0.927, and 0.644 < 0.668 accepts the line.
  int Accept(double maxAngle, double ratio) const {
    if (index < 0) return -1;
    const double a = std::acos(std::min(best / 262144.0, 1.0));
    const double b = std::acos(std::min(second / 262144.0, 1.0));
    return a < maxAngle && a < ratio * b ? index : -1;
  }
};

// Image 2's features bucketed in square cells of a quarter of the tolerance,
// stored cell after cell (rows of cells, then columns), as columns: x, y,
// the first two entries of F^T x2 and the feature index. A transfer window
// is then a few contiguous runs, one per cell row.
class FeatureGrid {
 public:
  // A counting sort: measure the extent, count the features per cell, turn the counts into
  // offsets, then place each feature. Features with a non-finite coordinate are left out and so
  // can never match.
  FeatureGrid(int c2, const FloatMatrix& L2, const double* F, double th) {
    float lowX = 0, highX = 0, lowY = 0, highY = 0;
    bool any = false;
    for (int j = 0; j < c2; ++j) {
      const float x = L2[j][0], y = L2[j][1];
      if (!std::isfinite(x) || !std::isfinite(y)) continue;
      if (!any) lowX = highX = x, lowY = highY = y;
      any = true;
      lowX = std::min(lowX, x), highX = std::max(highX, x);
      lowY = std::min(lowY, y), highY = std::max(highY, y);
    }
    originX_ = lowX;
    originY_ = lowY;
    const double span = std::max<double>(highX - lowX, highY - lowY);
    // The span term limits the grid to 257 cells per axis however small th is, and 1e-3 avoids a
    // division by zero when th is 0 and all features coincide. For a span of 640, th 60 gives
    // cells of 15 pixels, th 4 gives 2.5 instead of 1.
    cell_ = std::max({th / 4, span / 256, 1e-3});
    nx_ = static_cast<int>(std::min(256.0, (highX - lowX) / cell_)) + 1;
    ny_ = static_cast<int>(std::min(256.0, (highY - lowY) / cell_)) + 1;
    std::vector<int> cellOf(c2, -1);
    start_.assign(static_cast<size_t>(nx_) * ny_ + 1, 0);
    for (int j = 0; j < c2; ++j) {
      const float x = L2[j][0], y = L2[j][1];
      if (!std::isfinite(x) || !std::isfinite(y)) continue;
      cellOf[j] = Row(y) * nx_ + Column(x);
      // Counted one place further on, so that the running sum leaves the first slot of cell c in
      // start_[c] and its end in start_[c + 1]. Counts 2, 0, 3 become 0, 2, 2, 5.
      ++start_[cellOf[j] + 1];
    }
    for (size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
    const int n = start_.back();
    x.resize(n);
    y.resize(n);
    b0.resize(n);
    b1.resize(n);
    index.resize(n);
    // A moving copy of the offsets; start_ itself must stay intact for ForWindow.
    std::vector<int> fill(start_.begin(), start_.end() - 1);
    for (int j = 0; j < c2; ++j) {
      if (cellOf[j] < 0) continue;
      const int k = fill[cellOf[j]]++;
      const double u = L2[j][0], v = L2[j][1];
      x[k] = L2[j][0];
      y[k] = L2[j][1];
      b0[k] = F[0] * u + F[3] * v + F[6];
      b1[k] = F[1] * u + F[4] * v + F[7];
      index[k] = j;
    }
  }
  // Calls visit(k) for every stored feature of the cells that meet the
  // square of half-side th around (px, py).
  template <class Visit>
  void ForWindow(double px, double py, double th, Visit&& visit) const {
    // A window beyond the grid is clamped to the border cells, so visit also receives features
    // outside the square and the caller has to test the distances itself.
    const int c0 = Column(px - th), c1 = Column(px + th), r0 = Row(py - th), r1 = Row(py + th);
    for (int r = r0; r <= r1; ++r) {
      // Cells c0 to c1 of a row lie next to each other in storage, so one run from the start of c0
      // to the end of c1 covers them.
      const int end = start_[r * nx_ + c1 + 1];
      for (int k = start_[r * nx_ + c0]; k < end; ++k) visit(k);
    }
  }

  std::vector<float> x, y;
  std::vector<double> b0, b1;
  std::vector<int> index;

 private:
  // Compares as double before the cast, so a far-off position cannot overflow int. NaN would pass
  // both comparisons and reach the cast, which is why non-finite positions are skipped before they
  // get here.
  static int Clamp(double v, int n) { return v < 0 ? 0 : v >= n - 1 ? n - 1 : static_cast<int>(v); }
  int Column(double px) const { return Clamp((px - originX_) / cell_, nx_); }
  int Row(double py) const { return Clamp((py - originY_) / cell_, ny_); }

  double originX_ = 0, originY_ = 0, cell_ = 1;
  int nx_ = 1, ny_ = 1;
  std::vector<int> start_;
};

// Row-wise guided selection on the CPU; out receives 2 x k.
int GuidedMatchCpu(int c1, int c2, const ByteMatrix& D1, const ByteMatrix& D2, const FloatMatrix& L1,
                   const FloatMatrix& L2, const float* Fin, const double* H, double th, double maxAngle,
                   double ratio, bool mutual, IntMatrix& out) {
  double F[9];
  for (int k = 0; k < 9; ++k) F[k] = Fin[k];
  const FeatureGrid grid(c2, L2, F, th);
  // Stays empty without mutual, and columnChoice with it, so neither may be indexed in that case.
  std::vector<Tracker> columns(mutual ? c2 : 0);
  std::vector<int> rowChoice(c1, -1);
  for (int i = 0; i < c1; ++i) {
    const double x = L1[i][0], y = L1[i][1];
    // The epipolar line of feature i in image 2, F times x1; it is fixed for the row, so each
    // candidate costs only a few products.
    const double a0 = F[0] * x + F[1] * y + F[2], a1 = F[3] * x + F[4] * y + F[5], a2 = F[6] * x + F[7] * y + F[8];
    const double p2 = H[6] * x + H[7] * y + H[8];
    const double px = (H[0] * x + H[1] * y + H[2]) / p2, py = (H[3] * x + H[4] * y + H[5]) / p2;
    // A zero p2 divides to infinity or NaN. Such a row is passed over and keeps its choice of -1.
    if (!std::isfinite(px) || !std::isfinite(py)) continue;
    const double aa = a0 * a0 + a1 * a1;
    Tracker row;
    const uint8_t* d1 = D1[i];
    grid.ForWindow(px, py, th, [&](int k) {
      const double u = grid.x[k], v = grid.y[k];
      // Written as negated "less than" so that NaN is refused too. The distance test comes first
      // as the cheapest, the 128-byte product last.
      if (!(std::fabs(py - v) < th) || !(std::fabs(px - u) < th)) return;
      const double e = u * a0 + v * a1 + a2;
      // If all four line terms are 0 the quotient is 0/0, and the negated comparison drops the
      // candidate.
      if (!(e * e / (aa + grid.b0[k] * grid.b0[k] + grid.b1[k] * grid.b1[k]) < kSampsonThreshold)) return;
      const int j = grid.index[k];
      const int32_t dot = DescriptorDotProduct(d1, D2[j]);
      row.Update(dot, j);
      // Both trackers see just the candidates that passed the geometric tests, so the ratio test
      // compares against rivals near the expected position and not against the whole image.
      if (mutual) columns[j].Update(dot, i);
    });
    rowChoice[i] = row.Accept(maxAngle, ratio);
  }
  std::vector<int> columnChoice(columns.size());
  // Has to wait until all rows are done, since a later row can still beat or tie a column's best.
  for (size_t j = 0; j < columns.size(); ++j) columnChoice[j] = columns[j].Accept(maxAngle, ratio);
  int k = 0;
  for (int i = 0; i < c1; ++i) {
    const int j = rowChoice[i];
    // This condition and the one in the filling loop below must agree, as the matrix is allocated
    // for exactly this count.
    k += j >= 0 && (!mutual || columnChoice[j] == i);
  }
  // Released before the early return, so no matches or a failed allocation leaves out empty.
  out.Release();
  if (k == 0 || !out.Allocate(k, 2)) return 0;
  k = 0;
  for (int i = 0; i < c1; ++i) {
    const int j = rowChoice[i];
    if (j < 0 || (mutual && columnChoice[j] != i)) continue;
    out[0][k] = i;
    out[1][k] = j;
    ++k;
  }
  return k;
}

int EighthOfLargerSide(int width, int height) { return std::max(width, height) / 8; }

}  // namespace

// Four times the residual, kept between 16 and d; a residual of d or more is returned unchanged.
// The lower limit is applied last, so it wins over a small d: e 5 and d 10 give 16.
double GuidedMatchTolerance(double e, int d) {
  if (e >= d) return e;
  const double m = std::min(4.0 * e, static_cast<double>(d));
  return m < 16.0 ? 16.0 : m;
}

// Replaces putative but leaves putativeCount to the caller. When features are missing it returns 0
// with putative already emptied.
int ImagePair::guided_matching(const float* F, const double* H, double th) {
  const PairImageAccess& access = PairImages();
  const ByteMatrix* D1 = access.descriptors(image1, 0);
  const ByteMatrix* D2 = access.descriptors(image2, 0);
  const FloatMatrix* L1 = access.locations(image1);
  const FloatMatrix* L2 = access.locations(image2);
  putative.Release();
  if (!D1 || !D2 || !L1 || !L2) return 0;
  // Descriptors and locations can differ in number; only indices valid in both are used.
  const int c1 = std::min(D1->height, L1->height), c2 = std::min(D2->height, L2->height);
  if (c1 <= 0 || c2 <= 0 || L1->width < 2 || L2->width < 2) return 0;
  const FeatureSettings& settings = GetFeatureSettings();
  const DescriptorMatchOptions options = DescriptorMatchOptionsFromSettings();
  // The ratio is a tenth stricter than in plain matching: 0.8 becomes 0.72.
  const double maxAngle = options.maxAngle, ratio = options.ratio * 0.9;
  const double start = platform::SteadySeconds();
  // The hook takes a single location row width for both images, hence the demand for equal widths.
  if (HasGpuAdapter && GpuGuidedMatchHook && settings.matcherModeSetting != 0 && L1->width == L2->width) {
    MatchFileLogFunction("GPU Guided Matching [th=%.0f]...", th);
    std::vector<int32_t> pairs(2 * static_cast<size_t>(c1));
    const int k = GpuGuidedMatchHook(c1, c2, D1->data, D2->data, L1->data, L2->data, L1->width - 2, H,
                                     static_cast<float>(th), F, static_cast<float>(kSampsonThreshold),
                                     static_cast<float>(maxAngle), static_cast<float>(ratio), c1, pairs.data());
    // Both switches are read again after the call: if either is off by now, the hook's result is
    // discarded and the CPU path does the work.
    if (HasGpuAdapter && settings.matcherModeSetting != 0) {
      // Limits the returned count to the c1 pairs the buffer holds and turns a negative one into
      // 0.
      const int kept = std::max(0, std::min(k, c1));
      if (kept > 0 && putative.Allocate(kept, 2)) {
        for (int m = 0; m < kept; ++m) {
          putative[0][m] = pairs[2 * m];
          putative[1][m] = pairs[2 * m + 1];
        }
      }
      MatchFileLogFunction("%d pmatches,  %.1f sec\r\n", kept, platform::SteadySeconds() - start);
      // An empty putative after a failed allocation must not be reported with a positive count.
      return putative.Empty() ? 0 : kept;
    }
  }
  MatchFileLogFunction("Guided Matching [th=%.0f]...", th);
  const int k = GuidedMatchCpu(c1, c2, *D1, *D2, *L1, *L2, F, H, th, maxAngle, ratio, options.mutual,
                               putative);
  MatchFileLogFunction("%d pmatches,  %.1f sec\r\n", k, platform::SteadySeconds() - start);
  return k;
}

// Lets the guided matches stand in for the putative ones during one verification, then puts the
// originals back. The geometry and inliers that remain are those of the guided run, so afterwards
// they need not be a subset of putative.
int ImagePair::GuidedMatchAndVerify(const float* Fin, const double* Hin, double th) {
  float F[9];
  double H[9];
  std::copy(Fin, Fin + 9, F);
  std::copy(Hin, Hin + 9, H);
  if (th == 0) th = EighthOfLargerSide(ImageWidth(2), ImageHeight(2));
  // Read before the count is raised below, so the log line shows the true earlier value.
  const int old = geometry.fInliers;
  const int savedCount = putativeCount;
  // Must come before guided_matching, which releases putative.
  IntMatrix saved = std::move(putative);
  putativeCount = guided_matching(F, H, th);
  // A count above 0 keeps the verification from writing the guided result
  // into the match files.
  geometry.fInliers = std::max(geometry.fInliers, 1);
  VerifyGeometry();
  putative = std::move(saved);
  putativeCount = savedCount;
  MatchFileLogFunction("Guided Match: [%d -> %d]\r\n\r\n", old, geometry.fInliers);
  return geometry.fInliers;
}

// Returns the number of inliers used, or 0 with S untouched when there are fewer than three, an
// index is out of range, or the points of image 1 coincide.
int ImagePair::FitSimilarityToInliers(double* S, double* largestResidual) const {
  *largestResidual = 0;
  const FloatMatrix* L1 = PairImages().locations(image1);
  const FloatMatrix* L2 = PairImages().locations(image2);
  const int m = HeldInliers();
  if (!L1 || !L2 || m < 3) return 0;
  std::vector<double> a(2 * m), b(2 * m);
  for (int k = 0; k < m; ++k) {
    const int i1 = inliers[0][k], i2 = inliers[1][k];
    if (i1 < 0 || i1 >= L1->height || i2 < 0 || i2 >= L2->height) return 0;
    a[2 * k] = L1->rows[i1][0];
    a[2 * k + 1] = L1->rows[i1][1];
    b[2 * k] = L2->rows[i2][0];
    b[2 * k + 1] = L2->rows[i2][1];
  }
  // Closed-form least-squares similarity (rotation, scale, translation).
  double ca[2] = {}, cb[2] = {};
  for (int k = 0; k < m; ++k) {
    for (int c = 0; c < 2; ++c) {
      ca[c] += a[2 * k + c] / m;
      cb[c] += b[2 * k + c] / m;
    }
  }
  // p sums the dot products and q the cross products of the centred points; divided by sxx they
  // are scale times cosine and scale times sine. Points (1,0), (-1,0), (0,0) moved to (0,2),
  // (0,-2), (0,0) give sxx 2, p 0, q 4: a quarter turn with scale 2.
  double sxx = 0, p = 0, q = 0;
  for (int k = 0; k < m; ++k) {
    const double x = a[2 * k] - ca[0], y = a[2 * k + 1] - ca[1];
    const double u = b[2 * k] - cb[0], v = b[2 * k + 1] - cb[1];
    sxx += x * x + y * y;
    p += x * u + y * v;
    q += x * v - y * u;
  }
  if (!(sxx > 0)) return 0;
  const double sc = p / sxx, ss = q / sxx;
  // The translation carries the centroid of image 1 onto that of image 2.
  const double M[9] = {sc, -ss, cb[0] - sc * ca[0] + ss * ca[1], ss, sc, cb[1] - ss * ca[0] - sc * ca[1], 0, 0, 1};
  std::copy(M, M + 9, S);
  double e = 0;
  for (int k = 0; k < m; ++k) {
    const double x = a[2 * k], y = a[2 * k + 1];
    const double w = S[6] * x + S[7] * y + S[8];
    // The residual is taken per axis, matching the square transfer window: an offset of (3, 4)
    // counts as 4, not 5.
    e = std::max(e, std::fabs((S[0] * x + S[1] * y + S[2]) / w - b[2 * k]));
    e = std::max(e, std::fabs((S[3] * x + S[4] * y + S[5]) / w - b[2 * k + 1]));
  }
  *largestResidual = e;
  return m;
}

// The worst misfit of the similarity sets the search window: it bounds how far a true partner has
// been seen from its predicted place. Below 20 inliers nothing is changed.
int ImagePair::RunGuidedMatching() {
  if (geometry.fInliers < 20) return 0;
  double S[9], e = 0;
  if (!FitSimilarityToInliers(S, &e)) return 0;
  const double th = GuidedMatchTolerance(e, EighthOfLargerSide(ImageWidth(2), ImageHeight(2)));
  return GuidedMatchAndVerify(geometry.F, S, th);
}

// Leaves the scaled focal lengths and the new result in geometry. The lock on image 1's context is
// held to the end; a table without glContext passes null.
void ImagePair::VerifyWithFocalScales(float a, float b) {
  const PairImageAccess& access = PairImages();
  ScopedGLMutex lock(access.glContext ? access.glContext(image1) : nullptr);
  geometry.focal1 = PairImages().focalLength(image1) * a;
  geometry.focal2 = PairImages().focalLength(image2) * b;
  ++LogQuietCount;
  VerifyGeometry();
  --LogQuietCount;
  // These stay at 1 in the log line when no pose was found. The letter there is E when every
  // inlier also supports the pose, X otherwise.
  double forward = 1, svRatio = 1;
  if (geometry.poseInliers > 0) AnalyzeEssential(&forward, &svRatio);
  MatchFileLogFunction("FF (%.0f, %.0f) [%d%c]: %.3f, %.3f, %.3f\r\n", geometry.focal1, geometry.focal2,
                       geometry.fInliers, geometry.fInliers == geometry.poseInliers ? 'E' : 'X', svRatio,
                       forward, geometry.R[8]);
}

}  // namespace marovane
