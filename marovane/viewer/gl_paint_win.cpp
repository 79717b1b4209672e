/*
 * Runs the frames of a window with several views: context setup, view transforms, overlay text,
 * picking and the redraw signal. BeginDraw locks the context, makes it current, clears it, draws
 * the overlays and applies the current view; the caller then draws and EndDraw undoes the rest.
 * SetPickRect turns the next frame into a picking frame, whose result GetPickCount reads after
 * EndDraw. The context mutex guards GL work and the view mutex the view records, while an atomic
 * state and an event drive the render loop.
 */
#include "marovane/viewer/gl_paint_win.h"
#include "marovane/viewer/image_drawing.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "marovane/features/base/view_settings.h"
#include "marovane/features/geometry/rotation_helpers.h"
#include "marovane/viewer/gl_fonts.h"
#include "marovane/viewer/vip_drawing.h"

namespace marovane {

// -1 until the first context setup has probed, then 0 for no multisampling or the positive result
// of the probe.
std::atomic<int> MultisampleFormat{-1};
int (*MultisampleProbeHook)() = nullptr;
HeldInput HeldKeys;

namespace {

// Four words make up a hit with one name, so this holds 128 hits.
constexpr size_t kPickBufferWords = 512;
// A picking frame whose hits overflow runs again with a larger buffer, up to
// this many words.
constexpr size_t kPickBufferMaxWords = size_t{1} << 22;

// Both "0" and "off" turn samples off, since atoi gives 0 for text without digits. An unset or
// empty variable leaves the decision to the probe.
bool SamplesTurnedOff() {
  const char* samples = std::getenv("MAROVANE_GL_SAMPLES");
  return samples && std::atoi(samples) <= 0 && samples[0] != '\0';
}

// Makes the context current unless it already is on this thread; returns
// whether it did.
bool MakeCurrentIfNeeded(GLSurface* surface, bool* made) {
  *made = false;
  if (!surface || !surface->HasRenderingContext()) return false;
  // Success with made false tells the caller not to release a context that an outer call still
  // uses.
  if (surface->IsCurrent()) return true;
  *made = surface->MakeCurrent();
  return *made;
}

}  // namespace

bool SetupRenderingContext(GLContext* context, bool fonts) {
  std::lock_guard<platform::RecursiveTimedMutex> lock(context->mutex());
  bool made = false;
  if (!MakeCurrentIfNeeded(context->window(), &made)) return false;
  int expected = -1;
  // Only the caller that changes -1 to 0 runs the probe; until it finishes, others read 0.
  if (MultisampleFormat.compare_exchange_strong(expected, 0)) {
    int samples = !SamplesTurnedOff() && MultisampleProbeHook ? MultisampleProbeHook() : 0;
    MultisampleFormat = samples > 0 ? samples : 0;
  }
  glEnable(GL_DEPTH_TEST);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glFrontFace(GL_CCW);
  // Text is drawn under glScalef and its side normals are not unit length, so lighting needs
  // normals rescaled.
  glEnable(GL_NORMALIZE);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
  if (fonts) {
    // Has to follow the probe: line lists are built only without multisampling, the one case in
    // which DrawText3D calls them. A missing font does not make the setup fail.
    if (BuildFontLists(MultisampleFormat < 1)) context->font_list_base = kFontListBase;
    glCullFace(GL_BACK);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    glDisable(GL_MULTISAMPLE);
  }
  if (made) context->window()->ReleaseCurrent();
  return true;
}

void ClearViewToWhite() {
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glClearColor(1, 1, 1, 1);
  glClearDepth(1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

float ReadModelViewScale() {
  GLfloat m[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, m);
  // GL stores matrices by column, so these three are the first row of the rotation part. Its
  // length is the uniform scale whatever the rotation: a turned view at scale 2 gives 2.
  return std::sqrt(m[0] * m[0] + m[4] * m[4] + m[8] * m[8]);
}

void InstallViewerHooks() {
  GetModelViewScaleHook = &ReadModelViewScale;
  InstallImageTextureHooks();
  InstallVIPDrawingHooks();
}

// At least one view is made, so that view 0 exists for the pointers below. They aim at elements of
// views_, whose storage must therefore stay put.
GlPaintWin::GlPaintWin(int views) : GLContext(false), views_(std::max(views, 1)), pick_buffer_(kPickBufferWords) {
  // Read as an int this is -1, the end mark of the pick list, so GetPickCount gives 0 before the
  // first pick.
  pick_buffer_[0] = ~0u;
  camera_size = &views_[0].camera_size;
  point_size = &views_[0].point_size;
}

GlPaintWin::~GlPaintWin() { DetachPaintSurface(); }

// Refuses a window that the context owns itself. False also comes back when the surface cannot be
// made current; it stays attached then.
bool GlPaintWin::AttachPaintSurface(GLSurface* surface) {
  if (owns_window()) return false;
  AttachWindow(surface, kRedrawMessage);
  return SetupRenderingContext(this, true);
}

void GlPaintWin::DetachPaintSurface() {
  std::lock_guard<platform::RecursiveTimedMutex> lock(mutex());
  // The ids belonged to the context that goes with the window.
  display_list = 0;
  caption_list_ = 0;
  // Cleared along with the id: if the old text still matched, DrawOverlayText would call a newly
  // generated list without filling it.
  caption_list_text_.clear();
  font_list_base = 0;
  width_ = 0;
  height_ = 0;
  AttachWindow(nullptr, 0);
}

void GlPaintWin::Mark2DViews(int count, const int* views) {
  std::lock_guard<platform::RecursiveMutex> lock(view_mutex_);
  for (int i = 0; i < count; ++i) {
    if (views[i] >= 0 && views[i] < view_count()) views_[views[i]].is_2d = 1;
  }
}

// An index out of range changes nothing. A flag_2d of -1 keeps the view's own flag. Selecting the
// current view again keeps the previous view but still requests a new recording when display lists
// are in use.
void GlPaintWin::SetCurrentView(int view, int flag_2d) {
  std::lock_guard<platform::RecursiveMutex> lock(view_mutex_);
  if (view < 0 || view >= view_count()) return;
  if (view != current_view_) previous_view_ = current_view_;
  current_view_ = view;
  if (flag_2d != -1) views_[view].is_2d = flag_2d;
  if (use_display_list) record_display_list = 1;
  camera_size = &views_[view].camera_size;
  point_size = &views_[view].point_size;
}

// Copies the current view onto the other of the two, whatever their order: with view 2 current,
// CopyView(0, 2) overwrites view 0. If neither is current, nothing happens. The target keeps its
// own point size.
void GlPaintWin::CopyView(int a, int b) {
  std::lock_guard<platform::RecursiveMutex> lock(view_mutex_);
  int target;
  if (a == current_view_) {
    target = b;
  } else if (b == current_view_) {
    target = a;
  } else {
    return;
  }
  if (target < 0 || target >= view_count() || target == current_view_) return;
  double keep = views_[target].point_size;
  views_[target] = views_[current_view_];
  views_[target].point_size = keep;
}

void GlPaintWin::SetContentSize(int width, int height) {
  std::lock_guard<platform::RecursiveMutex> lock(view_mutex_);
  current().content_width = width;
  current().content_height = height;
}

void GlPaintWin::SetZoom(double scale) {
  std::lock_guard<platform::RecursiveMutex> lock(view_mutex_);
  ArcballTransform& record = current();
  // Zoom takes a factor, so an absolute scale is reached by dividing by the present one, which
  // must not be 0.
  if (record.scale == 0) return;
  if (scale <= 0) {
    if (record.content_width == 0 || record.content_height == 0) return;
    // Zero or less means fit to the window with 10 pixels to spare: in an 810 x 610 window,
    // content of 1600 x 600 gives 0.5 by width and 1 by height, and the smaller is used.
    float fit_h = (static_cast<float>(height_) - 10.0f) / static_cast<float>(record.content_height);
    float fit_w = (static_cast<float>(width_) - 10.0f) / static_cast<float>(record.content_width);
    record.Zoom(std::min(fit_h, fit_w) / record.scale);
  } else {
    record.Zoom(scale / record.scale);
  }
}

void GlPaintWin::ScaleView(double factor) {
  std::lock_guard<platform::RecursiveMutex> lock(view_mutex_);
  current().Zoom(factor);
}

// Type 1 resets scale, sizes and rotation, 2 the rotation alone, and 3 takes over the rotation
// left by SetPendingRotation. Any other type just ends the drag.
void GlPaintWin::ResetView(int type) {
  MarkDirty();
  std::lock_guard<platform::RecursiveMutex> lock(view_mutex_);
  ArcballTransform& record = current();
  if (type == 1) {
    record.scale = 1;
    record.z_scale = 1;
    record.camera_size = 0.04;
    record.point_size = 1;
    record.ResetRotation();
  } else if (type == 2) {
    record.ResetRotation();
  } else if (type == 3) {
    record.SetQuaternion(pending_q_);
    // The pending rotation is used once; a second type 3 without a new one sets the identity.
    pending_q_[0] = 1;
    pending_q_[1] = pending_q_[2] = pending_q_[3] = 0;
  }
  drag_mode = 0;
}

void GlPaintWin::SetPendingRotation(const double R[9], bool turn) {
  double M[9];
  // Works on a copy, so the columns swapped below are read from the untouched input.
  std::memcpy(M, R, sizeof M);
  if (turn) {
    // Columns (first, -third, second): a quarter turn about x.
    for (int row = 0; row < 3; ++row) {
      M[3 * row + 1] = -R[3 * row + 2];
      M[3 * row + 2] = R[3 * row + 1];
    }
  }
  double q[4];
  RotationToQuaternion(M, q);
  std::lock_guard<platform::RecursiveMutex> lock(view_mutex_);
  std::memcpy(pending_q_, q, sizeof q);
}

void GlPaintWin::SetCaption(const char* text) {
  std::lock_guard<platform::RecursiveMutex> lock(view_mutex_);
  current().SetCaption(text);
}

void GlPaintWin::ApplyViewTransform() {
  std::lock_guard<platform::RecursiveMutex> lock(view_mutex_);
  current().Apply();
}

void GlPaintWin::ApplyImageFlip() {
  bool is_2d;
  {
    std::lock_guard<platform::RecursiveMutex> lock(view_mutex_);
    is_2d = current().is_2d != 0;
  }
  // Half a turn about x negates y and z: y-down image coordinates come upright, and something
  // drawn at z -10 lands at 10, nearer the viewer.
  if (vision_flip || is_2d) glRotatef(180, 1, 0, 0);
}

void GlPaintWin::CentreContent() {
  float w, h;
  {
    std::lock_guard<platform::RecursiveMutex> lock(view_mutex_);
    w = static_cast<float>(current().content_width);
    h = static_cast<float>(current().content_height);
  }
  // Puts the middle of the content at the origin: for 1600 x 1200, the point (800, 600) moves to
  // (0, 0).
  glTranslatef(-w / 2, -h / 2, 0);
}

// On true the context mutex stays locked until EndDraw, which must follow on the same thread. On
// false nothing is held and EndDraw must not be called.
bool GlPaintWin::BeginDraw() {
  mutex().lock();
  if (!MakeCurrentIfNeeded(window(), &frame_made_current_)) {
    mutex().unlock();
    return false;
  }
  // Must come before any drawing, since it narrows the projection to the pick rectangle.
  if (picking_requested_) BeginPick();
  if (dark_background) {
    glClearColor(0, 0, 0, 1);
  } else {
    glClearColor(1, 1, 1, 1);
  }
  glClearDepth(1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // The gizmo and the caption are drawn before the view transform, so zooming and panning do not
  // move the caption, and both stay out of the recorded list.
  DrawDragGizmo();
  char caption[sizeof(ArcballTransform::caption)];
  {
    std::lock_guard<platform::RecursiveMutex> lock(view_mutex_);
    // Copied so that the view mutex is not held during the GL calls.
    std::memcpy(caption, current().caption, sizeof caption);
  }
  DrawOverlayText(caption, true, false);
  ApplyViewTransform();
  recording_ = false;
  if (record_display_list) {
    if (display_list == 0) display_list = glGenLists(1);
    // Compiling and executing shows this frame while it is recorded. The list starts after the
    // view transform and so does not contain it.
    glNewList(display_list, GL_COMPILE_AND_EXECUTE);
    recording_ = true;
  }
  return true;
}

void GlPaintWin::EndDraw() {
  if (picking_active_) EndPick();
  if (recording_) {
    glEndList();
    record_display_list = 0;
    recording_ = false;
  }
  // Releases only what BeginDraw made current, and before the unlock, so that the next thread to
  // take the mutex can claim the context.
  if (frame_made_current_ && window()) window()->ReleaseCurrent();
  frame_made_current_ = false;
  mutex().unlock();
}

// Modes 4 to 9 show the view's axes, x red, y green and z blue. Mode 2 shows four bars that run
// from the far end of the depth range to the near end and fade to black at the centre.
void GlPaintWin::DrawDragGizmo() {
  int mode = drag_mode;
  if (mode >= 4 && mode <= 9) {
    glPushMatrix();
    {
      std::lock_guard<platform::RecursiveMutex> lock(view_mutex_);
      glMultMatrixd(current().matrix);
    }
    glLineWidth(3);
    glBegin(GL_LINES);
    glColor3f(1, 0, 0);
    glVertex3f(0, 0, 0);
    glVertex3f(20, 0, 0);
    glColor3f(0, 0, 1);
    glVertex3f(0, 0, 0);
    glVertex3f(0, 0, 20);
    glColor3f(0, 1, 0);
    glVertex3f(0, 0, 0);
    glVertex3f(0, 20, 0);
    glEnd();
    glPopMatrix();
  } else if (mode == 2) {
    glLineWidth(11);
    glBegin(GL_LINES);
    const float starts[4][3] = {{-50, 0, -2000}, {50, 0, -2000}, {0, -50, -2000}, {0, 50, -2000}};
    for (int i = 0; i < 4; ++i) {
      if (i < 2) {
        glColor3f(1, 0, 0);
      } else {
        glColor3f(0, 1, 0);
      }
      glVertex3fv(starts[i]);
      glColor3f(0, 0, 0);
      glVertex3f(0, 0, 2000);
    }
    glEnd();
  }
  glLineWidth(1);
}

void GlPaintWin::DrawText3D(const char* text, int length) { marovane::DrawText3D(text, length, MultisampleFormat > 0); }

void GlPaintWin::DrawOverlayText(const char* text, bool colour, bool bottom_right) {
  if (!text || !text[0]) return;
  int length = static_cast<int>(std::strlen(text));
  if (last_caption_ != text) {
    last_caption_ = text;
    TextExtent20(text, length, &caption_extent_[0], &caption_extent_[1]);
    // Swaps the green between two values that add up to 1.4, so a changed caption also changes
    // shade.
    caption_green_ = 1.4f - caption_green_;
  }
  float size = text_size;
  float w = static_cast<float>(width_), h = static_cast<float>(height_);
  float aspect = static_cast<float>(caption_extent_[0]) / static_cast<float>(caption_extent_[1]);
  glPushMatrix();
  if (!bottom_right) {
    if (colour) glColor3f(0.1f, caption_green_, 0.1f);
    glTranslatef(0, h / 2 - size, 0.1f);
    // The drawn width is size times aspect; starting half of that to the left centres the text.
    glTranslatef(-(size / 2) * aspect, 0, 0);
    glScalef(size, size, size);
  } else {
    if (colour) glColor3f(0, 0.3f, 0);
    glTranslatef(0, 5 - h / 2, 0.1f);
    // Half-size text ending 5 pixels from the edge: with size 20, aspect 6 and width 800 it starts
    // at 335 and ends near 395.
    glTranslatef(w / 2 - (size / 2) * aspect - 5, 0, 0);
    glScalef(size / 2, size / 2, size / 2);
  }
  if (recording_) {
    // No list can be made while the frame's own list records.
    DrawText3D(text, length);
  } else {
    if (caption_list_ == 0) caption_list_ = glGenLists(1);
    // Colour, position and scale are set outside the list, so only a new text needs compiling.
    if (caption_list_text_ != text) {
      glNewList(caption_list_, GL_COMPILE);
      DrawText3DMerged(text, length, MultisampleFormat > 0);
      glEndList();
      caption_list_text_ = text;
    }
    glCallList(caption_list_);
  }
  // Also takes back the advance that drawing the text may have left in the matrix.
  glPopMatrix();
}

void GlPaintWin::SetPickRect(double x, double y, double width, double height) {
  // A frame on the render thread reads the rectangle.
  std::lock_guard<platform::RecursiveTimedMutex> lock(mutex());
  pick_rect_[0] = x;
  pick_rect_[1] = y;
  // A plain click has no extent, and gluPickMatrix needs a positive size. Negative sizes from a
  // backward drag are kept: x 100 with width -40 gives centre 80 and size 40 in BeginPick.
  pick_rect_[2] = width == 0 ? 1 : width;
  pick_rect_[3] = height == 0 ? 1 : height;
  picking_requested_ = true;
}

void GlPaintWin::BeginPick() {
  // GL requires the buffer to be set before selection mode is entered.
  glSelectBuffer(static_cast<GLsizei>(pick_buffer_.size()), pick_buffer_.data());
  glRenderMode(GL_SELECT);
  glInitNames();
  // glLoadName needs an entry on the name stack to replace; hits drawn without a name of their own
  // report this one.
  glPushName(~0u);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // Window y runs down and viewport y up: in a viewport 600 high, y 100 with height 20 has its
  // centre at 490.
  gluPickMatrix(pick_rect_[0] + pick_rect_[2] / 2, viewport[3] - pick_rect_[1] - pick_rect_[3] / 2,
                std::fabs(pick_rect_[2]), std::fabs(pick_rect_[3]), viewport);
  double w = viewport[2], h = viewport[3];
  // Has to match the projection of ResizeCentred, or picks would miss what is shown on screen.
  glOrtho(-w / 2, w / 2, -h / 2, h / 2, -2000, 2000);
  glMatrixMode(GL_MODELVIEW);
  picking_active_ = true;
  pick_overflowed_ = false;
}

void GlPaintWin::EndPick() {
  if (!picking_active_) return;
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  // Leaving selection mode returns the hit count, or a negative number when the buffer overflowed.
  GLint hits = glRenderMode(GL_RENDER);
  picking_active_ = false;
  picking_requested_ = false;
  std::vector<unsigned>& buffer = pick_buffer_;
  if (hits < 0 && buffer.size() < kPickBufferMaxWords) {
    pick_overflowed_ = true;
    // Growing is possible only now that GL has stopped writing to the old storage. The first
    // overflow takes the buffer from 512 to 2048 words.
    buffer.assign(buffer.size() * 4, 0);
  }
  if (hits <= 0) {
    buffer[0] = ~0u;
    glGetError();
    return;
  }
  // Records: name count, minimum depth, maximum depth, names.
  std::vector<size_t> starts;
  size_t at = 0;
  // The bounds tests keep a damaged or cut-off record from being read past the end. One-name
  // records start at 0, 4, 8 and so on.
  for (GLint i = 0; i < hits && at + 3 <= buffer.size(); ++i) {
    size_t count = buffer[at];
    if (at + 3 + count > buffer.size()) break;
    starts.push_back(at);
    at += 3 + count;
  }
  // Each record carries one name (the drawing code loads it over the -1
  // pushed first); the last name of a record is its name.
  auto name_at = [&](size_t record) -> size_t { return record + 3 + buffer[record] - 1; };
  // The nearest hit moves to the front; the first of equals stays.
  for (size_t i = 1; i < starts.size(); ++i) {
    if (buffer[starts[i] + 1] < buffer[starts[0] + 1]) {
      // Minimum depth and name travel together; the maximum depth stays behind because nothing
      // reads it afterwards. Depths 30, 10, 20 end as 10, 30, 20.
      std::swap(buffer[starts[i] + 1], buffer[starts[0] + 1]);
      if (buffer[starts[i]] && buffer[starts[0]]) std::swap(buffer[name_at(starts[i])], buffer[name_at(starts[0])]);
    }
  }
  std::vector<unsigned> names;
  names.reserve(starts.size());
  for (size_t record : starts) names.push_back(buffer[record] ? buffer[name_at(record)] : ~0u);
  // The names overwrite the records, so all of them are gathered first.
  std::copy(names.begin(), names.end(), buffer.begin());
  if (names.size() < buffer.size()) buffer[names.size()] = ~0u;
  glGetError();
}

// Counts up to the first entry that is negative as an int: {7, 3, ~0u} gives 2. A hit that carries
// only the initial name ends the count as well.
int GlPaintWin::GetPickCount() const {
  int count = 0;
  while (count < static_cast<int>(pick_buffer_.size()) && static_cast<int>(pick_buffer_[count]) >= 0) ++count;
  return count;
}

// Alignment 4 gives BGR rows padded to four bytes, so a width of 5 takes 16 bytes a row; other
// values give RGB. The output must hold width_ by height_ pixels in that layout, and the pack
// alignment is left at 1.
void GlPaintWin::ReadPixels(unsigned buffer, void* out, int alignment) {
  glReadBuffer(buffer);
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  glReadPixels(0, 0, width_, height_, alignment == 4 ? GL_BGR : GL_RGB, GL_UNSIGNED_BYTE, out);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
}

void GlPaintWin::ResizeCentred() {
  GLSurface* surface = window();
  if (!surface) return;
  width_ = surface->Width();
  height_ = surface->Height();
  {
    std::lock_guard<platform::RecursiveTimedMutex> lock(mutex());
    bool made = false;
    // Read again under the lock, since the window may have been detached in the meantime; a null
    // surface is turned down by MakeCurrentIfNeeded.
    surface = window();
    if (MakeCurrentIfNeeded(surface, &made)) {
      double w = width_, h = height_;
      glViewport(0, 0, width_, height_);
      glMatrixMode(GL_PROJECTION);
      glLoadIdentity();
      // One unit per pixel with the origin in the middle and y up, as DrawOverlayText and
      // BeginPick expect.
      glOrtho(-w / 2, w / 2, -h / 2, h / 2, -2000, 2000);
      glMatrixMode(GL_MODELVIEW);
      if (made) surface->ReleaseCurrent();
    }
  }
  MarkDirty();
}

void GlPaintWin::ResizeTopLeft() {
  GLSurface* surface = window();
  if (!surface) return;
  width_ = surface->Width();
  height_ = surface->Height();
  // Waits at most a second for a running frame, then gives up with the viewport and projection
  // unchanged.
  std::unique_lock<platform::RecursiveTimedMutex> lock(mutex(), std::chrono::milliseconds(1000));
  if (!lock.owns_lock()) return;
  bool made = false;
  surface = window();
  if (!MakeCurrentIfNeeded(surface, &made)) return;
  double w = width_, h = height_;
  glViewport(0, 0, width_, height_);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // One unit per pixel with the origin at the top left and y down.
  glOrtho(0, w, h, 0, -1000, 2000);
  glMatrixMode(GL_MODELVIEW);
  if (made) surface->ReleaseCurrent();
}

// Changes 0 to 1 only, so a stop request of -1 is not overwritten by a late redraw.
void GlPaintWin::MarkDirty() {
  int idle = 0;
  redraw_state_.compare_exchange_strong(idle, 1);
}

void GlPaintWin::SignalRedraw() { redraw_event_.Set(); }

void GlPaintWin::OnRedrawMessage() {
  MarkDirty();
  SignalRedraw();
}

void GlPaintWin::ResetRedrawEvent() { redraw_event_.Reset(); }

void GlPaintWin::StopRenderLoop() {
  // Set before the event, so the woken thread finds the stop request.
  redraw_state_ = -1;
  redraw_event_.Set();
}

bool GlPaintWin::WaitRedraw() {
  redraw_event_.Wait();
  // Takes the request and clears it in one step, so a redraw marked during the coming frame is
  // kept for the next. False means stop, and is reported once per StopRenderLoop.
  return redraw_state_.exchange(0) != -1;
}

void GlPaintWin::SetCursorPos(int x, int y) {
  cursor_x_ = x;
  cursor_y_ = y;
}

// Gives the centre of the cursor's pixel with y up: row 0 of a viewport 600 high is 599.5. The
// context must be current.
void GlPaintWin::GetCursorGLPos(double* x, double* y) {
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  *x = cursor_x_ + 0.5;
  *y = viewport[3] - cursor_y_ - 0.5;
}

void GlPaintWin::GetCursorWorldXY(float out[2]) {
  double x, y;
  GetCursorGLPos(&x, &y);
  GLdouble model[16], projection[16];
  GLint viewport[4];
  glGetDoublev(GL_MODELVIEW_MATRIX, model);
  glGetDoublev(GL_PROJECTION_MATRIX, projection);
  glGetIntegerv(GL_VIEWPORT, viewport);
  GLdouble wx = 0, wy = 0, wz = 0;
  // Inverts the matrices in force now, so call it once the content's transforms are applied. Depth
  // 0 is the near plane; with an orthographic projection and an untilted view, x and y are the
  // same at every depth.
  gluUnProject(x, y, 0, model, projection, viewport, &wx, &wy, &wz);
  out[0] = static_cast<float>(wx);
  out[1] = static_cast<float>(wy);
}

}  // namespace marovane
