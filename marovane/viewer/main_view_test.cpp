// The main viewer's render thread and frame on an EGL pbuffer.
#include "marovane/viewer/main_view.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "marovane/features/base/view_settings.h"
#include "marovane/features/image/dib_conversion.h"
#include "marovane/egl/egl_hidden_surface.h"
#include "marovane/sfm/workspace/sfm_workspace.h"

namespace marovane {
namespace {

class MainViewTest : public ::testing::Test {
 protected:
  // The counter is static and so outlives each test, hence the reset here. Any request left
  // pending by attaching or resizing is cleared, so that the frame counts of the tests begin with
  // their own requests.
  void SetUp() override {
    spy_calls = 0;
    surface_ = CreateEglPbufferSurface(200, 100, [this] { view_.OnRedrawMessage(); });
    ASSERT_TRUE(surface_) << "no EGL pbuffer context";
    ASSERT_TRUE(view_.AttachPaintSurface(surface_.get()));
    view_.ResizeCentred();
    view_.ResetRedrawEvent();
    view_.view_mode = 17;
    view_.SetCurrentView(17, -1);
  }
  // The thread is stopped first because it paints on the surface that the next step takes away.
  void TearDown() override {
    view_.StopRenderThread();
    view_.DetachPaintSurface();
  }
  // Polls for at most 500 x 10 ms, about five seconds. True means at least that many frames, so a
  // test that wants an exact count has to check it separately.
  bool WaitForFrames(int frames) {
    for (int i = 0; i < 500 && view_.frames_painted() < frames; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return view_.frames_painted() >= frames;
  }
 public:
  // Static and public because a mode drawer is a plain function, which gets the view but not the
  // fixture.
  static int spy_calls;

 protected:
  // Declared before surface_ and therefore destroyed after it: the surface's redraw callback uses
  // view_.
  MainView view_;
  std::unique_ptr<GLSurface> surface_;
};
int MainViewTest::spy_calls = 0;

void Spy(MainView&) { ++MainViewTest::spy_calls; }

TEST_F(MainViewTest, TenRedrawRequestsGiveOneFrame) {
  // The thread isn't running yet, so all ten requests are pending together when it starts.
  for (int i = 0; i < 10; ++i) view_.PostRedraw();
  view_.StartRenderThread();
  ASSERT_TRUE(WaitForFrames(1));
  // WaitForFrames proves only one frame or more; this pause gives a surplus frame time to show up
  // before the exact check.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(view_.frames_painted(), 1);
  view_.PostRedraw();
  EXPECT_TRUE(WaitForFrames(2));
  view_.StopRenderThread();
  EXPECT_FALSE(view_.render_thread_running());
}

TEST_F(MainViewTest, AnimationModesOfNoFrameSwallowOneRequestEach) {
  view_.StartRenderThread();
  // In these modes a request is spent on setting animation_mode back to 0, and frames_painted
  // stays where it was. The loop below allows about a second for it.
  for (int mode : {4, 17, 19}) {
    view_.animation_mode = mode;
    view_.PostRedraw();
    for (int i = 0; i < 200 && view_.animation_mode != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(view_.animation_mode, 0) << mode;
  }
  EXPECT_EQ(view_.frames_painted(), 0);
  view_.PostRedraw();
  EXPECT_TRUE(WaitForFrames(1));
}

TEST_F(MainViewTest, LockedViewReplaysTheListWithoutDrawingAndAViewSwitchRecordsAgain) {
  view_.SetModeDrawer(17, &Spy);
  view_.use_display_list = 1;
  view_.record_display_list = 1;
  view_.paint_view(nullptr);
  EXPECT_EQ(spy_calls, 1);
  EXPECT_NE(view_.display_list, 0u);
  // Scaling changes only how the recorded list is shown, so the two paints that follow leave the
  // count at 1.
  view_.ScaleView(2);
  view_.paint_view(nullptr);
  view_.paint_view(nullptr);
  EXPECT_EQ(spy_calls, 1);
  // view_mode is still 17, so Spy remains the drawer; it's the switch of view that makes the next
  // paint record again.
  view_.SetCurrentView(5, -1);
  view_.paint_view(nullptr);
  EXPECT_EQ(spy_calls, 2);
  view_.use_display_list = 0;
  view_.paint_view(nullptr);
  EXPECT_EQ(spy_calls, 3);
}

// Quad i carries the name i at depth i x 0.1, from 0 to 29.9. They all cover the same square about
// the origin, so one small rectangle there hits all 300.
void ThreeHundredNamedQuads(MainView&) {
  for (int i = 0; i < 300; ++i) {
    glLoadName(i);
    glBegin(GL_QUADS);
    glVertex3f(-10, -10, i * 0.1f);
    glVertex3f(10, -10, i * 0.1f);
    glVertex3f(10, 10, i * 0.1f);
    glVertex3f(-10, 10, i * 0.1f);
    glEnd();
  }
}

TEST_F(MainViewTest, APickOverflowingTheBufferRunsAgainAndReturnsEveryName) {
  view_.SetModeDrawer(17, &ThreeHundredNamedQuads);
  view_.vision_flip = 0;
  view_.SetPickRect(90, 40, 20, 20);
  view_.paint_view(nullptr);
  ASSERT_EQ(view_.GetPickCount(), 300);
  std::vector<bool> seen(300, false);
  // at() throws on a name above 299. With exactly 300 hits, finding each name marked also shows
  // that none came twice.
  for (int i = 0; i < 300; ++i) seen.at(view_.pick_buffer()[i]) = true;
  for (int i = 0; i < 300; ++i) EXPECT_TRUE(seen[i]) << i;
  EXPECT_EQ(view_.pick_buffer()[0], 299u);  // the nearest
}

TEST_F(MainViewTest, SchematicModeShowsOnlyTheBackgroundAndTheCaption) {
  std::vector<unsigned char> frame(static_cast<size_t>(DibRowStride(200)) * 100);
  view_.paint_view(frame.data());
  for (unsigned char c : frame) ASSERT_EQ(c, 255);
  view_.dark_background = 1;
  view_.paint_view(frame.data());
  // Steps from pixel to pixel and tests the blue byte alone. A row of 200 pixels takes 600 bytes,
  // a multiple of four, so no padding bytes shift the step.
  for (size_t i = 0; i < frame.size(); i += 3) ASSERT_EQ(frame[i], 0);
  view_.dark_background = 0;
  view_.SetCaption("Schematic");
  view_.paint_view(frame.data());
  // Green text at the top centre: rows near the top (the last rows) hold it.
  int green = 0;
  for (int row = 60; row < 100; ++row) {
    for (int x = 40; x < 160; ++x) {
      const unsigned char* p = &frame[row * static_cast<size_t>(DibRowStride(200)) + x * 3];
      if (p[1] > p[0] + 60 && p[1] > p[2] + 60) ++green;
    }
  }
  EXPECT_GT(green, 20);
}

// Bottom-up BGR frame of the 200 x 100 view: is the pixel (x, y from the
// top) black?
bool BlackAt(const std::vector<unsigned char>& frame, int x, int y) {
  // Rows are stored from the bottom up: y = 0, the top, is row 99, the last in memory.
  const unsigned char* p = &frame[(99 - y) * static_cast<size_t>(DibRowStride(200)) + x * 3];
  return p[0] < 60 && p[1] < 60 && p[2] < 60;
}

TEST_F(MainViewTest, PickOverlayCrossesThePointBeingPlacedWithFiftyUnitArms) {
  std::vector<unsigned char> frame(static_cast<size_t>(DibRowStride(200)) * 100);
  view_.pick_state = 1;
  PickPoints.count = 0;
  PickPoints.xy[0][0] = 0;
  PickPoints.xy[0][1] = 0;
  view_.paint_view(frame.data());
  view_.pick_state = 0;
  // The point sits at the view centre (100, 50); its arms end 50 away.
  EXPECT_TRUE(BlackAt(frame, 100 - 40, 50) || BlackAt(frame, 100 - 40, 49));
  // A horizontal line at the centre of 100 rows falls between rows 49 and 50, so either may hold
  // it. Columns 60 and 140 lie within the arms, 40 and 160 beyond their ends.
  EXPECT_TRUE(BlackAt(frame, 100 + 40, 50) || BlackAt(frame, 100 + 40, 49));
  EXPECT_FALSE(BlackAt(frame, 100 - 60, 50) || BlackAt(frame, 100 - 60, 49));
  EXPECT_FALSE(BlackAt(frame, 100 + 60, 50) || BlackAt(frame, 100 + 60, 49));
  EXPECT_FALSE(BlackAt(frame, 20, 20));
  // Off again: nothing drawn.
  view_.paint_view(frame.data());
  EXPECT_FALSE(BlackAt(frame, 100 - 40, 50) || BlackAt(frame, 100 - 40, 49));
}

// The greenest pixel of the caption band: the caption's shade.
int CaptionGreen(MainView& view) {
  std::vector<unsigned char> frame(static_cast<size_t>(DibRowStride(200)) * 100);
  view.paint_view(frame.data());
  int green = 0;
  for (int row = 60; row < 100; ++row) {
    for (int x = 0; x < 200; ++x) {
      const unsigned char* p = &frame[row * static_cast<size_t>(DibRowStride(200)) + x * 3];
      // Fully covered pixels only: the anti-aliased edges blend with white.
      if (p[0] <= 27 && p[2] <= 27 && p[1] > green) green = p[1];
    }
  }
  return green;
}

TEST_F(MainViewTest, ACaptionChangesShadeWhenItsTextChanges) {
  // Shades are compared exactly below, so the test insists on a format without multisampling.
  ASSERT_EQ(MultisampleFormat, 0);
  view_.SetCaption("First");
  int first = CaptionGreen(view_);
  // Painting again with the same text keeps the shade.
  EXPECT_EQ(CaptionGreen(view_), first);
  view_.SetCaption("Second");
  int second = CaptionGreen(view_);
  EXPECT_NE(second, first);
  view_.SetCaption("Third");
  // The third text brings back the first shade: two shades alternate.
  EXPECT_EQ(CaptionGreen(view_), first);
  // Shades 0.75 and 0.65 of full green.
  EXPECT_NEAR(std::max(first, second), 191, 2);
  // 0.65 x 255 is 165.75, and 0.75 x 255 is 191.25. Taking min and max leaves open which shade
  // comes first.
  EXPECT_NEAR(std::min(first, second), 166, 2);
}

TEST_F(MainViewTest, ModelViewScaleIsTheLengthOfTheMatrixFirstRow) {
  InstallViewerHooks();
  ASSERT_TRUE(view_.BeginDraw());
  glLoadIdentity();
  // The first row becomes (3 cos 30, -3 sin 30, 0), about (2.598, -1.5, 0), of length 3. The first
  // element alone would give 2.598, which is why the test rotates.
  glScalef(3, 3, 3);
  glRotatef(30, 0, 0, 1);
  float scale = GetModelViewScale();
  view_.EndDraw();
  EXPECT_NEAR(scale, 3, 1e-5);
}

// The frame that lays out the thumbnails (after loading, at scale 1 with the
// old content size) already shows the fitted grid: 5 pixels of margin on
// either side, no cell cut off.
TEST_F(MainViewTest, ThumbnailGridIsFittedInTheFrameThatLaysItOut) {
  InstallViewerHooks();
  {
    SfmWorkspace workspace;
    workspace.AttachWindow(&view_);
    for (int i = 0; i < 2; ++i) {
      workspace.images[i]->SetPath(i == 0 ? "/nowhere/a.jpg" : "/nowhere/b.jpg");
      // The size is set by hand; 320 x 240 has the 4:3 shape of the 256 x 192 cells expected
      // below.
      workspace.images[i]->PhotoINFO::SetSize(320, 240);
    }
    view_.sources.workspace = &workspace;
    view_.view_mode = 1;
    view_.SetCurrentView(1, 1);
    view_.SetContentSize(0, 0);
    view_.ResetView(1);
    workspace.viewOptions.viewSwitch15 = 1;
    std::vector<unsigned char> frame(static_cast<size_t>(DibRowStride(200)) * 100);
    view_.paint_view(frame.data());
    // Two 256 x 192 cells and a gap of 5: 517 x 192, scaled by 190 / 517.
    auto dark_in_columns = [&](int from, int to) {
      for (int y = 0; y < 100; ++y) {
        for (int x = from; x <= to; ++x) {
          if (BlackAt(frame, x, y)) return true;
        }
      }
      return false;
    };
    // The fitted grid runs from column 5 to 195. Its height, 192 x 190 / 517 or about 71, fits the
    // 100 rows, so the width decides the scale. The ranges leave a few columns for rounding.
    EXPECT_FALSE(dark_in_columns(0, 2)) << "the left margin";
    EXPECT_TRUE(dark_in_columns(4, 8)) << "the first cell's left edge";
    EXPECT_TRUE(dark_in_columns(191, 195)) << "the last cell's right edge";
    EXPECT_FALSE(dark_in_columns(197, 199)) << "the right margin";
    // The workspace ends with this block while view_ lives on, so the view lets go of it first.
    view_.sources.workspace = nullptr;
    ScopedGLContext gl(&view_);
    workspace.Clear();
  }
}

}  // namespace
}  // namespace marovane
