/*
 * Finds the horizontal and the vertical vanishing point of a photo from its edge points. For each
 * direction, edges near the orientation peak vote for an angle and an offset, the peaks of the
 * votes become lines, and a consensus fit finds the point where most of them meet. The orientation
 * bins, the histogram and the edge points with their angles must be filled in first. The points
 * are stored in pixel coordinates and handed on to the rectification; a child analyzer can then
 * compare its horizontal point with its parent's.
 */
#include "marovane/rep/vanishing_points.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "marovane/features/base/log.h"
#include "marovane/features/geometry/linear_algebra.h"
#include "marovane/rep/repetition_analyzer.h"
#include "platform/random.h"

namespace marovane {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Callers index the result from 0 to 2, so a, b and c must stay three adjacent doubles in this
// order.
const double* Coefficients(const VPLine& line) { return &line.a; }

// For a unit v and a unit normal (a, b) this is the distance to the line divided by the length of
// (x, y, 1). A threshold of 0.02 thus allows about 20 pixels for a point 1000 pixels away, and
// about 1.1 degrees for one at infinity.
double Residual(const VPLine& l, const double* v) { return std::fabs(l.a * v[0] + l.b * v[1] + l.c * v[2]); }

int CountInliers(int count, const VPLine* lines, const double* v, double threshold, double* score) {
  int inliers = 0;
  double sum = 0;
  for (int i = 0; i < count; ++i) {
    const double r = Residual(lines[i], v);
    if (r < threshold) {
      ++inliers;
      // An inlier weighs 1 on the point and about 0.72 at the threshold, so three exact lines
      // (3.0) beat four marginal ones (2.87).
      sum += std::exp(-(r / threshold) / 3);
    }
  }
  if (score) *score = sum;
  return inliers;
}

void MakeZNonNegative(double* v) {
  if (v[2] < 0) {
    for (int k = 0; k < 3; ++k) v[k] = -v[k];
  }
}

// One direction's Hough lines, relative to the image centre.
struct HoughSetup {
  int bin;
  int extent;  // o: the image height for the horizontal direction, the width for the vertical
  int p, q;    // accepted relative angle cells
};

}  // namespace

// Compares all three coefficients, so it finds equal lines, not equal directions: (0, 1, -10) and
// (0, 1, -20) have cosine 0.9988 and still meet at infinity.
bool LinesNearlyParallel(const double* l1, const double* l2) {
  const double dot = l1[0] * l2[0] + l1[1] * l2[1] + l1[2] * l2[2];
  const double n1 = std::sqrt(l1[0] * l1[0] + l1[1] * l1[1] + l1[2] * l1[2]);
  const double n2 = std::sqrt(l2[0] * l2[0] + l2[1] * l2[1] + l2[2] * l2[2]);
  return std::fabs(dot) / (n1 * n2) > 0.999999999;
}

// Proportional lines give a zero product and a division by 0, so callers rule them out first.
int IntersectLines(const double* l1, const double* l2, double* out) {
  const double x = l1[1] * l2[2] - l1[2] * l2[1];
  const double y = l1[2] * l2[0] - l1[0] * l2[2];
  const double z = l1[0] * l2[1] - l1[1] * l2[0];
  const double n = std::sqrt(x * x + y * y + z * z);
  out[0] = x / n;
  out[1] = y / n;
  out[2] = z / n;
  return 1;
}

int FitVanishingPointToLines(int count, const VPLine* lines, double* vp_out, int* inlier_flags, double threshold) {
  if (count < 2) return 0;
  double best[3] = {0, 0, 0};
  int best_count = 0;
  double best_score = 0;
  auto consider = [&](int i, int j, bool by_score) {
    if (i == j || LinesNearlyParallel(Coefficients(lines[i]), Coefficients(lines[j]))) return;
    double v[3];
    IntersectLines(Coefficients(lines[i]), Coefficients(lines[j]), v);
    double score = 0;
    const int inliers = CountInliers(count, lines, v, threshold, &score);
    if (by_score ? score > best_score : inliers > best_count) {
      best_score = score;
      best_count = inliers;
      std::copy(v, v + 3, best);
    }
  };
  if (count >= 100) {
    // Both indices are drawn before a pair can be rejected, so each call takes 2000 numbers and
    // leaves a seeded generator in a predictable state.
    for (int h = 0; h < 1000; ++h) {
      const int i = platform::Rand15() % count;
      const int j = platform::Rand15() % count;
      consider(i, j, true);
    }
  } else {
    for (int i = 0; i < count; ++i) {
      for (int j = i + 1; j < count; ++j) consider(i, j, false);
    }
  }
  if (best_count < 2) return 0;
  std::vector<double> rows;
  int k = 0;
  for (int i = 0; i < count; ++i) {
    // The flags describe the winning pair's point, not the refitted one. They stay unwritten when
    // 0 is returned.
    const bool inlier = Residual(lines[i], best) < threshold;
    if (inlier_flags) inlier_flags[i] = inlier ? 1 : 0;
    if (!inlier) continue;
    rows.insert(rows.end(), {lines[i].a, lines[i].b, lines[i].c});
    ++k;
  }
  if (best_count >= 3 && k >= 3) {
    double v[3];
    // Row-major stacked lines; the success flag is not needed here.
    SolveNullSpaceTransposed(rows.data(), v, k, 3);
    std::copy(v, v + 3, best);
  }
  MakeZNonNegative(best);
  std::copy(best, best + 3, vp_out);
  return best_count >= 3 ? k : 2;
}

bool RepetitionAnalyzer::EstimateVanishingPoints() {
  std::vector<Vec3f> points = {{1, 0, 0}, {0, 1, 0}};
  std::vector<Vec3f> new_lines;
  int line_count[2] = {0, 0};
  const float cx = smoothed_image.width / 2.0f, cy = smoothed_image.height / 2.0f;
  const float* histogram = orientation_histogram;
  for (int i = 0; i < 2; ++i) {
    HoughSetup s{i == 0 ? horizontal_bin : vertical_bin, i == 0 ? smoothed_image.height : smoothed_image.width, 6, -6};
    // A direction without a peak keeps its default point.
    if (s.bin < 0 || s.bin > 35 || 2 * s.extent + 1 <= 20) continue;
    const double theta0 = s.bin * kPi / 36;
    const float limit = 0.3f * histogram[s.bin];
    // The window ends before the first bin under 30% of the peak. With p = 1 and q = -1 it spans
    // 2.5 degrees either way; without such a bin, 27.5.
    for (int p = 1; p <= 5; ++p) {
      if (histogram[(s.bin + p) % 36] < limit) {
        s.p = p;
        break;
      }
    }
    for (int q = -1; q >= -5; --q) {
      if (histogram[(s.bin + q + 36) % 36] < limit) {
        s.q = q;
        break;
      }
    }
    const double low = (s.q + 0.5) * kPi / 36, high = (s.p - 0.5) * kPi / 36;
    const int o = s.extent, cells = 2 * o + 1, angles = 3 * s.p - 3 * s.q + 3;
    std::vector<int> hough(static_cast<size_t>(angles) * cells, 0), profile(cells, 0);
    for (size_t k = 0; k < edge_points.size(); ++k) {
      const double a = edge_angles[k];
      // Brings the difference into -90 to 90 degrees, as an edge has no sense of direction: with
      // theta0 = 0, both -1 and 179 degrees give -1. The added 270 degrees keep the fmod argument
      // positive for such angles.
      const double rel = std::fmod(a - theta0 + 4.71238911151886, 3.1415927410125732) - 1.5707964;
      if (!(rel >= low && rel <= high)) continue;
      const double dx = edge_points[k][0] - cx, dy = edge_points[k][1] - cy;
      // The offset is where the edge's line crosses the centre column (horizontal) or the centre
      // row (vertical).
      const double e = i == 0 ? dy - std::tan(a) * dx : dx - dy / std::tan(a);
      const double t = std::floor(e);
      // The margin of 10 keeps the votes at cell +- 1 and the later peak test at j +- 4 inside the
      // arrays. The negated form also drops NaN.
      if (!(t >= -o + 10 && t <= o - 10)) continue;
      const double fd = std::floor(rel * 108 / kPi + 0.5) - 3 * s.q;
      if (!(fd >= 0 && fd < angles)) continue;
      const int cell = static_cast<int>(t) + o, f = static_cast<int>(fd);
      int* column = &hough[static_cast<size_t>(f) * cells];
      const int votes[3] = {1, 3, 1};
      for (int d = -1; d <= 1; ++d) {
        profile[cell + d] += votes[d + 1];
        column[cell + d] += votes[d + 1];
      }
    }
    std::vector<VPLine> lines;
    const int top = *std::max_element(profile.begin(), profile.end());
    for (int j = 10; j <= 2 * o - 10; ++j) {
      if (profile[j] <= top / 8) continue;
      bool peak = true;
      // A peak must be strictly higher than four cells on each side, so two equal neighbours
      // cancel each other.
      for (int d = -4; d <= 4 && peak; ++d) {
        if (d != 0 && profile[j + d] >= profile[j]) peak = false;
      }
      if (!peak) continue;
      int best_f = 1;
      for (int f = 1; f <= angles - 2; ++f) {
        if (hough[static_cast<size_t>(f) * cells + j] > hough[static_cast<size_t>(best_f) * cells + j]) best_f = f;
      }
      const double K = hough[static_cast<size_t>(best_f - 1) * cells + j];
      const double M = hough[static_cast<size_t>(best_f) * cells + j];
      const double L = hough[static_cast<size_t>(best_f + 1) * cells + j];
      // Votes spread over many angles are no single line, so three adjacent angle cells must hold
      // over a third of them.
      if (!(K + M + L > profile[j] / 3)) continue;
      // The neighbours shift the angle by less than a cell: K = 0, M = 10, L = 10 gives 0.17 of a
      // cell.
      const double theta = (best_f + 0.5 * (L - K) / (K + L + 2 * M) + 3 * s.q) * kPi / 108 + theta0;
      const double offset = j - o + 0.5;
      lines.push_back({-std::sin(theta), std::cos(theta), i == 0 ? -offset * std::cos(theta) : offset * std::sin(theta)});
    }
    std::vector<int> flags(lines.size(), 0);
    double vp[3] = {0, 0, 0};
    const int inliers = FitVanishingPointToLines(static_cast<int>(lines.size()), lines.data(), vp, flags.data(), 0.02);
    // Any two distinct lines meet, so only a third one is evidence of a vanishing point.
    if (inliers <= 2) continue;
    for (size_t k = 0; k < lines.size(); ++k) {
      if (!flags[k]) continue;
      const VPLine& l = lines[k];
      new_lines.push_back({static_cast<float>(l.a), static_cast<float>(l.b), static_cast<float>(l.c - l.a * cx - l.b * cy)});
    }
    // Moves the origin from the centre to the image corner; a point at infinity (z = 0) stays as
    // it is.
    double x = vp[0] + cx * vp[2], y = vp[1] + cy * vp[2], z = vp[2];
    if (z < 0) {
      x = -x;
      y = -y;
      z = -z;
    }
    points[i] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
    line_count[i] = inliers;
    LogPrintf("VP (%.3f, %.3f, %f) (%d out of %d) [%d:%d]\r\n", x, y, z, inliers, static_cast<int>(lines.size()), s.q, s.p);
  }
  {
    ScopedGLMutex lock(gl_window);
    vanishing_points = points;
    vp_lines.insert(vp_lines.end(), new_lines.begin(), new_lines.end());
    vp_line_count[0] = line_count[0];
    vp_line_count[1] = line_count[1];
    MarkChanged();
  }
  const Vec3f& a = points[0];
  const Vec3f& b = points[1];
  // Points at infinity print as inf or nan here; the quotients are used nowhere else.
  LogPrintf("VP (%.1f, %.1f)(%.1f, %.1f)\r\n", a[0] / a[2], a[1] / a[2], b[0] / b[2], b[1] / b[2]);
  return SetupRectification(true);
}

bool RepetitionAnalyzer::IsSecondVPTooClose() {
  if (!is_child || parent_vanishing_points.empty() || vanishing_points.empty()) return false;
  const double w = original_image->PhotoINFO::width, h = original_image->PhotoINFO::height;
  const double f = original_image->focalLength;
  // Homogeneous offsets from the centre, so a point at infinity is a direction.
  auto offset = [&](const Vec3f& v, double* out) {
    out[0] = v[0] - v[2] * w / 2;
    out[1] = v[1] - v[2] * h / 2;
    out[2] = v[2];
  };
  double p1[3], p2[3];
  offset(vanishing_points[0], p1);
  offset(parent_vanishing_points[0], p2);
  const double dot2 = p1[0] * p2[0] + p1[1] * p2[1];
  const double n1 = std::hypot(p1[0], p1[1]), n2 = std::hypot(p2[0], p2[1]);
  const double c2d = std::fabs(dot2) / (n1 * n2);
  // Compares viewing rays (x, y, f z). With f = 1000, offsets (70, 0) and (0, 70) are at right
  // angles in the image, yet their rays have cosine 0.995 and count as too close.
  const double dot3 = dot2 + f * f * p1[2] * p2[2];
  const double c3d = std::fabs(dot3) / std::sqrt((n1 * n1 + f * f * p1[2] * p1[2]) * (n2 * n2 + f * f * p2[2] * p2[2]));
  LogPrintf("VP2 (%.0f, %.0f) & (%.0f, %.0f) [%.3f, %.3f]\r\n", p1[0] / p1[2], p1[1] / p1[2], p2[0] / p2[2], p2[1] / p2[2],
            c2d, c3d);
  if (c2d > 0.99 || c3d > 0.99) {
    LogPrintf("Ignore vanishing point that is too close to the original one\r\n");
    return true;
  }
  return false;
}

}  // namespace marovane
