/*
 * Walks the grid in blocks of two by two cells, row by row, and joins existing vertices into
 * triangles: two where all four corners are filled, one where three are, none otherwise. For a
 * grid at least two cells wide and high, all contracts are checked before the first face is added.
 */
#include <qel/complex/algorithms/create/platonic.h>

#include <qel/complex/allocate.h>
#include <qel/contract.h>

#include <cstdint>

namespace qel {
namespace tri {
namespace {

constexpr const char* kSource = "qellib/qel/complex/algorithms/create/platonic";

void AddFace(CMesh& m, int a, int b, int c, bool innerDiagonal) {
  CFace& f = *AddFacesAt(m, 1);
  f.V(0) = &m.vert[a];
  f.V(1) = &m.vert[b];
  f.V(2) = &m.vert[c];
  // Edge 2 (corner 2 back to corner 0) is the quad's shared diagonal V0-V3.
  if (innerDiagonal) f.flags |= InnerEdgeBit(2);
}

}  // namespace

void TriangulateRangeGrid(CMesh& in, const std::vector<int>& grid, int w, int h) {
  // The fixed numbers 658 and 659 show up in the failure message, and the death tests match them.
  QEL_CONTRACT(in.vn == (int)in.vert.size(), "in.vn == (int)in.vert.size()", kSource, 658);
  QEL_CONTRACT(in.vn <= int64_t(w) * h, "in.vn <= w*h", kSource, 659);
  if (w < 2 || h < 2) return;
  QEL_CONTRACT(int64_t(grid.size()) >= int64_t(w) * h, "grid.size() >= w*h", kSource, __LINE__);
  const int nv = static_cast<int>(in.vert.size());
  for (int cell : grid) QEL_CONTRACT(cell < nv, "grid[i] < (int)in.vert.size()", kSource, __LINE__);

  for (int i = 0; i < h - 1; ++i) {
    for (int j = 0; j < w - 1; ++j) {
      const int v0 = grid[size_t(i) * w + j];
      const int v1 = grid[size_t(i) * w + j + 1];
      const int v2 = grid[size_t(i + 1) * w + j];
      const int v3 = grid[size_t(i + 1) * w + j + 1];
      const bool ok0 = v0 >= 0, ok1 = v1 >= 0, ok2 = v2 >= 0, ok3 = v3 >= 0;
      const bool quad = ok0 && ok1 && ok2 && ok3;
      int made = 0;
      // A full block is split along v0-v3: corners 0, 1, 2, 3 give (3, 2, 0) and (0, 1, 3), and
      // edge 2 of both is that diagonal.
      if (ok0) {
        if (ok2 && ok3) {
          AddFace(in, v3, v2, v0, quad);
          ++made;
        }
        if (ok1 && ok3) {
          AddFace(in, v0, v1, v3, quad);
          ++made;
        }
      }
      // Only a block lacking v0 or v3 can still yield a face here, cut along v1-v2; at most one
      // line fits. The corner order keeps the same turning direction as above, so neighbouring
      // faces agree.
      if (made == 0) {
        if (ok2 && ok0 && ok1) AddFace(in, v2, v0, v1, false);
        if (ok1 && ok3 && ok2) AddFace(in, v1, v3, v2, false);
      }
    }
  }
}

}  // namespace tri
}  // namespace qel
