/*
 * Checks ReadListLine by writing each sample text to a temporary file, reading it to the end and
 * comparing the lines.
 */
#include "marovane/program/batch_feature_detection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace marovane;

namespace {

std::vector<std::string> ReadAll(const std::string& text) {
  std::FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  // The write left the position at the end, where the first read would find nothing.
  std::rewind(f);
  std::vector<std::string> lines;
  std::string line;
  while (ReadListLine(f, &line)) lines.push_back(line);
  std::fclose(f);
  return lines;
}

TEST(ListLines, WholeLinesOfAnyLengthWithoutTheirLineEnds) {
  // 5000 characters would show up a reader that cut or split long lines at a fixed buffer size.
  const std::string long_name(5000, 'a');
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a.jpg\r\nb.jpg\r\n", {"a.jpg", "b.jpg"}},
      {"a.jpg\nb.jpg", {"a.jpg", "b.jpg"}},
      {"a.jpg\r\n\r\nc.jpg\r\n", {"a.jpg", "", "c.jpg"}},
      {long_name + ".jpg\r\nz.jpg\r\n", {long_name + ".jpg", "z.jpg"}},
      {"with blank.jpg\r\n", {"with blank.jpg"}},
      {"x\r\r\n", {"x\r"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(ReadAll(c.text), c.lines);
  }
}

}  // namespace
