// The textured mesh of a depth-carrying photograph: the VRML reader, the
// texture border its coordinates imply, the mesh rasterised through the
// camera into the image's grids, and the camera estimated from the mesh.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "marovane/features/base/log.h"
#include "marovane/features/geometry/linear_algebra.h"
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

template <typename Visit>
void Image3D::WalkMeshCells(int cols, int rows, Visit visit) const {
  const int vertexCount = static_cast<int>(meshVertices.size());
  const int texCount = static_cast<int>(meshTexCoords.size());
  const double step = gridStep;
  for (size_t t = 0; t + 2 < meshIndices.size(); t += 3) {
    const int* abc = &meshIndices[t];
    bool usable = true;
    for (int k = 0; k < 3; ++k) usable = usable && abc[k] >= 0 && abc[k] < vertexCount && abc[k] < texCount;
    if (!usable) continue;
    double plane[4];
    PlaneFromPoints(meshVertices[abc[0]].data(), meshVertices[abc[1]].data(), meshVertices[abc[2]].data(), plane);
    if (plane[0] == 0 && plane[1] == 0 && plane[2] == 0) continue;
    double q[3][2];
    for (int k = 0; k < 3; ++k) TexturePixel(abc[k], q[k]);
    if (EdgeFunction(q[0], q[1], q[2]) == 0) continue;
    int range[4] = {0, 0, 0, 0};  // column min, max, row min, max
    for (int k = 0; k < 3 && usable; ++k) {
      int cell[2];
      usable = CellOf(q[k][0], step, &cell[0]) && CellOf(q[k][1], step, &cell[1]);
      for (int a = 0; a < 2 && usable; ++a) {
        range[2 * a] = k == 0 ? cell[a] : std::min(range[2 * a], cell[a]);
        range[2 * a + 1] = k == 0 ? cell[a] : std::max(range[2 * a + 1], cell[a]);
      }
    }
    if (!usable) continue;
    const int j0 = std::max(range[0], 0), j1 = std::min(range[1], cols - 1);
    const int i0 = std::max(range[2], 0), i1 = std::min(range[3], rows - 1);
    for (int i = i0; i <= i1; ++i) {
      for (int j = j0; j <= j1; ++j) {
        const double p[2] = {(j + 0.5) * step, (i + 0.5) * step};
        if (EdgeFunction(q[0], q[1], p) >= 0 && EdgeFunction(q[1], q[2], p) >= 0 &&
            EdgeFunction(q[2], q[0], p) >= 0) {
          visit(i, j, plane, p);
        }
      }
    }
  }
}

void Image3D::RasterizeMeshMask() {
  ScopedGLMutex lock(glContext);
  IntMatrix& mask = maskGrid;
  if (mask.Empty() || gridStep < 1) return;
  WalkMeshCells(mask.width, mask.height, [&mask](int i, int j, const double*, const double*) { mask[i][j] = 2; });
}

void Image3D::RasterizeMeshDepth() {
  const int step = std::max(gridStep, 1);
  const int cols = PhotoINFO::width / step, rows = PhotoINFO::height / step;
  DepthGrids grids;
  if (cols < 1 || rows < 1 || !grids.Allocate(cols, rows, true)) {
    LogPrintf("WARNING: no depth grid for a %dx%d photo at step %d\r\n", PhotoINFO::width, PhotoINFO::height, step);
    return;
  }
  const double* z = camera.R + 6;
  float& maxD = grids.maxDepth;
  float& minD = grids.minDepth;
  WalkMeshCells(cols, rows, [&](int i, int j, const double* plane, const double* p) {
    float* X = grids.points[i] + 3 * j;
    camera.BackProjectToPlane(plane, p, X);
    const float d = static_cast<float>((X[0] - camera.C[0]) * z[0] + (X[1] - camera.C[1]) * z[1] +
                                       (X[2] - camera.C[2]) * z[2]);
    grids.depth[i][j] = d;
    grids.mask[i][j] = 2;
    maxD = std::max(maxD, d);
    minD = minD == 0 ? d : std::min(minD, d);
  });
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
