// viewer_frames: frames of the main viewer on an EGL pbuffer of 1024 x 768
// (no display needed), Mesa llvmpipe with 8 threads unless LP_NUM_THREADS
// says otherwise. One line per case: the median ms of a frame, its target,
// and the fastest frame (the machines here are shared: the least disturbed
// run).
#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "marovane/features/image/dib_conversion.h"
#include "marovane/viewer/egl_pbuffer_surface.h"
#include "marovane/viewer/main_view.h"

namespace {

using marovane::MainView;

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kRuns = 60;

struct Timing {
  double median;
  double fastest;
};

template <typename F>
Timing MedianMs(F&& frame) {
  for (int i = 0; i < 5; ++i) frame();
  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) {
    auto start = std::chrono::steady_clock::now();
    frame();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[kRuns / 2], ms.front()};
}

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

void Report(const char* name, Timing t, double target) {
  if (target > 0) {
    std::printf("case=%s ms=%.3f target_ms=%.0f min_ms=%.3f\n", name, t.median, target, t.fastest);
  } else {
    std::printf("case=%s ms=%.3f min_ms=%.3f\n", name, t.median, t.fastest);
  }
}

}  // namespace

int main() {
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

  Report("mode17_plain", MedianMs([&] { view.paint_view(nullptr); }), 0);
  view.SetCaption("Schematic Surfaces 1");  // 20 characters
  Report("mode17_caption", MedianMs([&] { view.paint_view(nullptr); }), 3);

  view.SetCaption("");
  view.SetModeDrawer(17, &FiveHundredNamedQuads);
  int picked = 0;
  Timing pick_ms = MedianMs([&] {
    view.SetPickRect(0, 0, kWidth, kHeight);
    view.paint_view(nullptr);
    picked = view.GetPickCount();
  });
  Report("pick_500_quads", pick_ms, 25);
  if (picked != 500) std::fprintf(stderr, "WARNING: %d of 500 quads picked\n", picked);

  std::vector<unsigned char> pixels(static_cast<size_t>(marovane::DibRowStride(kWidth)) * kHeight);
  view.SetModeDrawer(17, nullptr);
  view.paint_view(nullptr);
  view.BeginDraw();
  glFinish();
  Timing read_ms = MedianMs([&] { view.ReadPixels(GL_BACK, pixels.data(), 4); });
  view.EndDraw();
  Report("read_pixels", read_ms, 8);
  view.DetachPaintSurface();
  return 0;
}
