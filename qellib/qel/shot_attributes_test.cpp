/*
 * Checks the text form of shot attributes in both directions, and the number conversions beneath
 * them. The read helper parses one text into a fresh Shot, so a test sees only what that attribute
 * stored over the defaults. Writing is compared with literal strings, and the round trip then
 * feeds each written text back through the reader. Comparisons are exact, which works because the
 * inputs either survive six digits or are rounded to the same float on both sides.
 */
#include <qel/shot_attributes.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

namespace {

using qel::Shot;
using qel::ShotAttribute;

// EXPECT_TRUE rather than ASSERT_TRUE, because gtest's fatal assertions need a function returning
// void. After a failed read the shot is still returned and the caller's checks run.
Shot read(ShotAttribute a, const char* text) {
  Shot s;
  EXPECT_TRUE(qel::readShotAttribute(&s, a, text)) << text;
  return s;
}

TEST(ShotAttributes, ReadsEachAttributeByItsSyntax) {
  // The text holds the negated position, so "1 2 3" gives (-1, -2, -3). A fourth number is
  // accepted and changes nothing.
  EXPECT_EQ(read(ShotAttribute::TranslationVector, "1 2 3").position, qel::Point3f(-1, -2, -3));
  EXPECT_EQ(read(ShotAttribute::TranslationVector, "1 2 3 1").position, qel::Point3f(-1, -2, -3));
  // Blank fields: two blanks make an empty field, which reads 0.
  EXPECT_EQ(read(ShotAttribute::TranslationVector, "1  3").position, qel::Point3f(-1, 0, -3));
  EXPECT_EQ(read(ShotAttribute::CenterPx, "1295.5 971.5").intrinsics.CenterPx, qel::Point2f(1295.5f, 971.5f));
  // An int field must be a whole number as text: "640.5" gives 0, not 640. The trailing blank does
  // no harm.
  EXPECT_EQ(read(ShotAttribute::ViewportPx, "640.5 480 ").intrinsics.ViewportPx, qel::Point2i(0, 480));
  // Text that is not a number still counts as read: the call returns true and stores 0.
  EXPECT_EQ(read(ShotAttribute::FocalMm, "x").intrinsics.FocalMm, 0);
  EXPECT_EQ(read(ShotAttribute::FocalMm, "1e+06").intrinsics.FocalMm, 1e6f);
  EXPECT_EQ(read(ShotAttribute::PixelSizeMm, "0.01 0.02").intrinsics.PixelSizeMm, qel::Point2f(0.01f, 0.02f));
  Shot d = read(ShotAttribute::LensDistortion, "0.1 -0.2");
  EXPECT_EQ(d.intrinsics.distortion[0], 0.1f);
  EXPECT_EQ(d.intrinsics.distortion[1], -0.2f);
  EXPECT_EQ(d.intrinsics.distortion[2], 0);
}

TEST(ShotAttributes, RotationTakesSixteenNumbersAndRefusesFewer) {
  // Here the double blank is dropped, unlike in TranslationVector. Kept as an empty field, it
  // would push the 1 from (0, 1) to (0, 2). The 17th number, 99, is ignored.
  Shot s = read(ShotAttribute::RotationMatrix, "0  1 0 0 -1 0 0 0 0 0 1 0 0 0 0 1 99 ");
  EXPECT_EQ(s.rotation(0, 1), 1);
  EXPECT_EQ(s.rotation(1, 0), -1);
  EXPECT_EQ(s.rotation(3, 3), 1);
  Shot t;
  // The 7 is a marker: the text below has 15 numbers and starts with 1, so a partial store would
  // overwrite it.
  t.rotation(0, 0) = 7;
  EXPECT_FALSE(qel::readShotAttribute(&t, ShotAttribute::RotationMatrix, "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0"));
  EXPECT_EQ(t.rotation(0, 0), 7);
}

TEST(ShotAttributes, WritesNumberListsEndingInABlank) {
  Shot s;
  s.position = qel::Point3f(1, 2, 3);
  s.intrinsics.ViewportPx = qel::Point2i(640, 480);
  s.intrinsics.CenterPx = qel::Point2f(320.5f, 240);
  s.intrinsics.FocalMm = 1e6f;
  EXPECT_EQ(qel::writeShotAttribute(s, ShotAttribute::TranslationVector), "-1 -2 -3 ");
  // Negating a zero position gives negative zero, and %g prints its sign.
  EXPECT_EQ(qel::writeShotAttribute(Shot(), ShotAttribute::TranslationVector), "-0 -0 -0 ");
  EXPECT_EQ(qel::writeShotAttribute(s, ShotAttribute::RotationMatrix), "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ");
  EXPECT_EQ(qel::writeShotAttribute(s, ShotAttribute::ViewportPx), "640 480 ");
  EXPECT_EQ(qel::writeShotAttribute(s, ShotAttribute::CenterPx), "320.5 240 ");
  // The focal length is a single number, so no blank follows it.
  EXPECT_EQ(qel::writeShotAttribute(s, ShotAttribute::FocalMm), "1e+06");
  EXPECT_EQ(qel::writeShotAttribute(s, ShotAttribute::LensDistortion), "0 0 ");
  EXPECT_STREQ(qel::shotAttributeName(qel::kShotAttributeWriteOrder[0]), "RotationMatrix");
  EXPECT_STREQ(qel::shotAttributeName(qel::kShotAttributeReadOrder[0]), "TranslationVector");
}

TEST(ShotAttributes, WrittenTextReadsBackAsTheSameShot) {
  Shot s;
  // Binary fractions short enough for six digits, so the text loses nothing.
  s.position = qel::Point3f(-0.125f, 12.5f, 1000);
  s.rotation(0, 1) = 0.5f;
  s.rotation(2, 0) = -0.25f;
  s.intrinsics.FocalMm = 35;
  s.intrinsics.ViewportPx = qel::Point2i(1297, 971);
  s.intrinsics.CenterPx = qel::Point2f(648.5f, 485.5f);
  s.intrinsics.PixelSizeMm = qel::Point2f(0.5f, 0.25f);
  s.intrinsics.distortion[0] = 0.75f;
  Shot back;
  // All attributes go into one shot, so a read that disturbed another attribute's field would show
  // in the comparisons below.
  for (ShotAttribute a : qel::kShotAttributeWriteOrder)
    ASSERT_TRUE(qel::readShotAttribute(&back, a, qel::writeShotAttribute(s, a)));
  EXPECT_EQ(back.position, s.position);
  EXPECT_EQ(back.rotation, s.rotation);
  EXPECT_EQ(back.intrinsics.ViewportPx, s.intrinsics.ViewportPx);
  EXPECT_EQ(back.intrinsics.CenterPx, s.intrinsics.CenterPx);
  EXPECT_EQ(back.intrinsics.PixelSizeMm, s.intrinsics.PixelSizeMm);
  EXPECT_EQ(back.intrinsics.distortion[0], 0.75f);
}

TEST(NumberText, PrintsLikePercentGAndReadsWhateverTheLocale) {
  struct Case {
    double value;
    const char* six;
  } cases[] = {{1, "1"}, {0.5, "0.5"}, {1e6, "1e+06"}, {123456789, "1.23457e+08"}, {-0.0001, "-0.0001"}};
  for (const Case& c : cases) EXPECT_EQ(qel::numberText(c.value), c.six) << c.value;
  // Needs nine digits; six would print 4.51012e+06.
  EXPECT_EQ(qel::exactNumberText(4510123.25), "4510123.25");
  EXPECT_EQ(qel::exactNumberText(0.1), "0.1");
  // One third has no short decimal form, so digits are added until the text reads back as the same
  // double.
  EXPECT_EQ(qel::textToDouble(qel::exactNumberText(1.0 / 3.0)), 1.0 / 3.0);
  EXPECT_EQ(qel::textToInt(" +12 "), 12);
  EXPECT_EQ(qel::textToInt("1.5"), 0);
  EXPECT_EQ(qel::textToFloat("1e39"), 0);  // beyond float range
  EXPECT_TRUE(std::isnan(qel::textToFloat("nan")));
  // A process locale with a decimal comma must not change the format.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
    // Reached only where this locale is installed; setlocale returns null otherwise.
    EXPECT_EQ(qel::numberText(0.5), "0.5");
    EXPECT_EQ(qel::textToDouble("0.5"), 0.5);
    // The locale is process-wide, so it is put back before other tests run.
    std::setlocale(LC_NUMERIC, "C");
  }
}

}  // namespace
