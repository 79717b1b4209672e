// A GLContext on a visible window that draws: one view record per view
// mode under a view mutex, the redraw protocol of its render thread, the
// drawing frame (window mutex held, context current, clear, caption, view
// transform, display-list recording), picking through the selection buffer
// and reading the frame back. It reaches its window only through GLSurface,
// so it draws the same into a Qt window or an EGL pbuffer.
// Lock order: the window mutex before the view mutex. Redraw requests and
// the atomics below may come from any thread; a frame runs on the thread
// that holds the window mutex.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "marovane/features/base/gl_context.h"
#include "marovane/viewer/arcball_transform.h"
#include "platform/sync.h"

namespace marovane {

// The paint window's redraw message.
constexpr unsigned kRedrawMessage = 1029;

// -1 until the first rendering context of the process exists, then 0 (no
// multisample format) or the samples of the multisample format that later
// windows with fonts use.
extern std::atomic<int> MultisampleFormat;
// Whether 4x multisample windows can be made: the samples, or 0. Set by the
// window layer; MAROVANE_GL_SAMPLES=0 turns the probe off.
extern int (*MultisampleProbeHook)();
// Under the window mutex with the context current: the multisample probe of
// the process's first context, the default state and, with fonts, the font
// lists. False when the window has no rendering context.
bool SetupRenderingContext(GLContext* context, bool fonts);

// Model-view identity, white, depth 1, colour and depth cleared.
void ClearViewToWhite();
// The first-row length of the current model-view matrix; the engine's
// GetModelViewScaleHook.
float ReadModelViewScale();
void InstallViewerHooks();

// Keys and buttons held, as the GUI thread last saw them.
struct HeldInput {
  std::atomic<bool> ctrl{false};
  std::atomic<bool> shift{false};
  std::atomic<bool> left_alt{false};
  std::atomic<bool> tab{false};
  std::atomic<bool> key_c{false};
  std::atomic<bool> key_x{false};
  std::atomic<bool> extra_button1{false};
};
extern HeldInput HeldKeys;

class GlPaintWin : public GLContext {
 public:
  // max(views, 1) records in their initial state.
  explicit GlPaintWin(int views);
  ~GlPaintWin() override;

  // The paint window's creation: it becomes the context's window with the
  // redraw message, and its rendering context gets the default state and the
  // fonts. False when it has no rendering context.
  bool AttachPaintSurface(GLSurface* surface);
  // The window is going: its context's ids (display list, fonts) go with it.
  void DetachPaintSurface();

  // Views. The record accessors need view_mutex() held.
  platform::RecursiveMutex& view_mutex() { return view_mutex_; }
  int view_count() const { return static_cast<int>(views_.size()); }
  ArcballTransform& view(int index) { return views_[index]; }
  ArcballTransform& current() { return views_[current_view_]; }
  int current_view() const { return current_view_; }
  int previous_view() const { return previous_view_; }
  void Mark2DViews(int count, const int* views);
  void SetCurrentView(int view, int flag_2d);
  void CopyView(int a, int b);
  void SetContentSize(int width, int height);
  void SetZoom(double scale);
  void ScaleView(double factor);
  void ResetView(int type);
  void SetPendingRotation(const double R[9], bool turn);
  void SetCaption(const char* text);
  // Inside a frame.
  void ApplyViewTransform();
  void ApplyImageFlip();
  void CentreContent();

  // A frame: false (nothing held) when the window has no rendering context.
  bool BeginDraw();
  void EndDraw();
  // The text one unit high at the current matrix (see DrawText3D).
  void DrawText3D(const char* text, int length);
  void DrawOverlayText(const char* text, bool colour, bool bottom_right);

  // Picking: the next frame renders names in the rectangle (window pixels,
  // y from the top); after it the buffer lists the names, nearest first,
  // ended by -1.
  void SetPickRect(double x, double y, double width, double height);
  void BeginPick();
  void EndPick();
  int GetPickCount() const;
  const std::vector<unsigned>& pick_buffer() const { return pick_buffer_; }
  bool picking_requested() const { return picking_requested_; }
  // The last pick overflowed its buffer; the buffer has been enlarged.
  bool pick_overflowed() const { return pick_overflowed_; }
  // Requests the same rectangle again (after an overflow).
  void RequestPickAgain() { picking_requested_ = true; }

  // The frame into out: alignment 4 gives bottom-up BGR rows padded to 4
  // bytes (a 24-bit DIB), otherwise packed RGB rows.
  void ReadPixels(unsigned buffer, void* out, int alignment);

  // Client size from the window, viewport and centred pixel projection
  // (waits for the window mutex), redraw marked.
  void ResizeCentred();
  // The same with a top-left projection; gives up after 1000 ms.
  void ResizeTopLeft();

  // Redraw protocol.
  void MarkDirty();
  void SignalRedraw();
  // The redraw message (1029) and paint requests: marked and signalled,
  // never waiting.
  void OnRedrawMessage();
  void ResetRedrawEvent();
  void StopRenderLoop();
  // Waits for a request: false when the render loop is to stop.
  bool WaitRedraw();
  int redraw_state() const { return redraw_state_; }

  // Cursor in GL window coordinates; the cursor's client position is kept by
  // the GUI thread.
  void GetCursorGLPos(double* x, double* y);
  void GetCursorWorldXY(float out[2]);
  void SetCursorPos(int x, int y);

  int width() const { return width_; }
  int height() const { return height_; }

  // Navigation (navigation.cpp), GUI thread. Drags and the wheel change the
  // current record under the view mutex only, never waiting for a frame.
  // Messages and key flags as in navigation.h; true when consumed.
  bool HandleMouse(unsigned message, int key_flags, int x, int y);
  // The drag mode of the held buttons and keys; true when it changed.
  bool SetDragModeFromKeys(int key_flags);
  int GetDragMode() const { return drag_mode; }
  void DragTo(int x, int y);
  // Drag mode 0, capture released, redraw posted, arrow cursor.
  void EndDrag();
  // One step per message, whatever the delta.
  void WheelZoom(int key_flags, int delta);
  // Window pixels (y down) to the content coordinates of a 2-D view, whose
  // content is drawn flipped and centred; the integer form truncates.
  void window_to_content(int x, int y, int out[2]);
  void window_to_content(float x, float y, float out[2]);
  // Focus, capture and cursor, forwarded to the window when it takes them.
  void TakeFocus();
  void ShowCursorShape(int shape);
  int cursor_shape() const { return cursor_shape_; }
  bool mouse_captured() const { return mouse_captured_; }

  std::atomic<int> drag_mode{0};
  std::atomic<float> text_size{40.0f};
  std::atomic<int> dark_background{0};
  std::atomic<int> vision_flip{1};
  std::atomic<int> record_display_list{0};
  std::atomic<int> use_display_list{0};
  unsigned display_list = 0;

 protected:
  void DrawDragGizmo();

 private:
  std::vector<ArcballTransform> views_;
  platform::RecursiveMutex view_mutex_;
  int current_view_ = 0;
  int previous_view_ = 0;
  double pending_q_[4] = {1, 0, 0, 0};
  platform::AutoResetEvent redraw_event_;
  std::atomic<int> redraw_state_{0};
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
  std::atomic<int> cursor_x_{0};
  std::atomic<int> cursor_y_{0};

  // The running drag's reference point (window pixels, y down).
  int last_mouse_[2] = {0, 0};
  std::atomic<int> cursor_shape_{0};
  bool mouse_captured_ = false;

  double pick_rect_[4] = {0, 0, 1, 1};
  std::atomic<bool> picking_requested_{false};
  bool picking_active_ = false;
  bool pick_overflowed_ = false;
  std::vector<unsigned> pick_buffer_;

  // Frame state, on the thread holding the window mutex.
  bool frame_made_current_ = false;
  bool recording_ = false;

  // The caption's shade changes with its text; per window, since every
  // render thread writes it.
  std::string last_caption_;
  int caption_extent_[2] = {0, 0};
  float caption_green_ = 0.65f;
  // The caption's glyphs in one display list of this context, made again
  // when the text changes.
  unsigned caption_list_ = 0;
  std::string caption_list_text_;
};

}  // namespace marovane
