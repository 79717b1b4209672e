// The repetition view on an EGL pbuffer, read back pixel by pixel: FAC0's
// analysis drawn by display type, the export files of the Pause mark, and
// the replay's end rules.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "marovane/egl/egl_hidden_surface.h"
#include "marovane/features/base/colour_map.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/view_settings.h"
#include "marovane/features/testing/log_lines.h"
#include "marovane/features/testing/temp_folder.h"
#include "marovane/rep/repetition_view_rules.h"
#include "marovane/rep/testing/facade_fixtures.h"
#include "marovane/rep/testing/library_detector.h"
#include "marovane/viewer/gl_paint_win.h"
#include "marovane/viewer/image_drawing.h"
#include "marovane/viewer/main_view.h"
#include "marovane/viewer/repetition_replay.h"
#include "marovane/viewer/repetition_view_drawing.h"
#include "marovane/viewer/research_drawing.h"
#include "platform/random.h"

namespace marovane {
namespace {

struct Rgb {
  int r, g, b;
};

// Index colours run once through the colour map in twelve steps of 0.083.
TEST(RepetitionColours, IndexColoursStepByPointZeroEightyThree) {
  for (int k : {0, 1, 12, 13, 25}) {
    SCOPED_TRACE(k);
    float got[3], want[3];
    IndexColour(k, got);
    JetColour(static_cast<float>(std::fmod(k * 0.083, 1.0)), want);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1e-4);
  }
}

bool Saturated(Rgb c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) > 120; }
bool Green(Rgb c) { return c.g > 180 && c.r < 90 && c.b < 90; }
bool GreenOrBlue(Rgb c) { return Green(c) || (c.b > 180 && c.r < 90 && c.g < 90); }

// FAC0 analysed once, with a pbuffer that holds its photograph and its
// rectified image in pixel coordinates (y down).
class RepetitionCanvas : public ::testing::Test {
 protected:
  struct Shared {
    TempFolder folder{"mv_rep_view_"};
    GLContext context;
    RepetitionManager manager{&context};
    std::unique_ptr<GLSurface> surface;
    std::unique_ptr<ScopedGLContext> gl;
    int size = 0;
  };
  static Shared* shared_;

  // FAC0 written and analysed; the feature library is put away before the
  // canvas's context is made current.
  static bool Analyse(RepetitionAnalyzer& a) {
    LibraryDetector detector;
    if (!detector.Ready()) return false;
    const facade::Grey wall = facade::MakeFacade();
    facade::Photo photo;
    photo.width = wall.width;
    photo.height = wall.height;
    for (uint8_t v : wall.pixels) photo.rgb.insert(photo.rgb.end(), {v, v, v});
    const std::string base = shared_->folder.path() + "fac0";
    if (!facade::WritePhoto(photo, base, 0)) return false;
    LogQuietCount.fetch_add(1);
    a.SetImagePath((base + ".ppm").c_str());
    platform::SeedRand15(1);
    a.RunAnalysis();
    LogQuietCount.fetch_sub(1);
    return !a.repetitions.empty();
  }

  static void SetUpTestSuite() {
    InstallViewerHooks();
    shared_ = new Shared;
    RepetitionAnalyzer& a = *shared_->manager.current();
    if (!Analyse(a)) return;
    const int w = std::max(a.rectified_image->PhotoINFO::width, a.original_image->PhotoINFO::width);
    const int h = std::max(a.rectified_image->PhotoINFO::height, a.original_image->PhotoINFO::height);
    shared_->size = std::max(w, h);
    shared_->surface = CreateEglPbufferSurface(shared_->size, shared_->size);
    if (!shared_->surface) return;
    shared_->context.AttachWindow(shared_->surface.get(), 0);
    shared_->gl = std::make_unique<ScopedGLContext>(&shared_->context);
  }
  static void TearDownTestSuite() {
    if (shared_ && shared_->gl) {
      RepetitionAnalyzer& a = *shared_->manager.current();
      ReleaseImageTextures(*a.original_image);
      ReleaseImageTextures(*a.rectified_image);
    }
    if (shared_) shared_->gl.reset();
    if (shared_) shared_->context.Destroy();
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override {
    if (!shared_->gl) GTEST_SKIP() << "no feature library or EGL pbuffer";
    a().display_item.store(0);
    settings().display_switch.store(0);
    settings().clicked_state.store(0);
    HeldKeys.tab = false;
    HeldKeys.ctrl = false;
    RepetitionExportFolder = shared_->folder.path();
  }
  void TearDown() override {
    HeldKeys.tab = false;
    HeldKeys.ctrl = false;
    RepetitionExportFolder.clear();
  }
  RepetitionAnalyzer& a() { return *shared_->manager.current(); }
  RepetitionSettings& settings() { return shared_->manager.settings; }
  void Draw(int type, bool show_features) {
    const int S = shared_->size;
    glViewport(0, 0, S, S);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, S, S, 0, -1000, 1000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    a().display_type = type;
    DrawRepetition(a(), show_features);
    glFinish();
    frame_.resize(static_cast<size_t>(S) * S * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, S, S, GL_RGB, GL_UNSIGNED_BYTE, frame_.data());
  }
  Rgb At(int x, int y) const {
    const int S = shared_->size;
    if (x < 0 || y < 0 || x >= S || y >= S) return {255, 255, 255};
    const uint8_t* p = &frame_[3 * (static_cast<size_t>(S - 1 - y) * S + x)];
    return {p[0], p[1], p[2]};
  }
  // Whether a pixel within r of (x, y) along the row passes the test.
  template <typename Test>
  bool NearX(float x, int y, int r, Test test) const {
    for (int dx = -r; dx <= r; ++dx) {
      if (test(At(static_cast<int>(std::lround(x)) + dx, y))) return true;
    }
    return false;
  }
  double PhotoX(float x, float y) {
    const double* H = a().rectify_h;
    return (H[0] * x + H[1] * y + H[2]) / (H[6] * x + H[7] * y + H[8]);
  }

  std::vector<uint8_t> frame_;
};

RepetitionCanvas::Shared* RepetitionCanvas::shared_ = nullptr;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every axis of type 2's all-axes state is a coloured line at the x of a
// mirror axis of the facade: a window centre or the wall between two.
TEST_F(RepetitionCanvas, SymmetryAxesLieOnTheWindowCentres) {
  ASSERT_FALSE(a().symmetry_axes.empty());
  a().display_item.store(-1);
  Draw(2, false);
  EXPECT_EQ(a().display_item.load(), -1);
  const int y = a().rectified_image->PhotoINFO::height / 2;
  int drawn = 0;
  for (const SymmetryAxis& axis : a().symmetry_axes) {
    if (axis.x == 0) continue;
    EXPECT_TRUE(NearX(axis.x, y, 1, Saturated)) << axis.x;
    const double x = PhotoX(axis.x, static_cast<float>(y));
    // Window centres (40 + 80 i) and the wall between them (80 i).
    EXPECT_NEAR(x, 40 * std::round(x / 40), 4) << axis.x;
    ++drawn;
  }
  EXPECT_GT(drawn, 0);
  // Beside a line the rectified image shows through.
  EXPECT_FALSE(Saturated(At(static_cast<int>(a().symmetry_axes[0].x) + 12, y)));
}

// Type 5's element boxes: their vertical edges lie on the facade's window
// boundaries (x = 80 k); with the photograph behind them they are mapped by
// the homography.
TEST_F(RepetitionCanvas, ElementBoxesLieOnTheWindowEdges) {
  ASSERT_FALSE(a().repetitions.empty());
  HeldKeys.tab = true;  // the boxes, not the element groups
  a().display_item.store(-1);
  Draw(5, true);
  const Repetition& R = a().repetitions[0];
  const int y = static_cast<int>((R.top + R.bottom) / 2);
  std::vector<ElementEdge> edges;
  WalkElementEdges(R, 0, static_cast<int>(R.positions.size()) - 1, ElementStart(R), edges);
  ASSERT_GE(edges.size(), 3u);
  for (const ElementEdge& e : edges) {
    if (e.x > shared_->size - 3) continue;  // on the frame's border
    EXPECT_TRUE(NearX(e.x, y, 2, GreenOrBlue)) << e.x;
    const double x = PhotoX(e.x, static_cast<float>(y));
    EXPECT_NEAR(x, 80 * std::round(x / 80), 6) << e.x;
  }
  // Over the photograph (display switch 1) the same edges land at their
  // photo positions.
  settings().display_switch.store(1);
  Draw(5, true);
  for (const ElementEdge& e : edges) {
    const double x = PhotoX(e.x, static_cast<float>(y));
    if (x > shared_->size - 3) continue;
    const double* H = a().rectify_h;
    const double w = H[6] * e.x + H[7] * y + H[8];
    const int py = static_cast<int>(std::lround((H[3] * e.x + H[4] * y + H[5]) / w));
    EXPECT_TRUE(NearX(static_cast<float>(x), py, 3, GreenOrBlue)) << e.x;
  }
}

TEST_F(RepetitionCanvas, RectifiedImageShowsItsOwnPixels) {
  Draw(11, false);
  const BasicImage& r = *a().rectified_image;
  ASSERT_NE(r.pixels.get(), nullptr);
  int wrong = 0, probes = 0;
  for (int y = 5; y < r.BitmapRGBI::height; y += 37) {
    for (int x = 5; x < r.BitmapRGBI::width; x += 41, ++probes) {
      uint8_t p[3];
      r.GetPixel(p, x, y);
      const Rgb c = At(x, y);
      if (std::abs(c.r - p[0]) > 3 || std::abs(c.g - p[1]) > 3 || std::abs(c.b - p[2]) > 3) ++wrong;
    }
  }
  EXPECT_GT(probes, 50);
  EXPECT_EQ(wrong, 0);
}

// Type 13 colours each rectified feature by the label list of its item: rows,
// columns, merged columns. Type 0 steps through its six histograms.
TEST_F(RepetitionCanvas, FeatureLabelsFollowTheItemAndTheEntropyViewHasSixItems) {
  const int saved = FeatureDisplayStyle.load();
  FeatureDisplayStyle.store(1);  // points, not arrows
  const std::vector<int>* lists[3] = {&a().row_labels, &a().column_labels, &a().merged_column_labels};
  const int n = a().rectified_image->count;
  ASSERT_GT(n, 20);
  for (int item = 0; item < 3; ++item) {
    SCOPED_TRACE(item);
    a().display_item.store(item);
    Draw(13, false);
    int probes = 0, right = 0;
    for (int i = 0; i < n; ++i) {
      const float* loc = a().RectifiedLocation(i);
      const int own = i < static_cast<int>(lists[item]->size()) ? (*lists[item])[i] : -1;
      // Only where the three lists give different colours.
      bool distinct = loc && own >= 0;
      for (int other = 0; other < 3 && distinct; ++other) {
        const int l = i < static_cast<int>(lists[other]->size()) ? (*lists[other])[i] : -1;
        distinct = other == item || l != own;
      }
      if (!distinct) continue;
      float want[3];
      IndexColour(own + 1, want);
      const Rgb c = At(static_cast<int>(loc[0]), static_cast<int>(loc[1]));
      ++probes;
      right += std::abs(c.r - 255 * want[0]) < 30 && std::abs(c.g - 255 * want[1]) < 30 && std::abs(c.b - 255 * want[2]) < 30;
    }
    ASSERT_GT(probes, 10);
    EXPECT_GT(right, probes * 6 / 10);
  }
  FeatureDisplayStyle.store(saved);
  a().display_item.store(5);
  Draw(0, false);
  EXPECT_EQ(a().display_item.load(), 5);
  a().display_item.store(6);
  Draw(0, false);
  EXPECT_EQ(a().display_item.load(), 0);
}

// Type 7 with Tab: the column edges of the grid are blue lines through the
// middle of their sample, from below the grid upward.
TEST_F(RepetitionCanvas, ColumnEdgesLieOnTheirSampleCentres) {
  ASSERT_FALSE(a().grids.empty());
  RepetitionGrid* G = a().grids[0].get();
  ASSERT_GT(G->columns, 6);
  // The facade's grid finds none: two made up for the drawing.
  const std::vector<int> kept = G->column_edges;
  G->column_edges = {2, 5};
  a().display_item.store(0);
  HeldKeys.tab = true;
  Draw(7, false);
  HeldKeys.tab = false;
  G->column_edges = kept;
  const int y = static_cast<int>(G->grid_bottom + G->step_x / 2);
  auto blue = [](Rgb c) { return c.b > 180 && c.r < 90 && c.g < 90; };
  for (int e : {2, 5}) EXPECT_TRUE(NearX((e + 0.5f) * G->step_x + G->left, y, 1, blue)) << e;
}

// Type 10 over the photograph: edge pixels are black points, hidden with
// Tab and Ctrl held; the segments stay.
TEST_F(RepetitionCanvas, TabAndCtrlHideTheEdgePixels) {
  const IntMatrix& labels = a().edge_labels;
  ASSERT_GT(labels.width, 0);
  // Edge cells away from every segment (the segments are drawn black too).
  auto near_segment = [&](int x, int y) {
    for (const auto* list : {&a().v_segments, &a().h_segments}) {
      for (const LineSegment& s : *list) {
        const double dx = s.x2 - s.x1, dy = s.y2 - s.y1, l2 = dx * dx + dy * dy;
        double t = l2 > 0 ? ((x + 0.5 - s.x1) * dx + (y + 0.5 - s.y1) * dy) / l2 : 0;
        t = std::min(std::max(t, 0.0), 1.0);
        if (std::hypot(s.x1 + t * dx - x - 0.5, s.y1 + t * dy - y - 0.5) < 4) return true;
      }
    }
    return false;
  };
  std::vector<std::pair<int, int>> cells;
  for (int y = 0; y < labels.height && cells.size() < 300; y += 3) {
    for (int x = 0; x < labels.width && cells.size() < 300; x += 3) {
      if (labels[y][x] > 1 && !near_segment(x, y)) cells.push_back({x, y});
    }
  }
  ASSERT_GT(cells.size(), 50u);
  auto black = [&] {
    int n = 0;
    for (auto [x, y] : cells) {
      const Rgb c = At(x, y);
      if (c.r < 15 && c.g < 15 && c.b < 15) ++n;
    }
    return n;
  };
  Draw(10, false);
  EXPECT_GT(black(), static_cast<int>(cells.size()) * 9 / 10);
  HeldKeys.tab = true;
  HeldKeys.ctrl = true;
  Draw(10, false);
  EXPECT_LT(black(), static_cast<int>(cells.size()) / 10);
  // With Tab alone they are back, partly under the vanishing-point lines.
  HeldKeys.ctrl = false;
  Draw(10, false);
  EXPECT_GT(black(), static_cast<int>(cells.size()) / 3);
}

// Type 10 with the display switch: over the rectified image, the edge pixels
// of the photograph are mapped into it. The facade's rectification is near the
// identity; shifted by (23, 17) the mapped points land apart from the edges.
TEST_F(RepetitionCanvas, TheSwitchedEdgeMapLiesInTheRectifiedFrame) {
  const IntMatrix& labels = a().edge_labels;
  ASSERT_GT(labels.width, 0);
  double h[9], hi[9];
  std::copy(a().rectify_h, a().rectify_h + 9, h);
  std::copy(a().rectify_h_inv, a().rectify_h_inv + 9, hi);
  ASSERT_TRUE(a().ShiftRectification(23, 17));
  const BasicImage& r = *a().rectified_image;
  // Mapped edge cells over a bright part of the rectified image.
  std::vector<std::pair<int, int>> spots;
  for (int y = 0; y < labels.height && spots.size() < 300; y += 3) {
    for (int x = 0; x < labels.width && spots.size() < 300; x += 3) {
      if (labels[y][x] <= 1) continue;
      float u, v;
      a().ToRectified(x + 0.5f, y + 0.5f, &u, &v);
      const int ux = static_cast<int>(u), vy = static_cast<int>(v);
      if (ux < 1 || vy < 1 || ux + 1 >= r.BitmapRGBI::width || vy + 1 >= r.BitmapRGBI::height) continue;
      bool bright = true;
      for (int d = -1; d <= 1; ++d) {
        uint8_t p[3], q[3];
        r.GetPixel(p, ux + d, vy);
        r.GetPixel(q, ux, vy + d);
        bright = bright && p[0] > 90 && q[0] > 90;
      }
      if (bright) spots.push_back({ux, vy});
    }
  }
  settings().display_switch.store(1);
  Draw(10, false);
  settings().display_switch.store(0);
  std::copy(h, h + 9, a().rectify_h);
  std::copy(hi, hi + 9, a().rectify_h_inv);
  ASSERT_GT(spots.size(), 50u);
  int black = 0;
  for (auto [x, y] : spots) {
    bool dark = false;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const Rgb c = At(x + dx, y + dy);
        dark = dark || (c.r < 40 && c.g < 40 && c.b < 40);
      }
    }
    black += dark;
  }
  EXPECT_GT(black, static_cast<int>(spots.size()) * 8 / 10);
}

TEST_F(RepetitionCanvas, PauseMarkAppendsOneLineAndOneCurve) {
  RepetitionAnalyzer& an = a();
  ASSERT_FALSE(an.grids.empty());
  REPFeature feature;
  feature.left = 100, feature.top = 100, feature.right = 180, feature.bottom = 220;
  an.rep_features = {feature};
  settings().clicked_state.store(1);
  Draw(9, false);
  Draw(9, false);
  an.rep_features.clear();
  EXPECT_EQ(settings().clicked_state.load(), 0);
  EXPECT_EQ(ReadAll(shared_->folder.path() + "repetition_clicked_list.txt"), shared_->folder.path() + "fac0\n");
  // Other types leave the mark for type 22, which writes the curve once.
  settings().clicked_state.store(1);
  Draw(5, false);
  EXPECT_EQ(settings().clicked_state.load(), 1);
  Draw(22, false);
  Draw(22, false);
  EXPECT_EQ(settings().clicked_state.load(), 0);
  const std::string dists = ReadAll(shared_->folder.path() + "dists");
  EXPECT_EQ(std::count(dists.begin(), dists.end(), '\n'), 1);
  std::istringstream numbers(dists);
  int count = 0;
  for (double v; numbers >> v;) ++count;
  EXPECT_EQ(count, 150);
  // An unwritable folder: a warning, and the mark is cleared all the same.
  RepetitionExportFolder = shared_->folder.path() + "missing/";
  LogLines log;
  settings().clicked_state.store(1);
  Draw(22, false);
  EXPECT_EQ(settings().clicked_state.load(), 0);
  EXPECT_TRUE(log.Has("WARNING: cannot append to " + RepetitionExportFolder + "dists"));
}

// The dense cells take their style from the zoom without touching the
// user's style: a change made meanwhile survives the drawing.
TEST_F(RepetitionCanvas, DenseDrawingLeavesTheDisplayStyle) {
  RepetitionAnalyzer& an = a();
  DenseRegion region;
  region.columns = 40;
  region.rows = 20;
  region.origin_column = 100;
  region.origin_row = 100;
  region.min_interval = 2;
  region.max_interval = 6;
  region.label_limit = 5;
  region.labels.assign(800, 0);
  for (int i = 0; i < 800; ++i) region.labels[i] = (i % 40) / 10;
  an.dense_regions = {region};
  const int saved = FeatureDisplayStyle.load();
  FeatureDisplayStyle.store(2);
  settings().selected_index.store(3);
  Draw(12, false);
  EXPECT_EQ(FeatureDisplayStyle.load(), 2);
  // At scale 1 the cells are filled: grey (v + 0.5) / 5 in the style-2 colours.
  const Rgb cell = At(105, 105);
  EXPECT_NEAR(cell.r, 255 * 0.1, 4);
  EXPECT_NEAR(cell.g, cell.r, 2);
  // The legend lies left of the image, out of this frame; its entries are
  // five, and the selection was reset.
  EXPECT_EQ(settings().selected_index.load(), -1);
  an.dense_regions.clear();
  FeatureDisplayStyle.store(saved);
}

// ---- The replay ----

struct ReplayRecord {
  std::mutex mutex;
  std::vector<std::pair<ReplayStage, int>> frames;
  static ReplayRecord* current;
  static void Hook(const ReplayStep& step, int counter) {
    std::lock_guard<std::mutex> lock(current->mutex);
    current->frames.push_back({step.stage, counter});
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames.size();
  }
};
ReplayRecord* ReplayRecord::current = nullptr;

// A main view on a pbuffer and an analyzer with a small fabricated
// analysis; the replay runs on a thread of its own with a short pause.
class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallViewerHooks();
    surface_ = CreateEglPbufferSurface(320, 240, [this] { view_.OnRedrawMessage(); });
    if (!surface_ || !view_.AttachPaintSurface(surface_.get())) GTEST_SKIP() << "no EGL pbuffer";
    view_.ResizeCentred();
    manager_ = std::make_unique<RepetitionManager>(&view_);
    RepetitionAnalyzer& a = *manager_->current();
    a.original_image->PhotoINFO::SetSize(200, 100);
    a.interval_candidates.resize(1);
    a.symmetry_axes.resize(2);
    for (int r = 0; r < 2; ++r) {
      Repetition R;
      R.candidate_index = 0;
      R.interval = 20;
      R.top = 10;
      R.bottom = 60;
      for (int i = 0; i < 5; ++i) R.AppendElement(40 + 10.0f * i, 1, 0);
      R.last_index = 4;
      a.repetitions.push_back(R);
    }
    ReplayRecord::current = &record_;
    ReplayFrameHook = &ReplayRecord::Hook;
    ReplayPauseMs = 5;
    view_.animation_mode = 15;
  }
  void TearDown() override {
    if (runner_.joinable()) runner_.join();
    ReplayFrameHook = nullptr;
    ReplayPauseMs = 100;
    ReplayRecord::current = nullptr;
    if (manager_) {
      ScopedGLContext gl(&view_);
      manager_.reset();
    }
    view_.DetachPaintSurface();
  }
  RepetitionAnalyzer& a() { return *manager_->current(); }
  void Start() {
    runner_ = std::thread([this] { AnimateRepetitionDetection(a(), &view_, &view_.animation_paused, &view_.animation_mode); });
  }
  bool WaitFrames(size_t n) {
    for (int i = 0; i < 2000 && record_.size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return record_.size() >= n;
  }
  void ExpectEndSettings() {
    EXPECT_EQ(a().display_type, 5);
    EXPECT_EQ(manager_->settings.display_switch.load(), 1);
    EXPECT_EQ(a().display_item.load(), -1);
  }

  MainView view_;
  std::unique_ptr<GLSurface> surface_;
  std::unique_ptr<RepetitionManager> manager_;
  ReplayRecord record_;
  std::thread runner_;
};

TEST_F(ReplayTest, PausedRepeatsTheFirstFrameAndEscapeEndsWithinAFrame) {
  view_.animation_paused = 1;
  a().display_type = 9;
  Start();
  ASSERT_TRUE(WaitFrames(6));
  {
    std::lock_guard<std::mutex> lock(record_.mutex);
    for (auto [stage, counter] : record_.frames) {
      EXPECT_EQ(stage, ReplayStage::kVanishingPoints);
      EXPECT_EQ(counter, 0);
    }
  }
  view_.animation_mode = 0;  // Escape
  const size_t at_stop = record_.size();
  runner_.join();
  EXPECT_LE(record_.size(), at_stop + 1);
  ExpectEndSettings();
}

TEST_F(ReplayTest, RunsThroughTheStagesAndClosingTheWindowEndsIt) {
  Start();
  ASSERT_TRUE(WaitFrames(40));  // into the second stage
  {
    std::lock_guard<std::mutex> lock(record_.mutex);
    EXPECT_EQ(record_.frames[36].first, ReplayStage::kRectification);
    EXPECT_EQ(record_.frames[36].second, 0);
  }
  view_.StopRenderLoop();
  const size_t at_stop = record_.size();
  runner_.join();
  EXPECT_LE(record_.size(), at_stop + 1);
  ExpectEndSettings();
}

// A re-analysis during a pause frees the lists the replay walks: it ends
// without reading them (AddressSanitizer watches).
TEST_F(ReplayTest, ReanalysisDuringAPauseEndsIt) {
  Start();
  ASSERT_TRUE(WaitFrames(3));
  a().ClearRepetitions();
  const size_t at_clear = record_.size();
  runner_.join();
  EXPECT_LE(record_.size(), at_clear + 1);
  ExpectEndSettings();
}

TEST_F(ReplayTest, NothingToReplayWithoutRepetitions) {
  a().repetitions.clear();
  a().display_type = 9;
  Start();
  runner_.join();
  EXPECT_EQ(record_.size(), 0u);
  EXPECT_EQ(a().display_type, 9);
}

}  // namespace
}  // namespace marovane
