/*
 * Runs the path helpers over literal paths with '/', '\\' and a mix of both, mostly from tables
 * whose failing row is named by the path streamed into the check. Only the last test depends on
 * the working directory.
 */
#include "marovane/features/base/path_utils.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/file_system.h"

using namespace marovane;

namespace {

TEST(PathUtils, SplitPathAndFriends) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
    const char* ext;
    const char* title;
  } cases[] = {
      {"C:\\data\\img.01.JPG", "C:\\data\\", "img.01", "JPG", "img.01"},
      {"/home/u/a.jpg", "/home/u/", "a", "jpg", "a"},
      {"mixed/dir\\x.sift", "mixed/dir\\", "x", "sift", "x"},
      {"noext", "", "noext", "", "noext"},
      {"dir.v2/file", "dir.v2/", "file", "", "file"},
  };
  // Each row goes through SplitPath, ExtractFileTitle, TruncateToFolder and SplitNameAndExtension,
  // which must agree. They can, because in the mixed row the backslash is also the last separator;
  // a '/' after it would make them differ.
  for (const Case& c : cases) {
    std::string folder, name, ext;
    SplitPath(c.path, &folder, &name, &ext);
    EXPECT_EQ(folder, c.folder) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_EQ(ext, c.ext) << c.path;
    EXPECT_EQ(ExtractFileTitle(c.path), c.title) << c.path;
    std::string truncated = c.path;
    TruncateToFolder(truncated);
    EXPECT_EQ(truncated, c.folder) << c.path;
    std::string n2, e2;
    SplitNameAndExtension(c.path, &n2, &e2);
    EXPECT_EQ(n2, c.name) << c.path;
    EXPECT_EQ(e2, c.ext) << c.path;
  }
  EXPECT_EQ(JoinPath("/a/", "b", "sift"), "/a/b.sift");
  EXPECT_STREQ(FindFileName("a/b\\c.jpg"), "c.jpg");
  EXPECT_STREQ(FindFileName("plain"), "plain");
}

TEST(PathUtils, Extensions) {
  EXPECT_STREQ(GetFileExtension("/x/a.b.jpg"), "jpg");
  EXPECT_EQ(GetFileExtension("/x.d/file"), nullptr);
  EXPECT_EQ(GetFileExtension(nullptr), nullptr);
  // Only "/c" is searched, so the '.' of the folder a.b is out of reach.
  EXPECT_EQ(GetTailExtension("a.b/c", 2), nullptr);
  // The last 4 characters are .jpg. The '.' has to be inside the tail, which is why a three-letter
  // extension needs 4; with 3, the .jpeg path below leaves peg and no '.'.
  EXPECT_STREQ(GetTailExtension("x.jpg", 4), "jpg");
  EXPECT_STREQ(GetTailExtension("/long/folder/x.jpg", 4), "jpg");
  EXPECT_EQ(GetTailExtension("/long/folder/x.jpeg", 3), nullptr);

  std::string p = "/a/img.jpg";
  ReplaceExtension(p, "sift");
  EXPECT_EQ(p, "/a/img.sift");
  // A '.' in a folder name is not the file's extension.
  std::string q = "./dir.v2/file";
  ReplaceExtension(q, "sift");
  EXPECT_EQ(q, "./dir.v2/file");

  // Holds C:\a\"b".jpg. Each quote turns into one blank and nothing is trimmed, so the length
  // stays the same.
  std::string n = "C:\\a\\\"b\".jpg";
  NormalizePathChars(n);
  EXPECT_EQ(n, "C:/a/ b .jpg");
}

TEST(PathUtils, MakeRelativePath) {
  struct Case {
    const char* base;
    const char* path;
    const char* expected;
  } cases[] = {
      {"C:\\a\\b\\", "C:\\a\\b\\c\\x.jpg", "c\\x.jpg"},
      {"C:\\data\\set1\\", "C:\\data\\set2\\img.jpg", "..\\set2\\img.jpg"},
      {"C:\\a\\b\\c\\", "C:\\a\\d\\e\\x.jpg", "C:\\a\\d\\e\\x.jpg"},  // two up and two down
      {"C:\\a\\", "D:\\a\\x.jpg", "D:\\a\\x.jpg"},                    // another drive
      {"/data/set1/", "/data/set2/img.jpg", "../set2/img.jpg"},
      {"/data/", "/data/img.jpg", "img.jpg"},
      {"/a/b/", "/a/bc/x.jpg", "../bc/x.jpg"},  // differs right at a separator
      {"/a/b/c/", "/a/x.jpg", "../../x.jpg"},
      {"", "/x.jpg", "/x.jpg"},
  };
  // For /a/b/ and /a/bc/x.jpg the texts match through the b at 3, and the search steps back to the
  // '/' at 2. The b/ left in base gives one ../ before bc/x.jpg.
  for (const Case& c : cases) EXPECT_EQ(MakeRelativePath(c.base, c.path), c.expected) << c.base << " " << c.path;
}

TEST(PathUtils, ExpandToFullPath) {
  std::string p = "  sub/../x.jpg";
  ExpandToFullPath(p);
  // The folder sub need not exist, since ".." is resolved by text. The comparison relies on
  // CurrentDirectory ending with a separator.
  EXPECT_EQ(p, platform::CurrentDirectory() + "x.jpg");
  std::string blank = "   ";
  ExpandToFullPath(blank);
  EXPECT_EQ(blank, "   ");
}

}  // namespace
