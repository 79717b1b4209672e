/*
 * Checks the keypoint text against a plain printf rendering, and the drawing against pixels worked
 * out by hand. The reference text is built value by value without the lookup table, so a wrong
 * table entry or length shows up as a difference.
 */
#include "tarnwick/keypoint_text.h"

#include <gtest/gtest.h>

#include "tarnwick/test_images.h"

namespace tarnwick {
namespace {

// printf with the program's formats, value by value.
std::string PrintfText(const std::vector<Keypoint>& keys) {
  std::string text;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d %d\n", static_cast<int>(keys.size()), 128);
  text += buf;
  for (const Keypoint& k : keys) {
    std::snprintf(buf, sizeof buf, "%4.2f %4.2f %4.2f %4.3f", k.row, k.column, k.scale, k.orientation);
    text += buf;
    for (int i = 0; i < 128; ++i) {
      if (i % 20 == 0) text += "\n";
      std::snprintf(buf, sizeof buf, " %d", k.descriptor[i]);
      text += buf;
    }
    text += "\n";
  }
  return text;
}

TEST(FormatKeypointText, EqualsPrintfForEveryByteValue) {
  std::vector<Keypoint> keys(2);
  // One key counts up from 0 to 127 and the other down from 255 to 128, so together they hold all
  // 256 byte values.
  for (int i = 0; i < 128; ++i) {
    keys[0].descriptor[i] = static_cast<uint8_t>(i);
    keys[1].descriptor[i] = static_cast<uint8_t>(255 - i);
  }
  keys[0].row = 1234.5678f;
  keys[0].column = 0.004f;
  keys[0].scale = 1.6f;
  keys[0].orientation = -3.1415f;
  // 7.125 is exact in binary, so two decimals meet a true tie.
  keys[1].row = 7.125f;  // ties round as printf does
  EXPECT_EQ(FormatKeypointText(keys), PrintfText(keys));
  EXPECT_EQ(FormatKeypointText({}), "0 128\n");
}

TEST(PaintLine, StepsAlongTheLongerSide) {
  Image image = testing_images::Constant(10, 10, 0.0f);
  // Stepping by rows would light only 3 pixels, so the count of 8 proves which side was chosen.
  PaintLine(&image, 1, 1, 3, 8);  // columns step: 8 pixels
  int lit = 0;
  for (size_t i = 0; i < image.Size(); ++i) lit += image.pixels[i] == 1.0f;
  EXPECT_EQ(lit, 8);
  EXPECT_EQ(image.At(1, 1), 1.0f);
  EXPECT_EQ(image.At(3, 8), 1.0f);
  EXPECT_EQ(image.At(2, 5), 1.0f);  // 1 + (5 - 1) * 2 / 7 = 2
  Image one = testing_images::Constant(4, 4, 0.0f);
  PaintLine(&one, 2, 2, 2, 2);
  EXPECT_EQ(one.At(2, 2), 0.0f);  // both ends the same pixel: nothing
}

TEST(MarkKeypoints, DrawsOnlyStrokesWhoseEndsAreInside) {
  Image image = testing_images::Constant(40, 40, 0.0f);
  Keypoint inside;
  inside.row = 20.0f;
  inside.column = 10.0f;
  inside.scale = 2.0f;  // arrow of 12 pixels along +column
  Keypoint outside = inside;
  // The tip would fall at column 35 + 12 = 47, beyond the 40 columns. All three strokes end there,
  // so not even the start pixel is lit.
  outside.column = 35.0f;
  FILE* err = std::tmpfile();
  MarkKeypoints(&image, {inside, outside}, err);
  std::fclose(err);
  EXPECT_EQ(image.At(20, 10), 1.0f);
  EXPECT_EQ(image.At(20, 22), 1.0f);
  EXPECT_EQ(image.At(20, 35), 0.0f);
  EXPECT_EQ(image.At(20, 39), 0.0f);
}

}  // namespace
}  // namespace tarnwick
