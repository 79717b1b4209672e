// The textured mesh of a depth-carrying photograph: the VRML reader, the
// texture border its coordinates imply, the mesh rasterised through the
// camera into the image's grids, and the camera estimated from the mesh.
#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "marovane/features/base/log.h"
#include "marovane/features/geometry/linear_algebra.h"
#include "marovane/features/geometry/vector3.h"
#include "marovane/vip/image_3d.h"

namespace marovane {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// sscanf's "%f" or "%d" in the C locale at text[*at]: blanks skipped, an
// optional '+', the longest number taken (an int must fit); *at moves
// behind it.
template <typename Number>
bool ScanNumber(const std::string& text, size_t* at, Number* out) {
  size_t i = *at;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  const auto result = std::from_chars(text.data() + i, text.data() + text.size(), *out);
  if (result.ec != std::errc()) return false;
  *at = static_cast<size_t>(result.ptr - text.data());
  return true;
}

// "%f %f[ %f]": n floats separated by optional blanks.
bool ScanFloats(const std::string& line, int n, float* out) {
  size_t at = 0;
  for (int k = 0; k < n; ++k) {
    if (!ScanNumber(line, &at, &out[k])) return false;
  }
  return true;
}

// "%d,%d,%d": the commas follow the numbers directly.
bool ScanTriple(const std::string& line, int* out) {
  size_t at = 0;
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      if (at >= line.size() || line[at] != ',') return false;
      ++at;
    }
    if (!ScanNumber(line, &at, &out[k])) return false;
  }
  return true;
}

// Reads lines until one contains the text; false when the stream ended first.
bool ReadUntil(std::istream& stream, const char* text, std::string& line) {
  while (std::getline(stream, line)) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// Distance of x to the nearest integer.
double Fraction(double x) {
  double f = std::fabs(x - std::trunc(x));
  return f > 0.5 ? 1 - f : f;
}

// The cell of a texture pixel coordinate: truncated, raised by one when the
// fraction exceeds 0.5; false for coordinates far outside any grid.
bool CellOf(double x, double step, int* cell) {
  const double c = x / step;
  if (!(c > -1e9 && c < 1e9)) return false;
  const double t = std::trunc(c);
  *cell = static_cast<int>(t) + (c - t > 0.5 ? 1 : 0);
  return true;
}

double EdgeFunction(const double* a, const double* b, const double* p) {
  return (p[1] - a[1]) * (b[0] - a[0]) - (p[0] - a[0]) * (b[1] - a[1]);
}

}  // namespace

bool Image3D::ReadVrml(std::istream& stream, const std::string& folder, bool withTexture,
                       const std::string& source) {
  std::string line;
  auto fail = [&source](const char* fault) {
    LogPrintf("ERROR: VRML file %s: %s\r\n", source.c_str(), fault);
    return false;
  };
  // The photo changes only once the whole mesh has been read.
  std::string textureFile;
  if (withTexture) {
    if (!ReadUntil(stream, "ImageTexture", line)) return fail("no ImageTexture");
    if (!std::getline(stream, line)) return fail("no texture name");
    const size_t open = line.find('"');
    const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    if (close == std::string::npos) return fail("no quoted texture name");
    const std::string file = line.substr(open + 1, close - open - 1);
    const bool separated = folder.empty() || folder.back() == '/' || folder.back() == '\\';
    textureFile = folder.empty() ? file : folder + (separated ? "" : "/") + file;
  }
  bool reversed = false;
  if (ReadUntil(stream, "ccw", line)) reversed = line.find("TRUE") != std::string::npos;
  if (!ReadUntil(stream, "coord Coordinate", line) || !std::getline(stream, line)) return fail("no coordinates");
  std::vector<std::array<float, 3>> vertices;
  std::vector<int32_t> indices;
  std::vector<std::array<float, 2>> texCoords;
  std::array<float, 3> vertex;
  while (std::getline(stream, line) && ScanFloats(line, 3, vertex.data())) vertices.push_back(vertex);
  if (!ReadUntil(stream, "coordIndex", line)) return fail("no coordIndex");
  int t[3];
  while (std::getline(stream, line) && ScanTriple(line, t)) {
    if (reversed) std::swap(t[0], t[2]);
    indices.insert(indices.end(), t, t + 3);
  }
  if (!ReadUntil(stream, "TextureCoordinate", line) || !std::getline(stream, line)) {
    return fail("no TextureCoordinate");
  }
  std::array<float, 2> uv;
  while (std::getline(stream, line) && ScanFloats(line, 2, uv.data())) {
    uv[1] = 1 - uv[1];
    texCoords.push_back(uv);
  }
  if (withTexture) {
    const std::string before = texturePath;
    texturePath = textureFile;
    if (!LoadTextureAndFeatures()) {
      texturePath = before;
      return fail("texture photo not loaded");
    }
  }
  {
    ScopedGLMutex lock(glContext);
    meshVertices.swap(vertices);
    meshIndices.swap(indices);
    meshTexCoords.swap(texCoords);
    modelLoaded = 1;
    geometryChanged = 1;
  }
  if (withTexture) DetectTextureBorder();
  return true;
}

bool Image3D::LoadVrmlFile(const char* path, bool withTexture, const std::string& folder) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return false;
  return ReadVrml(stream, folder, withTexture, path);
}

void Image3D::DetectTextureBorder() {
  int step = 1;
  float border = 0, offset = 0.5f;
  const double W = PhotoINFO::width;
  const std::array<float, 2>* first = nullptr;
  for (const auto& uv : meshTexCoords) {
    if (uv[0] != 0) {
      first = &uv;
      break;
    }
  }
  // Without a telling coordinate, or when no step fits, the texture spans
  // the whole photo.
  if (first && W > 0 && !(Fraction((*first)[0] * W) < 0.001)) {
    for (int k : {1, 2, 4, 8}) {
      if (Fraction((*first)[0] * (W - k)) < 0.001) {
        step = k;
        border = offset = k / 2.0f;
        break;
      }
    }
  }
  ScopedGLMutex lock(glContext);
  gridStep = step;
  texBorder = border;
  texOffset = offset;
}

void Image3D::TexturePixel(int i, double* xy) const {
  const auto& uv = meshTexCoords[i];
  xy[0] = texOffset + (PhotoINFO::width - 2.0 * texBorder) * uv[0];
  xy[1] = texOffset + (PhotoINFO::height - 2.0 * texBorder) * uv[1];
}

namespace {

// A usable triangle: texture pixel positions, plane, and its cell range
// clipped to the grid (columns j0..j1, rows i0..i1).
struct MeshTriangle {
  double q[3][2];
  double plane[4];
  int j0, j1, i0, i1;
};

// Cells first..last of a row that one triangle is the last to cover.
struct OwnedRun {
  int row, first, last;
};

bool RowSpan(const MeshTriangle& t, double py, double step, int* lo, int* hi);

// The usable triangles of a mesh on a grid, in file order, and unless
// everyCell the runs of cells each one is the last to cover (by row, then
// column).
struct MeshCells {
  std::vector<MeshTriangle> triangles;
  // Columns lo..hi of each row i0..i1 of each triangle (lo > hi: none),
  // from spanStart[t] on; found again each time for meshes whose rows
  // would take too much memory.
  std::vector<std::pair<int, int>> spans;
  std::vector<size_t> spanStart;
  std::vector<std::vector<OwnedRun>> owned;
  bool everyCell = false;
  double step = 1;

  bool Span(size_t t, int i, int* lo, int* hi) const {
    const MeshTriangle& m = triangles[t];
    if (spanStart.empty()) return RowSpan(m, (i + 0.5) * step, step, lo, hi);
    const std::pair<int, int>& span = spans[spanStart[t] + static_cast<size_t>(i - m.i0)];
    *lo = span.first;
    *hi = span.second;
    return *lo <= *hi;
  }
};

constexpr int64_t kMaxStoredSpans = int64_t{1} << 24;

// Columns lo..hi of [j0, j1] whose centres (row centre py) pass the three
// edge tests. Along a row each edge function is monotone in the column, as
// computed too (every rounding step is monotone), so the cells form one run;
// its ends are guessed from where each edge crosses the row and settled with
// the very same test.
bool RowSpan(const MeshTriangle& t, double py, double step, int* lo, int* hi) {
  int a = t.j0, b = t.j1;
  for (int k = 0; k < 3 && a <= b; ++k) {
    const double* e0 = t.q[k];
    const double* e1 = t.q[(k + 1) % 3];
    auto inside = [&](int j) {
      const double p[2] = {(j + 0.5) * step, py};
      return EdgeFunction(e0, e1, p) >= 0;
    };
    const double slope = e1[1] - e0[1];
    if (slope == 0) {
      if (!inside(a)) return false;
      continue;
    }
    // The edge function is 0 where the centre's x is e0.x + term / slope.
    const double term = (py - e0[1]) * (e1[0] - e0[0]);
    double guess = (e0[0] + term / slope) / step - 0.5;
    guess = std::isfinite(guess) ? std::min(std::max(guess, a - 1.0), b + 1.0) : (slope > 0 ? b : a);
    if (slope > 0) {  // falls along the row: a prefix passes
      int j = static_cast<int>(std::floor(guess));
      j = std::min(std::max(j, a - 1), b);
      while (j < b && inside(j + 1)) ++j;
      while (j >= a && !inside(j)) --j;
      b = j;
    } else {  // rises: a suffix passes
      int j = static_cast<int>(std::ceil(guess));
      j = std::min(std::max(j, a), b + 1);
      while (j > a && inside(j - 1)) --j;
      while (j <= b && !inside(j)) ++j;
      a = j;
    }
  }
  *lo = a;
  *hi = b;
  return a <= b;
}

// The next cell of a row not yet taken, with the path halved on the way.
int NextFree(std::vector<int>& next, int j) {
  while (next[j] != j) {
    next[j] = next[next[j]];
    j = next[j];
  }
  return j;
}

MeshCells CollectMeshCells(const Image3D& image, int cols, int rows, bool everyCell) {
  MeshCells cells;
  const int vertexCount = static_cast<int>(image.meshVertices.size());
  const int texCount = static_cast<int>(image.meshTexCoords.size());
  const double step = image.gridStep;
  cells.step = step;
  const std::vector<int32_t>& indices = image.meshIndices;
  for (size_t t = 0; t + 2 < indices.size(); t += 3) {
    const int* abc = &indices[t];
    bool usable = true;
    for (int k = 0; k < 3; ++k) usable = usable && abc[k] >= 0 && abc[k] < vertexCount && abc[k] < texCount;
    if (!usable) continue;
    MeshTriangle m;
    PlaneFromPoints(image.meshVertices[abc[0]].data(), image.meshVertices[abc[1]].data(),
                    image.meshVertices[abc[2]].data(), m.plane);
    if (m.plane[0] == 0 && m.plane[1] == 0 && m.plane[2] == 0) continue;
    for (int k = 0; k < 3; ++k) image.TexturePixel(abc[k], m.q[k]);
    if (EdgeFunction(m.q[0], m.q[1], m.q[2]) == 0) continue;
    int range[4] = {0, 0, 0, 0};  // column min, max, row min, max
    for (int k = 0; k < 3 && usable; ++k) {
      int cell[2];
      usable = CellOf(m.q[k][0], step, &cell[0]) && CellOf(m.q[k][1], step, &cell[1]);
      for (int a = 0; a < 2 && usable; ++a) {
        range[2 * a] = k == 0 ? cell[a] : std::min(range[2 * a], cell[a]);
        range[2 * a + 1] = k == 0 ? cell[a] : std::max(range[2 * a + 1], cell[a]);
      }
    }
    if (!usable) continue;
    m.j0 = std::max(range[0], 0);
    m.j1 = std::min(range[1], cols - 1);
    m.i0 = std::max(range[2], 0);
    m.i1 = std::min(range[3], rows - 1);
    if (m.j0 <= m.j1 && m.i0 <= m.i1) cells.triangles.push_back(m);
  }
  int64_t rowCount = 0;
  for (const MeshTriangle& m : cells.triangles) rowCount += m.i1 - m.i0 + 1;
  if (rowCount <= kMaxStoredSpans) {
    cells.spans.reserve(static_cast<size_t>(rowCount));
    for (const MeshTriangle& m : cells.triangles) {
      cells.spanStart.push_back(cells.spans.size());
      for (int i = m.i0; i <= m.i1; ++i) {
        int lo = 0, hi = -1;
        if (!RowSpan(m, (i + 0.5) * step, step, &lo, &hi)) lo = 0, hi = -1;
        cells.spans.emplace_back(lo, hi);
      }
    }
  }
  cells.everyCell = everyCell || static_cast<int64_t>(cols + 1) * rows > INT32_MAX;
  if (cells.everyCell) return cells;
  // From the last triangle back, each takes the cells of its rows not yet
  // taken; the rows skip the cells already taken.
  const int count = static_cast<int>(cells.triangles.size());
  cells.owned.resize(count);
  std::vector<int> next(static_cast<size_t>(cols + 1) * rows);
  for (size_t k = 0; k < next.size(); ++k) next[k] = static_cast<int>(k);
  for (int t = count - 1; t >= 0; --t) {
    const MeshTriangle& m = cells.triangles[t];
    std::vector<OwnedRun>& runs = cells.owned[t];
    for (int i = m.i0; i <= m.i1; ++i) {
      int lo, hi;
      if (!cells.Span(t, i, &lo, &hi)) continue;
      const int base = (cols + 1) * i;
      for (int j = NextFree(next, base + lo) - base; j <= hi; j = NextFree(next, base + j + 1) - base) {
        if (!runs.empty() && runs.back().row == i && runs.back().last == j - 1) {
          runs.back().last = j;
        } else {
          runs.push_back({i, j, j});
        }
        next[base + j] = base + j + 1;
      }
    }
  }
  return cells;
}

// In file order, row by row over each triangle's own cells: visit(row,
// column, plane, centre) for every cell (everyCell) or for each cell of its
// last triangle only, and hidden(row, first, last, plane, centre y) for the
// runs of cells that a later triangle covers again.
template <typename Visit, typename Hidden>
void WalkMeshCells(const MeshCells& cells, Visit visit, Hidden hidden) {
  const double step = cells.step;
  for (size_t t = 0; t < cells.triangles.size(); ++t) {
    const MeshTriangle& m = cells.triangles[t];
    const std::vector<OwnedRun>* runs = cells.everyCell ? nullptr : &cells.owned[t];
    size_t r = 0;
    for (int i = m.i0; i <= m.i1; ++i) {
      const double py = (i + 0.5) * step;
      int lo, hi;
      if (!cells.Span(t, i, &lo, &hi)) continue;
      auto visitRun = [&](int first, int last) {
        for (int j = first; j <= last; ++j) {
          const double p[2] = {(j + 0.5) * step, py};
          visit(i, j, m.plane, p);
        }
      };
      if (!runs) {
        visitRun(lo, hi);
        continue;
      }
      int from = lo;
      for (; r < runs->size() && (*runs)[r].row == i; ++r) {
        const OwnedRun& run = (*runs)[r];
        if (run.first > from) hidden(i, from, run.first - 1, m.plane, py);
        visitRun(run.first, run.last);
        from = run.last + 1;
      }
      if (from <= hi) hidden(i, from, hi, m.plane, py);
    }
  }
}

}  // namespace

void Image3D::RasterizeMeshMask() {
  ScopedGLMutex lock(glContext);
  IntMatrix& mask = maskGrid;
  if (mask.Empty() || gridStep < 1) return;
  WalkMeshCells(
      CollectMeshCells(*this, mask.width, mask.height, false),
      [&mask](int i, int j, const double*, const double*) { mask[i][j] = 2; }, [](int, int, int, const double*, double) {});
}

namespace {

// Depth along the viewing direction z of the centre p seen on the plane.
float CellDepth(const ModelCamera& camera, const double* plane, const double* p, float* X) {
  const double* z = camera.R + 6;
  camera.BackProjectToPlane(plane, p, X);
  return static_cast<float>((X[0] - camera.C[0]) * z[0] + (X[1] - camera.C[1]) * z[1] + (X[2] - camera.C[2]) * z[2]);
}

double Norm3(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Bounds of the depths of a run of cells centred from pa to pb on one row,
// from the depths at its ends: the exact depth is a ratio of two affine
// functions of the centre, monotone between the ends while its denominator
// keeps its sign, and the rounding of the computed depth is bounded from
// the terms of the intersection. False when that bound cannot be given.
bool RunDepthBounds(const ModelCamera& camera, const double* plane, const double* pa, const double* pb, float da,
                    float db, const float* Xa, const float* Xb, double* low, double* high) {
  const double* P = camera.P;
  const double* z = camera.R + 6;
  const double zSum = std::fabs(z[0]) + std::fabs(z[1]) + std::fabs(z[2]);
  const double cSum = std::fabs(camera.C[0]) + std::fabs(camera.C[1]) + std::fabs(camera.C[2]);
  double margin = 0, dMin = 0, dMax = 0, denSign = 0;
  for (int e = 0; e < 2; ++e) {
    const double* xy = e == 0 ? pa : pb;
    double A[4], B[4], bxd[3];
    for (int k = 0; k < 4; ++k) {
      A[k] = P[k] - xy[0] * P[8 + k];
      B[k] = P[4 + k] - xy[1] * P[8 + k];
    }
    Cross3(B, plane, bxd);
    const double den = Dot3(A, bxd);
    const double nA = Norm3(A), nB = Norm3(B), nD = Norm3(plane);
    if (!(std::fabs(den) > 1e-6 * nA * nB * nD) || (e == 1 && (den > 0) != (denSign > 0))) return false;
    denSign = den;
    const double terms = std::fabs(A[3]) * nB * nD + std::fabs(B[3]) * nD * nA + std::fabs(plane[3]) * nA * nB;
    const float* X = e == 0 ? Xa : Xb;
    const double d = e == 0 ? da : db;
    const double xMag = std::fabs(X[0]) + std::fabs(X[1]) + std::fabs(X[2]);
    if (!std::isfinite(d) || !std::isfinite(xMag) || !std::isfinite(terms)) return false;
    const double pointError = 1e-12 * terms / std::fabs(den) + 1e-9 * xMag + 1.2e-7 * xMag;
    margin = std::max(margin, zSum * pointError + 1e-12 * (xMag + cSum) * zSum + 1.2e-7 * std::fabs(d));
    dMin = e == 0 ? d : std::min(dMin, d);
    dMax = e == 0 ? d : std::max(dMax, d);
  }
  *low = dMin - 4 * margin;
  *high = dMax + 4 * margin;
  return std::isfinite(*low) && std::isfinite(*high);
}

}  // namespace

void Image3D::RasterizeMeshDepth() {
  const int step = std::max(gridStep, 1);
  const int cols = PhotoINFO::width / step, rows = PhotoINFO::height / step;
  DepthGrids grids;
  if (cols < 1 || rows < 1 || !grids.Allocate(cols, rows, true)) {
    LogPrintf("WARNING: no depth grid for a %dx%d photo at step %d\r\n", PhotoINFO::width, PhotoINFO::height, step);
    return;
  }
  // Every covered cell takes the depth of its last triangle, while the depth
  // range counts the cells of every triangle. With positive depths only the
  // range is the plain minimum and maximum: the cells covered again count
  // only where their bounds reach beyond it. Otherwise (depth 0 restarts the
  // minimum) every cell of every triangle is taken in order.
  float low = 0, high = 0;
  bool positive = true, any = false;
  auto count = [&](float d) {
    if (!(d > 0) || !std::isfinite(d)) positive = false;
    low = any ? std::min(low, d) : d;
    high = any ? std::max(high, d) : d;
    any = true;
  };
  auto cellOf = [&](int j, double py) { return std::array<double, 2>{(j + 0.5) * step, py}; };
  const MeshCells cells = CollectMeshCells(*this, cols, rows, false);
  WalkMeshCells(
      cells,
      [&](int i, int j, const double* plane, const double* p) {
        float* X = grids.points[i] + 3 * j;
        const float d = CellDepth(camera, plane, p, X);
        grids.depth[i][j] = d;
        grids.mask[i][j] = 2;
        count(d);
      },
      [](int, int, int, const double*, double) {});
  if (positive) {
    WalkMeshCells(
        cells, [](int, int, const double*, const double*) {},
        [&](int, int first, int last, const double* plane, double py) {
          if (!positive) return;
          float X[3], Xa[3], Xb[3];
          const auto pa = cellOf(first, py), pb = cellOf(last, py);
          const float da = CellDepth(camera, plane, pa.data(), Xa);
          const float db = CellDepth(camera, plane, pb.data(), Xb);
          count(da);
          count(db);
          double a, b;
          if (last - first < 2 ||
              (RunDepthBounds(camera, plane, pa.data(), pb.data(), da, db, Xa, Xb, &a, &b) && a >= low && b <= high)) {
            return;
          }
          for (int j = first + 1; j < last; ++j) count(CellDepth(camera, plane, cellOf(j, py).data(), X));
        });
  }
  if (positive) {
    grids.maxDepth = any ? high : 0;
    grids.minDepth = any ? low : 0;
  } else {
    float& maxD = grids.maxDepth;
    float& minD = grids.minDepth;
    maxD = minD = 0;
    WalkMeshCells(
        CollectMeshCells(*this, cols, rows, true),
        [&](int, int, const double* plane, const double* p) {
          float X[3];
          const float d = CellDepth(camera, plane, p, X);
          maxD = std::max(maxD, d);
          minD = minD == 0 ? d : std::min(minD, d);
        },
        [](int, int, int, const double*, double) {});
  }
  AdoptGrids(grids, step);
}

void Image3D::CalibrateFromMesh() {
  const int n = static_cast<int>(std::min(meshVertices.size(), meshTexCoords.size()));
  if (meshVertices.empty() || meshTexCoords.empty()) return;
  if (n < 6) {
    LogPrintf("WARNING: %d mesh points are too few for a camera\r\n", n);
    return;
  }
  std::vector<double> image(2 * static_cast<size_t>(n)), world(3 * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    TexturePixel(i, &image[2 * i]);
    for (int k = 0; k < 3; ++k) world[3 * i + k] = meshVertices[i][k];
  }
  ModelCamera fresh = camera;
  std::memset(fresh.P, 0, sizeof(fresh.P));
  EstimateCameraDlt(image.data(), world.data(), n, fresh.P, static_cast<float>(PhotoINFO::width));
  double M[9], inverse[9];
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) M[3 * r + k] = fresh.P[4 * r + k];
  bool finite = true;
  for (double v : fresh.P) finite = finite && std::isfinite(v);
  if (!finite || !InvertMatrix3x3(M, inverse)) {
    LogPrintf("WARNING: the mesh gives no camera\r\n");
    return;
  }
  fresh.DecomposeProjection();  // an implausible calibration is kept all the same
  {
    ScopedGLMutex lock(glContext);
    camera = fresh;
  }
  LogPrintf("C = (%.3f, %.3f, %.3f)\r\n", camera.C[0] - origin[0], camera.C[1] - origin[1], camera.C[2] - origin[2]);
}

}  // namespace marovane
