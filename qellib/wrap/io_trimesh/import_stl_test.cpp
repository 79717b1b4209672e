/*
 * Feeds the STL importer files built in memory and written to disk, and checks result code,
 * counts, corner numbering and positions. The builders produce binary and ascii facets, with a
 * free choice of stored count and second vertex so that damaged files can be made. Loads through
 * the shared helper also check that the mesh is sound, whether or not the load succeeded.
 */
#include <wrap/io_trimesh/import_stl.h>
#include <wrap/io_trimesh/import_test_checks.h>
#include <wrap/ply/ply_test_files.h>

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

// A binary file of n facets (count written as given); facet f has corners
// (f, 0, 0), (f, 1, 0), (f, 0, 1).
std::string Binary(int facets, int32_t count, char headerByte = 's') {
  Bytes b;
  std::string s(80, headerByte);
  b.Put(count);
  for (int f = 0; f < facets; ++f) {
    // The normal's 1.f contains the byte 0x80, which is above 127. That is what marks a file with
    // a wrong count as binary, since its length doesn't fit and the header bytes aren't probed.
    for (float v : {0.f, 0.f, 1.f}) b.Put(v);
    for (int k = 0; k < 3; ++k)
      for (float v : {float(f), k == 1 ? 1.f : 0.f, k == 2 ? 1.f : 0.f}) b.Put(v);
    b.Put(uint16_t(0));
  }
  return s + b.str();
}

// Passing "vertex 0 1" makes the reader look for the third number and meet the next line's word
// instead, so the load stops in that facet.
std::string Facet(const std::string& v2 = "vertex 0 1 0") {
  return "facet normal 0 0 1\n outer loop\n  vertex 0 0 0\n  " + v2 + "\n  vertex 0 0 1\n endloop\nendfacet\n";
}

int Load(CMesh& m, const std::string& bytes) {
  const int r = StlImporter::Open(m, WriteFile("m.stl", bytes).c_str(), nullptr);
  ExpectSoundMesh(m);
  return r;
}

TEST(StlImporter, FormsAndFacets) {
  struct Case {
    std::string name;
    std::string bytes;
    int result;
    int faces;
  };
  const std::string twoAscii = "solid x\n" + Facet() + Facet() + "endsolid x\n";
  const std::vector<Case> cases = {
      {"binary by length", Binary(3, 3), 0, 3},
      {"binary, none", Binary(0, 0), 0, 0},
      {"ascii, two facets", twoAscii, 0, 2},
      {"ascii, crlf", "solid x\r\n" + Facet() + "endsolid\r\n", 0, 1},
      {"ascii, last word endfacet", "solid x\n" + Facet() + Facet().substr(0, Facet().size() - 1), 0, 1},
      {"ascii, line end after endfacet", "solid x\n" + Facet() + Facet(), 0, 2},
      {"ascii, one line", "solid x", 0, 0},
      {"ascii, empty", "", 0, 0},
      {"ascii, short vertex", "solid x\n" + Facet() + Facet("vertex 0 1") + Facet(), 2, 1},
      // Accented letters (UTF-8 here) after byte 84 make the file binary.
      {"high byte makes binary", std::string(80, ' ') + std::string(4, '\0') + "\xc3\xa9" + twoAscii, 0, 0},
      {"binary shorter than its count", Binary(2, 5, '\xff'), 2, 2},
      {"binary negative count", Binary(2, -1, '\xff'), 2, 0},
  };
  // For Binary(2, 5) the file has 84 + 2 * 50 = 184 bytes, so two facets load with result 2; a
  // count of -1 gives the same result with none.
  for (const Case& c : cases) {
    CMesh m;
    EXPECT_EQ(Load(m, c.bytes), c.result) << c.name;
    EXPECT_EQ(m.fn, c.faces) << c.name;
    EXPECT_EQ(m.vn, 3 * c.faces) << c.name;
    for (int f = 0; f < c.faces; ++f) EXPECT_EQ(FaceCorners(m)[size_t(f)], (Corners{3 * f, 3 * f + 1, 3 * f + 2}));
  }
}

TEST(StlImporter, PositionsInFileOrder) {
  CMesh m;
  ASSERT_EQ(Load(m, Binary(2, 2)), 0);
  EXPECT_EQ(m.vert[3].P, Point3f(1, 0, 0));
  EXPECT_EQ(m.vert[4].P, Point3f(1, 1, 0));
  EXPECT_EQ(m.vert[5].P, Point3f(1, 0, 1));
  // Loads into the mesh used above: vert[1] comes from this file because the reader clears the
  // mesh first.
  ASSERT_EQ(Load(m, "solid\n" + Facet("vertex 2.5 -1e3 7") + "endsolid\n"), 0);
  EXPECT_EQ(m.vert[1].P, Point3f(2.5f, -1000, 7));
}

TEST(StlImporter, BinaryProgressAndMissingFile) {
  // Static, so the lambda can reach it without a capture.
  static std::vector<int> calls;
  calls.clear();
  CMesh m;
  const std::string path = WriteFile("p.stl", Binary(2500, 2500));
  ASSERT_EQ(StlImporter::Open(m, path.c_str(), [](int p, const char*) {
              calls.push_back(p);
              return true;
            }),
            0);
  // Progress is reported at facets 0, 1000 and 2000 of 2500: 1000 * 100 / 2500 = 40.
  EXPECT_EQ(calls, (std::vector<int>{0, 40, 80}));
  EXPECT_EQ(StlImporter::Open(m, "/nonexistent/m.stl", nullptr), 1);
}

}  // namespace
}  // namespace io
}  // namespace tri
}  // namespace qel
