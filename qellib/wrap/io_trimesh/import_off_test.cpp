/*
 * Tests the OFF importer from the outside: each case writes a small text to a file, opens it and
 * compares the result code, the mask and the mesh. Load is the common path and also checks the
 * mesh for soundness after every load, failed ones included. The cases cover header forms,
 * colours, values spread over lines, polygon fans, quad diagonals, broken input and progress
 * calls. Many reuse one mesh for several loads, which relies on the importer clearing it after the
 * header keyword.
 */
#include <wrap/io_trimesh/import_off.h>
#include <wrap/io_trimesh/import_test_checks.h>
#include <wrap/ply/ply_test_files.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace tri {
namespace io {
namespace {

using ply::testing::WriteFile;
using testing::Corners;
using testing::ExpectSoundMesh;
using testing::FaceCorners;

// The mesh must be sound even when r reports a failure, since partial loads keep elements.
int Load(CMesh& m, const std::string& text, int& mask) {
  const int r = OffImporter::Open(m, WriteFile("m.off", text).c_str(), mask, nullptr);
  ExpectSoundMesh(m);
  return r;
}

// The mask bits that an accepted keyword sets, whatever its options.
const int kBase = Mask::IOM_VERTEXCOORD | Mask::IOM_FACEINDEX;
const int kColors = Mask::IOM_VERTEXCOLOR | Mask::IOM_FACECOLOR;
const std::string kTri = "3 0 1 2\n";

// A rejected keyword must leave the mask alone, while a bad count comes after the mask has been
// set. The 99999999 faces fail because the file is too short to hold them.
TEST(OffImporter, HeaderKeywordsAndCounts) {
  struct Case {
    std::string text;
    int result;
    int mask;
  };
  const std::string body = "0 0 0\n1 0 0\n0 1 0\n" + kTri;
  const std::vector<Case> cases = {
      {"OFF\n3 1 0\n" + body, 0, kBase},
      {"OFF 3 1 0\n" + body, 0, kBase},
      {"# made here\n\nOFF\n# counts next\n3 1 0\n" + body, 0, kBase},
      {"NOFF\n3 1 0\n0 0 0 0 0 1\n1 0 0 0 0 1\n0 1 0 0 0 1\n" + kTri, 0, kBase | Mask::IOM_VERTEXNORMAL},
      {"STOFF\n3 1 0\n0 0 0 .5 .5\n1 0 0 1 1\n0 1 0 0 0\n" + kTri, 0, kBase | Mask::IOM_VERTEXTEXCOORD},
      {"4OFF\n3 1 0\n" + body, 4, kBase},
      {"nOFF\n3 1 0\n" + body, 6, -7},
      {"OFX\n3 1 0\n" + body, 3, -7},
      {"", 3, -7},
      {"OFF\n3 1\n" + body, 2, kBase},
      {"OFF\n-3 1 0\n" + body, 2, kBase},
      {"OFF\n3 99999999 0\n" + body, 2, kBase},
  };
  for (const Case& c : cases) {
    CMesh m;
    // A value the importer does not produce, so that finding it afterwards shows the mask was not
    // written.
    int mask = -7;
    EXPECT_EQ(Load(m, c.text, mask), c.result) << c.text;
    EXPECT_EQ(mask, c.mask) << c.text;
    if (c.result == 0) {
      ASSERT_EQ(m.vert.size(), 3u);
      EXPECT_EQ(m.vert[1].P, Point3f(1, 0, 0));
      ASSERT_EQ(m.face.size(), 1u);
      EXPECT_EQ(FaceCorners(m)[0], (Corners{0, 1, 2}));
    }
  }
}

// The number of values picks the form: one is a map index, three or four are components. A point
// in the first value means floats, so 0.5 becomes 127, and the integer 300 wraps to 44.
TEST(OffImporter, VertexColours) {
  struct Case {
    std::string values;
    Color4b colour;
  };
  const std::vector<Case> cases = {
      {"255 0 0", Color4b(255, 0, 0, 255)},
      {"1.0 0 0 0.5", Color4b(255, 0, 0, 127)},
      {"6", Color4b(178, 178, 178, 178)},
      {"300 1 2 3", Color4b(44, 1, 2, 3)},
      {"148", Color4b(255, 255, 255, 255)},  // outside the map: unchanged
      {"", Color4b(255, 255, 255, 255)},
  };
  for (const Case& c : cases) {
    CMesh m;
    int mask = 0;
    // No faces are needed: a count of zero is a valid file.
    ASSERT_EQ(Load(m, "COFF\n1 0 0\n0 0 0 " + c.values + "\n", mask), 0) << c.values;
    EXPECT_EQ(m.vert[0].C, c.colour) << c.values;
    EXPECT_EQ(mask, kBase | kColors);
  }
  CMesh m;
  int mask = 0;
  // Five values are more than a colour can have, which makes the file invalid.
  EXPECT_EQ(Load(m, "COFF\n1 0 0\n0 0 0 1 2 3 4 5\n", mask), 2);
}

TEST(OffImporter, ValuesFlowOverLinesAndCommentsAreSkipped) {
  CMesh m;
  int mask = 0;
  ASSERT_EQ(Load(m, "OFF\n2 0 0\n1 2\n3\n# note\n4 5 6\n", mask), 0);
  EXPECT_EQ(m.vert[0].P, Point3f(1, 2, 3));
  EXPECT_EQ(m.vert[1].P, Point3f(4, 5, 6));
  // A stray fourth value shifts the vertices that follow.
  ASSERT_EQ(Load(m, "OFF\n2 0 0\n1 2 3 9\n4 5 6\n", mask), 0);
  // The 9 becomes the second vertex's x, and the 6 left on the line is dropped.
  EXPECT_EQ(m.vert[1].P, Point3f(9, 4, 5));
  // A blank before '#' makes no comment, and a line of blanks no values.
  EXPECT_EQ(Load(m, "OFF\n1 0 0\n #5\n1 2\n", mask), 0);
  // " #5" is an ordinary token that reads as 0, giving the vertex 0, 1, 2.
  EXPECT_EQ(m.vert[0].P, Point3f(0, 1, 2));
  EXPECT_EQ(Load(m, "OFF\n1 0 0\n   \n0 0 0\n", mask), 2);
}

// Five corners give three triangles around corner 0. The middle one has an inner edge on both
// sides, the outer two on one side each.
TEST(OffImporter, PolygonsBecomeFansWithInnerEdges) {
  CMesh m;
  int mask = 0;
  ASSERT_EQ(Load(m, "OFF\n5 1 0\n0 0 0\n1 0 0\n2 1 0\n1 2 0\n0 1 0\n5 0 1 2 3 4\n", mask), 0);
  EXPECT_EQ(FaceCorners(m), (std::vector<Corners>{{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}));
  EXPECT_EQ(m.face[0].flags, InnerEdgeBit(2));
  EXPECT_EQ(m.face[1].flags, InnerEdgeBit(0) | InnerEdgeBit(2));
  EXPECT_EQ(m.face[2].flags, InnerEdgeBit(0));
  EXPECT_EQ(m.fn, 3);
  EXPECT_EQ(mask, kBase | Mask::IOM_POLYGONAL);
}

TEST(OffImporter, QuadDiagonals) {
  // Two flat unit squares sharing the diagonal 0-2: the first keeps it, the
  // second splits along 1-3.
  const std::string square = "OFF\n4 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n4 0 1 2 3\n";
  CMesh m;
  int mask = 0;
  ASSERT_EQ(Load(m, square, mask), 0);
  EXPECT_EQ(FaceCorners(m), (std::vector<Corners>{{0, 1, 2}, {0, 2, 3}, {1, 2, 3}, {1, 3, 0}}));
  // A long thin quad splits along its short diagonal 1-3.
  ASSERT_EQ(Load(m, "OFF\n4 1 0\n0 0 0\n5 -0.2 0\n10 0 0\n5 0.2 0\n4 0 1 2 3\n", mask), 0);
  EXPECT_EQ(FaceCorners(m), (std::vector<Corners>{{1, 2, 3}, {1, 3, 0}}));
  // Another file starts with no diagonal used.
  ASSERT_EQ(Load(m, square, mask), 0);
  EXPECT_EQ(FaceCorners(m)[0], (Corners{0, 1, 2}));
  // A list that is not a quad empties the set; the last load had left a diagonal in it.
  std::vector<CVertex*> three(3, &m.vert[0]);
  OffImporter::ChooseQuadDiagonal(three);
  EXPECT_TRUE(OffUsedDiagonals.empty());
}

// An extra value on a face line only adds the face colour bit. A face that can't be used gives up
// that face and keeps the three vertices.
TEST(OffImporter, FaceColoursAndBrokenFaces) {
  const std::string verts = "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n";
  struct Case {
    std::string faces;
    int result;
    size_t faceCount;
  };
  const std::vector<Case> cases = {
      {"3 0 1 2 7\n", 0, 1},
      {"2 0 1\n", 7, 0},
      {"", 2, 0},
      {"   \n", 2, 0},
      {"3 0 1 5\n", 2, 0},
      {"3 0 -1 2\n", 2, 0},
      {"2000000000 0 1 2\n", 2, 0},
  };
  for (const Case& c : cases) {
    CMesh m;
    int mask = 0;
    EXPECT_EQ(Load(m, verts + c.faces, mask), c.result) << c.faces;
    EXPECT_EQ(m.face.size(), c.faceCount) << c.faces;
    EXPECT_EQ(m.vert.size(), 3u);
    if (c.result == 0) {
      EXPECT_EQ(mask, kBase | Mask::IOM_FACECOLOR);
    }
  }
  // A file ending before its last face keeps the faces read.
  CMesh m;
  int mask = 0;
  // The last line names four corners but holds three, so only the triangle before it stays.
  EXPECT_EQ(Load(m, "OFF\n3 3 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n4 0 1 2", mask), 2);
  EXPECT_EQ(m.fn, 1);
  // A vertex section cut short keeps the vertices read.
  EXPECT_EQ(Load(m, "OFF\n3 1 0\n0 0 0\n1 0", mask), 2);
  // The second vertex lacks its z, so it is not kept.
  EXPECT_EQ(m.vn, 1);
  // A file that can't be opened is reported by its own code, before any loading starts.
  EXPECT_EQ(OffImporter::Open(m, "/nonexistent/m.off", mask, nullptr), 1);
}

TEST(OffImporter, ProgressOverVerticesAndFaces) {
  // Static because a lambda without captures can't reach an ordinary local variable.
  static std::vector<std::pair<int, std::string>> calls;
  calls.clear();
  CMesh m;
  int mask = 0;
  const int r = OffImporter::Open(m, WriteFile("p.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n").c_str(), mask,
                                  [](int p, const char* t) {
                                    calls.emplace_back(p, t);
                                    return false;
                                  });
  EXPECT_EQ(r, 0);
  // Progress is reported for every 1000th element, so three vertices and one face give one call
  // each, at the start of their halves.
  EXPECT_EQ(calls, (std::vector<std::pair<int, std::string>>{{0, "Vertex Loading"}, {50, "Face Loading"}}));
}

}  // namespace
}  // namespace io
}  // namespace tri
}  // namespace qel
