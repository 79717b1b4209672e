// Playback of recorded viewpoints on the render thread: each is shown for its
// duration, and consecutive viewpoints of the same content glide into each
// other at about 50 frames a second, drawn from the display list of the
// first. The viewpoints and what they select live with the window; playback
// reaches them through ViewpointHost and copies each before using it.
#pragma once

#include "marovane/viewer/arcball_transform.h"

namespace marovane {

class MainView;

// Milliseconds of a monotonic clock, and a sleep; fakes in tests.
extern long long (*PlaybackClockMs)();
extern void (*PlaybackSleepMs)(int ms);

class ViewpointHost {
 public:
  virtual ~ViewpointHost() = default;
  virtual int ViewpointCount() = 0;
  // False when there is no viewpoint at index (the list changed).
  virtual bool CopyViewpoint(int index, ArcballTransform* out) = 0;
  virtual float Speed() = 0;
  // What the viewpoint shows: its images, model, analyzer display, feature
  // flag and display variant (out-of-range indices are ignored).
  virtual void ApplyContent(const ArcballTransform& viewpoint) = 0;
  virtual int ImageCount() = 0;
  virtual void SetCurrentImage(int index) = 0;
};

// Animation modes 19 (once) and 20 (looping, noticed between viewpoints);
// ends after the current viewpoint once the mode is 0, and at once when the
// render loop is being stopped.
void play_animation(MainView& view, ViewpointHost& host);

// The image shown at x of a glide from image `from` to `to` of n, going the
// shorter way round.
int GlideImage(int from, int to, int n, float x);

}  // namespace marovane
