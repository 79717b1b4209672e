// How far the rectified facade mirrors itself about its first symmetry
// axis: a sample grid centred on the axis, each sample compared with the
// mirrored descriptor of its mirrored place, scored row by row and column
// by column.
#include <cmath>
#include <memory>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/features/matching/descriptor_dot_products.h"
#include "marovane/rep/repetition_analyzer.h"

namespace marovane {
namespace {

// A grid beyond this many samples is no symmetry test but a bad interval.
constexpr double kMaxMirrorSamples = 4e6;

}  // namespace

void RepetitionAnalyzer::AnalyzeReflectiveSymmetry() {
  if (interval_candidates.empty() || symmetry_axes.empty()) return;
  const int support = settings().min_support.load();
  const double I = interval_candidates.front().interval;
  if (support <= 0 || !(I > 0)) return;
  const double s = I / support;
  const double W = rectified_image->PhotoINFO::width, H = rectified_image->PhotoINFO::height;
  const double x_a = symmetry_axes.front().x;
  const double f = std::fmin(x_a, W - x_a);
  const double t_real = std::ceil((f - 4 * s) / s);
  const double y0 = 4 * s, y1 = H - 4 * s;
  const double rows_real = std::ceil((y1 - y0) / s) + 1;
  // An axis closer than four steps to a border, or a band too low: no grid.
  if (!(t_real >= 0) || !(rows_real >= 1)) return;
  if ((2 * t_real + 1) * rows_real > kMaxMirrorSamples) {
    LogPrintf("WARNING: no reflective symmetry grid of %.0f x %.0f samples\r\n", 2 * t_real + 1, rows_real);
    return;
  }
  // The descriptors come from the detector's image, which may hold another.
  if (!UploadRectifiedImage()) return;
  const int t = static_cast<int>(t_real), n = 2 * t + 1, R = static_cast<int>(rows_real);
  auto grid = std::make_unique<RepetitionGrid>();
  RepetitionGrid& G = *grid;
  if (!G.Resize(n * R, 5, 128)) {
    LogPrintf("ERROR: cannot allocate the reflective symmetry grid\r\n");
    return;
  }
  for (int r = 0; r < R; ++r) {
    for (int o = -t; o <= t; ++o) {
      float* l = (*G.locations)[r * n + o + t];
      l[0] = static_cast<float>(x_a + s * o);
      l[1] = static_cast<float>(y0 + s * r);
      l[2] = 0;
      l[3] = static_cast<float>(s / 6);
      l[4] = 0;
    }
  }
  if (!DescribeSamples(G)) return;
  uint8_t mirrored[128];
  for (int r = 0; r < R; ++r) {
    for (int o = -t; o <= 0; ++o) {
      const long a = static_cast<long>(r) * n + o + t, b = static_cast<long>(r) * n - o + t;
      MirrorDescriptorsHorizontally(1, G.Descriptor(a), mirrored);
      const float sim = SampleSimilarity(mirrored, G.Descriptor(b));
      G.SetValue(a, sim);
      G.SetValue(b, sim);
    }
  }
  const float floor = static_cast<float>(settings().ct_floor.load());
  G.occupancy.resize(static_cast<size_t>(n) * R);
  for (long k = 0; k < static_cast<long>(G.occupancy.size()); ++k) G.occupancy[k] = G.Value(k) > floor ? 1 : 0;
  G.grid_kind = 2;
  G.step_x = G.step_y = static_cast<float>(s);
  G.period = support;
  G.rows = R;
  G.columns = n;
  G.element_count = 1;
  G.first_row = G.initial_first_row = 0;
  G.last_row = G.initial_last_row = R;
  G.first_column = 0;
  G.last_column = n;
  G.left = static_cast<float>(x_a - s * t);
  G.right = static_cast<float>(x_a + s * t);
  G.grid_top = static_cast<float>(y0);
  G.grid_bottom = static_cast<float>(y1);
  ScoreMirrorGrid(G);
  FindRowEdges(G);
  FindColumnEdges(G);
  ScopedGLMutex lock(gl_window);
  G.grid_index = static_cast<int>(grids.size());
  grids.push_back(std::move(grid));
  MarkChanged();
}

}  // namespace marovane
