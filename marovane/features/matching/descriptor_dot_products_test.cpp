/*
 * Checks the dot products and the mirroring against plain loops and index formulas. The scalar
 * product is verified first against a sum written out in the test, and then serves as the
 * reference for the table kernels. Mirroring is checked by its symmetries, by single bins followed
 * by hand, and by the half turn that both mirrorings make together.
 */
#include "marovane/features/matching/descriptor_dot_products.h"

#include <gtest/gtest.h>

#include <vector>

#include "marovane/features/geometry/matrix2d.h"
#include "platform/random.h"

using namespace marovane;

namespace {

// count random descriptors, the first all 255 and the second all 0 so the
// extremes are always in the table.
ByteMatrix RandomDescriptors(int count, uint32_t seed) {
  // A fixed seed gives the same descriptors on each run.
  platform::SeedRand15(seed);
  ByteMatrix m(kDescriptorBytes, count);
  for (int i = 0; i < count; ++i)
    for (int k = 0; k < kDescriptorBytes; ++k)
      m[i][k] = i == 0 ? 255 : i == 1 ? 0 : static_cast<uint8_t>(platform::Rand15() & 0xff);
  return m;
}

TEST(DescriptorDot, ScalarProduct) {
  ByteMatrix d = RandomDescriptors(3, 4);
  EXPECT_EQ(DescriptorDotProduct(d[0], d[0]), 128 * 255 * 255);
  EXPECT_EQ(DescriptorDotProduct(d[0], d[1]), 0);
  int32_t squared = 0, mixed = 0;
  for (int k = 0; k < kDescriptorBytes; ++k) {
    squared += d[2][k] * d[2][k];
    mixed += d[2][k] * d[0][k];
  }
  EXPECT_EQ(DescriptorDotProduct(d[2], d[2]), squared);
  EXPECT_EQ(DescriptorDotProduct(d[2], d[0]), mixed);
}

TEST(DescriptorDot, EveryKernelMatchesTheScalarProduct) {
  // The shapes reach both loops of the x86 kernels, which take four columns at a time: 3 columns
  // use just the remainder loop, 13 make three groups and one left over, 5 make one group and one
  // left over.
  const int shapes[][2] = {{1, 3}, {7, 13}, {33, 5}};
  const DotKernel kernels[] = {DotKernel::kPortable, DotKernel::kSse2, DotKernel::kAvx2,
                               DotKernel::kAvx512, DotKernel::kAvx512Vnni};
  EXPECT_TRUE(DotKernelAvailable(SelectedDotKernel()));
  for (auto& shape : shapes) {
    ByteMatrix first = RandomDescriptors(shape[0], 10 + shape[0]);
    ByteMatrix second = RandomDescriptors(shape[1], 20 + shape[1]);
    const int n = shape[0] * shape[1];
    std::vector<int32_t> expected(n);
    for (int i = 0; i < shape[0]; ++i)
      for (int j = 0; j < shape[1]; ++j)
        expected[i * shape[1] + j] = DescriptorDotProduct(first[i], second[j]);

    // Dot products of unsigned bytes are never negative, so -7 marks a cell that was not written;
    // the four extra cells catch writes past the end.
    std::vector<int32_t> table(n + 4, -7);
    ComputeDescriptorDotMatrix(shape[0], shape[1], first.rows, second.rows, table.data());
    EXPECT_EQ(std::vector<int32_t>(table.begin(), table.begin() + n), expected);
    for (int i = n; i < n + 4; ++i) EXPECT_EQ(table[i], -7) << "written past the table";

    for (DotKernel kernel : kernels) {
      SCOPED_TRACE(DotKernelName(kernel));
      std::vector<int32_t> out(n, -7);
      // A refusal is accepted only if the CPU check agrees; otherwise a kernel that wrongly
      // returned false would pass unnoticed.
      if (!ComputeDescriptorDotMatrixWith(kernel, shape[0], shape[1], first.rows, second.rows,
                                          out.data())) {
        EXPECT_FALSE(DotKernelAvailable(kernel));
        continue;
      }
      EXPECT_EQ(out, expected);
    }
  }
  int32_t untouched = -7;
  // With a count of 0 the call returns before it reads the sets, so null pointers are fine here.
  ComputeDescriptorDotMatrix(0, 5, nullptr, nullptr, &untouched);
  EXPECT_EQ(untouched, -7);
}

TEST(DescriptorDot, Mirroring) {
  ByteMatrix d = RandomDescriptors(4, 9);
  const size_t bytes = 4 * kDescriptorBytes;
  std::vector<uint8_t> once(bytes), twice(bytes), turned(bytes), inPlace(d.data, d.data + bytes);

  MirrorDescriptorsHorizontally(4, d.data, once.data());
  // Mirroring twice has to give back the input bytes.
  MirrorDescriptorsHorizontally(4, once.data(), twice.data());
  EXPECT_EQ(0, std::memcmp(twice.data(), d.data, bytes));
  // Source and destination are one buffer here, which relies on the copy of each descriptor.
  MirrorDescriptorsHorizontally(4, inPlace.data(), inPlace.data());
  EXPECT_EQ(inPlace, once);
  // Cell (0, 0) bin 1 goes to cell (0, 3) bin 3.
  EXPECT_EQ(once[3 * 128 + 8 * 3 + 3], d[3][1]);

  MirrorDescriptorsVertically(4, d.data, once.data());
  MirrorDescriptorsVertically(4, once.data(), twice.data());
  EXPECT_EQ(0, std::memcmp(twice.data(), d.data, bytes));
  // Cell (0, 1) bin 2 goes to cell (3, 1) bin 6.
  EXPECT_EQ(once[3 * 128 + 8 * 13 + 6], d[3][8 * 1 + 2]);

  // Horizontal then vertical: the patch turned by 180 degrees.
  MirrorDescriptorsHorizontally(4, d.data, once.data());
  // The bin maps combine to k + 4, half a circle: bin 1 goes to 3 and then to 5. Cell (r, c) ends
  // at (3 - r, 3 - c).
  MirrorDescriptorsVertically(4, once.data(), turned.data());
  for (int i = 0; i < 4; ++i)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 8; ++k)
          EXPECT_EQ(turned[i * 128 + 8 * (4 * (3 - r) + 3 - c) + (k + 4) % 8],
                    d[i][8 * (4 * r + c) + k]);
}

}  // namespace
