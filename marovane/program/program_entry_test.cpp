/*
 * Checks the command line on two levels. The plan tests call PlanCommandLine in-process and
 * compare the returned fields, so they start no program. The others launch the built Marovane
 * binary through Run, which leaves the console text in a file of a temporary folder, and then
 * judge the exit code, that text and the files written. Batch fixtures put photographs into the
 * same folder before the run and skip when the test data is absent. The reconstruction test is one
 * chain of runs, each using what the earlier ones left on disk.
 */
#include "marovane/program/program_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "marovane/features/testing/temp_folder.h"
#include "marovane/sfm/io/nvm_file.h"
#include "platform/file_system.h"
#include "platform/process.h"

using namespace marovane;

namespace {

// For no words the count is 0 and data() may be null, so PlanCommandLine must not read the array
// then.
CommandLinePlan Plan(std::vector<const char*> words) {
  return PlanCommandLine(static_cast<int>(words.size()), words.data());
}

using Strings = std::vector<std::string>;

// The expected plan for one command line. The texts are plain C strings, but each is compared with
// a std::string, so contents count and not pointers. option_word and log_file are not part of the
// table.
struct PlanCase {
  std::vector<const char*> words;
  ProgramMode mode;
  int task;
  const char* input;
  const char* output;
  const char* user_data;
  Strings detector_words;
};

// In these rows SFM and Flickr in the wrong case give the usage, while TEST is accepted. A refused
// line keeps the defaults, with task 0 and empty texts, even if some of its words were usable. For
// flickr the places differ: "flickr tags out" puts "out" into input and "tags" into user_data.
TEST(CommandLine, WordsBecomeModeInputOutputUserDataAndDetectorWords) {
  const PlanCase cases[] = {
      {{}, ProgramMode::kWindow, 0, "", "", "", {}},
      {{"sfm"}, ProgramMode::kUsage, 0, "", "", "", {}},
      {{"sfm", "in"}, ProgramMode::kSfm, 33056, "in", "", "", {}},
      {{"sfm+pmvs", "in", "out.nvm"}, ProgramMode::kSfm, 33056, "in", "out.nvm", "", {}},
      // Without +import or +pairs the fourth word is also a detector word.
      {{"sfm", "in", "out.nvm", "-fo", "-1"}, ProgramMode::kSfm, 33056, "in", "out.nvm", "-fo", {"-fo", "-1"}},
      {{"sfm+import", "in", "out.nvm", "pairs.txt", "-fo", "-1"},
       ProgramMode::kSfm, 33056, "in", "out.nvm", "pairs.txt", {"-fo", "-1"}},
      {{"sfm+pairs+pmvs", "in", "out.nvm", "p.txt"}, ProgramMode::kSfm, 33056, "in", "out.nvm", "p.txt", {}},
      {{"SFM", "in"}, ProgramMode::kUsage, 0, "", "", "", {}},
      {{"quillon"}, ProgramMode::kUsage, 0, "", "", "", {}},
      {{"quillon+ascii", "list.txt"}, ProgramMode::kQuillon, 33997, "list.txt", "", "+ascii", {}},
      {{"quillon", "list.txt", "-fo", "-1"}, ProgramMode::kQuillon, 33997, "list.txt", "", "", {"-fo", "-1"}},
      {{"flickr", "tags", "out"}, ProgramMode::kFlickr, 33101, "out", "", "tags", {}},
      {{"Flickr", "tags", "out"}, ProgramMode::kUsage, 0, "", "", "", {}},
      {{"flickr", "tags"}, ProgramMode::kUsage, 0, "", "", "", {}},
      {{"TEST"}, ProgramMode::kTest, 33013, "", "", "", {}},
      {{"test", "more"}, ProgramMode::kTest, 33013, "", "", "", {}},
      {{"tests"}, ProgramMode::kUsage, 0, "", "", "", {}},
  };
  for (const PlanCase& c : cases) {
    std::string line;
    for (const char* w : c.words) line += std::string(w) + " ";
    // Names the failing row by its words, since all rows share the same expectations below.
    SCOPED_TRACE(line);
    CommandLinePlan plan = Plan(c.words);
    EXPECT_EQ(plan.mode, c.mode);
    EXPECT_EQ(plan.task, c.task);
    EXPECT_EQ(plan.input, c.input);
    EXPECT_EQ(plan.output, c.output);
    EXPECT_EQ(plan.user_data, c.user_data);
    EXPECT_EQ(plan.detector_words, c.detector_words);
  }
}

TEST(CommandLine, OnlyTheBatchJobsWriteALogFile) {
  EXPECT_TRUE(Plan({"sfm", "in"}).log_file);
  EXPECT_TRUE(Plan({"quillon", "l.txt"}).log_file);
  EXPECT_FALSE(Plan({"test"}).log_file);
  EXPECT_FALSE(Plan({"what"}).log_file);
}

// The list has 2 + 150 = 152 words. Reading stops at 100, and the mode and the list path take two
// of them, which leaves 98 detector words.
TEST(CommandLine, ReadsAtMostAHundredWords) {
  std::vector<const char*> words = {"quillon", "list.txt"};
  for (int i = 0; i < 150; ++i) words.push_back("-v");
  EXPECT_EQ(Plan(words).detector_words.size(), 98u);
}

// The program itself, run with no display.
class MarovaneProgram : public ::testing::Test {
 protected:
  // Puts the program's path in front of the words, so callers pass only what follows the program
  // name. Checks for absent text after a second Run rely on output_ holding the latest run alone.
  platform::ProgramResult Run(std::vector<std::string> words) {
    words.insert(words.begin(), std::string(MAROVANE_BIN_DIR) + "/Marovane");
    return platform::RunProgramFor(words, "", output_);
  }
  std::string Output() {
    std::string text;
    // Binary mode keeps the CR LF pairs the expectations spell out. A file that cannot be opened
    // gives an empty text, which would satisfy a check for absent text, so combine such a check
    // with one on the run's result.
    if (FILE* f = std::fopen(output_.c_str(), "rb")) {
      char buffer[4096];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
      std::fclose(f);
    }
    return text;
  }
  // The order of these three matters: members are initialized as declared, and each path is built
  // from the one before. File names are appended to folder_ directly, so it has to end with a
  // separator.
  const TempFolder temp_{"mv_entry_"};
  const std::string folder_ = temp_.path();
  const std::string output_ = folder_ + "stdout.txt";
};

// An unknown word and a known mode without its input both end in the usage.
TEST_F(MarovaneProgram, UsageTextEndsWithExitCodeTwo) {
  for (const Strings& words : {Strings{"what"}, Strings{"sfm"}}) {
    platform::ProgramResult r = Run(words);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(Output().find("Marovane Version = 0.5.18\r\n"), std::string::npos);
    EXPECT_NE(Output().find("Marovane quillon[+ascii] image_list_file\n"), std::string::npos);
  }
}

// Without words the main window would open; without a display the program
// says why on standard error and fails, instead of printing the usage.
TEST_F(MarovaneProgram, WindowModeWithoutDisplayEndsWithExitCodeOne) {
  platform::ProgramResult r = Run({});
  ASSERT_TRUE(r.started);
  // Tells an orderly failure from a crash, which must not pass for exit code 1.
  EXPECT_FALSE(r.signalled);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Output().find("Marovane Version"), std::string::npos);
}

// The benchmark's row in the task table needs no window, so its body runs with a null owner.
TEST_F(MarovaneProgram, TestModeRunsTheBenchmarkTaskWithoutDisplay) {
  platform::ProgramResult r = Run({"Test"});
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.signalled);
  EXPECT_EQ(r.exit_code, 0);
  std::string out = Output();
  EXPECT_NE(out.find("\r\nSomething testing job, begin...\r\n"), std::string::npos);
  EXPECT_NE(out.find("Something testing job, finished\r\nTotally "), std::string::npos);
}

// The body returns false, which becomes exit code 1, yet the task is still ended normally and so
// the "finished" line appears.
TEST_F(MarovaneProgram, AListThatCannotBeReadEndsWithExitCodeOne) {
  platform::ProgramResult r = Run({"quillon", folder_ + "missing.txt"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 1);
  std::string out = Output();
  EXPECT_NE(out.find("Run QUILLON on image list, finished"), std::string::npos);
  EXPECT_NE(out.find("LogFile: "), std::string::npos);
}

// Task 33101 has no row in the task table, so the thread skips BeginTask and EndTask and its exit
// code stays 0.
TEST_F(MarovaneProgram, DownloadJobHasNoBodyAndLogsNothing) {
  std::string list = folder_ + "tags.txt";
  platform::ProgramResult r = Run({"flickr", "tags", list});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0);
  // No body: no begin line, no timing.
  EXPECT_EQ(Output().find("begin..."), std::string::npos);
  EXPECT_EQ(Output().find("Totally"), std::string::npos);
}

void CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
}

// A missing file reads as an empty string, which the size and content checks of the callers then
// reject.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Three photographs in a CR LF list (one with its features already there),
// a missing one and a blank line; the list's images resolve beside it.
class BatchDetection : public MarovaneProgram {
 protected:
  void SetUp() override {
    MarovaneProgram::SetUp();
    const std::string frames = std::string(MAROVANE_TESTDATA) + "/frames/";
    // Skipping in SetUp also keeps the test body from running.
    if (!platform::IsFolder(frames)) GTEST_SKIP() << "no test photographs";
    CopyFile(frames + "frame_000101.jpg", folder_ + "a.jpg");
    CopyFile(frames + "frame_000107.jpg", folder_ + "b.jpg");
    CopyFile(frames + "frame_000164.jpg", folder_ + "c.jpg");
    // These bytes are no real feature file, so c can be skipped only for the file's size. The
    // temporary stream closes at the end of the statement, before any program starts.
    std::ofstream(folder_ + "c.sift", std::ios::binary) << std::string(40, 'x');
    // "b" has no extension and must still find b.jpg.
    std::ofstream(folder_ + "list.txt", std::ios::binary) << "a.jpg\r\nb\r\nc.jpg\r\nmissing.jpg\r\n\r\n";
  }
};

TEST_F(BatchDetection, EachListedImageGetsItsFeatureFileAndLogLines) {
  platform::ProgramResult r = Run({"quillon", folder_ + "list.txt"});
  ASSERT_TRUE(r.started);
  // Entries that fail do not fail the run: the missing photograph and the blank line still leave
  // exit code 0.
  EXPECT_EQ(r.exit_code, 0);
  std::string out = Output();
  EXPECT_NE(out.find("Run QUILLON on image list, begin...\r\n" + folder_ + "list.txt\r\n"), std::string::npos) << out;
  for (const char* name : {"a", "b"}) {
    SCOPED_TRACE(name);
    std::smatch m;
    // The dot does not match CR or LF, so the lazy group passes over whole log lines until the
    // count line.
    std::regex lines(std::string("\n") + name + R"(\r\nimage_size:\t320x240\r\n(?:.*\r\n)*?# SIFT:\t(\d+)\r\n\r\n)");
    ASSERT_TRUE(std::regex_search(out, m, lines)) << out;
    int count = std::stoi(m[1]);
    EXPECT_GT(count, 20);
    std::string file = ReadBytes(folder_ + name + ".sift");
    // 20 bytes of header, then 5 four-byte values and 128 descriptor bytes per feature, then 4
    // closing bytes. With 21 features that is 20 + 21 * 148 + 4 = 3132.
    ASSERT_GE(file.size(), 20u + count * (5 * 4 + 128) + 4);
    EXPECT_EQ(file.substr(0, 8), "SIFTV4.0");
    int32_t stored;
    // The count follows the 8-byte tag. Copying it out avoids an unaligned read.
    std::memcpy(&stored, file.data() + 8, 4);
    EXPECT_EQ(stored, count);
  }
  // Skipped: its feature file has 36 bytes or more and stays as it was.
  EXPECT_EQ(out.find("\nc\r\n"), std::string::npos);
  EXPECT_EQ(ReadBytes(folder_ + "c.sift"), std::string(40, 'x'));
  EXPECT_NE(out.find("\r\nmissing.jpg, failed\r\n"), std::string::npos);
  EXPECT_NE(out.find("\r\n, failed\r\n"), std::string::npos);
}

TEST_F(BatchDetection, AsciiOptionWritesTheTextFeatureFile) {
  platform::ProgramResult r = Run({"quillon+ascii", folder_ + "list.txt"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0);
  std::smatch m;
  std::string out = Output();
  // [^#]* may cross lines but stops at the first #, so the count is taken from the first such line
  // after a's size.
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(\na\r\nimage_size:[^#]*# SIFT:\t(\d+)\r\n)"))) << out;
  std::string text = ReadBytes(folder_ + "a.sift");
  EXPECT_EQ(text.substr(0, text.find('\n')), std::string(m[1]) + " 128");
}

}  // namespace

namespace marovane {
namespace {

// The batch reconstruction of two real photographs, a re-run on their
// cached features and matches, and the runs that must fail.
TEST_F(MarovaneProgram, SfmReconstructsAFolderFailsWithoutImagesAndDensifies) {
  // The folder holds no photographs yet, so this run has to fail before they are copied in.
  platform::ProgramResult r = Run({"sfm", folder_});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(Output().find("ERROR: No images are loded\r\n"), std::string::npos);

  const std::string source = std::string(MAROVANE_TESTDATA) + "/opencv/";
  for (const char* name : {"leuvenA.jpg", "leuvenB.jpg"}) {
    std::ifstream in(source + name, std::ios::binary);
    if (!in) GTEST_SKIP() << "test photographs missing";
    std::ofstream out(folder_ + name, std::ios::binary);
    out << in.rdbuf();
  }
  r = Run({"sfm", folder_});
  EXPECT_EQ(r.exit_code, 0) << Output();
  EXPECT_NE(Output().find("Feature Detection finished"), std::string::npos);
  // Without an output word the model is stored in the input folder under this name.
  EXPECT_TRUE(NvmFileHoldsModels(folder_ + "mrvn.nvm"));

  // Densified with our dense programs beside the program.
  r = Run({"sfm+pmvs", folder_, folder_ + "again"});
  EXPECT_EQ(r.exit_code, 0) << Output();
  const std::string out = Output();
  // Both lines must be missing because the first run left its features and matches in the folder.
  EXPECT_EQ(out.find("Feature Detection finished"), std::string::npos);
  EXPECT_EQ(out.find("Image Match finished"), std::string::npos);
  EXPECT_NE(out.find("cluster is generated for pmvs reconstruction."), std::string::npos) << out;
  // The output word "again" had no extension, so .nvm was added.
  EXPECT_TRUE(NvmFileHoldsModels(folder_ + "again.nvm"));
  EXPECT_GT(platform::FileSize(folder_ + "again.0.ply"), 0);

  // The stored model again, then without exporting it again.
  const std::string marker = folder_ + "again.nvm.cmvs/00/visualize/marker";
  r = Run({"sfm+loadnvm+pmvs", folder_ + "again.nvm"});
  EXPECT_EQ(r.exit_code, 0) << Output();
  EXPECT_NE(Output().find("Load NVM for dense reconstruction"), std::string::npos);
  // A one-byte file inside the exported data. It must still have size 1 after the next run, which
  // shows that "-export" left the folder alone.
  std::ofstream(marker) << "x";
  r = Run({"sfm+loadnvm-export+pmvs", folder_ + "again.nvm"});
  EXPECT_EQ(r.exit_code, 0) << Output();
  EXPECT_NE(Output().find("Assuming the images/cameras already exported"), std::string::npos);
  EXPECT_EQ(platform::FileSize(marker), 1);
}

}  // namespace
}  // namespace marovane
