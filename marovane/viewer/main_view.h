// The main window's viewer: the paint window of eighteen view modes, drawn
// by one render thread of its own that sleeps on the redraw event and, per
// wake-up, paints the current mode once or runs the animation the animation
// mode names. The mode table is one row per view mode (image flip, draw
// function). The atomics are written by the GUI thread and read by the
// render thread without a lock; a frame shows what it read.
#pragma once

#include <array>
#include <atomic>
#include <thread>

#include "marovane/viewer/collection_browser.h"
#include "marovane/viewer/gl_paint_win.h"

namespace marovane {

class ModelAligner;
class SfmWorkspace;
class RepetitionManager;
class ViewpointHost;

constexpr int kViewModeCount = 18;

// The research components the VIP and repetition modes draw; owned by the
// main window.
struct ViewSources {
  ModelAligner* aligner = nullptr;
  RepetitionManager* repetition = nullptr;
  SfmWorkspace* workspace = nullptr;
  // The recorded viewpoints animation modes 19 and 20 play.
  ViewpointHost* viewpoints = nullptr;
};

// Points being picked: written by the GUI thread's selection handlers, read
// by the pick overlay.
struct PickPointList {
  static constexpr int kMax = 8;
  std::atomic<float> xy[kMax][2] = {};
  std::atomic<int> count{0};
};
extern PickPointList PickPoints;
// The match matrix's colouring (0, 1, 2), cycled with the keypoint style.
extern std::atomic<int> MatchMatrixVariant;

class MainView;
using ViewDrawFunction = void (*)(MainView& view);

struct ViewModeRow {
  bool image_flip;
  ViewDrawFunction draw;
};

class MainView : public GlPaintWin {
 public:
  MainView();
  // Stops and joins the render thread first.
  ~MainView() override;

  void StartRenderThread();
  // Stops the render loop and joins its thread; never from the render
  // thread itself.
  void StopRenderThread();
  bool render_thread_running() const { return render_thread_.joinable(); }
  // Render loops of this view started so far, and running now.
  int render_loops_started() const { return loops_started_; }
  int render_loops_running() const { return loops_running_; }

  void render_loop();
  // One frame of the current mode; with capture the frame is read back into
  // it (bottom-up BGR rows padded to 4 bytes) instead of being shown.
  void paint_view(unsigned char* capture);

  // Replaces the draw function of one mode (tests spy on the table).
  void SetModeDrawer(int mode, ViewDrawFunction draw);
  int frames_painted() const { return frames_; }

  std::atomic<int> view_mode{0};
  std::atomic<int> show_features{0};
  std::atomic<int> show_planes{0};
  std::atomic<int> animation_mode{0};
  std::atomic<int> animation_paused{0};
  std::atomic<int> caption_flag{1};
  // 0 off; points still to pick (at most 8); -2 or -4 selecting a rectangle.
  std::atomic<int> pick_state{0};
  // Mode 0 with Tab: undistort through the inverse model.
  std::atomic<int> undistort_invert{0};
  ViewSources sources;
  CollectionBrowser browser{this};

 private:
  // The job of an animation mode; false when the mode paints a frame.
  bool RunAnimation(int mode);
  void DrawPickOverlay();

  std::array<ViewModeRow, kViewModeCount> modes_;
  std::thread render_thread_;
  std::atomic<int> frames_{0};
  std::atomic<int> loops_started_{0};
  std::atomic<int> loops_running_{0};
};

}  // namespace marovane
