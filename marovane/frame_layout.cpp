/*
 * Computes where the paint window and the Image List go, and moves the paint window under its
 * lock.
 */
#include "marovane/frame_layout.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "marovane/viewer/gl_paint_win.h"

namespace marovane {

ChildLayout compute_child_layout(int client_width, int rebar_bottom, int status_top, const ImageListDock& list) {
  ChildLayout layout;
  const int height = std::max(0, status_top - rebar_bottom);
  if (list.exists && list.visible && list.docked) {
    const ChildRect wanted{0, rebar_bottom, list.rect.width, height};
    layout.move_list = wanted != list.rect;
    // Only a list that is out of place is moved.
    layout.list = wanted;
    layout.paint = {wanted.width, rebar_bottom, std::max(0, client_width - wanted.width), height};
    return layout;
  }
  layout.paint = {0, rebar_bottom, std::max(0, client_width), height};
  // A list that exists but is hidden or floating takes no room here.
  layout.redock_list = list.exists;
  return layout;
}

bool move_paint_window(GLContext& view, const std::function<void()>& move) {
  // Marked before the lock is tried, so the redraw is requested even when the move is skipped.
  if (auto* paint = dynamic_cast<GlPaintWin*>(&view)) paint->MarkDirty();
  std::unique_lock<platform::RecursiveTimedMutex> lock(view.mutex(), std::defer_lock);
  if (!lock.try_lock_for(std::chrono::milliseconds(1000))) return false;
  move();
  return true;
}

}  // namespace marovane
