/*
 * Finds the main edge directions of the analyzer's grey image. Edge maps come first, then a list
 * of edge points with angle and gradient strength, then a histogram of 36 bins of 5 degrees whose
 * peaks become the horizontal, vertical and second horizontal direction. The search for a missing
 * second horizontal needs the first vanishing point, so it runs last. Maps and points are built in
 * locals and moved into the analyzer under the window lock, so a failure leaves the earlier ones
 * in place.
 */
#include "marovane/rep/edge_orientations.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <new>
#include <utility>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/rep/canny_edges.h"
#include "marovane/rep/repetition_analyzer.h"

namespace marovane {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMargin = 10;

}  // namespace

int EdgeOrientationBin(float angle) {
  const double degrees = angle * -180.0 / kPi;
  // Refuses NaN and values whose conversion to int would be undefined.
  if (!(degrees > -100000.0 && degrees < 100000.0)) return 0;
  const int d = static_cast<int>(degrees);
  // The 2 in 362 centres bin k on 5k degrees and directions 180 degrees apart share a bin: 8 to 12
  // degrees give bin 2, 90 gives (362 + 90) % 180 / 5 = 18, and 178 gives 0, as 0 does.
  return ((362 - d) % 180 + 180) % 180 / 5;
}

bool RepetitionAnalyzer::DetectEdges() {
  const int w = grey_image.width, h = grey_image.height;
  if (w <= 0 || h <= 0) {
    LogPrintf("ERROR: no grey image to detect edges in\r\n");
    return false;
  }
  ShortMatrix smoothed;
  IntMatrix labels;
  if (!smoothed.Allocate(w, h) || !labels.Allocate(w, h)) {
    LogPrintf("ERROR: cannot allocate the edge maps [%dx%d]\r\n", w, h);
    return false;
  }
  // The blur grows with the longer side: 1.5 up to 1024 pixels, about 5.9 at 4000.
  const float sigma = 1.5f * std::max(1024, std::max(w, h)) / 1024.0f;
  if (!CannyEdges(grey_image.data, h, w, sigma, 0.3f, 0.8f, smoothed.data, labels.data)) return false;
  ScopedGLMutex lock(gl_window);
  smoothed_image = std::move(smoothed);
  edge_labels = std::move(labels);
  MarkChanged();
  return true;
}

void RepetitionAnalyzer::CollectEdgePoints() {
  std::vector<std::array<float, 2>> points;
  std::vector<float> angles, magnitudes;
  const int w = smoothed_image.width, h = smoothed_image.height;
  const bool filter = is_child && !parent_vanishing_points.empty();
  const Vec3f parent = filter ? parent_vanishing_points[0] : Vec3f{0, 0, 0};
  try {
    if (edge_labels.width == w && edge_labels.height == h) {
      // The margin also keeps the neighbours at x - 1, x + 1, y - 1 and y + 1 inside the image.
      for (int y = kMargin; y <= h - 1 - kMargin; ++y) {
        const uint16_t* s = smoothed_image[y];
        const int32_t* labels = edge_labels[y];
        for (int x = kMargin; x <= w - 1 - kMargin; ++x) {
          if (labels[x] < 2) continue;
          const float dx = static_cast<float>(s[x + 1]) - s[x - 1];
          const float dy = static_cast<float>(smoothed_image[y + 1][x]) - smoothed_image[y - 1][x];
          if (filter) {
            // Edges running toward the parent's horizontal vanishing point.
            const double px = (x + 0.5) * parent[2] - parent[0], py = (y + 0.5) * parent[2] - parent[1];
            // Sine of the angle between the gradient and the line to the vanishing point. Near 1
            // the edge itself runs along that line; 0.995 allows about 5.7 degrees.
            const double c = std::fabs(dx * py - dy * px) / (std::sqrt(px * px + py * py) * std::sqrt(dx * dx + dy * dy));
            if (c > 0.995) continue;
          }
          points.push_back({x + 0.5f, y + 0.5f});
          // An edge runs at right angles to its gradient, so a vertical edge, with its gradient
          // along x, gets 90 degrees.
          angles.push_back(static_cast<float>(std::atan2(dy, dx) + kPi / 2));
          magnitudes.push_back(std::sqrt(dx * dx + dy * dy));
        }
      }
    }
  } catch (const std::bad_alloc&) {
    LogPrintf("ERROR: cannot hold the edge points of %dx%d\r\n", w, h);
    return;
  }
  const int count = static_cast<int>(points.size());
  const long long area = static_cast<long long>(w) * h;
  LogPrintf("Found %d (%d%%) points in the edgemap\r\n", count, area > 0 ? static_cast<int>(count * 100LL / area) : 0);
  ScopedGLMutex lock(gl_window);
  // The three lists are parallel, so they have to be replaced together.
  edge_points.swap(points);
  edge_angles.swap(angles);
  edge_magnitudes.swap(magnitudes);
  MarkChanged();
}

void RepetitionAnalyzer::FindDominantOrientations() {
  float* bins = orientation_histogram;
  for (int k = 0; k < 36; ++k) bins[k] = 0;
  for (size_t i = 0; i < edge_angles.size(); ++i) bins[EdgeOrientationBin(edge_angles[i])] += edge_magnitudes[i];
  for (int k = 0; k < 36; ++k) {
    const double a = k * kPi / 36;
    // Bin 9, at 45 degrees, is divided by 1.414, while bins 0 and 18 keep their value.
    bins[k] = static_cast<float>(bins[k] * (1.0 / (std::fabs(std::sin(a)) + std::fabs(std::cos(a)))));
  }
  int peak_bin[3] = {-1, -1, -1};
  float peak_value[3] = {0, 0, 0};
  int flag[3] = {0, 0, 0};
  int most_vertical = 0, smallest = 36;
  float limit = FLT_MAX;
  for (int k = 0; k < 3; ++k) {
    float best = 0;
    int best_bin = -1;
    for (int j = 0; j < 36; ++j) {
      const float v = bins[j];
      // Each round looks strictly below the previous peak, so the three peaks come out in falling
      // order.
      if (!(v < limit && v > best)) continue;
      bool local_peak = true;
      // A peak must not be exceeded within 5 bins, or 25 degrees, on either side; the index wraps
      // because bin 35 adjoins bin 0.
      for (int d = -5; d <= 5 && local_peak; ++d) {
        if (d != 0 && bins[(j + d + 36) % 36] > v) local_peak = false;
      }
      if (!local_peak) continue;
      best = v;
      best_bin = j;
    }
    peak_bin[k] = best_bin;
    peak_value[k] = best;
    if (k == 0 && best_bin >= 0) {
      // A missing peak is never a divisor.
      for (int j = 0; j < 36; ++j) bins[j] /= best;
      bins[best_bin] = 1.0f;
      peak_value[0] = 1.0f;
    }
    // Bin 18 is vertical. A missing peak counts as 19, farther than any real bin can be.
    const int distance = best_bin < 0 ? 19 : std::abs(best_bin - 18);
    if (distance < smallest) {
      smallest = distance;
      most_vertical = k;
      flag[k] = 1;
    }
    limit = k == 0 ? 1.0f : peak_value[1];
  }
  // Slot 1 must hold the most vertical peak: bins 18, 0, 3 become 0, 18, 3.
  if (most_vertical != 1) {
    std::swap(peak_bin[most_vertical], peak_bin[1]);
    std::swap(peak_value[most_vertical], peak_value[1]);
    flag[most_vertical] = flag[1];
  }
  horizontal_bin = peak_bin[0];
  vertical_bin = peak_bin[1];
  second_horizontal_bin = peak_bin[2];
  LogPrintf("Dominant Orientations: %d(%.2f), %d(%.2f), %d(%.2f)\r\n", peak_bin[0] * 5, peak_value[0], peak_bin[1] * 5,
            peak_value[1], peak_bin[2] * 5, peak_value[2]);
  if (!flag[2] && peak_value[2] > 0.25f * peak_value[0]) {
    LogPrintf("Possibly second horizontal VPs\r\n");
  } else {
    // Equal bins mean that no second direction is known, and FindSecondHorizontalOrientation
    // searches only in that state.
    second_horizontal_bin = horizontal_bin;
  }
}

void RepetitionAnalyzer::FindSecondHorizontalOrientation() {
  if (second_horizontal_bin != horizontal_bin || vanishing_points.empty()) return;
  const Vec3f v = vanishing_points[0];
  int counts[36] = {};
  int support = 0;
  for (size_t i = 0; i < edge_points.size(); ++i) {
    const double dx = v[2] * edge_points[i][0] - v[0], dy = v[2] * edge_points[i][1] - v[1];
    const double a = edge_angles[i];
    // Points whose edge runs within about 5.7 degrees of the first vanishing point support it; the
    // others are counted by direction, without weights.
    if (std::fabs(std::cos(a) * dx + std::sin(a) * dy) > 0.995 * std::sqrt(dx * dx + dy * dy)) {
      ++support;
    } else {
      ++counts[EdgeOrientationBin(edge_angles[i])];
    }
  }
  int best = 0;
  for (int i = 0; i < 36; ++i) {
    // Bins 12 to 24, which are 60 to 120 degrees, are too close to vertical to be a horizontal
    // direction.
    if (i == horizontal_bin || std::abs(i - 18) < 7) continue;
    const int e = counts[i];
    // With 1000 supporting points a bin needs 100 of its own and, below, 400 together with its two
    // neighbours on each side.
    if (!(e > best && e >= 0.1 * support)) continue;
    bool local_peak = true;
    int sum = e;
    for (int d = -2; d <= 2; ++d) {
      if (d == 0) continue;
      const int n = counts[(i + d + 36) % 36];
      if (n > e) local_peak = false;
      sum += n;
    }
    if (!local_peak || sum < 0.4 * support) continue;
    best = e;
    second_horizontal_bin = i;
  }
  LogPrintf("Found second Horizontal VP : %d [%f]\r\n", second_horizontal_bin * 5,
            support > 0 ? static_cast<double>(best) / support : 0.0);
  // The scan skips only the first direction's own bin: a neighbour is
  // mostly the same wall, and its child analysis shows that wall sheared.
  const int apart = std::abs(second_horizontal_bin - horizontal_bin) % 36;
  // The distance wraps around: bins 35 and 1 are 34 apart, but only 2 the short way.
  if (second_horizontal_bin != horizontal_bin && std::min(apart, 36 - apart) <= 2) {
    LogPrintf("NOTE: the second horizontal direction (%d) lies within 10 degrees of the first (%d): its analysis "
              "(PageUp or PageDown) may show the same facade sheared\r\n",
              second_horizontal_bin * 5, horizontal_bin * 5);
  }
}

}  // namespace marovane
