/*
 * Checks a mesh's starting state, what Clear resets and keeps, and the bounding box over live
 * vertices. Further tests cover the vertex and face types themselves: their component names,
 * copying, and the range check on corner indices.
 */
#include <qel/complex/allocate.h>
#include <qel/complex/mesh.h>
#include <wrap/io_trimesh/dummy_type.h>

#include <gtest/gtest.h>

namespace {

TEST(CMesh, FreshMeshIsEmpty) {
  CMesh m;
  EXPECT_EQ(m.vn, 0);
  EXPECT_EQ(m.fn, 0);
  EXPECT_EQ(m.en, 0);
  EXPECT_EQ(m.xn, 0);
  EXPECT_EQ(m.color, qel::Color4b(128, 128, 128, 255));
  // A null box has its minimum above its maximum, so the first point added sets both.
  EXPECT_EQ(m.bbox.min, qel::Point3f(1, 1, 1));
  EXPECT_EQ(m.bbox.max, qel::Point3f(-1, -1, -1));
  EXPECT_TRUE(m.vert_attr.empty() && m.edge_attr.empty() && m.face_attr.empty() && m.mesh_attr.empty());
}

TEST(CMesh, ClearKeepsAttributesAndRestartsSerials) {
  CMesh m;
  qel::tri::AddVerticesAt(m, 3);
  qel::tri::AddFacesAt(m, 2);
  m.textures.push_back("a.png");
  auto a = qel::tri::NewVertexAttribute<int>(m, "a");
  qel::tri::NewMeshAttribute<double>(m, "b");
  EXPECT_EQ(a.serial, 1);
  m.color = qel::Color4b(1, 2, 3, 4);
  m.mark = 7;
  m.Clear();
  EXPECT_TRUE(m.vert.empty() && m.face.empty());
  EXPECT_EQ(m.vn + m.fn + m.mark + m.attr_serial, 0);
  EXPECT_EQ(m.color, qel::Color4b(128, 128, 128, 255));
  EXPECT_EQ(m.vert_attr.size(), 1u);
  EXPECT_EQ(m.mesh_attr.size(), 1u);
  EXPECT_EQ(m.textures.size(), 1u);
  // The counter restarts although the old records remain, so this serial equals that of "a";
  // serials are unique only between calls of Clear.
  EXPECT_EQ(qel::tri::NewVertexAttribute<char>(m, "").serial, 1);
  // The destructor deletes all three storages (checked by the leak-free run
  // under AddressSanitizer).
}

TEST(CMesh, BoundingBoxSkipsDeletedVertices) {
  CMesh m;
  qel::tri::ComputeBoundingBox(m);
  EXPECT_TRUE(m.bbox.IsNull());
  auto v = qel::tri::AddVerticesAt(m, 3);
  v[0].P = qel::Point3f(1, 2, 3);
  v[1].P = qel::Point3f(-5, 0, 9);
  v[2].P = qel::Point3f(100, 100, 100);
  // With every vertex deleted the box must stay null, even though the positions are set.
  v[0].flags = v[1].flags = v[2].flags = qel::kDeletedBit;
  qel::tri::ComputeBoundingBox(m);
  EXPECT_TRUE(m.bbox.IsNull());
  EXPECT_EQ(m.bbox.min, qel::Point3f(1, 1, 1));
  m.vert[0].flags = 0;
  qel::tri::ComputeBoundingBox(m);
  EXPECT_EQ(m.bbox.min, qel::Point3f(1, 2, 3));
  EXPECT_EQ(m.bbox.max, qel::Point3f(1, 2, 3));
  m.vert[1].flags = 0;
  qel::tri::ComputeBoundingBox(m);
  // Each axis is taken separately: x and y come from the second vertex, z from the first. The
  // third, still deleted, does not stretch the box to 100.
  EXPECT_EQ(m.bbox.min, qel::Point3f(-5, 0, 3));
  EXPECT_EQ(m.bbox.max, qel::Point3f(1, 2, 9));
}

TEST(CMesh, ComponentNamesAppendOutermostFirst) {
  // The existing entry shows that Name appends to the list instead of replacing it.
  std::vector<std::string> names{"keep"};
  CVertex::Name(names);
  EXPECT_EQ(names, (std::vector<std::string>{"keep", "Color4b", "BitFlags", "Normal3f", "Coord3f"}));
  names.clear();
  CFace::Name(names);
  EXPECT_EQ(names, (std::vector<std::string>{"WedgeTexCoord2f", "BitFlags", "Normal3f", "VertexRef"}));
}

TEST(CMesh, FaceCopyCarriesEverything) {
  CVertex v[3];
  CFace a;
  for (int k = 0; k < 3; ++k) {
    a.V(k) = &v[k];
    // Each corner gets distinct values, so swapped corners would show: corner 1 holds 1, 1.5 and
    // 8.
    a.WT(k) = {float(k), float(k) + 0.5f, int16_t(k + 7)};
  }
  a.N = qel::Point3f(0, 0, 1);
  a.flags = qel::InnerEdgeBit(1);
  const CFace b = a;
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(b.V(k), &v[k]);
    EXPECT_EQ(b.WT(k).v, float(k) + 0.5f);
    EXPECT_EQ(b.WT(k).n, k + 7);
  }
  EXPECT_EQ(b.flags, 1 << 19);
  EXPECT_EQ(b.N, a.N);
}

TEST(CMeshDeathTest, CornerOutsideTheFaceIsAContractViolation) {
  CFace f;
  // Valid corners are 0 to 2, so 3 is the first index past the range.
  EXPECT_DEATH(f.V(3), "j>=0 && j<3, file qellib/qel/simplex/face/component");
}

}  // namespace
