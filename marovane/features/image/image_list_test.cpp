/*
 * Runs CollectImageList and ScanFolderImages on small folder trees and compares the names found,
 * in order. The files hold one byte or none, since only names and sizes matter here. Collect
 * captures standard output, so a test can also tell whether the total was logged.
 */
#include "marovane/features/image/image_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "marovane/features/testing/test_files.h"

using namespace marovane;

namespace {

// Non-empty files, except those named in empty.
void MakeFiles(const std::string& folder, const std::vector<std::string>& names, const std::vector<std::string>& empty = {}) {
  std::filesystem::create_directories(folder);
  for (const auto& n : names) WriteFileBytes(folder + "/" + n, "x");
  for (const auto& n : empty) WriteFileBytes(folder + "/" + n, "");
}

std::vector<std::string> Names(const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  for (const auto& p : paths) names.push_back(std::filesystem::path(p).filename().string());
  return names;
}

// The path is taken by value because CollectImageList overwrites it with the last folder scanned.
std::vector<std::string> Collect(std::string path, std::string* log = nullptr) {
  std::vector<std::string> list;
  ::testing::internal::CaptureStdout();
  CollectImageList(path, list);
  std::string text = ::testing::internal::GetCapturedStdout();
  if (log) *log = text;
  for (const auto& p : list) EXPECT_TRUE(std::filesystem::path(p).is_absolute()) << p;
  return list;
}

TEST(CollectImageList, FolderTakesTheFirstTypeThatFindsFiles) {
  TempFolder t;
  // The three jpg files win over five pgm files because jpg is tried first. The empty file is left
  // out, and A.JPG shows that case is ignored.
  MakeFiles(t / "mixed", {"b.jpg", "A.JPG", "c.jpg", "1.pgm", "2.pgm", "3.pgm", "4.pgm", "5.pgm"}, {"empty.jpg"});
  std::string log;
  EXPECT_EQ(Names(Collect(t / "mixed", &log)), (std::vector<std::string>{"A.JPG", "b.jpg", "c.jpg"}));
  EXPECT_EQ(log, "# Total Images:\t3\r\n");
  // ppm comes before pgm in the scan order, so x.pgm is never reached.
  MakeFiles(t / "netpbm", {"x.pgm", "y.ppm"});
  EXPECT_EQ(Names(Collect(t / "netpbm")), (std::vector<std::string>{"y.ppm"}));
  MakeFiles(t / "none", {"a.txt"});
  EXPECT_TRUE(Collect(t / "none").empty());
  EXPECT_TRUE(Collect(t / "missing").empty());
}

TEST(CollectImageList, OneImageStandsForItsExtension) {
  TempFolder t;
  MakeFiles(t / "f", {"a.PNG", "b.png", "c.jpg", "d.pgm", "e.ppm", "f.jpg"});
  // png is not among the extensions tried for a folder; naming one such file is what selects it.
  EXPECT_EQ(Names(Collect(t / "f/a.PNG")), (std::vector<std::string>{"a.PNG", "b.png"}));
  EXPECT_EQ(Names(Collect(t / "f/c.jpg")), (std::vector<std::string>{"c.jpg", "f.jpg"}));
}

TEST(CollectImageList, ListOfImagesIsReadRelativeToItsFolder) {
  TempFolder t;
  MakeFiles(t / "set", {"a.jpg", "b.jpg"});
  std::string list = t / "list.txt";
  // The result keeps the order of the lines, not name order. The backslash is read as a separator,
  // and the missing file, the blank line and the folder are passed over.
  WriteFileBytes(list, "set/b.jpg\r\nset\\a.jpg\r\nset/missing.jpg\r\n\r\nset\r\n" + (t / "set/a.jpg") + "\r\n");
  std::string log;
  std::vector<std::string> images = Collect(list, &log);
  // The absolute line is joined to the list's folder as well, so it names nothing.
  EXPECT_EQ(Names(images), (std::vector<std::string>{"b.jpg", "a.jpg"}));
  // A list of images returns before the scan, so no total is logged.
  EXPECT_EQ(log, "");
}

TEST(CollectImageList, ListOfFoldersScansEachOne) {
  TempFolder t;
  MakeFiles(t / "set1", {"a.jpg", "z.pgm"});
  MakeFiles(t / "set2", {"b.pgm", "c.pgm"});
  std::string list = t / "folders.txt";
  // The asterisk in the first line marks a list of folders. That line is scanned like the others
  // but names no folder here. Each folder picks its own extension, so set1 gives only its jpg and
  // set2 its pgm files.
  WriteFileBytes(list, "*\r\nset1\r\nset2/\r\n");
  std::string log;
  EXPECT_EQ(Names(Collect(list, &log)), (std::vector<std::string>{"a.jpg", "b.pgm", "c.pgm"}));
  EXPECT_EQ(log, "# Total Images:\t3\r\n");
}

TEST(CollectImageList, RelativeInputsAreTakenFromTheWorkingDirectory) {
  // A folder beside the working directory, so the names hold no "..".
  std::string rel = "mv_features_relative_" + std::to_string(std::random_device{}());
  MakeFiles(rel + "/sub", {"a.jpg", "b.jpg", "c.pgm"});
  EXPECT_EQ(Names(Collect(rel + "/sub")), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  EXPECT_EQ(Names(Collect(rel + "/sub/c.pgm")), (std::vector<std::string>{"c.pgm"}));
  // No TempFolder owns this folder, so it is removed by hand.
  std::filesystem::remove_all(rel);
}

TEST(ScanFolderImages, AppendsToWhatIsThere) {
  TempFolder t;
  MakeFiles(t / "s", {"q.jpg", "p.JPG"}, {"zero.jpg"});
  std::vector<std::string> list = {"kept"};
  // The relative folder is resolved against the base given, not the working directory.
  ScanFolderImages("s", "jpg", list, t.path());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], "kept");
  // p.JPG was written after q.jpg but comes first by name.
  EXPECT_EQ(list[1], t / "s/p.JPG");
}

}  // namespace
