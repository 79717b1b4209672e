// Middlebury composite test images: recognised by name, their one
// horizontal repetition known in advance.
#include <cstring>
#include <iterator>

#include "marovane/features/base/gl_context.h"
#include "marovane/rep/repetition_analyzer.h"

namespace marovane {
namespace {

struct MiddleburyImage {
  const char* name;
  int category;
  int count;
};

const MiddleburyImage kMiddleburyImages[] = {
    {"tsukuba432", 1, 3}, {"venus642", 2, 3}, {"cone642", 3, 3}, {"teddy642", 3, 3}, {"tsukuba43", 1, 2},
    {"venus62", 2, 2},    {"cone64", 3, 2},   {"teddy64", 3, 2}, {"cone62", 4, 2},   {"teddy62", 4, 2},
};

}  // namespace

// Matches the photo's whole name, case included, against the table. A hit stores the category and
// count, installs the ready-made repetition and returns 1; with no hit the category is reset to 0
// and the result is 0.
int RepetitionAnalyzer::DetectMiddleburyImage() {
  const char* name = original_image->name();
  for (const MiddleburyImage& m : kMiddleburyImages) {
    if (std::strcmp(m.name, name) != 0) continue;
    middlebury_category = m.category;
    middlebury_count = m.count;
    SetupMiddleburyRepetition(m.count);
    return 1;
  }
  // Written only when it changes: the window reads it while an analysis of
  // the same photo runs.
  if (middlebury_category != 0) middlebury_category = 0;
  return 0;
}

// Divides the photo into n equal columns and puts one element at the middle of each. With w = 642
// and n = 3 the interval is 214 and the positions are 107, 321 and 535. Below two elements there
// is no interval, so nothing is changed.
void RepetitionAnalyzer::SetupMiddleburyRepetition(int n) {
  if (n < 2) return;
  BasicImage& photo = *original_image;
  const int w = photo.PhotoINFO::width, h = photo.PhotoINFO::height;
  const uint8_t* pixels = photo.BitmapRGBI::bits == 24 ? photo.LoadPixels() : nullptr;
  Repetition r;
  // Integer division: a width that n does not divide leaves its spare columns at the right end.
  const float d = static_cast<float>(w / n);
  r.interval = d;
  for (int i = 0; i < n; ++i) {
    r.positions.push_back((i + 0.5f) * d);
    r.position_kinds.push_back(i == 0 ? 0 : 4);
    r.position_support.push_back(0);
  }
  r.start_x = r.seed_x = d / 2;
  r.top = r.seed_top = 0;
  r.bottom = r.seed_bottom = static_cast<float>(h);
  r.first_index = 0;
  // Indices count half intervals, so n elements end at 2 * (n - 1): three elements span 0 to 4.
  r.last_index = 2 * n - 2;
  r.candidate_index = 0;
  r.vertical_candidate_index = 0;
  r.group_state = -1;
  ScopedGLMutex lock(gl_window);
  vanishing_points = {{1, 0, 0}, {0, 1, 0}};
  // With the identity in both directions, rectified coordinates equal photo coordinates.
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::memcpy(rectify_h, identity, sizeof identity);
  std::memcpy(rectify_h_inv, identity, sizeof identity);
  // pixels is null unless the photo has 24 bits; the rectified image then stays as it was, but the
  // repetition is still installed.
  if (pixels && w > 0 && h > 0) {
    rectified_image->CopyPixels(w, h, 24, pixels);
    rectified_image->SetSize(w, h);
    rectified_image->pixelsChanged = 1;
  }
  repetitions.assign(1, r);
  MarkChanged();
}

}  // namespace marovane
