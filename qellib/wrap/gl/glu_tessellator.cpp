/*
 * Splits a polygon outline into triples of positions in that outline. FanTriangulate joins the
 * first point to each later edge. GluTriangulate passes every position through GLU as the vertex's
 * opaque pointer; the callbacks collect what comes back into one record per primitive, and Triples
 * then flattens these into plain triangles. The records live on the caller's stack and reach the
 * callbacks as polygon data, so no state is shared between calls.
 */
#include <wrap/gl/glu_tessellator.h>

#include <GL/glu.h>

#include <cmath>
#include <cstdint>

namespace qel {
namespace tri {
namespace {

struct Primitive {
  GLenum type;
  std::vector<int> indices;
};

void GLAPIENTRY Begin(GLenum type, void* data) {
  static_cast<std::vector<Primitive>*>(data)->push_back(Primitive{type, {}});
}

void GLAPIENTRY Vertex(void* vertex, void* data) {
  auto* records = static_cast<std::vector<Primitive>*>(data);
  // The pointer carries an outline position cast to pointer size, not an address, and must not be
  // dereferenced.
  if (!records->empty()) records->back().indices.push_back(int(reinterpret_cast<intptr_t>(vertex)));
}

// Nothing to close: the next Begin starts a new record.
void GLAPIENTRY End(void*) {}

using Callback = void(GLAPIENTRY*)();

void Triples(const std::vector<Primitive>& records, std::vector<int>& out) {
  for (const Primitive& p : records) {
    const std::vector<int>& a = p.indices;
    if (a.size() < 3) continue;
    switch (p.type) {
      case GL_TRIANGLES:
        // Drops an incomplete last triangle: of 7 indices the first 6 are kept.
        out.insert(out.end(), a.begin(), a.end() - long(a.size() % 3));
        break;
      case GL_TRIANGLE_STRIP:
        // A strip 0, 1, 2, 3 gives (0, 1, 2) and then (2, 1, 3).
        for (size_t i = 2; i < a.size(); ++i) {
          // Every other triangle swaps its first two corners to keep one winding.
          if (i % 2 == 0) out.insert(out.end(), {a[i - 2], a[i - 1], a[i]});
          else out.insert(out.end(), {a[i - 1], a[i - 2], a[i]});
        }
        break;
      case GL_TRIANGLE_FAN:
        // A fan 0, 1, 2, 3 gives (0, 1, 2) and (0, 2, 3).
        for (size_t i = 2; i < a.size(); ++i) out.insert(out.end(), {a[0], a[i - 1], a[i]});
        break;
      default:
        break;
    }
  }
}

}  // namespace

void FanTriangulate(const std::vector<Point3f>& outline, std::vector<int>& indices) {
  indices.clear();
  for (size_t i = 2; i < outline.size(); ++i) indices.insert(indices.end(), {0, int(i - 1), int(i)});
}

void GluTriangulate(const std::vector<Point3f>& outline, std::vector<int>& indices) {
  indices.clear();
  // The tessellator is not made for NaN or infinite coordinates.
  for (const Point3f& p : outline)
    for (int k = 0; k < 3; ++k)
      if (!std::isfinite(p[k])) return;
  // GLU keeps pointers to the coordinates until the polygon ends.
  std::vector<GLdouble> coords;
  // The vector is filled completely before addresses into it are handed out below, so they stay
  // valid.
  coords.reserve(outline.size() * 3);
  for (const Point3f& p : outline) coords.insert(coords.end(), {GLdouble(p[0]), GLdouble(p[1]), GLdouble(p[2])});
  GLUtesselator* tess = gluNewTess();
  if (tess == nullptr) return;
  // The _DATA callbacks also receive the pointer given to gluTessBeginPolygon. As no edge-flag
  // callback is set, GLU may answer with strips and fans as well as separate triangles.
  gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<Callback>(&Begin));
  gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<Callback>(&Vertex));
  gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<Callback>(&End));
  std::vector<Primitive> records;
  gluTessBeginPolygon(tess, &records);
  gluTessBeginContour(tess);
  for (size_t i = 0; i < outline.size(); ++i)
    gluTessVertex(tess, &coords[i * 3], reinterpret_cast<void*>(intptr_t(i)));
  gluTessEndContour(tess);
  gluTessEndPolygon(tess);
  gluDeleteTess(tess);
  Triples(records, indices);
}

}  // namespace tri
}  // namespace qel
