// The paint window's move when the frame lays out its children: only under
// the window mutex, got within 1000 ms (the render thread holds it while it
// draws), a redraw marked first. GUI thread.
#pragma once

#include <functional>

namespace marovane {

class GLContext;

// False when the mutex did not come in time and the move was skipped.
bool move_paint_window(GLContext& view, const std::function<void()>& move);

}  // namespace marovane
