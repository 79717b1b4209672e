/*
 * Checks the logging functions by what they leave behind: console text caught by a hook, log files
 * read back from a temporary folder, and return values. The fixture points ConsolePrintHook at a
 * function that appends to one global string, and its teardown undoes the process-wide changes so
 * that the next test starts from the same state. Tests that need exact output clear the string
 * after SetLogFile, so only later text is compared. Tests that replace another hook put it back
 * themselves.
 */
#include "marovane/features/base/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "marovane/features/base/log_session.h"
#include "marovane/features/base/task_log_window.h"
#include "marovane/features/testing/temp_folder.h"
#include "platform/file_system.h"

using namespace marovane;

namespace {

std::string console;
int CaptureConsole(const char* text) {
  console += text;
  return static_cast<int>(std::string(text).size());
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every test starts with no log file, no Task Viewer, and the console captured.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The string is global and outlives each fixture, so text from the test before would still be
    // in it.
    console.clear();
    ConsolePrintHook = &CaptureConsole;
  }
  void TearDown() override {
    // The console hook goes back last, so whatever closing the task log and the log file prints
    // still lands in the captured string. The quiet count is reset because a test may end with it
    // at -1.
    DestroyTaskLog();
    SetLogFile(nullptr);
    LogQuietCount = 0;
    ConsolePrintHook = saved_hook_;
  }
  // Must stay above folder_, which is initialised from it; members are initialised in the order
  // they are declared.
  const TempFolder temp_{"mv_log_"};
  const std::string folder_ = temp_.path();
  // Read while the fixture is constructed, before SetUp installs the capture, so it holds the hook
  // that was there before.
  int (*saved_hook_)(const char*) = ConsolePrintHook;
};

TEST_F(LogTest, TextsWithPercentSignsReachConsoleAndFileUnchanged) {
  std::string path = folder_ + "a.log";
  ASSERT_EQ(SetLogFile(path.c_str()), 1);
  console.clear();
  EXPECT_EQ(LogPrintf("NOTE: inlier ratio  %d%%, %d%%\r\n", 40, 55), 1);
  // "100% done" contains "% d", a valid printf conversion, so the text would come out changed if
  // it were ever used as a format.
  EXPECT_GT(LogString("100% done\r\n"), 0);
  // The log file is still open here and ReadFile uses a stream of its own, so buffered text has to
  // reach the file first.
  FlushLogFile();
  const std::string expected = "NOTE: inlier ratio  40%, 55%\r\n100% done\r\n";
  EXPECT_EQ(console, expected);
  EXPECT_EQ(ReadFile(path), expected);
}

TEST_F(LogTest, QuietCountSilencesEverything) {
  std::string path = folder_ + "q.log";
  ASSERT_EQ(SetLogFile(path.c_str()), 1);
  console.clear();
  LogQuietCount = 1;
  EXPECT_EQ(LogPrintf("hidden %d\r\n", 1), 0);
  EXPECT_EQ(LogString("hidden\r\n"), 0);
  EXPECT_EQ(console, "");
  // The quiet count has to hold back the file as well as the console, so no byte may be counted.
  EXPECT_EQ(LogFileBytesWritten(), 0);
  LogQuietCount = 0;
  EXPECT_EQ(LogPrintf("shown\r\n"), 1);
  EXPECT_EQ(console, "shown\r\n");
  // Below zero (a library start that was not quiet) logging stays on.
  LogQuietCount = -1;
  EXPECT_EQ(LogPrintf("x"), 1);
}

TEST_F(LogTest, LongTextsAreCutNotOverflowed) {
  std::string big(5000, 'x');
  EXPECT_EQ(LogPrintf("%s", big.c_str()), 1);
  // 5000 characters go in and the first 1023 come out, while the call still returns 1.
  EXPECT_EQ(console, std::string(1023, 'x'));
}

TEST_F(LogTest, SetLogFileKeepsTheOldFileWhenTheNewOneFails) {
  std::string first = folder_ + "first.log";
  std::string second = folder_ + "second.log";
  ASSERT_EQ(SetLogFile(first.c_str()), 1);
  // The folders no/such do not exist, so the open fails and the first file must stay the current
  // one.
  EXPECT_EQ(SetLogFile((folder_ + "no/such/folder.log").c_str()), 0);
  EXPECT_EQ(GetLogFileName(), first);
  ASSERT_EQ(SetLogFile(second.c_str()), 1);
  LogString("into the second\r\n");
  SetLogFile(nullptr);
  EXPECT_EQ(GetLogFileName(), "");
  // The note about the change is the last line of the old file; the new file starts with the first
  // text logged after the switch.
  EXPECT_EQ(ReadFile(first), "Logfile changed to " + second + "\r\n");
  EXPECT_EQ(ReadFile(second), "into the second\r\n");
}

TEST_F(LogTest, LogFileIsNamedByTimeInTheLogFolder) {
  MakeLogFileName(folder_.c_str());
  std::string name = GetLogFileName();
  // The 4 is the length of "log/", which follows the folder directly because folder_ ends with a
  // separator.
  ASSERT_EQ(name.compare(0, folder_.size() + 4, folder_ + "log/"), 0);
  EXPECT_TRUE(platform::IsFolder(folder_ + "log"));
  // [yy_mm_dd][HH_MM_SS][ms].log, the milliseconds unpadded.
  std::string file = name.substr(folder_.size() + 4);
  int y, mo, d, h, mi, s, ms;
  char tail[8] = {0};
  // Eight conversions must succeed: seven numbers and the tail. %4s stores four characters and a
  // null, which fits in tail.
  ASSERT_EQ(sscanf(file.c_str(), "[%2d_%2d_%2d][%2d_%2d_%2d][%d]%4s", &y, &mo, &d, &h, &mi, &s, &ms, tail), 8);
  EXPECT_STREQ(tail, ".log");
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 1000);
  MakeLogFileName(nullptr);
  EXPECT_EQ(GetLogFileName(), "");
}

TEST_F(LogTest, TwoRunsInOneMillisecondGetTwoFiles) {
  MakeLogFileName(folder_.c_str());
  std::string taken = GetLogFileName();
  // The name is already chosen but the file is not opened yet, so writing it here plays a second
  // run that took the same name in between.
  std::ofstream(taken) << "the other run's log";
  OpenLogFile();
  ASSERT_TRUE(IsLogFileOpen());
  EXPECT_NE(GetLogFileName(), taken);
  EXPECT_EQ(ReadFile(taken), "the other run's log");
}

TEST_F(LogTest, AnUnwritableLogFileIsReportedAndLoggingGoesOn) {
  std::string blocker = folder_ + "log";
  // A plain file already has the name "log", so the folder of that name cannot be made and the
  // open must fail.
  std::ofstream(blocker) << "a file where the folder should be";
  MakeLogFileName(folder_.c_str());
  OpenLogFile();
  EXPECT_FALSE(IsLogFileOpen());
  // rfind with position 0 tests only the start of the text, so more output may follow the message.
  EXPECT_EQ(console.rfind("ERROR: Unable to write to log file \r\n", 0), 0u);
  EXPECT_EQ(LogPrintf("still here\r\n"), 1);
}

TEST_F(LogTest, ShutDownDeletesAnEmptyLogFileAndKeepsAWrittenOne) {
  // Nothing ever written: with the Task Viewer, or on a quiet console.
  for (int gui : {1, 0}) {
    InitLogWindowOrConsole(folder_.c_str(), gui);
    std::string empty = GetLogFileName();
    ASSERT_TRUE(IsLogFileOpen());
    // Without the Task Viewer, shutting down writes a closing line into the file, as checked
    // below. The quiet count holds that line back so the file stays empty.
    LogQuietCount = gui ? 0 : 1;
    ShutdownLogAndTask();
    LogQuietCount = 0;
    EXPECT_EQ(platform::FileSize(empty), -1) << gui;
  }
  EXPECT_TRUE(platform::IsFolder(folder_ + "log"));
  EXPECT_EQ(console, "");

  // The console names the log file at the end, in the file as well.
  InitLogWindowOrConsole(folder_.c_str(), 0);
  std::string named = GetLogFileName();
  ShutdownLogAndTask();
  EXPECT_EQ(console, "LogFile: " + named + "\n");
  EXPECT_EQ(ReadFile(named), "LogFile: " + named + "\n");

  InitLogWindowOrConsole(folder_.c_str(), 0);
  std::string written = GetLogFileName();
  LogPrintf("work\r\n");
  ShutdownLogAndTask();
  EXPECT_EQ(ReadFile(written), "work\r\nLogFile: " + written + "\n");
}

TEST_F(LogTest, TaskViewerTakesTheTextAndTrimsPastTwoThousandLines) {
  auto* window = new ConsoleTaskLogWindow;
  auto saved = CreateTaskLogWindowHook;
  // The lambda below captures nothing, so it reaches the window through a static. The unique_ptr
  // takes ownership; window stays usable only until the task log is destroyed in TearDown.
  static ConsoleTaskLogWindow* made;
  made = window;
  CreateTaskLogWindowHook = [] { return std::unique_ptr<TaskLogWindow>(made); };
  std::string path = folder_ + "viewer.log";
  ASSERT_EQ(SetLogFile(path.c_str()), 1);
  InitLogWindowOrConsole(nullptr, 1);
  // Put back right after the one creation, because a second call would give the same window to a
  // second owner.
  CreateTaskLogWindowHook = saved;
  ASSERT_TRUE(HasTaskLog());

  for (int i = 1; i <= 2000; ++i) LogPrintf("line %d\r\n", i);
  EXPECT_EQ(window->Text().rfind("line 1\r\n", 0), 0u);
  LogPrintf("line 2001\r\n");
  EXPECT_EQ(window->Text().rfind("line 1701\r\n", 0), 0u);
  EXPECT_LT(TaskLogLineCount(), 400);
  FlushLogFile();
  EXPECT_EQ(ReadFile(path).rfind("line 1\r\n", 0), 0u);  // the file keeps everything

  ShowTaskLog(-2);
  EXPECT_TRUE(window->IsVisible());
  EXPECT_EQ(TaskLogState, 1);
  DetachTaskLog();
  EXPECT_EQ(TaskLogState, 2);
  // The same -2 that showed the window above has to hide it now.
  ShowTaskLog(-2);
  EXPECT_FALSE(window->IsVisible());
  TrimTaskLog(1);
  EXPECT_EQ(window->Text(), "");
}

TEST_F(LogTest, GetTextDialogCopiesAtMostTheBuffer) {
  char one[1] = {'z'};
  // A buffer with room for nothing but the null, and no buffer at all, must both give 0.
  EXPECT_EQ(ShowGetTextDialog(nullptr, one, 1, "t", "x"), 0);
  EXPECT_EQ(ShowGetTextDialog(nullptr, nullptr, 10, "t", "x"), 0);
  auto saved = GetTextDialogHook;
  GetTextDialogHook = [](void*, std::string* text, const char*, const char*) {
    *text = "typed text";
    return 1;
  };
  char small[6];
  // "typed text" has ten characters and small has six bytes, so five are copied and the sixth
  // holds the null.
  EXPECT_EQ(ShowGetTextDialog(nullptr, small, sizeof small, "Get Text", nullptr), 1);
  EXPECT_STREQ(small, "typed");
  GetTextDialogHook = [](void*, std::string*, const char*, const char*) { return 0; };
  EXPECT_EQ(ShowGetTextDialog(nullptr, small, sizeof small, nullptr, nullptr), 0);
  GetTextDialogHook = saved;
}

}  // namespace
