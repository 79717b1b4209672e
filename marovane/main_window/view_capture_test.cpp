// Screen capture on an EGL paint window: flat coloured blocks, cut to their
// region, saved, copied and rendered again in tiles at twice the
// resolution.
#include "marovane/main_window/view_capture.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "marovane/features/image/bitmap_rgbi.h"
#include "marovane/features/image/dib_conversion.h"
#include "marovane/features/testing/test_files.h"
#include "marovane/main_window/file_commands.h"
#include "marovane/testing/one_main_window.h"
#include "marovane/testing/test_window_system.h"

namespace marovane {
namespace {

// A file-level flag, because DrawBlocks is registered as a drawer that takes only the view and has
// no other way to learn what a test wants. SetUp clears it, so one test's block does not reach the
// next.
bool with_extra_block = false;

// Emits four corners in order round the rectangle, as GL_QUADS expects, so it has to be called
// between glBegin and glEnd.
void Rect(float x0, float y0, float x1, float y1) {
  glVertex2f(x0, y0);
  glVertex2f(x1, y0);
  glVertex2f(x1, y1);
  glVertex2f(x0, y1);
}

// Blocks in view coordinates of the 120 x 80 pbuffer: x -40 .. 40 and
// y -20 .. 30, so 80 x 50 pixels with colour.
void DrawBlocks(MainView&) {
  glBegin(GL_QUADS);
  glColor3ub(220, 30, 30);
  Rect(-40, -20, -10, 20);
  glColor3ub(30, 200, 60);
  Rect(-10, -20, 20, 10);
  glColor3ub(40, 50, 210);
  Rect(20, 0, 40, 30);
  if (with_extra_block) {
    glColor3ub(0, 0, 0);
    Rect(-55, -35, -50, -30);
  }
  glEnd();
}

// Answers the save dialog without a user: a test sets path before the command, and title keeps
// what the command asked for.
struct SaveTo : FileDialogProvider {
  bool ChooseOpen(const OpenDialogRequest&, std::vector<std::string>*) override { return false; }
  int ChooseSave(const SaveDialogRequest& request, std::string* chosen) override {
    title = request.title;
    *chosen = path;
    return 1;
  }
  std::string path, title;
};

class ViewCaptureTest : public OneMainWindowTest {
 protected:
  void SetUp() override {
    OneMainWindowTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this test
    // the lines below would go on with a window that may not exist.
    if (HasFatalFailure()) return;
    frame_->file_dialogs = &dialogs_;
    // The tests change the drawer and with_extra_block without a lock, so no render thread may be
    // drawing meanwhile.
    window_->StopRenderThread();
    window_->SetModeDrawer(0, &DrawBlocks);
    window_->view_mode = 0;
    with_extra_block = false;
    HeldKeys.ctrl = false;
    HeldKeys.shift = false;
  }
  void TearDown() override {
    // HeldKeys outlives the fixture. A fatal assertion can leave a test while Shift is still set,
    // so the keys are released here too.
    HeldKeys.ctrl = false;
    HeldKeys.shift = false;
    OneMainWindowTest::TearDown();
  }

  // The plain capture as a top-down RGB picture.
  void CapturePicture(BitmapRGBI& picture) {
    BitmapRGBI rows;
    // A failure here returns from this helper only; the caller goes on with picture as it was
    // passed in.
    ASSERT_TRUE(capture_view(*window_, rows));
    BitmapFromDib(picture, rows.pixels, rows.width, rows.height);
  }

  SaveTo dialogs_;
  TestFolder folder_;
};

// Expects tightly packed three-byte pixels, so it suits converted pictures but not the padded rows
// of capture_view. In a picture 82 wide, pixel (15, 30) starts at byte (30 * 82 + 15) * 3 = 7425.
std::vector<uint8_t> Pixel(const BitmapRGBI& b, int x, int y) {
  const uint8_t* p = b.pixels + (static_cast<size_t>(y) * b.width + x) * 3;
  return {p[0], p[1], p[2]};
}

TEST_F(ViewCaptureTest, ThePlainCaptureIsTheNonWhiteRegionWithItsMargin) {
  BitmapRGBI picture;
  CapturePicture(picture);
  // The blocks cover 80 x 50 pixels and the capture adds one white pixel on each side, hence 82 x
  // 52.
  ASSERT_EQ(picture.width, 82);
  ASSERT_EQ(picture.height, 52);
  // Mode 0 shows image rows downwards: the blue block at the bottom right,
  // white above it; top-left is the white margin.
  EXPECT_EQ(Pixel(picture, 0, 0), (std::vector<uint8_t>{255, 255, 255}));
  // Picture x is view x + 41 and picture y is view y + 21, margin included. So (15, 30) is view
  // (-26, 9), inside the red block.
  EXPECT_EQ(Pixel(picture, 15, 30), (std::vector<uint8_t>{220, 30, 30}));
  EXPECT_EQ(Pixel(picture, 45, 15), (std::vector<uint8_t>{30, 200, 60}));
  EXPECT_EQ(Pixel(picture, 70, 45), (std::vector<uint8_t>{40, 50, 210}));
  EXPECT_EQ(Pixel(picture, 70, 5), (std::vector<uint8_t>{255, 255, 255}));
  EXPECT_EQ(window_->capture_region.width, 82);
  EXPECT_EQ(window_->capture_region.window_width, 120);

  // Ctrl keeps the last region although the picture grew.
  with_extra_block = true;
  window_->capture_reuse = 1;
  CapturePicture(picture);
  EXPECT_EQ(picture.width, 82);
  window_->capture_reuse = 0;
  CapturePicture(picture);
  // The black block moves the left edge from -40 to -55: 95 pixels of content and 2 of margin.
  EXPECT_EQ(picture.width, 97);

  // Nothing drawn: nothing to capture.
  window_->SetModeDrawer(0, [](MainView&) {});
  BitmapRGBI none;
  EXPECT_FALSE(capture_view(*window_, none));
}

TEST_F(ViewCaptureTest, TheZoomedCaptureIsThePlainPictureAtTwiceItsResolution) {
  BitmapRGBI plain, zoomed;
  CapturePicture(plain);
  ASSERT_TRUE(capture_view_zoomed(*window_, zoomed, 2));
  ASSERT_EQ(zoomed.width, 2 * plain.width);
  ASSERT_EQ(zoomed.height, 2 * plain.height);
  int compared = 0;
  // The border pixels are left out so that the 3 x 3 neighbourhood stays inside the picture.
  for (int y = 1; y + 1 < plain.height; ++y) {
    for (int x = 1; x + 1 < plain.width; ++x) {
      // Away from block edges: the 3 x 3 neighbourhood is of one colour.
      bool flat = true;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) flat &= Pixel(plain, x + dx, y + dy) == Pixel(plain, x, y);
      }
      if (!flat) continue;
      for (int k = 0; k < 3; ++k) {
        int sum = 0;
        for (int dy = 0; dy < 2; ++dy) {
          for (int dx = 0; dx < 2; ++dx) sum += Pixel(zoomed, 2 * x + dx, 2 * y + dy)[k];
        }
        // Adding 2 before dividing rounds the mean of the four zoomed samples to the nearest
        // value: four times 220 gives 882 / 4 = 220.
        ASSERT_EQ((sum + 2) / 4, Pixel(plain, x, y)[k]) << x << "," << y;
      }
      ++compared;
    }
  }
  // Keeps the loop from passing by skipping nearly everything; 80 x 50 = 4000 inner pixels are
  // candidates.
  EXPECT_GT(compared, 2500);
  // The view is back as it was.
  BitmapRGBI again;
  window_->capture_reuse = 0;
  CapturePicture(again);
  EXPECT_EQ(again.width, plain.width);
  EXPECT_EQ(Pixel(again, 15, 30), Pixel(plain, 15, 30));
}

TEST_F(ViewCaptureTest, SaveAndCopyCurrentViewGiveTheCapturedPicture) {
  BitmapRGBI plain;
  CapturePicture(plain);

  dialogs_.path = folder_ / "view.ppm";
  run_capture_command(*window_, kCommandSaveCurrentView);
  EXPECT_EQ(dialogs_.title, "Save Image to");
  BitmapRGBI saved;
  ASSERT_EQ(saved.ReadPPM(dialogs_.path.c_str(), 24), 1);
  ASSERT_EQ(saved.width, plain.width);
  ASSERT_EQ(saved.height, plain.height);
  // PPM stores the pixels without loss, so the file must match byte for byte.
  EXPECT_EQ(std::vector<uint8_t>(saved.pixels.get(), saved.pixels + plain.width * plain.height * 3),
            std::vector<uint8_t>(plain.pixels.get(), plain.pixels + plain.width * plain.height * 3));

  // Shift with capture zoom 2.
  HeldKeys.shift = true;
  window_->capture_zoom = 2;
  dialogs_.path = folder_ / "zoomed.ppm";
  run_capture_command(*window_, kCommandSaveCurrentView);
  ASSERT_EQ(saved.ReadPPM(dialogs_.path.c_str(), 24), 1);
  EXPECT_EQ(saved.width, 2 * plain.width);
  // At zoom 2, plain pixel (15, 30) becomes the 2 x 2 block starting at (30, 60), well inside the
  // red area.
  EXPECT_EQ(Pixel(saved, 30, 60), Pixel(plain, 15, 30));
  HeldKeys.shift = false;

  // Any other extension becomes a JPEG.
  dialogs_.path = folder_ / "view";
  run_capture_command(*window_, kCommandSaveCurrentView);
  BitmapRGBI jpeg;
  // JPEG is lossy, so only loading and width are checked, not the pixels.
  EXPECT_EQ(jpeg.LoadJpeg((folder_ / "view.jpg").c_str(), 24, nullptr), 1);
  EXPECT_EQ(jpeg.width, plain.width);

  run_capture_command(*window_, kCommandCopyCurrentView);
  ASSERT_EQ(frame_->clipboard_width, plain.width);
  ASSERT_EQ(frame_->clipboard_height, plain.height);
  BitmapRGBI copied;
  // The clipboard rows have the layout capture_view produces, so the same conversion applies
  // before comparing.
  BitmapFromDib(copied, frame_->clipboard_rows.data(), plain.width, plain.height);
  EXPECT_EQ(std::vector<uint8_t>(copied.pixels.get(), copied.pixels + plain.width * plain.height * 3),
            std::vector<uint8_t>(plain.pixels.get(), plain.pixels + plain.width * plain.height * 3));

  // Nothing while an animation runs.
  frame_->clipboard_width = 0;
  // The width was zeroed just before, so a copy that ran despite the animation would show as a
  // non-zero width.
  window_->animation_mode = 17;
  run_capture_command(*window_, kCommandCopyCurrentView);
  EXPECT_EQ(frame_->clipboard_width, 0);
  window_->animation_mode = 0;
}

TEST(CaptureZoom, NoSideOfTheZoomedPictureExceeds25000Pixels) {
  // 25000 / 1000 = 25 limits the requested 40; the swapped sides below show that the longer one
  // decides.
  EXPECT_EQ(CaptureZoomFor(1000, 800, 40), 25);
  EXPECT_EQ(CaptureZoomFor(800, 1000, 40), 25);
  EXPECT_EQ(CaptureZoomFor(1000, 800, 4), 4);
  // Twice 13000 would already pass the limit, so the zoom drops to 1.
  EXPECT_EQ(CaptureZoomFor(13000, 10, 4), 1);
}

}  // namespace
}  // namespace marovane
