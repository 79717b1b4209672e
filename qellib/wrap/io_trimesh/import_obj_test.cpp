/*
 * Writes small OBJ and MTL texts to files, loads them and compares vertices, faces, colours, masks
 * and result codes with values worked out by hand. The loads through Load pre-scan the file first,
 * so its counting is tested along with the main pass. Results are written as plain numbers: 3, 5
 * and 9 come with a complete mesh, 10 and above with no faces. Material files must be written
 * before the OBJ file that names them is loaded.
 */
#include <wrap/io_trimesh/import_obj.h>
#include <wrap/io_trimesh/import_test_checks.h>
#include <wrap/ply/ply_test_files.h>

#include <gtest/gtest.h>

#include <sstream>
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

// The mesh is checked for soundness after failed loads too. A mask passed in is only written, so
// its starting value doesn't matter.
int Load(CMesh& m, const std::string& text, int* mask = nullptr, const std::string& name = "m.obj") {
  int local = 0;
  const int r = ObjImporter::Open(m, WriteFile(name, text).c_str(), mask ? *mask : local, nullptr);
  ExpectSoundMesh(m);
  return r;
}

const std::string kSquare = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

// The text has no line end and is just seven characters long, enough for the pre-scan to report
// vertex colours although none are given.
TEST(ObjImporter, SingleVertexTakesTheCurrentColour) {
  CMesh m;
  int mask = -1;
  ASSERT_EQ(Load(m, "v 1 2 3", &mask), 0);
  ASSERT_EQ(m.vert.size(), 1u);
  EXPECT_EQ(m.vert[0].P, Point3f(1, 2, 3));
  EXPECT_EQ(m.vert[0].C, Color4b(192, 192, 192, 255));
  EXPECT_EQ(m.fn, 0);
  EXPECT_EQ(mask, Mask::IOM_VERTEXCOLOR);
}

TEST(ObjImporter, VertexColours) {
  struct Case {
    std::string line;
    Color4b colour;
  };
  const std::vector<Case> cases = {
      {"v 0 0 0 1 0.5 0", Color4b(255, 127, 0, 255)},
      {"v 0 0 0 200 100 50", Color4b(200, 100, 50, 1)},
      {"v 0 0 0 0.5 0.5 0.5 0.5", Color4b(127, 127, 127, 127)},
      {"v 0 0 0 300 1 1", Color4b(44, 1, 1, 1)},
  };
  for (const Case& c : cases) {
    CMesh m;
    ASSERT_EQ(Load(m, c.line + "\n"), 0) << c.line;
    EXPECT_EQ(m.vert[0].C, c.colour) << c.line;
  }
}

TEST(ObjImporter, PolygonsIndicesAndInnerEdges) {
  struct Case {
    std::string faces;
    std::vector<Corners> corners;
    std::vector<int> flags;
  };
  const int e0 = InnerEdgeBit(0), e2 = InnerEdgeBit(2);
  // The quad's cut 0-2 is side 2 of the first triangle and side 0 of the second. Two separate
  // triangles that share the same side have no inner edge. Of four vertices, -3 is the one with
  // index 1.
  const std::vector<Case> cases = {
      {"f 1 2 3\n", {{0, 1, 2}}, {0}},
      {"f 1 2 3 4\n", {{0, 1, 2}, {0, 2, 3}}, {e2, e0}},
      {"q 0 1 2 3\n", {{0, 1, 2}, {0, 2, 3}}, {e2, e0}},
      {"f -3 -2 -1\n", {{1, 2, 3}}, {0}},
      {"f 1 2 3\nf 1 3 4\n", {{0, 1, 2}, {0, 2, 3}}, {0, 0}},
  };
  for (const Case& c : cases) {
    CMesh m;
    ASSERT_EQ(Load(m, kSquare + c.faces), 0) << c.faces;
    EXPECT_EQ(FaceCorners(m), c.corners) << c.faces;
    for (size_t i = 0; i < c.flags.size(); ++i) EXPECT_EQ(m.face[i].flags, c.flags[i]) << c.faces;
    EXPECT_EQ(m.face[0].N, Point3f(0, 0, 1));
  }
}

// The fifth point lies on the square's left side, so the outline has a straight corner and must
// still give three triangles. The second load reuses the mesh, which Open empties first.
TEST(ObjImporter, PentagonGoesThroughTheTessellator) {
  CMesh m;
  ASSERT_EQ(Load(m, kSquare + "v 0 0.5 0\nf 1 2 3 4 5\n"), 0);
  ASSERT_EQ(m.fn, 3);
  int inner = 0;
  for (const CFace& f : m.face)
    for (int j = 0; j < 3; ++j) inner += (f.flags & InnerEdgeBit(j)) ? 1 : 0;
  EXPECT_EQ(inner, 4);  // two diagonals, each seen from both sides
  // Five points on a line make no triangle: the warning, and nothing kept.
  ASSERT_EQ(Load(m, "v 0 0 0\nv 1 0 0\nv 2 0 0\nv 3 0 0\nv 4 0 0\nf 1 2 3 4 5\n"), 0);
  EXPECT_EQ(m.fn, 0);
}

TEST(ObjImporter, TextureCoordinatesAndMaterials) {
  WriteFile("m.mtl",
            "# lib\nnewmtl red\nKd 1 0 0\nd 0.5\nNs 96.078431\nmap_Kd red.png\n"
            "newmtl blue\nKd 0 0 1\nmap_Kd blue.png\nnewmtl again\nmap_Kd red.png\n");
  // The fifth vertex comes after "usemtl red" to show that a vertex takes the colour current at
  // its own line. Of four texture coordinates, -4 is the first.
  const std::string text = "mtllib m.mtl\n" + kSquare +
                           "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl blue\nf 1/1 2/2 3/3\nusemtl red\nv 5 5 5\n"
                           "f 1/-4 3/3 4/4\n";
  CMesh m;
  int mask = 0;
  ASSERT_EQ(Load(m, text, &mask), 0);
  EXPECT_EQ(mask, Mask::IOM_VERTEXCOLOR | Mask::IOM_WEDGETEXCOORD);
  // Numbered by first use: "again" names red.png a second time and adds no entry.
  EXPECT_EQ(m.textures, (std::vector<std::string>{"red.png", "blue.png"}));
  ASSERT_EQ(m.fn, 2);
  EXPECT_EQ(m.face[0].WT(1).u, 1);
  EXPECT_EQ(m.face[0].WT(2).v, 1);
  EXPECT_EQ(m.face[0].WT(0).n, 1);
  EXPECT_EQ(m.face[1].WT(2).v, 1);
  EXPECT_EQ(m.face[1].WT(0).n, 0);
  // The current colour follows the material's diffuse colour and opacity.
  EXPECT_EQ(m.vert[4].C, Color4b(255, 0, 0, 127));

  std::vector<ObjMaterial> materials;
  // The list already holds the texture, so map_Ka must find it at 0 rather than add it.
  std::vector<std::string> textures{"red.png"};
  ASSERT_TRUE(ObjImporter::ReadMaterialLibrary(WriteFile("n.mtl", "newmtl a\nNs 96.078431\nmap_Ka red.png\n").c_str(),
                                               materials, textures));
  ASSERT_EQ(materials.size(), 1u);
  EXPECT_EQ(materials[0].Ns, 96);
  EXPECT_EQ(materials[0].textureIndex, 0);
  EXPECT_EQ(textures.size(), 1u);
  EXPECT_FALSE(ObjImporter::ReadMaterialLibrary(WriteFile("b.mtl", "newmtl a\nnewmtl b\nKd 1\n").c_str(),
                                                materials, textures));
  EXPECT_EQ(materials.size(), 1u);  // a kept, b dropped
  EXPECT_FALSE(ObjImporter::ReadMaterialLibrary("/nonexistent/x.mtl", materials, textures));
  EXPECT_EQ(materials.size(), 1u);
}

TEST(ObjImporter, SoftFailuresKeepLoading) {
  struct Case {
    std::string text;
    int result;
    int faces;
  };
  // The last case has a library that opens but is empty: it gives one nameless material, so "x"
  // isn't found and the textured face falls back to that one.
  const std::vector<Case> cases = {
      {"mtllib none.mtl\n" + kSquare + "f 1 2 3\n", 3, 1},
      {"mtllib\n" + kSquare + "f 1 2 3\n", 3, 1},
      {kSquare + "usemtl nothing\nf 1 2 3\n", 5, 1},
      {kSquare + "f 1 2 2\n", 9, 1},
      {"mtllib empty.mtl\n" + kSquare + "vt 0 0\nusemtl x\nf 1/1 2/1 3/1\n", 5, 1},
  };
  WriteFile("empty.mtl", "");
  for (const Case& c : cases) {
    CMesh m;
    EXPECT_EQ(Load(m, c.text), c.result) << c.text;
    EXPECT_EQ(m.fn, c.faces) << c.text;
  }
  // usemtl of an unknown name leaves the current colour.
  CMesh m;
  ASSERT_EQ(Load(m, "usemtl nothing\nv 1 2 3\n"), 5);
  EXPECT_EQ(m.vert[0].C, Color4b(192, 192, 192, 255));
}

TEST(ObjImporter, HardFailuresKeepTheVerticesRead) {
  struct Case {
    std::string text;
    int result;
    int vertices;
  };
  // In the case with three vertices the fourth stands after the bad face, so it was counted by the
  // pre-scan but never filled and must be cut off. "vtx" counts as one texture coordinate, which
  // puts 3/2 out of range; a corner without a texture part fails the same way once the file has
  // any.
  const std::vector<Case> cases = {
      {"# nothing\n", 16, 0},
      {"", 16, 0},
      {kSquare + "v 1 2\n", 20, 4},
      {kSquare + "vt 1\n", 22, 4},
      {kSquare + "vn 1 2\n", 24, 4},
      {kSquare + "vn 1 2 3 4\n", 24, 4},
      {kSquare + "f 1 2\n", 26, 4},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 5\nv 1 1 1\n", 28, 3},
      {kSquare + "f 1 2 -5\n", 28, 4},
      {kSquare + "f 1 2 3 4\nv 1 1 1\nv 2 2 2\n", 0, 6},
      {kSquare + "vt 0 0\nf 1/1 2/1 3/1\nf 1 2 3\n", 30, 4},
      {kSquare + "vt 0 0\nf 1/1 2/1 3/-3\n", 30, 4},
      {kSquare + "vtx 0 0\nf 1/1 2/1 3/2\n", 30, 4},
  };
  for (const Case& c : cases) {
    CMesh m;
    EXPECT_EQ(Load(m, c.text), c.result) << c.text;
    EXPECT_EQ(m.vn, c.vertices) << c.text;
    if (c.result != 0) {
      EXPECT_EQ(m.fn, 0) << c.text;
    }
  }
  CMesh m;
  int mask = 0;
  // The failed pre-scan finds no vertices, which gives 16. Only with a mask and a count supplied
  // does the load get as far as opening the file, and gives 10.
  EXPECT_EQ(ObjImporter::Open(m, "/nonexistent/m.obj", mask, nullptr), 16);
  ObjScanInfo info;
  info.mask = 0;
  info.numVertices = 1;
  EXPECT_EQ(ObjImporter::Open(m, "/nonexistent/m.obj", info), 10);
}

TEST(ObjImporter, CallbackCanAbort) {
  // Static, so that the lambda can count without a capture.
  static int calls = 0;
  calls = 0;
  CMesh m;
  int mask = 0;
  std::string text;
  for (int i = 0; i < 150; ++i) text += "v 0 0 0\n";
  const std::string path = WriteFile("a.obj", text + "f 1 2 3\n");
  EXPECT_EQ(ObjImporter::Open(m, path.c_str(), mask, [](int, const char* phase) {
              ++calls;
              // The phase is "Loading" until the first vertex is handled and "Vertex Loading"
              // after it, so the second call returns false. The file is too short for the pre-scan
              // to call back.
              return std::string(phase) == "Loading";
            }),
            14);
  // Called at 0 ("Loading") and at 100 statements done, where it stops.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(m.vn, 100);
  EXPECT_EQ(m.fn, 0);
}

TEST(ObjImporter, MrgbColoursAndSkippedStatements) {
  CMesh m;
  // The colour block stands before any vertex, the face line ends in CR LF, and the statements
  // between are ones the loader skips.
  ASSERT_EQ(Load(m, "#MRGB ff112233ff445566\n# c\n\ng part\ns 1\no thing\n" + kSquare + "f 1 2 3\r\n"), 0);
  EXPECT_EQ(m.vn, 4);
  EXPECT_EQ(m.fn, 1);
  EXPECT_EQ(m.vert[0].C, Color4b(17, 34, 51, 255));
  EXPECT_EQ(m.vert[1].C, Color4b(68, 85, 102, 255));
  std::vector<Color4b> colours;
  std::vector<std::string> tokens;
  // Broken digits: "1z" gives 1, " 1" gives 0 and "1-" gives 1.
  std::istringstream in("#MRGB ff1z 11-\n");
  ObjImporter::NextStatement(in, tokens, &colours);
  ASSERT_EQ(colours.size(), 1u);
  EXPECT_EQ(colours[0], Color4b(1, 0, 1, 255));
}

TEST(ObjImporter, MaterialLibraryBesideTheFile) {
  WriteFile("beside.mtl", "newmtl green\nKd 0 1 0\n");
  CMesh m;
  EXPECT_EQ(Load(m, "mtllib beside.mtl\nusemtl green\nv 1 2 3\n", nullptr, "b.obj"), 0);
  EXPECT_EQ(m.vert[0].C, Color4b(0, 255, 0, 255));
}

TEST(ObjImporter, CornerSplitAndIndexResolution) {
  struct Case {
    std::string token;
    int mask;
    int v, n, t;
  };
  const int wt = Mask::IOM_WEDGETEXCOORD, wn = Mask::IOM_WEDGENORMAL;
  // 99 marks a part that must stay untouched; -1 is a part the mask asks for but the token lacks,
  // or one that is no number.
  const std::vector<Case> cases = {
      {"3", 0, 2, 99, 99},      {"3/4/5", 0, 2, 99, 99},   {"3/4", wt, 2, 99, 3},  {"3", wt, 2, 99, -1},
      {"3//5", wn, 2, 4, 99},   {"3/4/5", wt | wn, 2, 4, 3}, {"3/4", wt | wn, 2, -1, 3}, {"-2/-1", wt, -3, 99, -2},
      {"x", 0, -1, 99, 99},
  };
  for (const Case& c : cases) {
    int v = 99, n = 99, t = 99;
    ObjImporter::SplitCorner(c.token, v, n, t, c.mask);
    EXPECT_EQ(v, c.v) << c.token;
    EXPECT_EQ(n, c.n) << c.token;
    EXPECT_EQ(t, c.t) << c.token;
  }
  // -2 is a written -1 after the shift to 0-based, so it means the last of three. -1 is a written
  // 0 and lands just past the end.
  int i = -2;
  EXPECT_TRUE(ObjImporter::ResolveIndex(i, 3));
  EXPECT_EQ(i, 2);
  i = -1;
  EXPECT_FALSE(ObjImporter::ResolveIndex(i, 3));
  EXPECT_EQ(i, 3);
  i = 3;
  EXPECT_FALSE(ObjImporter::ResolveIndex(i, 3));
  // The lowest int, written as a difference because 2147483648 doesn't fit an int.
  i = -2147483647 - 1;
  EXPECT_FALSE(ObjImporter::ResolveIndex(i, 3));
}

}  // namespace
}  // namespace io
}  // namespace tri
}  // namespace qel
