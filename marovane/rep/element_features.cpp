// Element features: the rectified features of each REP rectangle grouped by
// element (the copies of one feature in the rectangle's elements), folded
// into one feature per group, and the analyzer's image with such features
// for the reconstruction workspace.
#include <algorithm>
#include <cmath>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/features/matching/descriptor_dot_products.h"
#include "marovane/rep/repetition_analyzer.h"

namespace marovane {
namespace {

// Copies a nearest whole number of element widths g from reference d.
double NearestShift(double x, double d, double g) {
  // Halves round away from d on both sides, so shifts left and right of the reference mirror each
  // other: with g = 80 and d = 100, x = 230 gives 1.625 and so 160, and x = 60 gives exactly half
  // a width and so -80.
  const double b = d < x ? std::floor(0.5 + (x - d) / g) : -std::floor(0.5 + (d - x) / g);
  return g * b;
}

// The first member's place in the middle element [o, o + g].
double FoldedReference(double x, double o, double g) {
  // Both ends count as inside, so an x exactly at o + g stays there instead of folding back to o.
  // With o = 260 and g = 80, x = 113 has floor(-1.84) = -2 and folds to 273.
  if (x < o || x > o + g) return x - g * std::floor((x - o) / g);
  return x;
}

// Lives only during one build: descriptor points into the rectified features, which must not be
// resized meanwhile.
struct Group {
  double d, y;             // folded reference of the first member
  const uint8_t* descriptor;  // the first member's
  std::vector<int> members;   // rectified feature indices
  int first_element = -1;
  bool two_elements = false;
};

double Similarity(const uint8_t* a, const uint8_t* b) {
  return std::min(1.0, DescriptorDotProduct(a, b) / static_cast<double>(kUnitDescriptorDot));
}

}  // namespace

// Fills element_features parallel to rep_rectangles and rep_feature_data with the members' rows;
// the two belong together, since the sets store row numbers of that data. BuildElementFeatures
// reads both later.
void RepetitionAnalyzer::BuildElementFeatureSets(bool rebuild_rectangles) {
  ScopedGLMutex lock(gl_window);
  if (rebuild_rectangles || rep_rectangles.empty()) BuildRepRectangles(repetitions, false, rep_rectangles);
  element_features.assign(rep_rectangles.size(), ElementFeatureSet());
  const FeatureData& F = *rectified_image;
  const bool usable = F.count > 0 && F.locations && F.descriptors && F.locations->width >= 5 &&
                      F.locations->height >= F.count && F.descriptors->height >= F.count;
  const double floor_similarity = settings().ct_floor.load();
  std::vector<int> rows;  // rectified feature of each rep_feature_data row
  int base = 0;
  for (size_t j = 0; j < rep_rectangles.size(); ++j) {
    const RepRectangle& R = rep_rectangles[j];
    ElementFeatureSet& set = element_features[j];
    set.element_interval = R.interval;
    set.group_base = base;
    set.group_starts.assign(1, 0);
    const int e = R.element_count;
    const double g = e > 0 ? (static_cast<double>(R.right) - R.left) / e : 0;
    // An unusable rectangle keeps its entry with no groups, so indices still match rep_rectangles.
    // The negated comparison also catches a NaN width.
    if (!usable || !(g > 0) || !std::isfinite(g)) continue;
    // Integer division picks the middle element, or the one right of the middle when e is even:
    // left = 100, e = 5 and g = 80 give o = 260.
    const double o = R.left + (e / 2) * g, near = 0.1 * g;
    std::vector<Group> groups;
    for (int f = 0; f < F.count; ++f) {
      const float* l = (*F.locations)[f];
      const double x = l[0], y = l[1];
      if (!(x >= R.left && x < R.right && y >= R.top && y <= R.bottom)) continue;
      // Rounding in the division can yield e for an x just left of the right edge; the minimum
      // keeps it in the last element.
      const int element = std::min(e - 1, static_cast<int>((x - R.left) / g));
      const uint8_t* descriptor = (*F.descriptors)[f];
      Group* joined = nullptr;
      // The first matching group wins, and the test is against its first member, not a running
      // mean, so groups cannot drift but do depend on feature order.
      for (Group& G : groups) {
        const double dx = x - NearestShift(x, G.d, g) - G.d;
        if (std::fabs(dx) <= near && std::fabs(y - G.y) <= near && Similarity(descriptor, G.descriptor) > floor_similarity) {
          joined = &G;
          break;
        }
      }
      if (!joined) {
        groups.push_back(Group{FoldedReference(x, o, g), y, descriptor, {}, element, false});
        joined = &groups.back();
      }
      joined->members.push_back(f);
      if (element != joined->first_element) joined->two_elements = true;
    }
    for (const Group& G : groups) {
      // A feature seen in one element alone does not repeat, however many members its group has.
      if (!G.two_elements) continue;
      for (int f : G.members) {
        // Indices count rows of rep_feature_data, not rectified features; a feature inside two
        // overlapping rectangles can get a row for each.
        set.member_indices.push_back(static_cast<int>(rows.size()));
        rows.push_back(f);
      }
      // Group i spans group_starts[i] up to, not including, group_starts[i + 1]; groups of 3 and 2
      // members give {0, 3, 5}.
      set.group_starts.push_back(static_cast<int>(set.member_indices.size()));
    }
    set.group_count = static_cast<int>(set.group_starts.size()) - 1;
    base += set.group_count;
  }
  FeatureData data;
  if (!rows.empty() && data.Resize(static_cast<int>(rows.size()), 5, kDescriptorBytes)) {
    for (size_t k = 0; k < rows.size(); ++k) {
      std::copy((*F.locations)[rows[k]], (*F.locations)[rows[k]] + 5, (*data.locations)[static_cast<int>(k)]);
      std::copy((*F.descriptors)[rows[k]], (*F.descriptors)[rows[k]] + kDescriptorBytes,
                (*data.descriptors)[static_cast<int>(k)]);
    }
  }
  // Runs even when there are no rows, so that the sets just built are not paired with the features
  // of an earlier build.
  rep_feature_data.SwapFeatures(data);
  MarkChanged();
}

// Writes one averaged feature per group in rectangle order and notes its rectangle in rectangles.
// The return value is the number of rectangles covered, not of features; it is 0 if the output
// could not be allocated.
int RepetitionAnalyzer::BuildElementFeatures(FeatureData& out, std::vector<int>& rectangles) const {
  const size_t R = std::min(rep_rectangles.size(), element_features.size());
  int total = 0;
  for (size_t j = 0; j < R; ++j) total += std::max(0, element_features[j].group_count);
  rectangles.assign(total, 0);
  out.Resize(total, 5, kDescriptorBytes);
  if (total > 0 && (!out.locations || !out.descriptors)) return 0;
  const FeatureData& D = rep_feature_data;
  const int rows = (D.locations && D.descriptors) ? std::min(D.count, std::min(D.locations->height, D.descriptors->height)) : 0;
  int at = 0;
  for (size_t j = 0; j < R; ++j) {
    const RepRectangle& rect = rep_rectangles[j];
    const ElementFeatureSet& set = element_features[j];
    const int e = std::max(1, rect.element_count);
    const double g = (static_cast<double>(rect.right) - rect.left) / e;
    // Must be the same middle element as in BuildElementFeatureSets, or the groups would fold to
    // another place.
    const double o = rect.left + (e / 2) * g;
    for (int i = 0; i < set.group_count; ++i, ++at) {
      rectangles[at] = static_cast<int>(j);
      float* row = (*out.locations)[at];
      std::fill(row, row + 5, 0.0f);
      // A group without a valid member keeps this zero row, so later groups still land at
      // group_base + i.
      std::fill((*out.descriptors)[at], (*out.descriptors)[at] + kDescriptorBytes, 0);
      const bool starts = i + 1 < static_cast<int>(set.group_starts.size());
      const int from = starts ? std::max(0, set.group_starts[i]) : 0;
      const int to = starts ? std::min(static_cast<int>(set.member_indices.size()), set.group_starts[i + 1]) : 0;
      double sx = 0, sy = 0, ss = 0, so = 0, d = 0;
      int n = 0;
      for (int k = from; k < to; ++k) {
        const int m = set.member_indices[k];
        if (m < 0 || m >= rows) continue;  // out of range counts as none
        const float* l = (*D.locations)[m];
        double a = 0;
        // The first valid member fixes the reference and lends its descriptor unaveraged; the
        // others are only shifted onto it. With o = 260 and g = 80, members at 113, 195 and 271
        // become 273, 275 and 271, mean 273.
        if (n == 0) {
          d = g > 0 ? FoldedReference(l[0], o, g) : l[0];
          a = l[0] - d;
          std::copy((*D.descriptors)[m], (*D.descriptors)[m] + kDescriptorBytes, (*out.descriptors)[at]);
        } else if (g > 0) {
          a = NearestShift(l[0], d, g);
        }
        sx += l[0] - a;
        sy += l[1];
        ss += l[3];
        so += l[4];
        ++n;
      }
      if (n == 0) continue;
      row[0] = static_cast<float>(sx / n);
      row[1] = static_cast<float>(sy / n);
      row[3] = static_cast<float>(ss / n);
      row[4] = static_cast<float>(so / n);
    }
  }
  return static_cast<int>(R);
}

void RepetitionAnalyzer::ExportImageAndFeatures(BasicImage& out, bool element_features_only, bool use_rectified) {
  BasicImage& source = use_rectified ? *rectified_image : *original_image;
  const uint8_t* pixels = source.LoadPixels();
  // The bitmap's size and the photo's size are separate fields of the image's base classes, hence
  // the qualified names; both are carried over.
  if (pixels) out.CopyPixels(source.BitmapRGBI::width, source.BitmapRGBI::height, source.BitmapRGBI::bits, pixels);
  out.SetSize(source.PhotoINFO::width, source.PhotoINFO::height);
  out.pixelsChanged = 1;
  FeatureData features;
  if (element_features_only) {
    std::vector<int> rectangles;
    BuildElementFeatures(features, rectangles);
  } else {
    // Here each group member is exported as its own feature, at its unfolded position.
    rep_feature_data.CopyTo(features);
  }
  out.ReplaceFeatures(features);
}

}  // namespace marovane
