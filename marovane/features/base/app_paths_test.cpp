/*
 * Checks the start-up state, file services, scratch buffers, command-line splitting and colour
 * maps against fixed expected values. Much of what is tested lives in process-wide globals, so the
 * tests set the values they depend on first and put several back at the end. Tests that write
 * files do so in a temporary folder, apart from the log file, which the start-up test closes and
 * removes itself.
 */
#include "marovane/features/base/app_paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "marovane/features/base/colour_map.h"
#include "marovane/features/base/command_line.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/scratch_buffer.h"
#include "marovane/features/base/system_services.h"
#include "marovane/features/testing/temp_folder.h"
#include "platform/file_system.h"
#include "platform/thread.h"

using namespace marovane;

namespace {


// The quiet count moves by one per call: 0 to -1 with quiet 0, back to 0 with quiet 1, then to 1
// on the last call, which is why it is reset at the end.
TEST(StartUp, InitializeDllLowersTheQuietCountAndKeepsTheMode) {
  LogQuietCount = 0;
  DetectionMode = 1;
  EXPECT_NE(InitializeDll(0, 0), 0);
  EXPECT_EQ(LogQuietCount, -1);
  EXPECT_EQ(DetectionMode, 1);
  EXPECT_EQ(ProgramFolder, std::string(MAROVANE_BIN_DIR) + "/");
  EXPECT_EQ(DetectorProgramPath, ProgramFolder + "tarnwick");
  EXPECT_EQ(HasGpuAdapter, 1);
  EXPECT_NE(ImageLoaderHook, nullptr);
  // The default reader ignores both arguments, so a null bitmap is fine here.
  EXPECT_EQ(ImageLoaderHook(nullptr, "x.tif"), 0);  // no DevIL yet
  EXPECT_EQ(LogPrintf("logging stays on\r\n"), 1);
  // The name is fetched while the log is open, so the file can be measured and removed after
  // closing.
  std::string written = GetLogFileName();
  CloseLogFile(true);
  EXPECT_GT(platform::FileSize(written), 0);  // kept: it has text
  platform::RemoveFile(written);
  SetLogFile(nullptr);
  EXPECT_NE(InitializeDll(1, 0), 0);
  EXPECT_EQ(LogQuietCount, 0);
  CloseLogFile(true);
  EXPECT_NE(InitializeDll(1, -1), 0);
  EXPECT_EQ(DetectionMode, -1);
  CloseLogFile(true);
  LogQuietCount = 0;
}

// The upper-case "PGM" shows that the extension is matched without regard to case but stored as
// spelled. Both failing paths must come back whole, even though list.txt exists.
TEST(StartUp, SetInputPath) {
  const TempFolder temp("mv_paths_");
  const std::string& folder = temp.path();
  std::ofstream(folder + "a.PGM") << "P5";
  std::ofstream(folder + "list.txt") << "a.PGM\n";
  // Drops the trailing '/', which SetInputPath has to put back for InputPath to equal folder.
  std::string bare = folder.substr(0, folder.size() - 1);

  DefaultImageExtension = "jpg";
  EXPECT_EQ(SetInputPath(bare), 1);
  EXPECT_EQ(InputPath, folder);
  EXPECT_EQ(SetInputPath(folder), 1);
  EXPECT_EQ(InputPath, folder);
  EXPECT_EQ(SetInputPath(folder + "a.PGM"), 1);
  EXPECT_EQ(InputPath, folder);
  EXPECT_EQ(DefaultImageExtension, "PGM");
  EXPECT_EQ(SetInputPath(folder + "list.txt"), 0);
  EXPECT_EQ(InputPath, folder + "list.txt");
  EXPECT_EQ(SetInputPath(folder + "missing.jpg"), 0);
  EXPECT_EQ(InputPath, folder + "missing.jpg");
  DefaultImageExtension = "jpg";
}

TEST(SystemServices, FilesAndFolders) {
  const TempFolder temp("mv_paths_");
  const std::string& folder = temp.path();
  EXPECT_EQ(FileSizeAtLeast(folder + "none", 0), 0);
  EXPECT_EQ(FileSizeAtLeast(folder, 0), 1);  // a folder counts as size 0
  std::ofstream(folder + "f.sift", std::ios::binary) << std::string(36, 'x');
  // The result is the size plus one, 36 + 1 = 37, so that an existing empty file gives 1 and 0 is
  // left for a missing or too small one.
  EXPECT_EQ(FileSizeAtLeast(folder + "f.sift", 36), 37);
  EXPECT_EQ(FileSizeAtLeast(folder + "f.sift", 37), 0);
  // Creating over an existing file empties it, hence the size result of 1 on the next line.
  EXPECT_EQ(CreateEmptyFile(folder + "f.sift"), 1);
  EXPECT_EQ(FileSizeAtLeast(folder + "f.sift", 0), 1);
  EXPECT_EQ(CreateFolder(folder + "log"), 1);
  // A folder that already exists counts as success.
  EXPECT_EQ(CreateFolder(folder + "log"), 1);

  // Static because the hook is a plain function pointer: its lambda can capture nothing and
  // reaches only variables of static storage.
  static std::string console;
  console.clear();
  auto saved = ConsolePrintHook;
  ConsolePrintHook = [](const char* text) {
    console += text;
    return 1;
  };
  // The parent "a" does not exist, so creation fails and the message goes through the hook.
  EXPECT_EQ(CreateFolder(folder + "a/b"), 0);
  ConsolePrintHook = saved;
  EXPECT_EQ(console, "Unable to create folder: " + folder + "a/b\r\n");

  // Sets ProgramFolder, the base that the relative names below are resolved against.
  InitApplicationPaths();
  std::string out;
  EXPECT_NE(ResolveAppRelativePath("features_base_tests", &out), 0);
  EXPECT_EQ(out, ProgramFolder + "features_base_tests");
  EXPECT_EQ(ResolveAppRelativePath("../no such file", &out), 0);
  EXPECT_GE(GetProcessorCount(), 1);
  EXPECT_GT(GetPhysicalMemoryMB(), 0);
  int t0 = GetMilliseconds();
  EXPECT_GE(GetMilliseconds(), t0);
}

// Exit codes 0 and 1 both pass and 2 fails. A shell ends with 127 for an unknown command, so that
// fails too.
TEST(SystemServices, RunHiddenCommandCountsZeroAndOneAsSuccess) {
  EXPECT_EQ(RunHiddenCommand("exit 0"), 1);
  EXPECT_EQ(RunHiddenCommand("exit 1"), 1);
  EXPECT_EQ(RunHiddenCommand("exit 2"), 0);
  EXPECT_EQ(RunHiddenCommand("no-such-program-xyz 2>/dev/null"), 0);
}

TEST(ScratchBuffers, PerThreadAndName) {
  unsigned char* a = GetThreadScratchBuffer("match", 16);
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 16; ++i) a[i] = static_cast<unsigned char>(i + 1);
  unsigned char* again = GetThreadScratchBuffer("match", 16);
  EXPECT_EQ(again, a);
  // Growing may move the block, so the old pointer is not used again; the first 16 bytes are
  // carried over and the new ones are zero.
  unsigned char* grown = GetThreadScratchBuffer("match", 64);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(grown[i], i + 1);
  for (int i = 16; i < 64; ++i) EXPECT_EQ(grown[i], 0);
  unsigned char* other_name = GetThreadScratchBuffer("sift", 8);
  EXPECT_NE(other_name, grown);
  EXPECT_EQ(ThreadScratchBufferCount(), 2);

  unsigned char* theirs = nullptr;
  int their_count_after_free = -1;
  std::thread t([&] {
    theirs = GetThreadScratchBuffer("match", 64);
    theirs[0] = 99;
    // A null name with size 0 frees every buffer of the calling thread.
    GetThreadScratchBuffer(nullptr, 0);
    their_count_after_free = ThreadScratchBufferCount();
  });
  t.join();
  // Only the address is compared, as that block is already freed; grown was alive throughout, so
  // the two could not coincide.
  EXPECT_NE(theirs, grown);
  EXPECT_EQ(their_count_after_free, 0);
  EXPECT_EQ(grown[0], 1);
  EXPECT_EQ(ThreadScratchBufferCount(), 2);  // the other thread freed only its own
  EXPECT_EQ(GetThreadScratchBuffer(nullptr, 0), nullptr);
  EXPECT_EQ(ThreadScratchBufferCount(), 0);
}

TEST(ScratchBuffer, APlatformThreadFreesItsBuffersWhenItsBodyReturns) {
  // The count covers all threads, so buffers left by earlier tests are taken as the baseline.
  const int before = AllScratchBufferCount();
  int during = -1;
  platform::Thread thread = platform::Thread::Start([&] {
    GetThreadScratchBuffer("match", 64);
    GetThreadScratchBuffer("sift", 64);
    during = AllScratchBufferCount();
  });
  ASSERT_TRUE(thread);
  // The count below is read after this wait, once the thread has finished and its two buffers are
  // gone.
  ASSERT_TRUE(thread.WaitFor(5000));
  EXPECT_EQ(during, before + 2);
  EXPECT_EQ(AllScratchBufferCount(), before);
}

TEST(CommandLine, SplitCommandLine) {
  struct Case {
    const char* line;
    int max_words;
    std::vector<std::string> words;
  } cases[] = {
      {"", 8, {}},
      {"sfm in out", 8, {"sfm", "in", "out"}},
      {"  sfm \"a.txt\" out", 8, {"sfm", "a.txt", "out"}},
      {"sfm \"my folder/list.txt", 8, {"sfm", "my folder/list.txt"}},  // unclosed quote
      {"a\tb c", 8, {"a\tb", "c"}},                                      // a tab stays inside
      {"\"a\"b", 8, {"a", "b"}},
      {"one two three", 2, {"one", "two three"}},  // the last word keeps the rest
      {"\t\r\n x \"", 8, {"x"}},
  };
  for (const Case& c : cases) {
    std::string text = c.line;
    // The splitter takes a writable, zero-terminated buffer, so each literal is copied first. The
    // words array has 8 places, the largest max_words in the table.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    char* words[8];
    int n = SplitCommandLine(buffer.data(), words, c.max_words);
    std::vector<std::string> got(words, words + n);
    EXPECT_EQ(got, c.words) << c.line;
  }
}

TEST(ColourMaps, JetAndHsv) {
  float a[3], b[3];
  // Values below 0 are clamped: -3 must give the same dark blue as 0.
  JetColour(-3, a);
  JetColour(0, b);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a[i], b[i]);
  EXPECT_FLOAT_EQ(b[0], 0);
  EXPECT_FLOAT_EQ(b[1], 0);
  EXPECT_FLOAT_EQ(b[2], 0.5f);
  JetColour(0.5f, a);
  EXPECT_FLOAT_EQ(a[0], 0.5f);
  EXPECT_FLOAT_EQ(a[1], 1);
  EXPECT_FLOAT_EQ(a[2], 0.5f);
  JetColour(1, a);
  EXPECT_FLOAT_EQ(a[0], 0.5f);
  EXPECT_FLOAT_EQ(a[1], 0);
  EXPECT_FLOAT_EQ(a[2], 0);

  // For hue -0.1, saturation 0.5 and value 1: p = 1 - 0.5 = 0.5 and t = 1 - 0.5 * (1 + 0.6) = 0.2.
  // Zero saturation gives grey at the value. A hue of 1 gives h6 = 6, outside sectors 0 to 5,
  // hence black.
  struct Case {
    float hsv[3];
    float rgb[3];
  } cases[] = {
      {{0, 0, 0.3f}, {0.3f, 0.3f, 0.3f}},
      {{0, 1, 1}, {1, 0, 0}},
      {{1.0f / 3, 1, 1}, {0, 1, 0}},
      {{2.0f / 3, 1, 1}, {0, 0, 1}},
      {{1, 1, 1}, {0, 0, 0}},  // hue of a full turn is black
      // h6 = -0.6 truncates to sector 0: (v, t, p) with f = -0.6.
      {{-0.1f, 0.5f, 1}, {1, 0.2f, 0.5f}},
      {{-0.2f, 1, 1}, {0, 0, 0}},  // sector -1
  };
  for (const Case& c : cases) {
    float rgb[3];
    HsvToRgb(c.hsv, rgb);
    // A tolerance is needed because hues such as 1/3 are not exact in float.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(rgb[i], c.rgb[i], 1e-6) << c.hsv[0];
  }
}

}  // namespace
