// Polygon triangulation for the importers: fans for small polygons and GLU's
// polygon tessellator for larger ones (it needs no GL context). Results are
// positions in the outline, three per triangle. Any thread; each call owns
// its tessellator.
#pragma once

#include <qel/space/point3.h>

#include <vector>

namespace qel {
namespace tri {

// (0, i - 1, i) for i = 2 ... n - 1; nothing for fewer than three points.
void FanTriangulate(const std::vector<Point3f>& outline, std::vector<int>& indices);

// The tessellator's triangles, strips and fans turned into triples with one
// winding. An outline with a coordinate that is not finite gives nothing.
void GluTriangulate(const std::vector<Point3f>& outline, std::vector<int>& indices);

}  // namespace tri
}  // namespace qel
