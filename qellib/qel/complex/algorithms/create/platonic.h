// Turns a range grid (row-major cells naming at most one loaded vertex each,
// negative for an empty cell) into triangles of a mesh whose vertices are
// already there. Callers check the preconditions on file data first; a
// violation here is a programming error. Same thread as the mesh.
#pragma once

#include <qel/complex/mesh.h>

#include <vector>

namespace qel {
namespace tri {

// Preconditions: no deleted vertex, vn <= w * h, grid holds w * h cells and
// every non-negative cell is below vert.size().
void TriangulateRangeGrid(CMesh& in, const std::vector<int>& grid, int w, int h);

}  // namespace tri
}  // namespace qel
