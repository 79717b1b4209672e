// Vertical symmetry axes of the rectified image: pairs of features on one
// row whose descriptors match after mirroring one of them vote for the
// midpoint; histogram peaks become axes.
#include <algorithm>
#include <cmath>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/features/matching/descriptor_dot_products.h"
#include "marovane/rep/feature_clustering.h"
#include "marovane/rep/repetition_analyzer.h"

namespace marovane {
namespace {

// An accepted pair of feature indices with i <= j, its midpoint a in x and its horizontal distance
// dx. A feature that matches its own mirror image is stored with i == j and dx 0.
struct Vote {
  int i, j;
  float a, dx;
};

}  // namespace

// Votes, peaks and axes are built in local data and swapped in at the end. Without an interval
// candidate the earlier axes stay as they are; without usable features an empty list replaces
// them.
void RepetitionAnalyzer::ComputeSymmetryAxes() {
  if (interval_candidates.empty()) return;
  const FeatureData& f = *rectified_image;
  // row_labels is indexed by feature number, so features beyond its end are left out.
  const int n = f.locations && f.descriptors ? std::min(f.count, static_cast<int>(row_labels.size())) : 0;
  const int width = rectified_image->PhotoINFO::width;
  const double ratio_bound = settings().sym_ratio.load();
  const double D = settings().sym_tol.load() * interval_candidates[0].interval;
  std::vector<uint8_t> mirrored(static_cast<size_t>(n) * 128);
  if (n > 0) MirrorDescriptorsHorizontally(n, (*f.descriptors)[0], mirrored.data());
  // Features that may vote, by y: a partner lies within max(2, 0.005 dx).
  std::vector<int> voters;
  for (int i = 0; i < n; ++i) {
    if (row_labels[i] >= 0 && !DescriptorDominantBin26((*f.descriptors)[i])) voters.push_back(i);
  }
  std::vector<int> by_y = voters;
  std::sort(by_y.begin(), by_y.end(), [&](int a, int b) { return (*f.locations)[a][1] < (*f.locations)[b][1]; });
  std::vector<float> ys;
  for (int k : by_y) ys.push_back((*f.locations)[k][1]);
  // Widest row tolerance for a dx up to the image width. It only narrows the search in ys; the
  // test on dy below decides. At width 1000 the reach is 5, yet a pair 600 apart must differ by
  // less than 3.
  const float reach = std::max(2.0f, 0.005f * static_cast<float>(std::max(width, 1)));
  std::vector<SymmetryAxis> axes;
  for (int pass = 0; pass < 2; ++pass) {
    // The second pass votes afresh with ct_floor and replaces the first one's axes; it runs when
    // the first leaves fewer than 20.
    const double T = pass == 0 ? settings().ct.load() : settings().ct_floor.load();
    std::vector<Vote> votes;
    std::vector<int> histogram(static_cast<size_t>(std::max(width, 0)), 0);
    std::vector<int> partners;
    for (int i : voters) {
      const float* li = (*f.locations)[i];
      partners.clear();
      const size_t lo = std::lower_bound(ys.begin(), ys.end(), li[1] - reach) - ys.begin();
      const size_t hi = std::upper_bound(ys.begin(), ys.end(), li[1] + reach) - ys.begin();
      for (size_t k = lo; k < hi; ++k) {
        // Taking j >= i counts each pair once and still lets a feature vote with itself.
        if (by_y[k] >= i) partners.push_back(by_y[k]);
      }
      std::sort(partners.begin(), partners.end());
      for (int j : partners) {
        const float* lj = (*f.locations)[j];
        const float dx = std::fabs(li[0] - lj[0]), dy = std::fabs(li[1] - lj[1]);
        if (!(dy < std::fmax(2.0f, 0.005f * dx))) continue;
        const double ratio = li[3] / lj[3];
        if (!(ratio > 1 / ratio_bound && ratio < ratio_bound)) continue;
        const double sim =
            std::min(1.0, DescriptorDotProduct((*f.descriptors)[i], &mirrored[128 * static_cast<size_t>(j)]) / 262144.0);
        if (!(sim > T)) continue;
        const float a = (li[0] + lj[0]) / 2;
        votes.push_back({i, j, a, dx});
        // Rounds to the nearest column, so 100.5 goes to bin 101. Assigning votes to peaks below
        // must round the same way.
        const long bin = static_cast<long>(std::floor(a + 0.5));
        if (bin >= 0 && bin < width) ++histogram[static_cast<size_t>(bin)];
      }
    }
    const int bins = static_cast<int>(histogram.size());
    std::vector<int> smooth(histogram.size(), 0);
    for (int k = 0; k < bins; ++k) {
      for (int e = k - 2; e <= k + 2; ++e) {
        if (e >= 0 && e < bins) smooth[static_cast<size_t>(k)] += histogram[static_cast<size_t>(e)];
      }
    }
    std::vector<int> peaks;
    for (int k = 20; k <= bins - 20; ++k) {
      const int value = smooth[static_cast<size_t>(k)];
      if (value <= 2) continue;
      bool top = true;
      for (int e = std::max(0, k - 3); e <= std::min(bins - 1, k + 3) && top; ++e) top = smooth[static_cast<size_t>(e)] <= value;
      if (!top) continue;
      peaks.push_back(k);
      // With the loop's own step the next candidate is k + 4, so a flat top yields no two peaks
      // within three bins.
      k += 3;
    }
    std::stable_sort(peaks.begin(), peaks.end(),
                     [&](int a, int b) { return smooth[static_cast<size_t>(a)] > smooth[static_cast<size_t>(b)]; });
    // Maps each bin to the rank of its peak. Peaks at 100 and 104 both reach bins 101 to 103; the
    // stronger claims them first, so no vote counts twice.
    std::vector<int> owner(histogram.size(), -1);
    for (size_t p = 0; p < peaks.size(); ++p) {
      for (int e = std::max(0, peaks[p] - 3); e <= std::min(bins - 1, peaks[p] + 3); ++e) {
        if (owner[static_cast<size_t>(e)] < 0) owner[static_cast<size_t>(e)] = static_cast<int>(p);
      }
    }
    axes.assign(peaks.size(), SymmetryAxis());
    std::vector<double> sums(peaks.size(), 0);
    for (const Vote& v : votes) {
      const long bin = static_cast<long>(std::floor(v.a + 0.5));
      if (bin < 0 || bin >= bins || owner[static_cast<size_t>(bin)] < 0) continue;
      const int p = owner[static_cast<size_t>(bin)];
      SymmetryAxis& axis = axes[static_cast<size_t>(p)];
      axis.pairs.push_back(v.i);
      axis.pairs.push_back(v.j);
      axis.width = std::max(axis.width, v.dx);
      ++axis.support;
      sums[static_cast<size_t>(p)] += v.a;
      if (v.i != v.j) ++axis.pair_count;
    }
    LogPrintf("\r\nCompute Symmetry [t=%d, %d]...\r\n", 3, 3);
    // Going backwards keeps k valid for both axes and sums while entries are erased.
    for (size_t k = axes.size(); k-- > 0;) {
      SymmetryAxis& axis = axes[k];
      // The highest peak needs only one vote; the others need at least four votes and a pair more
      // than 10 pixels apart.
      const bool keep = axis.support > 0 && (k == 0 || (axis.pairs.size() > 6 && axis.width > 10));
      if (keep) {
        axis.x = static_cast<float>(sums[k] / axis.support);
      } else {
        axes.erase(axes.begin() + static_cast<long>(k));
      }
    }
    // Axes are still in order of peak height, so the higher one survives. With D = 8, an axis at
    // 100 removes one at 105 but not one at 110.
    for (size_t k = 0; k < axes.size(); ++k) {
      const float x = axes[k].x;
      axes.erase(std::remove_if(axes.begin() + static_cast<long>(k) + 1, axes.end(),
                                [&](const SymmetryAxis& a) { return std::fabs(a.x - x) <= D; }),
                 axes.end());
    }
    size_t strongest = 0;
    for (size_t k = 0; k < axes.size(); ++k) {
      LogPrintf("Symmetry #%d at x = %.3f[%d/%d]\r\n", static_cast<int>(k + 1), axes[k].x, axes[k].support,
                axes[k].pair_count);
      if (axes[k].pair_count > axes[strongest].pair_count) strongest = k;
    }
    // Moves the axis with the most two-feature pairs to the front and keeps the order of the rest:
    // A B C D with C strongest becomes C A B D.
    if (strongest > 0) std::rotate(axes.begin(), axes.begin() + static_cast<long>(strongest), axes.begin() + static_cast<long>(strongest) + 1);
    if (pass == 1 || axes.size() >= 20) break;
    axes.clear();
    LogPrintf("Use smaller threshold for symmetry\r\n");
  }
  // The lock covers only the swap and the change mark, not the long computation.
  ScopedGLMutex lock(gl_window);
  symmetry_axes.swap(axes);
  MarkChanged();
}

}  // namespace marovane
