/*
 * Cuts a line into words without allocating: NUL characters are written over the gaps and quotes
 * it passes, and the caller gets pointers into the same buffer.
 */
#include "marovane/features/base/command_line.h"

namespace marovane {

namespace {
bool IsGap(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

int SplitCommandLine(char* line, char** words, int max_words) {
  if (!line || !*line) return 0;
  int count = 0;
  char* p = line;
  while (count < max_words) {
    while (IsGap(*p)) *p++ = '\0';
    if (*p == '\0') break;
    if (*p == '"') {
      *p++ = '\0';
      // A quote as the last character opens no word, while an empty pair of quotes gives an empty
      // word.
      if (*p == '\0') break;
      words[count++] = p;
      while (*p && *p != '"') ++p;
      if (*p == '\0') break;
      *p++ = '\0';
      continue;
    }
    words[count++] = p;
    while (*p && *p != ' ') ++p;
  }
  return count;
}

}  // namespace marovane
