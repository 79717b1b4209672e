/*
 * Restores a mesh from a binary dump whose records follow the in-memory layout of its elements.
 * The whole file is held in memory and read front to back through one position, so the order of
 * the reads is the file format. The header's component names must equal those of CVertex and CFace
 * before records are read. Elements, raw corner references and attribute blocks go to locals, are
 * checked, and are then swapped into the mesh; after that, references become pointers and
 * attributes are stored. Attribute data stays in the file's buffer until then, so the VmiFile must
 * outlive that last step.
 */
#include <wrap/io_trimesh/import_vmi.h>

#include <qel/complex/allocate.h>
#include <wrap/io_trimesh/dummy_type.h>
#include <wrap/io_trimesh/import_support.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <set>

namespace qel {
namespace tri {
namespace io {
namespace {

// Pairs a word with the mask bit it stands for. The component tables are searched by substring,
// the optional ones compared by position and whole text.
struct NameBit {
  const char* word;
  int bit;
};

// The first word a component name contains gives its bit.
const NameBit kVertexBits[] = {{"TexCoord", 0x20}, {"Color", 0x4},   {"Coord", 0x1},       {"BitFlags", 0x2},
                               {"Quality", 0x8},   {"Normal", 0x10}, {"Radius", 0x10000}};
// Order matters: a name containing WedgeColor also contains Color, so with Color first it would
// give 0x100 instead of 0x800. TexCoord stands before Coord in the vertex table for the same
// reason.
const NameBit kFaceBits[] = {{"WedgeColor", 0x800}, {"WedgeNormal", 0x4000}, {"WedgeTexCoord", 0x1000},
                             {"Color", 0x100},      {"BitFlags", 0x80},      {"VertexRef", 0x40},
                             {"Normal", 0x400},     {"Quality", 0x200}};

// Positions 1 to 9 of the optional-component texts; empty names never match.
const NameBit kVertexOptional[9] = {{"HAS_VERTEX_QUALITY_OCF", 0x8},  {"HAS_VERTEX_COLOR_OCF", 0x4},
                                    {"HAS_VERTEX_NORMAL_OCF", 0x10},  {"", 0},
                                    {"HAS_VERTEX_TEXCOORD_OCF", 0x20}, {"", 0},
                                    {"", 0},                           {"", 0},
                                    {"HAS_VERTEX_RADIUS_OCF", 0x10000}};
const NameBit kFaceOptional[9] = {{"HAS_FACE_QUALITY_OCF", 0x200},       {"HAS_FACE_COLOR_OCF", 0x100},
                                  {"HAS_FACE_NORMAL_OCF", 0x400},        {"", 0},
                                  {"HAS_FACE_WEDGETEXCOORD_OCF", 0x1000}, {"", 0},
                                  {"", 0},                                {"HAS_FACE_WEDGECOLOR_OCF", 0x800},
                                  {"HAS_FACE_WEDGENORMAL_OCF", 0x4000}};

template <size_t N>
int BitOf(const NameBit (&table)[N], const std::string& name) {
  for (const NameBit& e : table)
    if (name.find(e.word) != std::string::npos) return e.bit;
  return 0;
}

bool OptionalMask(VmiFile& file, const NameBit (&table)[9], int& mask) {
  std::string text;
  // All nine texts are read even where a position has no bit, or the reads after them would start
  // at the wrong byte. A known word at another position sets nothing.
  for (const NameBit& e : table) {
    if (!VmiImporter::ReadText(file, text)) return false;
    if (e.bit != 0 && text == e.word) mask |= e.bit;
  }
  return true;
}

// Collects the names as written, for the later comparison in Open, and adds at most one bit per
// name to mask. On failure, names and bits gathered so far remain.
bool Names(VmiFile& file, std::vector<std::string>& names, const NameBit* bits, size_t nbits, int& mask) {
  uint32_t n = 0;
  // Each text takes four bytes at the least.
  if (!file.U32(n) || n > file.Left() / 4) return false;
  std::string text;
  for (uint32_t i = 0; i < n; ++i) {
    if (!VmiImporter::ReadText(file, text)) return false;
    names.push_back(text);
    for (size_t k = 0; k < nbits; ++k)
      if (text.find(bits[k].word) != std::string::npos) {
        mask |= bits[k].bit;
        break;
      }
  }
  return true;
}

// Steps over a text whose content isn't checked; it still has to be read to reach the value after
// it.
bool Label(VmiFile& file) {
  std::string ignored;
  return VmiImporter::ReadText(file, ignored);
}

bool Count(VmiFile& file, int& n) {
  uint32_t v = 0;
  // Larger values would turn negative as an int, and the callers use the count as a vector size.
  if (!file.U32(v) || v > uint32_t(INT32_MAX)) return false;
  n = int(v);
  return true;
}

// Copies raw bytes, so the value must have the host's own representation, unlike U32, which fixes
// the byte order. The type of v decides how far the position moves: changing a field's type
// changes the format read.
template <class T>
bool Get(VmiFile& file, T& v) {
  return file.Read(&v, sizeof v);
}

bool GetShot(VmiFile& file, Shot& shot) {
  Camera& c = shot.intrinsics;
  float rotation[16];
  // The && chain runs left to right and stops at the first failure, so its order is the order in
  // the file.
  bool ok = Get(file, c.FocalMm) && Get(file, c.ViewportPx[0]) && Get(file, c.ViewportPx[1]) &&
            Get(file, c.PixelSizeMm[0]) && Get(file, c.PixelSizeMm[1]) && Get(file, c.CenterPx[0]) &&
            Get(file, c.CenterPx[1]) && Get(file, c.distortionCenterPx[0]) && Get(file, c.distortionCenterPx[1]);
  for (float& d : c.distortion) ok = ok && Get(file, d);
  int32_t type = 0;
  ok = ok && Get(file, type);
  c.cameraType = type;
  for (float& r : rotation) ok = ok && Get(file, r);
  shot.rotation = Matrix44f(rotation);
  for (int k = 0; k < 3; ++k) ok = ok && Get(file, shot.position[k]);
  return ok;
}

// Open counts 32 bytes for a vertex, both in its size check and when it divides references; a
// field added here has to change that figure too.
bool GetVertex(VmiFile& file, CVertex& v) {
  bool ok = true;
  for (int k = 0; k < 3; ++k) ok = ok && Get(file, v.P[k]);
  for (int k = 0; k < 3; ++k) ok = ok && Get(file, v.N[k]);
  ok = ok && Get(file, v.flags);
  for (int k = 0; k < 4; ++k) ok = ok && Get(file, v.C[k]);
  return ok;
}

// Leaves the corner references raw in ref, because they are positions in the writer's memory and
// can be resolved only against the base read in Open. A record is counted there as 64 bytes.
bool GetFace(VmiFile& file, CFace& f, uint32_t ref[3]) {
  bool ok = true;
  for (int k = 0; k < 3; ++k) ok = ok && Get(file, ref[k]);
  for (int k = 0; k < 3; ++k) ok = ok && Get(file, f.N[k]);
  ok = ok && Get(file, f.flags);
  // Two bytes of padding follow n in each corner and must be skipped to reach the next one.
  for (int k = 0; k < 3; ++k) ok = ok && Get(file, f.WT(k).u) && Get(file, f.WT(k).v) && Get(file, f.WT(k).n) && file.Skip(2);
  return ok;
}

struct AttributeEntry {
  std::string name;
  uint32_t size;
  const char* data;
};

// An attribute block: the entries stay in the file's bytes until stored.
bool GetBlock(VmiFile& file, size_t elements, std::vector<AttributeEntry>& out) {
  uint32_t n = 0;
  if (!Label(file) || !file.U32(n)) return false;
  // A huge n needs no check of its own: an entry takes at least 16 bytes (three text lengths and a
  // size), so the loop fails once the bytes run out.
  for (uint32_t i = 0; i < n; ++i) {
    AttributeEntry e;
    if (!Label(file) || !VmiImporter::ReadText(file, e.name) || !Label(file) || !file.U32(e.size)) return false;
    // Widened to 64 bits first, so a 32-bit size times the element count can't wrap and slip past
    // the check.
    const uint64_t bytes = uint64_t(e.size) * elements;
    if (bytes > file.Left()) return false;
    e.data = file.Here();
    file.Skip(size_t(bytes));
    out.push_back(e);
  }
  return true;
}

// A name may be given once per element kind, mesh attributes included.
bool NamesFree(const std::vector<AttributeEntry>& entries, const AttributeSet& set) {
  std::set<std::string> seen;
  for (const AttributeRecord& r : set) seen.insert(r.name);
  for (const AttributeEntry& e : entries)
    if (!e.name.empty() && !seen.insert(e.name).second) return false;
  return true;
}

template <class T>
void Store(VmiImporter::ElementKind kind, CMesh& m, const std::string& name, size_t s, const char* data) {
  switch (kind) {
    case VmiImporter::kVertex:
      NewVertexAttributeFromBytes<T>(m, name, s, data);
      break;
    case VmiImporter::kMesh:
      NewMeshAttributeFromBytes<T>(m, name, s, data);
      break;
    case VmiImporter::kFace: {
      AttributeHandle<T> h = NewFaceAttribute<T>(m, name);
      // The source advances by s and the target by sizeof(T), so elements are copied one at a
      // time. With s = 12 in a 16-byte holder, 12 bytes are copied and a slack of 4 is recorded.
      for (unsigned i = 0; i < m.face.size(); ++i) std::memcpy(&h[i], data + size_t(i) * s, s);
      if (s < sizeof(T)) detail::SetSlack(m.face_attr, h.storage, name, int32_t(sizeof(T) - s), 133);
      break;
    }
  }
}

using Storer = void (*)(VmiImporter::ElementKind, CMesh&, const std::string&, size_t, const char*);

// Links a size known at run time to a Store instance whose type is fixed at compile time.
struct Holder {
  size_t size;
  Storer store;
};

// Sizes 1 and 2 have holders of their own; the rest take the smallest
// holder of this ladder that has room.
const Holder kHolders[] = {
    {4, &Store<int>},
    {8, &Store<double>},
    {16, &Store<DummyType<16>>},
    {32, &Store<DummyType<32>>},
    {64, &Store<DummyType<64>>},
    {128, &Store<DummyType<128>>},
    {256, &Store<DummyType<256>>},
    {512, &Store<DummyType<512>>},
    {1024, &Store<DummyType<1024>>},
    {2048, &Store<DummyType<2048>>},
    {1048576, &Store<DummyType<1048576>>},
};

}  // namespace

bool VmiFile::Load(const char* filename) {
  std::ifstream in(filename, std::ios::binary);
  if (!in) return false;
  // Stream buffer iterators take the bytes unchanged, whitespace included. An empty file loads
  // successfully and fails at the first read instead.
  bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  pos_ = 0;
  return !in.bad();
}

// All or nothing: when too few bytes are left, the position stays where it was. Comparing with
// Left() avoids adding n to the position, which could overflow.
bool VmiFile::Read(void* out, size_t n) {
  if (n > Left()) return false;
  // With n of 0 the buffer may be empty and its pointer null, which memcpy must not be given.
  if (n > 0) std::memcpy(out, Here(), n);
  pos_ += n;
  return true;
}

bool VmiFile::U32(uint32_t& v) {
  unsigned char b[4];
  if (!Read(b, 4)) return false;
  v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

bool VmiFile::Skip(size_t n) {
  if (n > Left()) return false;
  pos_ += n;
  return true;
}

bool VmiImporter::ReadText(VmiFile& file, std::string& text) {
  uint32_t n = 0;
  if (!file.U32(n) || n > file.Left()) return false;
  const char* p = file.Here();
  // The text ends at the first zero byte, but the position moves by the full stored length: length
  // 8 holding "abc" and zeros yields "abc" and skips 8 bytes.
  text.assign(p, strnlen(p, n));
  return file.Skip(n);
}

bool VmiImporter::VertexOptionalMask(VmiFile& file, int& mask) { return OptionalMask(file, kVertexOptional, mask); }
bool VmiImporter::FaceOptionalMask(VmiFile& file, int& mask) { return OptionalMask(file, kFaceOptional, mask); }
int VmiImporter::VertexComponentBit(std::string name) { return BitOf(kVertexBits, name); }
int VmiImporter::FaceComponentBit(std::string name) { return BitOf(kFaceBits, name); }

bool VmiImporter::ReadHeader(VmiFile& file, std::vector<std::string>& vertexNames,
                             std::vector<std::string>& faceNames, int& vn, int& fn, float box[6], int& mask) {
  const float empty[6] = {1, 1, 1, -1, -1, -1};
  std::copy(empty, empty + 6, box);
  std::string end;
  // Evaluated left to right, this chain is the header's layout: the face part comes before the
  // vertex part. mask may already have gained bits when it returns false.
  return Label(file) && Names(file, faceNames, kFaceBits, std::size(kFaceBits), mask) &&
         FaceOptionalMask(file, mask) && Label(file) && Count(file, fn) && Label(file) &&
         Names(file, vertexNames, kVertexBits, std::size(kVertexBits), mask) && VertexOptionalMask(file, mask) &&
         Label(file) && Count(file, vn) && Label(file) && Get(file, box[0]) && Get(file, box[1]) &&
         Get(file, box[3]) && Get(file, box[4]) && ReadText(file, end) && end.find("end_header") != std::string::npos;
}

void VmiImporter::AddAttributeData(ElementKind kind, CMesh& m, const char* name, unsigned s, const void* data) {
  const char* bytes = static_cast<const char*>(data);
  if (s == 1) return Store<char>(kind, m, name, s, bytes);
  if (s == 2) return Store<short>(kind, m, name, s, bytes);
  // The ladder ascends, so the first fit is the smallest: 3 bytes go to the 4-byte holder, 12 to
  // the 16-byte one.
  for (const Holder& h : kHolders)
    if (s <= h.size) return h.store(kind, m, name, s, bytes);
}

int VmiImporter::Open(CMesh& m, const char* filename, int& mask, MeshLoadCallback) {
  VmiFile file;
  if (!file.Load(filename)) return E_GENERAL;
  std::vector<std::string> vertexNames, faceNames;
  int vn = 0, fn = 0;
  float box[6];
  if (!ReadHeader(file, vertexNames, faceNames, vn, fn, box, mask)) return E_GENERAL;
  m.bbox.min = Point3f(box[0], box[1], box[2]);
  m.bbox.max = Point3f(box[3], box[4], box[5]);
  std::vector<std::string> ours;
  CVertex::Name(ours);
  // Names must match in number and order too, since the record readers below assume one fixed
  // layout.
  if (vertexNames != ours) return E_VERTEX_SIGNATURE;
  ours.clear();
  CFace::Name(ours);
  if (faceNames != ours) return E_FACE_SIGNATURE;

  // Everything is read and checked before the mesh changes.
  uint32_t vertexBase = 0, faceBase = 0;
  Shot shot;
  int32_t liveVertices = 0, liveFaces = 0, mark = 0;
  float bbox[6];
  Color4b colour;
  // A base is stored only for a non-empty list; reading one for an empty list would shift
  // everything after it by four bytes.
  if ((vn > 0 && !file.U32(vertexBase)) || (fn > 0 && !file.U32(faceBase)) || !GetShot(file, shot) ||
      !Get(file, liveVertices) || !Get(file, liveFaces) || !Get(file, mark))
    return E_GENERAL;
  for (float& b : bbox)
    if (!Get(file, b)) return E_GENERAL;
  for (int k = 0; k < 4; ++k)
    if (!Get(file, colour[k])) return E_GENERAL;
  // Checked before the vectors are sized, so a false count can't cause a huge allocation. Three
  // vertices and one face need 3 * 32 + 64 = 160 bytes.
  if (uint64_t(vn) * 32 + uint64_t(fn) * 64 > file.Left()) return E_GENERAL;
  try {
    std::vector<CVertex> vert(static_cast<size_t>(vn));
    for (CVertex& v : vert)
      if (!GetVertex(file, v)) return E_GENERAL;
    std::vector<CFace> face(static_cast<size_t>(fn));
    std::vector<uint32_t> refs(static_cast<size_t>(fn) * 3);
    for (size_t i = 0; i < face.size(); ++i)
      if (!GetFace(file, face[i], &refs[i * 3])) return E_GENERAL;
    std::vector<AttributeEntry> blocks[3];
    if (!GetBlock(file, size_t(vn), blocks[kVertex]) || !GetBlock(file, size_t(fn), blocks[kFace]) ||
        !GetBlock(file, 1, blocks[kMesh]))
      return E_GENERAL;
    if (!NamesFree(blocks[kVertex], m.vert_attr) || !NamesFree(blocks[kFace], m.face_attr) ||
        !NamesFree(blocks[kMesh], m.mesh_attr))
      return E_GENERAL;
    // A reference that names no vertex of the file (a null corner
    // included) makes the file unusable.
    for (uint32_t r : refs) {
      // With a base of 1000, reference 1064 gives (1064 - 1000) / 32 = 2. Below the base the
      // unsigned subtraction wraps, which the next line's first test catches.
      const uint32_t index = (r - vertexBase) / 32;
      if (r < vertexBase || index >= uint32_t(vn)) return E_GENERAL;
    }

    m.shot = shot;
    m.mark = mark;
    m.bbox.min = Point3f(bbox[0], bbox[1], bbox[2]);
    m.bbox.max = Point3f(bbox[3], bbox[4], bbox[5]);
    m.color = colour;
    m.vert.swap(vert);
    m.face.swap(face);
    // Attributes the mesh already had are brought to the new element counts before the file's own
    // are added.
    for (const AttributeRecord& r : m.vert_attr) r.handle->Resize(vn);
    for (const AttributeRecord& r : m.face_attr) r.handle->Resize(fn);
    // Done after the swap, because the pointers must lead into the mesh's own vertex list.
    for (size_t i = 0; i < m.face.size(); ++i)
      for (int k = 0; k < 3; ++k) m.face[i].V(k) = &m.vert[(refs[i * 3 + size_t(k)] - vertexBase) / 32];
    // The stored counts are the writer's live counts; the records say the same.
    (void)liveVertices;
    (void)liveFaces;
    RecountLive(m);
    // Comes after the swap: the face branch of Store copies one value per element of m.face, and
    // GetBlock checked the data for exactly that many.
    for (int kind : {kVertex, kFace, kMesh})
      for (const AttributeEntry& e : blocks[kind])
        AddAttributeData(ElementKind(kind), m, e.name.c_str(), e.size, e.data);
  } catch (const std::bad_alloc&) {
    return E_GENERAL;
  }
  return E_NOERROR;
}

}  // namespace io
}  // namespace tri
}  // namespace qel
