/*
 * Checks two promises about threads: edits of data the renderer reads wait for the window's mutex,
 * and match records still queued for saving reach the disk before the workspace is destroyed. The
 * first test holds the mutex in a second thread while an edit runs in a third. The second destroys
 * the workspace right after queuing and reads the files back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "marovane/features/pairs/matching_pool.h"
#include "marovane/features/pairs/record_saver.h"
#include "marovane/features/testing/null_gl_surface.h"
#include "marovane/sfm/workspace/sfm_workspace.h"
#include "marovane/sfm/workspace/workspace_test_support.h"
#include "platform/file_system.h"

namespace marovane {
namespace {

using workspacetest::QuietLog;
using workspacetest::WorkspaceTest;

class Locks : public WorkspaceTest {
 protected:
  GLContext window;
  NullGLSurface surface;
};

TEST_F(Locks, EditsTheRendererReadsWaitForTheWindow) {
  window.AttachWindow(&surface, 1029);
  WriteImage("a", 8);
  WriteImage("b", 8);
  // Gives LoadImagePairs a stored record between the two images.
  WriteRecord("a", 8, "b", 8, 4);
  const std::string c = WriteImage("c", 8);
  const struct {
    const char* name;
    std::function<void(SfmWorkspace&)> edit;
  } edits[] = {
      {"AddImage", [&](SfmWorkspace& w) { w.AddImage(c.c_str(), nullptr, 1); }},
      {"LoadImagePairs", [](SfmWorkspace& w) { w.LoadImagePairs(0, 0, nullptr); }},
      {"DeleteImage", [](SfmWorkspace& w) { w.DeleteImage(1, 1, -1); }},
      {"Clear", [](SfmWorkspace& w) { w.Clear(); }},
      {"DeleteModel", [](SfmWorkspace& w) { w.DeleteModel(0); }},
  };
  for (const auto& e : edits) {
    SfmWorkspace& w = Make();
    Add("a");
    Add("b");
    w.AttachWindow(&window);
    std::promise<void> held, release;
    std::thread renderer([&] {
      std::lock_guard<platform::RecursiveTimedMutex> lock(window.mutex());
      held.set_value();
      release.get_future().wait();
    });
    // The edit may start only once the renderer really holds the mutex, otherwise it could finish
    // first.
    held.get_future().wait();
    auto done = std::async(std::launch::async, [&] {
      QuietLog quiet;
      e.edit(w);
    });
    // Still unfinished after 100 ms means the edit is waiting; once released it has to finish.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << e.name;
    release.set_value();
    renderer.join();
    EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << e.name;
    done.get();
    // Detached because the window belongs to the derived fixture and is destroyed before the
    // base's members.
    w.AttachWindow(nullptr);
  }
}

TEST_F(Locks, QueuedRecordsAreWrittenBeforeTheWorkspaceGoes) {
  SfmWorkspace& w = Make();
  for (const char* n : {"a", "b", "c", "d"}) Add(n, 16);
  RecordSaver::Start();
  std::vector<int32_t> matches;
  for (int k = 0; k < 10; ++k) {
    matches.push_back(k);
    // Matches are flat index pairs: (0, 15), (1, 14) up to (9, 6).
    matches.push_back(15 - k);
  }
  for (int i = 0; i < 4; ++i) {
    for (int j = i + 1; j < 4; ++j) {
      ImagePair* pair = w.GetPair(i, j);
      pair->SetMatches(10, matches.data(), 0, nullptr);
      RecordSaver::Enqueue(pair, RecordKind::kPutative);
    }
  }
  {
    QuietLog quiet;
    // The queue was given pointers to pairs of this workspace, so they must be written before it
    // frees them.
    ws.reset();
  }
  for (const char* a : {"a", "b", "c", "d"}) {
    MatchFile file(Base(a));
    ASSERT_TRUE(file.IsOpen()) << a;
    // Four images form six pairs, and each image's file must hold its three partners, readable
    // from either side.
    EXPECT_EQ(file.RecordCount(), 3) << a;
    for (const char* b : {"a", "b", "c", "d"}) {
      if (a[0] == b[0]) continue;
      int count = 0;
      IntMatrix read;
      EXPECT_EQ(file.ReadPutativeMatches(Base(b), 16, &count, read), 10) << a << " " << b;
      EXPECT_EQ(count, 10);
    }
  }
}

}  // namespace
}  // namespace marovane
