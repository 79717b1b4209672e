// Clusters of alike, aligned features: the photo's by appearance and
// distance, the rectified image's into rows and columns; dense clusters
// dissolved, border features and edge-only columns removed, columns grouped
// through shared rows.
#include "marovane/rep/feature_clustering.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/features/matching/descriptor_dot_products.h"
#include "marovane/rep/repetition_analyzer.h"

namespace marovane {
namespace {

// Groups features by pairwise tests and union-find, then prunes the groups. ClusterPhotoFeatures
// works on the photograph; for the rectified image, ClusterRectifiedFeatures makes rows or columns
// depending on the axis, FilterSmallIntervals dissolves dense ones, and MarkBorderAndEdgeClusters
// prunes again and links columns into groups. A label is a feature index, -1 means no cluster, and
// -2 - h marks a member of the dissolved cluster h. Results are built in local vectors and swapped
// in under the window lock, so a drawing thread holding it sees no half-made labels.
constexpr double kPi = 3.14159265358979323846;

// Reads the 128 bytes as 16 groups of 8 and adds up entry b of every group. A sum is at most 16 *
// 255 = 4080.
void BinSums(const uint8_t* d, int B[8]) {
  for (int b = 0; b < 8; ++b) B[b] = 0;
  for (int c = 0; c < 16; ++c) {
    for (int b = 0; b < 8; ++b) B[b] += d[8 * c + b];
  }
}

}  // namespace

// 262144 is 512 squared, so two descriptors of length 512 score the cosine of the angle between
// them; the cap holds back rounding above 1.
double DescriptorSimilarity(const uint8_t* a, const uint8_t* b) {
  return std::min(1.0, DescriptorDotProduct(a, b) / 262144.0);
}

// True when bin 0 or bin 4 exceeds four times the sum of the bins that are not its direct
// neighbours, counted in a circle. With 900 in bin 0 and 200 in bins 2 to 6, 800 < 900 holds. An
// all-zero descriptor gives false.
bool DescriptorDominantBin04(const uint8_t* d) {
  int B[8];
  BinSums(d, B);
  return 4 * (B[2] + B[3] + B[4] + B[5] + B[6]) < B[0] || 4 * (B[0] + B[1] + B[2] + B[6] + B[7]) < B[4];
}

// The same test for bins 2 and 6, again leaving out the two neighbours of each.
bool DescriptorDominantBin26(const uint8_t* d) {
  int B[8];
  BinSums(d, B);
  return 4 * (B[0] + B[4] + B[5] + B[6] + B[7]) < B[2] || 4 * (B[0] + B[1] + B[2] + B[3] + B[4]) < B[6];
}

// Members may lie far apart along axis but must agree in other_axis. Joins pass i as the label, so
// a cluster is named after one of its own members, which FilterSmallIntervals relies on when it
// looks for labels[h] == h.
void RepetitionAnalyzer::ClusterRectifiedFeatures(std::vector<int>& labels, int axis, int other_axis) {
  LogPrintf("\r\nClustering Features in Rectified Image...\r\n");
  const FeatureData& f = *rectified_image;
  const int n = f.locations && f.descriptors ? f.count : 0;
  std::vector<int> fresh(static_cast<size_t>(n));
  const double threshold = axis == 0 ? settings().ct.load() : settings().ct_floor.load();
  const double ct_scale = settings().ct_scale.load();
  LabelledUnionFind sets(n);
  for (int i = 1; i < n; ++i) {
    const float* li = (*f.locations)[i];
    for (int j = 0; j < i; ++j) {
      if (sets.Label(j) == i) continue;
      const float* lj = (*f.locations)[j];
      const double ratio = li[3] / lj[3];
      // Written as a negated range so that a NaN ratio is rejected as well.
      if (!(ratio >= 1 / ct_scale && ratio <= ct_scale)) continue;
      const double along = std::fabs(li[axis] - lj[axis]);
      // The tolerance is 3 pixels up to a distance of 600 and grows beyond it: features 1000 apart
      // may differ by 5.
      if (std::fabs(li[other_axis] - lj[other_axis]) > std::fmax(3.0, 0.005 * along)) continue;
      if (!(DescriptorSimilarity((*f.descriptors)[i], (*f.descriptors)[j]) > threshold)) continue;
      sets.Join(i, j, i);
    }
  }
  for (int i = 0; i < n; ++i) fresh[static_cast<size_t>(i)] = sets.Label(i);
  ScopedGLMutex lock(gl_window);
  labels.swap(fresh);
  MarkChanged();
}

// Gives each feature the gap to its nearest neighbour in its cluster, FLT_MAX if it has none, and
// dissolves clusters that are packed too densely. Labels already negative are passed over and
// kept.
void RepetitionAnalyzer::FilterSmallIntervals(std::vector<int>& labels, std::vector<float>& gaps, int axis,
                                              float threshold) {
  LogPrintf("Filtering small intervals [%.0f]...\r\n", threshold);
  const FeatureData& f = *rectified_image;
  const int n = std::min(static_cast<int>(labels.size()), f.locations ? f.count : 0);
  std::vector<float> fresh_gaps(labels.size(), FLT_MAX);
  std::vector<int> fresh = labels;
  const int side = std::max(rectified_image->PhotoINFO::width, rectified_image->PhotoINFO::height);
  std::vector<int> histogram(static_cast<size_t>(std::max(side, 0) + 1), 0);
  std::vector<std::vector<int>> members(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    if (labels[k] >= 0 && labels[k] < n) members[static_cast<size_t>(labels[k])].push_back(k);
  }
  std::vector<std::pair<float, int>> coords;
  std::vector<float> d;
  for (int h = 0; h < n; ++h) {
    const std::vector<int>& m = members[static_cast<size_t>(h)];
    if (labels[h] != h || m.size() < 2) continue;
    coords.clear();
    for (int k : m) coords.push_back({(*f.locations)[k][axis], k});
    std::stable_sort(coords.begin(), coords.end(),
                     [](const std::pair<float, int>& a, const std::pair<float, int>& b) { return a.first < b.first; });
    d.clear();
    for (size_t i = 0; i + 1 < coords.size(); ++i) {
      const float di = coords[i + 1].first - coords[i].first;
      d.push_back(di);
      // Gaps are counted to the nearest whole pixel; those longer than the image's larger side
      // have no bin.
      const long bin = static_cast<long>(std::floor(di + 0.5));
      if (bin >= 0 && bin < static_cast<long>(histogram.size())) ++histogram[static_cast<size_t>(bin)];
      float& g0 = fresh_gaps[static_cast<size_t>(coords[i].second)];
      float& g1 = fresh_gaps[static_cast<size_t>(coords[i + 1].second)];
      g0 = std::min(g0, di);
      g1 = std::min(g1, di);
    }
    // The skips come after the counting, so clusters spared here still supply gaps and histogram
    // entries. Spared are those whose head feature is large for the threshold and those with fewer
    // than 8 members.
    if (threshold / 3 > 0 && (*f.locations)[h][3] > threshold / 3) continue;
    if (m.size() < 8) continue;
    std::sort(d.begin(), d.end());
    // Eight members have seven gaps, and index 3 is their median. The new label keeps the old one
    // readable: cluster 5 becomes -7, and h is again -2 - label.
    if (d[(m.size() - 1) / 2] < threshold) {
      for (int k : m) fresh[static_cast<size_t>(k)] = -2 - h;
    }
  }
  int best_d = 0, best_sum = 0;
  if (threshold > 5) {
    best_sum = -1;
    // Finds the distance with the most gaps within 3 pixels of it, the smallest on a tie. It is
    // only logged.
    for (int D = 5; D < threshold; ++D) {
      int sum = 0;
      for (int b = D - 3; b <= D + 3; ++b) {
        if (b >= 0 && b < static_cast<int>(histogram.size())) sum += histogram[static_cast<size_t>(b)];
      }
      if (sum > best_sum) best_sum = sum, best_d = D;
    }
    if (best_sum < 0) best_sum = 0;
  }
  LogPrintf("Dominant neighbouring distance: %d[%d]\r\n", best_d, best_sum);
  ScopedGLMutex lock(gl_window);
  labels.swap(fresh);
  gaps.swap(fresh_gaps);
  MarkChanged();
}

// The order matters: border features lose their labels first, so they can neither dissolve a
// column nor link two of them.
void RepetitionAnalyzer::MarkBorderAndEdgeClusters() {
  const FeatureData& f = *rectified_image;
  const int n = std::min({f.locations ? f.count : 0, static_cast<int>(row_labels.size()),
                          static_cast<int>(column_labels.size())});
  const float W = static_cast<float>(rectified_image->PhotoINFO::width);
  const float H = static_cast<float>(rectified_image->PhotoINFO::height);
  std::vector<int> rows = row_labels, columns = column_labels;
  for (int i = 0; i < n; ++i) {
    const float x = (*f.locations)[i][0], y = (*f.locations)[i][1];
    if (x < 20 || x > W - 20 || y < 20 || y > H - 20) rows[i] = columns[i] = -1;
  }
  if (f.descriptors) {
    // An edge-only member dissolves its column; the labels are indices, so
    // one pass over the flagged labels gives the same result.
    std::vector<char> edge_only(static_cast<size_t>(n), 0);
    for (int j = 0; j < n; ++j) {
      const int L = columns[j];
      if (L >= 0 && L < n && DescriptorDominantBin04((*f.descriptors)[j])) edge_only[static_cast<size_t>(L)] = 1;
    }
    for (int j = 0; j < n; ++j) {
      const int L = columns[j];
      if (L >= 0 && L < n && edge_only[static_cast<size_t>(L)]) columns[j] = -L - 2;
    }
  }
  // Groups: columns joined through a shared row, labelled as relabelling
  // every member at each join would leave them.
  LabelledUnionFind sets(n);
  // Remembers the first member of each column, to which the later ones are joined, so every column
  // starts as one set labelled L.
  std::vector<int> first_of(static_cast<size_t>(n), -1);
  for (int i = 0; i < n; ++i) {
    const int L = columns[i];
    if (L < 0 || L >= n) continue;
    if (first_of[static_cast<size_t>(L)] < 0) {
      first_of[static_cast<size_t>(L)] = i;
      sets.Join(i, i, L);
    } else {
      sets.Join(first_of[static_cast<size_t>(L)], i, L);
    }
  }
  std::vector<std::vector<int>> by_row(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    if (columns[k] >= 0 && rows[k] >= 0 && rows[k] < n) by_row[static_cast<size_t>(rows[k])].push_back(k);
  }
  // Two columns with members in the same row become one group, and this carries on: if A shares a
  // row with B and B with C, all three end up together. Features without a column take no part.
  for (int i = 0; i < n; ++i) {
    if (columns[i] < 0 || rows[i] < 0 || rows[i] >= n) continue;
    for (int k : by_row[static_cast<size_t>(rows[i])]) {
      if (sets.Find(k) != sets.Find(i)) sets.Join(i, k, sets.Label(k));
    }
  }
  // Starting from columns leaves the negative labels of removed and dissolved features in place.
  std::vector<int> groups = columns;
  for (int i = 0; i < n; ++i) {
    if (columns[i] >= 0) groups[static_cast<size_t>(i)] = sets.Label(i);
  }
  ScopedGLMutex lock(gl_window);
  row_labels.swap(rows);
  column_labels.swap(columns);
  merged_column_labels.swap(groups);
  MarkChanged();
}

// Compares only the first max_cluster_items features, as the work grows with the square of their
// number; the rest keep label -1 and size 1. Sizes are stored at the label's index: features 0, 2
// and 5 in cluster 0 give sizes[0] = 3 and 0 at 2 and 5.
void RepetitionAnalyzer::ClusterPhotoFeatures() {
  LogPrintf("\r\nClustering features of the original image...\r\n");
  const FeatureData& f = *original_image;
  const int n = f.locations && f.descriptors ? f.count : 0;
  std::vector<int> labels(static_cast<size_t>(n), -1), sizes(static_cast<size_t>(n), 1);
  const int m = std::min(n, std::max(settings().max_cluster_items.load(), 0));
  const double ct = settings().ct.load();
  LabelledUnionFind sets(m);
  for (int i = 1; i < m; ++i) {
    const float* li = (*f.locations)[i];
    for (int j = 0; j < i; ++j) {
      const int L = sets.Label(j);
      if (L == sets.Label(i)) continue;
      const float* lj = (*f.locations)[j];
      // Wraps the difference of the angles to within half a turn, so that angles either side of
      // zero compare as close: 6.2 and 0.05 give about -0.13, inside the limit of 10 degrees.
      const double turn = std::fmod(static_cast<double>(li[4]) - lj[4] + 3 * kPi, 2 * kPi) - kPi;
      if (std::fabs(turn) > kPi / 18) continue;
      const double ratio = li[3] / lj[3];
      if (!(ratio >= 2.0 / 3.0 && ratio <= 1.5)) continue;
      // The reach grows with the larger feature, separately in x and y: sizes 2 and 3 allow 144
      // pixels.
      const double reach = 48.0 * std::max(li[3], lj[3]);
      if (std::max(std::fabs(li[0] - lj[0]), std::fabs(li[1] - lj[1])) > reach) continue;
      if (!(DescriptorSimilarity((*f.descriptors)[i], (*f.descriptors)[j]) > ct)) continue;
      sets.Join(j, i, L);
    }
  }
  for (int i = 0; i < m; ++i) sizes[static_cast<size_t>(i)] = 0;
  for (int i = 0; i < m; ++i) {
    labels[static_cast<size_t>(i)] = sets.Label(i);
    ++sizes[static_cast<size_t>(labels[static_cast<size_t>(i)])];
  }
  {
    ScopedGLMutex lock(gl_window);
    photo_labels.swap(labels);
    photo_cluster_sizes.swap(sizes);
    MarkChanged();
  }
  needs_vp_detection = 0;
}

}  // namespace marovane
