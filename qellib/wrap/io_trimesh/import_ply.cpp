/*
 * Loads a PLY file into a mesh through PlyReader. Run opens the file, Bind registers the
 * properties to read and records in the mask what was found, and BindUser adds the caller's own
 * fields; only then is the mesh cleared. LoadElements goes through the file's elements in their
 * order and sends each to its loader, which reads instances into a zeroed record and copies them
 * to the mesh. The loaders advance vertKeep_, faceKeep_ and edgeKeep_ as elements are completed,
 * and Fail cuts the mesh back to those marks. Faces and edges refer to vertices by number, so the
 * vertices must come before them in the file.
 */
#include <wrap/io_trimesh/import_ply.h>

#include <qel/complex/algorithms/create/platonic.h>
#include <qel/complex/allocate.h>

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace qel {
namespace tri {
namespace io {
namespace {

using ply::PlyFieldBinding;
using ply::PlyReader;
using namespace ply;  // type codes

// Describes one value: the type it has in the file, the type it is stored as, and its byte offset
// in the record. The fields that concern lists stay zero.
constexpr PlyFieldBinding Scalar(const char* elem, const char* prop, int fileType, int memType, size_t offset) {
  return PlyFieldBinding{elem, prop, fileType, memType, int32_t(offset), 0, 0, 0, 0, 0, 0, 0};
}

// Describes a list and the place for its length. With allocList 0 the values go into an array
// inside the record, bounded by capacity; with 1 the reader allocates them and the record holds a
// pointer.
constexpr PlyFieldBinding List(const char* elem, const char* prop, int fileType, int memType, size_t offset,
                               int allocList, int countFileType, int countMemType, size_t countOffset,
                               int capacity) {
  return PlyFieldBinding{elem,         prop,          fileType,           memType, int32_t(offset), 1, allocList,
                         countFileType, countMemType, int32_t(countOffset), 0,      capacity};
}

// Byte offsets into the records; these short names are undefined again after the tables.
#define VR(f) offsetof(PlyVertexRecord, f)
#define FR(f) offsetof(PlyFaceRecord, f)
#define CR(f) offsetof(PlyCameraRecord, f)

// Vertex bindings; the rows after intensity are kept for completeness and
// never registered.
enum VertexRow {
  // These name rows of kVertexBindings by position, so both must keep the same order. Bind also
  // steps through x, y, z and the normals by adding 0 to 2 to the first row.
  kX, kY, kZ, kFlags, kNx, kNy, kNz, kRed, kGreen, kBlue, kDiffuseRed, kDiffuseGreen, kDiffuseBlue, kIntensity,
  kXd, kYd, kZd, kNxd, kNyd, kNzd,
  kQuality, kConfidence, kRadius, kRadiusd, kTextureU, kTextureV, kTextureW, kS, kT
};

const PlyFieldBinding kVertexBindings[] = {
    Scalar("vertex", "x", T_FLOAT, T_FLOAT, VR(position) + 0),
    Scalar("vertex", "y", T_FLOAT, T_FLOAT, VR(position) + 4),
    Scalar("vertex", "z", T_FLOAT, T_FLOAT, VR(position) + 8),
    Scalar("vertex", "flags", T_INT, T_INT, VR(flags)),
    Scalar("vertex", "nx", T_FLOAT, T_FLOAT, VR(normal) + 0),
    Scalar("vertex", "ny", T_FLOAT, T_FLOAT, VR(normal) + 4),
    Scalar("vertex", "nz", T_FLOAT, T_FLOAT, VR(normal) + 8),
    Scalar("vertex", "red", T_UCHAR, T_UCHAR, VR(red)),
    Scalar("vertex", "green", T_UCHAR, T_UCHAR, VR(green)),
    Scalar("vertex", "blue", T_UCHAR, T_UCHAR, VR(blue)),
    Scalar("vertex", "diffuse_red", T_UCHAR, T_UCHAR, VR(red)),
    Scalar("vertex", "diffuse_green", T_UCHAR, T_UCHAR, VR(green)),
    Scalar("vertex", "diffuse_blue", T_UCHAR, T_UCHAR, VR(blue)),
    Scalar("vertex", "intensity", T_FLOAT, T_FLOAT, VR(intensity)),
    Scalar("vertex", "x", T_DOUBLE, T_FLOAT, VR(position) + 0),
    Scalar("vertex", "y", T_DOUBLE, T_FLOAT, VR(position) + 4),
    Scalar("vertex", "z", T_DOUBLE, T_FLOAT, VR(position) + 8),
    Scalar("vertex", "nx", T_DOUBLE, T_FLOAT, VR(normal) + 0),
    Scalar("vertex", "ny", T_DOUBLE, T_FLOAT, VR(normal) + 4),
    Scalar("vertex", "nz", T_DOUBLE, T_FLOAT, VR(normal) + 8),
    Scalar("vertex", "quality", T_FLOAT, T_FLOAT, VR(quality)),
    Scalar("vertex", "confidence", T_FLOAT, T_FLOAT, VR(quality)),
    Scalar("vertex", "radius", T_FLOAT, T_FLOAT, VR(radius)),
    Scalar("vertex", "radius", T_DOUBLE, T_FLOAT, VR(radius)),
    Scalar("vertex", "texture_u", T_FLOAT, T_FLOAT, VR(u)),
    Scalar("vertex", "texture_v", T_FLOAT, T_FLOAT, VR(v)),
    Scalar("vertex", "texture_w", T_FLOAT, T_FLOAT, VR(w)),
    Scalar("vertex", "s", T_FLOAT, T_FLOAT, VR(u)),
    Scalar("vertex", "t", T_FLOAT, T_FLOAT, VR(v)),
};

// Capacities given to the reader for lists stored inside a record.
constexpr int kFaceVerts = 512;
constexpr int kFaceLists = 32;
constexpr int kCellVerts = 5;

// Whatever integer types the file uses, corners and their count are stored as T_INT, so LoadFaces
// needs only one form.
#define FACE_LIST(prop, ft, ct) List("face", prop, ft, T_INT, FR(v), 0, ct, T_INT, FR(size), kFaceVerts)

// Face vertex lists, tried in this order until one is accepted.
const PlyFieldBinding kFaceListBindings[] = {
    FACE_LIST("vertex_indices", T_INT, T_UCHAR),  FACE_LIST("vertex_index", T_INT, T_UCHAR),
    FACE_LIST("vertex_index", T_INT, T_CHAR),     FACE_LIST("vertex_index", T_INT, T_INT),
    FACE_LIST("vertex_indices", T_INT, T_CHAR),   FACE_LIST("vertex_indices", T_INT, T_INT),
    FACE_LIST("vertex_indices", T_UINT, T_UCHAR), FACE_LIST("vertex_indices", T_UINT, T_CHAR),
    FACE_LIST("vertex_indices", T_UINT, T_INT),   FACE_LIST("vertex_indices", T_SHORT, T_CHAR),
    FACE_LIST("vertex_indices", T_SHORT, T_UCHAR), FACE_LIST("vertex_indices", T_SHORT, T_INT),
    FACE_LIST("vertex_indices", T_CHAR, T_UCHAR),
};
#undef FACE_LIST

// Strips have no length limit, so the reader allocates the numbers and LoadStrips frees them.
const PlyFieldBinding kStripBinding = List("tristrips", "vertex_indices", T_INT, T_INT, offsetof(PlyStripRecord, v), 1,
                                           T_INT, T_INT, offsetof(PlyStripRecord, size), 0);
const PlyFieldBinding kGridBinding = List("range_grid", "vertex_indices", T_INT, T_INT,
                                          offsetof(PlyGridCellRecord, pts), 0, T_UCHAR, T_UCHAR,
                                          offsetof(PlyGridCellRecord, num_pts), kCellVerts);

// Row numbers in kFaceBindings; the order must match.
enum FaceRow { kFaceFlags, kTexcoord, kTexnumber, kColor, kFaceQuality, kFaceRed, kFaceGreen, kFaceBlue };

const PlyFieldBinding kFaceBindings[] = {
    Scalar("face", "flags", T_INT, T_INT, FR(flags)),
    List("face", "texcoord", T_FLOAT, T_FLOAT, FR(texcoord), 0, T_UCHAR, T_UCHAR, FR(ntexcoord), kFaceLists),
    Scalar("face", "texnumber", T_INT, T_INT, FR(texcoordind)),
    List("face", "color", T_FLOAT, T_FLOAT, FR(colors), 0, T_UCHAR, T_UCHAR, FR(ncolors), kFaceLists),
    Scalar("face", "quality", T_FLOAT, T_FLOAT, FR(quality)),
    Scalar("face", "red", T_UCHAR, T_UCHAR, FR(red)),
    Scalar("face", "green", T_UCHAR, T_UCHAR, FR(green)),
    Scalar("face", "blue", T_UCHAR, T_UCHAR, FR(blue)),
};

const PlyFieldBinding kEdgeBindings[] = {
    Scalar("edge", "vertex1", T_INT, T_INT, offsetof(PlyEdgeRecord, vertex1)),
    Scalar("edge", "vertex2", T_INT, T_INT, offsetof(PlyEdgeRecord, vertex2)),
};

// The property name is the field's name turned into text, so renaming a field in the record would
// change what is looked for in the file.
#define CAM(p) Scalar("camera", #p, T_FLOAT, T_FLOAT, CR(p))
const PlyFieldBinding kCameraBindings[] = {
    CAM(view_px), CAM(view_py), CAM(view_pz), CAM(x_axisx), CAM(x_axisy), CAM(x_axisz),
    CAM(y_axisx), CAM(y_axisy), CAM(y_axisz), CAM(z_axisx), CAM(z_axisy), CAM(z_axisz),
    CAM(focal),   CAM(scalex),  CAM(scaley),  CAM(centerx), CAM(centery),
    Scalar("camera", "viewportx", T_INT, T_INT, CR(viewportx)),
    Scalar("camera", "viewporty", T_INT, T_INT, CR(viewporty)),
    CAM(k1),      CAM(k2),      CAM(k3),      CAM(k4),
};
#undef CAM
#undef VR
#undef FR
#undef CR

// Indexed by the code minus 13, so a new code needs its text at the matching place.
const char* const kImporterTexts[] = {
    "",                              // 13
    "No vertex field found",         // 14
    "No face field found",           // 15
    "Unespected eof",                // 16
    "Face with more than 3 vertices",  // 17
    "Bad vertex index in face",      // 18
    "Face with no 6 texture coordinates",  // 19
    "Number of color differ from vertices",  // 20
    "Bad vertex index in edge",      // 21
};

enum FaceSource { kNoFaces, kFaceList, kStrips, kRangeGrid };

// A user binding lands in the record's user data and is copied from there
// into the element at the caller's offset.
struct UserField {
  // Where the value lies in the record; BindUser packs user values one after another there.
  int32_t recordOffset;
  int32_t elementOffset;
  int32_t size;
};

void SetShot(Shot& shot, const PlyCameraRecord& c) {
  const float rows[3][3] = {{c.x_axisx, c.x_axisy, c.x_axisz}, {c.y_axisx, c.y_axisy, c.y_axisz},
                            {c.z_axisx, c.z_axisy, c.z_axisz}};
  // The identity supplies the last row and column; the loop overwrites only the upper 3 x 3 part,
  // one camera axis in each row.
  Matrix44f r;
  r.SetIdentity();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.ElementAt(i, j) = rows[i][j];
  shot.rotation = r;
  shot.position = Point3f(c.view_px, c.view_py, c.view_pz);
  Camera& k = shot.intrinsics;
  k.FocalMm = c.focal;
  k.ViewportPx[0] = c.viewportx;
  k.ViewportPx[1] = c.viewporty;
  k.PixelSizeMm[0] = c.scalex;
  k.PixelSizeMm[1] = c.scaley;
  k.CenterPx[0] = c.centerx;
  k.CenterPx[1] = c.centery;
  k.distortion[0] = c.k1;
  k.distortion[1] = c.k2;
  k.distortion[2] = c.k3;
  k.distortion[3] = c.k4;
}

// The number after "num_cols" or "num_rows" and one more character.
int CommentNumber(const std::string& c, size_t keyLength) {
  if (c.size() <= keyLength + 1) return 0;
  // "num_cols 640" has a key of 8 characters, so parsing starts at index 9.
  const long v = std::strtol(c.c_str() + keyLength + 1, nullptr, 10);
  // A long may be wider than an int, so the value is clamped before it is narrowed.
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);
}

// compare shortens the range to the string's length, so a string shorter than the prefix simply
// differs.
bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// One load: the reader, the records' bindings and what has been filled so
// far, so that a failure can remove the elements not completely filled.
class PlyLoad {
 public:
  PlyLoad(CMesh& m, const char* filename, PlyLoadInfo& pi) : m_(m), filename_(filename), pi_(pi) {}

  int Run();

 private:
  int Bind();
  int LoadElements();
  int BindUser(int count, const PlyFieldBinding* data, size_t recordOffset, size_t elementSize,
               std::vector<UserField>& out);
  int LoadVertices(int i, int n);
  int LoadEdges(int i, int n);
  int LoadFaces(int i, int n);
  int LoadStrips(int i, int n);
  int LoadRangeGrid(int i, int n);
  int LoadCameras(int i, int n);
  int ReadPast(int i, int n);
  void ReadTextures();
  void Recount();
  int Fail(int status);
  // The reader answers 0 when it takes a binding. Bind relies on a refusal being harmless and goes
  // on to the next alternative.
  bool Accept(const PlyFieldBinding& b) { return pf_.AddToRead(b) == 0; }
  // Each phase spans 50 points from its base: instance 1000 of 4000 gives 12 for vertices and 62
  // for faces. An n of zero is replaced by 1 to avoid dividing by it.
  void Progress(int64_t j, int64_t n, int base, const char* text) const {
    if (pi_.cb != nullptr && j % 1000 == 0) pi_.cb(int(base + j * 50 / (n > 0 ? n : 1)), text);
  }
  // Both limits matter: indexSize_ is zero until a vertex element has been loaded, so faces that
  // come earlier are refused.
  bool VertexInRange(int v) const { return v >= 0 && v < indexSize_ && v < m_.vn; }
  // Instances worth reading: an element without properties reads nothing.
  int64_t Repeats(int i, int64_t n) const { return pf_.elements[size_t(i)].props.empty() && n > 0 ? 1 : n; }
  // A count the rest of the file can't hold fails at once: ascii text that
  // is no number is read past without moving on, so reading would not end it.
  bool Holds(int i, int64_t n) const { return pf_.elements[size_t(i)].props.empty() || pf_.CanHold(i, n); }

  CMesh& m_;
  const char* filename_;
  PlyLoadInfo& pi_;
  PlyReader pf_;
  FaceSource faceSource_ = kNoFaces;
  bool intensityColor_ = false;
  std::vector<UserField> vertexUser_;
  std::vector<UserField> faceUser_;
  // Vertex numbers refer to the first indexSize_ vertices of the mesh.
  int indexSize_ = 0;
  // Elements below these positions are completely filled.
  size_t vertKeep_ = 0;
  size_t faceKeep_ = 0;
  size_t edgeKeep_ = 0;
};

// Tries each known property and sets mask bits for those the file has. Only a missing coordinate
// makes it fail; everything else is optional. The loaders later go by these bits.
int PlyLoad::Bind() {
  bool camera = true;
  for (const PlyFieldBinding& b : kCameraBindings)
    if (!Accept(b)) {
      camera = false;
      break;
    }
  // The bit needs every camera property; the loop above stops at the first one refused.
  if (camera) pi_.mask |= Mask::IOM_CAMERA;

  // Each coordinate is tried as float first and then as double, which is stored as float. A file
  // may mix the two.
  for (int k = 0; k < 3; ++k)
    if (!Accept(kVertexBindings[kX + k]) && !Accept(kVertexBindings[kXd + k])) return PlyImporter::E_NO_VERTEX;

  // The first accepted form wins and the rest are not tried. Strips and then a range grid are
  // considered only when no face list matched.
  for (const PlyFieldBinding& b : kFaceListBindings)
    if (Accept(b)) {
      faceSource_ = kFaceList;
      break;
    }
  if (faceSource_ == kNoFaces && Accept(kStripBinding)) faceSource_ = kStrips;
  if (faceSource_ == kNoFaces && Accept(kGridBinding)) faceSource_ = kRangeGrid;
  // Not fatal: a file with vertices alone still loads and Run returns 0, while the status tells
  // that no faces were found.
  if (faceSource_ == kNoFaces) pi_.status = PlyImporter::E_NO_FACE;

  // Both are tried before the results are combined, so one may be bound without the other;
  // ReadPast allows for that.
  const bool v1 = Accept(kEdgeBindings[0]);
  const bool v2 = Accept(kEdgeBindings[1]);
  if (v1 && v2) pi_.mask |= Mask::IOM_EDGEINDEX;

  if (Accept(kVertexBindings[kFlags])) pi_.mask |= Mask::IOM_VERTEXFLAGS;

  bool normals = true;
  // Accept stands before the && so that all three components are tried even after one was refused.
  // The double rows are tried only if the float set is incomplete.
  for (int k = 0; k < 3; ++k) normals = Accept(kVertexBindings[kNx + k]) && normals;
  if (!normals) {
    normals = true;
    for (int k = 0; k < 3; ++k) normals = Accept(kVertexBindings[kNxd + k]) && normals;
  }
  if (normals) pi_.mask |= Mask::IOM_VERTEXNORMAL;

  // Red alone decides whether there is a colour. Green and blue may be missing, and then stay 0
  // from the zeroed record.
  for (int first : {int(kRed), int(kDiffuseRed)}) {
    if (!Accept(kVertexBindings[first])) continue;
    Accept(kVertexBindings[first + 1]);
    Accept(kVertexBindings[first + 2]);
    pi_.mask |= Mask::IOM_VERTEXCOLOR;
  }
  if (Accept(kVertexBindings[kIntensity])) {
    pi_.mask |= Mask::IOM_VERTEXCOLOR;
    // Intensity takes the place of red, green and blue when a file has both.
    intensityColor_ = true;
  }

  if (Accept(kFaceBindings[kFaceFlags])) pi_.mask |= Mask::IOM_FACEFLAGS;
  if (Accept(kFaceBindings[kTexcoord])) {
    if (Accept(kFaceBindings[kTexnumber])) pi_.mask |= Mask::IOM_WEDGETEXINDEX;
    pi_.mask |= Mask::IOM_WEDGETEXCOORD;
  }
  if (Accept(kFaceBindings[kColor])) pi_.mask |= Mask::IOM_WEDGECOLOR;
  return 0;
}

// Redirects the caller's fields: the reader stores each value in the record's user area, and out
// remembers where in the mesh element it belongs. A refused binding fails the load here, unlike in
// Bind.
int PlyLoad::BindUser(int count, const PlyFieldBinding* data, size_t recordOffset, size_t elementSize,
                      std::vector<UserField>& out) {
  int32_t used = 0;
  for (int k = 0; k < count; ++k) {
    PlyFieldBinding b = data[k];
    const int size = b.MemTypeSize();
    // Only scalars that fit the element can be copied into it.
    if (b.isList || size == 0 || b.memOffset < 0 || size_t(b.memOffset) + size_t(size) > elementSize) {
      return ply::E_BADTYPE;
    }
    // Values are packed without gaps: a one-byte field followed by a float gives record offsets 0
    // and 1 past the start. Copying with memcpy needs no alignment.
    out.push_back({int32_t(recordOffset) + used, b.memOffset, size});
    b.memOffset = int32_t(recordOffset) + used;
    if (pf_.AddToRead(b) != 0) return pf_.error;
    used += size;
  }
  // The total is checked after all bindings are made, but before anything is read through them.
  return used > 256 ? ply::E_BADTYPE : 0;
}

// The way out for failures during element loading. The keep marks must be current when it is
// called, for everything above them is removed.
int PlyLoad::Fail(int status) {
  // Remove what was appended but not completely filled, with the
  // attribute values that belong to it.
  if (m_.vert.size() > vertKeep_) {
    m_.vert.resize(vertKeep_);
    for (const AttributeRecord& r : m_.vert_attr) r.handle->Resize(int(vertKeep_));
  }
  if (m_.face.size() > faceKeep_) {
    m_.face.resize(faceKeep_);
    for (const AttributeRecord& r : m_.face_attr) r.handle->Resize(int(faceKeep_));
  }
  if (m_.edge.size() > edgeKeep_) {
    m_.edge.resize(edgeKeep_);
    for (const AttributeRecord& r : m_.edge_attr) r.handle->Resize(int(edgeKeep_));
  }
  Recount();
  pi_.status = status;
  return status;
}

// Flags read from the file can mark elements as deleted, so the live counts are taken from the
// elements and not from the number loaded.
void PlyLoad::Recount() {
  m_.vn = 0;
  for (const CVertex& v : m_.vert) m_.vn += v.IsD() ? 0 : 1;
  m_.fn = 0;
  for (const CFace& f : m_.face) m_.fn += f.IsD() ? 0 : 1;
  m_.en = int32_t(m_.edge.size());
}

int PlyLoad::LoadVertices(int i, int n) {
  // Checked before allocating, so that a false count in the header can't ask for more than the
  // file could fill.
  if (!pf_.CanHold(i, n)) return Fail(PlyImporter::E_SHORTFILE);
  pf_.SetCurrentElement(i);
  const size_t base = m_.vert.size();
  AddVerticesAt(m_, size_t(n));
  // Bind has settled the bits by now, so one copy serves all vertices.
  const int mask = pi_.mask;
  PlyVertexRecord vr;
  for (int j = 0; j < n; ++j) {
    Progress(j, n, 0, "Vertex Loading");
    // Properties the file lacks are not written by the reader; clearing keeps them at 0 and free
    // of the vertex before.
    std::memset(&vr, 0, sizeof vr);
    if (pf_.Read(&vr) == -1) return Fail(PlyImporter::E_SHORTFILE);
    CVertex& v = m_.vert[base + size_t(j)];
    v.P = Point3f(vr.position[0], vr.position[1], vr.position[2]);
    if (mask & Mask::IOM_VERTEXFLAGS) v.flags = vr.flags;
    if (mask & Mask::IOM_VERTEXNORMAL) v.N = Point3f(vr.normal[0], vr.normal[1], vr.normal[2]);
    if (mask & Mask::IOM_VERTEXCOLOR) {
      if (intensityColor_) {
        // Intensity 0.5 is passed on as 127.5, and the resulting byte fills all three channels.
        const uint8_t g = LowByteOfTruncated(vr.intensity * 255.0);
        v.C = Color4b(g, g, g, 255);
      } else {
        v.C = Color4b(vr.red, vr.green, vr.blue, 255);
      }
    }
    // Copied after the standard fields, so a user field aimed at the same bytes has the last word.
    for (const UserField& u : vertexUser_)
      std::memcpy(reinterpret_cast<char*>(&v) + u.elementOffset, reinterpret_cast<char*>(&vr) + u.recordOffset,
                  size_t(u.size));
    vertKeep_ = base + size_t(j) + 1;
  }
  // Set only once all vertices are in, which opens the range that faces may refer to.
  indexSize_ = n;
  return 0;
}

int PlyLoad::LoadEdges(int i, int n) {
  // Without both ends bound there is nothing to check, but the instances must still be consumed to
  // reach the next element.
  if (!(pi_.mask & Mask::IOM_EDGEINDEX)) return ReadPast(i, n);
  if (!pf_.CanHold(i, n)) return Fail(PlyImporter::E_SHORTFILE);
  const size_t base = m_.edge.size();
  AddEdgesAt(m_, size_t(n));
  pf_.SetCurrentElement(i);
  PlyEdgeRecord er;
  for (int j = 0; j < n; ++j) {
    Progress(j, n, 50, "Edge Loading");
    std::memset(&er, 0, sizeof er);
    if (pf_.Read(&er) == -1) return Fail(PlyImporter::E_SHORTFILE);
    // The edge type holds no vertices: the numbers are checked and dropped.
    if (er.vertex1 < 0 || er.vertex1 >= m_.vn || er.vertex2 < 0 || er.vertex2 >= m_.vn)
      return Fail(PlyImporter::E_BAD_VERT_INDEX_EDGE);
    edgeKeep_ = base + size_t(j) + 1;
  }
  return 0;
}

// The first n faces are allocated at once. A polygon appends its further triangles at the end, and
// next runs through the array without gaps: a quad followed by a triangle starts with 2 faces and
// ends with 3, the triangle landing at position 2.
int PlyLoad::LoadFaces(int i, int n) {
  if (!pf_.CanHold(i, n)) return Fail(PlyImporter::E_SHORTFILE);
  size_t next = m_.face.size();
  AddFacesAt(m_, size_t(n));
  pf_.SetCurrentElement(i);
  const int mask = pi_.mask;
  auto copyUser = [this](CFace& f, const PlyFaceRecord& fr) {
    for (const UserField& u : faceUser_)
      std::memcpy(reinterpret_cast<char*>(&f) + u.elementOffset, reinterpret_cast<const char*>(&fr) + u.recordOffset,
                  size_t(u.size));
  };
  PlyFaceRecord fr;
  for (int j = 0; j < n; ++j) {
    Progress(j, n, 50, "Face Loading");
    std::memset(&fr, 0, sizeof fr);
    if (pf_.Read(&fr) == -1) return Fail(PlyImporter::E_SHORTFILE);
    const int s = fr.size;
    // Texture coordinates and colours per corner are accepted for triangles only, so the whole
    // load fails on a larger polygon.
    if ((mask & (Mask::IOM_WEDGETEXCOORD | Mask::IOM_WEDGECOLOR)) && s != 3)
      return Fail(PlyImporter::E_NO_3VERTINFACE);
    if (s < 3) return Fail(PlyImporter::E_BAD_VERT_INDEX);
    CFace& f = m_.face[next];
    // Assigned before the inner edge bits are added below, which it would otherwise erase.
    if (mask & Mask::IOM_FACEFLAGS) f.flags = fr.flags;
    if (mask & Mask::IOM_WEDGETEXCOORD) {
      for (int k = 0; k < 3; ++k) {
        f.WT(k).u = fr.texcoord[2 * k];
        f.WT(k).v = fr.texcoord[2 * k + 1];
        // The texture number applies to the whole face, so each corner gets the same one; without
        // it the first texture is meant.
        f.WT(k).n = (mask & Mask::IOM_WEDGETEXINDEX) ? int16_t(fr.texcoordind) : int16_t(0);
      }
    }
    for (int k = 0; k < 3; ++k) {
      if (!VertexInRange(fr.v[k])) return Fail(PlyImporter::E_BAD_VERT_INDEX);
      f.V(k) = &m_.vert[size_t(fr.v[k])];
    }
    // A polygon's first triangle is corners 0, 1, 2, and its edge from 2 back to 0 lies inside the
    // polygon.
    if (s > 3) f.flags |= InnerEdgeBit(2);
    copyUser(f, fr);
    faceKeep_ = ++next;
    if (s <= 3) continue;
    // The rest of the polygon as a fan around its first vertex.
    AddFacesAt(m_, size_t(s - 3));
    pi_.mask |= Mask::IOM_POLYGONAL;
    // For five corners q runs over 0 and 1 and gives the triangles 0, 2, 3 and 0, 3, 4. Edge 0 is
    // shared with the triangle before; edge 2 is an inner one except in the last.
    for (int q = 0; q <= s - 4; ++q) {
      CFace& g = m_.face[next];
      const int corners[3] = {fr.v[0], fr.v[q + 2], fr.v[q + 3]};
      for (int k = 0; k < 3; ++k) {
        if (!VertexInRange(corners[k])) return Fail(PlyImporter::E_BAD_VERT_INDEX);
        g.V(k) = &m_.vert[size_t(corners[k])];
      }
      g.flags |= InnerEdgeBit(0);
      if (q != s - 4) g.flags |= InnerEdgeBit(2);
      // Each triangle of the polygon gets the same user values.
      copyUser(g, fr);
      faceKeep_ = ++next;
    }
  }
  return 0;
}

int PlyLoad::LoadStrips(int i, int n) {
  // The smaller of the two limits, the same rule as VertexInRange.
  const int bound = indexSize_ < m_.vn ? indexSize_ : m_.vn;
  auto inRange = [bound](int v) { return v >= 0 && v < bound; };
  if (!Holds(i, n)) return Fail(PlyImporter::E_SHORTFILE);
  pf_.SetCurrentElement(i);
  PlyStripRecord sr;
  for (int64_t j = 0; j < Repeats(i, n); ++j) {
    Progress(j, n, 50, "Tristrip Face Loading");
    std::memset(&sr, 0, sizeof sr);
    // The result is kept aside so that the list is freed on a failed read as well, before
    // returning.
    const bool read = pf_.Read(&sr) == 0;
    // The reader allocated the strip's numbers; they are ours to free.
    std::vector<int32_t> strip;
    if (sr.v != nullptr) {
      if (read) strip.assign(sr.v, sr.v + sr.size);
      std::free(sr.v);
    }
    if (!read) return Fail(PlyImporter::E_SHORTFILE);
    const int64_t count = int64_t(strip.size());
    int r = 0;
    // Each step looks at three numbers in a row, so a strip shorter than three gives no faces.
    // count is signed, which keeps count - 2 from wrapping for an empty strip.
    for (int64_t k = 0; k < count - 2; ++k) {
      Progress(k, count, 50, "Tristrip Face Loading");
      if (!inRange(strip[size_t(k)])) return Fail(PlyImporter::E_BAD_VERT_INDEX);
      // A -1 is recognised only as the third number of the window. Met as the first or second it
      // is out of range and fails the load, as happens with a single number between two markers.
      if (strip[size_t(k + 2)] == -1) {
        // Strip restart: the winding starts over after the marker.
        k += 2;
        // In 0 1 2 3 -1 4 5 6 the marker is at 4, so r becomes 1 and the next window starts at 5.
        // As 5 + 1 is even, the triangle 4 5 6 is not swapped.
        r = (k % 2 == 0) ? 1 : 0;
        continue;
      }
      if (!inRange(strip[size_t(k + 1)]) || !inRange(strip[size_t(k + 2)]))
        return Fail(PlyImporter::E_BAD_VERT_INDEX);
      int a = strip[size_t(k)], b = strip[size_t(k + 1)];
      const int c = strip[size_t(k + 2)];
      // Every second triangle of a strip runs the other way round; swapping two corners gives all
      // of them the same orientation.
      if ((k + r) % 2 == 1) std::swap(a, b);
      CFace& f = *AddFacesAt(m_, 1);
      f.V(0) = &m_.vert[size_t(a)];
      f.V(1) = &m_.vert[size_t(b)];
      f.V(2) = &m_.vert[size_t(c)];
      faceKeep_ = m_.face.size();
    }
  }
  return 0;
}

// The grid is read for width x height cells, whatever the element's count.
int PlyLoad::LoadRangeGrid(int i, int) {
  int w = 0, h = 0;
  for (const std::string& c : pf_.comments) {
    // If a key occurs in several comments, the last one counts.
    if (StartsWith(c, "num_cols")) w = CommentNumber(c, 8);
    if (StartsWith(c, "num_rows")) h = CommentNumber(c, 8);
  }
  if (w <= 0 || h <= 0) w = h = 0;
  // Multiplied as 64-bit, since two ints from the file can exceed an int.
  const int64_t cells = int64_t(w) * h;
  if (!pf_.CanHold(i, cells)) return Fail(PlyImporter::E_SHORTFILE);
  pf_.SetCurrentElement(i);
  std::vector<int> grid;
  grid.reserve(size_t(cells));
  const int loaded = int(m_.vert.size());
  PlyGridCellRecord gr;
  for (int64_t c = 0; c < cells; ++c) {
    Progress(c, cells, 50, "RangeMap Face Loading");
    std::memset(&gr, 0, sizeof gr);
    if (pf_.Read(&gr) == -1) return Fail(PlyImporter::E_SHORTFILE);
    // Only a cell's first point is used, and -1 stands for an empty cell.
    int v = gr.num_pts == 0 ? -1 : gr.pts[0];
    // A cell that names no loaded vertex is a hole.
    if (v < 0 || v >= loaded) v = -1;
    grid.push_back(v);
  }
  // The grid needs all loaded vertices to be live and no more of them than there are cells.
  if (m_.vn != loaded || m_.vn > cells) return Fail(PlyImporter::E_BAD_VERT_INDEX);
  TriangulateRangeGrid(m_, grid, w, h);
  // Set after the whole grid is done, so running out of memory on the way drops all of its faces.
  faceKeep_ = m_.face.size();
  return 0;
}

int PlyLoad::LoadCameras(int i, int n) {
  if (!Holds(i, n)) return Fail(PlyImporter::E_SHORTFILE);
  pf_.SetCurrentElement(i);
  PlyCameraRecord cr;
  // With several cameras the last one read stays in the mesh.
  for (int64_t j = 0; j < Repeats(i, n); ++j) {
    std::memset(&cr, 0, sizeof cr);
    if (pf_.Read(&cr) == -1) return Fail(PlyImporter::E_SHORTFILE);
    SetShot(m_.shot, cr);
  }
  return 0;
}

int PlyLoad::ReadPast(int i, int n) {
  if (!Holds(i, n)) return Fail(PlyImporter::E_SHORTFILE);
  pf_.SetCurrentElement(i);
  // An edge element may have one of its numbers bound: read into a record.
  PlyEdgeRecord scratch;
  // The values are discarded; reading them only moves the reader to the next element.
  for (int64_t j = 0; j < Repeats(i, n); ++j)
    if (pf_.Read(&scratch) == -1) return Fail(PlyImporter::E_SHORTFILE);
  return 0;
}

void PlyLoad::ReadTextures() {
  m_.textures.clear();
  m_.normal_maps.clear();
  for (const std::string& c : pf_.comments) {
    if (!StartsWith(c, "TextureFile")) continue;
    std::string name;
    // The name starts after the 11 letters of the key and one separator. Blanks and control
    // characters are dropped, and a comment without a name still adds an empty entry.
    for (size_t k = 12; k < c.size(); ++k)
      if (c[k] >= 33 && c[k] <= 124) name.push_back(c[k]);
    m_.textures.push_back(ExpandTextureName(name, filename_));
  }
}

// The mesh is untouched if the file can't be opened or a binding fails. After Clear, a failure
// leaves the elements read so far.
int PlyLoad::Run() {
  if (pf_.Open(filename_) == -1) {
    pi_.status = pf_.error;
    return pi_.status;
  }
  pi_.header = pf_.header;
  int r = Bind();
  // Each binding step runs only if the one before succeeded, and all must be done before the first
  // element is read.
  if (r == 0) r = BindUser(pi_.vertexDataCount, pi_.vertexData, offsetof(PlyVertexRecord, data), sizeof(CVertex), vertexUser_);
  if (r == 0)
    r = BindUser(pi_.faceDataCount, pi_.faceData, offsetof(PlyFaceRecord, data), sizeof(CFace), faceUser_);
  if (r != 0) {
    pi_.status = r;
    return r;
  }

  m_.Clear();
  // Counts are bounded by the file's size, but a large file may still ask
  // for more memory than there is: that fails the load, not the process.
  try {
    r = LoadElements();
  } catch (const std::bad_alloc&) {
    r = Fail(PlyImporter::E_SHORTFILE);
  }
  if (r != 0) return r;
  // Done for complete loads only; textures come from the header's comments, not from elements.
  ReadTextures();
  Recount();
  return 0;
}

int PlyLoad::LoadElements() {
  // Elements by name, in file order; edge and face elements without
  // instances are read past like unknown ones.
  struct Loader {
    const char* name;
    bool needsInstances;
    int (PlyLoad::*load)(int i, int n);
  };
  static const Loader kLoaders[] = {
      {"camera", false, &PlyLoad::LoadCameras},     {"vertex", false, &PlyLoad::LoadVertices},
      {"edge", true, &PlyLoad::LoadEdges},          {"face", true, &PlyLoad::LoadFaces},
      {"tristrips", false, &PlyLoad::LoadStrips},   {"range_grid", false, &PlyLoad::LoadRangeGrid},
  };
  for (int i = 0; i < int(pf_.elements.size()); ++i) {
    const std::string& name = pf_.elements[size_t(i)].name;
    const int n = pf_.ElementCount(i);
    // The default, for names that are not in the table. Each element must be consumed, as the next
    // one starts where it ends.
    int (PlyLoad::*load)(int, int) = &PlyLoad::ReadPast;
    for (const Loader& l : kLoaders)
      if (name == l.name && (!l.needsInstances || n >= 1)) load = l.load;
    const int r = (this->*load)(i, n);
    if (r != 0) return r;
  }
  return 0;
}

}  // namespace

int PlyImporter::Open(CMesh& m, const char* filename, int& mask, MeshLoadCallback cb) {
  PlyLoadInfo pi;
  pi.cb = cb;
  const int r = Open(m, filename, pi);
  // Written on failure too, then holding the bits found up to that point.
  mask = pi.mask;
  return r;
}

int PlyImporter::Open(CMesh& m, const char* filename, PlyLoadInfo& pi) {
  PlyLoad load(m, filename, pi);
  return load.Run();
}

const char* PlyImporter::ErrorText(int code) {
  // The reader's own codes are looked up first; the table below covers those from 13 on.
  if (const char* t = ply::ReaderErrorText(code)) return t;
  if (code >= 13 && code < E_MAXPLYINFOERRORS) return kImporterTexts[code - 13];
  return "Unknown error";
}

// Replaces "<this>", in any case, by the PLY file's name without folder and extension:
// "<this>_0.png" in "models/Cup.PLY" becomes "Cup_0.png".
std::string ExpandTextureName(const std::string& name, const std::string& plyFileName) {
  std::string base = plyFileName;
  const size_t slash = base.find_last_of("/\\");
  if (slash != std::string::npos) base = base.substr(slash + 1);
  if (base.size() >= 4) {
    std::string tail = base.substr(base.size() - 4);
    // tolower is defined only for unsigned char values and EOF, hence the cast for characters
    // above 127.
    for (char& ch : tail) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (tail == ".ply") base.resize(base.size() - 4);
  }
  std::string out;
  for (size_t k = 0; k < name.size();) {
    // The tag is exactly six characters, which must all lie within the name. Other four-letter
    // words in brackets are copied as they are.
    if (k + 6 <= name.size() && name[k] == '<' && name[k + 5] == '>') {
      std::string word = name.substr(k + 1, 4);
      for (char& ch : word) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      if (word == "this") {
        // The inserted name goes straight to the output and is not searched again, so a file name
        // containing the tag can't cause a loop.
        out += base;
        k += 6;
        continue;
      }
    }
    out.push_back(name[k++]);
  }
  return out;
}

}  // namespace io
}  // namespace tri
}  // namespace qel
