/*
 * Steps through the host's viewpoints by index: each is copied, its content applied, its record
 * stored as the view's current one, and one frame painted, which records a display list unless the
 * content is that of the viewpoint before. Whatever the painting left of the duration is then
 * slept away, and a glide may lead to the next viewpoint. The current record is written with the
 * view mutex held, while time passes through two replaceable function pointers. A stopping view
 * ends the loop, the hold and the glide.
 */
#include "marovane/viewer/viewpoint_playback.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "marovane/viewer/main_view.h"

namespace marovane {

namespace {

constexpr int kPlayLoop = 20;
constexpr float kGlideMs = 1500.0f;
constexpr int kFrameMs = 20;

long long SteadyClockMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool Stopping(MainView& view) { return view.redraw_state() == -1; }

// Sleeps in short slices so that a window being closed never waits for a
// long hold.
void Pause(MainView& view, long long ms) {
  while (ms > 0 && !Stopping(view)) {
    int slice = static_cast<int>(std::min<long long>(ms, 50));
    PlaybackSleepMs(slice);
    ms -= slice;
  }
}

bool SameContent(const ArcballTransform& a, const ArcballTransform& b) {
  return a.view_mode == b.view_mode && a.primary_index == b.primary_index && a.secondary_index == b.secondary_index &&
         a.display_variant == b.display_variant;
}

void EmptyCaption(MainView& view) {
  std::lock_guard<platform::RecursiveMutex> lock(view.view_mutex());
  view.current().caption[0] = '\0';
}

void Glide(MainView& view, ViewpointHost& host, const ArcballTransform& a, const ArcballTransform& b, float speed) {
  view.use_display_list = 1;
  const int n = host.ImageCount();
  // No shortest way round an empty image list.
  const bool step_images = a.view_mode == 4 && a.secondary_index != b.secondary_index && n > 0;
  const long long start = PlaybackClockMs();
  for (;;) {
    const long long frame = PlaybackClockMs();
    // Progress follows the clock and not a frame count, so slow painting drops frames instead of
    // stretching the glide. At speed 2, 375 ms in gives 2 * 375 / 1500 = 0.5.
    float x = std::min(1.0f, speed * static_cast<float>(frame - start) / kGlideMs);
    if (step_images) {
      view.use_display_list = 0;
      host.SetCurrentImage(GlideImage(a.secondary_index, b.secondary_index, n, x));
    }
    {
      std::lock_guard<platform::RecursiveMutex> lock(view.view_mutex());
      view.current().Interpolate(a, b, x);
    }
    view.paint_view(nullptr);
    PlaybackSleepMs(static_cast<int>(std::max<long long>(2, frame + kFrameMs - PlaybackClockMs())));
    // Tested after the paint, so that the frame at x = 1 is shown before the glide ends.
    if (x >= 1 || Stopping(view)) break;
  }
  view.use_display_list = 0;
}

}  // namespace

long long (*PlaybackClockMs)() = &SteadyClockMs;
void (*PlaybackSleepMs)(int ms) = &SleepMs;

int GlideImage(int from, int to, int n, float x) {
  if (n <= 0) return from;
  int d = to - from;
  // From 1 to 9 of 10 images d is 8, and as 16 > 10 it becomes -2: two steps back through 0
  // instead of eight forward.
  if (2 * d > n) {
    d -= n;
  } else if (2 * d < -n) {
    d += n;
  }
  // n is added because d * x + from can be negative: at x = 1 the same glide gives (10 - 1) % 10 =
  // 9.
  return (n + static_cast<int>(d * x + from)) % n;
}

void play_animation(MainView& view, ViewpointHost& host) {
  ArcballTransform shown, next, previous;
  bool has_previous = false;
  int i = 0;
  while (!Stopping(view) && host.CopyViewpoint(i, &shown)) {
    const int mode = shown.view_mode;
    const bool valid = mode >= 0 && mode < kViewModeCount;
    if (valid) {
      view.view_mode = mode;
      EmptyCaption(view);
      view.SetCurrentView(mode, -1);
      host.ApplyContent(shown);
      {
        std::lock_guard<platform::RecursiveMutex> lock(view.view_mutex());
        view.current() = shown;
      }
      const long long t0 = PlaybackClockMs();
      view.record_display_list = has_previous && SameContent(previous, shown) ? 0 : 1;
      view.use_display_list = 1;
      view.paint_view(nullptr);
      view.use_display_list = 0;
      const long long elapsed = PlaybackClockMs() - t0;
      if (elapsed < shown.duration_ms) Pause(view, shown.duration_ms - elapsed);
    }
    const int count = host.ViewpointCount();
    int following = i + 1;
    // With i > 0 a list of one viewpoint does not loop; it ends after its first showing.
    if (view.animation_mode == kPlayLoop && i > 0 && i == count - 1) following = 0;
    if (view.animation_mode == 0 || Stopping(view)) break;
    if (following >= count || !host.CopyViewpoint(following, &next)) break;
    if (valid) {
      const float speed = host.Speed();
      if (has_previous && mode != previous.view_mode && mode != next.view_mode) {
        Pause(view, static_cast<long long>(shown.duration_ms / speed));
      }
      if (next.view_mode == mode && next.primary_index == shown.primary_index) Glide(view, host, shown, next, speed);
      previous = shown;
      has_previous = true;
    }
    i = following;
  }
  EmptyCaption(view);
}

}  // namespace marovane
