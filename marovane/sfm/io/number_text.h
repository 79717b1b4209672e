// Numbers of the model files as text, always with '.' decimals whatever the
// process's locale (programs that load libmarovane.so may run in one that
// writes "1,5"), and TextReader, the bounded word reader of those files.
// Pure functions; a reader belongs to one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace marovane {

// printf "%.<digits>g" in the C locale, appended to out.
void AppendNumber(std::string& out, double value, int digits);
void AppendInteger(std::string& out, long long value);
std::string NumberText(double value, int digits);

// The whole word must be a number (an optional '+' or '-' first). Doubles
// accept what strtod accepts in the C locale, integers must fit.
bool ParseDouble(std::string_view word, double* value);
bool ParseInt(std::string_view word, int* value);
// A double narrowed to float: the nearest finite value for those beyond the
// float range (the plain cast is undefined there), NaN kept.
float NarrowToFloat(double value);
// Truncated toward zero; 0 for NaN and values beyond the int range.
int TruncateToInt(double value);

// Reads a text held in memory word by word, as a C++ stream would read it
// with >>: white space separates words, a failed read fails every later one.
// Everything it hands out lies inside the text, so a reader can bound every
// count by BytesLeft() before it reserves anything.
class TextReader {
 public:
  TextReader() = default;
  explicit TextReader(std::string text) : text_(std::move(text)) {}

  // The whole file; false (an empty text) when it cannot be read, with an
  // "ERROR: " line when the path names a folder or no plain file.
  bool LoadFile(const std::string& path);

  bool Word(std::string_view* word);
  bool Int(int* value);
  bool Double(double* value);
  // Discards the rest of the current line, its line end included.
  void SkipLine();
  // The rest of the current line without its line end (CR LF or LF).
  std::string_view RestOfLine();
  // The next character that is not white space, without taking it; 0 at the end.
  char PeekNonBlank();
  // The next character, without taking it; 0 at the end.
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : 0; }
  void Advance(size_t n) { pos_ = n < text_.size() - pos_ ? pos_ + n : text_.size(); }
  int64_t BytesLeft() const { return static_cast<int64_t>(text_.size() - pos_); }
  size_t Position() const { return pos_; }
  const std::string& Text() const { return text_; }
  bool Failed() const { return failed_; }
  void Fail() { failed_ = true; }

 private:
  std::string text_;
  size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace marovane
