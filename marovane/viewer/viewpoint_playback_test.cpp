// Viewpoint playback with a fake clock on an EGL pbuffer, and the glide
// between two view records.
#include "marovane/viewer/viewpoint_playback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "marovane/egl/egl_hidden_surface.h"
#include "marovane/viewer/main_view.h"

namespace marovane {
namespace {

long long fake_now = 0;
long long FakeClock() { return fake_now; }
// Sleeping moves the fake clock forward and painting does not, so painting takes no time and the
// frame times in the tests are exact.
void FakeSleep(int ms) { fake_now += ms; }

struct FakeHost : ViewpointHost {
  int ViewpointCount() override { return static_cast<int>(list.size()); }
  bool CopyViewpoint(int index, ArcballTransform* out) override {
    if (index < 0 || index >= static_cast<int>(list.size())) return false;
    *out = list[index];
    return true;
  }
  float Speed() override { return speed; }
  void ApplyContent(const ArcballTransform& viewpoint) override {
    shown.push_back(viewpoint.primary_index);
    shown_at.push_back(fake_now);
    // The hook runs before the viewpoint is painted and held, which lets a test change the mode or
    // stop the loop in the middle of playback.
    if (on_show) on_show();
  }
  int ImageCount() override { return images; }
  void SetCurrentImage(int index) override {
    steps.push_back(index);
    step_times.push_back(fake_now);
  }

  std::vector<ArcballTransform> list;
  float speed = 1;
  int images = 10;
  std::vector<int> shown, steps;
  std::vector<long long> shown_at, step_times;
  std::function<void()> on_show;
};

ArcballTransform Viewpoint(int mode, int primary, int secondary, int duration) {
  ArcballTransform v;
  v.view_mode = mode;
  v.primary_index = primary;
  v.secondary_index = secondary;
  v.duration_ms = duration;
  return v;
}

int draws = 0;
// Counts the frames that draw content; a frame replayed from the display list does not come here.
void CountDraw(MainView&) { ++draws; }

class PlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_now = 1000;
    draws = 0;
    PlaybackClockMs = &FakeClock;
    PlaybackSleepMs = &FakeSleep;
    surface_ = CreateEglPbufferSurface(64, 64);
    ASSERT_TRUE(surface_) << "no EGL pbuffer context";
    ASSERT_TRUE(view_.AttachPaintSurface(surface_.get()));
    view_.ResizeCentred();
    for (int mode = 0; mode < kViewModeCount; ++mode) view_.SetModeDrawer(mode, &CountDraw);
    view_.animation_mode = 19;
  }
  void TearDown() override {
    view_.DetachPaintSurface();
    PlaybackClockMs = saved_clock_;
    PlaybackSleepMs = saved_sleep_;
  }
  MainView view_;
  std::unique_ptr<GLSurface> surface_;
  FakeHost host_;
  // Field initialisers run before SetUp, so these hold the pointers from before the fakes are
  // installed, and TearDown puts them back for later tests.
  long long (*saved_clock_)() = PlaybackClockMs;
  void (*saved_sleep_)(int) = PlaybackSleepMs;
};

TEST_F(PlaybackTest, TwoViewsOfOneModelGlideFromTheDisplayListAndTwoModelsCut) {
  ArcballTransform a = Viewpoint(4, 0, 3, 400), b = Viewpoint(4, 0, 3, 400);
  b.scale = 3;
  b.t[0] = 30;
  host_.list = {a, b};
  int frames = view_.frames_painted();
  play_animation(view_, host_);
  // Two holds and a glide of 1500 ms at 20 ms a frame; the content drawn once.
  EXPECT_EQ(draws, 1);
  EXPECT_GE(view_.frames_painted() - frames, 2 + 75);
  // The glide paints at 0, 20, ... 1500 ms, which is 76 frames, and the last one still sleeps its
  // 20 ms: 76 * 20 = 1520.
  EXPECT_EQ(host_.shown_at[1] - host_.shown_at[0], 400 + 1520);
  {
    std::lock_guard<platform::RecursiveMutex> lock(view_.view_mutex());
    EXPECT_DOUBLE_EQ(view_.current().scale, 3);
    EXPECT_NEAR(view_.current().t[0], 30, 1e-9);
    EXPECT_EQ(view_.current_view(), 4);
  }

  draws = 0;
  frames = view_.frames_painted();
  // Only the primary index differs, which is enough to rule out the glide: two frames, each
  // drawing its content.
  host_.list = {Viewpoint(4, 0, 3, 400), Viewpoint(4, 1, 3, 400)};
  host_.shown_at.clear();
  play_animation(view_, host_);
  EXPECT_EQ(draws, 2);
  EXPECT_EQ(view_.frames_painted() - frames, 2);
  EXPECT_EQ(host_.shown_at[1] - host_.shown_at[0], 400);
}

TEST_F(PlaybackTest, TheImageStepOfAGlideTakesTheShorterWayRound) {
  host_.list = {Viewpoint(4, 0, 1, 0), Viewpoint(4, 0, 9, 0)};
  play_animation(view_, host_);
  ASSERT_FALSE(host_.steps.empty());
  EXPECT_EQ(host_.steps.front(), 1);
  EXPECT_EQ(host_.steps.back(), 9);
  bool through_zero = false;
  for (int image : host_.steps) {
    // The index is 1 - 2x cut toward zero, so 1 appears at x = 0 only, 0 for the values of x in
    // between, and 9 at x = 1, where -1 + 10 is taken.
    EXPECT_TRUE(image == 1 || image == 0 || image == 9) << image;
    through_zero = through_zero || image == 0;
  }
  EXPECT_TRUE(through_zero);
  // Frames that step images draw the content, not the display list.
  EXPECT_GT(draws, 50);

  const struct {
    int from, to, n;
    float x;
    int image;
  } cases[] = {{1, 9, 10, 0.5f, 0}, {9, 1, 10, 0.5f, 0}, {2, 4, 10, 0.5f, 3}, {0, 5, 10, 1.0f, 5}, {3, 3, 0, 0.5f, 3}};
  for (const auto& c : cases) EXPECT_EQ(GlideImage(c.from, c.to, c.n, c.x), c.image) << c.from << "->" << c.to;

  // No images: no step (and no division by zero).
  host_.steps.clear();
  host_.images = 0;
  play_animation(view_, host_);
  EXPECT_TRUE(host_.steps.empty());
}

TEST_F(PlaybackTest, SpeedTwoMakesATransitionOf750Milliseconds) {
  const struct {
    float speed;
    long long ms;
  } cases[] = {{2.0f, 750}, {1.0f, 1500}, {0.5f, 3000}};
  for (const auto& c : cases) {
    host_.speed = c.speed;
    host_.steps.clear();
    host_.step_times.clear();
    host_.list = {Viewpoint(4, 0, 1, 0), Viewpoint(4, 0, 2, 0)};
    play_animation(view_, host_);
    ASSERT_GE(host_.step_times.size(), 3u);
    // SetCurrentImage is called in each frame of this glide, changed index or not, so the recorded
    // times are those of the frames. At speed 2 the last two fall at 740 and 760 ms.
    long long start = host_.step_times.front();
    // The first frame at or after the length reaches the end.
    EXPECT_GE(host_.step_times.back() - start, c.ms) << c.speed;
    EXPECT_LT(host_.step_times[host_.step_times.size() - 2] - start, c.ms) << c.speed;
  }
}

TEST_F(PlaybackTest, ALoopRunsUntilEscapeAndEndsAfterTheCurrentViewpoint) {
  view_.animation_mode = 20;
  host_.list = {Viewpoint(0, 0, 0, 100), Viewpoint(2, 1, 0, 100), Viewpoint(6, 2, 0, 100)};
  host_.on_show = [this] {
    // Clearing the mode while the seventh viewpoint is being applied still lets it be painted and
    // held; playback ends before moving on to an eighth.
    if (host_.shown.size() == 7) view_.animation_mode = 0;
  };
  play_animation(view_, host_);
  EXPECT_EQ(host_.shown, (std::vector<int>{0, 1, 2, 0, 1, 2, 0}));
  // A viewpoint whose mode differs from both neighbours holds twice.
  EXPECT_EQ(host_.shown_at[2] - host_.shown_at[1], 200);
  std::lock_guard<platform::RecursiveMutex> lock(view_.view_mutex());
  EXPECT_STREQ(view_.current().caption, "");
}

TEST_F(PlaybackTest, AStoppingRenderLoopEndsALongHoldAtOnce) {
  host_.list = {Viewpoint(0, 0, 0, 3600000), Viewpoint(0, 0, 0, 3600000)};
  host_.on_show = [this] { view_.StopRenderLoop(); };
  play_animation(view_, host_);
  EXPECT_EQ(host_.shown.size(), 1u);
  // The hold tests for a stop before each slice of at most 50 ms, so the hour asked for is cut off
  // almost at once.
  EXPECT_LT(fake_now - host_.shown_at[0], 100);
}

TEST(ArcballInterpolate, GlidesTheShownCentreAndTheRotationAlongTheShorterArc) {
  ArcballTransform a, b;
  double qa[4] = {1, 0, 0, 0};
  a.SetQuaternion(qa);
  a.scale = 2;
  a.t[0] = -2;  // the centre (1, 0, 0)
  a.content_width = 100;
  double qb[4] = {std::cos(0.5), 0, 0, std::sin(0.5)};
  b.SetQuaternion(qb);
  b.scale = 4;
  b.content_width = 201;
  // b shows (0, 2, 0) at the origin: t = -s R^T c.
  double cb[3] = {0, 2, 0};
  for (int i = 0; i < 3; ++i) {
    b.t[i] = -b.scale * (b.matrix[i] * cb[0] + b.matrix[4 + i] * cb[1] + b.matrix[8 + i] * cb[2]);
  }
  ArcballTransform out;
  // Interpolate must leave these three fields of out as they are; they are checked again after all
  // the steps.
  out.z_scale = 7;
  out.point_size = 5;
  out.SetCaption("kept");
  for (float x : {0.0f, 0.5f, 1.0f}) {
    out.Interpolate(a, b, x);
    double c[3];
    out.GetCentre(c);
    // The centre itself moves in a straight line from (1, 0, 0) to (0, 2, 0), although scale and
    // rotation change on the way; interpolating t directly would not give this.
    EXPECT_NEAR(c[0], 1 - x, 1e-9) << x;
    EXPECT_NEAR(c[1], 2 * x, 1e-9) << x;
    EXPECT_NEAR(out.scale, 2 + 2 * x, 1e-9);
  }
  EXPECT_EQ(out.content_width, 201);
  out.Interpolate(a, b, 0.5f);
  // Halfway between 100 and 201 is 150.5, and the integer width drops the fraction.
  EXPECT_EQ(out.content_width, 150);
  // Halfway, the turn about z has the half angle 0.25, half of b's 0.5; the ratio of two
  // components does not depend on the quaternion's length or sign.
  EXPECT_NEAR(out.q[3] / out.q[0], std::tan(0.25), 1e-6);
  EXPECT_DOUBLE_EQ(out.z_scale, 7);
  EXPECT_DOUBLE_EQ(out.point_size, 5);
  EXPECT_STREQ(out.caption, "kept");

  // b's rotation written with the opposite sign: still the short half turn.
  double minus[4] = {-std::cos(0.5), 0, 0, -std::sin(0.5)};
  b.SetQuaternion(minus);
  out.Interpolate(a, b, 0.5f);
  EXPECT_NEAR(out.q[3] / out.q[0], std::tan(0.25), 1e-6);
}

}  // namespace
}  // namespace marovane
