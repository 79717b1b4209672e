// The attribute set of a shot camera element (QELCamera, StartCam,
// qelCamera): names, the order they are checked in and written in, and the
// text form of each value. The XML layer lives with the index library; this
// is the one place where an attribute's text and a shot field meet.
// Free functions without state; any thread.
#pragma once

#include <qel/shot.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

enum class ShotAttribute {
  TranslationVector,
  RotationMatrix,
  FocalMm,
  ViewportPx,
  CenterPx,
  PixelSizeMm,
  LensDistortion,
};

const char* shotAttributeName(ShotAttribute attribute);

// Readers check the attributes in this order and stop at the first missing one.
extern const std::array<ShotAttribute, 7> kShotAttributeReadOrder;
// The writer prints them in this order.
extern const std::array<ShotAttribute, 7> kShotAttributeWriteOrder;

// Stores the value of one attribute into the shot. False (shot unchanged)
// only for a RotationMatrix of fewer than 16 numbers, which callers treat
// as missing.
bool readShotAttribute(Shot* shot, ShotAttribute attribute, std::string_view text);
// The attribute's text as the writer prints it (a number list ending in a blank).
std::string writeShotAttribute(const Shot& shot, ShotAttribute attribute);

// ---- number text, C locale whatever the process locale is ----

// Whole-text conversions as the index format reads numbers: surrounding
// white space is allowed, anything else that is not a number gives 0.
float textToFloat(std::string_view text);
double textToDouble(std::string_view text);
int textToInt(std::string_view text);

// The value cut at every single blank (empty fields kept).
std::vector<std::string_view> blankFields(std::string_view text);
// The value cut at blanks with empty parts dropped.
std::vector<std::string_view> blankRuns(std::string_view text);
// Field i of blankFields, or an empty text past the end.
std::string_view fieldAt(const std::vector<std::string_view>& fields, size_t i);

// %g with the given significant digits.
std::string numberText(double value, int digits = 6);
// The fewest significant digits, at least 6, that read back as exactly value.
std::string exactNumberText(double value);
// Each value followed by one blank.
std::string numberListText(const float* values, int count);
std::string numberListText(const double* values, int count, bool exact);

}  // namespace qel
