// Where the frame's children go, and the paint window's move under its
// window mutex.
#include "marovane/frame_layout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "marovane/viewer/gl_paint_win.h"

namespace marovane {
namespace {

// A docked list keeps its width and takes the full height, 470 - 30 = 440; the paint window gets
// the remaining 664 - 180 = 484.
TEST(FrameLayout, ThePaintWindowFillsTheClientOrSitsRightOfTheDockedList) {
  ImageListDock list;
  list.exists = list.visible = list.docked = true;
  list.rect = {0, 30, 180, 100};
  ChildLayout layout = compute_child_layout(664, 30, 470, list);
  EXPECT_TRUE(layout.move_list);
  EXPECT_EQ(layout.list, (ChildRect{0, 30, 180, 440}));
  EXPECT_EQ(layout.paint, (ChildRect{180, 30, 484, 440}));
  EXPECT_FALSE(layout.redock_list);

  // Already in place: not moved.
  list.rect = layout.list;
  EXPECT_FALSE(compute_child_layout(664, 30, 470, list).move_list);

  // Each case lacks at least one of the three flags, so the paint window fills the client;
  // redocking depends on exists alone.
  struct Case {
    bool exists, visible, docked, redock;
  } cases[] = {{false, false, false, false}, {true, false, true, true}, {true, true, false, true}};
  for (const Case& c : cases) {
    list.exists = c.exists;
    list.visible = c.visible;
    list.docked = c.docked;
    layout = compute_child_layout(664, 30, 470, list);
    EXPECT_EQ(layout.paint, (ChildRect{0, 30, 664, 440}));
    EXPECT_FALSE(layout.move_list);
    EXPECT_EQ(layout.redock_list, c.redock);
  }
}

TEST(FrameLayout, ThePaintWindowMovesOnlyUnderItsMutex) {
  GlPaintWin view(1);
  int moves = 0;
  EXPECT_TRUE(move_paint_window(view, [&] { ++moves; }));
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(view.redraw_state(), 1);

  // A frame that does not end within a second: the move is skipped.
  std::atomic<bool> held{false}, release{false};
  // The mutex is recursive, so another thread has to hold it; this thread would simply lock it
  // again.
  std::thread frame([&] {
    std::lock_guard<platform::RecursiveTimedMutex> lock(view.mutex());
    held = true;
    while (!release) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  // Waits out the full timeout, since the other thread lets go only after release is set below.
  EXPECT_FALSE(move_paint_window(view, [&] { ++moves; }));
  release = true;
  frame.join();
  // Still one: the skipped move never ran its callback.
  EXPECT_EQ(moves, 1);
}

}  // namespace
}  // namespace marovane
