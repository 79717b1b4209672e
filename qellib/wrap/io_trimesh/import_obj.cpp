/*
 * Reads the file twice: ScanFile sorts lines by their first characters to get counts and a mask,
 * then ObjLoad takes one statement at a time from NextStatement and runs the handler of its
 * keyword. Vertices go straight into the mesh, while faces wait as index triples until Finish,
 * when the vertex list has its final size and pointers into it can be taken. A handler's nonzero
 * return ends the load through Fail; lesser troubles only set result_, which Finish returns after
 * a complete load.
 */
#include <wrap/io_trimesh/import_obj.h>

#include <qel/complex/allocate.h>
#include <qel/space/triangle3.h>
#include <wrap/gl/glu_tessellator.h>
#include <wrap/io_trimesh/import_support.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <utility>

namespace qel {
namespace tri {
namespace io {
namespace {

// Text that starts with no number reads as 0, and anything after the number is ignored. The
// decimal point is the one of the C locale's LC_NUMERIC setting.
float ToFloat(const std::string& s) { return std::strtof(s.c_str(), nullptr); }

// Lines of files written on Windows end in CR LF.
bool ReadLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// Two characters read as strtoul reads them in base 16.
int HexPair(const std::string& s, size_t p) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  const int hi = digit(s[p]);
  if (hi < 0) return 0;
  const int lo = p + 1 < s.size() ? digit(s[p + 1]) : -1;
  return lo < 0 ? hi : hi * 16 + lo;
}

// A part of a corner as atoi reads it, made 0-based.
int ZeroBased(const std::string& part) {
  const int v = TextToInt(part);
  // INT_MIN stays as it is, since subtracting 1 would overflow. A written 0 becomes -1 and a
  // written -1 becomes -2; ResolveIndex relies on that shift.
  return v == INT_MIN ? INT_MIN : v - 1;
}

// The library is opened by the name as given; a relative name the working
// directory doesn't hold is looked for beside the OBJ file.
std::string MaterialPath(const std::string& name, const std::string& objFile) {
  if (std::ifstream(name) || name.empty() || name[0] == '/') return name;
  const size_t slash = objFile.find_last_of("/\\");
  // The directory part keeps its slash: "b.mtl" named in "scenes/a.obj" becomes "scenes/b.mtl".
  return slash == std::string::npos ? name : objFile.substr(0, slash + 1) + name;
}

// One main pass: its lists and what is filled so far.
class ObjLoad {
 public:
  ObjLoad(CMesh& m, const char* filename, ObjScanInfo& info, int splitMask)
      : m_(m), filename_(filename), info_(info), splitMask_(splitMask) {}

  int Run(std::istream& in);

 private:
  int Pass(std::istream& in);
  int Vertex();
  int TexCoord();
  int Normal();
  int Face();
  int MaterialLibrary();
  int UseMaterial();
  int Finish();
  void Warn(int k, int made, const std::vector<Point3f>& outline) const;
  // Ends a load early: the mesh keeps the vertices filled so far, loses the rest of those made in
  // advance, and gets no faces.
  int Fail(int code) {
    KeepFilled(m_, size_t(vertsRead_), 0);
    return code;
  }

  CMesh& m_;
  const char* filename_;
  ObjScanInfo& info_;
  // The mask before Open removed bits from it. Corners must be split by this one, as the file
  // still writes normals that the mesh won't receive.
  int splitMask_;
  std::vector<std::string> tokens_;
  // Never empty while statements are handled, and material_ is an index into it: Face looks up the
  // entry without a check.
  std::vector<ObjMaterial> materials_;
  std::vector<std::pair<float, float>> texCoords_;
  std::vector<Point3f> normals_;
  // Colours from "#MRGB" blocks, in vertex order. They are applied in Finish and replace what the
  // vertex lines gave.
  std::vector<Color4b> mrgb_;
  Color4b colour_ = Color4b(192, 192, 192, 255);
  int16_t material_ = 0;
  // Vertices filled so far. The mesh's list is usually longer during the pass, so this count, not
  // the list's size, bounds the indices of a face.
  int vertsRead_ = 0;
  std::vector<ObjTriangle> triangles_;
  int64_t extraTriangles_ = 0;
  // The latest of the failures that don't stop the load; a later one replaces an earlier one.
  int result_ = ObjImporter::E_NOERROR;
  const char* phase_ = "Loading";
};

int ObjLoad::Vertex() {
  phase_ = "Vertex Loading";
  const std::vector<std::string>& t = tokens_;
  if (t.size() < 4) return ObjImporter::E_BAD_VERTEX_STATEMENT;
  // A vertex line the pre-scan did not count still gets its place.
  if (size_t(vertsRead_) >= m_.vert.size()) AddVerticesAt(m_, 1);
  CVertex& v = m_.vert[size_t(vertsRead_)];
  v.P = Point3f(ToFloat(t[1]), ToFloat(t[2]), ToFloat(t[3]));
  // The pre-scan sets this bit for a vertex line of seven characters or more, so it doesn't prove
  // that colours are given: "v 1 2 3" sets it too and then takes the current colour below.
  if (info_.mask & Mask::IOM_VERTEXCOLOR) {
    if (t.size() >= 7) {
      const float r = ToFloat(t[4]), g = ToFloat(t[5]), b = ToFloat(t[6]);
      // One component above 1 means the line counts to 255; otherwise the values are fractions. A
      // missing alpha is 1 under the same scale: "1 0.5 0" gives 255, 127, 0, 255, while "200 100
      // 50" gives an alpha of 1.
      const double scale = (r > 1 || g > 1 || b > 1) ? 1 : 255;
      const float a = t.size() >= 8 ? ToFloat(t[7]) : 1.0f;
      v.C = Color4b(LowByteOfTruncated(r * scale), LowByteOfTruncated(g * scale), LowByteOfTruncated(b * scale),
                    LowByteOfTruncated(a * scale));
    } else {
      v.C = colour_;
    }
  }
  // Counted only after success, so a bad statement leaves its vertex out of what Fail keeps.
  ++vertsRead_;
  return 0;
}

int ObjLoad::TexCoord() {
  phase_ = "Vertex Texture Loading";
  if (tokens_.size() < 3) return ObjImporter::E_BAD_TEXCOORD_STATEMENT;
  texCoords_.emplace_back(ToFloat(tokens_[1]), ToFloat(tokens_[2]));
  return 0;
}

int ObjLoad::Normal() {
  phase_ = "Vertex Normal Loading";
  // The count must match exactly, unlike for vertices and texture coordinates, where further
  // values are accepted.
  if (tokens_.size() != 4) return ObjImporter::E_BAD_NORMAL_STATEMENT;
  normals_.emplace_back(ToFloat(tokens_[1]), ToFloat(tokens_[2]), ToFloat(tokens_[3]));
  return 0;
}

void ObjLoad::Warn(int k, int made, const std::vector<Point3f>& outline) const {
  std::fprintf(stderr, "Warning there is a degenerate poligon of %i verteces that was triangulated into %i triangles\n",
               k, made);
  for (const Point3f& p : outline) std::fprintf(stderr, "      (%f %f %f)\n", double(p[0]), double(p[1]), double(p[2]));
  for (const std::string& t : tokens_) std::fprintf(stderr, "<%s>\n", t.c_str());
}

int ObjLoad::Face() {
  phase_ = "Face Loading";
  if (tokens_.size() < 4) return ObjImporter::E_LESS_THAN_3VERTINFACE;
  const int k = int(tokens_.size()) - 1;
  const bool quadStatement = tokens_[0] == "q";
  std::vector<int> vi(static_cast<size_t>(k)), ti(static_cast<size_t>(k));
  std::vector<Point3f> outline(static_cast<size_t>(k));
  for (int i = 0; i < k; ++i) {
    // SplitCorner writes only the parts the mask names, so t stays 0 in a file without texture
    // coordinates.
    int v = 0, n = 0, t = 0;
    ObjImporter::SplitCorner(tokens_[size_t(i) + 1], v, n, t, splitMask_);
    if (quadStatement && v != INT_MAX) ++v;  // "q" counts from 0
    // Only vertices read before this face can be named: with four read, -1 is the fourth even if
    // more follow. Texture indices resolve against the pre-scan's total instead, and their range
    // is checked further down, only when the mask asks for them.
    if (!ObjImporter::ResolveIndex(v, vertsRead_)) return ObjImporter::E_BAD_VERT_INDEX;
    ObjImporter::ResolveIndex(t, info_.numTexCoords);
    vi[size_t(i)] = v;
    ti[size_t(i)] = t;
    outline[size_t(i)] = m_.vert[size_t(v)].P;
  }
  std::vector<int> idx;
  if (k < 5) {
    FanTriangulate(outline, idx);
  } else {
    GluTriangulate(outline, idx);
  }
  // A simple polygon of k corners yields k - 2 triangles. Any other number is reported but
  // accepted; with 0 the loop below doesn't run and the face leaves nothing.
  const int made = int(idx.size() / 3);
  extraTriangles_ += made - 1;
  if (k != made + 2) Warn(k, made, outline);
  const bool wedgeTex = (info_.mask & Mask::IOM_WEDGETEXCOORD) != 0;
  for (int q = 0; q < made; ++q) {
    const int* p = &idx[size_t(q) * 3];
    ObjTriangle tri{};
    for (int j = 0; j < 3; ++j) {
      tri.v[j] = vi[size_t(p[j])];
      tri.t[j] = ti[size_t(p[j])];
      tri.n[j] = 0;
      // Marks a side that joins two corners not adjacent in the outline, which is a cut made by
      // the triangulation. In a quad's triangle 0, 2, 3 the side 0-2 is marked, since (0 + 1) % 4
      // is 1; side 3-0 is not, since (3 + 1) % 4 is 0. This takes triangles to run the same way
      // round as the outline.
      tri.edge[j] = (p[j] + 1) % k != p[(j + 1) % 3];
    }
    if (wedgeTex) {
      // Indices were resolved above; checking the range again must not
      // resolve a negative one a second time.
      for (int t : tri.t)
        if (t < 0 || t >= info_.numTexCoords) return ObjImporter::E_BAD_TEXCOORD_INDEX;
      tri.tInd = int16_t(materials_[size_t(material_)].textureIndex);
    }
    if (tri.v[0] == tri.v[1] || tri.v[1] == tri.v[2] || tri.v[0] == tri.v[2]) result_ = ObjImporter::E_IDENTICAL_INDICES;
    for (int v : tri.v)
      if (v < 0 || v >= vertsRead_) return ObjImporter::E_BAD_VERT_INDEX;
    triangles_.push_back(tri);
  }
  return 0;
}

// A second library replaces the materials but goes on filling the same texture list, so the
// texture numbers in triangles already collected stay valid. A failure here is reported at the end
// and doesn't stop the load.
int ObjLoad::MaterialLibrary() {
  if (tokens_.size() < 2 ||
      !ObjImporter::ReadMaterialLibrary(MaterialPath(tokens_[1], filename_).c_str(), materials_, m_.textures))
    result_ = ObjImporter::E_MATERIAL_LIBRARY;
  // A library that failed after clearing the list leaves the default
  // material, and the current one must still name a material.
  if (materials_.empty()) materials_.push_back(ObjMaterial());
  if (size_t(material_) >= materials_.size()) material_ = 0;
  return 0;
}

int ObjLoad::UseMaterial() {
  // The size test sits in the loop condition, so a statement without a name ends as not found. The
  // first material of that name wins.
  for (size_t i = 0; tokens_.size() >= 2 && i < materials_.size(); ++i) {
    if (materials_[i].name != tokens_[1]) continue;
    const ObjMaterial& mt = materials_[i];
    material_ = int16_t(i);
    colour_ = Color4b(mt.Kd[0], mt.Kd[1], mt.Kd[2], mt.Tr);
    return 0;
  }
  // Falls back to the first material of the list, but leaves colour_ alone.
  material_ = 0;
  result_ = ObjImporter::E_MATERIAL_NOT_FOUND;
  return 0;
}

int ObjLoad::Finish() {
  // Must come before the vertex pointers below are taken, because it sets the final length of the
  // list.
  KeepFilled(m_, size_t(vertsRead_), 0);
  const bool wedgeTex = (info_.mask & Mask::IOM_WEDGETEXCOORD) != 0;
  // The pre-scan may count a line as a texture coordinate that is none.
  if (wedgeTex)
    for (const ObjTriangle& tri : triangles_)
      for (int t : tri.t)
        if (size_t(t) >= texCoords_.size()) return ObjImporter::E_BAD_TEXCOORD_INDEX;
  // The texture check above covers every triangle before the first face is made, so its failure
  // leaves a mesh without faces.
  const size_t first = m_.face.size();
  AddFacesAt(m_, triangles_.size());
  for (size_t i = 0; i < triangles_.size(); ++i) {
    const ObjTriangle& tri = triangles_[i];
    CFace& f = m_.face[first + i];
    for (int j = 0; j < 3; ++j) {
      f.V(j) = &m_.vert[size_t(tri.v[j])];
      if (wedgeTex) {
        f.WT(j).u = texCoords_[size_t(tri.t[j])].first;
        f.WT(j).v = texCoords_[size_t(tri.t[j])].second;
        f.WT(j).n = tri.tInd;
      }
      if (tri.edge[j]) {
        f.flags |= InnerEdgeBit(j);
      } else {
        f.flags &= ~InnerEdgeBit(j);
      }
    }
    // A degenerate triangle keeps a zero normal rather than NaN.
    f.N = TriangleNormal(f.V(0)->P, f.V(1)->P, f.V(2)->P).normalized();
  }
  // A list shorter than the vertices leaves the others their colour; surplus colours are ignored.
  for (size_t i = 0; i < m_.vert.size() && i < mrgb_.size(); ++i) m_.vert[i].C = mrgb_[i];
  RecountLive(m_);
  return result_;
}

int ObjLoad::Run(std::istream& in) {
  // Counts come from the file's lines, yet may still ask for more memory
  // than there is: that fails the load, not the process.
  try {
    return Pass(in);
  } catch (const std::bad_alloc&) {
    return Fail(ObjImporter::E_UNESPECTEDEOF);
  }
}

int ObjLoad::Pass(std::istream& in) {
  struct Statement {
    const char* keyword;
    int (ObjLoad::*act)();
  };
  static const Statement kStatements[] = {
      {"v", &ObjLoad::Vertex},          {"vt", &ObjLoad::TexCoord},         {"vn", &ObjLoad::Normal},
      {"f", &ObjLoad::Face},            {"q", &ObjLoad::Face},              {"mtllib", &ObjLoad::MaterialLibrary},
      {"usemtl", &ObjLoad::UseMaterial},
  };
  // Entry 0 must exist before the first face, which may come without any library.
  materials_.push_back(ObjMaterial());
  AddVerticesAt(m_, size_t(info_.numVertices));
  // At least 1, because Open turns away a file without counted vertices; the percentage below
  // divides by it.
  const int64_t total = int64_t(info_.numVertices) + info_.numFaces;
  MeshLoadCallback cb = info_.callback;
  while (in.good()) {
    // NextStatement leaves the list as it is when the file ends, so without this the last
    // statement would be handled twice.
    tokens_.clear();
    ObjImporter::NextStatement(in, tokens_, &mrgb_);
    if (tokens_.empty()) continue;
    const int64_t done = int64_t(triangles_.size()) + vertsRead_;
    // Asked whenever the count is a multiple of 100, which can be several times in a row while
    // statements add neither vertices nor triangles. One face can give several triangles, hence
    // the cap at 100.
    if (cb != nullptr && done % 100 == 0 && !cb(int(std::min<int64_t>(100, done * 100 / total)), phase_))
      return Fail(ObjImporter::E_ABORTED);
    // A keyword not in the table, such as "g", "s" or "o", matches nothing and is skipped.
    for (const Statement& s : kStatements) {
      if (tokens_[0] != s.keyword) continue;
      const int r = (this->*s.act)();
      if (r != 0) return Fail(r);
      break;
    }
  }
  return Finish();
}

}  // namespace

// The mask is output only: the fresh info holds -1, so the file is scanned whatever the caller
// passed. It is written after a failed load too.
int ObjImporter::Open(CMesh& m, const char* filename, int& mask, MeshLoadCallback cb) {
  ObjScanInfo info;
  info.callback = cb;
  const int r = Open(m, filename, info);
  mask = info.mask;
  return r;
}

int ObjImporter::Open(CMesh& m, const char* filename, ObjScanInfo& info) {
  m.Clear();
  // A file the pre-scan can't read reports no components.
  if (info.mask == -1 && !ScanFile(filename, info)) info.mask = 0;
  // Copied before the bits are cleared, or "3//5" would no longer be split as a corner with a
  // normal.
  const int splitMask = info.mask;
  info.mask &= ~(Mask::IOM_FACECOLOR | Mask::IOM_WEDGENORMAL | Mask::IOM_VERTEXTEXCOORD);
  // A missing file ends here, since its scan leaves the count at 0. E_CANTOPEN needs a caller who
  // supplies the mask and a count.
  if (info.numVertices <= 0) return E_NO_VERTEX;
  std::ifstream in(filename);
  if (!in) return E_CANTOPEN;
  ObjLoad load(m, filename, info, splitMask);
  return load.Run(in);
}

bool ObjImporter::ScanFile(const char* filename, ObjScanInfo& info) {
  std::ifstream in(filename);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // The size divides the progress below, so an empty file must stop here.
  if (size <= 0) return false;
  in.seekg(0, std::ios::beg);
  info.numVertices = info.numFaces = info.numTexCoords = info.numNormals = 0;
  bool colour = false, normals = false, materials = false;
  int64_t lines = 0, length = 0;
  std::string line;
  while (ReadLine(in, line)) {
    ++lines;
    length += int64_t(line.size());
    // The callback's answer is ignored: a load can be stopped in the main pass only.
    if (info.callback != nullptr && lines % 1000 == 0)
      info.callback(int(std::min<int64_t>(100, length * 100 / size)), "Loading mask...");
    if (line.size() <= 2) continue;
    // Lines are judged by prefix alone, for speed of counting rather than exactness: "vtx" counts
    // as a texture coordinate. The main pass compares whole keywords and copes with counts that
    // differ.
    if (line[0] == 'v' && line[1] == ' ') {
      ++info.numVertices;
      colour = colour || line.size() >= 7;
    } else if (StartsWith(line, "vt")) {
      ++info.numTexCoords;
    } else if (StartsWith(line, "vn")) {
      ++info.numNormals;
      normals = true;
    } else if (line[0] == 'f' || line[0] == 'q') {
      ++info.numFaces;
    } else if (StartsWith(line, "us")) {
      materials = true;
    }
  }
  int mask = 0;
  if (info.numTexCoords > 0)
    mask = (info.numTexCoords == info.numVertices ? Mask::IOM_VERTEXTEXCOORD : 0) | Mask::IOM_WEDGETEXCOORD |
           Mask::IOM_FACECOLOR;
  if (materials) mask |= Mask::IOM_FACECOLOR;
  if (colour) mask |= Mask::IOM_VERTEXCOLOR;
  if (normals) mask |= info.numNormals == info.numVertices ? Mask::IOM_VERTEXNORMAL : Mask::IOM_WEDGENORMAL;
  info.mask = mask;
  return true;
}

void ObjImporter::NextStatement(std::istream& in, std::vector<std::string>& tokens, std::vector<Color4b>* colours) {
  if (!in.good()) return;
  std::string line;
  bool statement = false;
  while (ReadLine(in, line)) {
    if (colours != nullptr && StartsWith(line, "#MRGB") && line.size() > 13) {
      // Blocks of eight characters start at position 6, and p is the last character of one. The
      // first two characters are skipped: "ff112233" gives 17, 34, 51. An incomplete last block is
      // dropped.
      for (size_t p = 13; p < line.size(); p += 8)
        colours->push_back(Color4b(HexPair(line, p - 5), HexPair(line, p - 3), HexPair(line, p - 1), 255));
    }
    if (!line.empty() && line[0] != '#') {
      statement = true;
      break;
    }
  }
  if (!statement) return;
  tokens.clear();
  SplitTokens(line, tokens);
}

bool ObjImporter::ReadMaterialLibrary(const char* filename, std::vector<ObjMaterial>& materials,
                                      std::vector<std::string>& textures) {
  std::ifstream in(filename);
  if (!in) return false;
  // Cleared only once the file is open, so a library that can't be opened leaves the old list.
  materials.clear();
  ObjMaterial current;
  bool named = false;
  std::vector<std::string> t;
  auto colour = [&t](float* c) {
    if (t.size() < 4) return false;
    for (int k = 0; k < 3; ++k) c[k] = ToFloat(t[size_t(k) + 1]);
    return true;
  };
  while (in.good()) {
    t.clear();
    NextStatement(in, t, nullptr);
    if (t.empty()) continue;
    const std::string& key = t[0];
    if (key == "newmtl") {
      // A material is stored when the next one begins or the file ends. A failure in between
      // therefore keeps the finished ones and drops the current one. A file without "newmtl" gives
      // one nameless material.
      if (named) {
        materials.push_back(current);
        current = ObjMaterial();
      }
      named = true;
      if (t.size() < 2) return false;
      current.name = t[1];
    } else if (key == "Ka" || key == "Kd" || key == "Ks") {
      if (!colour(key == "Ka" ? current.Ka : key == "Kd" ? current.Kd : current.Ks)) return false;
    } else if (key == "d" || key == "Tr") {
      if (t.size() < 2) return false;
      current.Tr = ToFloat(t[1]);
    } else if (key == "Ns") {
      if (t.size() < 2) return false;
      // Read as an integer: 96.078431 becomes 96.
      current.Ns = float(TextToInt(t[1]));
    } else if (key == "illum") {
      if (t.size() < 2) return false;
      current.illum = TextToInt(t[1]);
    } else if (key == "map_Kd" || key == "map_Ka") {
      if (t.size() < 2) return false;
      current.map = t[1];
      const auto it = std::find(textures.begin(), textures.end(), current.map);
      // Taken before push_back, which may invalidate the iterator. For a new texture it equals the
      // old size, which is the place the name then gets.
      current.textureIndex = int(it - textures.begin());
      if (it == textures.end()) textures.push_back(current.map);
    }
  }
  materials.push_back(current);
  return true;
}

void ObjImporter::SplitCorner(std::string token, int& v, int& n, int& t, int mask) {
  const bool withTex = (mask & Mask::IOM_WEDGETEXCOORD) != 0;
  const bool withNormal = (mask & Mask::IOM_WEDGENORMAL) != 0;
  auto from = [&token](size_t a, size_t b) {
    // The guard is needed because substr throws for a start past the end, as slash + 2 is for
    // "3/".
    return a >= token.size() ? std::string() : token.substr(a, b == std::string::npos ? b : b - a);
  };
  // The vertex part always holds the first character.
  const size_t slash = token.empty() ? std::string::npos : token.find('/', 1);
  if (!withTex && !withNormal) {
    // Reading stops at the first slash, so "3/4/5" gives 2 here. n and t are left untouched.
    v = ZeroBased(token);
    return;
  }
  v = ZeroBased(from(0, slash));
  const size_t after = slash == std::string::npos ? std::string::npos : slash + 1;
  if (withTex && withNormal) {
    const size_t second = after == std::string::npos ? std::string::npos : token.find('/', after);
    t = ZeroBased(after == std::string::npos ? std::string() : from(after, second));
    n = ZeroBased(second == std::string::npos ? std::string() : from(second + 1, std::string::npos));
  } else if (withTex) {
    t = ZeroBased(after == std::string::npos ? std::string() : from(after, std::string::npos));
  } else {
    // Skips both slashes of "3//5".
    n = ZeroBased(slash == std::string::npos ? std::string() : from(slash + 2, std::string::npos));
  }
}

// Works on the shifted values of ZeroBased: with a count of 3, a written -1 arrives as -2 and
// becomes 2, the last entry. A missing part or a written 0 arrives as -1 and becomes 3, out of
// range. The sum is made in 64 bits and clamped, and index changes even when the result is false.
bool ObjImporter::ResolveIndex(int& index, int count) {
  if (index < 0) {
    const int64_t r = int64_t(index) + count + 1;
    index = int(std::max<int64_t>(INT_MIN, std::min<int64_t>(INT_MAX, r)));
  }
  return index >= 0 && index < count;
}

}  // namespace io
}  // namespace tri
}  // namespace qel
