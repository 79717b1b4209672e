// The Image List of image files beside the main window: a scrolling grid of
// thumbnails of a list of files, with drops of files and folders, docking at
// the frame's left, and clicks reported to the main window. Its grid, scroll
// position, hit test and thumbnail cache live here without any window
// system; the window (its own GL surface with its own context, painted on
// the GUI thread) is an ImageListWindow given by the frame. Only the visible
// thumbnails plus a small cache are loaded at any time. GUI thread only.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marovane/viewer/gl_paint_win.h"

namespace marovane {

class BasicImage;
class SfmMainWindow;
class ThumbnailViewer;

// The Image List's redraw message (its paint).
constexpr unsigned kImageListRedrawMessage = 15;
// Messages to the main window: lay out the children, a file chosen, and
// the frame moved (the floating list follows it).
constexpr unsigned kLayoutChildrenMessage = 1032;
constexpr unsigned kImageListFileMessage = 1033;
constexpr unsigned kOwnerMovedMessage = 3;

// Codes of the vertical scroll bar.
enum ImageListScroll {
  kScrollLineUp = 0,
  kScrollLineDown = 1,
  kScrollPageUp = 2,
  kScrollPageDown = 3,
  kScrollThumbPosition = 4,
  kScrollThumbTrack = 5,
  kScrollTop = 6,
  kScrollBottom = 7,
  kScrollEnd = 8,
};

// File loads of Image Lists in progress (process-wide).
extern std::atomic<int> ThumbnailLoadsInProgress;

// The window of an Image List, made by the frame (MainFrame::
// CreateImageListWindow). Rectangles are screen pixels (left, top, right,
// bottom).
class ImageListWindow {
 public:
  virtual ~ImageListWindow() = default;
  // The GL surface (double-buffered, a context of its own); null when the
  // window has none.
  virtual GLSurface* Surface() = 0;
  virtual int ClientWidth() const = 0;
  virtual int ClientHeight() const = 0;
  virtual bool IsShown() const = 0;
  virtual void SetShown(bool shown) = 0;
  // The vertical bar runs from 0 to maximum (no page).
  virtual void SetScrollBar(int maximum, int position) = 0;
  // A paint from the GUI thread's loop (requests coalesce).
  virtual void RequestPaint() = 0;
  // Docked: a child of the frame without a caption, placed by the frame's
  // layout. Floating: a tool window again, 100 pixels taller in place.
  virtual void SetDocked(bool docked) = 0;
  virtual void GetRect(int rect[4]) const = 0;
  virtual void MoveTo(int x, int y) = 0;
  // The frame's rectangle and the screen's left edge; false without them.
  virtual bool GetOwnerRect(int rect[4]) const = 0;
  virtual int ScreenLeft() const { return 0; }
  // The screen's free area; false when it is not known.
  virtual bool GetScreenRect(int rect[4]) const {
    (void)rect;
    return false;
  }
  // A one-line hint over the empty list: what it shows and how it fills.
  virtual void ShowEmptyHint(bool shown) { (void)shown; }
};

// Where a floating list of that width opens beside the frame (rectangles
// left, top, right, bottom): left of it when the screen has room there, else
// right of it, both at the frame's top; false when neither side has room.
bool ImageListPlaceBeside(const int owner[4], int width, const int screen[4], int* x, int* y);

// The grid of n files in a client area: columns and rows (0 for n = 0).
void ImageListGrid(int n, int width, int height, int cell_width, int cell_height, int* columns, int* rows);

class ThumbnailViewer : public GlPaintWin {
 public:
  static constexpr int kCellWidth = 258;
  static constexpr int kCellHeight = 194;
  // Thumbnails reused from the cache before new ones are made, and the
  // indices loaded ahead on either side of the visible range.
  static constexpr int kCacheReuse = 21;
  static constexpr int kPrefetch = 5;
  // The cache never holds more than this; the oldest go first.
  static constexpr int kCacheLimit = kCacheReuse + 2 * kPrefetch;

  // Loads a file into a thumbnail (1 or 0); LoadImageData (path, 24) by
  // default, a fake in tests.
  using Loader = std::function<int(BasicImage& image, const std::string& path)>;
  // Messages to the owner: sent (a click: name, code) and posted.
  using SendFunction = std::function<void(unsigned message, const char* name, int code)>;
  using PostFunction = std::function<void(unsigned message)>;
  // Makes the window (null when it cannot be made).
  using WindowFactory = std::function<std::unique_ptr<ImageListWindow>(ThumbnailViewer* viewer)>;

  ThumbnailViewer(WindowFactory factory, bool show);
  ~ThumbnailViewer() override;

  void Show();
  void ToggleShow();
  void SetNotifyMessage(unsigned message) { notify_message_ = message; }
  void SetClickMessage(unsigned message) { click_message_ = message; }
  void SetOwner(SendFunction send, PostFunction post);
  void SetLoader(Loader loader) { loader_ = std::move(loader); }
  void AddFile(const std::string& path) { files_.push_back(path); }

  void Dock(bool dock);
  // The owner moved or was activated: a floating list beside it follows.
  void FollowOwner();
  // The first show: beside the frame, never over its menus and toolbar;
  // docked at its left when the screen has no room beside it.
  void PlaceBesideOwner();
  // The main view offers its wheel messages here first (cursor in screen
  // pixels; the key flags are not used): true when the list took it.
  bool ForwardWheel(int key_flags, int delta, int screen_x, int screen_y);
  // "Refresh GL Windows": a new window and context; thumbnails load again.
  void Refresh();

  // Window events (client pixels, y from the top).
  void OnSize();
  void Paint();
  void OnClose();
  // The cursor left the thumbnails.
  void OnLeave();
  void Scroll(int code, int track_position = 0);
  void Wheel(int delta, int x, int y);
  void Hover(int x, int y);
  // Code 0 a press, 1 a double click, 2 with Ctrl, 3 with Shift, 4 both.
  void Click(int x, int y, int code);
  // A right double click (or Ctrl+Shift right click): docked and floating
  // alternate.
  void ToggleDock();
  // The docked list was resized: the owner lays out its children again.
  void NotifyOwner();
  void DropFiles(const std::vector<std::string>& names);

  void Layout();
  int HitTest(int x, int y) const;
  // A loading pass; skipped while one runs or nothing is visible.
  void LoadPending();

  ImageListWindow* list_window() const { return window_.get(); }
  const std::vector<std::string>& files() const { return files_; }
  const std::vector<BasicImage*>& visible_thumbnails() const { return visible_; }
  const std::vector<BasicImage*>& cached_thumbnails() const { return cache_; }
  bool docked() const { return docked_; }
  bool visible() const { return visible_flag_; }
  bool tracking() const { return tracking_; }
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  int scroll_position() const { return scroll_pos_; }
  int scroll_maximum() const { return scroll_max_; }
  int scroll_offset() const { return scroll_offset_; }
  int first_visible() const { return first_; }
  int last_visible() const { return last_; }
  int clicked() const { return clicked_; }
  int hovered() const { return hover_; }
  int loads() const { return loads_; }
  // For the frame's layout: the width the docked list keeps.
  int docked_width() const;

 private:
  bool CreateListWindow();
  void DestroyListWindow();
  BasicImage* GetThumbnail(int index);
  int LoadThumbnail(BasicImage& image, int index);
  void TrimCache();
  bool IsCached(int index) const;
  void DeleteThumbnails();

  WindowFactory factory_;
  std::unique_ptr<ImageListWindow> window_;
  SendFunction send_;
  PostFunction post_;
  Loader loader_;
  unsigned click_message_ = 0;
  unsigned notify_message_ = 0;
  std::vector<std::string> files_;
  std::vector<BasicImage*> visible_;
  std::vector<BasicImage*> cache_;
  bool tracking_ = false;
  bool loading_ = false;
  bool docked_ = false;
  bool visible_flag_ = false;
  int clicked_ = -1;
  int hover_ = -1;
  int columns_ = -1;
  int rows_ = -1;
  int scroll_max_ = 0;
  int scroll_pos_ = 0;
  int scroll_offset_ = 0;
  int first_ = -1;
  int last_ = -1;
  int loads_ = 0;
};

// Command 33108: shows (or with toggle flips) the Image List, made on first
// use with the frame's window; then the children are laid out again.
void show_image_list(SfmMainWindow& window, int toggle);
// Frame message 1033: a file of the list clicked with a code.
void on_image_list_file(SfmMainWindow& window, const char* name, int code);

}  // namespace marovane
