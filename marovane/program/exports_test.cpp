/*
 * Loads the engine as a shared library, the way another program would, and checks its four C
 * exports from outside. Functions are looked up by name, and where a test calls the exports
 * directly, InitializeDll runs before the others. The tests cover failure results, two threads
 * calling at once, extraction without a display, and a separate host program run from a folder of
 * its own. Input and results pass through files in temporary folders, so many checks look at file
 * sizes or bytes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/file_system.h"
#include "platform/library.h"
#include "platform/process.h"
#include "platform/testing/temp_folder.h"

namespace {

TEST(EngineLibrary, ExportsInitializeDllWithCLinkage) {
  platform::DynamicLibrary engine;
  ASSERT_TRUE(engine.Open("marovane.dll")) << platform::DynamicLibrary::LastError();
  // The plain name is found only if the export has C linkage; a C++ function would be listed under
  // a mangled name.
  auto initialize = engine.Function<int (*)(int, int)>("InitializeDll");
  ASSERT_NE(initialize, nullptr);
  // Quiet: nothing is logged; the empty log file it opens is deleted when
  // the process ends.
  EXPECT_NE(initialize(1, 0), 0);
  EXPECT_TRUE(platform::IsFolder(platform::ProgramFolder() + "log"));
}

}  // namespace

namespace {

// Keeps the library open together with the pointers looked up in it, which are valid only while it
// stays loaded.
struct Engine {
  platform::DynamicLibrary library;
  int (*sfm)(char*, const char*) = nullptr;
  int (*match)(const char* const*, int) = nullptr;
  bool Open() {
    if (!library.Open("marovane.dll")) return false;
    auto initialize = library.Function<int (*)(int, int)>("InitializeDll");
    sfm = library.Function<int (*)(char*, const char*)>("PhotoCollectionSfM");
    match = library.Function<int (*)(const char* const*, int)>("MatchPhotoSet");
    // One missing export fails the whole Open, so the tests can call sfm and match without
    // checking them for null.
    if (!initialize || !sfm || !match) return false;
    initialize(1, 0);
    return true;
  }
};


TEST(EngineLibrary, ReconstructionExportsReportFailuresAndRunOneAtATime) {
  Engine engine;
  ASSERT_TRUE(engine.Open()) << platform::DynamicLibrary::LastError();
  // Recorded after Open has run InitializeDll, so the comparison at the end covers the
  // reconstruction exports alone.
  const std::string before = platform::CurrentDirectory();
  const platform::TempFolder empty("mrv_export_empty_");
  // The export takes a plain char*, so the path is copied into a string whose buffer may be
  // written to.
  std::string input = empty.path();
  EXPECT_EQ(engine.sfm(&input[0], nullptr), 1);  // no images
  EXPECT_EQ(engine.sfm(nullptr, nullptr), 1);
  // MatchPhotoSet checks paths before indexing, so null gives an empty list, no images and the
  // result 1.
  EXPECT_EQ(engine.match(nullptr, 0), 1);

  // Two real photographs matched from two threads at once: both finish,
  // one after the other, and their match files hold the pair.
  const platform::TempFolder temp("mrv_export_match_");
  const std::string folder = temp.path();
  const std::string source = std::string(MAROVANE_TESTDATA) + "/opencv/";
  for (const char* name : {"leuvenA.jpg", "leuvenB.jpg"}) {
    std::ifstream in(source + name, std::ios::binary);
    // Skipping leaves the test here, after the failure checks above have already run.
    if (!in) GTEST_SKIP() << "test photographs missing";
    std::ofstream out(folder + name, std::ios::binary);
    out << in.rdbuf();
  }
  const std::string a = folder + "leuvenA.jpg", b = folder + "leuvenB.jpg";
  const char* paths[] = {a.c_str(), b.c_str()};
  // -1 is neither of the export's results, 0 and 1, so a value that was never stored cannot pass
  // for one.
  int second = -1;
  std::thread other([&] { second = engine.match(paths, 2); });
  EXPECT_EQ(engine.match(paths, 2), 0);
  // The join has to come before second is read, because the other thread writes it without a lock.
  other.join();
  EXPECT_EQ(second, 0);
  EXPECT_GT(platform::FileSize(folder + "leuvenA.mat"), 0);
  EXPECT_GT(platform::FileSize(folder + "leuvenB.mat"), 0);
  EXPECT_EQ(platform::CurrentDirectory(), before);
}

}  // namespace

#include <stdlib.h>

#include <cstdint>
#include <cstring>

#include "marovane/features/testing/temp_folder.h"
#include "marovane/vip/extract_vip.h"
#include "marovane/vip/testing/vip_test_scene.h"

namespace {

using ExtractVipFunction = void (*)(const char*, const char*, const char*, const double*, int,
                                    std::vector<marovane::VIPRecord>*, std::vector<uint8_t>*);

// A file that cannot be opened gives an empty vector, the same as an empty file, so comparing two
// results needs a separate check that the first had content.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(EngineLibrary, ExtractVipRunsWithoutADisplay) {
  using namespace marovane;
  const char* display = getenv("DISPLAY");
  // Copied because unsetenv may invalidate the text that getenv returned; display itself then
  // serves only to tell whether the variable was set.
  const std::string savedDisplay = display ? display : "";
  unsetenv("DISPLAY");
  platform::DynamicLibrary library;
  ASSERT_TRUE(library.Open("marovane.dll")) << platform::DynamicLibrary::LastError();
  auto initialize = library.Function<int (*)(int, int)>("InitializeDll");
  auto extract = library.Function<ExtractVipFunction>("ExtractVIP");
  ASSERT_NE(initialize, nullptr);
  ASSERT_NE(extract, nullptr);
  initialize(1, 0);
  const std::string before = platform::CurrentDirectory();

  // A frontal wall and one receding behind it.
  marovane::TempFolder folder("mv_extract_vip_");
  VipTestScene scene = VipTestScene::TwoWalls(640, 480, 400);
  // Read as a corner and two edges, this wall spans x from -2 to 0 at depth 5; the next runs from
  // x 0 to 3 while its depth grows from 5 to 8, so the two meet at x = 0.
  scene.rectangles[0] = {{-2, -1.5, 5}, {2, 0, 0}, {0, 3, 0}, 0.25, 1};
  scene.rectangles[1] = {{0, -1.5, 5}, {3, 0, 3}, {0, 3, 0}, 0.25, 2};
  const std::string photo = scene.Write(folder.path(), VipWriteOptions());
  ASSERT_FALSE(photo.empty());
  const std::string depth = folder.path() + "img.depth.flt", camera = folder.path() + "img.camera.txt";
  const double* K = scene.cameras[0].K;

  // Both lists start with entries in them, so the checks below also show that the export replaces
  // old contents instead of appending to them.
  std::vector<VIPRecord> vips(3);
  std::vector<uint8_t> bytes(5);
  extract(photo.c_str(), depth.c_str(), camera.c_str(), K, 1, &vips, &bytes);
  EXPECT_GT(vips.size(), 20u);
  // Each record has 128 descriptor bytes, so 21 records would need 2688.
  EXPECT_EQ(bytes.size(), 128 * vips.size());
  const std::vector<uint8_t> vipFile = FileBytes(folder.path() + "img.vip");
  // The file size follows from the record count: with 21 records it is 28 + 1596 + 360 + 352 =
  // 2336 bytes. This also proves that vipFile is not empty, which the later byte comparisons rely
  // on.
  EXPECT_EQ(vipFile.size(), 28 + 76 * vips.size() + 180 * 2 + 176 * 2);

  // Mode 0 reads the file; mode -1 starts without planes and keeps it.
  std::vector<VIPRecord> again;
  extract(photo.c_str(), depth.c_str(), camera.c_str(), K, 0, &again, &bytes);
  EXPECT_EQ(again.size(), vips.size());
  extract(photo.c_str(), depth.c_str(), camera.c_str(), K, -1, &again, &bytes);
  EXPECT_TRUE(again.empty());
  EXPECT_EQ(FileBytes(folder.path() + "img.vip"), vipFile);

  // A missing photo, null paths and a missing depth file give empty lists.
  extract((folder.path() + "none.ppm").c_str(), depth.c_str(), camera.c_str(), K, 1, &again, &bytes);
  EXPECT_TRUE(again.empty());
  // On failure the export still swaps its own empty lists into the caller's, so bytes of an
  // earlier call do not survive.
  EXPECT_TRUE(bytes.empty());
  extract(nullptr, nullptr, nullptr, nullptr, 1, &again, &bytes);
  EXPECT_TRUE(again.empty());
  extract(photo.c_str(), (folder.path() + "none.flt").c_str(), camera.c_str(), K, 1, &again, &bytes);
  EXPECT_TRUE(again.empty());
  // The failed calls must leave the stored result of the first extraction as it was.
  EXPECT_EQ(FileBytes(folder.path() + "img.vip"), vipFile);
  EXPECT_EQ(platform::CurrentDirectory(), before);
  // The environment belongs to the whole process, so the variable is put back for the tests that
  // follow.
  if (display) setenv("DISPLAY", savedDisplay.c_str(), 1);
}

}  // namespace

namespace {

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A program in a folder of its own calls the export. The feature library is
// found beside libmarovane.so; a copy of the engine with nothing beside it
// fails loudly and leaves no file that a later call would take for a result.
TEST(EngineLibrary, ExtractVipFromAnotherFolderFindsTheFeatureLibraryOrFailsLoudly) {
  using namespace marovane;
  const platform::TempFolder host("mrv_vip_host_"), alone("mrv_vip_engine_");
  const std::string program = host.path() + "vip_extract_host";
  // The host program is copied too, so that its own folder holds no feature library.
  ASSERT_TRUE(std::filesystem::copy_file(platform::ProgramFolder() + "vip_extract_host", program));
  ASSERT_TRUE(std::filesystem::copy_file(platform::ProgramFolder() + "libmarovane.so", alone.path() + "libmarovane.so"));
  marovane::TempFolder folder("mv_extract_vip_host_");
  VipTestScene scene = VipTestScene::TwoWalls(640, 480, 400);
  const std::string photo = scene.Write(folder.path(), VipWriteOptions());
  ASSERT_FALSE(photo.empty());
  const double* K = scene.cameras[0].K;
  auto run = [&](const std::string& engine) {
    // Each run's file holds both the "vips=" line and any "ERROR" line, which is why the checks
    // can search one text for either.
    const std::string output = host.path() + "out.txt";
    const platform::ProgramResult result = platform::RunProgramFor(
        {program, engine, photo, folder.path() + "img.depth.flt", folder.path() + "img.camera.txt",
         std::to_string(K[0]), std::to_string(K[2]), std::to_string(K[4]), std::to_string(K[5]), "1"},
        "", output, output);
    EXPECT_TRUE(result.started && !result.signalled && result.exit_code == 0) << FileText(output);
    return FileText(output);
  };

  // The failing run has to come first: both runs share the photo's folder, and files left by a
  // successful one would break the checks that none exist.
  const std::string failed = run(alone.path() + "libmarovane.so");
  EXPECT_NE(failed.find("vips=0 bytes=0"), std::string::npos) << failed;
  // One line tells why, naming the library and the folders looked in.
  const size_t error = failed.find("ERROR: ");
  ASSERT_NE(error, std::string::npos) << failed;
  // Without a later newline, npos - error reaches past the end and substr stops at the end of the
  // text.
  const std::string line = failed.substr(error, failed.find('\n', error) - error);
  // The host's folder is the program folder and the other one the engine's; ExtractVIP names both
  // in its message.
  for (const std::string& named : {std::string("libquillon.so"), host.path(), alone.path()}) {
    EXPECT_NE(line.find(named), std::string::npos) << named << " in " << line;
  }
  // Searching from one character past the first match finds a second error, if there is one.
  EXPECT_EQ(failed.find("ERROR", error + 1), std::string::npos) << failed;
  // A size below 0 means there is no file; even an empty one would fail here.
  EXPECT_LT(platform::FileSize(folder.path() + "img.vip"), 0);
  EXPECT_LT(platform::FileSize(folder.path() + "img.vd"), 0);

  // The host still runs from its own folder, so only the engine's folder has changed between the
  // two runs.
  const std::string done = run(platform::ProgramFolder() + "libmarovane.so");
  EXPECT_EQ(done.find("ERROR"), std::string::npos) << done;
  EXPECT_EQ(done.find("vips=0 "), std::string::npos) << done;
  EXPECT_GT(platform::FileSize(folder.path() + "img.vd"), 0);
}

}  // namespace
