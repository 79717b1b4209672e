// The placing of the frame's children between the rebar and the status
// bar: the paint window alone, or beside the docked Image List at the left
// edge. The window layer measures and moves; this decides where. GUI thread.
#pragma once

#include <functional>

namespace marovane {

class GLContext;

struct ChildRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ChildRect& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
  bool operator!=(const ChildRect& o) const { return !(*this == o); }
};

// The Image List as the frame sees it (client coordinates).
struct ImageListDock {
  bool exists = false;
  bool visible = false;
  bool docked = false;
  ChildRect rect;
};

struct ChildLayout {
  ChildRect paint;
  bool move_list = false;    // the Image List goes to list
  ChildRect list;
  bool redock_list = false;  // the Image List docks itself beside the frame again
};

ChildLayout compute_child_layout(int client_width, int rebar_bottom, int status_top, const ImageListDock& list);

// The paint window is moved only under its window mutex, got within
// 1000 ms (the render thread holds it while it draws); a redraw is marked
// first. False when the move was skipped.
bool move_paint_window(GLContext& view, const std::function<void()>& move);

}  // namespace marovane
