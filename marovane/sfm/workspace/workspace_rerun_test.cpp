// Whole batch runs of the program on a small rendered video: with one seed
// and one thread count, two runs from scratch write the same model file, and
// a run killed while it detects, matches or reconstructs, then run again,
// ends with the model of the uninterrupted run.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "marovane/features/testing/temp_folder.h"
#include "marovane/sfm/testing/rendered_scene.h"

extern char** environ;

namespace marovane {
namespace {

constexpr const char* kSeed = "5";
constexpr const char* kThreads = "3";

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

int CountFiles(const std::string& folder, const std::string& extension) {
  int n = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == extension) ++n;
  }
  return n;
}

size_t CountText(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// When to kill a run: polled while it runs; null lets it finish.
using KillPoint = std::function<bool(const std::string& folder, const std::string& log)>;

// "Marovane sfm folder/ folder/scene.nvm" with the seed and thread count in
// its environment and its output in folder/run.log; true when it was killed.
bool RunBatch(const std::string& folder, const KillPoint& killWhen) {
  const std::string program = std::string(MAROVANE_BIN_DIR) + "/Marovane";
  const std::string nvm = folder + "scene.nvm";
  const std::string log = folder + "run.log";
  std::vector<std::string> words = {program, "sfm", folder, nvm};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> settings = {std::string("MAROVANE_SEED=") + kSeed,
                                       std::string("MAROVANE_THREADS=") + kThreads};
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "MAROVANE_SEED=", 14) != 0 && std::strncmp(*e, "MAROVANE_THREADS=", 17) != 0)
      settings.push_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& s : settings) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program;
    return false;
  }
  bool killed = false;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (!killed && killWhen && killWhen(folder, ReadBytes(log))) {
      kill(pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  if (!killed) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadBytes(log);
  }
  return killed;
}

class SeededRuns : public ::testing::Test {
 protected:
  // A short hand-held video: enough pairs for the matching pool (more than
  // 100) and a model of several cameras, in a few seconds a run.
  static const RenderedScene* Scene() {
    SceneOptions options;
    options.kind = SceneKind::kVideo;
    options.views = 24;
    options.seed = 3;
    options.samples = 2;
    return SharedScene(options);
  }

  // The model file of an uninterrupted run from scratch, made once.
  static const std::string& Reference() {
    static const std::string bytes = [] {
      TempFolder folder("mv_rerun_");
      if (!Scene() || !CopyFrames(*Scene(), folder.path(), false)) return std::string();
      RunBatch(folder.path(), nullptr);
      return ReadBytes(folder / "scene.nvm");
    }();
    return bytes;
  }

  void SetUp() override {
    if (!Scene()) GTEST_SKIP() << "no texture photographs to render the scene";
    ASSERT_FALSE(Reference().empty());
    // The model holds cameras and points: the first block's camera count.
    std::istringstream in(Reference());
    std::string magic;
    int cameras = 0;
    in >> magic >> cameras;
    ASSERT_EQ(magic, "NVM_V3");
    ASSERT_GE(cameras, 5);
  }
};

TEST_F(SeededRuns, TwoRunsFromScratchWriteTheSameModel) {
  TempFolder folder("mv_rerun_");
  ASSERT_TRUE(CopyFrames(*Scene(), folder.path(), false));
  RunBatch(folder.path(), nullptr);
  const std::string log = ReadBytes(folder / "run.log");
  EXPECT_NE(log.find("NOTE: using 3 matching threads"), std::string::npos) << log;
  EXPECT_TRUE(ReadBytes(folder / "scene.nvm") == Reference());
}

TEST_F(SeededRuns, AKilledRunRunAgainEndsWithTheModelOfAnUninterruptedOne) {
  struct Case {
    const char* when;
    KillPoint point;
  };
  const Case cases[] = {
      {"detection, 2 feature files", [](const std::string& f, const std::string&) { return CountFiles(f, ".sift") >= 2; }},
      {"detection, 12 feature files", [](const std::string& f, const std::string&) { return CountFiles(f, ".sift") >= 12; }},
      {"the first match file", [](const std::string& f, const std::string&) { return CountFiles(f, ".mat") >= 1; }},
      {"matching, 60 pairs", [](const std::string&, const std::string& log) { return CountText(log, " matches, ") >= 60; }},
      {"matching, 200 pairs", [](const std::string&, const std::string& log) { return CountText(log, " matches, ") >= 200; }},
      {"reconstruction", [](const std::string&, const std::string& log) { return CountText(log, "TORVEL: ") >= 3; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    TempFolder folder("mv_rerun_");
    ASSERT_TRUE(CopyFrames(*Scene(), folder.path(), false));
    const bool killed = RunBatch(folder.path(), c.point);
    RunBatch(folder.path(), nullptr);
    EXPECT_TRUE(killed);
    EXPECT_TRUE(ReadBytes(folder / "scene.nvm") == Reference());
  }
}

}  // namespace
}  // namespace marovane
