/*
 * Converts numbers to and from text with to_chars and from_chars, which ignore the process locale,
 * and walks through a text held in memory. The reader's typed reads take a word first and then
 * hand it to the strict parsers, so a word with trailing characters fails as a whole. A failure is
 * remembered and stops later word reads, while the line and peek methods go by the position alone.
 * Returned views point into the reader's text and end with it or with the next LoadFile.
 */
#include "marovane/sfm/io/number_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "marovane/features/base/file_stream.h"
#include "marovane/features/base/log.h"
#include "platform/file_system.h"

namespace marovane {

void AppendNumber(std::string& out, double value, int digits) {
  char buffer[64];
  // The result code is not looked at, so digits must keep the text within the buffer; 17 digits
  // need at most 24 characters.
  auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
  out.append(buffer, r.ptr);
}

void AppendInteger(std::string& out, long long value) {
  char buffer[24];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, r.ptr);
}

std::string NumberText(double value, int digits) {
  std::string out;
  AppendNumber(out, value, digits);
  return out;
}

namespace {

// from_chars refuses a leading '+', so it is dropped here. "+-5" keeps its plus and is therefore
// still refused.
std::string_view WithoutPlus(std::string_view word) {
  if (word.size() > 1 && word[0] == '+' && word[1] != '-') word.remove_prefix(1);
  return word;
}

}  // namespace

bool ParseDouble(std::string_view word, double* value) {
  word = WithoutPlus(word);
  if (word.empty()) return false;
  double v = 0;
  auto r = std::from_chars(word.data(), word.data() + word.size(), v);
  // A value too small for a double reads as 0; one too large is no number.
  if (r.ec == std::errc::result_out_of_range && r.ptr == word.data() + word.size()) {
    // from_chars reports overflow and underflow with the same code, so the exponent's sign
    // decides: "1e-400" gives 0, "1e400" is refused.
    if (word.find("e-") == std::string_view::npos && word.find("E-") == std::string_view::npos) return false;
    *value = word[0] == '-' ? -0.0 : 0.0;
    return true;
  }
  if (r.ec != std::errc() || r.ptr != word.data() + word.size()) return false;
  *value = v;
  return true;
}

bool ParseInt(std::string_view word, int* value) {
  word = WithoutPlus(word);
  if (word.empty()) return false;
  int v = 0;
  auto r = std::from_chars(word.data(), word.data() + word.size(), v);
  // Refuses "12x" for what follows the number and "2147483648" for its range; value is then left
  // unchanged.
  if (r.ec != std::errc() || r.ptr != word.data() + word.size()) return false;
  *value = v;
  return true;
}

float NarrowToFloat(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (value > kMax) return std::numeric_limits<float>::max();
  if (value < -kMax) return -std::numeric_limits<float>::max();
  // NaN gets here because both comparisons are false for it.
  return static_cast<float>(value);
}

int TruncateToInt(double value) {
  // The limits lie one beyond the int range because the fraction is cut off: -2147483648.9 still
  // fits. The negated test also catches NaN.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return 0;
  return static_cast<int>(value);
}

bool TextReader::LoadFile(const std::string& path) {
  // Resetting first lets a reader be used again and leaves it empty on every failure below.
  text_.clear();
  pos_ = 0;
  failed_ = false;
  FileStream file = OpenFileStream(path.c_str(), "rb");
  if (!file) return false;
  // A folder opens for reading on Linux; its "size" would be a huge buffer.
  if (platform::IsFolder(path)) {
    LogPrintf("ERROR: %s is a folder, not a file\r\n", path.c_str());
    return false;
  }
  const int64_t size = marovane::BytesLeft(file.get());
  if (size < 0) {
    LogPrintf("ERROR: %s is not a plain file\r\n", path.c_str());
    return false;
  }
  text_.resize(static_cast<size_t>(size));
  const size_t got = size > 0 ? std::fread(&text_[0], 1, text_.size(), file.get()) : 0;
  // A short read keeps only the bytes that arrived.
  text_.resize(got);
  return true;
}

bool TextReader::Word(std::string_view* word) {
  if (failed_) return false;
  while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  const size_t start = pos_;
  while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  // Blanks are already skipped, so an empty word means the end of the text.
  if (pos_ == start) {
    failed_ = true;
    return false;
  }
  *word = std::string_view(text_).substr(start, pos_ - start);
  return true;
}

bool TextReader::Int(int* value) {
  std::string_view word;
  if (!Word(&word)) return false;
  // The word stays consumed even when it is no number.
  if (!ParseInt(word, value)) failed_ = true;
  return !failed_;
}

bool TextReader::Double(double* value) {
  std::string_view word;
  if (!Word(&word)) return false;
  if (!ParseDouble(word, value)) failed_ = true;
  return !failed_;
}

void TextReader::SkipLine() {
  while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
  if (pos_ < text_.size()) ++pos_;
}

// After Word the position is still before the line end, so this returns what follows on the same
// line, leading blanks included. At the end of the text the result is empty, so loops should test
// BytesLeft().
std::string_view TextReader::RestOfLine() {
  const size_t start = pos_;
  while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
  size_t end = pos_;
  if (pos_ < text_.size()) ++pos_;
  if (end > start && text_[end - 1] == '\r') --end;
  return std::string_view(text_).substr(start, end - start);
}

// Moves past the blanks, line ends included, so a following RestOfLine may belong to a later line.
char TextReader::PeekNonBlank() {
  while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  return Peek();
}

}  // namespace marovane
