/*
 * Checks that selection flags may be missing for some points and that clearing frees the lists.
 * Both tests start from the same three points, built without a selection.
 */
#include "marovane/sfm/scene/dense_point_list.h"

#include <gtest/gtest.h>

using namespace marovane;

namespace {

DensePointList ThreePoints() {
  DensePointList dense;
  for (int i = 0; i < 3; ++i) {
    dense.positions.push_back({float(i), 0, 1});
    dense.normals.push_back({0, 0, 0});
    dense.colours.push_back({255, uint8_t(i), 0});
    dense.sizes.push_back(0.5f);
  }
  return dense;
}

TEST(DensePointList, SelectionMayBeShorter) {
  DensePointList dense = ThreePoints();
  EXPECT_EQ(dense.Count(), 3u);
  EXPECT_FALSE(dense.IsSelected(0));
  // Two flags for three points: point 2 lies past the end and reads as unselected, like point 100.
  dense.selection = {0, 1};
  EXPECT_FALSE(dense.IsSelected(0));
  EXPECT_TRUE(dense.IsSelected(1));
  EXPECT_FALSE(dense.IsSelected(2));
  EXPECT_FALSE(dense.IsSelected(100));
}

TEST(DensePointList, ClearEmptiesAllFiveLists) {
  DensePointList dense = ThreePoints();
  dense.selection = {1, 1, 1};
  dense.Clear();
  EXPECT_TRUE(dense.Empty());
  EXPECT_TRUE(dense.positions.empty());
  EXPECT_TRUE(dense.normals.empty());
  EXPECT_TRUE(dense.colours.empty());
  EXPECT_TRUE(dense.sizes.empty());
  EXPECT_TRUE(dense.selection.empty());
  EXPECT_EQ(dense.positions.capacity(), 0u);  // memory given back
  EXPECT_FALSE(dense.IsSelected(0));
  // Clearing an already empty list has to leave it empty.
  dense.Clear();
  EXPECT_TRUE(dense.Empty());
}

}  // namespace
