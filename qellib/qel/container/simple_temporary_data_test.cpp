/*
 * Checks the storages behind attributes: per-element values that are sized, zero-filled, resized
 * and reordered, and the single per-mesh value, which refuses element operations. A plain vector
 * of int stands for the mesh array, since the storage needs only its size and capacity.
 */
#include <qel/container/simple_temporary_data.h>
#include <wrap/io_trimesh/dummy_type.h>

#include <gtest/gtest.h>

#include <vector>

namespace qel {
namespace {

using D16 = tri::io::DummyType<16>;

bool AllZero(const D16& d) {
  for (char c : d.data)
    if (c != 0) return false;
  return true;
}

TEST(SimpleTempData, ZeroFilledAndSizedToTheElements) {
  std::vector<int> elems(3);
  // The storage reserves the array's capacity, not just its size, so it has room for 10 values
  // while holding 3.
  elems.reserve(10);
  SimpleTempData<std::vector<int>, D16> t(elems);
  EXPECT_EQ(t.data.size(), 3u);
  EXPECT_GE(t.data.capacity(), 10u);
  EXPECT_EQ(t.SizeOf(), 16);
  EXPECT_EQ(t.DataBegin(), &t.data[0]);
  EXPECT_EQ(t.At(2), &t.data[2]);
  for (const D16& d : t.data) EXPECT_TRUE(AllZero(d));

  std::vector<int> none;
  SimpleTempData<std::vector<int>, D16> e(none);
  EXPECT_EQ(e.DataBegin(), nullptr);
}

TEST(SimpleTempData, ResizeKeepsBytesAndZeroesTheNew) {
  std::vector<int> elems(3);
  SimpleTempData<std::vector<int>, D16> t(elems);
  for (int i = 0; i < 3; ++i)
    for (int b = 0; b < 16; ++b) t[i].data[b] = char(i * 16 + b + 1);
  t.Resize(5);
  ASSERT_EQ(t.data.size(), 5u);
  for (int i = 0; i < 3; ++i)
    for (int b = 0; b < 16; ++b) EXPECT_EQ(t[i].data[b], char(i * 16 + b + 1));
  EXPECT_TRUE(AllZero(t[3]) && AllZero(t[4]));
  // Shrinking and growing again zeroes what comes back.
  t.Resize(1);
  t.Resize(2);
  EXPECT_TRUE(AllZero(t[1]));
}

// Copies run in place, so a later step can read a value already overwritten. With {2, none, 0},
// 'a' goes to slot 2 first; step 2 then copies that 'a' to slot 0, giving a, b, a and losing 'c'.
TEST(SimpleTempData, ReorderRunsForwardOverTheArrayItUpdates) {
  const uint32_t kNone = 4294967295u;
  struct Case {
    std::vector<uint32_t> newIndex;
    std::vector<char> result;
  } cases[] = {
      {{0, kNone, 1}, {'a', 'c', 'c'}},
      {{2, kNone, 0}, {'a', 'b', 'a'}},
      {{kNone, kNone, kNone}, {'a', 'b', 'c'}},
      {{0, 1, 2, 9}, {'a', 'b', 'c'}},  // entries past the values are not used
  };
  for (Case& c : cases) {
    std::vector<int> elems(3);
    SimpleTempData<std::vector<int>, char> t(elems);
    t[0] = 'a';
    t[1] = 'b';
    t[2] = 'c';
    t.Reorder(c.newIndex);
    EXPECT_EQ(t.data, c.result);
  }
}

TEST(Attribute, SingleZeroValue) {
  Attribute<int> a;
  EXPECT_EQ(*a.attribute, 0);
  EXPECT_EQ(a.DataBegin(), a.attribute);
  EXPECT_EQ(a.SizeOf(), 4);
  Attribute<D16> d;
  EXPECT_TRUE(AllZero(*d.attribute));
}

TEST(AttributeDeathTest, PerMeshStorageHasNoElements) {
  Attribute<int> a;
  // An empty list is enough, because the call fails before looking at it.
  std::vector<uint32_t> idx;
  EXPECT_DEATH(a.Resize(3), "Assertion failed: 0, file qellib/qel/container/simple_temporary_data, line 177");
  EXPECT_DEATH(a.Reorder(idx), "line 178");
  EXPECT_DEATH(a.At(0), "line 179");
}

}  // namespace
}  // namespace qel
