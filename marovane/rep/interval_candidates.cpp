// Interval candidates: pairs of alike features at one horizontal distance,
// first among the photo's clusters measured in the rectified frame, then
// among the rows of upright features detected on the rectified image.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <ctime>
#include <initializer_list>
#include <unordered_map>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/features/detection/detection_driver.h"
#include "marovane/features/detection/gpu_features.h"
#include "marovane/features/detection/gpu_library.h"
#include "marovane/rep/repetition_analyzer.h"

namespace marovane {
namespace {

// A quarter turn in radians, written into field 4 of the detected features.
constexpr float kUpright = 1.5707964f;

// Index of the first value with the most values within radius of it (value
// order), with that count and their mean; values sorted once, each window
// found by binary search on prefix sums.
struct Mode {
  // Index -1 and count 0 remain when there are no values, so callers test count before using mean.
  int index = -1;
  int count = 0;
  double mean = 0;
};

// The strict comparison lets the earliest value win a tie. For 10, 11, 12 and 40 with radius 3,
// the value 10 already sees three values, giving index 0, count 3 and mean 11.
Mode FindMode(const std::vector<double>& values, double radius) {
  Mode m;
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  std::vector<double> prefix(sorted.size() + 1, 0);
  for (size_t i = 0; i < sorted.size(); ++i) prefix[i + 1] = prefix[i] + sorted[i];
  for (size_t i = 0; i < values.size(); ++i) {
    const double p = values[i];
    const size_t lo = std::lower_bound(sorted.begin(), sorted.end(), p - radius) - sorted.begin();
    const size_t hi = std::upper_bound(sorted.begin(), sorted.end(), p + radius) - sorted.begin();
    const int count = static_cast<int>(hi - lo);
    if (count > m.count) {
      m.index = static_cast<int>(i);
      m.count = count;
      m.mean = (prefix[hi] - prefix[lo]) / count;
    }
  }
  return m;
}

// The feature detector object, or null with an "ERROR: " line; the
// detection mode stays as it is.
bool HaveDetector() {
  if (GpuDetector.getDetector && GpuDetector.getDetector()) return true;
  LogPrintf("ERROR: no feature detector\r\n");
  return false;
}

// The callers here pass string literals, so the pointers stay valid after argv is gone.
void PassDetectorWords(std::initializer_list<const char*> words) {
  std::vector<const char*> argv(words);
  SetGpuDetectorParams(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

// Pairs features of one cluster by their distance in the rectified frame, takes the most common
// horizontal distance as the interval and publishes it with a histogram. With fewer than two
// vanishing points it returns early and leaves earlier results in place.
void RepetitionAnalyzer::ComputePhotoRepetition() {
  if (vanishing_points.size() < 2) return;
  LogPrintf("\r\nCompute repetition in original image...\r\n");
  const BasicImage& photo = *original_image;
  const int W = photo.PhotoINFO::width, H = photo.PhotoINFO::height;
  // The smallest accepted spacing grows with the photo: 30 pixels up to a longer side of 1024, 60
  // at 2048.
  const int g0 = std::max(30, std::max(W, H) * 30 / 1024);
  std::vector<int> histogram(static_cast<size_t>(std::max(W, 0)), 0);
  // Bounded by both counts, since locations and labels are read with the same index.
  const int n = photo.locations ? std::min(photo.count, static_cast<int>(photo_labels.size())) : 0;
  // K holds each feature's shortest horizontal pair distance; FLT_MAX means it has no such pair
  // yet.
  std::vector<float> K(static_cast<size_t>(n), FLT_MAX);
  std::vector<float> u(static_cast<size_t>(n)), v(static_cast<size_t>(n));
  std::unordered_map<int, std::vector<int>> clusters;
  for (int i = 0; i < n; ++i) {
    const float* l = (*photo.locations)[i];
    ToRectified(l[0], l[1], &u[i], &v[i]);
    // Indices are appended in ascending order, which the binary search in the pair loop relies on.
    if (photo_labels[i] != -1 && l[3] >= 1.6f) clusters[photo_labels[i]].push_back(i);
  }
  struct Pair {
    float d;
    int a, b;
  };
  std::vector<Pair> pairs;
  std::vector<int> vertical;
  for (int a = 0; a < n; ++a) {
    if (photo_labels[a] == -1 || (*photo.locations)[a][3] < 1.6f) continue;
    const std::vector<int>& members = clusters[photo_labels[a]];
    // Starting after a takes each pair once and leaves out a feature paired with itself.
    for (auto it = std::upper_bound(members.begin(), members.end(), a); it != members.end(); ++it) {
      const int b = *it;
      const float dx = std::fabs(u[a] - u[b]), dy = std::fabs(v[a] - v[b]);
      // The allowed slant is 0.5 percent of the distance but at least 2 pixels, so a pair 600
      // apart may differ by 3 in height.
      if (dy <= std::fmax(2.0f, 0.005f * dx) && g0 < dx && dx < W) {
        pairs.push_back({dx, a, b});
        K[a] = std::min(K[a], dx);
        K[b] = std::min(K[b], dx);
      } else if (dx <= std::fmax(2.0f, 0.005f * dy) && g0 < dy) {
        vertical.push_back(a);
        vertical.push_back(b);
      }
    }
  }
  std::vector<Pair> kept;
  for (size_t k = pairs.size(); k-- > 0;) {
    const Pair& p = pairs[k];
    const long L = static_cast<long>(std::floor(p.d + 0.5));
    // Exact float comparison works because K stores copies of these same distances.
    const bool nearest = p.d == K[p.a] || p.d == K[p.b];
    // A pair stays if it is the nearest for either end, or if it exceeds 2.5 times the nearest
    // distance of both. With both nearest distances at 100, a pair at 200 is dropped and one at
    // 260 stays.
    if (!nearest && !(p.d > 2.5f * K[p.a] && p.d > 2.5f * K[p.b])) continue;
    // The upper bound matters because a distance just under W can round up to W.
    if (L >= 0 && L < static_cast<long>(histogram.size())) ++histogram[static_cast<size_t>(L)];
    kept.push_back(p);
  }
  std::reverse(kept.begin(), kept.end());
  std::vector<IntervalCandidate> aside;
  aside.swap(photo_intervals);
  std::vector<IntervalCandidate> fresh;
  if (!kept.empty()) {
    std::vector<double> distances;
    for (const Pair& p : kept) distances.push_back(p.d);
    const Mode mode = FindMode(distances, 3.0);
    const double g = mode.mean;
    IntervalCandidate record;
    record.interval = static_cast<float>(g);
    record.support = mode.count;
    std::vector<char> marked(static_cast<size_t>(n), 0);
    std::vector<char> dropped(kept.size(), 0);
    for (size_t k = kept.size(); k-- > 0;) {
      const Pair& p = kept[k];
      if (std::fabs(p.d - g) <= 3) {
        record.members.push_back(p.a);
        record.members.push_back(p.b);
        marked[p.a] = marked[p.b] = 1;
      } else if (g < 30 && p.d < g) {
        dropped[k] = 1;
      }
    }
    int multiples = 0;
    for (size_t k = 0; k < kept.size(); ++k) {
      const Pair& p = kept[k];
      if (dropped[k] || !marked[p.a] || !marked[p.b] || !(g > 0)) continue;
      const double times = std::floor(p.d / g + 0.5);
      // Counts pairs near a whole multiple of the interval, for the log line only. With g = 100, a
      // distance of 301 is 1 off three steps and counts, while 350 does not.
      if (times >= 1 && std::fabs(p.d - times * g) <= 2) ++multiples;
    }
    LogPrintf("Repetition interval %.3f[%d/%d]\r\n", g, mode.count, multiples);
    fresh.push_back(std::move(record));
    // The second record carries only the features of vertical pairs; no interval is computed for
    // it.
    IntervalCandidate columns;
    columns.members = vertical;
    fresh.push_back(std::move(columns));
    // Older records go behind the new ones, so index 0, which the rectified steps read, is the
    // latest interval.
    for (IntervalCandidate& r : aside) fresh.push_back(std::move(r));
  }
  // The new lists are complete by now, so the lock covers little more than the swaps.
  ScopedGLMutex lock(gl_window);
  photo_intervals.swap(fresh);
  photo_interval_histogram.swap(histogram);
  MarkChanged();
}

// Detects features on the rectified image, replaces the stored ones, then labels rows and columns
// and filters each. The early failure exits come before the replacement, so the previous features
// and labels survive a failed run.
bool RepetitionAnalyzer::DetectRectifiedFeatures(int force) {
  if (!HaveDetector()) return false;
  ByteMatrix grey;
  if (!rectified_image->GetGreyImage(grey)) {
    LogPrintf("ERROR: the rectified image has no pixels\r\n");
    return false;
  }
  const std::time_t wall = std::time(nullptr);
  const long long W = rectified_image->PhotoINFO::width, H = rectified_image->PhotoINFO::height;
  const char* octave = "-1";
  // At 400 by 300 or smaller, force is switched on and octave -1 is used whatever the caller asked
  // for.
  if (W * H > 120000) {
    octave = force ? "-1" : "0";
  } else {
    force = 1;
  }
  PassDetectorWords({"-ofix", "-fo", octave});
  FeatureData fresh;
  // A failed run logs its own error; a run that finds nothing does not.
  const bool ran = RunGpuDetector(grey, fresh, nullptr) != 0;
  if (!ran || fresh.count <= 0 || !fresh.locations || !fresh.descriptors) {
    // The mode set before the run has to be undone on this exit as well as on the successful one.
    PassDetectorWords({"-ofix-not"});
    quillon::Detector* detector = GpuLibrary::Get().detector;
    if (ran || (detector && detector->FeatureCount() <= 0)) LogPrintf("ERROR: no features in the rectified image\r\n");
    return false;
  }
  // UploadRectifiedImage picks its octave word from this flag.
  upsampled = force || std::max(W, H) > 1024 ? 1 : 0;
  LogPrintf("#sift:\t%d, %dsec\r\n", fresh.count, static_cast<int>(std::time(nullptr) - wall));
  for (int i = 0; i < fresh.count; ++i) (*fresh.locations)[i][4] = kUpright;
  // The new features must be stored before clustering, because the labels are indices into them.
  rectified_image->ReplaceFeatures(fresh);
  MarkChanged();
  const double b = photo_intervals.empty() ? 33.0 : photo_intervals[0].interval;
  // Row spacings are filtered against 90 percent of the photo interval, or of half the width if
  // that is less. An interval of 200 in a 1000-wide image gives 180; without an interval the limit
  // is at most 29.7.
  const float limit = static_cast<float>(0.9 * std::min(W / 2.0, b));
  ClusterRectifiedFeatures(row_labels, 0, 1);
  FilterSmallIntervals(row_labels, row_neighbour_distance, 0, limit);
  ClusterRectifiedFeatures(column_labels, 1, 0);
  FilterSmallIntervals(column_labels, column_neighbour_distance, 1, 30);
  MarkBorderAndEdgeClusters();
  PassDetectorWords({"-ofix-not"});
  return true;
}

// Gets the image into the detector by asking for the descriptor of one placeholder keypoint; the
// descriptor itself is not used.
bool RepetitionAnalyzer::UploadRectifiedImage() {
  LogPrintf("Upload rectified image to GPU...\r\n");
  if (!HaveDetector()) return false;
  ByteMatrix grey;
  if (!rectified_image->GetGreyImage(grey)) {
    LogPrintf("ERROR: the rectified image has no pixels\r\n");
    return false;
  }
  FeatureData one;
  if (!one.Resize(1, 5, 128)) return false;
  for (int k = 0; k < 5; ++k) (*one.locations)[0][k] = 1.0f;
  PassDetectorWords({"-fo", upsampled ? "-1" : "0"});
  if (!GpuDescribeKeypoints(grey, one, 1)) {
    LogPrintf("ERROR: the rectified image could not be loaded into the detector\r\n");
    return false;
  }
  return true;
}

// Drops a pair that is two shorter pairs joined end to end, so sums of intervals do not vote as
// intervals. With A-B at 100, B-C at 101 and A-C at 201, only A-C goes. The three vectors run
// parallel and come back sorted by distance.
void RemoveChainedPairs(std::vector<float>& distances, std::vector<int>& left, std::vector<int>& right) {
  const size_t n = distances.size();
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  // After sorting, a smaller index means a distance that is no longer, which the t and q
  // comparisons below use.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return distances[a] < distances[b]; });
  std::vector<float> d(n);
  std::vector<int> l(n), r(n);
  for (size_t i = 0; i < n; ++i) d[i] = distances[order[i]], l[i] = left[order[i]], r[i] = right[order[i]];
  std::unordered_map<int, std::vector<size_t>> by_left;
  std::unordered_map<long long, std::vector<size_t>> by_pair;
  // The cast to unsigned stops a negative b from spreading its sign into the half that holds a.
  auto key = [](int a, int b) { return (static_cast<long long>(a) << 32) ^ static_cast<unsigned>(b); };
  for (size_t i = 0; i < n; ++i) {
    by_left[l[i]].push_back(i);
    by_pair[key(l[i], r[i])].push_back(i);
  }
  std::vector<char> deleted(n, 0);
  // Going from longest to shortest judges a pair while its shorter parts are still present.
  for (size_t p = n; p-- > 0;) {
    const double f = d[p];
    const std::vector<size_t>& starts = by_left[l[p]];
    const size_t below = std::lower_bound(starts.begin(), starts.end(), p) - starts.begin();
    bool chained = false;
    for (size_t s = below; s-- > 0 && !chained;) {
      const size_t q = starts[s];
      if (deleted[q]) continue;
      const double len = d[q];
      const double ratio = f / len;
      const double frac = ratio - std::floor(ratio);
      const double m = std::min(frac, 1 - frac);
      // The first link must divide the whole nearly evenly, or miss by at most 6 pixels. For 250
      // and 100 the remainder is 50, so the link is skipped.
      if (m > 0.2 && m * len > 6) continue;
      auto found = by_pair.find(key(r[q], r[p]));
      if (found == by_pair.end()) continue;
      const double rest = f - len;
      for (size_t t : found->second) {
        if (deleted[t]) continue;
        // The second link has to fit the remaining length with 0.1 to spare. If the first link is
        // under half, the second is sought among later, longer pairs; otherwise among earlier
        // ones.
        if (len < f / 2 ? (t > q && d[t] < rest + 0.1) : (t < q && d[t] > rest - 0.1)) {
          chained = true;
          break;
        }
      }
    }
    if (chained) deleted[p] = 1;
  }
  distances.clear();
  left.clear();
  right.clear();
  for (size_t i = 0; i < n; ++i) {
    if (deleted[i]) continue;
    distances.push_back(d[i]);
    left.push_back(l[i]);
    right.push_back(r[i]);
  }
}

// Collects same-row pairs, removes chained ones, then repeatedly takes the most common remaining
// distance as a candidate. The first candidate is the reference that later ones are compared with.
void RepetitionAnalyzer::ComputeRectifiedRepetition() {
  LogPrintf("\r\nCompute repetition in rectified image...\r\n");
  const double b = photo_intervals.empty() ? 30.0 : photo_intervals[0].interval;
  // The first candidate must reach 80 percent of the photo interval and at least 30: an interval
  // of 100 asks for 80.
  const double N = std::max(30.0, 0.8 * b);
  const double A = settings().sym_ratio.load();
  const FeatureData& f = *rectified_image;
  const int n = f.locations ? std::min(f.count, static_cast<int>(row_labels.size())) : 0;
  std::unordered_map<int, std::vector<int>> rows;
  for (int i = 0; i < n; ++i) {
    if (row_labels[i] >= 0) rows[row_labels[i]].push_back(i);
  }
  std::vector<float> distances;
  std::vector<int> left, right;
  for (int i = 0; i < n; ++i) {
    if (row_labels[i] < 0) continue;
    const float* li = (*f.locations)[i];
    const std::vector<int>& members = rows[row_labels[i]];
    for (auto it = std::upper_bound(members.begin(), members.end(), i); it != members.end(); ++it) {
      const float* lj = (*f.locations)[*it];
      const double ratio = li[3] / lj[3];
      // Accepts size ratios from 1/A to A whichever feature is larger; the negated test also
      // rejects NaN.
      if (!(ratio >= 1 / A && ratio <= A)) continue;
      const float dx = std::fabs(li[0] - lj[0]), dy = std::fabs(li[1] - lj[1]);
      if (!(dy <= std::fmax(2.0f, 0.005f * dx) && dx > 10)) continue;
      distances.push_back(dx);
      // Ordering by x matters because RemoveChainedPairs joins the right end of one pair to the
      // left end of the next.
      left.push_back(li[0] <= lj[0] ? i : *it);
      right.push_back(li[0] <= lj[0] ? *it : i);
    }
  }
  std::vector<IntervalCandidate> candidates;
  if (!distances.empty()) RemoveChainedPairs(distances, left, right);
  std::vector<char> is_free(distances.size(), 1);
  std::vector<double> all(distances.begin(), distances.end());
  std::sort(all.begin(), all.end());
  auto count_near = [&](double value, double radius) {
    return static_cast<int>(std::upper_bound(all.begin(), all.end(), value + radius) -
                            std::lower_bound(all.begin(), all.end(), value - radius));
  };
  // The mode's own value lies within 3 of the mean, so each round that gets past the break uses up
  // at least one free pair and the loop ends.
  while (!distances.empty()) {
    std::vector<double> free_values;
    for (size_t p = 0; p < distances.size(); ++p) {
      if (is_free[p] && row_labels[left[p]] >= 0) free_values.push_back(distances[p]);
    }
    const Mode mode = FindMode(free_values, 3.0);
    const double u = mode.count > 0 ? mode.mean : 0;
    // Support counts all pairs near u, including those claimed by earlier candidates; only the
    // vote is limited to free ones.
    const int support = mode.count > 0 ? count_near(u, 3.0) : 0;
    // The first candidate may have any support, later ones need six pairs.
    if (support == 0 || (!candidates.empty() && support < 6)) break;
    IntervalCandidate c;
    c.interval = static_cast<float>(u);
    c.support = support;
    // The claimed band widens with the interval: 3 pixels up to 75, 8 at 200.
    const double w = std::max(3.0, 0.04 * u);
    for (size_t p = 0; p < distances.size(); ++p) {
      if (std::fabs(distances[p] - u) <= w) {
        c.members.push_back(left[p]);
        c.members.push_back(right[p]);
        is_free[p] = 0;
      } else if (distances[p] < u / 4) {
        // Distances under a quarter of u leave the voting without becoming members.
        is_free[p] = 0;
      }
    }
    LogPrintf("Repetition interval %.1f[%d/%d]", u, support, 0);
    if (std::fabs(u - b) < 3) {
      LogPrintf("[*]");
      candidates.push_back(std::move(c));
    } else if (candidates.empty()) {
      // A rejected distance has already given up its pairs, so the next round finds a different
      // one.
      if (u < N) {
        LogPrintf("[x]");
      } else {
        candidates.push_back(std::move(c));
      }
    } else if (0.45 * candidates[0].interval > u) {
      LogPrintf("[X]");
    } else if (candidates.size() == 1 && candidates[0].interval > u) {
      LogPrintf("\r\nNOTE: repetition interval decreased");
      candidates.push_back(std::move(c));
    } else {
      for (const IntervalCandidate& e : candidates) {
        const double r = u / e.interval;
        const double fr = std::fabs(r - std::floor(r + 0.5));
        // Near multiples are only noted in the log and still inserted: 402 against 200 is 0.01 of
        // a step, or 2 pixels, off.
        if (fr * e.interval < 3 || fr < 0.02) {
          LogPrintf("[= %.1f x%.2f]", e.interval, r);
          break;
        }
      }
      size_t at = candidates.size();
      while (at > 1 && candidates[at - 1].support < c.support) --at;
      candidates.insert(candidates.begin() + static_cast<long>(at), std::move(c));
    }
    LogPrintf("\r\n");
  }
  ScopedGLMutex lock(gl_window);
  interval_candidates.swap(candidates);
  MarkChanged();
}

}  // namespace marovane
