// Case-insensitive comparison of ASCII names and extensions, as the original
// platform compares file names. Pure functions, any thread.
#pragma once

#include <cctype>
#include <cstddef>

namespace marovane {

inline bool EqualsNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  return *a == *b;
}

// The first n characters of a equal those of b without regard to case (a
// shorter text fails unless both end together).
inline bool PrefixEqualsNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    if (!a[i]) return true;
  }
  return true;
}

}  // namespace marovane
