/*
 * Paints the main window from a dedicated render thread. render_loop blocks in WaitRedraw, offers
 * the animation mode to RunAnimation and, where that declines, calls paint_view, which looks up
 * the view mode in the view's own table and runs that row's draw function between BeginDraw and
 * EndDraw. The draw functions keep no state: they fetch the workspace, aligner or analyzer from
 * the view's sources at draw time and skip what depends on a missing one. The loop has to be
 * stopped and joined before the view's members are destroyed.
 */
#include "marovane/viewer/main_view.h"

#include <GL/gl.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "marovane/egl/egl_hidden_surface.h"
#include "marovane/features/base/scratch_buffer.h"
#include "marovane/rep/repetition_analyzer.h"
#include "marovane/sfm/workspace/sfm_workspace.h"
#include "marovane/viewer/gcp_drawing.h"
#include "marovane/viewer/image_drawing.h"
#include "marovane/viewer/model_drawing.h"
#include "marovane/viewer/pair_drawing.h"
#include "marovane/viewer/research_drawing.h"
#include "marovane/viewer/viewpoint_playback.h"
#include "marovane/vip/image_3d.h"
#include "marovane/vip/model_aligner.h"

namespace marovane {

PickPointList PickPoints;
std::atomic<int> MatchMatrixVariant{0};

namespace {

constexpr int kAnimationLoadFile = 4;
constexpr int kAnimationVIPDetection = 7;
constexpr int kAnimationModelMatching = 10;
constexpr int kAnimationRepetition = 15;
constexpr int kAnimationSchematic = 17;
constexpr int kAnimationPlayOnce = 19;
constexpr int kAnimationPlayLoop = 20;

// Modes whose content comes with the image, pair, model and browser drawing
// show the background, the caption and the overlays until then.
void DrawNothing(MainView&) {}

// With Tab held and a distortion available, the undistorted image replaces the normal drawing and
// the function returns early, so keypoints and control points are not laid over it. If
// GetCurrentDistortion fails, Tab has no effect and the plain image is drawn.
void DrawSingleImageMode(MainView& view) {
  SfmWorkspace* workspace = view.sources.workspace;
  if (!workspace) return;
  BasicImage* image = workspace->Image(workspace->currentImage);
  if (!image) return;
  double k[2];
  if (HeldKeys.tab && workspace->GetCurrentDistortion(k)) {
    glPushMatrix();
    DrawUndistorted(*image, k, view.undistort_invert != 0);
    glPopMatrix();
    workspace->UpdateTextureCache();
    return;
  }
  glPushMatrix();
  DrawImage(*image);
  glPopMatrix();
  if (view.show_features) {
    glPushMatrix();
    DrawFeatures(*image);
    glPopMatrix();
  }
  float cursor[2];
  view.GetCursorWorldXY(cursor);
  // DrawImageGcps takes the switch through an int pointer, so it works on a local copy that is
  // stored back after the call, whatever the call returned.
  int edit = workspace->viewOptions.viewSwitch13;
  if (DrawImageGcps(*workspace, &edit, cursor)) workspace->viewOptions.viewSwitch14 = 1;
  workspace->viewOptions.viewSwitch13 = edit;
  workspace->UpdateTextureCache();
}

void DrawThumbnailMode(MainView& view) {
  SfmWorkspace* workspace = view.sources.workspace;
  CollectionBrowser& browser = view.browser;
  if (workspace && workspace->viewOptions.viewSwitch15) {
    // The request is cleared before the list is built, so one raised in the meantime survives to
    // the next frame. In a grid mode other than 0 or 1 it is used up without rebuilding the list.
    workspace->viewOptions.viewSwitch15 = 0;
    if (browser.grid_mode() == 0 || browser.grid_mode() == 1) {
      std::vector<BasicImage*> list;
      workspace->ListDisplayImages(list);
      browser.ShowImages(list, 1);
      int w, h;
      browser.ContentSize(&w, &h);
      view.SetContentSize(w, h);
      view.SetZoom(0);
      // The frame's transform was applied with the old size and scale: this
      // frame already draws the fitted grid, not a cut-off one.
      glLoadIdentity();
      // Repeats the sequence paint_view relies on (view transform, flip, centring) from a fresh
      // identity matrix. The flip needs no test here because this mode's table row has it switched
      // on.
      view.ApplyViewTransform();
      view.ApplyImageFlip();
      view.CentreContent();
    }
  }
  glPushMatrix();
  browser.DrawGrid();
  glPopMatrix();
}

void DrawBrowserMessage(MainView& view) {
  int w, h;
  {
    // Width and height are copied under one lock so that they belong together; the lock is
    // released before the drawing starts.
    std::lock_guard<platform::RecursiveMutex> lock(view.view_mutex());
    w = view.current().content_width;
    h = view.current().content_height;
  }
  view.browser.DrawMessageAt(w, h);
}

void DrawRecognition3DMode(MainView& view) {
  glPushMatrix();
  // Draw3D receives pointers to local copies, so anything it writes through them does not reach
  // the view.
  int state = view.redraw_state();
  int vips = view.show_features;
  view.browser.Draw3D(&state, &vips);
  glPopMatrix();
}

void DrawRecognitionMode(MainView& view) {
  glPushMatrix();
  view.browser.Draw2D(view.show_features != 0);
  DrawBrowserMessage(view);
  glPopMatrix();
}

void DrawPhotoSelectMode(MainView& view) {
  glPushMatrix();
  view.browser.DrawPhoto(view.show_features != 0);
  DrawBrowserMessage(view);
  glPopMatrix();
}

void DrawPairMode(MainView& view) {
  SfmWorkspace* workspace = view.sources.workspace;
  if (!workspace) return;
  glPushMatrix();
  if (workspace->viewOptions.viewSwitch4) {
    DrawPairMatches(*workspace);
  } else {
    DrawPairInliers(*workspace);
  }
  glPopMatrix();
  workspace->UpdateTextureCache();
}

void DrawTwoViewMode(MainView& view) {
  SfmWorkspace* workspace = view.sources.workspace;
  if (!workspace) return;
  glPushMatrix();
  // Model coordinates are enlarged a hundredfold, so a point at 1.5 is drawn at 150. The scale
  // sits inside the pushed matrix and ends with this drawing.
  glScalef(100, 100, 100);
  DrawPairModel(*workspace, &view);
  glPopMatrix();
  workspace->UpdateTextureCache();
}

void DrawMatchInfoMode(MainView& view) {
  SfmWorkspace* workspace = view.sources.workspace;
  if (!workspace) return;
  if (HeldKeys.tab) {
    DrawGpsPositions(*workspace);
  } else {
    DrawMatchMatrix(*workspace, MatchMatrixVariant, view.width(), view.height());
  }
}

void DrawSparseMode(MainView& view) {
  SfmWorkspace* workspace = view.sources.workspace;
  if (!workspace) return;
  glPushMatrix();
  glScalef(100, 100, 100);
  DrawSparse(*workspace, &view);
  glPopMatrix();
  workspace->UpdateTextureCache();
}

void DrawDenseMode(MainView& view) {
  SfmWorkspace* workspace = view.sources.workspace;
  if (!workspace) return;
  glPushMatrix();
  glScalef(100, 100, 100);
  DrawDense(*workspace, view.show_features != 0, &view);
  glPopMatrix();
  workspace->UpdateTextureCache();
}

VIPModel* CurrentVIPModel(MainView& view) {
  ModelAligner* aligner = view.sources.aligner;
  // The mask keeps the index at 0 or 1 for any stored value: 2 gives 0, 3 gives 1 and -1 gives 1.
  // Without an aligner the result is null, which the callers test for.
  return aligner ? &aligner->models[aligner->current_model & 1] : nullptr;
}

RepetitionAnalyzer* CurrentAnalyzer(MainView& view) {
  return view.sources.repetition ? view.sources.repetition->current() : nullptr;
}

void DrawVIPModelMode(MainView& view) {
  if (VIPModel* model = CurrentVIPModel(view)) {
    DrawVIPModel(*model, view.show_features != 0, view.show_planes != 0, view.sources.aligner->vip_selection);
  }
}

void DrawVIPTextureMode(MainView& view) {
  if (VIPModel* model = CurrentVIPModel(view)) DrawVIPModelTexture(*model, view.show_features != 0);
}

// The facade images (the rectified plane groups) of the current VIP item in
// rows, at their natural size.
void DrawFacadeMode(MainView& view) {
  VIPModel* model = CurrentVIPModel(view);
  if (!model || model->current_image < 0 || model->current_image >= static_cast<int>(model->images.size())) return;
  Image3D* item = model->images[model->current_image];
  if (!item) return;
  glPushMatrix();
  FacadeLayout(item->groupImages, 1).Draw(false);
  glPopMatrix();
}

void DrawModelMatchMode(MainView& view) {
  if (view.sources.aligner) DrawAlignedModels(*view.sources.aligner);
}

void DrawPatchMatchMode(MainView& view) {
  ModelAligner* aligner = view.sources.aligner;
  if (!aligner) return;
  // A negative selection means that no single match is chosen, and the whole grid is shown; index
  // 0 is already a valid choice.
  if (aligner->match_selection < 0) {
    DrawPatchMatchGrid(aligner->patch_matches, view.width(), view.height(), false);
  } else {
    DrawPatchMatch(aligner->patch_matches, aligner->match_selection);
  }
}

void DrawRepetitionMode(MainView& view) {
  glPushMatrix();
  if (RepetitionAnalyzer* analyzer = CurrentAnalyzer(view)) DrawRepetition(*analyzer, view.show_features != 0);
  DrawBrowserMessage(view);
  glPopMatrix();
}

void DrawRepetition3DMode(MainView& view) {
  glPushMatrix();
  if (RepetitionAnalyzer* analyzer = CurrentAnalyzer(view)) DrawRepetition3D(*analyzer, view.show_features != 0);
  glPopMatrix();
}

// One row per view mode: whether the image flip applies, and what it draws.
constexpr ViewModeRow kViewModes[kViewModeCount] = {
    {true, &DrawSingleImageMode},   // 0 single image
    {true, &DrawThumbnailMode},     // 1 thumbnails
    {true, &DrawPairMode},          // 2 image pair
    {true, &DrawTwoViewMode},       // 3 two-view reconstruction
    {true, &DrawSparseMode},        // 4 sparse reconstruction
    {true, &DrawDenseMode},         // 5 dense reconstruction
    {true, &DrawMatchInfoMode},     // 6 match info
    {false, &DrawVIPModelMode},     // 7 VIP 3-D model
    {true, &DrawVIPTextureMode},    // 8 VIP model texture
    {true, &DrawFacadeMode},        // 9 VIP model facades
    {false, &DrawModelMatchMode},   // 10 VIP model match
    {false, &DrawPatchMatchMode},   // 11 patch matches
    {false, &DrawRecognition3DMode},  // 12 recognition, 3-D
    {true, &DrawRecognitionMode},     // 13 recognition, flat
    {true, &DrawPhotoSelectMode},     // 14 photo select
    {true, &DrawRepetitionMode},    // 15 repetition analysis
    {true, &DrawRepetition3DMode},  // 16 repetition reconstruction
    {true, &DrawNothing},           // 17 schematic surfaces
};

}  // namespace

// The constant table is copied into the view, so SetModeDrawer changes this view's rows and leaves
// other views alone.
MainView::MainView() : GlPaintWin(kViewModeCount) {
  for (int i = 0; i < kViewModeCount; ++i) modes_[i] = kViewModes[i];
}

// The join comes before any member is destroyed, since the render thread uses the mode table and
// the browser. Destroying a std::thread that is still joinable would also terminate the program.
MainView::~MainView() { StopRenderThread(); }

void MainView::StartRenderThread() {
  // A thread whose loop has ended stays joinable until it is joined, so a restart needs
  // StopRenderThread first.
  if (render_thread_.joinable()) return;
  ++loops_started_;
  // Counted before the thread exists, so a caller sees the loop as running as soon as this method
  // returns, and the thread's own decrement cannot come first.
  ++loops_running_;
  render_thread_ = std::thread([this] {
    render_loop();
    // These two calls are made on the render thread itself, after its last frame. The running
    // count drops after them, so a count of zero means they are done.
    GetThreadScratchBuffer(nullptr, 0);
    ReleaseEglThread();
    --loops_running_;
  });
}

void MainView::StopRenderThread() {
  if (!render_thread_.joinable()) return;
  // Has to precede the join: the loop may be asleep in WaitRedraw, and the join would then wait
  // for a thread nobody wakes.
  StopRenderLoop();
  render_thread_.join();
}

void MainView::SetModeDrawer(int mode, ViewDrawFunction draw) {
  // An out-of-range mode is ignored. Null becomes DrawNothing, so paint_view can call the entry
  // without a test, and the row's flip setting is kept.
  if (mode >= 0 && mode < kViewModeCount) modes_[mode].draw = draw ? draw : &DrawNothing;
}

// True means the wake-up is used up and render_loop paints no frame for it; this also holds for
// modes 4 and 17, which do nothing here, and when the needed source is missing. Mode 0 and
// unlisted values return false.
bool MainView::RunAnimation(int mode) {
  ModelAligner* aligner = sources.aligner;
  switch (mode) {
    case kAnimationLoadFile:
    case kAnimationSchematic:
      return true;
    case kAnimationVIPDetection:
      if (VIPModel* model = CurrentVIPModel(*this)) {
        const int vip = aligner ? aligner->vip_selection : -1;
        if (vip < 0) {
          AnimateVIPDetection(*model, this, &animation_paused, caption_flag != 0);
        } else {
          AnimateVIPImageDetection(*model, vip, this, &animation_paused, caption_flag != 0);
        }
      }
      return true;
    case kAnimationModelMatching:
      if (aligner) AnimateModelMatching(*aligner, this, &animation_paused, caption_flag != 0);
      return true;
    case kAnimationRepetition:
      if (sources.repetition) {
        // The replayed analyzer outlives a photo switch while it is drawn.
        RepetitionManager::AnalyzerUse use(*sources.repetition, false);
        // The use object is declared before the pointer is read and ends after the replay returns,
        // so it spans the whole replay.
        if (RepetitionAnalyzer* analyzer = CurrentAnalyzer(*this)) {
          AnimateRepetitionDetection(*analyzer, this, &animation_paused, &animation_mode);
        }
      }
      return true;
    case kAnimationPlayOnce:
    case kAnimationPlayLoop:
      if (sources.viewpoints) play_animation(*this, *sources.viewpoints);
      // Requests made during playback are dropped; a stop is kept.
      ResetRedrawEvent();
      // The reset above may also have cleared the wake-up that came with a stop. Signalling again
      // lets WaitRedraw return, so that StopRenderThread is not left waiting in its join.
      if (redraw_state() == -1) SignalRedraw();
      return true;
    default:
      return false;
  }
}

void MainView::render_loop() {
  while (WaitRedraw()) {
    if (RunAnimation(animation_mode)) {
      // Cleared so that the next wake-up does not replay the same animation.
      animation_mode = 0;
      continue;
    }
    // A view without a window skips the exposure test and is painted as long as it has a width. A
    // skipped frame leaves the animation mode untouched.
    if (width() == 0 || (window() && !window()->IsExposed())) {
      // Minimised, not laid out or not on screen: retry at the next request
      // (the window's expose makes one).
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    animation_mode = 0;
    paint_view(nullptr);
  }
}

void MainView::paint_view(unsigned char* capture) {
  const int mode = view_mode < 0 || view_mode >= kViewModeCount ? 0 : view_mode.load();
  bool overflowed;
  // A picking pass draws the scene without showing it. If the pick overflowed, another pick is
  // requested and the scene is drawn again; otherwise the loop ends and the call counts as one
  // frame. An ordinary pass returns from inside the loop.
  do {
    // A failed BeginDraw leaves without EndDraw, and the frame is not counted.
    if (!BeginDraw()) return;
    bool picking = picking_requested();
    // The stored list is replayed when nothing is being recorded, a list exists and its use is
    // enabled: with record 0, list 3 and use 1, glCallList(3) runs. Replay bypasses the flip, the
    // centring, the mode's draw function and the pick overlay.
    if (!(record_display_list == 0 && display_list != 0 && use_display_list)) {
      if (modes_[mode].image_flip) ApplyImageFlip();
      CentreContent();
      modes_[mode].draw(*this);
      if (pick_state != 0) DrawPickOverlay();
    } else {
      glCallList(display_list);
    }
    glFlush();
    glFinish();
    if (picking) {
      if (capture) ReadPixels(GL_BACK, capture, 4);
      EndDraw();
      overflowed = pick_overflowed();
      if (overflowed) RequestPickAgain();
      continue;
    }
    // The capture reads the back buffer and does not swap, so the window keeps showing its
    // previous frame. With neither capture nor window the frame is drawn and counted but goes
    // nowhere.
    if (capture) {
      ReadPixels(GL_BACK, capture, 4);
    } else if (window()) {
      window()->SwapBuffers();
    }
    EndDraw();
    ++frames_;
    return;
  } while (overflowed);
  ++frames_;
}

void MainView::DrawPickOverlay() {
  // State and count are read once, so the branches below agree with each other even if the GUI
  // thread changes them during the drawing.
  int state = pick_state;
  int count = PickPoints.count;
  auto point = [](int i, int axis) { return PickPoints.xy[i][axis].load(); };
  glColor3f(0, 0, 0);
  glPushMatrix();
  if (state > 0) {
    glTranslatef(0, 0, -40);
    // The point being placed follows the picked ones.
    float arm = HeldKeys.tab ? 5000.0f : 50.0f;
    // The slot after the picked points holds the one being placed: with 3 picked it is index 3.
    // With all 8 picked the index stays at 7, the last slot.
    int at = count < PickPointList::kMax ? count : PickPointList::kMax - 1;
    float x = point(at, 0), y = point(at, 1);
    glBegin(GL_LINES);
    // An odd count means a pair is half finished, so a line joins the pending point to the last
    // picked one: with count 3, point 3 to point 2.
    if (count % 2 == 1) {
      glVertex2f(x, y);
      glVertex2f(point(count - 1, 0), point(count - 1, 1));
    }
    glVertex2f(x - arm, y);
    glVertex2f(x + arm, y);
    glVertex2f(x, y - arm);
    glVertex2f(x, y + arm);
    glEnd();
  } else if (count == 1) {
    // The rectangle's points are in window pixels, so the view transform is replaced by one with
    // the origin at the centre and y upwards. In an 800 x 600 window, (0, 0) lands at (-400, 300)
    // and (800, 600) at (400, -300). The matrix pop at the end restores the view transform.
    glLoadIdentity();
    glScalef(1, -1, 1);
    glTranslatef(-width() / 2.0f, -height() / 2.0f, -40);
  }
  if (count % 2 == 1) {
    // Points 0 and 1 are opposite corners; the other two mix their coordinates, so the corners may
    // be picked in any order.
    float x0 = point(0, 0), y0 = point(0, 1), x1 = point(1, 0), y1 = point(1, 1);
    glBegin(GL_LINE_LOOP);
    glVertex2f(x0, y0);
    glVertex2f(x0, y1);
    glVertex2f(x1, y1);
    glVertex2f(x1, y0);
    glEnd();
  }
  glPopMatrix();
}

}  // namespace marovane
