// Out-of-memory while the point tables grow. The allocation failure is made
// by replacing the global allocation functions of this test program; they
// fail only while a test arms them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <new>
#include <thread>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/sfm/scene/sfm_model.h"
#include "marovane/sfm/testing/sfm_test_scene.h"

using namespace marovane;

namespace {
// Allocations of at least this many bytes fail once `skip` of them passed.
std::atomic<size_t> failFrom{0};
std::atomic<int> skip{0};
}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
#define MV_FAILING_NEW 1

void* operator new(size_t size) {
  const size_t limit = failFrom.load();
  if (limit != 0 && size >= limit && skip.fetch_sub(1) <= 0) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both sides are replaced here, so malloc and free do pair up.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#endif

namespace {

struct ArmedFailure {
  ArmedFailure(size_t bytes, int passing) {
    skip = passing;
    failFrom = bytes;
  }
  ~ArmedFailure() { failFrom = 0; }
};


std::string logged;
[[maybe_unused]] int CaptureLog(const char* text) {
  logged += text;
  return static_cast<int>(std::strlen(text));
}

[[maybe_unused]] bool MutexFreeForOthers(GLContext& window) {
  bool free = false;
  std::thread other([&] {
    free = window.mutex().try_lock();
    if (free) window.mutex().unlock();
  });
  other.join();
  return free;
}

class TableGrowthFailure : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Modes, TableGrowthFailure, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Compressed" : "Plain"; });

TEST_P(TableGrowthFailure, StopsPointCreationUntilReset) {
#ifndef MV_FAILING_NEW
  GTEST_SKIP() << "allocation functions are the sanitizer's";
#else
  NullGLSurface surface;
  GLContext window;
  window.AttachWindow(&surface, 1);
  SfmTestScene scene(2, 4, 0, &window);
  auto model = scene.NewModel(GetParam());
  scene.AddCameras(*model, {0, 1}, 16);
  const int p = scene.AddTrack(*model, 0, {0, 1});
  const int16_t* oldFirst = model->compressed ? nullptr : model->pointFeature[0].get();
  {
    // Plain: the first image's new table is made, the second fails.
    // Compressed: the track list fails.
    ArmedFailure fail(1 << 20, model->compressed ? 0 : 1);
    auto* previous = ConsolePrintHook;
    ConsolePrintHook = CaptureLog;
    logged.clear();
    model->AddNewTrack(2, 1 << 20);
    ConsolePrintHook = previous;
  }
  EXPECT_EQ(logged, "ERROR: std::bad_alloc in AddNewTrack\r\n");
  EXPECT_EQ(model->stats.allocFailed, 1);
  EXPECT_EQ(model->stats.busy, 0);
  EXPECT_TRUE(MutexFreeForOthers(window));
  EXPECT_EQ(model->pointCapacity, 16);
  if (!model->compressed) {
    EXPECT_NE(model->pointFeature[0].get(), oldFirst);  // replaced, larger: kept
    EXPECT_EQ(model->pointFeature[0][p], scene.Feature(0));
  }
  EXPECT_TRUE(model->IsPointSeenBy(1, p));
  EXPECT_EQ(model->NewPoint(), 0);
  EXPECT_TRUE(SfmTestScene::IndexConsistent(*model));
  model->Reset();
  scene.AddCameras(*model, {0, 1}, 16);
  EXPECT_NE(scene.AddTrack(*model, 0, {0, 1}), 0);
#endif
}

TEST(TableGrowthFailure, APointListThatCannotGrowCountsAsFailed) {
#ifndef MV_FAILING_NEW
  GTEST_SKIP() << "allocation functions are the sanitizer's";
#else
  SfmTestScene scene(2, 4);
  auto model = scene.NewModel(false);
  scene.AddCameras(*model, {0, 1}, 16);
  {
    // Two tables of 2 MB pass; the 48 MB point list fails.
    ArmedFailure fail(1 << 20, 2);
    model->AddNewTrack(2, 1 << 20);
  }
  EXPECT_EQ(model->stats.allocFailed, 1);
  EXPECT_EQ(model->pointCapacity, 16);
  EXPECT_EQ(model->points.size(), 16u);
#endif
}

}  // namespace
