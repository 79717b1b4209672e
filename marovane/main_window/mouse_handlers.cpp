/*
 * Turns the paint window's mouse messages into drags, mode changes, selections and picks.
 * route_paint_mouse offers moves to navigation first and hovers only when it leaves them; clicks
 * then branch on the view mode. Point and rectangle picking share window.pick_state, whose sign
 * tells the two apart and which steps towards zero with each click, and PickPoints, which holds
 * the positions so far. In the model views a picking frame is drawn first and the pick buffer read
 * after it. Browser clicks change the grid under the window lock and switch modes once it is
 * released.
 */
#include "marovane/main_window/mouse_handlers.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "marovane/main_window/file_commands.h"
#include "marovane/main_window/sfm_main_window.h"
#include "marovane/main_window/view_commands.h"
#include "marovane/viewer/navigation.h"
#include "platform/random.h"

namespace marovane {

namespace {

void ShowStatus(SfmMainWindow& window, const char* text) {
  if (MainFrame* frame = window.frame()) frame->SetStatusText(text);
}

// The browser grid's list entry under a window point, or -1; the caller
// holds the window mutex (the render thread rebuilds the grid under it).
int GridEntryAt(SfmMainWindow& window, int x, int y, int* cell) {
  int c[2];
  window.window_to_content(x, y, c);
  ThumbnailGrid& grid = window.browser.grid();
  const int hit = grid.HitTest(c[0], c[1]);
  // A miss is handed out as well, so hovering notices when the cursor leaves the cells.
  if (cell) *cell = hit;
  if (hit < 0) return -1;
  // Cells are numbered row by row: with a width of 4, cell 6 is rows[1][2].
  return grid.index.rows[hit / grid.index.width][hit % grid.index.width];
}

// Null for a miss, for an entry past the end of the list and for an entry that holds no image, so
// callers need only one test.
BasicImage* GridPhoto(SfmMainWindow& window, int entry) {
  std::vector<BasicImage*>& photos = window.browser.photos();
  return entry >= 0 && entry < static_cast<int>(photos.size()) ? photos[entry] : nullptr;
}

// The grid's selections are list entries; the entry showing an image.
int EntryOfImage(SfmMainWindow& window, int image) {
  std::vector<BasicImage*>& photos = window.browser.photos();
  for (size_t i = 0; i < photos.size(); ++i) {
    if (photos[i] && photos[i]->index == image) return static_cast<int>(i);
  }
  // An image that is not in the list gives -1, which as a grid selection means none.
  return -1;
}

// A null image, an empty path or name, and a name starting with '*' or '?' (a placeholder such as
// "*placeholder") count as having no file to open.
bool HasImageFile(const BasicImage* image) {
  if (!image || image->path.empty()) return false;
  const char first = image->name()[0];
  return first != '\0' && first != '*' && first != '?';
}

bool InModelOrImageView(int mode) { return mode == 0 || mode == 4 || mode == 5; }

// A control point was picked and wants its coordinates typed.
void CheckPointDialog(SfmMainWindow& window) {
  if (window.workspace.viewOptions.viewSwitch14 != 0 && InModelOrImageView(window.view_mode)) {
    ask_point_coordinates(window);
  }
}

// A picking frame of the rectangle on the GUI thread.
void RunPickingFrame(SfmMainWindow& window, double x, double y, double width, double height) {
  const int shape = window.cursor_shape();  // a drag's hand comes back
  window.ShowCursorShape(kWaitCursor);
  {
    // The request and the frame that answers it under one hold of the
    // window lock: a render-thread frame in between would take the request.
    std::lock_guard<platform::RecursiveTimedMutex> lock(window.mutex());
    window.SetPickRect(x, y, width, height);
    window.paint_view(nullptr);
  }
  window.ShowCursorShape(shape);
}

void RightClickBrowser(SfmMainWindow& window, int x, int y, bool is_double, bool ctrl, bool shift) {
  SfmWorkspace& ws = window.workspace;
  // The mode change is only noted here and made after the lock's scope has ended.
  int next_mode = -1;
  bool back = false;
  {
    ScopedGLMutex lock(&window);
    ThumbnailGrid& grid = window.browser.grid();
    BasicImage* image = GridPhoto(window, GridEntryAt(window, x, y, nullptr));
    if (image) {
      const int entry = EntryOfImage(window, image->index);
      // Must be read before the selections are rewritten below; afterwards the clicked image would
      // normally be the first selection and a repeated click could not be told from a new one.
      const bool was_first = entry >= 0 && entry == grid.firstSelection;
      ws.SetCurrentImage(image->index);
      image->shown = 1;
      if (ctrl) ws.SelectBestPartner();
      // The sum less the current image leaves the pair's other member: for the pair (2, 5) with 5
      // current, 2 + 5 - 5 = 2. This holds only while the current image is one of the pair.
      const int other = ws.currentPair.first + ws.currentPair.second - ws.currentImage;
      grid.secondSelection = EntryOfImage(window, other);
      grid.firstSelection = EntryOfImage(window, ws.currentImage);
      if (is_double) {
        // A double click opens the pair with Ctrl or Shift and the model without. It is tested
        // before the marks, which therefore stay as they were.
        next_mode = ctrl || shift ? 2 : 4;
      } else if (ctrl) {
        std::vector<int> matched;
        ws.ListMatchedImages(matched);
        grid.SetMarks(matched);
      } else if (was_first) {
        // A second plain click on the first selection marks the cameras of the current model; a
        // first click clears the marks.
        const std::vector<int32_t>& cameras = ws.CurrentModel()->cameraList;
        grid.SetMarks(std::vector<int>(cameras.begin(), cameras.end()));
      } else {
        grid.SetMarks({});
      }
    } else if (is_double) {
      back = true;
    } else {
      grid.firstSelection = grid.secondSelection = -1;
    }
  }
  if (next_mode >= 0) set_view_mode(window, next_mode, 0);
  if (back) back_to_previous_view(window);
  window.PostRedraw();
}

void RightClickModel(SfmMainWindow& window, int x, int y, bool is_double) {
  SfmWorkspace& ws = window.workspace;
  // One pixel is enough for a click. The frame has to be drawn before the count and the buffer are
  // read, as they hold its result.
  RunPickingFrame(window, x, y, 1, 1);
  const int camera = window.GetPickCount() > 0 ? static_cast<int>(window.pick_buffer()[0]) : -1;
  BasicImage* image = ws.Image(camera);
  if (!image) {
    if (is_double) set_view_mode(window, 1, 0);
    return;
  }
  // A camera without an image file is not opened on a double click; it is selected and named as on
  // a single click.
  const bool open = is_double && HasImageFile(image);
  {
    // The render thread draws the current image's camera.
    ScopedGLMutex lock(&window);
    ws.SetCurrentImage(camera);
    if (!open) image->shown = 1;
  }
  if (open) {
    set_view_mode(window, 0, 0);
    return;
  }
  ws.PostRefresh();
  char text[600];
  std::snprintf(text, sizeof text, "#%d : %s", camera, image->GetFullPath().c_str());
  ShowStatus(window, text);
}

}  // namespace

bool route_paint_mouse(SfmMainWindow& window, const PaintMouseEvent& e) {
  switch (e.message) {
    case kMouseMove:
      if (window.HandleMouse(e.message, e.key_flags, e.x, e.y)) return true;
      on_mouse_hover(window, e.x, e.y);
      CheckPointDialog(window);
      return false;
    case kLeftButtonDown: {
      int& edit = window.workspace.viewOptions.viewSwitch13;
      if (window.pick_state != 0) {
        // A press while picking is kept from navigation, so it starts no drag and the moves that
        // follow can reach the hover handler, which updates the preview.
        on_pick_point(window, e.x, e.y, true);
      } else if (edit == 1 && (e.key_flags & kKeyControl)) {
        // A marker is placed where the next frame finds the cursor.
        {
          ScopedGLMutex lock(&window);
          edit = 2;
        }
        window.PostRedraw();
      } else {
        return window.HandleMouse(e.message, e.key_flags, e.x, e.y);
      }
      return true;
    }
    case kLeftButtonUp:
      // Releasing the button sets the rectangle's second corner. Point picking has a positive
      // state and takes its points on the press alone, so its releases go on to navigation.
      if (window.pick_state < 0) {
        on_pick_point(window, e.x, e.y, true);
        return true;
      }
      CheckPointDialog(window);
      return window.HandleMouse(e.message, e.key_flags, e.x, e.y);
    case kRightButtonUp:
      return window.HandleMouse(e.message, e.key_flags, e.x, e.y);
    case kLeftButtonDoubleClick:
      on_double_click(window, e.x, e.y, e.key_flags);
      return true;
    case kRightButtonDown:
      // Navigation sees the press first and its answer is ignored: the same press may start a drag
      // and also select what is under the cursor.
      window.HandleMouse(e.message, e.key_flags, e.x, e.y);
      on_right_click(window, e.x, e.y, false, e.key_flags);
      return true;
    case kRightButtonDoubleClick:
      on_right_click(window, e.x, e.y, true, e.key_flags);
      return true;
    case kMouseWheel: {
      // The Image List gets the first chance at the wheel; the view zooms only when the list
      // declines.
      if (window.image_list && window.image_list->ForwardWheel(e.key_flags, e.delta, e.screen_x, e.screen_y)) {
        return true;
      }
      const int flags = HeldKeys.left_alt ? e.key_flags | kKeyShift : e.key_flags;
      window.WheelZoom(flags, e.delta);
      return true;
    }
    default:
      return false;
  }
}

void on_right_click(SfmMainWindow& window, int x, int y, bool is_double, int key_flags) {
  if (window.animation_mode != 0) return;
  const bool ctrl = key_flags & kKeyControl, shift = key_flags & kKeyShift;
  ModelAligner& aligner = window.aligner;
  switch (window.view_mode) {
    case 1:
      RightClickBrowser(window, x, y, is_double, ctrl, shift);
      return;
    case 4:
      RightClickModel(window, x, y, is_double);
      return;
    case 5:
      if (is_double) set_view_mode(window, 1, 0);
      return;
    case 7:
      if (is_double && window.show_features) {
        {
          ScopedGLMutex lock(&window);
          ++aligner.vip_selection;
        }
        window.PostRedraw();
      }
      return;
    case 10:
    case 11:
      if (is_double && aligner.match_selection >= 0) {
        // An empty list has nothing to choose from.
        const int count = aligner.patch_matches.count();
        // The check also keeps the remainder below from dividing by zero. With 5 matches a draw of
        // 13 selects match 3; the current one may be drawn again.
        if (count > 0) {
          ScopedGLMutex lock(&window);
          aligner.match_selection = platform::Rand15() % count;
        }
        window.workspace.PostRefresh();
      }
      return;
    case 0:
    case 3:
      if (is_double) back_to_previous_view(window);
      return;
    case 2:
    case 6:
      if (is_double) set_view_mode(window, 1, 0);
      return;
    default:
      return;
  }
}

void on_double_click(SfmMainWindow& window, int x, int y, int) {
  // During an animation a double click anywhere only toggles the pause, whatever the view mode.
  if (window.animation_mode != 0) {
    window.animation_paused = window.animation_paused ? 0 : 1;
    return;
  }
  switch (window.view_mode) {
    case 1: {
      BasicImage* image;
      {
        ScopedGLMutex lock(&window);
        image = GridPhoto(window, GridEntryAt(window, x, y, nullptr));
        if (image) window.workspace.SetCurrentImage(image->index);
      }
      if (image) set_view_mode(window, 0, 0);
      return;
    }
    case 11: {
      ModelAligner& aligner = window.aligner;
      // Double clicks alternate: with no match selected, one that hits a match selects it and a
      // miss changes nothing; with one selected, a double click anywhere drops it.
      if (aligner.match_selection < 0) {
        int c[2];
        window.window_to_content(x, y, c);
        // The hit test takes the content y with its sign turned.
        const int hit = aligner.patch_matches.HitTest(window.width(), window.height(), c[0], -c[1]);
        if (hit < 0) return;
        ScopedGLMutex lock(&window);
        aligner.match_selection = hit;
      } else {
        ScopedGLMutex lock(&window);
        aligner.match_selection = -1;
      }
      window.PostRedraw();
      return;
    }
    case 13: {
      if (window.browser.grid_mode() == 0) return;
      int entry;
      {
        ScopedGLMutex lock(&window);
        entry = GridEntryAt(window, x, y, nullptr);
      }
      if (entry < 0) return;
      window.repetition.LoadDatabaseEntry(entry);
      set_view_mode(window, 15, 0);
      return;
    }
    default:
      return;
  }
}

void on_mouse_hover(SfmMainWindow& window, int x, int y) {
  const int state = window.pick_state;
  // A rectangle is previewed only once its first corner is set, while point picking follows the
  // cursor from the start.
  if (state > 0 || (state < 0 && PickPoints.count > 0)) on_pick_point(window, x, y, false);
  const int mode = window.view_mode;
  SfmWorkspace& ws = window.workspace;
  if (mode == 1 || (mode == 13 && window.browser.grid_mode() != 0)) {
    bool changed = false;
    std::string status;
    {
      ScopedGLMutex lock(&window);
      int cell;
      const int entry = GridEntryAt(window, x, y, &cell);
      ThumbnailGrid& grid = window.browser.grid();
      // Comparing cells rather than positions means that moves inside one cell cost neither a new
      // text nor a redraw.
      if (cell != grid.hover) {
        changed = true;
        grid.hover = cell;
        char text[600];
        if (entry >= 0 && mode == 13) {
          std::snprintf(text, sizeof text, "#%d match", entry + 1);
          window.browser.SetMessage(text, 2, 0.01f, true);
        } else if (BasicImage* image = mode == 1 ? GridPhoto(window, entry) : nullptr) {
          std::snprintf(text, sizeof text, "#%d: %s [%dx%d] [%d]", image->index, image->GetFullPath().c_str(),
                        image->PhotoINFO::width, image->PhotoINFO::height, image->count);
          // Copied out so that the status bar is set after the lock is released.
          status = text;
        }
      }
    }
    if (!status.empty()) ShowStatus(window, status.c_str());
    if (changed) window.PostRedraw();
  } else if (mode == 0) {
    if (ws.viewOptions.viewSwitch13 != 0) {
      std::string text;
      ws.FormatGcpStatus(true, text);
      ShowStatus(window, text.c_str());
      window.PostRedraw();
    }
  } else if (mode == 4 || mode == 5) {
    ScopedGLMutex lock(&window);
    std::string text;
    // The status text is replaced only when there is something to report; otherwise the previous
    // one stays.
    if (ws.FormatGcpStatus(false, text)) ShowStatus(window, text.c_str());
    if (ws.viewOptions.viewSwitch13 != 0) window.PostRedraw();
  }
}

// A positive pick_state is the number of points still to pick: 2 goes to 1, then 0. A negative one
// is a rectangle and rises by one per corner. A move writes the cursor into the slot after the
// last fixed point without counting it, so the next frame can show it and the next click
// overwrites it.
void on_pick_point(SfmMainWindow& window, int x, int y, bool is_click) {
  const int state = window.pick_state;
  const int count = PickPoints.count;
  if (state < 0) {
    if (!is_click && count == 0) return;
    if (count >= 2) return;
    // Corners stay in window pixels, as the picking frame takes them; picked points below are
    // converted to content coordinates.
    PickPoints.xy[count][0] = static_cast<float>(x);
    PickPoints.xy[count][1] = static_cast<float>(y);
    if (is_click) {
      PickPoints.count = count + 1;
      window.pick_state = state + 1;
      if (count + 1 == 2) {
        // The final state tells the kinds of rectangle apart: one started at -2 ends with 0, one
        // started at -4 with -2. The corners are read from PickPoints in this call, so the count
        // and the state are reset only after it.
        on_selection_done(window, state + 1);
        PickPoints.count = 0;
        window.pick_state = 0;
      } else {
        // The second corner starts on the first, so the rectangle is empty until the cursor moves.
        PickPoints.xy[count + 1][0] = static_cast<float>(x);
        PickPoints.xy[count + 1][1] = static_cast<float>(y);
      }
    }
  } else if (state > 0) {
    if (count >= PickPointList::kMax) return;
    float c[2];
    window.window_to_content(static_cast<float>(x), static_cast<float>(y), c);
    PickPoints.xy[count][0] = c[0];
    PickPoints.xy[count][1] = c[1];
    if (is_click) {
      PickPoints.count = count + 1;
      // The count is not reset at the end, so the picked points remain in PickPoints when the
      // state reaches 0.
      window.pick_state = state - 1;
    } else {
      char text[200];
      // Points are measured in pairs, so an odd count means that a start point is fixed: from
      // (100, 50) to (130, 10) the text shows Delta<30, -40>. An even count begins a new pair.
      if (count % 2 == 1) {
        const float dx = c[0] - PickPoints.xy[count - 1][0], dy = c[1] - PickPoints.xy[count - 1][1];
        std::snprintf(text, sizeof text, "(%.0f, %.0f) Delta<%.0f, %.0f>", c[0], c[1], dx, dy);
      } else {
        std::snprintf(text, sizeof text, "(%.0f, %.0f)", c[0], c[1]);
      }
      ShowStatus(window, text);
    }
  } else {
    return;
  }
  window.PostRedraw();
}

void on_selection_done(SfmMainWindow& window, int state) {
  if (window.animation_mode != 0) return;
  const int mode = window.view_mode;
  if (mode != 4 && mode != 5 && mode != 17) return;
  {
    // The frame being drawn ends before the rectangle is set.
    std::lock_guard<platform::RecursiveTimedMutex> wait(window.mutex());
  }
  const double x0 = PickPoints.xy[0][0], y0 = PickPoints.xy[0][1];
  const double x1 = PickPoints.xy[1][0], y1 = PickPoints.xy[1][1];
  // Sizes keep the drag's direction: from (300, 200) to (100, 50) they are -200 and -150.
  RunPickingFrame(window, x0, y0, x1 - x0, y1 - y0);
  // In modes 5 and 17 the picking frame is all that is needed; the status texts below belong to
  // mode 4.
  if (mode != 4) return;
  SfmWorkspace& ws = window.workspace;
  char text[200];
  if (state != 0) {
    const SfmModel* model = ws.CurrentModel();
    const int best = model->pickedCameras[0], second = model->pickedCameras[1];
    // No camera was found for the rectangle, so the selection and the status text stay as they
    // are.
    if (best < 0) return;
    ScopedGLMutex lock(&window);
    // The order matters: the best camera is set last and so ends as the current image, with the
    // second as its partner. Best 4 and second 2 give the pair (2, 4) with 4 current.
    if (second >= 0) ws.SetCurrentImage(second);
    ws.SetCurrentImage(best);
    std::snprintf(text, sizeof text, "Image #%d and #%d see most points", best, second);
  } else {
    const int count = window.GetPickCount();
    if (count > 0) {
      ScopedGLMutex lock(&window);
      // The first camera in the buffer becomes current. An empty rectangle leaves the current
      // image alone but still reports 0 cameras.
      ws.SetCurrentImage(static_cast<int>(window.pick_buffer()[0]));
    }
    std::snprintf(text, sizeof text, "%d cameras are selected", count);
  }
  ShowStatus(window, text);
}

}  // namespace marovane
