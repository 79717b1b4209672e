// A standard file stream that closes itself, and the size checks that every
// reader of outside files uses to bound what it reads. Callable from any
// thread; one stream belongs to one thread.
#pragma once

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/file_system.h"

namespace marovane {

struct FileStreamCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FileStream = std::unique_ptr<FILE, FileStreamCloser>;

inline FileStream OpenFileStream(const char* path, const char* mode) {
  return FileStream(std::fopen(path, mode));
}

// Bytes from the current position to the end, -1 when unknown. A folder
// seeks to a huge "end" (LLONG_MAX on ext4): only a plain file has a size.
inline int64_t BytesLeft(FILE* file) {
  if (!platform::IsPlainFile(file)) return -1;
  long here = std::ftell(file);
  if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  long end = std::ftell(file);
  if (std::fseek(file, here, SEEK_SET) != 0 || end < here) return -1;
  return static_cast<int64_t>(end) - here;
}

// Closes the stream and reports whether everything written reached the file.
inline bool CloseFileStream(FileStream& file) {
  FILE* raw = file.release();
  return raw && std::fclose(raw) == 0;
}

// "%d" without its undefined behaviour on overflow: white space, an optional
// sign, digits; the first other character stays in the stream. False when
// there is no number or it does not fit an int.
inline bool ReadDecimal(FILE* file, int* value) {
  int c = std::fgetc(file);
  while (c != EOF && std::isspace(c)) c = std::fgetc(file);
  bool negative = false;
  if (c == '-' || c == '+') {
    negative = c == '-';
    c = std::fgetc(file);
  }
  if (c == EOF || !std::isdigit(c)) return false;
  int64_t v = 0;
  bool fits = true;
  for (; c != EOF && std::isdigit(c); c = std::fgetc(file)) {
    if (fits) v = v * 10 + (c - '0');
    if (v > static_cast<int64_t>(INT_MAX) + 1) fits = false;
  }
  if (c != EOF) std::ungetc(c, file);
  if (negative) v = -v;
  if (!fits || v > INT_MAX || v < INT_MIN) return false;
  *value = static_cast<int>(v);
  return true;
}

}  // namespace marovane
