// Helpers of the feature clustering: descriptor similarity, the tests for
// descriptors made of one straight edge direction (upright features), and a
// union-find whose roots carry the label of their cluster.
#pragma once

#include <cstdint>
#include <vector>

namespace marovane {

// min(1, dot / 2^18): the cosine of two descriptors of length 512.
double DescriptorSimilarity(const uint8_t* a, const uint8_t* b);
// One edge along x (bin 0) or bin 4 dominates.
bool DescriptorDominantBin04(const uint8_t* descriptor);
// One edge along y (bin 2) or bin 6 dominates.
bool DescriptorDominantBin26(const uint8_t* descriptor);

// Clusters merged pair by pair; each root keeps the label its cluster has,
// which is what relabelling every member at each merge would leave.
class LabelledUnionFind {
 public:
  explicit LabelledUnionFind(int n) : parent_(n), label_(n) {
    for (int i = 0; i < n; ++i) parent_[i] = label_[i] = i;
  }
  int Find(int i) {
    while (parent_[i] != i) {
      parent_[i] = parent_[parent_[i]];
      i = parent_[i];
    }
    return i;
  }
  int Label(int i) { return label_[Find(i)]; }
  // Joins the clusters of a and b; the union is labelled label.
  void Join(int a, int b, int label) {
    const int ra = Find(a), rb = Find(b);
    parent_[rb] = ra;
    label_[ra] = label;
  }

 private:
  std::vector<int> parent_, label_;
};

}  // namespace marovane
