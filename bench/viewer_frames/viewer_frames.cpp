// viewer_frames: frames of the main viewer on an EGL pbuffer of 1024 x 768
// (no display needed), Mesa llvmpipe with 8 threads unless LP_NUM_THREADS
// says otherwise. One line per case: the median ms of a frame, its target,
// and the fastest frame (the machines here are shared: the least disturbed
// run). Cases named ref_ have no target: they draw part of a case, or its
// primitives alone, so that a loaded machine's figures can be read against
// what the renderer itself costs in the same minute. An argument of comma
// separated name parts runs only the cases whose names contain one.
#include <GL/gl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_figures.h"
#include "marovane/features/base/app_paths.h"
#include "marovane/features/image/bitmap_rgbi.h"
#include "marovane/features/base/view_settings.h"
#include "marovane/features/image/dib_conversion.h"
#include "marovane/main_window/image_list.h"
#include "marovane/main_window/main_frame.h"
#include "marovane/main_window/menu_checks.h"
#include "marovane/sfm/workspace/sfm_workspace.h"
#include "marovane/main_window/sfm_main_window.h"
#include "marovane/testing/test_window_system.h"
#include "marovane/main_window/view_capture.h"
#include "marovane/main_window/view_commands.h"
#include "marovane/egl/egl_hidden_surface.h"
#include "marovane/viewer/image_drawing.h"
#include "marovane/viewer/main_view.h"
#include "marovane/viewer/navigation.h"
#include "marovane/viewer/viewpoint_playback.h"
#include "marovane/main_window/sfm_main_window.h"
#include "marovane/testing/test_window_system.h"

namespace {

using marovane::MainView;

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
// Timed frames per case; MedianMs draws five more beforehand.
constexpr int kRuns = 60;

struct Timing {
  double median;
  double fastest;
};

template <typename F>
Timing MedianMs(F&& frame) {
  // Untimed frames, so that work done on first use stays out of the figures.
  for (int i = 0; i < 5; ++i) frame();
  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) {
    auto start = std::chrono::steady_clock::now();
    frame();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  // Of 60 sorted times, index 30 is the upper one of the two in the middle.
  return {ms[kRuns / 2], ms.front()};
}

// A grid of 25 columns and 20 rows of separate quads: number 26 starts at (-460, -324). Each has
// its own name, which must be loaded outside glBegin and glEnd, so a pick over the window can tell
// all 500 apart.
void FiveHundredNamedQuads(MainView&) {
  for (int i = 0; i < 500; ++i) {
    float x = static_cast<float>((i % 25) * 40 - 500), y = static_cast<float>((i / 25) * 36 - 360);
    glLoadName(i);
    glBegin(GL_QUADS);
    glVertex2f(x, y);
    glVertex2f(x + 30, y);
    glVertex2f(x + 30, y + 30);
    glVertex2f(x, y + 30);
    glEnd();
  }
}

// Names of the cases to run (argv[1], comma separated parts of names); all
// without.
const char* CaseFilter = nullptr;

// A case is wanted when one part of the filter occurs anywhere in its name: "mode4,glide" takes
// pick_mode4_200000_points as well as glide_50000_points. Empty parts are skipped, as they would
// match every name.
bool Wanted(const char* name) {
  if (!CaseFilter) return true;
  std::string filter = CaseFilter;
  size_t start = 0;
  // After a trailing comma start equals the size; that pass sees an empty part and moves start
  // beyond the end, which finishes the loop.
  while (start <= filter.size()) {
    size_t end = filter.find(',', start);
    if (end == std::string::npos) end = filter.size();
    const std::string part = filter.substr(start, end - start);
    if (!part.empty() && std::string(name).find(part) != std::string::npos) return true;
    start = end + 1;
  }
  return false;
}

void Report(const char* name, Timing t, double target);

// A view command through the dispatcher, then the check-mark and toolbar
// refresh it posts (1036), in a main window of the test window system; the
// view command retitles the frame.
void BenchDispatcher() {
  marovane::FakeSystem system;
  // Set before the main window is created. The system is a local object, so the pointer is cleared
  // again at the end, after the windows have been destroyed.
  marovane::ActiveWindowSystem = &system;
  if (marovane::create_main_window()) {
    marovane::SfmMainWindow& window = *system.windows[0];
    int k = 0;
    Timing t = MedianMs([&] {
      // The two commands take turns, 33037 first, so that a call does not merely repeat the mode
      // that is already shown.
      window.on_command(++k % 2 ? 33037 : 32777);
      // Handed straight to the window procedure, so the refresh falls within the timed call
      // instead of waiting for a message loop.
      window.main_window_proc(marovane::kMessageMenuRefresh, 0, nullptr);
    });
    std::printf("case=command_dispatch_refresh_retitle ms=%.4f target_ms=1 min_ms=%.4f\n", t.median, t.fastest);
  } else {
    std::printf("case=command_dispatch_refresh_retitle error=no_window\n");
  }
  marovane::DestroyAllMainWindows();
  marovane::ActiveWindowSystem = nullptr;
}

// A target of 0 marks a case without one, and its line then leaves out the target_ms field.
void Report(const char* name, Timing t, double target) {
  if (target > 0) {
    std::printf("case=%s ms=%.3f target_ms=%.0f min_ms=%.3f\n", name, t.median, target, t.fastest);
  } else {
    std::printf("case=%s ms=%.3f min_ms=%.3f\n", name, t.median, t.fastest);
  }
}

// The filter is asked before any frame is drawn, so an unwanted case costs nothing but its
// preparation by the caller.
template <typename F>
void Measure(const char* name, F&& frame, double target) {
  if (Wanted(name)) Report(name, MedianMs(frame), target);
}

// Workspace images with names and small pixels of their own (kept), so that
// glyphs and cells show thumbnails without any file.
void AddImages(marovane::SfmWorkspace& workspace, MainView& view, int n, int width, int height) {
  // Only tops the list up: with 2 images present and n = 500 it creates 498. The callers hold the
  // drawing context between BeginDraw and EndDraw, as thumbnails are made below.
  for (int i = static_cast<int>(workspace.images.size()); i < n; ++i) {
    workspace.images.push_back(new marovane::BasicImage(&view, false, false));
  }
  // Images that were there already are set up anew too, so an earlier case's size and pixels do
  // not remain in the first n. Images beyond n stay as they are.
  for (int i = 0; i < n; ++i) {
    marovane::BasicImage& image = *workspace.images[i];
    image.SetPath("/bench/photo" + std::to_string(i) + ".jpg");
    image.index = i;
    // The stored picture is only 64 x 48, whatever width and height say; a row of 192 bytes needs
    // no padding, so the fill covers it exactly. SetSize below gives the nominal size of the
    // photograph.
    image.BitmapRGBI::Allocate(64, 48, 24);
    std::fill(image.pixels.get(), image.pixels.get() + 64 * 48 * 3, static_cast<uint8_t>(40 + i % 200));
    image.PhotoINFO::SetSize(width, height);
    image.focalLength = 1.2f * width;
    marovane::EnsureThumbnail(image, 1);
  }
}

// Replaces cameras, points and dense points of the model with a scene that is the same for equal
// arguments. Callers use it to change the load between cases while the view stays in its mode.
void FillModel(marovane::SfmModel& model, int cameras, int points, int dense) {
  model.cameraList.clear();
  model.cameras.assign(cameras, marovane::ModelCamera());
  for (int i = 0; i < cameras; ++i) {
    marovane::ModelCamera& c = model.cameras[i];
    // Spreads the cameras evenly over a full turn. The last row of the pose moves on a circle of
    // radius 5: (0, 0, -5) for the first camera and (5, 0, 0) a quarter turn later.
    double a = 6.2831853 * i / cameras;
    const double pose[16] = {std::cos(a), 0, -std::sin(a), 0, 0, 1, 0, 0, std::sin(a), 0, std::cos(a), 0,
                             5 * std::sin(a), 0, -5 * std::cos(a), 1};
    std::copy(pose, pose + 16, c.poseMatrix);
    c.focal = c.initialFocal = 1000;
    model.cameraList.push_back(i);
  }
  // Slot 0 is left at its defaults and the points are numbered from 1, hence one slot more than
  // there are points, here and in pointSlots.
  model.points.assign(points + 1, marovane::ModelPoint());
  uint32_t seed = 1;
  auto next = [&seed] {
    // A linear congruential step from a fixed seed. The upper 24 bits divided by 2^24, less 0.5,
    // lie in [-0.5, 0.5); times 4 below this gives [-2, 2), the limits written to pointBox.
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / (1 << 24) - 0.5;
  };
  for (int p = 1; p <= points; ++p) {
    marovane::ModelPoint& point = model.points[p];
    point.x = next() * 4, point.y = next() * 4, point.z = next() * 4;
    point.projections = 3;
    point.r = static_cast<uint8_t>(p), point.g = 100, point.b = 200;
  }
  model.pointSlots = points + 1;
  model.dense.positions.resize(dense);
  model.dense.colours.assign(dense, {{90, 120, 150}});
  // Goes on with the same number sequence, so the dense points do not repeat the positions of the
  // sparse ones.
  for (int i = 0; i < dense; ++i) {
    model.dense.positions[i] = {{static_cast<float>(next() * 4), static_cast<float>(next() * 4),
                                 static_cast<float>(next() * 4)}};
  }
  model.center[0] = model.center[1] = model.center[2] = 0;
  model.extent = 8;
  const double box[6] = {-2, 2, -2, 2, -2, 2};
  std::copy(box, box + 6, model.pointBox);
}

// Trackball drag steps on the GUI side while another thread draws frames
// one after the other: a step takes the view mutex only.
void DragWhileDrawing(MainView& view) {
  // Both are shared with the drawing thread: stop ends its loop, and frames tells this side that
  // drawing has begun and how far it got.
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  std::thread drawer([&] {
    while (!stop) {
      view.paint_view(nullptr);
      ++frames;
    }
    // The current EGL context belongs to a thread, so the drawing thread itself has to let go of
    // it before it ends.
    marovane::ReleaseEglThread();
  });
  while (frames == 0) std::this_thread::yield();
  // Taken after the wait for the first frame, so frames_meanwhile leaves out what was drawn before
  // the drag.
  const int start = frames;
  view.HandleMouse(marovane::kRightButtonDown, marovane::kKeyRightButton, kWidth / 2, kHeight / 2);
  constexpr int kSteps = 2000;
  std::vector<double> ms;
  for (int i = 1; i <= kSteps; ++i) {
    // x swings 200 pixels to either side of the centre while y climbs from it by up to 199 and
    // starts over, so successive steps differ in position.
    const int x = kWidth / 2 + static_cast<int>(200 * std::cos(i * 0.01)), y = kHeight / 2 + (i % 200);
    auto begin = std::chrono::steady_clock::now();
    view.HandleMouse(marovane::kMouseMove, marovane::kKeyRightButton, x, y);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    // A mouse sends a move every millisecond or so: the steps span frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  view.HandleMouse(marovane::kRightButtonUp, 0, kWidth / 2, kHeight / 2);
  const int drawn = frames - start;
  // The thread uses the view and the local variables by reference, so it must be joined before
  // this function returns.
  stop = true;
  drawer.join();
  std::sort(ms.begin(), ms.end());
  std::printf("case=drag_step_while_drawing_1000000_points ms=%.4f target_ms=0.05 max_ms=%.4f frames_meanwhile=%d\n",
              ms[kSteps / 2], ms.back(), drawn);
}

// A frame without a window system: its paint window is a pbuffer of the
// bench's size, and the check-mark refresh runs at once, as the posted
// message would right after the command.
class BenchFrame : public marovane::MainFrame {
 public:
  explicit BenchFrame(marovane::SfmMainWindow* window) : window_(window) {}
  void* Handle() override { return this; }
  void Show() override {}
  // The frame keeps the surface and hands out a bare pointer, which is null when no pbuffer could
  // be made; ViewCommandToItsFrame tests for that.
  marovane::GLSurface* CreatePaintWindow() override {
    paint_ = marovane::CreateEglPbufferSurface(kWidth, kHeight);
    return paint_.get();
  }
  void DestroyPaintWindow() override { paint_.reset(); }
  void LayoutChildren() override {}
  void PostClose() override {}
  void PostCommand(int) override {}
  void PostMenuRefresh() override { marovane::update_menu_checks(*window_); }
  void SetStatusText(const char*) override {}

 private:
  // Not owned: the frame is itself moved into this window by AttachFrame.
  marovane::SfmMainWindow* window_;
  std::unique_ptr<marovane::GLSurface> paint_;
};

// "N-View 3D Points" from the single-image view on the mode-4 scene, to the
// end of the frame it asks for, against that frame alone.
void ViewCommandToItsFrame() {
  marovane::SfmMainWindow window;
  auto owned = std::make_unique<BenchFrame>(&window);
  // Kept because ownership passes to the window in the next line, while the paint window still has
  // to be created through the frame.
  BenchFrame* frame = owned.get();
  window.AttachFrame(std::move(owned));
  marovane::GLSurface* surface = frame->CreatePaintWindow();
  if (!surface || !window.AttachPaintSurface(surface)) {
    std::fprintf(stderr, "ERROR: no EGL pbuffer context for the main window\n");
    return;
  }
  window.ResizeCentred();
  {
    std::lock_guard<platform::RecursiveTimedMutex> lock(window.mutex());
    window.BeginDraw();
    AddImages(window.workspace, window, 500, 640, 480);
    window.EndDraw();
  }
  window.workspace.viewOptions.highlightMode = 0;
  FillModel(*window.workspace.CurrentModel(), 500, 200000, 0);
  marovane::set_view_mode(window, 4, 0);
  // The plain frame in mode 4 is measured first, as the target of the command case is derived from
  // it.
  const Timing frame_ms = MedianMs([&] { window.paint_view(nullptr); });
  std::vector<double> ms;
  for (int i = 0; i < kRuns + 5; ++i) {
    // Back to the single-image view and drawn there, untimed, so that the timed command below
    // changes the mode in every round.
    marovane::on_view_mode_command(window, 32777);
    window.paint_view(nullptr);
    auto start = std::chrono::steady_clock::now();
    marovane::on_view_mode_command(window, 33037);
    window.paint_view(nullptr);
    // The first five rounds are for warming up, which leaves kRuns times in the list.
    if (i >= 5) ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  // The command may cost 5 ms on top of its frame: with a median frame of 40 ms the target is 45.
  std::printf("case=view_command_33037_to_frame_end ms=%.3f target_ms=%.3f frame_ms=%.3f min_ms=%.3f\n",
              ms[kRuns / 2], frame_ms.median + 5, frame_ms.median, ms.front());
  // The command's own share: mode switch, retitle and check marks.
  Report("view_command_33037_alone", MedianMs([&] {
           marovane::on_view_mode_command(window, 32777);
           marovane::on_view_mode_command(window, 33037);
         }),
         0);
  Timing refresh = MedianMs([&] { marovane::update_menu_checks(window); });
  Report("menu_checks_refresh", refresh, 0);
  {
    // The images own textures, so the workspace is emptied under the window's lock and with its
    // drawing context current.
    std::lock_guard<platform::RecursiveTimedMutex> lock(window.mutex());
    window.BeginDraw();
    window.workspace.Clear();
    window.EndDraw();
  }
}

// The peak resident memory starts again from the present.
void ResetPeakResident() {
  // On Linux, writing 5 to this file resets the process's resident high-water mark. If it cannot
  // be opened, the old peak stays and the memory figure may come out too high.
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

void ShowMode(MainView& view, int mode, int width, int height);

// Screen capture of the 200,000-point mode-4 scene: plain against one
// frame, and zoom 4 (16 tiles) with the memory it takes beyond the picture.
void CaptureCases() {
  marovane::SfmMainWindow window;
  auto surface = marovane::CreateEglPbufferSurface(kWidth, kHeight);
  if (!surface || !window.AttachPaintSurface(surface.get())) {
    std::fprintf(stderr, "ERROR: no EGL pbuffer context\n");
    return;
  }
  window.ResizeCentred();
  marovane::SfmWorkspace& workspace = window.workspace;
  workspace.viewOptions.highlightMode = 0;
  window.BeginDraw();
  AddImages(workspace, window, 500, 640, 480);
  window.EndDraw();
  FillModel(*workspace.CurrentModel(), 500, 200000, 0);
  ShowMode(window, 4, 0, 0);
  const Timing frame = MedianMs([&] { window.paint_view(nullptr); });
  Report("capture_frame_mode4_200000_points", frame, 0);
  marovane::BitmapRGBI picture;
  window.capture_reuse = 0;
  Report("capture_view_mode4_200000_points", MedianMs([&] { marovane::capture_view(window, picture); }),
         frame.median + 15);

  std::vector<double> ms;
  double beyond_mb = 0;
  // Five runs instead of kRuns, since each draws 16 tiles; index 2 of the sorted times is the
  // median.
  for (int run = 0; run < 5; ++run) {
    // A new picture per run, so that its memory is allocated within the measured span and can be
    // subtracted below.
    marovane::BitmapRGBI zoomed;
    window.capture_reuse = 0;
    const double before = bench::ResidentMb();
    ResetPeakResident();
    auto start = std::chrono::steady_clock::now();
    const bool done = marovane::capture_view_zoomed(window, zoomed, 4);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    const double picture_mb = static_cast<double>(zoomed.width) * zoomed.height * 3 / (1 << 20);
    // Peak less the resident size before the run, less the picture itself. At four times the
    // window, 4096 x 3072 with 3 bytes per pixel, the picture counts for 36 MB. The largest of the
    // runs is kept.
    beyond_mb = std::max(beyond_mb, bench::PeakMb() - before - picture_mb);
    if (!done) std::fprintf(stderr, "WARNING: the zoomed capture failed\n");
  }
  std::sort(ms.begin(), ms.end());
  // The target allows 16 single frames, one per tile, and 200 ms for the rest.
  Report("capture_zoom4_mode4_200000_points", {ms[ms.size() / 2], ms.front()}, 16 * frame.median + 200);
  std::printf("case=capture_zoom4_memory beyond_picture_mb=%.1f target_mb=64\n", beyond_mb);
  // The surface was declared after the window and is therefore destroyed first, so the window must
  // let go of it here.
  window.DetachPaintSurface();
}

// References: a case's primitives alone, from vertices prepared beforehand,
// one Begin/End per run of one primitive type (what a frame of the case
// cannot go below), drawn in the schematic mode.
struct RawRun {
  GLenum primitive;
  size_t begin, end;  // vertices
  float size;         // of points
};
// These lists are global because DrawRaw is installed as a plain function pointer and can carry no
// state. A case clears them, adds vertices, closes each run and then calls MeasureRaw.
std::vector<float> RawXyz;
std::vector<uint8_t> RawRgb;
std::vector<RawRun> RawRuns;
std::vector<unsigned> RawTextures;  // one textured quad each
std::vector<float> RawQuads;        // x, y, width, height per texture

// Draws the closed runs in order and then the textured quads on top. The point size is set once
// per run, as it may not change between glBegin and glEnd.
void DrawRaw(MainView&) {
  for (const RawRun& run : RawRuns) {
    glPointSize(run.size);
    glBegin(run.primitive);
    for (size_t i = run.begin; i < run.end; ++i) {
      glColor3ubv(&RawRgb[3 * i]);
      glVertex3fv(&RawXyz[3 * i]);
    }
    glEnd();
  }
  // Back to the GL default, so that the last run's size does not reach later drawing.
  glPointSize(1);
  if (RawTextures.empty()) return;
  glEnable(GL_TEXTURE_2D);
  // With decal mode an RGB texture shows its own colour, untinted by the last vertex colour set
  // above.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
  // The corners serve twice, as texture coordinates and as fractions of the quad's width and
  // height: the pair (1, 0) lands at x + width, y.
  const float t[8] = {0, 0, 0, 1, 1, 1, 1, 0};
  for (size_t q = 0; q < RawTextures.size(); ++q) {
    glBindTexture(GL_TEXTURE_2D, RawTextures[q]);
    const float* r = &RawQuads[4 * q];
    glBegin(GL_QUADS);
    for (int k = 0; k < 4; ++k) {
      glTexCoord2f(t[2 * k], t[2 * k + 1]);
      glVertex2f(r[0] + t[2 * k] * r[2], r[1] + t[2 * k + 1] * r[3]);
    }
    glEnd();
  }
  // Leaves no texture bound or enabled for whatever is drawn after this.
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
}

void ClearRaw() {
  RawXyz.clear();
  RawRgb.clear();
  RawRuns.clear();
  RawTextures.clear();
  RawQuads.clear();
}

// Both lists must grow together: DrawRaw reads the rectangle of texture q at 4 * q.
void AddRawTexturedQuad(unsigned texture, float x, float y, float w, float h) {
  RawTextures.push_back(texture);
  RawQuads.insert(RawQuads.end(), {x, y, w, h});
}

// Adds three coordinates and three colour bytes, so one vertex index times 3 finds its place in
// both lists.
void AddRawVertex(float x, float y, float z, uint8_t r, uint8_t g, uint8_t b) {
  RawXyz.insert(RawXyz.end(), {x, y, z});
  RawRgb.insert(RawRgb.end(), {r, g, b});
}

// Takes all vertices added since the last run was closed. For the arrows, 40,000 line vertices
// make run 0 to 40,000 and the 60,000 triangle vertices the run up to 100,000. Vertices that are
// never closed are not drawn.
void CloseRawRun(GLenum primitive, float size = 1) {
  const size_t begin = RawRuns.empty() ? 0 : RawRuns.back().end;
  RawRuns.push_back({primitive, begin, RawXyz.size() / 3, size});
}

// n one-pixel points over the window (content = window pixels).
void RawPoints(int n) {
  ClearRaw();
  uint32_t seed = 7;
  for (int i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    // The half puts the point on the centre of its pixel, so that rounding cannot move it to a
    // neighbour.
    const float x = static_cast<float>(seed % kWidth) + 0.5f;
    seed = seed * 1664525u + 1013904223u;
    AddRawVertex(x, static_cast<float>(seed % kHeight) + 0.5f, 0, 90, 120, static_cast<uint8_t>(i));
  }
  CloseRawRun(GL_POINTS);
}

// Shows the prepared lists through the mode 17 drawer with content of the window's size. The
// drawer is removed afterwards, but the view stays in mode 17, so a caller that goes on with
// another mode must call ShowMode again.
void MeasureRaw(MainView& view, const char* name) {
  if (!Wanted(name)) return;
  view.SetModeDrawer(17, &DrawRaw);
  view.view_mode = 17;
  view.SetCurrentView(17, -1);
  view.SetContentSize(kWidth, kHeight);
  view.SetZoom(0);
  Measure(name, [&] { view.paint_view(nullptr); }, 0);
  view.SetModeDrawer(17, nullptr);
}

// Sets the mode, its current view and the content size together and resets the zoom, so that
// nothing of the previous case's framing carries over. Mode 0 is given the photograph's size; the
// other modes used here pass 0 x 0.
void ShowMode(MainView& view, int mode, int width, int height) {
  view.view_mode = mode;
  view.SetCurrentView(mode, -1);
  view.SetContentSize(width, height);
  view.SetZoom(0);
}

// Two viewpoints of one model, the glide between them from the display list.
struct GlideHost : marovane::ViewpointHost {
  int ViewpointCount() override { return static_cast<int>(list.size()); }
  bool CopyViewpoint(int index, marovane::ArcballTransform* out) override {
    // An index outside the list leaves the caller's transform untouched and reports false.
    if (index < 0 || index >= static_cast<int>(list.size())) return false;
    *out = list[index];
    return true;
  }
  float Speed() override { return 1; }
  void ApplyContent(const marovane::ArcballTransform&) override {}
  int ImageCount() override { return 2; }
  void SetCurrentImage(int) override {}
  std::vector<marovane::ArcballTransform> list;
};

void GlideBench(MainView& view) {
  marovane::SfmWorkspace workspace;
  workspace.AttachWindow(&view);
  view.sources.workspace = &workspace;
  view.BeginDraw();
  AddImages(workspace, view, 2, 640, 480);
  view.EndDraw();
  FillModel(*workspace.CurrentModel(), 2, 50000, 0);
  ShowMode(view, 4, 0, 0);
  GlideHost host;
  marovane::ArcballTransform a, b;
  {
    // Locked just for the copy; the lock has to be gone again before the animation is played.
    std::lock_guard<platform::RecursiveMutex> lock(view.view_mutex());
    // Both start from the current transform, so they differ only by the turn and the zoom given to
    // b below.
    a = b = view.current();
  }
  a.view_mode = b.view_mode = 4;
  a.primary_index = b.primary_index = 0;
  a.secondary_index = b.secondary_index = 0;
  a.duration_ms = b.duration_ms = 0;
  // A unit quaternion, as the squares of cosine and sine add up to 1; with the scalar part first
  // it is a turn of 1.2 radians about the y axis.
  double turn[4] = {std::cos(0.6), 0, std::sin(0.6), 0};
  b.SetQuaternion(turn);
  b.Zoom(1.5);
  host.list = {a, b};
  std::vector<double> fps;
  for (int run = 0; run < 3; ++run) {
    view.animation_mode = 19;
    // The rate comes from the difference of this counter: 92 frames in 2000 ms, less the 2 holds,
    // make 45 per second.
    int frames = view.frames_painted();
    auto start = std::chrono::steady_clock::now();
    marovane::play_animation(view, host);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The two holds are frames of their own.
    fps.push_back((view.frames_painted() - frames - 2) * 1000.0 / ms);
  }
  view.animation_mode = 0;
  std::sort(fps.begin(), fps.end());
  // The middle one of three runs. Here more is better, so the largest value takes the place of the
  // fastest time.
  std::printf("case=glide_50000_points fps=%.1f target_fps=45 max_fps=%.1f\n", fps[1], fps.back());
  // The view outlives this local workspace, so its pointer is cleared before the workspace is
  // emptied and destroyed.
  view.sources.workspace = nullptr;
  std::lock_guard<platform::RecursiveTimedMutex> lock(view.mutex());
  view.BeginDraw();
  workspace.Clear();
  view.EndDraw();
}

// An Image List of 200 cached thumbnails in 600 x 500, scrolled by one row
// and painted.
void ImageListScrollBench() {
  marovane::ThumbnailViewer list(
      [](marovane::ThumbnailViewer*) {
        auto window = std::make_unique<marovane::FakeImageListWindow>();
        window->surface = marovane::CreateEglPbufferSurface(600, 500);
        window->shown = true;
        return window;
      },
      true);
  if (!list.window()) {
    std::fprintf(stderr, "ERROR: no EGL pbuffer context for the Image List\n");
    return;
  }
  // Makes a picture from the path alone, without reading a file. The shade follows the length of
  // the path: 22 characters for photo0 give 286, which wraps to 30 in a byte.
  list.SetLoader([](marovane::BasicImage& image, const std::string& path) {
    image.SetPath(path);
    image.keepPixels = 0;
    image.BitmapRGBI::Allocate(64, 48, 24);
    std::fill(image.pixels.get(), image.pixels.get() + 64 * 48 * 3, static_cast<uint8_t>(path.size() * 13));
    image.PhotoINFO::SetSize(640, 480);
    marovane::MakeThumbnailTexture(image);
    return 1;
  });
  for (int i = 0; i < 200; ++i) list.AddFile("/bench/list/photo" + std::to_string(i) + ".jpg");
  list.OnSize();
  list.Scroll(marovane::kScrollLineDown);
  for (int i = 0; i < 4; ++i) list.Paint();
  bool down = false;
  Report("image_list_scroll_row", MedianMs([&] {
           // Down and up in turn keep the list between the same two positions, so it never reaches
           // its end however many frames are timed.
           down = !down;
           list.Scroll(down ? marovane::kScrollLineDown : marovane::kScrollLineUp);
           list.Paint();
         }),
         20);
  // Far fewer than the 200 files should be loaded for two neighbouring positions. Above 40 the
  // times include loading and no longer describe scrolling cached thumbnails.
  if (list.loads() > 40) std::fprintf(stderr, "WARNING: %d thumbnail loads\n", list.loads());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) CaseFilter = argv[1];
  // The final 0 keeps a value that is already in the environment. It stands before the first EGL
  // surface, as the driver reads the variable when it starts.
  setenv("LP_NUM_THREADS", "8", 0);
  MainView view;
  auto surface = marovane::CreateEglPbufferSurface(kWidth, kHeight);
  if (!surface || !view.AttachPaintSurface(surface.get())) {
    std::fprintf(stderr, "ERROR: no EGL pbuffer context\n");
    return 1;
  }
  view.ResizeCentred();
  view.view_mode = 17;
  view.SetCurrentView(17, -1);

  Measure("mode17_plain", [&] { view.paint_view(nullptr); }, 0);
  view.SetCaption("Schematic Surfaces 1");  // 20 characters
  Measure("mode17_caption", [&] { view.paint_view(nullptr); }, 3);

  view.SetCaption("");
  view.SetModeDrawer(17, &FiveHundredNamedQuads);
  int picked = 0;
  Measure("pick_500_quads", [&] {
    // Asks for the pick anew before every frame, over the whole window; picked holds the result of
    // the last one.
    view.SetPickRect(0, 0, kWidth, kHeight);
    view.paint_view(nullptr);
    picked = view.GetPickCount();
  }, 25);
  // The filter is asked again because picked stays 0 when the case was left out, which would print
  // a false warning.
  if (Wanted("pick_500_quads") && picked != 500) std::fprintf(stderr, "WARNING: %d of 500 quads picked\n", picked);

  std::vector<unsigned char> pixels(static_cast<size_t>(marovane::DibRowStride(kWidth)) * kHeight);
  view.SetModeDrawer(17, nullptr);
  view.paint_view(nullptr);
  view.BeginDraw();
  // Waits for the frame just painted, so that the first read is not charged with drawing it.
  glFinish();
  Measure("read_pixels", [&] { view.ReadPixels(GL_BACK, pixels.data(), 4); }, 8);
  view.EndDraw();

  marovane::InstallViewerHooks();
  marovane::HasGpuAdapter = 1;
  {
    marovane::SfmWorkspace workspace;
    workspace.AttachWindow(&view);
    view.sources.workspace = &workspace;
    workspace.viewOptions.highlightMode = 0;
    workspace.viewOptions.singleModelView = 1;
    // The context stays current from here to the EndDraw after the keypoints, since the texture
    // cases and AddImages work on textures directly.
    view.BeginDraw();

    // Textures of one photograph: the full texture of 3000 x 2000 and the
    // thumbnail of 4000 x 3000.
    marovane::BasicImage photo(&view, false, false);
    photo.SetPath("/bench/large.jpg");
    photo.BitmapRGBI::Allocate(3000, 2000, 24);
    // Writes all 18,000,000 bytes with a repeating pattern, so the memory is really in place
    // before the upload is timed.
    for (size_t i = 0; i < 3000u * 2000 * 3; ++i) photo.pixels[i] = static_cast<uint8_t>(i * 7);
    photo.PhotoINFO::SetSize(3000, 2000);
    Measure("full_texture_3000x2000", [&] {
             // Raised before each upload, so every run begins with pixels marked as changed;
             // glFinish then includes the work GL may have put off.
             photo.BitmapRGBI::pixelsChanged = 1;
             marovane::UploadTexture(photo);
             glFinish();
           },
           30);
    photo.BitmapRGBI::Allocate(4000, 3000, 24);
    for (size_t i = 0; i < 4000u * 3000 * 3; ++i) photo.pixels[i] = static_cast<uint8_t>(i * 5);
    Measure("thumbnail_4000x3000", [&] {
             marovane::MakeThumbnailTexture(photo);
             glFinish();
           },
           30);
    marovane::ReleaseImageTextures(photo);

    // Mode 0: a 4000 x 3000 photograph with 20,000 arrow keypoints.
    AddImages(workspace, view, 2, 4000, 3000);
    marovane::BasicImage& image = *workspace.images[0];
    // AddImages gave this image only 64 x 48 pixels; the case needs them at the full nominal size.
    image.BitmapRGBI::Allocate(4000, 3000, 24);
    for (size_t i = 0; i < 4000u * 3000 * 3; ++i) image.pixels[i] = static_cast<uint8_t>(i * 3);
    image.Resize(20000, 5, 128);
    for (int f = 0; f < 20000; ++f) {
      float* row = image.locations->rows[f];
      // A row holds x, y, an unused 0, the size and the angle. Keypoint 5000 lies at (1000, 2000)
      // with size 3 and an angle of 5 radians.
      row[0] = static_cast<float>((f * 37) % 4000), row[1] = static_cast<float>((f * 91) % 3000);
      row[2] = 0, row[3] = 1.0f + f % 7, row[4] = 0.001f * f;
    }
    view.EndDraw();
    view.show_features = 1;
    ShowMode(view, 0, 4000, 3000);
    Measure("mode0_photo_20000_arrows", [&] { view.paint_view(nullptr); }, 25);
    view.show_features = 0;
    Measure("ref_mode0_photo_only", [&] { view.paint_view(nullptr); }, 0);
    view.show_features = 1;
    if (Wanted("ref_raw_arrows_20000")) {
      // The arrows as mode 0 shows them: the photograph fitted to the window.
      const float fit = std::min(kWidth / 4000.0f, kHeight / 3000.0f);
      // Margins that centre the fitted photograph. Here fit is 0.256 in both directions and the
      // picture fills the window, so both come out at about 0.
      const float dx = (kWidth - 4000 * fit) / 2, dy = (kHeight - 3000 * fit) / 2;
      ClearRaw();
      // Turns (u, v), given in arrow lengths along and across the arrow, by the keypoint's angle,
      // scales it and moves it to the window: (0, 0) is the tail and (1, 0) the tip.
      auto at = [&](const float* row, float u, float v, int f) {
        const float scale = row[3] * marovane::FeatureScaleFactor.load();
        const float c = std::cos(row[4]) * scale, s = std::sin(row[4]) * scale;
        AddRawVertex(dx + fit * (row[0] + c * u - s * v), dy + fit * (row[1] + s * u + c * v), 0,
                     static_cast<uint8_t>(f), 30, 30);
      };
      for (int f = 0; f < 20000; ++f) at(image.locations->rows[f], 0, 0, f), at(image.locations->rows[f], 1, 0, f);
      CloseRawRun(GL_LINES);
      for (int f = 0; f < 20000; ++f) {
        // The arrow head: the tip and two corners at 0.85 of the length, 0.07 to either side.
        at(image.locations->rows[f], 1, 0, f);
        at(image.locations->rows[f], 0.85f, 0.07f, f);
        at(image.locations->rows[f], 0.85f, -0.07f, f);
      }
      CloseRawRun(GL_TRIANGLES);
      for (int f = 0; f < 20000; ++f) at(image.locations->rows[f], 0.95f, 0, f);
      CloseRawRun(GL_POINTS, 2);
      MeasureRaw(view, "ref_raw_arrows_20000");
      ClearRaw();
      ShowMode(view, 0, 4000, 3000);
    }

    // Mode 4: 500 cameras with 200,000 points; then 1,000,000 points.
    view.BeginDraw();
    // Also sets up the first two images again, so the large photograph of the mode 0 cases is gone
    // from here on.
    AddImages(workspace, view, 500, 640, 480);
    view.EndDraw();
    marovane::SfmModel& model = *workspace.CurrentModel();
    FillModel(model, 500, 200000, 0);
    ShowMode(view, 4, 0, 0);
    Measure("mode4_500_cameras_200000_points", [&] { view.paint_view(nullptr); }, 60);
    Measure("pick_mode4_200000_points", [&] {
             view.SetPickRect(kWidth / 2 - 20, kHeight / 2 - 20, 40, 40);
             view.paint_view(nullptr);
           },
           40);
    // The same cameras without points, to show how much of the case above is spent on them.
    FillModel(model, 500, 0, 0);
    Measure("ref_mode4_500_cameras_only", [&] { view.paint_view(nullptr); }, 0);
    FillModel(model, 2, 1000000, 0);
    Measure("mode4_1000000_points", [&] { view.paint_view(nullptr); }, 160);
    // Relies on the 1,000,000 points that FillModel has just put into the model, so it must stay
    // before the next change of it.
    if (Wanted("drag_step_while_drawing_1000000_points")) DragWhileDrawing(view);
    for (int n : {200000, 1000000, 2000000}) {
      const std::string name = "ref_raw_points_" + std::to_string(n);
      if (!Wanted(name.c_str())) continue;
      RawPoints(n);
      MeasureRaw(view, name.c_str());
      ClearRaw();
    }
    ShowMode(view, 4, 0, 0);

    // Mode 5: 2,000,000 dense points.
    FillModel(model, 2, 0, 2000000);
    ShowMode(view, 5, 0, 0);
    view.show_features = 0;
    Measure("mode5_2000000_dense_points", [&] { view.paint_view(nullptr); }, 300);

    // Mode 6: the match matrix of 300 images, every pair verified.
    {
      std::lock_guard<platform::RecursiveTimedMutex> lock(view.mutex());
      view.BeginDraw();
      // The list holds 500 images by now, so this adds none and only renews the first 300.
      AddImages(workspace, view, 300, 640, 480);
      view.EndDraw();
    }
    workspace.params.pairInlierMin = 20;
    if (workspace.pairMatrix.size() < 300) workspace.pairMatrix.Grow(300, nullptr);
    std::vector<std::unique_ptr<marovane::ImagePair>> pairs;
    // Pair records of the matrix belong to the workspace; the bench keeps
    // its own and takes them back out before the workspace goes.
    for (int i = 0; i < 300 && i < workspace.pairMatrix.size(); ++i) {
      // Only cells with i < j are filled, 44,850 pairs for 300 images. Occupied cells are skipped,
      // so the clean-up below touches nothing but the bench's own records.
      for (int j = i + 1; j < 300 && j < workspace.pairMatrix.size(); ++j) {
        if (*workspace.pairMatrix.Cell(i, j)) continue;
        pairs.push_back(std::make_unique<marovane::ImagePair>(workspace.images[i], workspace.images[j]));
        // Gives 20 to 419 inliers, never below the pairInlierMin set above; the pair (0, 1) gets
        // 37.
        pairs.back()->geometry.fInliers = 20 + (i * 31 + j * 17) % 400;
        pairs.back()->geometry.hInliers = 100;
        *workspace.pairMatrix.Cell(i, j) = pairs.back().get();
      }
    }
    ShowMode(view, 6, 0, 0);
    Measure("mode6_300_images", [&] { view.paint_view(nullptr); }, 35);
    if (Wanted("ref_raw_matrix_300")) {
      // Its cells and the 600 thumbnails, at the size mode 6 gives them.
      ClearRaw();
      // The window's height is shared by 300 cells and one thumbnail, about 2.55 pixels each; x0 =
      // 128 centres the square.
      const float e = kHeight / 301.0f, x0 = (kWidth - kHeight) / 2.0f;
      for (int j = 0; j < 300; ++j) {
        for (int k = 0; k < 300; ++k) {
          if (j == k) continue;
          const float x = x0 + j * e, y = k * e;
          const uint8_t c = static_cast<uint8_t>(j * 31 + k * 17);
          AddRawVertex(x, y, 0, c, 50, 50);
          AddRawVertex(x, y + e, 0, c, 50, 50);
          AddRawVertex(x + e, y + e, 0, c, 50, 50);
          AddRawVertex(x + e, y, 0, c, 50, 50);
        }
      }
      CloseRawRun(GL_QUADS);
      for (int i = 0; i < 300; ++i) {
        for (int copy = 0; copy < 2; ++copy) {
          // Each image appears twice: the first copy in the row below the matrix at column i, the
          // second in the column to its right at row i.
          AddRawTexturedQuad(workspace.images[i]->thumbnailTexture, x0 + (copy ? 300 : i) * e, (copy ? i : 300) * e,
                             e, e);
        }
      }
      MeasureRaw(view, "ref_raw_matrix_300");
      ClearRaw();
      ShowMode(view, 6, 0, 0);
    }
    for (auto& pair : pairs) {
      // AddImages set index to the position in the list, so this finds the same cell that was
      // filled above.
      const int i = pair->image1->index, j = pair->image2->index;
      *workspace.pairMatrix.Cell(i, j) = nullptr;
    }

    // Mode 1: 1,000 thumbnails.
    view.BeginDraw();
    AddImages(workspace, view, 1000, 640, 480);
    view.EndDraw();
    workspace.viewOptions.viewSwitch15 = 1;
    workspace.viewOptions.singleModelView = 0;
    ShowMode(view, 1, 0, 0);
    view.paint_view(nullptr);
    Measure("mode1_1000_thumbnails", [&] { view.paint_view(nullptr); }, 15);
    if (Wanted("ref_raw_thumbnails_1000")) {
      // The cells as mode 1 lays them out: 37 x 28 of 256 x 192, gap 5.
      ClearRaw();
      // The grid's extent without the last gap: 37 * 261 - 5 = 9652 and 28 * 197 - 5 = 5511. The
      // width is the tighter limit, with a fit of about 0.106.
      const float fit = std::min(kWidth / 9652.0f, kHeight / 5511.0f);
      for (int i = 0; i < 1000; ++i) {
        AddRawTexturedQuad(workspace.images[i]->thumbnailTexture, fit * (i % 37) * 261, fit * (i / 37) * 197,
                           fit * 256, fit * 192);
      }
      MeasureRaw(view, "ref_raw_thumbnails_1000");
      ClearRaw();
    }
    // The view lives on after this block, so it and its browser drop their hold on the workspace
    // before the images go.
    view.sources.workspace = nullptr;
    view.browser.ClearList();
    std::lock_guard<platform::RecursiveTimedMutex> lock(view.mutex());
    view.BeginDraw();
    workspace.Clear();
    view.EndDraw();
  }
  if (Wanted("glide_50000_points")) GlideBench(view);
  if (Wanted("image_list_scroll_row")) ImageListScrollBench();
  // The cases below bring their own windows and surfaces, so the shared view is finished here and
  // releases its surface while that still exists.
  view.DetachPaintSurface();
  if (Wanted("view_command") || Wanted("menu_checks_refresh")) ViewCommandToItsFrame();
  if (Wanted("capture_")) CaptureCases();
  if (Wanted("command_dispatch_refresh_retitle")) BenchDispatcher();
  return 0;
}
