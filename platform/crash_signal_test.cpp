#include "platform/crash_signal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fault happens on a worker thread while the log file holds earlier text.
void CrashOnWorkerWithLog(const char* path) {
  FILE* log = std::fopen(path, "wb");
  std::setvbuf(log, nullptr, _IONBF, 0);
  std::fputs("before\r\n", log);
  platform::SetCrashLogFile(log);
  platform::InstallCrashMessage("Segmentation Fault ??\r\n");
  std::thread([] { ::raise(SIGSEGV); }).join();
  std::_Exit(0);
}

TEST(CrashMessageDeathTest, FaultOnAnyThreadWritesTheMessageToTheLogThenEndsBySignal) {
  // Fork without exec, so that the child writes the file the parent made.
  GTEST_FLAG_SET(death_test_style, "fast");
  char pattern[] = "/tmp/mv_crash_XXXXXX";
  int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EXIT(CrashOnWorkerWithLog(pattern), ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EQ(ReadFile(pattern), "before\r\nSegmentation Fault ??\r\n");
  std::remove(pattern);
}

}  // namespace
