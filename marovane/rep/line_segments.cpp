// Straight runs of edge pixels toward a vanishing point inside single edge
// chains, their fitted segments, and the refit of both vanishing points to
// the segments and the repetition pairs.
#include "marovane/rep/line_segments.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/features/geometry/linear_algebra.h"
#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/vanishing_points.h"
#include "platform/random.h"
#include "platform/thread_count.h"
#include "platform/worker_pool.h"

namespace marovane {
namespace {

struct Pixel {
  int c, r;
};

// The unit 3-vector of the line through (x1, y1) and (x2, y2).
void LineThrough(double x1, double y1, double x2, double y2, double* l) {
  // The cross product of the two points up to sign: (0, 10) and (20, 10) give (0, -20, 200), the
  // line y = 10. The scaling covers all three entries, so a and b alone are not a unit normal. Two
  // equal points leave the zero vector.
  l[0] = y2 - y1;
  l[1] = x1 - x2;
  l[2] = x2 * y1 - y2 * x1;
  const double n = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
  if (n > 0) {
    for (int i = 0; i < 3; ++i) l[i] /= n;
  }
}

// How far the segment's whole length strays sideways from the direction between its midpoint and
// v, which is twice the distance of an endpoint from that line. A segment from (0, 0) to (10, 2)
// with v = (1, 0, 0) gives 2. v is homogeneous, so v[2] = 0 works as a pure direction. A midpoint
// exactly on v gives 0 / 0, and the NaN fails the inlier comparisons.
double SegmentError(const LineSegment& s, const double* v) {
  const double mx = (s.x1 + s.x2) / 2.0, my = (s.y1 + s.y2) / 2.0;
  const double wx = v[2] * mx - v[0], wy = v[2] * my - v[1];
  const double w = std::sqrt(wx * wx + wy * wy);
  return std::fabs((s.x1 - s.x2) * wy - (s.y1 - s.y2) * wx) / w;
}

// The threshold applies to the squared error. An inlier adds between 1 and 0.5: with threshold 2,
// an error of 1 adds 1 - 1/4 = 0.75. A closer fit can therefore beat a slightly larger number of
// inliers.
double Score(int count, const LineSegment* segments, const double* v, double threshold, int* inliers) {
  double score = 0;
  int k = 0;
  for (int i = 0; i < count; ++i) {
    const double e = SegmentError(segments[i], v);
    if (e * e < threshold) {
      score += 1 - e * e / (2 * threshold);
      ++k;
    }
  }
  if (inliers) *inliers = k;
  return score;
}

int RandomIndex(int count) {
  // Two draws form a number in base 32768 when one draw cannot reach each index. count must be
  // above 0 because of the modulo.
  const long r = count > platform::kRand15Max ? static_cast<long>(platform::Rand15()) * 32768 + platform::Rand15()
                                               : platform::Rand15();
  return static_cast<int>(r % count);
}

}  // namespace

// Picks the best intersection of two segments' lines by score, then refits it to its inliers by
// least squares. vp is both input and output: when no pair scores it keeps its point, and the
// result is 0. The returned count and the flags belong to the winning intersection, before the
// refit.
int FitVanishingPointToSegments(int count, const LineSegment* segments, double* vp, int* inlier_flags,
                                double threshold) {
  double best[3] = {vp[0], vp[1], vp[2]};
  double best_score = 0;
  int best_inliers = 0;
  bool scored = false;
  auto consider = [&](int i, int j) {
    const double l1[3] = {segments[i].a, segments[i].b, segments[i].c};
    const double l2[3] = {segments[j].a, segments[j].b, segments[j].c};
    if (i == j || LinesNearlyParallel(l1, l2)) return;
    double v[3];
    IntersectLines(l1, l2, v);
    int inliers = 0;
    const double score = Score(count, segments, v, threshold, &inliers);
    if (score > best_score) {
      best_score = score;
      best_inliers = inliers;
      scored = true;
      for (int k = 0; k < 3; ++k) best[k] = v[k];
    }
  };
  // Up to 200 segments all pairs are tried, at most 200 x 199 / 2 = 19900. Above that, random
  // pairs are drawn, and the loop may stop early only after 9000 draws and with 90% inliers.
  if (count > 200) {
    for (int h = 0; h < 40000; ++h) {
      if (h > 9000 && best_inliers >= 0.9 * count) break;
      const int i = RandomIndex(count), j = RandomIndex(count);
      consider(i, j);
    }
  } else {
    for (int i = 0; i < count; ++i) {
      for (int j = i + 1; j < count; ++j) consider(i, j);
    }
  }
  std::vector<double> rows;
  int k = 0;
  for (int i = 0; i < count; ++i) {
    // Without a scored pair the infinite error makes each segment an outlier, so no refit happens.
    const double e = scored ? SegmentError(segments[i], best) : INFINITY;
    const bool inlier = e * e < threshold;
    if (inlier_flags) inlier_flags[i] = inlier ? 1 : 0;
    if (!inlier) continue;
    rows.insert(rows.end(), {segments[i].a, segments[i].b, segments[i].c});
    ++k;
  }
  // A point needs at least two lines; it is the vector v for which row times v is as near zero as
  // possible over all rows.
  if (k >= 2) {
    double v[3];
    // Stacked rows go to the row-major solver.
    SolveNullSpaceTransposed(rows.data(), v, k, 3);
    for (int i = 0; i < 3; ++i) best[i] = v[i];
  }
  // v and -v are the same homogeneous point, so the sign is chosen to keep the third entry from
  // being negative.
  if (best[2] < 0) {
    for (double& e : best) e = -e;
  }
  for (int i = 0; i < 3; ++i) vp[i] = best[i];
  return k;
}

// Finds the pixel pair whose line has the most run pixels within half a pixel, with the smaller
// sum of distances breaking ties, and returns that line with the two pixels as its ends.
void RepetitionAnalyzer::FitSegmentLine(const std::vector<int>& xs, const std::vector<int>& ys, LineSegment& out) {
  const int n = static_cast<int>(xs.size());
  // Only pairs at least this many pixels apart along the run are tried, which keeps short, badly
  // aimed base lines out. A run of 20 pixels pairs pixel 0 with 10 to 19.
  const int gap = n >= 8 ? n / 2 : 4;
  // Distances in integers: pixel k lies |c_k| / L from the line through
  // pixels i and j (c_k the cross product, L their distance), so it counts
  // when 4 c_k^2 < L^2, and the sum of distances is sum |c_k| / L. Each
  // first pixel i keeps its own best line; the rows are compared in order,
  // which gives the winner of one pass over all pairs.
  struct Best {
    int count = -1, j = -1;
    double sum = 0;
  };
  std::vector<Best> rows(static_cast<size_t>(std::max(n, 0)));
  std::atomic<int> most{-1};  // a count some line reached: lines below it cannot win
  auto row = [&](int i) {
    Best& b = rows[static_cast<size_t>(i)];
    for (int j = i + gap; j < n; ++j) {
      const long long dx = xs[j] - xs[i], dy = ys[j] - ys[i];
      const long long L2 = dx * dx + dy * dy;
      if (L2 == 0) continue;
      const int floor_count = std::max(most.load(std::memory_order_relaxed), b.count);
      int count = 0;
      long long sum = 0;
      for (int k = 0; k < n; ++k) {
        const long long c = dx * (ys[k] - ys[i]) - dy * (xs[k] - xs[i]);
        if (4 * c * c < L2) ++count, sum += c < 0 ? -c : c;
        // Stops once even a full remainder could not reach the floor. The comparison is strict so
        // that ties still get their full sum. A line cut short may become its row's best with a
        // partial sum, but its count is below a count already reached, so the final pass cannot
        // choose it.
        if (count + (n - 1 - k) < floor_count) break;
      }
      // A sum of distances despite its name; it is compared only between equal counts, where sum
      // and mean rank alike.
      const double mean = static_cast<double>(sum) / std::sqrt(static_cast<double>(L2));
      if (count > b.count || (count == b.count && mean < b.sum)) b.count = count, b.sum = mean, b.j = j;
    }
    int seen = most.load(std::memory_order_relaxed);
    // Raises the shared maximum and never lowers it; a failed exchange reloads seen and tries
    // again. Relaxed order is enough because a stale value only means less pruning.
    while (b.count > seen && !most.compare_exchange_weak(seen, b.count, std::memory_order_relaxed)) {
    }
  };
  if (n >= 256) {
    platform::WorkerPool pool(platform::DefaultThreadCount());
    // Each call of row writes only its own entry of rows, so the threads share nothing but most.
    pool.For(n, 8, [&](int begin, int end) {
      for (int i = begin; i < end; ++i) row(i);
    });
  } else {
    for (int i = 0; i < n; ++i) row(i);
  }
  // Runs too short for any pair fall back to their first and last pixel.
  int best_i = 0, best_j = n - 1;
  Best best;
  for (int i = 0; i < n; ++i) {
    const Best& b = rows[static_cast<size_t>(i)];
    if (b.j < 0) continue;
    // Strict comparisons leave a tie with the smallest i, so the winner does not depend on thread
    // timing.
    if (b.count > best.count || (b.count == best.count && b.sum < best.sum)) best = b, best_i = i, best_j = b.j;
  }
  double l[3] = {0, 0, 0};
  if (n >= 2) LineThrough(xs[best_i], ys[best_i], xs[best_j], ys[best_j], l);
  out.a = l[0], out.b = l[1], out.c = l[2];
  if (n == 0) return;
  out.x1 = static_cast<float>(xs[best_i]), out.y1 = static_cast<float>(ys[best_i]);
  out.x2 = static_cast<float>(xs[best_j]), out.y2 = static_cast<float>(ys[best_j]);
}

// Grows runs from seed pixels through one edge chain toward vp, fits a line to each long enough
// run and swaps the finished list into out. max_deviation is compared with a squared distance.
void RepetitionAnalyzer::TraceLineSegments(const Vec3f& vp, std::vector<LineSegment>& out, int min_length,
                                           double max_deviation) {
  std::vector<LineSegment> found;
  const int W = edge_labels.width, H = edge_labels.height;
  if (W <= 22 || H <= 22 || smoothed_image.width != W || smoothed_image.height != H) {
    ScopedGLMutex lock(gl_window);
    out.clear();
    return;
  }
  const double vx = vp[0], vy = vp[1], vz = vp[2];
  const bool vertical = std::fabs(vx) < std::fabs(vy);
  std::vector<uint8_t> visited(static_cast<size_t>(W) * H, 0);
  for (int r = 0; r < H; ++r) {
    for (int c = 0; c < W; ++c) {
      // The border counts as visited from the start. Runs therefore stay 10 pixels inside, and the
      // neighbour and gradient reads below need no bounds checks.
      if (r < 10 || r >= H - 10 || c < 10 || c >= W - 10) visited[static_cast<size_t>(r) * W + c] = 1;
    }
  }
  auto seen = [&](int c, int r) -> uint8_t& { return visited[static_cast<size_t>(r) * W + c]; };
  auto gradient = [&](int c, int r, double* g) {
    g[0] = static_cast<double>(smoothed_image[r][c + 1]) - smoothed_image[r][c - 1];
    // Row above minus row below, so this component points up while r grows downward. That is why
    // the cross products with u below have a plus sign.
    g[1] = static_cast<double>(smoothed_image[r - 1][c]) - smoothed_image[r + 1][c];
  };
  const double seed_cos = std::cos(0.1745329350233078);
  std::vector<Pixel> run;
  std::vector<int> xs, ys;
  auto visit = [&](int c, int r) {
    if (seen(c, r)) return;
    const int label = edge_labels[r][c];
    // Every labelled pixel may seed, whatever its chain's label.
    if (label <= 0) return;
    double g[2];
    gradient(c, r, g);
    const double gn = std::sqrt(g[0] * g[0] + g[1] * g[1]);
    double u[2] = {c * vz - vx, r * vz - vy};
    const double un = std::sqrt(u[0] * u[0] + u[1] * u[1]);
    if (!(gn > 0) || !(un > 0)) return;
    u[0] /= un, u[1] /= un;
    // The sine of the angle between gradient and direction must reach cos(10 degrees), so the edge
    // itself runs within 10 degrees of the line to the vanishing point.
    if (!(std::fabs(g[1] / gn * u[0] + g[0] / gn * u[1]) >= seed_cos)) return;
    const int s = u[0] * u[1] > 0 ? 1 : -1;
    // Entries are {row step, column step}. Runs toward a vertical vanishing point never step up,
    // the others never step left, and s tries the diagonal sense of u first.
    const int steps[5][2] = {{1, 0}, {0, s}, {1, s}, {1, -s}, {0, -s}};
    const int steps_h[5][2] = {{0, 1}, {s, 0}, {s, 1}, {-s, 1}, {-s, 0}};
    const int(*table)[2] = vertical ? steps : steps_h;
    run.assign(1, Pixel{c, r});
    seen(c, r) = 1;
    const Pixel seed = run[0];
    for (;;) {
      const Pixel p = run.back();
      bool accepted = false;
      for (int k = 0; k < 5 && !accepted; ++k) {
        const Pixel q{p.c + table[k][1], p.r + table[k][0]};
        if (seen(q.c, q.r) || edge_labels[q.r][q.c] != label) continue;
        const double mc = (seed.c + q.c) / 2.0, mr = (seed.r + q.r) / 2.0;
        const double wx = mc * vz - vx, wy = mr * vz - vy;
        const double wn = std::sqrt(wx * wx + wy * wy);
        // The same measure as SegmentError, taken between the seed and the candidate pixel.
        const double D = std::fabs((seed.c - q.c) * wy - (seed.r - q.r) * wx) / wn;
        if (!(D * D <= max_deviation)) continue;
        if (run.size() >= 4) {
          double gq[2];
          gradient(q.c, q.r, gq);
          const double gqn = std::sqrt(gq[0] * gq[0] + gq[1] * gq[1]);
          // From the fifth pixel on, the edge may turn up to about 31 degrees from the seed's
          // direction. A zero gradient passes, since both sides are then 0.
          if (!(std::fabs(u[0] * gq[1] + u[1] * gq[0]) >= 0.86 * gqn)) continue;
          const double lx = q.c - seed.c, ly = q.r - seed.r;
          const double ln = std::sqrt(lx * lx + ly * ly);
          bool close = true;
          // Earlier pixels are checked again against the new chord from the seed, because a slow
          // bend shows only as the chord swings.
          for (size_t m = 1; m < run.size() && close; ++m) {
            close = std::fabs((run[m].c - seed.c) * ly - (run[m].r - seed.r) * lx) / ln <= 4.5;
          }
          if (!close) continue;
        }
        run.push_back(q);
        seen(q.c, q.r) = 1;
        accepted = true;
      }
      if (!accepted) break;
    }
    // Pixels of a run that is too short stay visited and cannot seed or join another run.
    if (static_cast<int>(run.size()) <= min_length) return;
    xs.resize(run.size());
    ys.resize(run.size());
    for (size_t m = 0; m < run.size(); ++m) xs[m] = run[m].c, ys[m] = run[m].r;
    LineSegment fit;
    FitSegmentLine(xs, ys, fit);
    const double norm2 = fit.a * fit.a + fit.b * fit.b;
    auto project = [&](const Pixel& p, float* x, float* y) {
      // Divides by a^2 + b^2 because only the full 3-vector has unit length. The added 0.5 moves
      // from pixel index to pixel centre: on the line y = 10, pixel (12, 11) becomes (12.5, 10.5).
      const double d = (fit.a * p.c + fit.b * p.r + fit.c) / norm2;
      *x = static_cast<float>(p.c - d * fit.a + 0.5);
      *y = static_cast<float>(p.r - d * fit.b + 0.5);
    };
    LineSegment segment;
    project(run.front(), &segment.x1, &segment.y1);
    project(run.back(), &segment.x2, &segment.y2);
    double l[3];
    // The ends have moved by half a pixel, so the line is computed again from them rather than
    // copied from fit.
    LineThrough(segment.x1, segment.y1, segment.x2, segment.y2, l);
    segment.a = l[0], segment.b = l[1], segment.c = l[2];
    found.push_back(segment);
  };
  if (vertical) {
    // The scan follows the growth direction, so a run is normally met at its upper end, or at its
    // left end in the other branch.
    for (int r = 10; r <= H - 11; ++r) {
      for (int c = 10; c <= W - 11; ++c) visit(c, r);
    }
  } else {
    for (int c = 10; c <= W - 11; ++c) {
      for (int r = 10; r <= H - 11; ++r) visit(c, r);
    }
  }
  ScopedGLMutex lock(gl_window);
  out.swap(found);
  MarkChanged();
}

void RepetitionAnalyzer::RefitVanishingPoints() {
  if (settings().vfit.load() == 0 || vanishing_points.size() < 2) return;
  LogPrintf("Line segments H%d+%d, V%d+%d\r\n", static_cast<int>(h_segments.size()), static_cast<int>(h_pairs.size()),
            static_cast<int>(v_segments.size()), static_cast<int>(v_pairs.size()));
  const LocationMatrix* loc = original_image->locations.get();
  for (int k = 0; k < 2; ++k) {
    const std::vector<LineSegment>& segments = k == 0 ? h_segments : v_segments;
    const std::vector<std::pair<int, int>>& pairs = k == 0 ? h_pairs : v_pairs;
    // Works on a copy so that the segments made from feature pairs do not enter the stored lists.
    std::vector<LineSegment> work = segments;
    for (const auto& p : pairs) {
      if (!loc) break;
      LineSegment s;
      s.x1 = (*loc)[p.first][0], s.y1 = (*loc)[p.first][1];
      s.x2 = (*loc)[p.second][0], s.y2 = (*loc)[p.second][1];
      double l[3];
      LineThrough(s.x1, s.y1, s.x2, s.y2, l);
      s.a = l[0], s.b = l[1], s.c = l[2];
      work.push_back(s);
    }
    // At least 17 segments are needed; with fewer this point stays as it was, and the other is
    // still tried.
    if (work.size() <= 16) continue;
    double v[3] = {vanishing_points[k][0], vanishing_points[k][1], vanishing_points[k][2]};
    // The limit of 2.0 is on the squared error, about 1.41 px. The fit runs outside the lock,
    // which is held only to store the result.
    const int inliers = FitVanishingPointToSegments(static_cast<int>(work.size()), work.data(), v, nullptr, 2.0);
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    {
      ScopedGLMutex lock(gl_window);
      for (int i = 0; i < 3; ++i) vanishing_points[k][i] = static_cast<float>(v[i] / n);
      MarkChanged();
    }
    LogPrintf(k == 0 ? "Fit VP-H (%.1f, %.1f), %d out of %d , X%d\r\n" : "Fit VP-V (%.1f, %.1f), %d out of %d, X%d\r\n",
              v[0] / v[2], v[1] / v[2], inliers, static_cast<int>(work.size()), 0);
  }
}

}  // namespace marovane
