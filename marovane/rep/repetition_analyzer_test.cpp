/*
 * Exercises the repetition analyzer from its default state to full runs on synthetic facade
 * photos, and checks the outcome both in the analyzer's public fields and in the text it logs. The
 * larger cases go through AnalyzerFixture, which supplies a folder for the photos, a manager and
 * the analyzer; the smaller ones take the current analyzer of a RepetitionManager and fill its
 * fields by hand. LogLines collects the messages, so which steps ran is judged by lines present,
 * absent or counted. The last test shares a window lock between two threads to check that deletion
 * and reading can alternate.
 */
#include "marovane/rep/repetition_analyzer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/testing/null_gl_surface.h"
#include "marovane/rep/testing/analyzer_fixture.h"
#include "marovane/rep/testing/facade_fixtures.h"
#include "marovane/rep/testing/library_detector.h"
#include "marovane/features/testing/log_lines.h"
#include "platform/random.h"

namespace marovane {
namespace {

std::array<double, 3> ToDouble(const Vec3f& v) { return {v[0], v[1], v[2]}; }

TEST(RepetitionAnalyzer, StartsEmpty) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  EXPECT_EQ(a.display_type, 5);
  EXPECT_EQ(a.view_mode, 16);
  EXPECT_EQ(a.middlebury_count, 3);
  EXPECT_EQ(a.manager, &manager);
  EXPECT_STREQ(a.rectified_image->name(), "*");
  EXPECT_FLOAT_EQ(a.dense_result.y_scale, 1.0f);
  EXPECT_FALSE(a.HasSecondHorizontalVP());
  EXPECT_TRUE(a.LacksRepetitions());
  // Neither image has been given a path at this point, and the two count as the same photo.
  BasicImage other(nullptr, false, true);
  EXPECT_TRUE(a.MatchesImage(other));
}

// Runs one analyzer three times in a row, and each run depends on the state the one before it
// left. The first starts from the photo, the second is forced through force_detection, and the
// third finds results already present. Reordering them would change which log lines are expected.
TEST(RepetitionAnalyzer, WarpedFacadeReachesIntervalCandidatesAndAxes) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  const facade::Grey wall = facade::MakeFacade();
  AnalyzerFixture f;
  ASSERT_TRUE(f.Open(facade::MakeWarpedFacade(wall, 1024, 768).photo, "fach", 0));
  EXPECT_EQ(f.analyzer.needs_vp_detection, 1);
  LogLines log;
  // A fixed seed before the run keeps the random draws repeatable; the thresholds below rely on
  // that.
  platform::SeedRand15(1);
  // Taken before the run, because the check further down asks only that the counter grew, not by
  // how much.
  const int changes = f.analyzer.change_count.load();
  f.analyzer.RunAnalysis();
  EXPECT_TRUE(log.Has("-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-\r\n"));
  EXPECT_TRUE(log.Has("fach: [1024x768] ["));
  EXPECT_TRUE(log.Has("Dominant Orientations: "));
  EXPECT_TRUE(log.Has("Entropy: "));
  EXPECT_TRUE(log.Has("Image Rectification ["));
  EXPECT_TRUE(log.Has("Compute Symmetry [t=3, 3]..."));
  ASSERT_FALSE(f.analyzer.photo_intervals.empty());
  ASSERT_FALSE(f.analyzer.interval_candidates.empty());
  // The rectified image repeats at the interval the photo's pairs gave.
  EXPECT_NEAR(f.analyzer.interval_candidates[0].interval, f.analyzer.photo_intervals[0].interval, 3);
  // ASSERT rather than EXPECT where later checks would make no sense without the result; the sizes
  // are lower bounds, so small changes in detection do not break the test.
  ASSERT_GE(f.analyzer.symmetry_axes.size(), 10u);
  EXPECT_GT(f.analyzer.row_labels.size(), 100u);
  EXPECT_EQ(f.analyzer.needs_vp_detection, 0);
  EXPECT_EQ(f.analyzer.force_detection, 0);
  EXPECT_GT(f.analyzer.rectified_image->BitmapRGBI::width, 500);
  EXPECT_GT(f.analyzer.change_count.load(), changes);
  EXPECT_FALSE(f.analyzer.repetitions.empty());
  // The photo is the analyzer's: the same photo matches, another does not.
  BasicImage same(nullptr, false, true), other(nullptr, false, true);
  same.SetPath(f.folder.path() + "fach.jpg");
  other.SetPath(f.folder.path() + "other.jpg");
  // Matching goes by the path: `same` and `other` hold no pixels here, only the names set above.
  EXPECT_TRUE(f.analyzer.MatchesImage(same));
  EXPECT_FALSE(f.analyzer.MatchesImage(other));
  EXPECT_FALSE(f.analyzer.LacksRepetitions());
  // A forced run estimates the points again from the kept edges.
  f.analyzer.force_detection = 1;
  // Without the reset, the first run's "Dominant Orientations: " would still be in the log and the
  // negative check below would fail.
  log.Reset();
  f.analyzer.RunAnalysis();
  EXPECT_FALSE(log.Has("Dominant Orientations: "));
  EXPECT_TRUE(log.Has("Image Rectification ["));
  EXPECT_FALSE(f.analyzer.symmetry_axes.empty());
  // A third run re-evaluates: the rectified image goes to the detector again.
  log.Reset();
  f.analyzer.RunAnalysis();
  EXPECT_TRUE(log.Has("Upload rectified image to GPU..."));
  // No rectification line appears this time, so the third run works on the rectified image the
  // second one left.
  EXPECT_FALSE(log.Has("Image Rectification ["));
  EXPECT_FALSE(log.Has("ERROR: "));
}

TEST(RepetitionAnalyzer, CornerOfTwoWallsTriesTheSecondHorizontalDirection) {
  const facade::Grey wall = facade::MakeFacade();
  const facade::CornerFacade corner = facade::MakeCornerFacade(wall, 1024, 768);
  // Elements 0, 3 and 6 form the first column of a row-major 3x3 matrix, which is where it sends
  // the direction (1, 0, 0). That gives the expected horizontal vanishing point of the wall.
  const std::array<double, 3> left_vp = {corner.left[0], corner.left[3], corner.left[6]};
  const std::array<double, 3> right_vp = {corner.right[0], corner.right[3], corner.right[6]};
  // The first direction's point, from the steps alone.
  AnalyzerFixture first;
  ASSERT_TRUE(first.EstimateVanishingPoints(corner.photo, "corner", 2));
  ASSERT_TRUE(first.analyzer.HasSecondHorizontalVP());
  const std::array<double, 3> one = ToDouble(first.analyzer.vanishing_points[0]);
  // The photo is 1024x768, so 512 and 384 are its centre. Which wall is found first is not fixed
  // by the test, so it is worked out here and the other wall becomes the expected second
  // direction.
  const bool first_is_left = facade::DirectionAngle(one, left_vp, 512, 384) < facade::DirectionAngle(one, right_vp, 512, 384);
  const std::array<double, 3>& other_vp = first_is_left ? right_vp : left_vp;

  AnalyzerFixture f;
  ASSERT_TRUE(f.Open(corner.photo, "corner"));
  LogLines log;
  platform::SeedRand15(2);
  f.analyzer.RunAnalysis();
  EXPECT_TRUE(log.Has("Possibly second horizontal VPs"));
  // Exactly one retry: a second one would mean the analyzer went back and forth between the two
  // walls.
  EXPECT_EQ(log.Count("Try the second horizontal VP\r\n"), 1);
  // The first direction's detection says where it ended.
  EXPECT_LT(log.text().find("INFO: no repetition: "), log.text().find("Try the second horizontal VP"));
  // After the retry the second direction has become the current one, which is how the analyzer
  // knows that nothing is left to try.
  EXPECT_EQ(f.analyzer.horizontal_bin, f.analyzer.second_horizontal_bin);
  // Nearer the second wall's point than the two walls' points lie apart.
  const std::array<double, 3> two = ToDouble(f.analyzer.vanishing_points[0]);
  EXPECT_LT(facade::DirectionAngle(one, first_is_left ? left_vp : right_vp, 512, 384), 2.0);
  EXPECT_LT(facade::DirectionAngle(two, other_vp, 512, 384), 2.0);
  // The walls' points lie more than 20 apart while each estimate is within 2 of its own, so one
  // estimate cannot satisfy both checks above.
  EXPECT_GT(facade::DirectionAngle(left_vp, right_vp, 512, 384), 20.0);
  // The direction is spent: no child is examined.
  EXPECT_EQ(f.analyzer.AnalyzeSecondHorizontalVP(), f.analyzer.second_horizontal_bin);
  EXPECT_FALSE(f.analyzer.next_analyzer);
}

TEST(RepetitionAnalyzer, AChildWithoutHorizontalSegmentsIsDropped) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  const facade::Grey wall = facade::MakeFacade();
  const facade::CornerFacade corner = facade::MakeCornerFacade(wall, 1024, 768);
  AnalyzerFixture f;
  ASSERT_TRUE(f.EstimateVanishingPoints(corner.photo, "corner", 1, 0));
  ASSERT_TRUE(f.analyzer.HasSecondHorizontalVP());
  // Created after the estimation, so that the checks below concern the child's examination.
  LogLines log;
  const int kept = f.analyzer.AnalyzeSecondHorizontalVP();
  EXPECT_TRUE(log.Has("Examing the second horizontal VP"));
  EXPECT_TRUE(log.Has("corner: [1024x768] ["));
  // The left wall's edges give the child no more than two horizontal
  // segments: its refinement fails, it keeps no vanishing point and goes.
  EXPECT_FALSE(log.Has("Finding Repetition/Symmetry Pairs"));
  EXPECT_TRUE(log.Has("INFO: no repetition: the refinement of the vanishing points found no horizontal repetition\r\n"));
  EXPECT_FALSE(f.analyzer.next_analyzer);
  // The second bin is returned even though the child was dropped, as in the case where no child is
  // examined.
  EXPECT_EQ(kept, f.analyzer.second_horizontal_bin);
  EXPECT_FALSE(log.Has("Try the second horizontal VP"));  // a child never retries
}

// A user-rectified noise image holds no repetition: the detection retries
// once with upsampled features, but never in a child analyzer.
TEST(RepetitionAnalyzer, OnlyAParentRetriesWithUpsampledFeatures) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  // Both passes use the same noise and settings; is_child is the only difference, so it alone must
  // explain the different outcome.
  for (int child : {0, 1}) {
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    const facade::Photo noise = NoisePhoto(800, 600, 9);
    // The pixels go straight into the rectified image, so detection can be called without a photo
    // or vanishing points.
    a.rectified_image->CopyPixels(noise.width, noise.height, 24, noise.rgb.data());
    a.rectified_image->SetSize(noise.width, noise.height);
    a.user_rectified = 1;
    a.is_child = child;
    LogLines log;
    EXPECT_FALSE(a.DetectRepetition());
    EXPECT_TRUE(log.Has("#sift:")) << log.text();
    // Both sides are true for child 0 and false for child 1, so one line checks that the retry
    // happens and that it does not.
    EXPECT_EQ(log.Has("INFO: upsample to get more features"), child == 0) << child;
    EXPECT_EQ(a.upsampled, child == 0 ? 1 : 0);
  }
}

TEST(RepetitionAnalyzer, BadInput) {
  {
    AnalyzerFixture f;
    LogLines log;
    const std::string missing = f.folder.path() + "missing.ppm";
    f.analyzer.SetImagePath(missing.c_str());
    EXPECT_TRUE(log.Has("ERROR: cannot open " + missing));
    EXPECT_EQ(f.analyzer.needs_vp_detection, 0);
    EXPECT_EQ(f.analyzer.original_image->PhotoINFO::width, 0);
    // A failed load must leave the quiet count balanced; a leftover would show here as a nonzero
    // value.
    EXPECT_EQ(LogQuietCount.load(), 0);
    f.analyzer.RunAnalysis();
    EXPECT_TRUE(log.Has("WARNING: "));
    // Nothing is expected of the empty and the null path except that the calls return.
    f.analyzer.SetImagePath("");
    f.analyzer.SetImagePath(nullptr);
  }
  {
    AnalyzerFixture f;
    ASSERT_TRUE(f.Open(FlatPhoto(200, 100), "nofeatures", 0));
    LogLines log;
    f.analyzer.RunAnalysis();
    EXPECT_TRUE(log.Has("WARNING: "));
    EXPECT_FALSE(log.Has("-_-_-"));
  }
  {
    // A truncated photo.
    AnalyzerFixture f;
    ASSERT_TRUE(facade::WritePhoto(FlatPhoto(64, 64), f.folder.path() + "cut"));
    // Even at one byte per pixel a 64x64 image needs 4096 bytes, so 100 bytes cannot hold it
    // whatever the header takes.
    std::filesystem::resize_file(f.folder.path() + "cut.ppm", 100);
    LogLines log;
    f.analyzer.SetImagePath((f.folder.path() + "cut.ppm").c_str());
    EXPECT_TRUE(log.Has("ERROR: cannot open "));
    f.analyzer.RunAnalysis();
  }
}

// The category and the count follow from the file name alone, and the interval is the width
// divided by the count in whole numbers: 400 / 2 = 200, 600 / 3 = 200, 1001 / 3 = 333. "Teddy62"
// shows that the name is case-sensitive: it gets category 0, the default count 3 and no
// repetition.
TEST(RepetitionAnalyzer, MiddleburyImages) {
  struct Case {
    const char* name;
    int width;
    int category, count;
    float interval;
  };
  const Case cases[] = {
      {"teddy62", 400, 4, 2, 200},
      {"teddy642", 600, 3, 3, 200},
      {"tsukuba432", 1001, 1, 3, 333},
      {"Teddy62", 400, 0, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalyzerFixture f;
    ASSERT_TRUE(f.Open(FlatPhoto(c.width, 100), c.name));
    EXPECT_EQ(f.analyzer.middlebury_category, c.category);
    EXPECT_EQ(f.analyzer.middlebury_count, c.count);
    if (c.category == 0) {
      EXPECT_TRUE(f.analyzer.repetitions.empty());
      continue;
    }
    ASSERT_EQ(f.analyzer.repetitions.size(), 1u);
    const Repetition& r = f.analyzer.repetitions[0];
    EXPECT_FLOAT_EQ(r.interval, c.interval);
    ASSERT_EQ(r.positions.size(), static_cast<size_t>(c.count));
    // Positions are the centres of the intervals: with two of 200 the last one is 1.5 * 200 = 300.
    EXPECT_FLOAT_EQ(r.positions.back(), (c.count - 0.5f) * c.interval);
    EXPECT_EQ(r.position_kinds[0], 0);
    EXPECT_EQ(r.position_kinds.back(), 4);
    // Indices count half steps from 0, so three positions end at index 4 and two at index 2.
    EXPECT_EQ(r.last_index, 2 * c.count - 2);
    EXPECT_EQ(r.group_state, -1);
    EXPECT_FLOAT_EQ(r.bottom, 100);
    EXPECT_EQ(f.analyzer.rectified_image->BitmapRGBI::width, c.width);
    // Its analysis ends at once.
    LogLines log;
    f.analyzer.RunAnalysis();
    EXPECT_FALSE(log.Has("-_-_-"));
    // The manager switches to the Middlebury preset.
    f.manager.UpdatePresetMode();
    EXPECT_TRUE(f.manager.middlebury_mode);
  }
  AnalyzerFixture f;
  ASSERT_TRUE(f.Open(FlatPhoto(1001, 50), "cone642"));
  const Repetition& r = f.analyzer.repetitions[0];
  // The centres of three intervals of 333: 0.5, 1.5 and 2.5 times 333. The intervals end at 999,
  // leaving two of the 1001 columns unused.
  EXPECT_FLOAT_EQ(r.positions[0], 166.5f);
  EXPECT_FLOAT_EQ(r.positions[1], 499.5f);
  EXPECT_FLOAT_EQ(r.positions[2], 832.5f);
}

TEST(RepetitionAnalyzer, DenseNoticeAndClears) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  LogLines log;
  a.PrintDenseExcludedNotice();
  EXPECT_EQ(log.Count("***************************************\r\n"), 2);
  EXPECT_TRUE(log.Has("the dependency on GPLed GCOptmization. You can \r\n"));
  a.dense_regions.resize(2);
  a.dense_result.y_scale = 3;
  a.dense_result.interval_depth = {1, 2};
  a.dense_result.interval_index.Allocate(4, 4);
  a.dense_maps.present = 1;
  a.repetitions.resize(3);
  a.grids.push_back(std::make_unique<RepetitionGrid>());
  a.strips.push_back(std::make_unique<FeatureData>());
  // strip_pairs and the repetition's grid are raw pointers into the owning lists strips and grids,
  // so clearing has to empty both sides or pointers to freed objects would remain.
  a.strip_pairs.push_back(a.strips.back().get());
  a.repetitions[0].grid = a.grids.back().get();
  a.rep_features.resize(4);
  a.element_features.resize(2);
  a.vanishing_points = {{1, 0, 0}, {0, 1, 0}};
  a.is_child = 1;
  const int before = a.change_count.load();
  a.ClearResults();
  EXPECT_TRUE(a.dense_regions.empty());
  EXPECT_FLOAT_EQ(a.dense_result.y_scale, 1.0f);
  EXPECT_TRUE(a.dense_result.interval_depth.empty());
  EXPECT_TRUE(a.dense_result.interval_index.Empty());
  EXPECT_EQ(a.dense_maps.present, 0);
  EXPECT_TRUE(a.repetitions.empty());
  EXPECT_TRUE(a.grids.empty());
  EXPECT_TRUE(a.strips.empty());
  EXPECT_TRUE(a.strip_pairs.empty());
  EXPECT_TRUE(a.rep_features.empty());
  EXPECT_TRUE(a.element_features.empty());
  EXPECT_TRUE(a.vanishing_points.empty());
  // Clearing also resets the child mark, so code that clears a child has to set it again if it
  // still matters.
  EXPECT_EQ(a.is_child, 0);
  EXPECT_GT(a.change_count.load(), before);
}

// A parent holding a child is deleted by a thread that holds the window
// lock, while a drawing thread takes that lock to read it.
TEST(RepetitionAnalyzer, DeletingAParentWithAChildUnderTheWindowLock) {
  GLContext window;
  NullGLSurface surface;
  window.AttachWindow(&surface, 0);
  RepetitionManager manager(&window);
  std::atomic<bool> stop{false};
  std::atomic<long> drawn{0};
  std::thread renderer([&] {
    while (!stop.load()) {
      // Taken anew in each pass, so the main thread gets its turn between two reads.
      std::lock_guard<platform::RecursiveTimedMutex> lock(window.mutex());
      RepetitionAnalyzer* a = manager.current();
      if (a) drawn += static_cast<long>(a->repetitions.size() + a->vanishing_points.size());
    }
  });
  for (int round = 0; round < 50; ++round) {
    auto parent = std::make_unique<RepetitionAnalyzer>(&manager, &window);
    parent->next_analyzer = std::make_unique<RepetitionAnalyzer>(&manager, &window);
    parent->next_analyzer->parent_analyzer = parent.get();  // as while the child runs
    parent->next_analyzer->is_child = 1;
    parent->repetitions.resize(2);
    std::lock_guard<platform::RecursiveTimedMutex> lock(window.mutex());
    // The explicit reset matters: the lock is declared after `parent` and so is released first at
    // the end of the scope, which would leave the deletion outside the lock. The mutex is
    // recursive, so code run by the destructor may take it again on this thread.
    parent.reset();
  }
  {
    // The child alone goes first; it leaves its parent alone.
    auto parent = std::make_unique<RepetitionAnalyzer>(&manager, &window);
    parent->next_analyzer = std::make_unique<RepetitionAnalyzer>(&manager, &window);
    parent->next_analyzer->parent_analyzer = parent.get();
    parent->next_analyzer.reset();
    parent->repetitions.resize(1);
    EXPECT_EQ(parent->repetitions.size(), 1u);
  }
  // Must come before join, since the renderer loops until it sees the flag.
  stop = true;
  renderer.join();
  // The sum depends on timing, so no exact value is expected; what counts is that both threads got
  // to the end.
  EXPECT_GE(drawn.load(), 0);
}

}  // namespace
}  // namespace marovane
