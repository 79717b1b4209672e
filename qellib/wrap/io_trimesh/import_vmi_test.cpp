/*
 * Checks the VMI importer by composing binary images in memory, saving each to disk and opening it
 * into a CMesh. VmiWriter starts as a small sound image, one triangle on three vertices, whose
 * parts a test changes before str() turns them into bytes. The field order in str() has to follow
 * the order in which the importer reads, so the two change together. Sound images are compared
 * with the values the mesh then holds; damaged ones must return an error and leave vertices and
 * attributes as they were.
 */
#include <wrap/io_trimesh/import_vmi.h>
#include <wrap/io_trimesh/import_test_checks.h>
#include <wrap/ply/ply_test_files.h>

#include <qel/complex/allocate.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace tri {
namespace io {
namespace {

using ply::testing::Bytes;
using ply::testing::WriteFile;
using testing::Corners;
using testing::ExpectSoundMesh;
using testing::FaceCorners;

struct Attr {
  std::string name;
  uint32_t size;
  std::string data;
};

// A VMI image written field by field, with parts a test may change.
struct VmiWriter {
  // These names carry the mask bits 0x4, 0x2, 0x10 and 0x1, together 0x17; the face names below
  // give 0x1000, 0x80, 0x400 and 0x40, together 0x14C0. Order counts as well: swapping two names
  // is enough for a signature error.
  std::vector<std::string> vertexNames = {"Color4b", "BitFlags", "Normal3f", "Coord3f"};
  std::vector<std::string> faceNames = {"WedgeTexCoord2f", "BitFlags", "Normal3f", "VertexRef"};
  std::vector<std::string> vertexOptional = std::vector<std::string>(9, "none");
  std::vector<std::string> faceOptional = std::vector<std::string>(9, "none");
  std::string end = "end_header";
  int vertices = 3;
  // Byte offsets from base, not indices: a vertex record takes six floats, a four-byte integer and
  // four colour bytes, 32 in all, so 64 refers to vertex 2. Three entries make one face.
  std::vector<uint32_t> refs = {0, 32, 64};
  uint32_t base = 0x1000;
  std::vector<Attr> vertexAttrs, faceAttrs, meshAttrs;

  static void Text(Bytes& b, const std::string& s) {
    b.Put(uint32_t(s.size()));
    for (char c : s) b.Put(c);
  }
  static void Block(Bytes& b, const std::vector<Attr>& attrs) {
    Text(b, "block");
    b.Put(uint32_t(attrs.size()));
    for (const Attr& a : attrs) {
      Text(b, "name");
      Text(b, a.name);
      Text(b, "size");
      b.Put(a.size);
      for (char c : a.data) b.Put(c);
    }
  }
  std::string str() const {
    Bytes b;
    const uint32_t faces = uint32_t(refs.size() / 3);
    Text(b, "FACE_NAMES");
    b.Put(uint32_t(faceNames.size()));
    for (const std::string& s : faceNames) Text(b, s);
    for (const std::string& s : faceOptional) Text(b, s);
    Text(b, "FN");
    b.Put(faces);
    Text(b, "VERTEX_NAMES");
    b.Put(uint32_t(vertexNames.size()));
    for (const std::string& s : vertexNames) Text(b, s);
    for (const std::string& s : vertexOptional) Text(b, s);
    Text(b, "VN");
    b.Put(uint32_t(vertices));
    Text(b, "BOX");
    for (float v : {-1.f, -2.f, 3.f, 4.f}) b.Put(v);
    Text(b, end);
    if (vertices > 0) b.Put(base);
    if (faces > 0) b.Put(uint32_t(0x9000));
    // Shot: focal, viewport, pixel size, centre, distortion centre,
    // distortion, type, rotation, position.
    b.Put(35.f).Put(int32_t(640)).Put(int32_t(480));
    // Ten floats numbered 0 to 9 put 6 to 9 in the distortion terms, which is why the test expects
    // distortion[3] to be 9.
    for (int i = 0; i < 10; ++i) b.Put(float(i));
    b.Put(int32_t(1));
    for (int i = 0; i < 16; ++i) b.Put(float(i % 5 == 0));
    b.Put(7.f).Put(8.f).Put(9.f);
    b.Put(int32_t(vertices)).Put(int32_t(faces)).Put(int32_t(42));
    for (float v : {-1.f, -2.f, -3.f, 3.f, 4.f, 5.f}) b.Put(v);
    b.Put(uint8_t(1)).Put(uint8_t(2)).Put(uint8_t(3)).Put(uint8_t(4));
    for (int i = 0; i < vertices; ++i) {
      for (float v : {float(i), 0.f, 0.f, 0.f, 0.f, 1.f}) b.Put(v);
      b.Put(int32_t(0)).Put(uint8_t(10 * i)).Put(uint8_t(0)).Put(uint8_t(0)).Put(uint8_t(255));
    }
    for (uint32_t f = 0; f < faces; ++f) {
      // Corners are stored as the writer's addresses: 0x1000 + 32 = 0x1020 means vertex 1, and the
      // importer has to turn them back into references to its own vertices.
      for (int k = 0; k < 3; ++k) b.Put(base + refs[f * 3 + uint32_t(k)]);
      b.Put(0.f).Put(0.f).Put(1.f).Put(int32_t(2));
      for (int k = 0; k < 3; ++k) b.Put(float(k)).Put(0.5f).Put(int16_t(3)).Put(int16_t(0));
    }
    Block(b, vertexAttrs);
    Block(b, faceAttrs);
    Block(b, meshAttrs);
    return b.str();
  }
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Returns the importer's code for the caller to compare. The soundness check runs whatever that
// code is, so a failed load must leave a valid mesh too.
int Load(CMesh& m, const VmiWriter& w, int& mask) {
  const int r = VmiImporter::Open(m, WriteFile("m.vmi", w.str()).c_str(), mask, nullptr);
  ExpectSoundMesh(m);
  return r;
}

TEST(VmiImporter, LoadsAMeshImage) {
  VmiWriter w;
  w.vertexAttrs = {{"twelve", 12, Repeat("abcdefghijkl", 3)}};
  w.faceAttrs = {{"one", 1, "z"}};
  w.meshAttrs = {{"two", 2, "xy"}, {"three", 3, "pqr"}};
  w.vertexOptional[0] = "HAS_VERTEX_QUALITY_OCF";
  w.faceOptional[1] = "HAS_VERTEX_QUALITY_OCF";  // another group's name counts for nothing
  CMesh m;
  // Starts with a bit the file doesn't report, to show that Open adds bits to the caller's mask
  // and doesn't clear it.
  int mask = 0x80000;
  ASSERT_EQ(Load(m, w, mask), 0);
  EXPECT_EQ(mask, 0x80000 | 0x17 | 0x14C0 | 0x8);
  ASSERT_EQ(m.vert.size(), 3u);
  EXPECT_EQ(m.vert[2].P, Point3f(2, 0, 0));
  EXPECT_EQ(m.vert[1].C, Color4b(10, 0, 0, 255));
  EXPECT_EQ(FaceCorners(m), (std::vector<Corners>{{0, 1, 2}}));
  EXPECT_EQ(m.face[0].flags, 2);
  EXPECT_EQ(m.face[0].WT(2).u, 2);
  EXPECT_EQ(m.face[0].WT(1).n, 3);
  EXPECT_EQ(m.mark, 42);
  EXPECT_EQ(m.bbox.min, Point3f(-1, -2, -3));
  EXPECT_EQ(m.bbox.max, Point3f(3, 4, 5));
  EXPECT_EQ(m.color, Color4b(1, 2, 3, 4));
  EXPECT_EQ(m.shot.intrinsics.FocalMm, 35);
  EXPECT_EQ(m.shot.intrinsics.ViewportPx[1], 480);
  EXPECT_EQ(m.shot.intrinsics.distortion[3], 9);
  EXPECT_EQ(m.shot.intrinsics.cameraType, 1);
  EXPECT_EQ(m.shot.position, Point3f(7, 8, 9));

  struct Expect {
    const AttributeSet& set;
    const char* name;
    int size;
    int slack;
  };
  // Sizes 12 and 3 come back as 16 and 4 with slack 4 and 1, the unused bytes at the end of each
  // element; 1 and 2 fit exactly.
  for (const Expect& e : {Expect{m.vert_attr, "twelve", 16, 4}, Expect{m.face_attr, "one", 1, 0},
                          Expect{m.mesh_attr, "two", 2, 0}, Expect{m.mesh_attr, "three", 4, 1}}) {
    AttributeRecord key;
    key.name = e.name;
    auto it = e.set.find(key);
    ASSERT_NE(it, e.set.end()) << e.name;
    EXPECT_EQ(it->handle->SizeOf(), e.size) << e.name;
    EXPECT_EQ(it->slack, e.slack) << e.name;
  }
  AttributeRecord key;
  key.name = "twelve";
  SimpleTempDataBase* twelve = m.vert_attr.find(key)->handle;
  const char* v1 = static_cast<const char*>(twelve->At(1));
  EXPECT_EQ(std::string(v1, 12), "abcdefghijkl");
  EXPECT_EQ(std::string(v1 + 12, 4), std::string(4, '\0'));
}

TEST(VmiImporter, SignaturesAndTheHeaderBox) {
  CMesh m;
  int mask = 0;
  VmiWriter w;
  w.vertexNames.erase(w.vertexNames.begin());
  EXPECT_EQ(Load(m, w, mask), 1);
  // The header box has only x and y limits, so z shows 1 and -1, minimum above maximum. The
  // signature error comes after the box is stored and before any vertex is added.
  EXPECT_EQ(m.bbox.min, Point3f(-1, -2, 1));
  EXPECT_EQ(m.bbox.max, Point3f(3, 4, -1));
  EXPECT_TRUE(m.vert.empty());
  VmiWriter f;
  std::swap(f.faceNames[1], f.faceNames[2]);
  EXPECT_EQ(Load(m, f, mask), 2);
  EXPECT_EQ(VmiImporter::Open(m, "/nonexistent/m.vmi", mask, nullptr), 3);
}

TEST(VmiImporter, ComponentBits) {
  // A name that contains another, such as Color4b within WedgeColor4b, must still get its own bit;
  // an unlisted name gives 0.
  EXPECT_EQ(VmiImporter::VertexComponentBit("TexCoord2f"), 0x20);
  EXPECT_EQ(VmiImporter::VertexComponentBit("Coord3f"), 0x1);
  EXPECT_EQ(VmiImporter::VertexComponentBit("Mark"), 0);
  EXPECT_EQ(VmiImporter::FaceComponentBit("WedgeColor4b"), 0x800);
  EXPECT_EQ(VmiImporter::FaceComponentBit("Color4b"), 0x100);
}

TEST(VmiImporter, EmptyMeshAndOversizedAttributes) {
  VmiWriter w;
  w.vertices = 0;
  w.refs.clear();
  // No vertex to carry values: an element size above the largest holder is read past.
  w.vertexAttrs = {{"huge", 2000000, ""}};
  CMesh m;
  int mask = 0;
  ASSERT_EQ(Load(m, w, mask), 0);
  EXPECT_TRUE(m.vert.empty());
  EXPECT_TRUE(m.vert_attr.empty());
  EXPECT_EQ(m.mark, 42);
}

TEST(VmiImporter, BrokenFilesLeaveTheMeshAlone) {
  VmiWriter good;
  good.vertexAttrs = {{"a", 4, Repeat("abcd", 3)}};
  std::vector<VmiWriter> broken(5, good);
  // Same length as the real marker, so every later field stays in place and only the text is
  // wrong.
  broken[0].end = "end_hexder";
  broken[1].refs[2] = 96;  // past the last vertex
  // Adding base in str() wraps around to exactly 0, the null address.
  broken[2].refs[0] = uint32_t(-good.base);  // a null corner
  broken[3].vertexAttrs.push_back(good.vertexAttrs[0]);
  broken[4].vertices = 100000;  // more records than bytes
  std::vector<std::string> files;
  for (const VmiWriter& w : broken) files.push_back(w.str());
  const std::string whole = good.str();
  // Cuts begin at 0, the empty file, and stay below the full size, so each prefix lacks at least
  // one byte.
  for (size_t cut = 0; cut < whole.size(); cut += 7) files.push_back(whole.substr(0, cut));
  std::string longText = whole;
  longText[0] = '\x7f';  // the first label's length
  files.push_back(longText);
  // The sound image goes in front last, so index 0 is the one load expected to succeed.
  files.insert(files.begin(), whole);
  for (size_t i = 0; i < files.size(); ++i) {
    CMesh m;
    NewVertexAttribute<int>(m, "keep");
    int mask = 0;
    const int r = VmiImporter::Open(m, WriteFile("b.vmi", files[i]).c_str(), mask, nullptr);
    ExpectSoundMesh(m);
    if (i == 0) {
      // The sound file loads, and the mesh's own attribute follows its vertices.
      EXPECT_EQ(r, 0);
      EXPECT_EQ(m.vert_attr.size(), 2u);
      AttributeRecord keep;
      keep.name = "keep";
      EXPECT_NE(m.vert_attr.find(keep)->handle->At(2), nullptr);
      continue;
    }
    EXPECT_EQ(r, 3) << i;
    EXPECT_TRUE(m.vert.empty()) << i;
    EXPECT_EQ(m.vert_attr.size(), 1u) << i;
  }
}

}  // namespace
}  // namespace io
}  // namespace tri
}  // namespace qel
