/*
 * Feeds small grids to the triangulation and compares the faces, as vertex indices plus a diagonal
 * flag, in the exact order they are made. Vertex positions are left unset, since only the indices
 * matter.
 */
#include <qel/complex/algorithms/create/platonic.h>
#include <qel/complex/allocate.h>

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace qel {
namespace tri {
namespace {

using Tri = std::array<int, 4>;  // three corners and the inner-diagonal bit

// Subtracting the first vertex's address turns each corner pointer back into an index. With no
// vertices there are no faces, so vert[0] is not touched.
std::vector<Tri> Triangulate(const std::vector<int>& grid, int w, int h, int vertices) {
  CMesh m;
  AddVerticesAt(m, size_t(vertices));
  TriangulateRangeGrid(m, grid, w, h);
  std::vector<Tri> out;
  for (const CFace& f : m.face)
    out.push_back({int(f.V(0) - &m.vert[0]), int(f.V(1) - &m.vert[0]), int(f.V(2) - &m.vert[0]),
                   (f.flags & InnerEdgeBit(2)) ? 1 : 0});
  EXPECT_EQ(m.fn, int(m.face.size()));
  return out;
}

// Each grid reads v0, v1, v2, v3. The cases are a full block, each corner missing in turn, the two
// diagonal pairs and an empty block; only the full one sets the flag.
TEST(RangeGrid, TwoByTwoBlocks) {
  struct Case {
    std::vector<int> grid;
    std::vector<Tri> faces;
  } cases[] = {
      {{0, 1, 2, 3}, {{3, 2, 0, 1}, {0, 1, 3, 1}}},
      {{0, 1, 2, -1}, {{2, 0, 1, 0}}},
      {{-1, 1, 2, 3}, {{1, 3, 2, 0}}},
      {{0, -1, 2, 3}, {{3, 2, 0, 0}}},
      {{0, 1, -1, 3}, {{0, 1, 3, 0}}},
      {{0, -1, -1, 3}, {}},
      {{-1, 1, 2, -1}, {}},
      {{-1, -1, -1, -1}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Triangulate(c.grid, 2, 2, 4), c.faces) << c.grid[0] << c.grid[1] << c.grid[2] << c.grid[3];
}

TEST(RangeGrid, NarrowGridsMakeNoFaces) {
  EXPECT_TRUE(Triangulate({0, 1, 2}, 3, 1, 3).empty());
  EXPECT_TRUE(Triangulate({0, 1, 2}, 1, 3, 3).empty());
  EXPECT_TRUE(Triangulate({}, 0, 0, 0).empty());
}

TEST(RangeGrid, FullGridInBlockOrder) {
  const std::vector<Tri> faces = Triangulate({0, 1, 2, 3, 4, 5, 6, 7, 8}, 3, 3, 9);
  // The first block has corners 0, 1, 3 and 4, hence {4, 3, 0} and then {0, 1, 4}; the next block
  // to the right follows.
  const std::vector<Tri> expected = {{4, 3, 0, 1}, {0, 1, 4, 1}, {5, 4, 1, 1}, {1, 2, 5, 1},
                                     {7, 6, 3, 1}, {3, 4, 7, 1}, {8, 7, 4, 1}, {4, 5, 8, 1}};
  EXPECT_EQ(faces, expected);
}

TEST(RangeGridDeathTest, PreconditionsAreContracts) {
  CMesh m;
  AddVerticesAt(m, 5);
  // Five vertices exceed the four cells, so the second contract fails.
  EXPECT_DEATH(TriangulateRangeGrid(m, {0, 1, 2, 3}, 2, 2),
               "in.vn <= w\\*h, file qellib/qel/complex/algorithms/create/platonic, line 659");
  // Now vn differs from the five stored vertices, so the first contract fails before the second is
  // reached.
  m.vn = 4;
  EXPECT_DEATH(TriangulateRangeGrid(m, {0, 1, 2, 3}, 2, 2), "line 658");
}

}  // namespace
}  // namespace tri
}  // namespace qel
