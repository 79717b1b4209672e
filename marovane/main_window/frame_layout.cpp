/*
 * Guards a view's move with that view's own mutex.
 */
#include "marovane/main_window/frame_layout.h"

#include <chrono>
#include <mutex>

#include "marovane/viewer/gl_paint_win.h"

namespace marovane {

bool move_paint_window(GLContext& view, const std::function<void()>& move) {
  // Marked before the lock attempt, so a skipped move still leaves the window dirty.
  if (auto* paint = dynamic_cast<GlPaintWin*>(&view)) paint->MarkDirty();
  std::unique_lock<platform::RecursiveTimedMutex> lock(view.mutex(), std::defer_lock);
  if (!lock.try_lock_for(std::chrono::milliseconds(1000))) return false;
  move();
  return true;
}

}  // namespace marovane
