// The viewpoint file is outside input: reading never goes past what the file
// holds, and what does not parse is refused or left as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marovane/main_window/animation_manager.h"
#include "marovane/features/testing/test_files.h"
#include "marovane/sfm/io/io_test_support.h"

namespace marovane {
namespace {

TEST(ViewpointFile, MalformedFilesAreRefusedOrReadAsFarAsTheyParse) {
  std::vector<ArcballTransform> list;
  LogLines log;
  TempFolder folder;
  const std::string line = "4 0 1 0 700 10 20 2 1 2 3 1 0 0 0 0.04 1\n";
  struct Case {
    const char* what;
    std::string text;
    int count;  // -1: the list is left as it was
  } cases[] = {
      {"huge count", "2000000000\n" + line, -1},
      {"count past the file", "3\n" + line + line, -1},
      // The shortest lines there are still fit their count.
      {"shortest lines", "2\n0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n", 2},
      {"zero", "0\n" + line, -1},
      {"no count", "views\n" + line, -1},
      {"empty", "", -1},
      {"mode 99 skipped", "2\n" + line + "99 0 1 0 700 10 20 2 1 2 3 1 0 0 0 0.04 1\n", 1},
      {"negative mode skipped", "2\n-1 0 1 0 700 10 20 2 1 2 3 1 0 0 0 0.04 1\n" + line, 1},
      {"blank lines between", "\n2\n\n" + line + "\n" + line, 2},
  };
  for (const Case& c : cases) {
    std::string path = folder.path() + "case.txt";
    WriteFileBytes(path, c.text);
    list.assign(5, ArcballTransform());
    bool read = LoadViewpoints(path, list);
    if (c.count < 0) {
      EXPECT_FALSE(read) << c.what;
      EXPECT_EQ(list.size(), 5u) << c.what;
    } else {
      EXPECT_TRUE(read) << c.what;
      ASSERT_EQ(static_cast<int>(list.size()), c.count) << c.what;
      const bool shortest = c.text.find(" 700 ") == std::string::npos;
      EXPECT_EQ(list[0].duration_ms, shortest ? 0 : 700) << c.what;
      EXPECT_EQ(list[0].view_mode, shortest ? 0 : 4) << c.what;
    }
  }

  // A broken line keeps what did not parse from the record it is read into.
  std::string path = folder.path() + "broken.txt";
  WriteFileBytes(path, "2\n" + line + "4 3 1 0 800 oops 20 2 1 2 3 1 0 0 0 0.04 1\n" +
                           std::string(40, ' ') + "\n");
  ArcballTransform old;
  old.content_width = 77;
  old.scale = 9;
  list = {ArcballTransform(), old};
  ASSERT_TRUE(LoadViewpoints(path, list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].primary_index, 3);
  EXPECT_EQ(list[1].duration_ms, 800);
  EXPECT_EQ(list[1].content_width, 77);
  EXPECT_DOUBLE_EQ(list[1].scale, 9);
}

}  // namespace
}  // namespace marovane
