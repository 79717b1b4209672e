/*
 * Runs AnalyzeReflectiveSymmetry on a synthetic facade, with the interval and the axis set by hand
 * so that no earlier stage has to run. Each case fills a fresh manager's rectified image with the
 * wall, then checks either that no grid was added or the geometry, scores and occupancy of the one
 * appended. The detector has to be ready first, since the samples' descriptors are computed
 * through it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "marovane/features/testing/log_lines.h"
#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/testing/facade_fixtures.h"
#include "marovane/rep/testing/library_detector.h"

namespace marovane {
namespace {

TEST(ReflectiveSymmetry, GridAboutTheFirstAxis) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  const facade::Grey wall = facade::MakeFacade();
  struct Case {
    const char* what;
    float axis;  // -1: no axis
    bool candidate;
    // The count is 2t + 1 with t = ceil((distance to the nearer side - 40) / 10): 400 gives t = 36
    // and 73 columns, 40 gives t = 0 and one column, 25 gives t = -1 and no grid.
    int columns;  // 0: no grid
  };
  // The interval 80 with min_support 8 gives steps of 10 pixels.
  const Case cases[] = {
      {"the wall's middle", 400, true, 73},
      {"four steps from the border", 40, true, 1},
      {"two and a half steps from the border", 25, true, 0},
      {"no interval candidate", 400, false, 0},
      {"no symmetry axis", -1, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    facade::Photo photo;
    photo.width = wall.width;
    photo.height = wall.height;
    for (uint8_t v : wall.pixels) photo.rgb.insert(photo.rgb.end(), 3, v);
    a.rectified_image->CopyPixels(photo.width, photo.height, 24, photo.rgb.data());
    a.rectified_image->SetSize(photo.width, photo.height);
    if (c.candidate) {
      a.interval_candidates.resize(1);
      a.interval_candidates[0].interval = 80;
    }
    if (c.axis >= 0) {
      a.symmetry_axes.resize(1);
      a.symmetry_axes[0].x = c.axis;
    }
    a.grids.resize(1);  // an earlier grid: the new one goes after it
    a.grids[0] = std::make_unique<RepetitionGrid>();
    LogLines log;
    a.AnalyzeReflectiveSymmetry();
    EXPECT_FALSE(log.Has("ERROR: "));
    if (c.columns == 0) {
      EXPECT_EQ(a.grids.size(), 1u);
      continue;
    }
    ASSERT_EQ(a.grids.size(), 2u);
    const RepetitionGrid& g = *a.grids[1];
    EXPECT_EQ(g.grid_index, 1);
    EXPECT_EQ(g.grid_kind, 2);
    EXPECT_EQ(g.columns, c.columns);
    EXPECT_EQ(g.rows, 53);  // rows 40 ... 560
    EXPECT_FLOAT_EQ(g.step_x, 10);
    EXPECT_FLOAT_EQ(g.grid_top, 40);
    EXPECT_FLOAT_EQ(g.grid_bottom, 560);
    // The integer division recovers t: 73 / 2 = 36, so the left edge is 400 - 360 = 40.
    EXPECT_FLOAT_EQ(g.left, c.axis - 10 * (c.columns / 2));
    ASSERT_EQ(g.SampleCount(), c.columns * 53);
    EXPECT_FLOAT_EQ(g.Location(0)[3], 10.0f / 6);
    // Mirrored places share their value.
    for (long s = 0; s < g.SampleCount(); ++s) {
      const long row = s / g.columns, o = s % g.columns;
      // Column o mirrors to columns - 1 - o, and the middle column, on the axis, to itself.
      EXPECT_EQ(g.Value(s), g.Value(row * g.columns + g.columns - 1 - o));
    }
    if (c.columns > 1) {
      // The wall mirrors itself about its middle: its best rows score over 1.
      ASSERT_EQ(g.row_profile.size(), 53u);
      EXPECT_GT(*std::max_element(g.row_profile.begin(), g.row_profile.end()), 1.0f);
      long occupied = 0, weak = 0;
      for (int o : g.occupancy) occupied += o;
      EXPECT_GT(occupied, g.SampleCount() / 2);
      // Occupied: a mirrored match above ct_floor.
      const float floor = static_cast<float>(manager.settings.ct_floor.load());
      for (long s = 0; s < g.SampleCount(); ++s) {
        EXPECT_EQ(g.occupancy[static_cast<size_t>(s)], g.Value(s) > floor ? 1 : 0) << s;
        weak += g.Value(s) > 0 && g.Value(s) <= floor;
      }
      // Without some positive values at or below the floor, the occupancy check above could not
      // tell ct_floor from a threshold of zero.
      EXPECT_GT(weak, 0);
    }
  }
}

}  // namespace
}  // namespace marovane
