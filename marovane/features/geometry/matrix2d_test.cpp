/*
 * Checks how owning matrices and views behave when they are allocated, resized, copied, reordered,
 * pasted and moved. Many cases write a recognisable pattern, apply one operation and compare
 * cells, sizes and the data pointer, where an unchanged pointer shows that a call left the block
 * alone. Buffers lent to views are read again afterwards to see whether a write reached them. The
 * cases share no state, so their order does not matter.
 */
#include "marovane/features/geometry/matrix2d.h"

#include <gtest/gtest.h>

#include <vector>

using namespace marovane;

namespace {

// Fills a matrix with value 10 * row + column so moved cells are recognisable.
void FillPattern(IntMatrix& m) {
  // The values are distinct only up to ten columns; m[1][2] holds 12.
  for (int r = 0; r < m.height; ++r)
    for (int c = 0; c < m.width; ++c) m[r][c] = 10 * r + c;
}

// Compares every public field, since Empty() looks at the row pointers alone.
void ExpectEmpty(const IntMatrix& m) {
  EXPECT_EQ(m.data, nullptr);
  EXPECT_EQ(m.rows, nullptr);
  EXPECT_EQ(m.width, 0);
  EXPECT_EQ(m.height, 0);
  EXPECT_FALSE(m.isView);
}

TEST(Matrix2D, AllocateLaysOutOneBlock) {
  DoubleMatrix m;
  ASSERT_TRUE(m.Allocate(3, 4));
  EXPECT_EQ(reinterpret_cast<void*>(m.data), reinterpret_cast<void*>(m.rows + 4));
  for (int r = 0; r < 4; ++r) EXPECT_EQ(m.rows[r], m.data + 3 * r);
  EXPECT_FALSE(m.isView);
}

TEST(Matrix2D, NonPositiveSizesGiveEmpty) {
  const int sizes[][2] = {{0, 5}, {5, 0}, {-1, 3}, {3, -2}, {0, 0}};
  for (auto& s : sizes) {
    // Starting from a 2 x 2 block shows that a refused size also drops the old contents.
    IntMatrix m(2, 2);
    EXPECT_FALSE(m.Allocate(s[0], s[1]));
    ExpectEmpty(m);
  }
  // With 64-bit sizes and 8-byte pointers the block would need 2^64 - 4 bytes. No step of that sum
  // overflows, so it is the PTRDIFF_MAX limit that rejects it.
  IntMatrix huge;
  EXPECT_FALSE(huge.Allocate(2147483647, 2147483647));
  ExpectEmpty(huge);
}

TEST(Matrix2D, AllocateFilledAndReallocate) {
  ByteMatrix b;
  ASSERT_TRUE(b.AllocateFilled(5, 3, 7));
  for (int i = 0; i < 15; ++i) EXPECT_EQ(b.data[i], 7);

  IntMatrix m(3, 2);
  FillPattern(m);
  int* before = m.data;
  m.Reallocate(3, 2);
  EXPECT_EQ(m.data, before);
  EXPECT_EQ(m[1][2], 12);
  // 2 x 3 also has six cells, but the shape differs, so a new block with undefined contents is
  // made and only the sizes can be checked.
  m.Reallocate(2, 3);
  EXPECT_EQ(m.width, 2);
  EXPECT_EQ(m.height, 3);
}

TEST(Matrix2D, GrowAcceptanceAndViewCopy) {
  IntMatrix m(3, 2);
  FillPattern(m);
  int* before = m.data;
  // A refused Grow still returns true, so the unchanged pointer and sizes are the evidence here.
  m.Grow(2, 5);  // narrower: refused
  m.Grow(3, 1);  // lower: refused
  m.Grow(3, 2);  // same size, owning: nothing
  EXPECT_EQ(m.data, before);
  EXPECT_EQ(m.width, 3);
  EXPECT_EQ(m.height, 2);

  ASSERT_TRUE(m.Grow(4, 3));
  EXPECT_EQ(m.width, 4);
  EXPECT_EQ(m.height, 3);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(m[r][c], 10 * r + c);

  std::vector<int> buffer = {1, 2, 3, 4, 5, 6};
  IntMatrix view;
  ASSERT_TRUE(view.AttachRows(3, 2, buffer.data()));
  // An equal size is accepted only because this is a view; the later write to view[1][0] must not
  // reach buffer[3], the cell it pointed at before.
  ASSERT_TRUE(view.Grow(3, 2));
  EXPECT_FALSE(view.isView);
  EXPECT_NE(view.data, buffer.data());
  EXPECT_EQ(view[1][0], 4);
  view[1][0] = 99;
  EXPECT_EQ(buffer[3], 4);
}

TEST(Matrix2D, ResizeFillsNewCells) {
  IntMatrix m(2, 2);
  FillPattern(m);
  ASSERT_TRUE(m.Resize(3, 3, -1));
  const int expected[3][3] = {{0, 1, -1}, {10, 11, -1}, {-1, -1, -1}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(m[r][c], expected[r][c]) << r << "," << c;
}

TEST(Matrix2D, ShrinkKeepsTopLeftAndLeavesSameSizeAlone) {
  std::vector<int> buffer(12);
  IntMatrix view;
  view.AttachRows(4, 3, buffer.data());
  view.Shrink(4, 3);
  EXPECT_TRUE(view.isView);
  EXPECT_EQ(view.data, buffer.data());

  IntMatrix m(4, 3);
  FillPattern(m);
  ASSERT_TRUE(m.Shrink(2, 2));
  EXPECT_EQ(m.width, 2);
  EXPECT_EQ(m.height, 2);
  EXPECT_EQ(m.data[0], 0);
  EXPECT_EQ(m.data[1], 1);
  // The value 10 at index 2 shows that rows are repacked to the new width; with the old spacing of
  // four it would be 2.
  EXPECT_EQ(m.data[2], 10);
  EXPECT_EQ(m.data[3], 11);
  m.Shrink(3, 1);  // wider than now: refused
  EXPECT_EQ(m.width, 2);
}

TEST(Matrix2D, CopyFromContiguousAndView) {
  IntMatrix source(3, 4);
  FillPattern(source);
  IntMatrix copy;
  ASSERT_TRUE(copy.CopyFrom(source));
  EXPECT_NE(copy.data, source.data);
  EXPECT_EQ(0, std::memcmp(copy.data, source.data, 12 * sizeof(int)));

  const int picked[] = {3, 1};
  IntMatrix selected;
  // Rows 3 and 1 are neither adjacent nor in order, so the copy has to follow the row pointers
  // instead of the data pointer.
  ASSERT_TRUE(selected.SelectRows(source, picked, 2));
  IntMatrix fromView;
  ASSERT_TRUE(fromView.CopyFrom(selected));
  EXPECT_FALSE(fromView.isView);
  EXPECT_EQ(fromView[0][2], 32);
  EXPECT_EQ(fromView[1][0], 10);

  // A view target of the right size must not write into the memory it views.
  std::vector<int> outside(12, 5);
  IntMatrix target;
  target.AttachRows(3, 4, outside.data());
  ASSERT_TRUE(target.CopyFrom(source));
  EXPECT_FALSE(target.isView);
  // Element 7 is row 2, column 1 of the former view, and would be 21 had the copy written through
  // it.
  EXPECT_EQ(outside[7], 5);
  EXPECT_EQ(target[2][1], 21);

  IntMatrix empty;
  // Allocate fails for 0 x 0, yet CopyFrom succeeds because the source has no elements.
  ASSERT_TRUE(copy.CopyFrom(empty));
  ExpectEmpty(copy);
}

TEST(Matrix2D, PermuteRows) {
  IntMatrix m(2, 3);
  FillPattern(m);
  const int identity[] = {0, 1, 2};
  ASSERT_TRUE(m.PermuteRows(identity));
  for (int r = 0; r < 3; ++r) EXPECT_EQ(m[r][1], 10 * r + 1);
  EXPECT_FALSE(m.isView);

  // A row may be picked twice; each use gets its own copy, and old row 1 disappears.
  const int selection[] = {2, 2, 0};
  ASSERT_TRUE(m.PermuteRows(selection));
  EXPECT_EQ(m[0][0], 20);
  EXPECT_EQ(m[1][1], 21);
  EXPECT_EQ(m[2][0], 0);

  const int outside[] = {0, 3, 1};
  EXPECT_FALSE(m.PermuteRows(outside));
  EXPECT_EQ(m[0][0], 20);

  IntMatrix empty;
  // An empty matrix returns before the order is read, so null is allowed.
  EXPECT_TRUE(empty.PermuteRows(nullptr));
  ExpectEmpty(empty);
}

TEST(Matrix2D, ViewsLeaveTheirMemoryAlone) {
  std::vector<float> buffer = {1, 2, 3, 4, 5, 6};
  {
    FloatMatrix view;
    ASSERT_TRUE(view.AttachRows(2, 3, buffer.data()));
    EXPECT_TRUE(view.isView);
    EXPECT_EQ(view[2][1], 6.0f);
    view[0][0] = 9;
  }
  EXPECT_EQ(buffer[0], 9.0f);
  EXPECT_EQ(buffer[5], 6.0f);

  DoubleMatrix source(2, 3);
  const int bad[] = {0, 3};
  DoubleMatrix view;
  EXPECT_FALSE(view.SelectRows(source, bad, 2));
  EXPECT_EQ(view.rows, nullptr);
  // With a count of zero the bad index is not read, and the result is a view without row pointers.
  ASSERT_TRUE(view.SelectRows(source, bad, 0));
  EXPECT_TRUE(view.isView);
  EXPECT_EQ(view.height, 0);
  EXPECT_EQ(view.rows, nullptr);
}

TEST(Matrix2D, PasteClips) {
  IntMatrix target;
  target.AllocateFilled(5, 5, 0);  // only ByteMatrix needs it, any instance has it
  IntMatrix source(4, 4);
  FillPattern(source);
  // The offset keeps the source's own 0 cell distinguishable from the zero background.
  for (int i = 0; i < 16; ++i) source.data[i] += 100;
  // From column 3 and row 3 only min(4, 5 - 3) = 2 columns and rows fit, hence four changed cells.
  target.Paste(source, 3, 3);
  int changed = 0;
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c)
      if (target[r][c] != 0) ++changed;
  EXPECT_EQ(changed, 4);
  EXPECT_EQ(target[3][3], 100);
  EXPECT_EQ(target[3][4], 101);
  EXPECT_EQ(target[4][3], 110);
  EXPECT_EQ(target[4][4], 111);
}

TEST(Matrix2D, MoveTransfersOwnership) {
  IntMatrix a(2, 2);
  FillPattern(a);
  IntMatrix b(std::move(a));
  ExpectEmpty(a);
  EXPECT_EQ(b[1][1], 11);
  IntMatrix c;
  c = std::move(b);
  EXPECT_EQ(c[1][0], 10);
  ExpectEmpty(b);
}

}  // namespace
