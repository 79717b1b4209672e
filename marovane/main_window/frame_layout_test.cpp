// The paint window's move under its window mutex.
#include "marovane/main_window/frame_layout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "marovane/viewer/gl_paint_win.h"

namespace marovane {
namespace {

TEST(FrameLayout, ThePaintWindowMovesOnlyUnderItsMutex) {
  GlPaintWin view(1);
  int moves = 0;
  EXPECT_TRUE(move_paint_window(view, [&] { ++moves; }));
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(view.redraw_state(), 1);

  // A frame that does not end within a second: the move is skipped.
  std::atomic<bool> held{false}, release{false};
  std::thread frame([&] {
    std::lock_guard<platform::RecursiveTimedMutex> lock(view.mutex());
    held = true;
    while (!release) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  EXPECT_FALSE(move_paint_window(view, [&] { ++moves; }));
  release = true;
  frame.join();
  EXPECT_EQ(moves, 1);
}

}  // namespace
}  // namespace marovane
