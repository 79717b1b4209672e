/*
 * Tests the front end that picks an importer from the end of the file name, and the error texts
 * that go with it. The importer last picked is kept in the static lastType, which ErrorText reads
 * to interpret a code. The tests therefore either load a file first or assign lastType directly,
 * and they don't depend on each other's leftovers.
 */
#include <wrap/io_trimesh/import.h>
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

TEST(MeshImporter, ExtensionPicksTheImporter) {
  struct Case {
    std::string name;
    std::string text;
    int type;
    int result;
    int vertices;
  };
  const std::string off = "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
  const std::string ply = "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
                          "property float z\nend_header\n1 2 3\n";
  // The type column is the expected lastType. The empty d.vmi is recognised by name, then fails
  // with 3 because its header can't be read.
  const std::vector<Case> cases = {
      {"a.OBJ", "v 1 2 3\n", 4, 0, 1},
      {"b.off", off, 3, 0, 3},
      {"reply", ply, 1, 0, 1},  // no dot needed
      {"obj", "v 1 2 3\n", 4, 0, 1},
      {"c.stl", "solid\nendsolid\n", 2, 0, 0},
      {"d.vmi", "", 5, 3, 0},
  };
  for (const Case& c : cases) {
    CMesh m;
    int mask = 0;
    EXPECT_EQ(MeshImporter::Open(m, WriteFile(c.name, c.text).c_str(), mask, nullptr), c.result) << c.name;
    EXPECT_EQ(MeshImporter::lastType, c.type) << c.name;
    EXPECT_EQ(m.vn, c.vertices) << c.name;
    testing::ExpectSoundMesh(m);
  }
}

TEST(MeshImporter, UnknownNamesTouchNothing) {
  CMesh m;
  int mask = 7;
  // Starts from a value other than 0, so the check below shows that a failed lookup resets it.
  MeshImporter::lastType = MeshImporter::Obj;
  EXPECT_EQ(MeshImporter::Open(m, "x", mask, nullptr), 1);
  EXPECT_EQ(MeshImporter::lastType, 0);
  EXPECT_EQ(mask, 7);
  EXPECT_STREQ(MeshImporter::ErrorText(1), "Unknown type");
  EXPECT_EQ(MeshImporter::Open(m, nullptr, mask, nullptr), 1);
}

TEST(MeshImporter, StlMaskIsSetBeforeReading) {
  CMesh m;
  // The old value has to be replaced, not added to: 65 is 0x40 | 0x1, while keeping 0x4 would give
  // 69.
  int mask = 0x4;
  EXPECT_EQ(MeshImporter::Open(m, "/nonexistent/m.stl", mask, nullptr), 1);
  EXPECT_EQ(mask, 65);
  EXPECT_EQ(MeshImporter::lastType, 2);
}

TEST(MeshImporter, ErrorTextsFollowTheLastImporter) {
  struct Case {
    int type;
    int code;
    const char* text;
  };
  // Code 3 appears under types 2, 3, 4 and 5 with a different text for each, so a code means
  // nothing without its type. Codes outside a type's table, negative ones included, give "Unknown
  // error", except -1 for type 4.
  const std::vector<Case> cases = {
      {2, 0, "No errors"},
      {2, 2, "Premature End of file"},
      {2, 3, "Unknown error"},
      {2, -1, "Unknown error"},
      {3, 3, "Invalid file: OFF file should have in the first line the OFF keyword as a first token"},
      {3, 7, "Error Degenerate Face with less than 3 vertices"},
      {3, 8, "Unknown error"},
      {4, 3, "Material library file wrong or not found, a default white material is used"},
      {4, 28, "Bad vertex index in face"},
      {4, 31, "Bad texture coords index in face"},
      {4, 32, "Unknown error"},
      {4, -3, "Unknown error"},
      {4, -1, "No errors"},
      {5, 2, "The file has a incompatible Face signature"},
      {5, 3, "General failure of the file opening"},
      {5, 4, "Unknown error"},
      {1, 15, "No face field found"},
      {0, 0, "Unknown type"},
      {9, 0, "Unknown type"},
  };
  for (const Case& c : cases) {
    MeshImporter::lastType = c.type;
    EXPECT_STREQ(MeshImporter::ErrorText(c.code), c.text) << c.type << " " << c.code;
  }
}

TEST(FileHasExtension, CaseAndLength) {
  EXPECT_TRUE(FileHasExtension("a.PLY", "ply"));
  EXPECT_TRUE(FileHasExtension("reply", "PLY"));
  EXPECT_TRUE(FileHasExtension("ply", "ply"));
  // A name shorter than the extension must fail without reading before its start.
  EXPECT_FALSE(FileHasExtension("y", "ply"));
  EXPECT_FALSE(FileHasExtension("a.ply.gz", "ply"));
}

}  // namespace
}  // namespace io
}  // namespace tri
}  // namespace qel
