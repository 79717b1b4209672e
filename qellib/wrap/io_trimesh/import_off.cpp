/*
 * Reads an ASCII OFF-family stream into a mesh in a single pass. Open hands the stream and the
 * file size to an OffLoad, whose Run reads the header, then the vertices, then the faces, each
 * stage using the flags and counts left by the one before. Values come through a TokenStream,
 * which lets a vertex or face run on over several lines. Elements are allocated from the header's
 * counts and filled in order, so a failure in the vertices or faces can cut the mesh back to what
 * is complete. Quads pass through ChooseQuadDiagonal, which remembers diagonals in the global
 * OffUsedDiagonals.
 */
#include <wrap/io_trimesh/import_off.h>

#include <qel/complex/allocate.h>
#include <qel/space/triangle3.h>
#include <wrap/io_trimesh/import_support.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <new>

namespace qel {
namespace tri {
namespace io {

// The entries are addresses of vertices in the mesh being loaded and mean nothing to the next
// load, so ReadFaces empties the set before its first face.
std::set<std::pair<const CVertex*, const CVertex*>> OffUsedDiagonals;

namespace {

// One level for each index, which ColorMap spreads over all four components, alpha included. Index
// 6 holds 0.7, so a vertex using it gets 178 in every channel.
constexpr float kGrey[148] = {
    1, 1, 1, 1, 1, 1, 0.7f, 0.2f, 0.9f, 0.1f, 0.1f, 0.8f,
    0.7f, 0.7f, 0, 0.9f, 0.2f, 0, 0.75f, 0.8f, 0.8f, 0, 0, 0,
    0, 0.4f, 0.4f, 0.8f, 0.8f, 0.7f, 0.7f, 0.7f, 0.7f, 0, 0.9f, 0,
    0, 0.75f, 0.8f, 0.4f, 0, 0, 0.4f, 0.8f, 0.7f, 0.7f, 0, 0.9f,
    0, 0, 0.75f, 0.8f, 0.4f, 0, 0, 0.4f, 0.8f, 0.7f, 0.7f, 0,
    0.9f, 0, 0, 0.75f, 0.8f, 0.4f, 0, 0, 0.4f, 0.8f, 1, 1,
    1, 1, 1, 1, 0.05f, 0.7f, 0.2f, 0.9f, 0, 0.1f, 0.8f, 0.7f,
    0.7f, 0.7f, 0.7f, 0, 0, 0.9f, 0.9f, 0, 0, 0, 0, 0.75f,
    0.75f, 0.8f, 0.8f, 0, 0, 0, 0, 0.4f, 0.4f, 0.8f, 0.8f, 0.7f,
    0.7f, 0.7f, 0.7f, 0, 0.9f, 0, 0, 0.75f, 0.8f, 0.4f, 0, 0,
    0.4f, 0.8f, 0.7f, 0.7f, 0, 0.9f, 0, 0, 0.75f, 0.8f, 0.4f, 0,
    0, 0.4f, 0.8f, 0.7f, 0.7f, 0, 0.9f, 0, 0, 0.75f, 0.8f, 0.4f,
    0, 0, 0.4f, 0.8f,
};

struct ColorMap {
  float c[148][4];
  constexpr ColorMap() : c{} {
    for (int i = 0; i < 148; ++i)
      for (int k = 0; k < 4; ++k) c[i][k] = kGrey[i];
  }
};
// Built at compile time, so OffColorMap can refer to it whatever the order in which globals are
// initialised.
constexpr ColorMap kColorMap;

constexpr double kHalfPi = 1.5707963267948966;

// The token list of the line read last, taken as one stream of values that
// goes on to the next line when this one is used up.
class TokenStream {
 public:
  explicit TokenStream(std::istream& in) : in_(in) {}

  // Drops whatever is left of the current line.
  void NextLine() {
    OffImporter::NextLineTokens(in_, tokens_);
    pos_ = 0;
  }
  // A line without tokens (blanks only, or the end of the input) ends the
  // values.
  bool Take(std::string& out) {
    // An empty list stays the end of the values until NextLine is called; asking again does not
    // move on.
    if (tokens_.empty()) return false;
    if (pos_ >= tokens_.size()) {
      NextLine();
      if (tokens_.empty()) return false;
    }
    out = tokens_[pos_++];
    return true;
  }
  bool TakeFloat(float& v) {
    std::string t;
    if (!Take(t)) return false;
    // strtof gives 0 for text that is no number, so a token such as "#5" counts as 0 and not as an
    // error.
    v = std::strtof(t.c_str(), nullptr);
    return true;
  }
  bool TakeInt(int& v) {
    std::string t;
    if (!Take(t)) return false;
    v = TextToInt(t);
    return true;
  }
  const std::vector<std::string>& tokens() const { return tokens_; }
  std::vector<std::string>& tokens() { return tokens_; }
  size_t pos() const { return pos_; }
  // Does not check the line's length: the caller must have counted the tokens it skips.
  void Skip(size_t k) { pos_ += k; }

 private:
  std::istream& in_;
  std::vector<std::string> tokens_;
  size_t pos_ = 0;
};

struct Header {
  bool colors = false;
  bool normals = false;
  bool texCoords = false;
  bool homogeneous = false;
};

// One load; what is completely filled so far, so that a failure keeps only that.
class OffLoad {
 public:
  OffLoad(CMesh& m, std::istream& in, int64_t fileSize, int& mask, MeshLoadCallback cb)
      : m_(m), in_(in), tokens_(in), fileSize_(fileSize), mask_(mask), cb_(cb) {}

  int Run();

 private:
  int ReadHeader();
  int ReadVertices();
  int ReadFaces();
  void ReadColor(CVertex& v, size_t k);
  // For failures after allocation has begun: the mesh is cut back to the elements counted as
  // filled.
  int Fail(int code) {
    KeepFilled(m_, vertKeep_, faceKeep_);
    return code;
  }
  // Ascii text holds a value in two bytes at the least.
  bool FileHolds(int64_t values) const { return values * 2 <= fileSize_ + 1; }

  CMesh& m_;
  std::istream& in_;
  TokenStream tokens_;
  int64_t fileSize_;
  int& mask_;
  MeshLoadCallback cb_;
  Header h_;
  int vertexCount_ = 0;
  int faceCount_ = 0;
  // Counts of leading vertices and faces that are completely filled; each moves on only after an
  // element's last value.
  size_t vertKeep_ = 0;
  size_t faceKeep_ = 0;
};

int OffLoad::ReadHeader() {
  tokens_.NextLine();
  if (tokens_.tokens().empty()) return OffImporter::InvalidFile_MissingOFF;
  const std::string first = tokens_.tokens()[0];
  // Only the letters before the last "OFF" in the token are options. Walking back over "STOFF"
  // meets the T first, and the S before it confirms texture coordinates.
  const size_t at = first.rfind("OFF");
  if (at == std::string::npos) return OffImporter::InvalidFile_MissingOFF;
  for (size_t i = at; i-- > 0;) {
    switch (first[i]) {
      case 'C': h_.colors = true; break;
      case 'N': h_.normals = true; break;
      case 'T': if (i > 0 && first[i - 1] == 'S') h_.texCoords = true; break;
      case '4': h_.homogeneous = true; break;
      case 'n': return OffImporter::ErrorHighDimension;
      default: break;
    }
  }
  // The counts may follow the keyword on its line or stand on the next one; either way the token
  // list starts with them afterwards.
  if (tokens_.tokens().size() == 1) {
    tokens_.NextLine();
  } else {
    tokens_.tokens().erase(tokens_.tokens().begin());
  }
  // Set before the counts are checked, so a bad count leaves a mask that describes the header and
  // an empty mesh. A missing keyword or an 'n' prefix has already returned with both untouched.
  mask_ = Mask::IOM_VERTEXCOORD | Mask::IOM_FACEINDEX;
  if (h_.normals) mask_ |= Mask::IOM_VERTEXNORMAL;
  if (h_.texCoords) mask_ |= Mask::IOM_VERTEXTEXCOORD;
  if (h_.colors) mask_ |= Mask::IOM_VERTEXCOLOR | Mask::IOM_FACECOLOR;
  m_.Clear();
  const std::vector<std::string>& t = tokens_.tokens();
  if (t.size() < 3) return OffImporter::InvalidFile;
  vertexCount_ = TextToInt(t[0]);
  faceCount_ = TextToInt(t[1]);
  if (h_.homogeneous) return OffImporter::UnsupportedFormat;
  // Counts the file can't hold fail before anything is allocated.
  const int perVertex = 3 + (h_.normals ? 3 : 0) + (h_.texCoords ? 2 : 0);
  // A value takes a digit and a separator, save for the last, so n values need at least 2n - 1
  // bytes. The smallest face is a count and three corners, hence 4. The products are 64-bit
  // because a large count times 8 can exceed an int.
  if (vertexCount_ < 0 || faceCount_ < 0 || !FileHolds(int64_t(vertexCount_) * perVertex) ||
      !FileHolds(int64_t(faceCount_) * 4))
    return OffImporter::InvalidFile;
  return 0;
}

// k is the number of colour values on the line and picks their form: 1 is a map index, 3 or 4 are
// components, and 0 or 2 leave the colour as it was. The values are skipped in every case.
void OffLoad::ReadColor(CVertex& v, size_t k) {
  const std::vector<std::string>& t = tokens_.tokens();
  const size_t p = tokens_.pos();
  if (k == 1) {
    const int i = TextToInt(t[p]);
    // An index outside the map leaves the colour as it was.
    if (i >= 0 && i < 148) {
      const float* c = kColorMap.c[i];
      v.C = Color4b(c[0], c[1], c[2], c[3]);
    }
  } else if (k == 3 || k == 4) {
    // The first value decides the scale: with a point in it 1.0 is full, without one 255 is. Alpha
    // defaults to full in either form.
    if (t[p].find('.') != std::string::npos) {
      float c[4] = {0, 0, 0, 1.0f};
      for (size_t j = 0; j < k; ++j) c[j] = std::strtof(t[p + j].c_str(), nullptr);
      v.C = Color4b(c[0], c[1], c[2], c[3]);
    } else {
      int c[4] = {0, 0, 0, 255};
      for (size_t j = 0; j < k; ++j) c[j] = TextToInt(t[p + j]);
      v.C = Color4b(c[0], c[1], c[2], c[3]);
    }
  }
  tokens_.Skip(k);
}

int OffLoad::ReadVertices() {
  // The vertex array is not grown again during the load, so the faces can hold pointers into it.
  AddVerticesAt(m_, size_t(vertexCount_));
  tokens_.NextLine();
  for (int i = 0; i < vertexCount_; ++i) {
    if (cb_ != nullptr && i % 1000 == 0) cb_(int(int64_t(i) * 50 / vertexCount_), "Vertex Loading");
    CVertex& v = m_.vert[size_t(i)];
    for (int k = 0; k < 3; ++k)
      if (!tokens_.TakeFloat(v.P[k])) return Fail(OffImporter::InvalidFile);
    if (h_.normals)
      for (int k = 0; k < 3; ++k)
        if (!tokens_.TakeFloat(v.N[k])) return Fail(OffImporter::InvalidFile);
    if (h_.colors) {
      // A colour has no fixed length: it is what the line holds beyond the values taken and the
      // two texture values. "0 0 0 255 0 0" has 6 tokens with 3 taken, so k is 3.
      const int64_t k = int64_t(tokens_.tokens().size()) - (h_.texCoords ? 2 : 0) - int64_t(tokens_.pos());
      if (k > 4 || k < 0) return Fail(OffImporter::InvalidFile);
      if (k > 0) mask_ |= Mask::IOM_VERTEXCOLOR;
      ReadColor(v, size_t(k));
    }
    if (h_.texCoords) {
      // The two values must be consumed, or the next vertex would start with them.
      float skip;
      if (!tokens_.TakeFloat(skip) || !tokens_.TakeFloat(skip)) return Fail(OffImporter::InvalidFile);
    }
    vertKeep_ = size_t(i) + 1;
  }
  return 0;
}

int OffLoad::ReadFaces() {
  AddFacesAt(m_, size_t(faceCount_));
  OffUsedDiagonals.clear();
  bool faceColor = h_.colors;
  // count and f number triangles, not polygons: a polygon of s corners raises count by s - 3 and f
  // by s - 2. Two pentagons start with count 2 and end with both at 6.
  int64_t count = faceCount_;
  int64_t f = 0;
  std::vector<int> corners;
  std::vector<CVertex*> quad(4);
  while (f < count) {
    if (in_.fail()) return Fail(OffImporter::InvalidFile);
    if (cb_ != nullptr && f % 1000 == 0) cb_(int(50 + f * 50 / count), "Face Loading");
    tokens_.NextLine();
    int s = 0;
    if (!tokens_.TakeInt(s)) return Fail(OffImporter::InvalidFile);
    if (s < 3) return Fail(OffImporter::ErrorDegenerateFace);
    // Checked before the corner list grows, so a huge count fails without asking for memory.
    if (!FileHolds(s)) return Fail(OffImporter::InvalidFile);
    corners.resize(size_t(s));
    for (int& c : corners) {
      if (!tokens_.TakeInt(c)) return Fail(OffImporter::InvalidFile);
      // A number that names no vertex makes the file invalid.
      if (c < 0 || c >= vertexCount_) return Fail(OffImporter::InvalidFile);
    }
    auto vertex = [this, &corners](int j) { return &m_.vert[size_t(corners[size_t(j)])]; };
    if (s == 3) {
      CFace& face = m_.face[size_t(f)];
      for (int j = 0; j < 3; ++j) face.V(j) = vertex(j);
    } else {
      count += s - 3;
      // The array grows before the fan's faces are looked up, since growing may move them.
      AddFacesAt(m_, size_t(s - 3));
      if (s == 4) {
        for (int j = 0; j < 4; ++j) quad[size_t(j)] = vertex(j);
        OffImporter::ChooseQuadDiagonal(quad);
        // The chosen order goes back into corners, so the loop below treats a quad like any other
        // polygon.
        for (int j = 0; j < 4; ++j) corners[size_t(j)] = int(quad[size_t(j)] - m_.vert.data());
      }
      for (int k = 0; k <= s - 3; ++k) {
        CFace& face = m_.face[size_t(f + k)];
        face.V(0) = vertex(0);
        face.V(1) = vertex(k + 1);
        face.V(2) = vertex(k + 2);
        // Neighbours in the fan share edge 0 (corners 0 and 1) and edge 2 (corners 2 and 0), so
        // the first triangle marks only edge 2 and the last only edge 0.
        if (k > 0) face.flags |= InnerEdgeBit(0);
        if (k < s - 3) face.flags |= InnerEdgeBit(2);
      }
      mask_ |= Mask::IOM_POLYGONAL;
    }
    // "3 0 1 2 7" has 5 tokens where the corners explain 4, which is taken as a colour. Once seen,
    // this holds for the rest of the file.
    if (tokens_.tokens().size() != size_t(s) + 1) faceColor = true;
    if (faceColor) mask_ |= Mask::IOM_FACECOLOR;
    f += s - 2;
    faceKeep_ = size_t(f);
  }
  return 0;
}

int OffLoad::Run() {
  int r = ReadHeader();
  if (r != 0) return r;
  // Counts are bounded by the file's size, yet may still ask for more
  // memory than there is: that fails the load, not the process.
  try {
    r = ReadVertices();
    if (r == 0) r = ReadFaces();
  } catch (const std::bad_alloc&) {
    r = Fail(OffImporter::InvalidFile);
  }
  if (r == 0) RecountLive(m_);
  return r;
}

}  // namespace

const float (&OffColorMap)[148][4] = kColorMap.c;

int OffImporter::Open(CMesh& m, const char* filename, int& mask, MeshLoadCallback cb) {
  std::ifstream in(filename);
  if (!in) return CantOpen;
  OffLoad load(m, in, FileSize(filename), mask, cb);
  return load.Run();
}

void OffImporter::NextLineTokens(std::istream& in, std::vector<std::string>& tokens) {
  tokens.clear();
  std::string line;
  while (std::getline(in, line)) {
    // Only a '#' in the first column starts a comment. A line of blanks is not empty, so it
    // returns no tokens and ends the values.
    if (line.empty() || line[0] == '#') continue;
    SplitTokens(line, tokens);
    return;
  }
}

void OffImporter::ChooseQuadDiagonal(std::vector<CVertex*>& quad) {
  if (quad.size() != 4) {
    OffUsedDiagonals.clear();
    return;
  }
  const Point3f &a = quad[0]->P, &b = quad[1]->P, &c = quad[2]->P, &d = quad[3]->P;
  // The fan splits a quad between corners 0 and 2. Each diagonal is judged by the angle between
  // its two triangles' normals and by the worse of their qualities.
  const float foldAC = Angle(TriangleNormal(a, b, c), TriangleNormal(a, c, d));
  const float foldBD = Angle(TriangleNormal(b, c, d), TriangleNormal(b, d, a));
  const float qualityAC = std::min(QualityRadii(a, c, d), QualityRadii(a, b, c));
  const float qualityBD = std::min(QualityRadii(b, d, a), QualityRadii(b, c, d));
  // Turning the list by one makes corners 1 and 3 the diagonal and keeps the winding. A better
  // shape wins unless it folds by more than 90 degrees where the other does not; on a tie, as in a
  // square, 0-2 stays.
  if (qualityBD > qualityAC && !(foldBD > kHalfPi && foldAC < kHalfPi))
    std::rotate(quad.begin(), quad.begin() + 1, quad.end());
  // The pair is ordered so that a diagonal is found from either end. It must be copied in this
  // statement: minmax returns references, here to temporaries made by the pointer conversion, so
  // auto would leave them dangling.
  std::pair<const CVertex*, const CVertex*> diagonal = std::minmax<const CVertex*>(quad[0], quad[2]);
  if (OffUsedDiagonals.count(diagonal) != 0) {
    std::rotate(quad.begin(), quad.begin() + 1, quad.end());
  } else {
    OffUsedDiagonals.insert(diagonal);
  }
}

}  // namespace io
}  // namespace tri
}  // namespace qel
