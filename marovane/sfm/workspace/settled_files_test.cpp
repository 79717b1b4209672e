// The folder watch's settled files: a file is handed out after two scans
// with the same size and time, and only once, however many scans follow.
#include "marovane/sfm/workspace/settled_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "marovane/features/testing/temp_folder.h"

namespace marovane {
namespace {

using Paths = std::vector<std::string>;

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

TEST(SettledFiles, EachSettledFileIsHandedOutOnce) {
  TempFolder folder;
  const std::string a = folder / "a.jpg", b = folder / "b.jpg";
  Write(a, "half");
  EXPECT_EQ(SettledFiles().Scan({a}), Paths{});
  SettledFiles files;
  EXPECT_EQ(files.Scan({a}), Paths{});
  // Still being written: not settled.
  Write(a, "rest");
  EXPECT_EQ(files.Scan({a}), Paths{});
  EXPECT_EQ(files.Scan({a}), Paths{a});
  Write(b, "b");
  EXPECT_EQ(files.Scan({a, b}), Paths{});
  EXPECT_EQ(files.Scan({a, b}), Paths{b});
  // Later scans hand out neither again.
  EXPECT_EQ(files.Scan({a, b}), Paths{});
  EXPECT_EQ(files.Scan({a, b}), Paths{});
}

TEST(SettledFiles, AMissingFileIsNeverSettled) {
  TempFolder folder;
  SettledFiles files;
  const std::string gone = folder / "gone.jpg";
  EXPECT_EQ(files.Scan({gone}), Paths{});
  EXPECT_EQ(files.Scan({gone}), Paths{});
}

}  // namespace
}  // namespace marovane
