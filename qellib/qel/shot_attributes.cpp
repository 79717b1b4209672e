/*
 * Converts the attributes of a shot to and from text in which blanks separate the numbers. Reading
 * cuts out fields and converts them with textToFloat or textToInt, which turn anything unreadable
 * into 0, so a short list is no error except for the rotation. Writing formats the same members
 * through numberText and numberListText. The translation changes sign both ways, because the shot
 * stores the camera centre and the text its negative. Floating-point text goes through from_chars
 * and to_chars and so does not depend on the locale.
 */
#include <qel/shot_attributes.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace qel {

namespace {

struct AttributeRow {
  ShotAttribute attribute;
  const char* name;
};

// Names are looked up by attribute and not by position; an attribute without a row gets an empty
// name.
const AttributeRow kRows[] = {
    {ShotAttribute::TranslationVector, "TranslationVector"},
    {ShotAttribute::RotationMatrix, "RotationMatrix"},
    {ShotAttribute::FocalMm, "FocalMm"},
    {ShotAttribute::ViewportPx, "ViewportPx"},
    {ShotAttribute::CenterPx, "CenterPx"},
    {ShotAttribute::PixelSizeMm, "PixelSizeMm"},
    {ShotAttribute::LensDistortion, "LensDistortion"},
};

// The result is a view into the caller's text and lives no longer than that text. "+5" becomes
// "5", while "+-5" keeps its plus and then fails to parse. The casts are needed because isspace is
// undefined for negative char values.
std::string_view trimmed(std::string_view t) {
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  // from_chars takes no leading '+'.
  if (t.size() > 1 && t.front() == '+' && t[1] != '-' && t[1] != '+') t.remove_prefix(1);
  return t;
}

bool parseDouble(std::string_view text, double* out) {
  std::string_view t = trimmed(text);
  if (t.empty()) return false;
  double v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // The number has to fill the whole text, so "12px" fails, and so does a value outside the double
  // range. On failure *out keeps its old value.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return false;
  *out = v;
  return true;
}

// Field i of the text cut at every single blank, without building the list.
std::string_view blankField(std::string_view text, size_t i) {
  // Two blanks in a row enclose an empty field: in "a  b" field 1 is empty and field 2 is "b". An
  // index past the last field gives an empty view too.
  size_t start = 0;
  for (; i > 0; --i) {
    const size_t blank = text.find(' ', start);
    if (blank == std::string_view::npos) return std::string_view();
    start = blank + 1;
  }
  const size_t end = text.find(' ', start);
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

float fieldFloat(std::string_view text, size_t i) { return textToFloat(blankField(text, i)); }

}  // namespace

const std::array<ShotAttribute, 7> kShotAttributeReadOrder = {
    ShotAttribute::TranslationVector, ShotAttribute::RotationMatrix, ShotAttribute::FocalMm,
    ShotAttribute::ViewportPx,        ShotAttribute::CenterPx,       ShotAttribute::PixelSizeMm,
    ShotAttribute::LensDistortion};

// Holds the same seven attributes as the read order in another sequence. A new attribute needs a
// place in both arrays, in kRows and in the read and write switches.
const std::array<ShotAttribute, 7> kShotAttributeWriteOrder = {
    ShotAttribute::RotationMatrix, ShotAttribute::TranslationVector, ShotAttribute::FocalMm,
    ShotAttribute::CenterPx,       ShotAttribute::LensDistortion,    ShotAttribute::ViewportPx,
    ShotAttribute::PixelSizeMm};

const char* shotAttributeName(ShotAttribute attribute) {
  for (const AttributeRow& row : kRows)
    if (row.attribute == attribute) return row.name;
  return "";
}

// "1e39" parses as a double but exceeds the float range and gives 0, whereas "inf" and "nan" pass
// through.
float textToFloat(std::string_view text) {
  double v = 0;
  if (!parseDouble(text, &v)) return 0;
  // A finite value beyond the float range is a failed conversion, as in Qt.
  if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) return 0;
  return static_cast<float>(v);
}

double textToDouble(std::string_view text) {
  double v = 0;
  return parseDouble(text, &v) ? v : 0.0;
}

// Only whole decimal numbers count: "12.0" leaves ".0" unread and gives 0, as does a value too
// large for int.
int textToInt(std::string_view text) {
  std::string_view t = trimmed(text);
  int v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v, 10);
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) return 0;
  return v;
}

// A text with n blanks gives n + 1 fields: empty text gives one empty field, and "1 2 " gives
// three, the last one empty. The views point into text.
std::vector<std::string_view> blankFields(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    size_t blank = text.find(' ', start);
    if (blank == std::string_view::npos) {
      fields.push_back(text.substr(start));
      return fields;
    }
    fields.push_back(text.substr(start, blank - start));
    start = blank + 1;
  }
}

// Without the empty fields, several blanks act as one separator. Tabs and line breaks do not
// separate.
std::vector<std::string_view> blankRuns(std::string_view text) {
  std::vector<std::string_view> runs;
  for (std::string_view f : blankFields(text))
    if (!f.empty()) runs.push_back(f);
  return runs;
}

// The empty view for a missing field converts to 0, so callers need no length check.
std::string_view fieldAt(const std::vector<std::string_view>& fields, size_t i) {
  return i < fields.size() ? fields[i] : std::string_view();
}

bool readShotAttribute(Shot* shot, ShotAttribute attribute, std::string_view text) {
  Camera& c = shot->intrinsics;
  switch (attribute) {
    case ShotAttribute::TranslationVector:
      shot->position = Point3f(-fieldFloat(text, 0), -fieldFloat(text, 1), -fieldFloat(text, 2));
      return true;
    case ShotAttribute::RotationMatrix: {
      // The values are collected first so that the shot keeps its old rotation when fewer than 16
      // are found. Repeated blanks count as one separator here, unlike in the other attributes,
      // and text after the sixteenth value is ignored.
      float values[16];
      int n = 0;
      for (size_t start = 0; start <= text.size() && n < 16;) {
        size_t blank = text.find(' ', start);
        if (blank == std::string_view::npos) blank = text.size();
        if (blank > start) values[n++] = textToFloat(text.substr(start, blank - start));
        // After the last value blank equals text.size(), so start moves past it and the loop ends.
        start = blank + 1;
      }
      if (n < 16) return false;
      for (int i = 0; i < 16; ++i) shot->rotation.data()[i] = values[i];
      return true;
    }
    case ShotAttribute::FocalMm:
      c.FocalMm = textToFloat(text);
      return true;
    case ShotAttribute::ViewportPx:
      c.ViewportPx = Point2i(textToInt(blankField(text, 0)), textToInt(blankField(text, 1)));
      return true;
    case ShotAttribute::CenterPx:
      c.CenterPx = Point2f(fieldFloat(text, 0), fieldFloat(text, 1));
      return true;
    case ShotAttribute::PixelSizeMm:
      c.PixelSizeMm = Point2f(fieldFloat(text, 0), fieldFloat(text, 1));
      return true;
    case ShotAttribute::LensDistortion:
      c.distortion[0] = fieldFloat(text, 0);
      c.distortion[1] = fieldFloat(text, 1);
      return true;
  }
  return false;
}

// The lists end with a blank after their last number, which the reader tolerates because it picks
// fields by index. FocalMm is a single number without one.
std::string writeShotAttribute(const Shot& shot, ShotAttribute attribute) {
  const Camera& c = shot.intrinsics;
  switch (attribute) {
    case ShotAttribute::RotationMatrix:
      return numberListText(shot.rotation.data(), 16);
    case ShotAttribute::TranslationVector: {
      // Plain negation: a centre at the origin prints as -0, as %g has it.
      const float t[3] = {-shot.position[0], -shot.position[1], -shot.position[2]};
      return numberListText(t, 3);
    }
    case ShotAttribute::FocalMm:
      return numberText(c.FocalMm);
    case ShotAttribute::CenterPx: {
      const float v[2] = {c.CenterPx[0], c.CenterPx[1]};
      return numberListText(v, 2);
    }
    case ShotAttribute::LensDistortion:
      return numberListText(c.distortion, 2);
    case ShotAttribute::ViewportPx:
      return std::to_string(c.ViewportPx[0]) + " " + std::to_string(c.ViewportPx[1]) + " ";
    case ShotAttribute::PixelSizeMm: {
      const float v[2] = {c.PixelSizeMm[0], c.PixelSizeMm[1]};
      return numberListText(v, 2);
    }
  }
  return std::string();
}

std::string numberText(double value, int digits) {
  char buffer[64];
  // The precision counts significant digits, as with %g. Even 17 digits with sign, point and
  // exponent need only 24 characters, so the buffer has room to spare.
  auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
  return std::string(buffer, r.ptr);
}

std::string exactNumberText(double value) {
  // NaN never equals the value read back, so the search below could not succeed for it.
  if (!std::isfinite(value)) return numberText(value);
  // The shortest precision that reads back as the same double wins: 0.1 stops at once with "0.1",
  // while 1.0 / 3 needs 16 digits. Seventeen digits identify every finite double, so the final
  // fallback needs no test.
  for (int digits = 6; digits < 17; ++digits) {
    std::string text = numberText(value, digits);
    if (textToDouble(text) == value) return text;
  }
  return numberText(value, 17);
}

std::string numberListText(const float* values, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += numberText(values[i]) + " ";
  return text;
}

std::string numberListText(const double* values, int count, bool exact) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (exact ? exactNumberText(values[i]) : numberText(values[i])) + " ";
  return text;
}

}  // namespace qel
