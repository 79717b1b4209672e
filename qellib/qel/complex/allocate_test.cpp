/*
 * Checks appending to a mesh and creating attributes on it. The append tests force or avoid a move
 * of the vertex array and compare the face corners with the recorded address ranges. The attribute
 * tests follow storages as the arrays grow, then look at records, serial numbers, repeated names
 * and values built from raw bytes. Death tests match the text printed by a failed contract,
 * including its fixed source name and line.
 */
#include <qel/complex/allocate.h>
#include <wrap/io_trimesh/dummy_type.h>

#include <gtest/gtest.h>

#include <cstring>

namespace qel {
namespace tri {
namespace {

using D8 = io::DummyType<8>;
using D16 = io::DummyType<16>;

TEST(Allocate, NewElementsAreZeroApartFromTheirDefaults) {
  CMesh m;
  auto v = AddVerticesAt(m, 2);
  EXPECT_EQ(v, m.vert.begin());
  EXPECT_EQ(m.vn, 2);
  for (const CVertex& x : m.vert) {
    EXPECT_EQ(x.flags, 0);
    EXPECT_EQ(x.C, Color4b(255, 255, 255, 255));
    EXPECT_EQ(x.P, Point3f(0, 0, 0));
    EXPECT_EQ(x.N, Point3f(0, 0, 0));
  }
  auto f = AddFacesAt(m, 1);
  EXPECT_EQ(m.fn, 1);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(f->V(k), nullptr);
    EXPECT_EQ(f->WT(k).u + f->WT(k).v + f->WT(k).n, 0);
  }
  EXPECT_EQ(f->flags, 0);
  AddEdgesAt(m, 4);
  EXPECT_EQ(m.en, 4);
  EXPECT_EQ(m.edge.size(), 4u);
}

TEST(Allocate, AppendingNothingChangesNothing) {
  CMesh m;
  AddVerticesAt(m, 3);
  // An attribute is present so that the test also covers its storage, which must keep three values
  // when nothing is appended.
  auto a = NewVertexAttribute<int>(m, "a");
  const CVertex* before = m.vert.data();
  EXPECT_EQ(AddVerticesAt(m, 0), m.vert.end());
  EXPECT_EQ(AddFacesAt(m, 0), m.face.end());
  EXPECT_EQ(m.vn, 3);
  EXPECT_EQ(m.vert.data(), before);
  EXPECT_EQ(a.storage->At(2), &a[2]);
  using Ints = SimpleTempData<std::vector<CVertex>, int>;
  EXPECT_EQ(static_cast<Ints*>(a.storage)->data.size(), 3u);
}

TEST(Allocate, MovedVerticesRebaseLiveCornersOnly) {
  CMesh m;
  AddVerticesAt(m, 4);
  // Asks for spare capacity to be dropped, so that the later append of 100 has to reallocate; the
  // corner checks mean nothing unless the array moves.
  m.vert.shrink_to_fit();
  auto f = AddFacesAt(m, 3);
  f[0].V(0) = &m.vert[3];
  f[0].V(1) = &m.vert[0];
  f[0].V(2) = nullptr;
  f[1].V(0) = &m.vert[2];
  f[1].flags = kDeletedBit;
  f[2].V(2) = &m.vert[1];
  // After the append this address is only compared or offset, not read through, because the old
  // array has been freed.
  const CVertex* old = m.vert.data();
  PointerRemap<CVertex> pu;
  GrowVertices(m, 100, pu);
  ASSERT_NE(m.vert.data(), old);
  EXPECT_EQ(pu.oldBase, old);
  EXPECT_EQ(pu.oldEnd, old + 4);
  EXPECT_EQ(pu.newBase, m.vert.data());
  EXPECT_EQ(pu.newEnd, m.vert.data() + 104);
  EXPECT_TRUE(pu.NeedUpdate());
  // Corner 0 was at index 3 of the old array, so it must land on index 3 of the new one.
  EXPECT_EQ(m.face[0].V(0), &m.vert[3]);
  EXPECT_EQ(m.face[0].V(1), &m.vert[0]);
  EXPECT_EQ(m.face[0].V(2), nullptr);
  EXPECT_EQ(m.face[2].V(2), &m.vert[1]);
  EXPECT_EQ(m.face[1].V(0), old + 2);  // deleted faces are left alone
  EXPECT_EQ(m.vn, 104);
}

TEST(Allocate, FirstVerticesLeaveNullCornersNull) {
  CMesh m;
  // The faces exist before the vertices, so their corners are null and there is no old array to
  // rebase from.
  AddFacesAt(m, 2);
  PointerRemap<CVertex> pu;
  GrowVertices(m, 5, pu);
  EXPECT_EQ(pu.oldBase, nullptr);
  EXPECT_FALSE(pu.NeedUpdate());
  for (const CFace& f : m.face)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(f.V(k), nullptr);
}

TEST(Allocate, RemapRecordDecidesWhetherToRebase) {
  CVertex a[4], b[4];
  PointerRemap<CVertex> pu;
  pu.oldBase = a;
  pu.oldEnd = a + 4;
  pu.newBase = b;
  pu.newEnd = b + 4;
  EXPECT_TRUE(pu.NeedUpdate());
  // preventUpdate only silences the plain moved-array case; a filled remap still asks for an
  // update, as the next check shows.
  pu.preventUpdate = true;
  EXPECT_FALSE(pu.NeedUpdate());
  pu.remap = {3, 2, 1, 0};
  EXPECT_TRUE(pu.NeedUpdate());
  CVertex* p = a + 1;
  // a + 1 has index 1 in the old array, and remap[1] is 2, so the pointer ends at b + 2 rather
  // than b + 1.
  pu.Update(p);
  EXPECT_EQ(p, b + 2);
  CVertex other;
  CVertex* q = &other;
  pu.remap.clear();
  pu.Update(q);
  EXPECT_EQ(q, &other);  // outside the old array
}

TEST(AllocateDeathTest, PointerAtTheOldEndIsAContractViolation) {
  CVertex a[2], b[2];
  PointerRemap<CVertex> pu;
  pu.oldBase = a;
  pu.oldEnd = a + 2;
  pu.newBase = b;
  // One past the last element passes Update's range test, whose upper bound is inclusive, and so
  // reaches the contract; an address beyond it would be returned unchanged.
  CVertex* p = a + 2;
  EXPECT_DEATH(pu.Update(p), "vp<oldEnd, file qellib/qel/complex/allocate, line 138");
}

TEST(Allocate, AttributesGrowWithTheirElements) {
  CMesh m;
  AddVerticesAt(m, 6);
  AddFacesAt(m, 2);
  auto a = NewVertexAttribute<D8>(m, "a");
  auto f = NewFaceAttribute<char>(m, "f");
  // A non-zero pattern tells the six kept values from the four new ones, which must be zero.
  for (int i = 0; i < 6; ++i) std::memset(a[i].data, 0x5a, 8);
  f[1] = 'x';
  // The vertices grow from 6 to 10 and the faces from 2 to 3, and each append resizes only its own
  // set's storages.
  AddVerticesAt(m, 4);
  AddFacesAt(m, 1);
  // Handles stay usable after the growth because they hold the storage object, not the address of
  // a value.
  auto* sa = static_cast<SimpleTempData<std::vector<CVertex>, D8>*>(a.storage);
  ASSERT_EQ(sa->data.size(), 10u);
  for (int i = 0; i < 10; ++i)
    for (char c : a[i].data) EXPECT_EQ(c, i < 6 ? 0x5a : 0);
  EXPECT_EQ(f[1], 'x');
  EXPECT_EQ(f[2], 0);
}

TEST(Allocate, RecordsSerialsAndNames) {
  CMesh m;
  AddVerticesAt(m, 2);
  auto u1 = NewVertexAttribute<short>(m, "");
  auto u2 = NewVertexAttribute<short>(m, "");
  auto n = NewVertexAttribute<double>(m, "named");
  // Serials come from one counter in the mesh, so this mesh attribute continues the numbering of
  // the vertex attributes.
  auto g = NewMeshAttribute<int>(m, "g");
  EXPECT_EQ(u1.serial, 1);
  EXPECT_EQ(u2.serial, 2);
  EXPECT_EQ(n.serial, 3);
  EXPECT_EQ(g.serial, 4);
  EXPECT_EQ(m.vert_attr.size(), 3u);
  EXPECT_EQ(g(), 0);
  g() = 42;
  EXPECT_EQ(*static_cast<int*>(g.storage->DataBegin()), 42);

  AttributeRecord key;
  // A name is enough for the lookup: the handle takes part in the ordering only when both names
  // are empty.
  key.name = "named";
  auto it = FindAttributeRecord(m.vert_attr, key);
  ASSERT_NE(it, m.vert_attr.end());
  EXPECT_EQ(it->handle, n.storage);
  EXPECT_EQ(it->elem_size, 8);
  EXPECT_EQ(it->slack, 0);
  key.name = "absent";
  EXPECT_EQ(FindAttributeRecord(m.vert_attr, key), m.vert_attr.end());
  // Unnamed records sit first, ordered by storage address.
  auto first = m.vert_attr.begin();
  EXPECT_TRUE(first->name.empty());
  EXPECT_TRUE(std::next(first)->name.empty());
  EXPECT_LT(reinterpret_cast<uintptr_t>(first->handle), reinterpret_cast<uintptr_t>(std::next(first)->handle));
}

TEST(AllocateDeathTest, RepeatedNameIsAContractViolation) {
  CMesh m;
  NewVertexAttribute<int>(m, "a");
  NewFaceAttribute<char>(m, "a");  // another set: fine
  // The statement dies in a child process, so the mesh here goes on unchanged. The parentheses are
  // escaped because the expected text is a regular expression.
  EXPECT_DEATH(NewVertexAttribute<int>(m, "a"), "i ==m.vert_attr.end\\(\\), file qellib/qel/complex/allocate, line 919");
  EXPECT_DEATH(NewFaceAttribute<char>(m, "a"), "line 1124");
  NewMeshAttribute<int>(m, "a");
  EXPECT_DEATH(NewMeshAttribute<int>(m, "a"), "line 1227");
}

TEST(Allocate, RawBytesFitIntoALargerHolderWithSlack) {
  CMesh m;
  AddVerticesAt(m, 3);
  // Three vertices of 12 bytes each; the values run from 1 to 36, so no source byte can be
  // mistaken for the zero tail.
  unsigned char data[36];
  for (int i = 0; i < 36; ++i) data[i] = static_cast<unsigned char>(i + 1);
  auto h = NewVertexAttributeFromBytes<D16>(m, "p", 12, data);
  // Value i starts at byte 12 * i of the source, though holders are 16 bytes apart in the storage.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::memcmp(h[i].data, data + 12 * i, 12), 0);
    for (int b = 12; b < 16; ++b) EXPECT_EQ(h[i].data[b], 0);
  }
  AttributeRecord key;
  key.name = "p";
  auto it = FindAttributeRecord(m.vert_attr, key);
  ASSERT_NE(it, m.vert_attr.end());
  EXPECT_EQ(it->elem_size, 16);
  // 16 bytes of holder less 12 stored leaves 4.
  EXPECT_EQ(it->slack, 4);
  EXPECT_EQ(it->handle, h.storage);

  auto exact = NewVertexAttributeFromBytes<D8>(m, "", 8, data);
  EXPECT_EQ(std::memcmp(exact[2].data, data + 16, 8), 0);
  // An unnamed record is picked out by its storage, as its name does not identify it.
  for (const AttributeRecord& r : m.vert_attr)
    if (r.handle == exact.storage) {
      EXPECT_EQ(r.slack, 0);
    }

  auto g = NewMeshAttributeFromBytes<D16>(m, "", 5, data);
  EXPECT_EQ(std::memcmp(g().data, data, 5), 0);
  // The set holds just this record, and 16 - 5 gives a slack of 11.
  EXPECT_EQ(m.mesh_attr.begin()->slack, 11);
}

}  // namespace
}  // namespace tri
}  // namespace qel
