// The console's "am" words on a main window without a display, the
// viewpoint file, and a playback on the window's render thread.
#include "marovane/main_window/animation_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "marovane/features/base/log.h"
#include "marovane/features/testing/test_files.h"
#include "marovane/sfm/io/io_test_support.h"
#include "marovane/testing/one_main_window.h"
#include "marovane/testing/test_window_system.h"

namespace marovane {
namespace {

const char kUsage[] = "animation manager: am <cmd>\r\n";

class AnimationManagerTest : public OneMainWindowTest {
 protected:
  // No lock is taken here, though playback reads this list on the render thread under the view
  // mutex, so the tests that start a playback change the viewpoints through console words only.
  std::vector<ArcballTransform>& list() { return window_->animation.viewpoints; }
  void Am(const char* words) { animation_manager(*window_, words); }

  LogLines log_;
};

// What the index fields hold depends on the view mode at the time of "add": mode 4 records the
// model and image numbers, here 0 and 1, while mode 6 records -1 and the feature flag.
TEST_F(AnimationManagerTest, AddRecordsWhatTheViewShowsAndNumbersFromZero) {
  window_->view_mode = 4;
  window_->workspace.currentImage = 1;
  window_->workspace.viewOptions.viewSwitch7 = 2;
  {
    std::lock_guard<platform::RecursiveMutex> lock(window_->view_mutex());
    window_->current().scale = 2.5;
  }
  Am("add");
  EXPECT_TRUE(log_.Has("Current view added to #00\r\n")) << log_.text();
  window_->view_mode = 6;
  window_->show_features = 1;
  MatchMatrixVariant = 2;
  Am("add");
  EXPECT_TRUE(log_.Has("Current view added to #01\r\n"));
  // This variable is not part of window_, so it is put back before the first ASSERT, which would
  // leave the test early on failure and carry the 2 into later tests.
  MatchMatrixVariant = 0;
  ASSERT_EQ(list().size(), 2u);
  const ArcballTransform& sparse = list()[0];
  EXPECT_EQ(sparse.view_mode, 4);
  EXPECT_EQ(sparse.primary_index, 0);    // the current model
  EXPECT_EQ(sparse.secondary_index, 1);  // the current image
  EXPECT_EQ(sparse.display_variant, 2);
  EXPECT_EQ(sparse.duration_ms, 1000);
  EXPECT_DOUBLE_EQ(sparse.scale, 2.5);
  const ArcballTransform& matrix = list()[1];
  EXPECT_EQ(matrix.primary_index, -1);
  EXPECT_EQ(matrix.secondary_index, 1);  // the feature flag
  EXPECT_EQ(matrix.display_variant, 2);
}

TEST_F(AnimationManagerTest, IndexedWordsEditTheListAndBadIndicesPrintTheUsage) {
  Am("add");
  Am("add");
  // A negative time is refused and the default of 1000 ms stays, while 0 just below is accepted as
  // a time.
  Am("tsec 0 -5");
  EXPECT_EQ(list()[0].duration_ms, 1000);
  Am("tsec 0 0");
  EXPECT_EQ(list()[0].duration_ms, 0);
  Am("tsec 1 250");
  EXPECT_EQ(list()[1].duration_ms, 250);
  Am("name 1 The front door");
  EXPECT_STREQ(list()[1].caption, " The front door");
  // The caption starts right after the index, space included, so 101 characters arrive and 63 are
  // kept.
  Am(("name 1 " + std::string(100, 'x')).c_str());
  EXPECT_EQ(std::strlen(list()[1].caption), 63u);
  Am("noname");
  EXPECT_STREQ(list()[1].caption, "");
  window_->view_mode = 5;
  // Calling the two recorded views A and B, the insert gives A, 5, B. Deleting 0 leaves 5, B, so
  // "set 1" then overwrites B with mode 2.
  Am("insert 1");
  ASSERT_EQ(list().size(), 3u);
  EXPECT_EQ(list()[1].view_mode, 5);
  Am("del 0");
  ASSERT_EQ(list().size(), 2u);
  EXPECT_EQ(list()[0].view_mode, 5);
  window_->view_mode = 2;
  Am("set 1");
  EXPECT_EQ(list()[1].view_mode, 2);

  // The list holds two viewpoints here, so "del 2" is the first index past its end. The other
  // words have an index that is missing, negative, too large or not a number.
  const char* bad[] = {"", "fly", "del 2", "view -1", "tsec 9 5", "set", "name x y"};
  for (const char* words : bad) {
    log_.Reset();
    Am(words);
    EXPECT_TRUE(log_.Has(kUsage)) << words;
  }
  // A word not in the table with a valid index does nothing.
  log_.Reset();
  Am("fly 0");
  EXPECT_EQ(log_.text(), "");
  EXPECT_EQ(list().size(), 2u);
  Am("clear");
  EXPECT_TRUE(list().empty());
}

TEST_F(AnimationManagerTest, ViewShowsAViewpointAndSpeedMustBePositiveAndFinite) {
  window_->view_mode = 4;
  {
    std::lock_guard<platform::RecursiveMutex> lock(window_->view_mutex());
    window_->current().scale = 3;
  }
  Am("add");
  // Mode and scale are moved away from the recorded 4 and 3, so the checks after "view 0" pass
  // only if the viewpoint put both back.
  window_->view_mode = 0;
  {
    std::lock_guard<platform::RecursiveMutex> lock(window_->view_mutex());
    window_->current().scale = 1;
  }
  Am("view 0");
  EXPECT_EQ(window_->view_mode, 4);
  {
    std::lock_guard<platform::RecursiveMutex> lock(window_->view_mutex());
    EXPECT_EQ(window_->current_view(), 4);
    EXPECT_DOUBLE_EQ(window_->current().scale, 3);
  }

  Am("speed 2");
  EXPECT_FLOAT_EQ(window_->animation.speed, 2);
  EXPECT_TRUE(log_.Has("Set animation speed to 2.000000x\r\n"));
  // The speed is 2 at this point and not the initial 1, so a word that fell back to the default
  // would be noticed as well as one that stored its bad value.
  for (const char* words : {"speed 0", "speed -1", "speed inf", "speed nan", "speed", "speed fast"}) {
    Am(words);
    EXPECT_FLOAT_EQ(window_->animation.speed, 2) << words;
  }
  EXPECT_EQ(window_->caption_flag, 1);
  Am("title");
  EXPECT_EQ(window_->caption_flag, 0);
  Am("title");
  EXPECT_EQ(window_->caption_flag, 1);
}

TEST_F(AnimationManagerTest, ASavedListLoadsBackToSixSignificantDigits) {
  TempFolder folder;
  std::string path = folder.path() + "views.txt";
  ArcballTransform v;
  v.view_mode = 4;
  v.primary_index = 1;
  v.secondary_index = 7;
  v.display_variant = -1;
  v.duration_ms = 1500;
  v.content_width = 640;
  v.content_height = 480;
  v.scale = 1.23456789;
  // The three offsets differ widely in size, so a file written with a fixed number of decimals
  // would lose the small ones. With six significant digits -1234.56789 becomes -1234.57 and 1e-7
  // survives.
  v.t[0] = -1234.56789;
  v.t[1] = 0.000123456789;
  v.t[2] = 1e-7;
  double q[4] = {0.9, 0.1, -0.3, 0.2};
  double length = std::sqrt(0.81 + 0.01 + 0.09 + 0.04);
  for (double& value : q) value /= length;
  v.SetQuaternion(q);
  v.camera_size = 0.04;
  v.point_size = 3;
  v.SetCaption("not stored");
  list() = {v, ArcballTransform()};
  Am(("save " + path).c_str());
  EXPECT_TRUE(log_.Has("2 viewpoints saved to " + path + "\r\n"));
  // Loading starts a record from the entry already at its place in the list, so with the old
  // entries left in, a value missing from the file could still compare equal.
  list().clear();
  Am(("load " + path).c_str());
  EXPECT_TRUE(log_.Has("2 viewpoints loaded\r\n"));
  ASSERT_EQ(list().size(), 2u);
  const ArcballTransform& r = list()[0];
  EXPECT_EQ(r.view_mode, 4);
  EXPECT_EQ(r.primary_index, 1);
  EXPECT_EQ(r.secondary_index, 7);
  EXPECT_EQ(r.display_variant, -1);
  EXPECT_EQ(r.duration_ms, 1500);
  EXPECT_EQ(r.content_width, 640);
  EXPECT_EQ(r.content_height, 480);
  // Rounding to six digits is off by at most half a unit in the last one, which is largest
  // relative to a number starting with 1: 0.000005 for 1.00000, hence 5e-6.
  auto close6 = [](double a, double b) { return std::fabs(a - b) <= 5e-6 * std::fabs(b); };
  EXPECT_TRUE(close6(r.scale, v.scale)) << r.scale;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(close6(r.t[i], v.t[i])) << i << " " << r.t[i];
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(close6(r.q[i], v.q[i])) << i;
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(r.matrix[i], v.matrix[i], 1e-5) << i;
  EXPECT_STREQ(r.caption, "");
  EXPECT_DOUBLE_EQ(r.point_size, 3);

  // A missing file changes nothing and says nothing.
  log_.Reset();
  Am(("load " + folder.path() + "none.txt").c_str());
  EXPECT_EQ(list().size(), 2u);
  EXPECT_EQ(log_.text(), "");
}

// Mode 19 plays the list once and 20 loops. The first "run" starts at 19 and each further one
// during playback switches between the two; 0 means no playback, whether it ended by itself or was
// stopped.
TEST_F(AnimationManagerTest, RunPlaysOnTheRenderThreadAndEscapeStopsTheLoop) {
  Am("run");
  EXPECT_EQ(window_->animation_mode, 0);  // nothing to play
  window_->view_mode = 17;
  Am("add");
  window_->view_mode = 6;
  Am("add");
  Am("tsec 0 30");
  Am("tsec 1 30");
  Am("run");
  Am("run");
  EXPECT_TRUE(log_.Has("Animation loop started.\r\n"));
  EXPECT_EQ(window_->animation_mode, 20);
  int frames = window_->frames_painted();
  // Up to 20 s: software GL on a loaded machine draws slowly.
  auto wait = [](const std::function<bool()>& done) {
    for (int i = 0; i < 4000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  // The loop goes round: more frames than the two viewpoints give once.
  EXPECT_TRUE(wait([&] { return window_->frames_painted() >= frames + 6; }));
  EXPECT_EQ(window_->animation_mode, 20);
  window_->animation_mode = 0;  // Escape
  // The render thread gets time to leave the loop before the frame count is read again; a late
  // playback frame would otherwise pass for the requested redraw.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Back to painting on request.
  frames = window_->frames_painted();
  window_->PostRedraw();
  EXPECT_TRUE(wait([&] { return window_->frames_painted() > frames; }));
  EXPECT_EQ(window_->animation_mode, 0);

  // Run then run again while it plays once: looping, then off again.
  Am("tsec 0 400");
  // With 400 ms on the first viewpoint the playback is still going when the second and third "run"
  // arrive. At 30 ms it could end in between, and the next word would start a new playback.
  Am("run");
  Am("run");
  Am("run");
  EXPECT_TRUE(log_.Has("Animation loop stoped.\r\n"));
  EXPECT_EQ(window_->animation_mode, 19);
  EXPECT_TRUE(wait([&] { return window_->animation_mode == 0; }));
}

// The first viewpoint lasts a minute, so the render thread can stop within five seconds only if
// the stop interrupts the playback and does not wait for the viewpoint to end.
TEST_F(AnimationManagerTest, AWindowClosedDuringALoopEndsItsRenderThread) {
  Am("add");
  Am("add");
  Am("tsec 0 60000");
  Am("run");
  Am("run");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto start = std::chrono::steady_clock::now();
  window_->StopRenderThread();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(window_->render_thread_running());
}

}  // namespace
}  // namespace marovane
