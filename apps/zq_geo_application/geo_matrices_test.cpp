// The registration's column-stored maps as the mesh library's row-major
// matrices, as the geo transform is formed.
#include <qel/math/matrix44_conversions.h>

#include <gtest/gtest.h>

#include <zq/linear_map.h>

namespace {

TEST(ToRowMajorMatrix, TranslationMapKeepsItsTranslationColumn) {
  const zq::rigid_body_map<3, double> move(
      zq::fixed_size_vector<3, double>(1, 2, 3));
  const qel::Matrix44d m = qel::to_row_major_matrix(move.matrix());
  EXPECT_EQ(m(0, 3), 1.0);
  EXPECT_EQ(m(1, 3), 2.0);
  EXPECT_EQ(m(2, 3), 3.0);
  EXPECT_EQ(m(3, 3), 1.0);
  EXPECT_EQ(m(3, 0), 0.0);
  const qel::Point3d p = m * qel::Point3d(1, 1, 1);
  EXPECT_EQ(p, qel::Point3d(2, 3, 4));
}

}  // namespace
