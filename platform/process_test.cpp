/*
 * Runs real programs (sh, printf, cat) and checks results, argument passing and redirection. Tests
 * that need files make their own TempFolder and read the output back with ReadFile. RunProgram
 * returns only after its wait, so the output is complete by then.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/file_system.h"
#include "platform/testing/temp_folder.h"

namespace {

// Gives "" for a missing file as for an empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(RunProgram, ExitCodesZeroAndOneCountAsSuccess) {
  struct Case {
    const char* script;
    // The value RunProgram returns, not the exit code: 1 for success, 0 for failure.
    int expected;
  } cases[] = {{"exit 0", 1}, {"exit 1", 1}, {"exit 2", 0}, {"kill -9 $$", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(platform::RunProgram({"/bin/sh", "-c", c.script}), c.expected) << c.script;
    EXPECT_EQ(platform::RunShellCommand(c.script), c.expected) << c.script;
  }
  platform::ProgramResult killed = platform::RunProgramFor({"/bin/sh", "-c", "kill -9 $$"});
  EXPECT_TRUE(killed.started);
  EXPECT_TRUE(killed.signalled);
}

TEST(RunProgram, MissingProgramFails) {
  EXPECT_EQ(platform::RunProgram({"/nonexistent/tarnwick"}), 0);
  EXPECT_EQ(platform::RunProgram({"no-such-program-anywhere-on-path"}), 0);
  // An empty vector is refused before argv[0] is read.
  EXPECT_EQ(platform::RunProgram({}), 0);
  EXPECT_FALSE(platform::RunProgramFor({"/nonexistent/tarnwick"}).started);
}

TEST(RunProgram, PathWithBlankAndSemicolonStaysOneArgument) {
  const platform::TempFolder temp("mv_process_");
  const std::string folder = temp.path();
  // Through a shell, the ';' would end the command and touch would create the file "hacked".
  std::string odd = folder + "a b;touch " + folder + "hacked";
  std::string out = folder + "out put.txt";
  // printf prints its one argument between the brackets.
  ASSERT_EQ(platform::RunProgram({"printf", "[%s]", odd}, "", out), 1);
  EXPECT_EQ(ReadFile(out), "[" + odd + "]");
  EXPECT_EQ(platform::FileSize(folder + "hacked"), -1);
}

TEST(RunProgram, RedirectsStandardInputAndOutput) {
  const platform::TempFolder temp("mv_process_");
  const std::string folder = temp.path();
  std::string in = folder + "in file.pgm";
  std::string out = folder + "out file.txt";
  // The temporary stream closes at the end of this statement, so cat finds the whole text.
  std::ofstream(in, std::ios::binary) << "P5 keypoints\n";
  ASSERT_EQ(platform::RunProgram({"cat"}, in, out), 1);
  EXPECT_EQ(ReadFile(out), "P5 keypoints\n");
  // A missing input file means the program cannot start.
  EXPECT_EQ(platform::RunProgram({"cat"}, folder + "missing", out), 0);
}

TEST(RunProgram, StandardErrorGoesToItsOwnFileOrSharesTheOutput) {
  const platform::TempFolder temp("mv_process_");
  const std::string folder = temp.path();
  std::string out = folder + "out.log", err = folder + "err.log";
  const std::vector<std::string> both = {"/bin/sh", "-c", "echo to-out; echo to-err >&2; exit 1"};
  // The script ends with exit 1, which still counts as success.
  ASSERT_EQ(platform::RunProgram(both, "", out, err), 1);
  EXPECT_EQ(ReadFile(out), "to-out\n");
  EXPECT_EQ(ReadFile(err), "to-err\n");
  // The file is truncated first, so the "to-out" of the run above does not remain; both streams
  // then share one offset, which keeps the order.
  ASSERT_EQ(platform::RunProgram(both, "", out, out), 1);
  EXPECT_EQ(ReadFile(out), "to-out\nto-err\n");
  // A log that cannot be created means the program does not start.
  EXPECT_EQ(platform::RunProgram(both, "", out, folder + "no/such/err.log"), 0);
}

}  // namespace
