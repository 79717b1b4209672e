#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "platform/file_system.h"
#include "platform/library.h"

namespace {

TEST(EngineLibrary, ExportsInitializeDllWithCLinkage) {
  platform::DynamicLibrary engine;
  ASSERT_TRUE(engine.Open("marovane.dll")) << platform::DynamicLibrary::LastError();
  auto initialize = engine.Function<int (*)(int, int)>("InitializeDll");
  ASSERT_NE(initialize, nullptr);
  // Quiet: nothing is logged; the empty log file it opens is deleted when
  // the process ends.
  EXPECT_NE(initialize(1, 0), 0);
  EXPECT_TRUE(platform::IsFolder(platform::ProgramFolder() + "log"));
}

}  // namespace

namespace {

struct Engine {
  platform::DynamicLibrary library;
  int (*sfm)(char*, const char*) = nullptr;
  int (*match)(const char* const*, int) = nullptr;
  bool Open() {
    if (!library.Open("marovane.dll")) return false;
    auto initialize = library.Function<int (*)(int, int)>("InitializeDll");
    sfm = library.Function<int (*)(char*, const char*)>("PhotoCollectionSfM");
    match = library.Function<int (*)(const char* const*, int)>("MatchPhotoSet");
    if (!initialize || !sfm || !match) return false;
    initialize(1, 0);
    return true;
  }
};

std::string TempFolder(const char* name) {
  const std::string folder = testing::TempDir() + name + "/";
  platform::MakeFolder(folder);
  return folder;
}

TEST(EngineLibrary, ReconstructionExportsReportFailuresAndRunOneAtATime) {
  Engine engine;
  ASSERT_TRUE(engine.Open()) << platform::DynamicLibrary::LastError();
  const std::string before = platform::CurrentDirectory();
  const std::string empty = TempFolder("mrv_export_empty");
  std::string input = empty;
  EXPECT_EQ(engine.sfm(&input[0], nullptr), 1);  // no images
  EXPECT_EQ(engine.sfm(nullptr, nullptr), 1);
  EXPECT_EQ(engine.match(nullptr, 0), 1);

  // Two real photographs matched from two threads at once: both finish,
  // one after the other, and their match files hold the pair.
  const std::string folder = TempFolder("mrv_export_match");
  const std::string source = std::string(MAROVANE_TESTDATA) + "/opencv/";
  for (const char* name : {"leuvenA.jpg", "leuvenB.jpg"}) {
    std::ifstream in(source + name, std::ios::binary);
    if (!in) GTEST_SKIP() << "test photographs missing";
    std::ofstream out(folder + name, std::ios::binary);
    out << in.rdbuf();
  }
  const std::string a = folder + "leuvenA.jpg", b = folder + "leuvenB.jpg";
  const char* paths[] = {a.c_str(), b.c_str()};
  int second = -1;
  std::thread other([&] { second = engine.match(paths, 2); });
  EXPECT_EQ(engine.match(paths, 2), 0);
  other.join();
  EXPECT_EQ(second, 0);
  EXPECT_GT(platform::FileSize(folder + "leuvenA.mat"), 0);
  EXPECT_GT(platform::FileSize(folder + "leuvenB.mat"), 0);
  EXPECT_EQ(platform::CurrentDirectory(), before);
}

}  // namespace
