/*
 * Checks path resolution, folder scans, tree removal and shared library loading against real files
 * and folders. Tests that create files do so in a TempFolder of their own. The library loading
 * tests also need libmvplugin.so beside the test program.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "platform/library.h"
#include "platform/testing/temp_folder.h"

namespace {

TEST(FileSystem, ProgramFolderIsWhereTheTestRuns) {
  // MAROVANE_BIN_DIR has to come without a trailing slash, since one is added here.
  EXPECT_EQ(platform::ProgramFolder(), std::string(MAROVANE_BIN_DIR) + "/");
}

TEST(FileSystem, AbsolutePathRemovesDotsByText) {
  // Bases appear with and without a trailing slash, which must not show in the result.
  // "../../../.." climbs further than "/a/" is deep and must stop at the root.
  struct Case {
    const char* path;
    const char* base;
    const char* expected;
  } cases[] = {
      {"x.jpg", "/data/set/", "/data/set/x.jpg"},
      {"../x.jpg", "/data/set/", "/data/x.jpg"},
      {"./a/./b/", "/data", "/data/a/b/"},
      {"/abs/../y", "/data", "/y"},
      {"../../../..", "/a/", "/"},
      {"tarnwick", "/opt/mv/", "/opt/mv/tarnwick"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::AbsolutePath(c.path, c.base), c.expected) << c.path;
  EXPECT_EQ(platform::AbsolutePath(""), "");
  // An empty base stands for the working directory.
  EXPECT_EQ(platform::AbsolutePath("q", ""), platform::CurrentDirectory() + "q");
}

TEST(FileSystem, FolderScanIsSortedAndMatchesExtensionsWithoutCase) {
  const platform::TempFolder temp("mv_scan_");
  const std::string folder = temp.path();
  // "e.jpgx" and "noext" are near misses for "jpg". In byte order "D.Jpg" would come before
  // "b.JPG", so the expected list also proves that sorting ignores case.
  for (const char* name : {"b.JPG", "A.jpg", "c.png", "D.Jpg", "e.jpgx", "noext"})
    std::ofstream(folder + name) << "x";
  // A folder named like an image must stay out of ListFolder, which therefore counts 6 of the 7
  // entries.
  ASSERT_TRUE(platform::MakeFolder(folder + "sub.jpg"));
  EXPECT_TRUE(platform::MakeFolder(folder + "sub.jpg"));  // already there
  // MakeFolder creates one level, so a missing parent is a failure.
  EXPECT_FALSE(platform::MakeFolder(folder + "no/parent"));
  std::vector<std::string> expected = {"A.jpg", "b.JPG", "D.Jpg"};
  EXPECT_EQ(platform::ListFolder(folder, {"jpg"}), expected);
  EXPECT_EQ(platform::ListFolder(folder).size(), 6u);
  EXPECT_EQ(platform::ListSubFolders(folder), std::vector<std::string>{"sub.jpg"});
  EXPECT_EQ(platform::FileSize(folder + "A.jpg"), 1);
  EXPECT_EQ(platform::FileSize(folder + "sub.jpg"), 0);
  EXPECT_EQ(platform::FileSize(folder + "missing"), -1);
  // The file held one byte, so the size of 0 afterwards shows that an existing file is truncated.
  ASSERT_TRUE(platform::CreateEmptyFile(folder + "A.jpg"));
  EXPECT_EQ(platform::FileSize(folder + "A.jpg"), 0);
}

TEST(FileSystem, RemoveFolderTreeRemovesLinksButNotWhatTheyPointTo) {
  const platform::TempFolder temp("mv_tree_");
  const std::string folder = temp.path();
  const std::string keep = folder + "keep/", tree = folder + "tree/";
  ASSERT_TRUE(platform::MakeFolder(keep));
  std::ofstream(keep + "precious.txt") << "x";
  ASSERT_TRUE(platform::MakeFolder(tree));
  ASSERT_TRUE(platform::MakeFolder(tree + "sub"));
  std::ofstream(tree + "sub/a.jpg") << "x";
  // This link leads out of the tree. If the removal followed it, precious.txt would be lost, which
  // the size check near the end would show.
  ASSERT_EQ(symlink(keep.c_str(), (tree + "sub/link").c_str()), 0);
  // This link is itself the path to remove. It is passed without a trailing slash, because with
  // one lstat would see the folder behind it.
  ASSERT_EQ(symlink(keep.c_str(), (folder + "linked").c_str()), 0);
  EXPECT_TRUE(platform::RemoveFolderTree(tree));
  EXPECT_EQ(platform::FileSize(tree), -1);
  EXPECT_TRUE(platform::RemoveFolderTree(folder + "linked"));  // the link only
  EXPECT_EQ(platform::FileSize(keep + "precious.txt"), 1);
  // A name that does not exist counts as removed, while an empty path is refused.
  EXPECT_TRUE(platform::RemoveFolderTree(folder + "missing"));
  EXPECT_FALSE(platform::RemoveFolderTree(""));
}

TEST(DynamicLibrary, WindowsNamesBecomeLinuxNames) {
  // The prefix goes before the file name, after any folder part, and ".dll" matches in either
  // case. A name without that ending passes unchanged.
  EXPECT_EQ(platform::LinuxLibraryName("quillon.dll"), "libquillon.so");
  EXPECT_EQ(platform::LinuxLibraryName("torvel.DLL"), "libtorvel.so");
  EXPECT_EQ(platform::LinuxLibraryName("lib/x.dll"), "lib/libx.so");
  EXPECT_EQ(platform::LinuxLibraryName("libIL.so.1"), "libIL.so.1");
}

TEST(DynamicLibrary, FindsALibraryInTheProgramFolder) {
  platform::DynamicLibrary lib;
  // Opened by its Windows name, although the file on disk is libmvplugin.so.
  ASSERT_TRUE(lib.Open("mvplugin.dll")) << platform::DynamicLibrary::LastError();
  auto answer = lib.Function<int (*)()>("PluginAnswer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  // Lookups that cannot succeed must give null: an unknown symbol here, and below a library that
  // failed to open.
  EXPECT_EQ(lib.Symbol("NoSuchSymbol"), nullptr);
  platform::DynamicLibrary missing;
  EXPECT_FALSE(missing.Open("no_such_library.dll"));
  EXPECT_EQ(missing.Symbol("x"), nullptr);
}

TEST(DynamicLibrary, TellsTheFolderOfTheFileThatHoldsCode) {
  platform::DynamicLibrary lib;
  const platform::TempFolder folder("mv_plugin_");
  // The copy lies outside the program folder; with the plugin in its usual place, both folder
  // checks below would expect the same answer.
  const std::string copy = folder.path() + "libmvplugin_copy.so";
  ASSERT_TRUE(std::filesystem::copy_file(platform::ProgramFolder() + "libmvplugin.so", copy));
  ASSERT_TRUE(lib.Open(copy)) << platform::DynamicLibrary::LastError();
  // The address of a function inside the plugin is enough to find the folder of its file.
  EXPECT_EQ(platform::FolderOfLoadedFile(lib.Symbol("PluginAnswer")), folder.path());
  EXPECT_EQ(platform::FolderOfLoadedFile(reinterpret_cast<const void*>(&platform::FolderOfLoadedFile)),
            platform::ProgramFolder()) << "the test program's own code";
  EXPECT_EQ(platform::FolderOfLoadedFile(nullptr), "");
}

}  // namespace
