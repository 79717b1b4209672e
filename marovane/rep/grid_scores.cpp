// Evidence from a sample grid: occupancy, sample scores against shifted
// partners, row and column profiles from distance-histogram medians, cell
// scores between neighbouring elements and profile edges.
#include <algorithm>
#include <array>
#include <cmath>

#include "marovane/features/matching/descriptor_dot_products.h"
#include "marovane/rep/repetition_analyzer.h"

namespace marovane {
namespace {

constexpr int kBins = 150;
using Histogram = std::array<int, kBins + 1>;  // bins, then the count

// For unit vectors the distance is sqrt(2 - 2 * sim), here in hundredths: a similarity of 0.98 is
// a distance of 0.2 and bin 20, and 0.5 is bin 100. The last bin also takes the larger distances,
// up to 2.
int DistanceBin(float sim) {
  const double d = std::sqrt(2.0 * (1.0 - std::min(1.0f, std::max(sim, -1.0f))));
  return std::min(kBins - 1, static_cast<int>(std::floor(100 * d + 0.5)));
}
double Distance(float sim) { return std::sqrt(std::max(0.0, 2.0 * (1.0 - std::min(1.0f, sim)))); }

void Add(Histogram& h, float sim) {
  ++h[static_cast<size_t>(DistanceBin(sim))];
  ++h[kBins];
}

// Smallest bin u (from `from`) whose cumulative count reaches half; -1 empty.
int Median(const Histogram& h, int from = 0) {
  int total = 0;
  for (int u = from; u < kBins; ++u) total += h[static_cast<size_t>(u)];
  if (total == 0) return -1;
  int sum = 0;
  for (int u = from; u < kBins; ++u) {
    sum += h[static_cast<size_t>(u)];
    // Exactly half is enough, so two entries in bins 10 and 40 give 10.
    if (2 * sum >= total) return u;
  }
  return kBins - 1;
}

float RatioScore(double a, double b, double gain, double offset) {
  return static_cast<float>(((0.01 * a + offset) * gain) / (0.01 * b + offset));
}

// Profile value from the level histograms; empty levels give 0 or drop out.
float ProfileValue(const std::vector<Histogram>& levels, bool empty_is_zero, double gain, double offset) {
  // Keeps the two smallest medians; 150 lies above the bins and stands for a missing one. The
  // second smallest is set against level 0: medians of 20, 55 and 70 compare 55 with 20, but if
  // level 0 has the 55 it meets itself and the value is just gain. While level 0 has entries, a
  // value above gain thus means that it fits best.
  int first = 150, second = 150;
  auto take = [&](int m) {
    if (m < first) {
      second = first;
      first = m;
    } else if (m < second) {
      second = m;
    }
  };
  for (const Histogram& h : levels) {
    const int m = Median(h);
    if (m >= 0) {
      take(m);
    } else if (empty_is_zero) {
      take(0);
    }
  }
  int m0 = Median(levels[0]);
  if (m0 < 0) m0 = 0;
  return RatioScore(second, m0, gain, offset);
}

// Partners of one level: a shift along the line or a shifted copy.
struct Level {
  int shift = 0;       // > 0: partners s - v and s + v
  int copy_pair = -1;  // >= 0: copies 2j, 2j + 1 of the sample
};

// Holds what differs between the kinds of grid, so that Score can keep one common loop. Level 0 is
// special: it is the full period or the exact mirrored position, and the scores measure it against
// the other levels.
struct Scheme {
  std::vector<Level> levels;
  int copies = 0;
  bool either_occupied = false;  // vertical grid: occ[s] or occ of the P partner
  bool zero_when_w0_zero = false;
  bool empty_median_zero = false;
  bool per_line_profile = true;  // repetition: row profile per line; vertical: per position
  bool has_columns = false;
  bool column_at_least = false;  // column count threshold with >= instead of >
  // Reflective symmetry: level shifts are offsets G about the mirrored
  // position, partners are mirrored descriptors, and a level counts its best
  // similarity once when positive.
  bool mirror = false;
};

// Works in two stages. First the best similarity per level gives a sample its signed score, while
// the counted similarities fill distance histograms; then the medians of those histograms give the
// profiles. A profile entry with too few counted similarities on level 0 stays 0.
void Score(RepetitionGrid& g, const Scheme& scheme, double gain, double offset, int row_threshold_min,
           bool row_strict, int column_threshold) {
  const int lines = g.rows, n = g.columns, P = g.period;
  const int total = std::max(0, std::min(lines * n, g.SampleCount()));
  g.sample_scores.assign(static_cast<size_t>(std::max(0, lines * n)), 0.0f);
  const size_t L = scheme.levels.size();
  // Without levels, or with fewer samples than grid positions, the outputs still get their full
  // size, filled with zeros.
  if (L == 0 || total < lines * n || lines <= 0 || n <= 0) {
    g.row_profile.assign(static_cast<size_t>(scheme.per_line_profile ? std::max(lines, 0) : std::max(n, 0)), 0.0f);
    if (scheme.has_columns) g.column_profile.assign(static_cast<size_t>(std::max(n, 0)), 0.0f);
    return;
  }
  const int profile_size = scheme.per_line_profile ? lines : n;
  std::vector<std::vector<Histogram>> rowh(static_cast<size_t>(profile_size), std::vector<Histogram>(L));
  std::vector<std::vector<Histogram>> colh;
  if (scheme.has_columns) colh.assign(static_cast<size_t>(n), std::vector<Histogram>(L));
  for (auto& v : rowh)
    for (auto& h : v) h.fill(0);
  for (auto& v : colh)
    for (auto& h : v) h.fill(0);
  std::vector<float> w(L);
  std::vector<uint8_t> mirrored;
  if (scheme.mirror) {
    mirrored.resize(static_cast<size_t>(total) * 128);
    for (long s = 0; s < total; ++s) {
      const uint8_t* d = g.Descriptor(s);
      if (d) MirrorDescriptorsHorizontally(1, d, &mirrored[static_cast<size_t>(s) * 128]);
    }
  }
  auto mirror_of = [&](long s) { return &mirrored[static_cast<size_t>(s) * 128]; };
  for (int line = 0; line < lines; ++line) {
    for (int p = 0; p < n; ++p) {
      const long s = static_cast<long>(line) * n + p;
      const bool occ = g.Occupied(s) != 0;
      // Both flags look a full period away, whatever the shift of the level, so the levels draw on
      // similar sets of samples and their medians can be compared. They gate the histograms alone;
      // the best similarity is taken regardless.
      const bool back_ok = scheme.either_occupied ? (occ || (p >= P && g.Occupied(s - P)))
                                                  : (occ && p >= P && g.Occupied(s - P));
      const bool fwd_ok = scheme.either_occupied ? (occ || (p + P < n && g.Occupied(s + P)))
                                                 : (occ && p + P < n && g.Occupied(s + P));
      std::vector<Histogram>& rh = rowh[static_cast<size_t>(scheme.per_line_profile ? line : p)];
      for (size_t l = 0; l < L; ++l) {
        const Level& level = scheme.levels[l];
        float best = 0;
        auto compare = [&](const uint8_t* d, bool counted) {
          const float sim = SampleSimilarity(g.Descriptor(s), d);
          best = std::max(best, sim);
          if (!counted) return;
          Add(rh[l], sim);
          if (scheme.has_columns) Add(colh[static_cast<size_t>(p)][l], sim);
        };
        if (scheme.mirror) {
          // u and m mirror each other about the middle of the line: with n = 17, column 3 faces
          // 13. A shifted level tries both offsets from both sides and keeps the best.
          const int u = p, m = n - 1 - p, G = level.shift;
          const long base = static_cast<long>(line) * n;
          auto pair = [&](int a, int b) {
            if (a < 0 || a >= n || b < 0 || b >= n) return;
            best = std::max(best, SampleSimilarity(g.Descriptor(base + a), mirror_of(base + b)));
          };
          if (G == 0) {
            pair(u, m);
          } else {
            pair(u, m - G);
            pair(u, m + G);
            if (u != m) {
              pair(m, u - G);
              pair(m, u + G);
            }
          }
          if (occ && best > 0) {
            Add(rh[l], best);
            if (scheme.has_columns) Add(colh[static_cast<size_t>(p)][l], best);
          }
        } else if (level.shift > 0) {
          const int v = level.shift;
          if (p >= v) compare(g.Descriptor(s - v), back_ok);
          if (p + v < n) compare(g.Descriptor(s + v), fwd_ok);
        } else if (level.copy_pair >= 0) {
          compare(g.ShiftedDescriptor(s, 2 * level.copy_pair, scheme.copies), back_ok);
          compare(g.ShiftedDescriptor(s, 2 * level.copy_pair + 1, scheme.copies), fwd_ok);
        }
        w[l] = best;
      }
      float first = 0, second = 0, sum = 0;
      for (float x : w) {
        sum += x;
        if (x > first) {
          second = first;
          first = x;
        } else if (x > second) {
          second = x;
        }
      }
      const bool zero = scheme.zero_when_w0_zero ? w[0] == 0 : sum == 0;
      float score = 0;
      if (!zero) {
        // Sets the second best level against level 0. Similarities of 0.98, 0.5 and 0.2 give the
        // distances 1 and 0.2, a high score. With 0.5, 0.98 and 0.2 the second best is level 0
        // itself, so the ratio is gain, and the sign turns negative because another level won.
        score = static_cast<float>(((Distance(second) + offset) * gain) / (Distance(w[0]) + offset));
        if (w[0] != first) score = -score;
      }
      g.sample_scores[static_cast<size_t>(s)] = score;
    }
  }
  g.row_profile.assign(static_cast<size_t>(profile_size), 0.0f);
  for (int i = 0; i < profile_size; ++i) {
    const int c0 = rowh[static_cast<size_t>(i)][0][kBins];
    const bool pass = row_strict ? c0 > row_threshold_min : c0 >= row_threshold_min;
    if (pass) g.row_profile[static_cast<size_t>(i)] = ProfileValue(rowh[static_cast<size_t>(i)], scheme.empty_median_zero, gain, offset);
  }
  if (scheme.has_columns) {
    g.column_profile.assign(static_cast<size_t>(n), 0.0f);
    for (int p = 0; p < n; ++p) {
      const int c0 = colh[static_cast<size_t>(p)][0][kBins];
      if (scheme.column_at_least ? c0 >= column_threshold : c0 > column_threshold) {
        g.column_profile[static_cast<size_t>(p)] = ProfileValue(colh[static_cast<size_t>(p)], scheme.empty_median_zero, gain, offset);
      }
    }
  }
}

}  // namespace

float RepetitionGrid::Value(long s) const {
  const float* l = Location(s);
  return l ? l[2] : 0.0f;
}
void RepetitionGrid::SetValue(long s, float v) {
  if (s >= 0 && s < SampleCount() && locations->width >= 3) (*locations)[static_cast<int>(s)][2] = v;
}
void RepetitionGrid::RaiseValue(long s, float v) {
  if (v > Value(s)) SetValue(s, v);
}
const float* RepetitionGrid::Location(long s) const {
  if (s < 0 || s >= SampleCount() || locations->width < 5) return nullptr;
  return (*locations)[static_cast<int>(s)];
}
const uint8_t* RepetitionGrid::Descriptor(long s) const {
  if (s < 0 || s >= SampleCount() || descriptors->width < 128 || s >= descriptors->height) return nullptr;
  return (*descriptors)[static_cast<int>(s)];
}
const uint8_t* RepetitionGrid::ShiftedDescriptor(long s, int j, int copies) const {
  const FeatureData& f = shifted_samples;
  // Copies lie together per sample: with 4 copies, copy 3 of sample 10 is row 43.
  const long k = s * copies + j;
  if (copies <= 0 || j < 0 || j >= copies || !f.descriptors || k < 0 || k >= f.count || k >= f.descriptors->height) return nullptr;
  return (*f.descriptors)[static_cast<int>(k)];
}
int RepetitionGrid::OccupancyAt(int x, int y) const {
  if (!(step_x > 0) || occupancy.empty()) return 0;
  const double c = std::floor((x - left) / step_x + 0.5), r = std::floor((y - grid_top) / step_x + 0.5);
  // The range is tested on the doubles, before the casts, so far-off or NaN positions give 0.
  if (!(c >= 0 && c < columns && r >= 0 && r < rows)) return 0;
  return Occupied(static_cast<long>(r) * columns + static_cast<long>(c));
}
float RepetitionGrid::NextPeriodSimilarity(int row, int column) const {
  const FloatMatrix& m = next_period_similarity;
  if (row < 0 || row >= m.height || column < 0 || column >= m.width) return 0;
  return m[row][column];
}
float RepetitionGrid::CellScore(int line, int gap) const {
  if (line < 0 || line >= cell_scores.height || gap < 0 || gap >= cell_scores.width) return 0;
  return cell_scores[line][gap];
}

void RepetitionAnalyzer::SetGridOccupancy(const Repetition& r, RepetitionGrid& g, float threshold) {
  g.occupancy_threshold = threshold;
  const int n = std::max(0, g.rows * g.columns);
  g.occupancy.assign(static_cast<size_t>(n), 0);
  const int k = r.narrow_level;
  for (int s = 0; s < n; ++s) {
    if (!(threshold < g.Value(s))) continue;
    const int p = g.columns > 0 ? (s % g.columns) % 8 : 0;
    // Positions repeat after 8 columns. With k = 2 the samples at 0, 1 and 7 are dropped and 2 to
    // 6 stay, symmetric about 4.
    if (k > 0 && (p < k || p > 8 - k)) continue;
    g.occupancy[static_cast<size_t>(s)] = 1;
  }
}

void RepetitionAnalyzer::ScoreRepetitionGrid(RepetitionGrid& g) {
  const RepetitionSettings& s = settings();
  Scheme scheme;
  const int P = g.period;
  for (int l = 0; l <= s.row_search_max.load(); ++l) {
    // The shift halves from level to level: P = 16 gives 16, 8, 4, 2 and 1, and then drops out at
    // 0. The cap at 30 keeps the shift count within the width of int.
    const int v = P >> std::min(l, 30);
    if (v > 0) scheme.levels.push_back({v, -1});
  }
  const int copies = 2 * std::max(0, std::min(3, s.row_mode.load()));
  scheme.copies = copies;
  for (int j = 0; j < copies / 2; ++j) scheme.levels.push_back({0, j});
  scheme.has_columns = true;
  const int E = g.element_count;
  // With E = 4 and P = 16 a row needs at least 8 counted similarities on level 0, a column more
  // than 4.
  Score(g, scheme, s.tol_gain.load(), s.tol_offset.load(), std::max(E, 2) * P / 8, false, P * 2 / 8);
  if (s.clip_profile_peaks.load()) {
    ClipSinglePeaks(g.row_profile);
    FillSingleDips(g.column_profile);
  }
}

void RepetitionAnalyzer::ScoreVerticalGrid(RepetitionGrid& g) {
  const RepetitionSettings& s = settings();
  Scheme scheme;
  const int P = g.period;
  const int divisors[4] = {1, s.scale_div_a.load(), s.scale_div_b.load(), s.scale_div_c.load()};
  for (int l = 0; l <= std::min(3, s.scale_levels.load()); ++l) {
    const int v = divisors[l] > 0 ? P / divisors[l] : 0;
    if (v > 0) scheme.levels.push_back({v, -1});
  }
  scheme.either_occupied = true;
  scheme.zero_when_w0_zero = true;
  scheme.empty_median_zero = true;
  scheme.per_line_profile = false;
  // 60 columns make the threshold 60 / 5 - 2 = 10, which the count of a position must exceed. The
  // final 0 has no effect without a column profile.
  Score(g, scheme, s.tol_gain.load(), s.tol_offset.load(), std::max(g.columns / 5 - 2, 2), true, 0);
  if (s.clip_profile_peaks.load()) ClipSinglePeaks(g.row_profile);
}

void RepetitionAnalyzer::ScoreMirrorGrid(RepetitionGrid& g) {
  const RepetitionSettings& s = settings();
  Scheme scheme;
  const int P = g.period;
  for (int l = 0; l < 4; ++l) {
    // P = 16 gives the offsets 0, 8, 4 and 2. Level 0 is exact symmetry; the others test whether a
    // displaced mirror image fits as well.
    const int G = l == 0 ? 0 : P >> l;
    if (l == 0 || G > 0) scheme.levels.push_back({G, -1});
  }
  scheme.mirror = true;
  scheme.empty_median_zero = true;
  scheme.has_columns = true;
  scheme.column_at_least = true;
  const int support = s.min_support.load();
  Score(g, scheme, s.tol_gain.load(), s.tol_offset.load(), support, false, support);
  if (s.clip_profile_peaks.load()) {
    ClipSinglePeaks(g.row_profile);
    FillSingleDips(g.column_profile);
  }
}

void RepetitionAnalyzer::ScoreGridCells(RepetitionGrid& g) {
  const double gain = settings().tol_gain.load(), offset = settings().tol_offset.load();
  const int E = g.element_count, P = g.period, lines = g.rows;
  if (E < 2 || lines <= 0 || P <= 0) return;
  g.cell_scores.Allocate(E - 1, lines);
  for (int L = 0; L < lines; ++L)
    for (int f = 0; f < E - 1; ++f) g.cell_scores[L][f] = 0;
  auto t = [&](int m, int x) { return DistanceBin(g.NextPeriodSimilarity(m, x)); };
  for (int L = 0; L < lines; ++L) {
    for (int f = 0; f <= E - 2; ++f) {
      // h[0] and h[1] hold the distances across gap f, taken where element f or element f + 1 is
      // occupied; h[2] and h[3] hold those across the gaps before and after it. Up to nine rows
      // around L are pooled, fewer at the top and bottom.
      Histogram h[4];
      for (Histogram& x : h) x.fill(0);
      auto add = [](Histogram& x, int bin) {
        ++x[static_cast<size_t>(bin)];
        ++x[kBins];
      };
      for (int i = 0; i <= P; ++i) {
        for (int m = std::max(0, L - 4); m <= std::min(lines - 1, L + 4); ++m) {
          const long row = static_cast<long>(m) * g.columns;
          if (g.Occupied(row + f * P + i)) {
            add(h[0], t(m, f * P + i));
            if (f > 0) add(h[2], t(m, (f - 1) * P + i));
          }
          if (g.Occupied(row + (f + 1) * P + i)) {
            add(h[1], t(m, f * P + i));
            if (f + 2 < E) add(h[3], t(m, (f + 1) * P + i));
          }
        }
      }
      int med[4];
      for (int k = 0; k < 4; ++k) {
        int total = 0;
        for (int u = 1; u < kBins; ++u) total += h[k][static_cast<size_t>(u)];
        // Bin 0 counts towards the 17 but not towards the median. 1410 marks a missing median and
        // exceeds the bins, so a minimum picks the one that exists.
        med[k] = h[k][kBins] > 17 && total > 0 ? Median(h[k], 1) : 1410;
      }
      const int a = med[0] != 1410 && med[1] != 1410 ? std::max(med[0], med[1]) : std::min(med[0], med[1]);
      const int b = std::min(med[2], med[3]);
      if (a != 1410 && b != 1410) {
        // The score drops when this gap fits worse than its better neighbour: with offset 0.1 and
        // gain 1, a = 60 and b = 20 give 0.3 / 0.7, about 0.43, while a = 20 and b = 60 would give
        // 2.3 and are cut to 1. Without a neighbour to compare, the score stays 0.
        g.cell_scores[L][f] = static_cast<float>(std::min(1.0, (0.01 * b + offset) / ((0.01 * a + offset) * gain)));
      }
    }
  }
  g.cell_scores_copy.CopyFrom(g.cell_scores);
  for (int L = 0; L < lines; ++L) {
    // Marks an inner gap that scores below both neighbours: 0.9, 0.4, 0.8 turns the middle one
    // into -0.25. Fewer than four elements have no inner gap.
    for (int f = 1; f <= E - 3; ++f) {
      const float v = g.cell_scores_copy[L][f], a = g.cell_scores_copy[L][f - 1], b = g.cell_scores_copy[L][f + 1];
      if (v != 0 && a != 0 && b != 0 && a > 0 && b > 0 && v < a && v < b) g.cell_scores[L][f] = -0.25f;
    }
  }
}

// Works in place from left to right, so the left neighbour may already be clipped: 1, 5, 4, 1
// turns into 1, 4, 4, 1. The end values stay.
void ClipSinglePeaks(std::vector<float>& v) {
  if (v.size() < 3) return;
  for (size_t i = 1; i + 1 < v.size(); ++i) v[i] = std::min(v[i], std::max(v[i - 1], v[i + 1]));
}

void FillSingleDips(std::vector<float>& v) {
  if (v.size() < 3) return;
  for (size_t i = 1; i + 1 < v.size(); ++i) v[i] = std::max(v[i], std::min(v[i - 1], v[i + 1]));
}

// An edge c lies between entries c and c + 1. A step is kept where its high side is two entries
// wide and its other side reaches low, or the end of the profile, before it meets high again.
// Local extremes of the kept steps then become edges.
void FindProfileEdges(const std::vector<float>& profile, std::vector<int>& edges, int from, int to, float low,
                      float high, float tol_gain) {
  const int n = static_cast<int>(profile.size());
  std::vector<float> q(profile.size());
  // Raising to tol_gain flattens the variation below it, so that it adds nothing to a step.
  for (int i = 0; i < n; ++i) q[static_cast<size_t>(i)] = std::max(profile[static_cast<size_t>(i)], tol_gain);
  std::vector<float> step(static_cast<size_t>(std::max(n - 1, 0)), 0.0f);
  for (int d = 1; d < n; ++d) {
    if (!(q[d - 1] < high || q[d] < high)) continue;
    int count = 0;
    bool qualifies = false;
    if (q[d] > q[d - 1]) {
      // With low 1, high 1.1 and a tol_gain below 1, the values 0.9, 1.05, 1.3, 1.4 qualify at d =
      // 2: entries 2 and 3 are high, and walking back passes 1.05 and stops at the first entry,
      // which is low.
      count = AtLeastAt(q, d, high) + AtLeastAt(q, d + 1, high);
      for (int e = d - 1;; --e) {
        if (e < 0 || q[e] <= low) {
          qualifies = true;
          break;
        }
        if (q[e] >= high) break;
        if (e == 0) {
          qualifies = true;
          break;
        }
      }
    } else {
      count = AtLeastAt(q, d - 2, high) + AtLeastAt(q, d - 1, high);
      for (int e = d;; ++e) {
        if (e >= n || q[e] <= low) {
          qualifies = true;
          break;
        }
        if (q[e] >= high) break;
        if (e == n - 1) {
          qualifies = true;
          break;
        }
      }
    }
    if (count == 2 && qualifies) step[d - 1] = q[d] - q[d - 1];
  }
  for (int c = 0; c + 1 < n; ++c) {
    float next = 0;
    const bool has_next = ValueAt(step, c + 1, &next);
    const float s = step[c];
    if (s > 0.05f && (c == 0 || s > step[c - 1]) && has_next && s > next) {
      // A rise at or before from discards what came earlier, so the list begins with the last such
      // rise; a fall at or after to ends it.
      if (c <= from) edges.clear();
      edges.push_back(c);
    } else if (s < -0.05f && c >= 1 && s < step[c - 1] && (c + 2 >= n || (has_next && s < next))) {
      edges.push_back(c);
      if (c >= to) break;
    }
  }
}

void RepetitionAnalyzer::FindRowEdges(RepetitionGrid& g) {
  const float gain = settings().tol_gain.load();
  g.row_edges_a.clear();
  // last_row is exclusive, hence the - 1.
  FindProfileEdges(g.row_profile, g.row_edges_a, g.first_row, g.last_row - 1, 1.0f, 1.1f, gain);
  g.row_edges_b = g.row_edges_a;
}

void RepetitionAnalyzer::FindColumnEdges(RepetitionGrid& g) {
  const float gain = settings().tol_gain.load();
  g.column_edges.clear();
  // Here low equals the floor of the raised profile, so the low side of an edge has to come down
  // to gain or less, unless the profile ends first.
  FindProfileEdges(g.column_profile, g.column_edges, 0, g.columns - 1, gain, 1.0f, gain);
}

}  // namespace marovane
