/*
 * Checks the context record with a fake window that counts MakeCurrent and ReleaseCurrent calls,
 * and with a second thread that tries the mutex. The second thread is needed because the mutex is
 * recursive: the thread that holds it would get it again and prove nothing. Hidden windows made
 * through the hook, redraw posting and the view setting defaults are covered too.
 */
#include "marovane/features/base/gl_context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "marovane/features/base/view_settings.h"

using namespace marovane;

namespace {

// Records what the scope locks ask of a window.
class FakeSurface : public GLSurface {
 public:
  bool HasRenderingContext() const override { return has_context; }
  bool IsCurrent() const override { return current_on == std::this_thread::get_id(); }
  bool MakeCurrent() override {
    ++made_current;
    current_on = std::this_thread::get_id();
    return true;
  }
  void ReleaseCurrent() override {
    ++released;
    // A default-constructed id matches no running thread, so the context is now current nowhere,
    // as it was at the start.
    current_on = std::thread::id();
  }
  void PostRedraw(unsigned message) override { last_message = message; }

  bool has_context = true;
  std::thread::id current_on;
  int made_current = 0;
  int released = 0;
  unsigned last_message = 0;
};

// Tries the mutex from a new thread for up to 5 ms and gives it straight back. The join comes
// before got is read, so the two threads do not race on it.
bool OtherThreadCanLock(GLContext& context) {
  bool got = false;
  std::thread t([&] {
    got = context.mutex().try_lock_for(std::chrono::milliseconds(5));
    if (got) context.mutex().unlock();
  });
  t.join();
  return got;
}

TEST(GLContext, WithoutAWindowNothingIsLocked) {
  { ScopedGLContext none(nullptr); EXPECT_FALSE(none.holds_mutex()); }
  GLContext batch;  // no window layer: no hidden window either
  GLContext hidden(true);
  // The hook is null here, so even a record asked for a hidden window has none.
  EXPECT_EQ(hidden.window(), nullptr);
  ScopedGLContext scope(&batch);
  ScopedGLMutex mutex(&batch);
  EXPECT_FALSE(scope.holds_mutex());
  EXPECT_FALSE(mutex.holds_mutex());
  EXPECT_TRUE(OtherThreadCanLock(batch));
  batch.PostRedraw();  // nothing to post to
}

// A context with a paint window attached.
class AttachedContext : public ::testing::Test {
 protected:
  void SetUp() override { context.AttachWindow(&window, 1029); }
  // Declared before the context, so it is destroyed after the context that points at it without
  // owning it.
  FakeSurface window;
  GLContext context;
};

TEST_F(AttachedContext, ScopedContextLocksAndMakesCurrentOnce) {
  {
    ScopedGLContext outer(&context);
    EXPECT_TRUE(outer.holds_mutex());
    EXPECT_TRUE(outer.made_current());
    EXPECT_FALSE(OtherThreadCanLock(context));
    {
      ScopedGLContext inner(&context);  // already current here: costs nothing
      EXPECT_FALSE(inner.holds_mutex());
      ScopedGLMutex data(&context);  // the holder passes
      EXPECT_TRUE(data.holds_mutex());
    }
    // Still 1 and 0 after the inner scope: it neither made the context current again nor released
    // it under the outer one.
    EXPECT_EQ(window.made_current, 1);
    EXPECT_EQ(window.released, 0);
  }
  EXPECT_EQ(window.released, 1);
  EXPECT_TRUE(OtherThreadCanLock(context));

  window.has_context = false;  // mutex only
  {
    ScopedGLContext scope(&context);
    EXPECT_TRUE(scope.holds_mutex());
    EXPECT_FALSE(scope.made_current());
  }
  // The count is still the 1 from the first scope, since a window without a rendering context is
  // not asked to make one current.
  EXPECT_EQ(window.made_current, 1);
  EXPECT_TRUE(OtherThreadCanLock(context));
}

TEST_F(AttachedContext, ScopedMutexDoesNotMakeCurrent) {
  {
    ScopedGLMutex lock(&context);
    EXPECT_TRUE(lock.holds_mutex());
    EXPECT_FALSE(OtherThreadCanLock(context));
  }
  EXPECT_EQ(window.made_current, 0);
  EXPECT_TRUE(OtherThreadCanLock(context));
}

TEST_F(AttachedContext, RedrawGoesOnlyToAWindowWithAMessage) {
  context.PostRedraw();
  EXPECT_EQ(window.last_message, 1029u);

  FakeSurface quiet;
  context.AttachWindow(&quiet, 0);
  context.PostRedraw();
  EXPECT_EQ(quiet.last_message, 0u);

  // Static because the hook is a plain function pointer: the lambda must not capture, and so
  // cannot reach an ordinary local.
  static FakeSurface* made;
  auto saved = CreateHiddenGLSurfaceHook;
  CreateHiddenGLSurfaceHook = [] {
    auto s = std::make_unique<FakeSurface>();
    made = s.get();
    return std::unique_ptr<GLSurface>(std::move(s));
  };
  GLContext hidden(true);
  // The hook is needed only while the constructor runs; putting it back at once keeps the fake out
  // of other tests.
  CreateHiddenGLSurfaceHook = saved;
  EXPECT_EQ(hidden.window(), made);
  EXPECT_TRUE(hidden.owns_window());
  EXPECT_EQ(hidden.redraw_message(), 0u);
  // Deletes the fake, so made dangles from here on and must not be followed.
  hidden.Destroy();
  EXPECT_EQ(hidden.window(), nullptr);
}

TEST(ViewSettings, Defaults) {
  EXPECT_EQ(FeatureScaleFactor.load(), 6.0f);
  EXPECT_EQ(FeatureDisplayStyle.load(), 0);
  EXPECT_EQ(GetModelViewScale(), 1.0f);
}

}  // namespace
