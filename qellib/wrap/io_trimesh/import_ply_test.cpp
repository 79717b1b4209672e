/*
 * Checks the PLY importer by building small PLY texts or byte strings, writing them to a file,
 * loading it and comparing the resulting mesh, mask and status. Load does the writing and opening
 * and also runs a soundness check on the mesh, while Faces turns loaded triangles into plain
 * numbers that a table of cases can list. The pieces of a file must be joined in order: element
 * data follows in the order the header declares the elements, and property lines placed after
 * Vertices belong to the vertex element until another element or end_header begins.
 */
#include <wrap/io_trimesh/import_ply.h>
#include <wrap/io_trimesh/import_test_checks.h>
#include <wrap/ply/ply_test_files.h>

#include <qel/complex/allocate.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace qel {
namespace tri {
namespace io {
namespace {

using ply::testing::Bytes;
using testing::ExpectSoundMesh;
using ply::testing::WriteFile;

const std::string kAscii = "ply\nformat ascii 1.0\n";
// Bodies joined to this header must come from a default-constructed Bytes, whose byte order is
// little-endian.
const std::string kBinary = "ply\nformat binary_little_endian 1.0\n";

using Corners = std::array<int, 4>;  // three vertex numbers and the flags

// Walks m.face rather than counting with m.fn, so faces marked deleted are listed too. The flags
// come along as a fourth number, which lets one comparison cover both the corners and the
// inner-edge bits.
std::vector<Corners> Faces(const CMesh& m) {
  std::vector<Corners> out;
  for (const CFace& f : m.face) {
    Corners c{};
    // Corners are pointers into m.vert, so subtracting the start of the array gives the vertex
    // number. A null corner becomes -1, which no valid vertex has, and so shows up as a mismatch
    // instead of a crash.
    for (int k = 0; k < 3; ++k) c[size_t(k)] = f.V(k) ? int(f.V(k) - m.vert.data()) : -1;
    c[3] = f.flags;
    out.push_back(c);
  }
  return out;
}

// The soundness check runs whatever the status is, so a load that fails halfway must also leave a
// consistent mesh. Without a mask pointer the mask goes to a local and is dropped. The file name
// matters only to tests where the name itself is an input, such as texture names.
int Load(CMesh& m, const std::string& text, int* mask = nullptr, const std::string& name = "m.ply") {
  int local = 0;
  const int r = PlyImporter::Open(m, WriteFile(name, text).c_str(), mask ? *mask : local, nullptr);
  ExpectSoundMesh(m);
  return r;
}

// Bits for edge 0 (corner 0 to 1) and edge 2 (corner 2 to 0) of a triangle, set where that edge is
// a diagonal inside a larger polygon. Quad 0 1 2 3 gives 0 1 2 with kB20 and 0 2 3 with kB18, both
// naming the diagonal 0-2.
const int kB18 = InnerEdgeBit(0), kB20 = InnerEdgeBit(2);

// Five vertices with normals and colours, a triangle and a quad.
std::string SampleMesh(int format) {
  // The format number indexes this table directly, 1 to 3; slot 0 is only a filler.
  const std::string fmt[] = {"", "ascii", "binary_little_endian", "binary_big_endian"};
  std::string text = "ply\nformat " + fmt[format] + " 1.0\ncomment made here\nelement vertex 5\n"
                     "property float x\nproperty float y\nproperty float z\nproperty float nx\n"
                     "property float ny\nproperty float nz\nproperty uchar red\nproperty uchar green\n"
                     "property uchar blue\nelement face 2\nproperty list uchar int vertex_indices\nend_header\n";
  const std::vector<std::vector<int>> faces = {{0, 1, 2}, {1, 3, 4, 2}};
  // Only format 3 asks for swapped, big-endian values. In the ASCII case nothing is put here, so
  // appending b.str() at the end adds nothing.
  Bytes b(format == 3);
  for (int i = 0; i < 5; ++i) {
    // Halves and small whole numbers are exact as floats and survive the six decimals of
    // std::to_string, so the test can compare for equality in all three encodings.
    const float p[6] = {float(i), i * 0.5f, -float(i), 0, 0, 1};
    if (format == 1) {
      for (float v : p) text += std::to_string(v) + " ";
      text += std::to_string(10 * i) + " " + std::to_string(20 * i) + " " + std::to_string(30 * i) + "\n";
    } else {
      for (float v : p) b.Put(v);
      // Colours are single bytes, as the header declares them. The largest is 30 * 4 = 120, so
      // none wraps.
      b.Put(uint8_t(10 * i)).Put(uint8_t(20 * i)).Put(uint8_t(30 * i));
    }
  }
  for (const auto& f : faces) {
    if (format == 1) {
      text += std::to_string(f.size());
      for (int v : f) text += " " + std::to_string(v);
      text += "\n";
    } else {
      // The count is one byte and the indices four, matching "list uchar int"; other widths would
      // shift all that follows.
      b.Put(uint8_t(f.size()));
      for (int v : f) b.Put(int32_t(v));
    }
  }
  return text + b.str();
}

TEST(PlyImport, OneMeshLoadsAlikeInEveryEncoding) {
  for (int format : {1, 2, 3}) {
    CMesh m;
    // Starting from -1, with all bits set, proves that Open replaces the caller's mask rather than
    // adding bits to it.
    int mask = -1;
    ASSERT_EQ(Load(m, SampleMesh(format), &mask), 0) << format;
    EXPECT_EQ(mask, Mask::IOM_VERTEXNORMAL | Mask::IOM_VERTEXCOLOR | Mask::IOM_POLYGONAL);
    ASSERT_EQ(m.vn, 5);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(m.vert[size_t(i)].P, Point3f(float(i), i * 0.5f, -float(i)));
      EXPECT_EQ(m.vert[size_t(i)].N, Point3f(0, 0, 1));
      EXPECT_EQ(m.vert[size_t(i)].C, Color4b(10 * i, 20 * i, 30 * i, 255));
    }
    EXPECT_EQ(m.fn, 3);
    // The quad 1 3 4 2 is cut from its first corner into 1 3 4 and 1 4 2. The shared diagonal 4-1
    // is edge 2 of the first and edge 0 of the second, and the plain triangle carries no bit.
    EXPECT_EQ(Faces(m), (std::vector<Corners>{{0, 1, 2, 0}, {1, 3, 4, kB20}, {1, 4, 2, kB18}}));
    EXPECT_EQ(m.color, Color4b(128, 128, 128, 255));
  }
}

// Float and double may be mixed among the coordinates, but an int coordinate does not bind and the
// load ends with E_NO_VERTEX. Positions alone set no mask bit.
TEST(PlyImport, PositionTypes) {
  const std::string body = "element vertex 1\nproperty float x\nproperty float y\nproperty double z\nend_header\n"
                           "1 2 3\n";
  CMesh m;
  int mask = 0;
  EXPECT_EQ(Load(m, kAscii + body, &mask), 0);
  EXPECT_EQ(m.vert[0].P, Point3f(1, 2, 3));
  EXPECT_EQ(mask, 0);

  CMesh n;
  // The mesh starts with one vertex so that an early failure which cleared it would be noticed. vn
  // is set by hand because it must agree with the number of vertices not deleted.
  n.vert.resize(1);
  n.vn = 1;
  const std::string intZ = "element vertex 1\nproperty float x\nproperty float y\nproperty int z\nend_header\n1 2 3\n";
  EXPECT_EQ(Load(n, kAscii + intZ), PlyImporter::E_NO_VERTEX);
  EXPECT_STREQ(PlyImporter::ErrorText(14), "No vertex field found");
  EXPECT_EQ(n.vert.size(), 1u);  // errors before loading leave the mesh alone
}

// Leaves the vertex element open so that callers can add properties to it. The count is only
// printed, which lets tests declare 2000000000 or -1 vertices without supplying them.
std::string Vertices(int n) {
  std::string t = "element vertex " + std::to_string(n) + "\nproperty float x\nproperty float y\nproperty float z\n";
  return t;
}

// Writes three values a line, so it fits only a vertex element with no added properties. The
// points lie on one line, which is enough where only indices are compared.
std::string AsciiVertices(int n) {
  std::string t;
  for (int i = 0; i < n; ++i) t += std::to_string(i) + " 0 0\n";
  return t;
}

// Normals bind only when all three components share a type, so float, double, float leaves them at
// zero with no mask bit. Colour is looser: red and blue without green still count, and green reads
// 0. A float red does not bind as colour, leaving intensity to supply it: 0.5 * 255 = 127.5, cut
// to 127.
TEST(PlyImport, BindingAlternatives) {
  struct Case {
    std::string props;
    std::string values;
    int mask;
    Point3f normal;
    Color4b colour;
  } cases[] = {
      {"property double nx\nproperty double ny\nproperty double nz\n", "0.5 0.25 2", Mask::IOM_VERTEXNORMAL,
       Point3f(0.5f, 0.25f, 2), Color4b(255, 255, 255, 255)},
      {"property float nx\nproperty double ny\nproperty float nz\n", "0.5 0.25 2", 0, Point3f(0, 0, 0),
       Color4b(255, 255, 255, 255)},
      {"property uchar diffuse_red\nproperty uchar diffuse_green\nproperty uchar diffuse_blue\n", "1 2 3",
       Mask::IOM_VERTEXCOLOR, Point3f(0, 0, 0), Color4b(1, 2, 3, 255)},
      {"property uchar red\nproperty uchar blue\n", "7 8", Mask::IOM_VERTEXCOLOR, Point3f(0, 0, 0),
       Color4b(7, 0, 8, 255)},
      {"property float red\nproperty float intensity\n", "7 0.5", Mask::IOM_VERTEXCOLOR, Point3f(0, 0, 0),
       Color4b(127, 127, 127, 255)},
      {"property int red\nproperty short flags\n", "7 1", 0, Point3f(0, 0, 0), Color4b(255, 255, 255, 255)},
  };
  for (const Case& c : cases) {
    CMesh m;
    int mask = 0;
    // The coordinates are doubles here, so the cases also cover double positions next to each set
    // of other properties.
    ASSERT_EQ(Load(m, kAscii + "element vertex 1\nproperty double x\nproperty double y\nproperty double z\n" +
                          c.props + "end_header\n1 2 3 " + c.values + "\n",
                   &mask),
              0)
        << c.props;
    EXPECT_EQ(mask, c.mask) << c.props;
    EXPECT_EQ(m.vert[0].P, Point3f(1, 2, 3));
    EXPECT_EQ(m.vert[0].N, c.normal) << c.props;
    EXPECT_EQ(m.vert[0].C, c.colour) << c.props;
    EXPECT_EQ(m.vn, 1);
  }
}

// A polygon of n corners gives n - 2 triangles around its first corner. Edge 0 is marked on all
// but the first and edge 2 on all but the last, so the middle triangle of a pentagon has both
// bits. Fewer than three corners is a bad index error. Triangles finished before an error stay: 0
// 1 2 5 with five vertices keeps 0 1 2 and fails on 5.
TEST(PlyImport, PolygonsBecomeFans) {
  struct Case {
    std::string faces;
    int result;
    std::vector<Corners> expected;
  } cases[] = {
      {"4 0 1 2 3\n", 0, {{0, 1, 2, kB20}, {0, 2, 3, kB18}}},
      {"5 0 1 2 3 4\n", 0, {{0, 1, 2, kB20}, {0, 2, 3, kB18 | kB20}, {0, 3, 4, kB18}}},
      {"3 0 1 2\n4 0 1 2 3\n3 2 3 4\n", 0, {{0, 1, 2, 0}, {0, 1, 2, kB20}, {0, 2, 3, kB18}, {2, 3, 4, 0}}},
      {"4 0 1 2 5\n", PlyImporter::E_BAD_VERT_INDEX, {{0, 1, 2, kB20}}},
      {"3 0 1 2\n4 0 1 2 5\n", PlyImporter::E_BAD_VERT_INDEX, {{0, 1, 2, 0}, {0, 1, 2, kB20}}},
      {"3 0 1 2\n3 0 -1 2\n", PlyImporter::E_BAD_VERT_INDEX, {{0, 1, 2, 0}}},
      {"2 0 1\n", PlyImporter::E_BAD_VERT_INDEX, {}},
      {"0\n", PlyImporter::E_BAD_VERT_INDEX, {}},
      {"3 0 1 2\n3 0 1\n", PlyImporter::E_SHORTFILE, {{0, 1, 2, 0}}},
  };
  for (const Case& c : cases) {
    // Each face takes one line, so counting line ends gives the number for the header.
    const int n = int(std::count(c.faces.begin(), c.faces.end(), '\n'));
    CMesh m;
    int mask = 0;
    EXPECT_EQ(Load(m, kAscii + Vertices(5) + "element face " + std::to_string(n) +
                          "\nproperty list uchar int vertex_indices\nend_header\n" + AsciiVertices(5) + c.faces,
                   &mask),
              c.result)
        << c.faces;
    EXPECT_EQ(Faces(m), c.expected) << c.faces;
    // The vertices come before the faces in the file and remain loaded when a face fails.
    EXPECT_EQ(m.vn, 5);
  }
}

// A count of 300 does not fit in one byte: cut to its low byte it would be 44 and give 42
// triangles instead of 298. The last triangle, 0 298 299, shows that the whole list was used.
TEST(PlyImport, LongPolygonCountIsKeptWhole) {
  const int s = 300;
  Bytes b;
  for (int i = 0; i < s; ++i) b.Put(float(i)).Put(0.f).Put(0.f);
  b.Put(int32_t(s));
  for (int i = 0; i < s; ++i) b.Put(int32_t(i));
  CMesh m;
  ASSERT_EQ(Load(m, kBinary + Vertices(s) + "element face 1\nproperty list int int vertex_indices\nend_header\n" +
                        b.str()),
            0);
  EXPECT_EQ(m.fn, s - 2);
  EXPECT_EQ(Faces(m).back(), (Corners{0, s - 2, s - 1, kB18}));
}

// A declared count or list length is no proof that the data exists or fits, so each case must end
// with an error instead of a huge allocation, a very long loop or a write past a record. Lists
// longer than their record array give the same status as a file that ends early. Per-corner
// texture coordinates or colours are accepted on triangles only, as a fan has no way to share them
// out here.
TEST(PlyImport, CraftedListsAndCountsFail) {
  struct Case {
    const char* what;
    std::string text;
    int result;
  } cases[] = {
      {"face list longer than 512", [] {
         Bytes b;
         for (int i = 0; i < 3; ++i) b.Put(0.f).Put(0.f).Put(0.f);
         // One more than PlyFaceRecord::v can hold. The values really follow, so the failure comes
         // from the length and not from missing bytes.
         b.Put(int32_t(513));
         // The remainder keeps each index within the three vertices, which rules out a bad index
         // as the cause.
         for (int i = 0; i < 513; ++i) b.Put(int32_t(i % 3));
         return kBinary + Vertices(3) + "element face 1\nproperty list int int vertex_indices\nend_header\n" + b.str();
       }(),
       PlyImporter::E_SHORTFILE},
      {"texcoord longer than 32", kAscii + Vertices(3) +
           "element face 1\nproperty list uchar int vertex_indices\nproperty list uchar float texcoord\nend_header\n" +
           AsciiVertices(3) + "3 0 1 2 33" + [] {
             std::string v;
             // Supplies 33 values, one more than the 32 floats of PlyFaceRecord::texcoord,
             // matching the count written before them.
             for (int i = 0; i < 33; ++i) v += " 1";
             return v;
           }() + "\n",
       PlyImporter::E_SHORTFILE},
      {"huge vertex count", kBinary + Vertices(2000000000) + "end_header\n" + std::string(24, '\0'),
       PlyImporter::E_SHORTFILE},
      {"huge face count", kAscii + Vertices(3) + "element face 2000000000\nproperty list uchar int vertex_indices\n"
           "end_header\n" + AsciiVertices(3) + "3 0 1 2\n",
       PlyImporter::E_SHORTFILE},
      {"negative count", kAscii + Vertices(-1) + "end_header\n", ply::E_SYNTAX},
      // Text that is no number is read past without moving on.
      {"huge count of an element read past", kAscii + Vertices(1) + "element junk 2000000000\nproperty int a\n"
           "end_header\n0 0 0\nxyz\n",
       PlyImporter::E_SHORTFILE},
      {"huge camera count", kAscii + Vertices(1) + "element camera 2000000000\nproperty int a\n"
           "end_header\n0 0 0\nxyz\n",
       PlyImporter::E_SHORTFILE},
      {"huge strip count", kAscii + Vertices(1) + "element tristrips 2000000000\nproperty int a\n"
           "end_header\n0 0 0\nxyz\n",
       PlyImporter::E_SHORTFILE},
      {"truncated vertices", kBinary + Vertices(3) + "end_header\n" + std::string(30, '\0'), PlyImporter::E_SHORTFILE},
      {"texture coordinates on a quad", kAscii + Vertices(4) +
           "element face 1\nproperty list uchar int vertex_indices\nproperty list uchar float texcoord\nend_header\n" +
           AsciiVertices(4) + "4 0 1 2 3 8 0 0 0 0 0 0 0 0\n",
       PlyImporter::E_NO_3VERTINFACE},
      {"corner colours on a quad", kAscii + Vertices(4) +
           "element face 1\nproperty list uchar int vertex_indices\nproperty list uchar float color\nend_header\n" +
           AsciiVertices(4) + "4 0 1 2 3 0\n",
       PlyImporter::E_NO_3VERTINFACE},
  };
  for (const Case& c : cases) {
    CMesh m;
    EXPECT_EQ(Load(m, c.text), c.result) << c.what;
  }
}

// Binary bodies are used because ASCII numbers look the same in any type, whereas a wrong width in
// binary would misread the bytes.
TEST(PlyImport, FaceListAlternatives) {
  struct Case {
    std::string decl;
    std::string body;  // binary bytes of one face (0, 1, 2)
  } cases[] = {
      {"list int int vertex_indices", Bytes().Put(int32_t(3)).Put(0).Put(1).Put(2).str()},
      {"list uchar int vertex_index", Bytes().Put(uint8_t(3)).Put(0).Put(1).Put(2).str()},
      {"list int int vertex_index", Bytes().Put(int32_t(3)).Put(0).Put(1).Put(2).str()},
      {"list char uint vertex_indices", Bytes().Put(int8_t(3)).Put(0u).Put(1u).Put(2u).str()},
      {"list int short vertex_indices", Bytes().Put(int32_t(3)).Put(int16_t(0)).Put(int16_t(1)).Put(int16_t(2)).str()},
      {"list uchar char vertex_indices", Bytes().Put(uint8_t(3)).Put(int8_t(0)).Put(int8_t(1)).Put(int8_t(2)).str()},
  };
  for (const Case& c : cases) {
    Bytes v;
    for (int i = 0; i < 3; ++i) v.Put(float(i)).Put(0.f).Put(0.f);
    CMesh m;
    int mask = 0;
    // The face is written twice: the second copy comes out right only if the first consumed
    // exactly its own bytes.
    ASSERT_EQ(Load(m, kBinary + Vertices(3) + "element face 2\nproperty " + c.decl + "\nend_header\n" + v.str() +
                          c.body + c.body,
                   &mask),
              0)
        << c.decl;
    EXPECT_EQ(Faces(m), (std::vector<Corners>{{0, 1, 2, 0}, {0, 1, 2, 0}})) << c.decl;
  }
  // No face list in any form: the vertices load and the status says so.
  CMesh m;
  // The PlyLoadInfo form is needed here because the return value is 0 while pi.status holds
  // E_NO_FACE. A caller that looks only at the return value does not learn that faces were absent.
  PlyLoadInfo pi;
  ASSERT_EQ(PlyImporter::Open(m, WriteFile("v.ply", kAscii + Vertices(2) + "end_header\n1 2 3\n4 5 6\n").c_str(), pi), 0);
  EXPECT_EQ(pi.status, PlyImporter::E_NO_FACE);
  EXPECT_EQ(m.vn, 2);
  // The header is handed back word for word, up to and including the end_header line.
  EXPECT_EQ(pi.header, kAscii + Vertices(2) + "end_header\n");
}

// Each new index makes a triangle with the two before it, and every second one swaps its first two
// corners to keep the same facing: 0 1 2 3 gives 0 1 2 and 2 1 3. An index of -1 ends a strip, so
// no triangle spans it. A strip of two is valid and empty. A bad index keeps the earlier
// triangles, but a list cut short yields none, as it is read whole before triangles are made.
TEST(PlyImport, TriangleStrips) {
  struct Case {
    std::string strip;
    int result;
    std::vector<Corners> expected;
  } cases[] = {
      {"4 0 1 2 3", 0, {{0, 1, 2, 0}, {2, 1, 3, 0}}},
      {"7 0 1 2 -1 3 4 5", 0, {{0, 1, 2, 0}, {3, 4, 5, 0}}},
      {"8 0 1 2 -1 3 4 5 1", 0, {{0, 1, 2, 0}, {3, 4, 5, 0}, {5, 4, 1, 0}}},
      {"2 0 1", 0, {}},
      {"4 0 1 2 6", PlyImporter::E_BAD_VERT_INDEX, {{0, 1, 2, 0}}},
      {"5 0 1 2 3", PlyImporter::E_SHORTFILE, {}},
  };
  for (const Case& c : cases) {
    CMesh m;
    EXPECT_EQ(Load(m, kAscii + Vertices(6) + "element tristrips 1\nproperty list int int vertex_indices\nend_header\n" +
                          AsciiVertices(6) + c.strip + "\n"),
              c.result)
        << c.strip;
    EXPECT_EQ(Faces(m), c.expected) << c.strip;
  }
}

// The grid is read for cols * rows cells whatever the element's count says.
std::string Grid(int cols, int rows, const std::string& cells, int nv = 4) {
  // The product is taken in 64 bits because 100000 * 100000 overflows an int. Above 1000 cells the
  // element declares just one instance, so the large size reaches the importer only through the
  // comments.
  const int64_t count = int64_t(cols) * rows > 1000 ? 1 : int64_t(cols) * rows;
  return kAscii + "comment num_cols " + std::to_string(cols) + "\ncomment num_rows " + std::to_string(rows) + "\n" +
         Vertices(nv) + "element range_grid " + std::to_string(count) +
         "\nproperty list uchar int vertex_indices\nend_header\n" + AsciiVertices(nv) + cells;
}

// With four filled cells a square becomes 3 2 0 and 0 1 3, each marking the shared diagonal 0-3 as
// its edge 2. One hole leaves a single unmarked triangle. When a cell lists several points the
// first is used: "2 0 3" acts as 0. Six points exceed the five a cell record holds. Sizes of -2 by
// -2 are refused although their product matches the four vertices, and a grid of no cells loads as
// empty.
TEST(PlyImport, RangeGrids) {
  struct Case {
    std::string text;
    int result;
    std::vector<Corners> expected;
  } cases[] = {
      {Grid(2, 2, "1 0\n1 1\n1 2\n1 3\n"), 0, {{3, 2, 0, kB20}, {0, 1, 3, kB20}}},
      {Grid(2, 2, "1 0\n1 1\n1 2\n0\n"), 0, {{2, 0, 1, 0}}},
      {Grid(2, 2, "1 0\n1 1\n1 2\n1 9\n"), 0, {{2, 0, 1, 0}}},   // names no vertex: a hole
      {Grid(2, 2, "1 0\n1 1\n1 2\n1 -7\n"), 0, {{2, 0, 1, 0}}},
      {Grid(2, 2, "2 0 3\n1 1\n1 2\n1 3\n"), 0, {{3, 2, 0, kB20}, {0, 1, 3, kB20}}},
      {Grid(2, 2, "6 0 1 2 3 0 1\n1 1\n1 2\n1 3\n"), PlyImporter::E_SHORTFILE, {}},
      {Grid(1, 3, "1 0\n1 1\n1 2\n"), PlyImporter::E_BAD_VERT_INDEX, {}},  // four vertices, three cells
      {Grid(2, 2, "1 0\n1 1\n"), PlyImporter::E_SHORTFILE, {}},
      {Grid(100000, 100000, "1 0\n"), PlyImporter::E_SHORTFILE, {}},
      {Grid(-2, -2, "1 0\n1 1\n1 2\n1 3\n"), PlyImporter::E_BAD_VERT_INDEX, {}},
      {Grid(0, 0, "", 0), 0, {}},
  };
  for (const Case& c : cases) {
    CMesh m;
    EXPECT_EQ(Load(m, c.text), c.result) << c.text;
    EXPECT_EQ(Faces(m), c.expected) << c.text;
  }
}

// The mesh keeps only a number of edges, en, and each edge is checked against the vertex count
// before it is counted.
TEST(PlyImport, EdgesAreCountedAndChecked) {
  const std::string both = "element edge 2\nproperty int vertex1\nproperty int vertex2\nend_header\n";
  CMesh m;
  int mask = 0;
  EXPECT_EQ(Load(m, kAscii + Vertices(3) + both + AsciiVertices(3) + "0 1\n1 2\n", &mask), 0);
  EXPECT_EQ(mask, Mask::IOM_EDGEINDEX);
  EXPECT_EQ(m.en, 2);
  EXPECT_EQ(Load(m, kAscii + Vertices(3) + both + AsciiVertices(3) + "0 1\n1 3\n"), PlyImporter::E_BAD_VERT_INDEX_EDGE);
  // Edge 0 1 was counted before 1 3 named a fourth vertex among three.
  EXPECT_EQ(m.en, 1);
  // Without both numbers the element is read past.
  EXPECT_EQ(Load(m, kAscii + Vertices(3) + "element edge 2\nproperty int vertex1\nproperty float w\n"
                        "element face 1\nproperty list uchar int vertex_indices\nend_header\n" +
                        AsciiVertices(3) + "7 1.5\n8 2.5\n3 0 1 2\n",
                 &mask),
            0);
  // The mask and mesh still hold results of earlier loads, so these checks also show that both are
  // reset.
  EXPECT_EQ(mask & Mask::IOM_EDGEINDEX, 0);
  EXPECT_EQ(m.en, 0);
  // The face lies behind two unused edge rows, so it is found only if those rows are skipped by
  // their declared properties.
  EXPECT_EQ(m.fn, 1);
}

// Intensity wins over red when both are present, since the red value 9 never appears in the
// colours.
TEST(PlyImport, ColoursFlagsAndWedges) {
  CMesh m;
  int mask = 0;
  ASSERT_EQ(Load(m, kAscii + Vertices(3) + "property float intensity\nproperty uchar red\nproperty int flags\n"
                        "element face 1\nproperty list uchar int vertex_indices\nproperty int flags\n"
                        "property list uchar float texcoord\nproperty int texnumber\nend_header\n"
                        "0 0 0 0.5 9 0\n1 0 0 0.5 9 1\n2 0 0 2.0 9 0\n3 0 1 2 5 6 0 1 2 3 4 5 70000\n",
                 &mask),
            0);
  EXPECT_EQ(mask, Mask::IOM_VERTEXCOLOR | Mask::IOM_VERTEXFLAGS | Mask::IOM_FACEFLAGS | Mask::IOM_WEDGETEXCOORD |
                      Mask::IOM_WEDGETEXINDEX);
  EXPECT_EQ(m.vert[0].C, Color4b(127, 127, 127, 255));
  // 2.0 * 255 is 510, of which the low byte, 510 - 256 = 254, is kept; the value is not held at
  // 255.
  EXPECT_EQ(m.vert[2].C, Color4b(254, 254, 254, 255));
  EXPECT_EQ(m.vn, 2);  // the vertex with flags 1 is deleted
  // Flag value 5 includes bit 1, the deleted mark, so the face is stored with all its data yet not
  // counted in fn.
  EXPECT_EQ(m.face[0].flags, 5);
  EXPECT_EQ(m.fn, 0);  // so is the face
  // The six values are taken in pairs, one pair a corner: (0, 1), (2, 3), (4, 5).
  EXPECT_EQ(m.face[0].WT(1).u, 2);
  EXPECT_EQ(m.face[0].WT(2).v, 5);
  EXPECT_EQ(m.face[0].WT(2).u, 4);
  // The texture number is stored in 16 bits, so 70000 becomes 70000 - 65536 = 4464.
  EXPECT_EQ(m.face[0].WT(0).n, int16_t(70000));

  // Undeclared channels and missing coordinates read 0 in every instance.
  ASSERT_EQ(Load(m, kAscii + Vertices(3) + "property uchar red\nelement face 2\nproperty list uchar int vertex_indices\n"
                        "property list uchar float texcoord\nend_header\n"
                        "0 0 0 9\n1 0 0 9\n2 0 0 9\n3 0 1 2 6 1 1 1 1 1 1\n3 0 1 2 2 7 7\n",
                 &mask),
            0);
  EXPECT_EQ(m.vert[1].C, Color4b(9, 0, 0, 255));
  EXPECT_EQ(m.face[1].WT(0).v, 7);
  // The previous face filled all six coordinates with 1, so a value left over in the reused record
  // would show here as 1 and not 0.
  EXPECT_EQ(m.face[1].WT(1).u, 0);
  EXPECT_EQ(m.face[1].WT(2).v, 0);
}

TEST(PlyImport, CameraElement) {
  std::string props, values;
  const char* names[] = {"view_px", "view_py", "view_pz", "x_axisx", "x_axisy", "x_axisz", "y_axisx", "y_axisy",
                         "y_axisz", "z_axisx", "z_axisy", "z_axisz", "focal",   "scalex",  "scaley",  "centerx",
                         "centery", "viewportx", "viewporty", "k1",    "k2",      "k3",      "k4"};
  // Property i has the value i + 1, so each number is unique and a swapped binding is caught. The
  // two viewport sizes are the only int properties.
  for (int i = 0; i < 23; ++i) {
    props += std::string("property ") + (i == 17 || i == 18 ? "int " : "float ") + names[i] + "\n";
    values += std::to_string(i + 1) + " ";
  }
  CMesh m;
  int mask = 0;
  // The camera is declared before the vertices, so its row also comes first in the body.
  ASSERT_EQ(Load(m, kAscii + "element camera 1\n" + props + Vertices(1) + "end_header\n" + values + "\n0 0 0\n", &mask), 0);
  EXPECT_EQ(mask, Mask::IOM_CAMERA);
  const Shot& s = m.shot;
  EXPECT_EQ(s.position, Point3f(1, 2, 3));
  // The axis values 4 to 12 fill the upper 3 by 3 part row by row: x axis in row 0, y in row 1, z
  // in row 2. The fourth column and row are those of a plain rotation matrix.
  EXPECT_EQ(s.rotation.ElementAt(0, 0), 4);
  EXPECT_EQ(s.rotation.ElementAt(1, 2), 9);
  EXPECT_EQ(s.rotation.ElementAt(2, 1), 11);
  EXPECT_EQ(s.rotation.ElementAt(0, 3), 0);
  EXPECT_EQ(s.rotation.ElementAt(3, 3), 1);
  EXPECT_EQ(s.intrinsics.FocalMm, 13);
  EXPECT_EQ(s.intrinsics.PixelSizeMm[1], 15);
  EXPECT_EQ(s.intrinsics.CenterPx[0], 16);
  EXPECT_EQ(s.intrinsics.ViewportPx[0], 18);
  EXPECT_EQ(s.intrinsics.ViewportPx[1], 19);
  EXPECT_EQ(s.intrinsics.distortion[3], 23);

  // Bindings stop at the first property a camera lacks: no mask bit, and
  // everything not bound reads 0.
  CMesh n;
  ASSERT_EQ(Load(n, kAscii + "element camera 1\nproperty float view_px\nproperty float view_py\n"
                        "property float focal\n" + Vertices(1) + "end_header\n1 2 35\n0 0 0\n",
                 &mask),
            0);
  EXPECT_EQ(mask & Mask::IOM_CAMERA, 0);
  EXPECT_EQ(n.shot.position, Point3f(1, 2, 0));
  // The file does give focal as 35, but view_pz comes earlier in the binding order and is missing,
  // so focal is never bound.
  EXPECT_EQ(n.shot.intrinsics.FocalMm, 0);
  EXPECT_EQ(n.shot.intrinsics.ViewportPx[0], 0);
}

TEST(PlyImport, TextureNames) {
  CMesh m;
  // An old name is put in first to show that loading replaces the list instead of adding to it.
  m.textures.push_back("old.png");
  ASSERT_EQ(Load(m, kAscii + "comment TextureFile <this>.png\ncomment TextureFile tex ture_<THIS>.jpg\r\n"
                        "comment TextureFilex\ncomment texturefile no.png\n" + Vertices(0) + "end_header\n",
                 nullptr, "Bunny.PLY"),
            0);
  // Blanks inside a name and the carriage return are dropped, the base name keeps its capitals,
  // and the keyword must match in case, so the texturefile comment adds nothing. TextureFilex
  // still counts as an entry, with an empty name.
  EXPECT_EQ(m.textures, (std::vector<std::string>{"Bunny.png", "texture_Bunny.jpg", ""}));
  EXPECT_TRUE(m.normal_maps.empty());

  EXPECT_EQ(ExpandTextureName("<this>.png", "/data/scans/model.ply"), "model.png");
  // Either kind of slash ends the folder part, and only the last ".ply" is cut, so "a.b" keeps its
  // dot. A file called just "ply" has no such ending and stays whole.
  EXPECT_EQ(ExpandTextureName("<tHiS>_<this>", "C:\\scans\\a.b.Ply"), "a.b_a.b");
  EXPECT_EQ(ExpandTextureName("<this>", "ply"), "ply");
  EXPECT_EQ(ExpandTextureName("<that>.png", "x.ply"), "<that>.png");
  // The result must grow with its input; a name of 400 characters may not be cut short.
  const std::string longName(400, 'n');
  EXPECT_EQ(ExpandTextureName(longName + "<this>", "x.ply"), longName + "x");
}

// Other tests compare masks by name and would still pass if the constants were renumbered, so a
// few are fixed to literal values here.
TEST(PlyImport, MaskValues) {
  EXPECT_EQ(Mask::IOM_VERTEXCOORD | Mask::IOM_FACEINDEX, 65);
  EXPECT_EQ(Mask::IOM_CAMERA, 0x8000);
  EXPECT_EQ(Mask::IOM_EDGEINDEX, 0x80000);
}

// Reader codes and importer codes share one table of texts. Code 13 has an empty text, while -1
// and 22 lie outside the known range and give "Unknown error" rather than reading past the table.
TEST(PlyImport, ErrorTexts) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {{0, "No errors"},       {1, "Can't open file"},    {7, "Bad type name"},
               {12, "Bad cast"},       {13, ""},                  {15, "No face field found"},
               {16, "Unespected eof"}, {17, "Face with more than 3 vertices"},
               {18, "Bad vertex index in face"}, {21, "Bad vertex index in edge"},
               {22, "Unknown error"},  {-1, "Unknown error"}};
  for (const Case& c : cases) EXPECT_STREQ(PlyImporter::ErrorText(c.code), c.text) << c.code;
}

TEST(PlyImport, ReaderErrorsComeBackAsStatus) {
  CMesh m;
  EXPECT_EQ(Load(m, "PLY\n"), ply::E_NOTHEADER);
  EXPECT_EQ(Load(m, kAscii + "element vertex 1\nproperty flt x\nend_header\n"), ply::E_BADTYPENAME);
  int mask = 0;
  // Opened directly because Load would first create the file.
  EXPECT_EQ(PlyImporter::Open(m, (ply::testing::TempFolder() + "/none.ply").c_str(), mask), ply::E_CANTOPEN);
}

TEST(PlyImport, UserDataBindings) {
  // "quality" copied into the first normal component; too much user data fails.
  ply::PlyFieldBinding q{"vertex", "quality", ply::T_FLOAT, ply::T_FLOAT, int32_t(offsetof(CVertex, N)), 0, 0, 0, 0,
                         0, 0, 0};
  PlyLoadInfo pi;
  pi.vertexDataCount = 1;
  pi.vertexData = &q;
  CMesh m;
  const std::string text = kAscii + Vertices(1) + "property float quality\nend_header\n1 2 3 0.75\n";
  ASSERT_EQ(PlyImporter::Open(m, WriteFile("q.ply", text).c_str(), pi), 0);
  EXPECT_EQ(m.vert[0].N[0], 0.75f);

  // 65 floats need 260 bytes, four more than the 256 of PlyVertexRecord::data; 64 would just fit.
  std::vector<ply::PlyFieldBinding> many(65, q);
  pi = PlyLoadInfo();
  pi.vertexDataCount = int(many.size());
  pi.vertexData = many.data();
  EXPECT_EQ(PlyImporter::Open(m, WriteFile("q.ply", text).c_str(), pi), ply::E_BADTYPE);
  // A four-byte float starting two bytes before the end of CVertex would write past it, so the
  // binding is refused.
  q.memOffset = int32_t(sizeof(CVertex)) - 2;
  pi = PlyLoadInfo();
  pi.vertexDataCount = 1;
  pi.vertexData = &q;
  EXPECT_EQ(PlyImporter::Open(m, WriteFile("q.ply", text).c_str(), pi), ply::E_BADTYPE);
}

// The callback receives only a percentage and a phase name, so the calls have to be collected in a
// variable outside it. The test clears it before loading.
std::vector<std::pair<int, std::string>> progressCalls;

bool RecordProgress(int percent, const char* phase) {
  progressCalls.emplace_back(percent, phase);
  return true;
}

// Vertices 0, 1000 and 2000 of 2500 report progress. Vertex loading covers the first half of the
// scale: 1000 * 50 / 2500 = 20 and 2000 * 50 / 2500 = 40.
TEST(PlyImport, ProgressEveryThousandth) {
  progressCalls.clear();
  Bytes b;
  for (int i = 0; i < 2500; ++i) b.Put(float(i)).Put(0.f).Put(0.f);
  CMesh m;
  int mask = 0;
  ASSERT_EQ(PlyImporter::Open(m, WriteFile("p.ply", kBinary + Vertices(2500) + "end_header\n" + b.str()).c_str(), mask,
                              RecordProgress),
            0);
  EXPECT_EQ(progressCalls, (std::vector<std::pair<int, std::string>>{
                               {0, "Vertex Loading"}, {20, "Vertex Loading"}, {40, "Vertex Loading"}}));
}

// The second file has no faces at all, so the three from the first load must be removed by the
// loader itself and not merely overwritten.
TEST(PlyImport, LoadingAgainReplacesTheMesh) {
  CMesh m;
  ASSERT_EQ(Load(m, SampleMesh(2)), 0);
  ASSERT_EQ(Load(m, kAscii + Vertices(1) + "end_header\n7 8 9\n"), 0);
  EXPECT_EQ(m.vn, 1);
  EXPECT_EQ(m.fn, 0);
  EXPECT_TRUE(m.face.empty());
}

}  // namespace
}  // namespace io
}  // namespace tri
}  // namespace qel
