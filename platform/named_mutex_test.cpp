/*
 * Checks NamedMutex against a second process, against other threads and for the file names it
 * makes; the process check needs the flock program on PATH.
 */
#include "platform/named_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/process.h"

namespace {

// flock -n exits 1 when another process holds the lock, 0 otherwise.
int OtherProcessCanLock(const std::string& file) {
  // A flock that does not start gives exit_code -1 and also reads as locked; the final EXPECT_TRUE
  // of the test shows that it does run.
  return platform::RunProgramFor({"flock", "-n", file, "true"}).exit_code == 0;
}

TEST(NamedMutex, ExcludesAnotherProcessWhileHeld) {
  std::string name = "IMG_1.mat" + std::to_string(::getpid());
  std::string file = platform::LockFilePath(name);
  ASSERT_FALSE(file.empty());
  {
    platform::ScopedNamedMutex lock(name);
    EXPECT_FALSE(OtherProcessCanLock(file));
    {
      platform::ScopedNamedMutex again(name);  // the holder passes
      EXPECT_FALSE(OtherProcessCanLock(file));
    }
    EXPECT_FALSE(OtherProcessCanLock(file));
  }
  EXPECT_TRUE(OtherProcessCanLock(file));
}

TEST(NamedMutex, ExcludesOtherThreadsOfThisProcess) {
  std::atomic<int> inside{0};
  std::atomic<int> worst{0};
  auto work = [&] {
    for (int i = 0; i < 200; ++i) {
      platform::ScopedNamedMutex lock("shared image");
      int now = ++inside;
      // Compare and store may be two steps, as both happen under the lock; a second thread inside
      // would make now 2.
      if (now > worst) worst = now;
      --inside;
    }
  };
  std::thread a(work), b(work), c(work);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(worst.load(), 1);
}

TEST(NamedMutex, NamesNeverLeaveTheLockFolder) {
  const std::string folder = platform::LockFolder();
  // ".." is not escaped but becomes the ordinary file name "...lock".
  for (const char* name : {"../../etc/passwd", "a/b", "..", "photo 1.jpg"}) {
    std::string path = platform::LockFilePath(name);
    ASSERT_EQ(path.compare(0, folder.size(), folder), 0);
    EXPECT_EQ(path.find('/', folder.size()), std::string::npos) << name;
  }
  EXPECT_NE(platform::LockFilePath("a/b"), platform::LockFilePath("a%2Fb"));
  // 1000 characters shrink to 180 + 17 + 5 = 202.
  EXPECT_LT(platform::LockFilePath(std::string(1000, 'x')).size(), folder.size() + 250);
}

}  // namespace
