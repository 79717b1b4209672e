#include "marovane/egl/egl_hidden_surface.h"

#include <gtest/gtest.h>

#include <thread>

using namespace marovane;

namespace {

// Runs with no display. Where the machine gives no EGL context the surface
// still exists without one, which the engine takes as its path without GL.
TEST(EglHiddenSurface, HiddenContextWithoutDisplayIsMadeCurrentAndReleasedUnderTheLock) {
  CreateHiddenGLSurfaceHook = &CreateEglHiddenSurface;
  GLContext context(true);
  ASSERT_NE(context.window(), nullptr);
  EXPECT_TRUE(context.owns_window());
  EXPECT_EQ(context.IsHiddenWindowAlive(), 1);
  if (!context.window()->HasRenderingContext()) GTEST_SKIP() << "no EGL context on this machine";
  {
    ScopedGLContext lock(&context);
    EXPECT_TRUE(lock.made_current());
    EXPECT_TRUE(context.window()->IsCurrent());
    // Not current on another thread.
    bool elsewhere = true;
    std::thread([&] { elsewhere = context.window()->IsCurrent(); }).join();
    EXPECT_FALSE(elsewhere);
  }
  EXPECT_FALSE(context.window()->IsCurrent());
  // Another thread makes it current under the lock as well.
  bool made = false, current = false;
  std::thread([&] {
    ScopedGLContext lock(&context);
    made = lock.made_current();
    current = context.window()->IsCurrent();
  }).join();
  EXPECT_TRUE(made);
  EXPECT_TRUE(current);
  CreateHiddenGLSurfaceHook = nullptr;
}

}  // namespace
