// The vertical period inside the horizontal repetitions: feature pairs one
// above the other vote for a distance; then a dense grid over each
// repetition compares samples whole periods apart and counts the floors.
#include <algorithm>
#include <cmath>
#include <map>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/rep/feature_clustering.h"
#include "marovane/rep/repetition_analyzer.h"

namespace marovane {
namespace {

// Upper bound on samples in one grid. It is compared with the product in double, before any cast
// to int, so an extreme size is rejected instead of overflowing.
constexpr int kMaxVerticalSamples = 4000000;

// Two features one above the other: upper has the smaller y, and dy is their positive distance in
// y.
struct VerticalPair {
  int upper, under;
  float dy;
};

}  // namespace

// Relies on the kind 1 records sitting at the tail, where ComputeVerticalRepetition appends them.
// Popping stops at the first other kind, so indices of the horizontal candidates stay valid, and a
// second run does not pile up records.
void RepetitionAnalyzer::DropVerticalCandidates() {
  size_t keep = interval_candidates.size();
  while (keep > 0 && interval_candidates[keep - 1].kind == 1) --keep;
  if (keep == interval_candidates.size()) return;
  ScopedGLMutex lock(gl_window);
  interval_candidates.resize(keep);
  MarkChanged();
}

void RepetitionAnalyzer::ComputeVerticalRepetition() {
  DropVerticalCandidates();
  if (repetitions.empty()) return;
  LogPrintf("\r\nCompute repetition for vertical direction...\r\n");
  const int H = rectified_image->PhotoINFO::height;
  const FeatureData& f = *rectified_image;
  // Zero when either array is missing, otherwise the shorter of the two, so an index below nf is
  // valid in both.
  const int nf = f.locations && f.descriptors ? std::min(f.count, f.descriptors->height) : 0;
  const bool merged = settings().ccb.load() != 0;
  const std::vector<int>& labels = merged ? merged_column_labels : column_labels;
  auto label_of = [&](const std::vector<int>& v, int i) { return i < static_cast<int>(v.size()) ? v[static_cast<size_t>(i)] : -1; };
  // A feature without a stored gap yields 0, which switches the multiple test in skipped off for
  // it.
  auto gap_of = [&](int i) {
    return i < static_cast<int>(column_neighbour_distance.size()) ? column_neighbour_distance[static_cast<size_t>(i)] : 0.0f;
  };
  std::vector<char> visited(repetitions.size(), 0);
  std::vector<VerticalPair> leftovers;
  for (size_t i = 0; i < repetitions.size(); ++i) {
    if (visited[i]) continue;
    const int ci = repetitions[i].candidate_index;
    if (ci < 0 || ci >= static_cast<int>(interval_candidates.size()) || interval_candidates[static_cast<size_t>(ci)].parent >= 0) continue;
    std::vector<size_t> group;
    // Starting at i is enough: an earlier repetition with the same candidate would already have
    // collected this one.
    for (size_t k = i; k < repetitions.size(); ++k) {
      if (!visited[k] && repetitions[k].candidate_index == ci) {
        visited[k] = 1;
        group.push_back(k);
      }
    }
    int hmax = 0;
    for (size_t k : group) hmax = std::max(hmax, static_cast<int>(repetitions[k].bottom - repetitions[k].top));
    // The region reaches half a horizontal interval above and below each repetition, so features
    // just past its ends still vote.
    auto inside = [&](const float* l) {
      for (size_t k : group) {
        const Repetition& r = repetitions[k];
        if (l[0] >= r.GetLeftEdge() && l[0] <= r.GetRightEdge() && l[1] >= r.top - r.interval / 2 &&
            l[1] <= r.bottom + r.interval / 2) {
          return true;
        }
      }
      return false;
    };
    std::map<int, std::vector<int>> by_label;
    for (int h = 0; h < nf; ++h) {
      // Both label sets must know the feature, even when the merged labels do the grouping.
      if (label_of(labels, h) >= 0 && label_of(column_labels, h) >= 0 && inside((*f.locations)[h])) {
        by_label[label_of(labels, h)].push_back(h);
      }
    }
    std::vector<VerticalPair> pairs;
    // True when dy is 2 to 5 times the feature's own neighbour gap, within 3 pixels; such a pair
    // jumps over nearer repeats and would vote for a multiple of the period. With g = 40 and dy =
    // 118, floor(2.95 + 0.1) gives k = 3, and 118 is 2 away from 120, so the pair is dropped.
    auto skipped = [&](int i2, float dy) {
      const float g = gap_of(i2);
      if (!(g > 0) || !std::isfinite(g)) return false;
      const int k = static_cast<int>(std::floor(dy / g + 0.1));
      return k >= 2 && k <= 5 && std::fabs(dy - k * g) < 3;
    };
    for (const auto& entry : by_label) {
      const std::vector<int>& members = entry.second;
      for (size_t a = 0; a < members.size(); ++a) {
        const int h = members[a];
        if (DescriptorDominantBin04((*f.descriptors)[h])) continue;
        const float* lh = (*f.locations)[h];
        for (size_t b = a + 1; b < members.size(); ++b) {
          const int j = members[b];
          const float* lj = (*f.locations)[j];
          const float ratio = lj[3] > 0 ? lh[3] / lj[3] : 0;
          // Written as a negated range so that a NaN ratio fails too; a non-positive size in lj
          // gives ratio 0 and is rejected here.
          if (!(ratio >= 2.0f / 3 && ratio <= 1.5f) || std::fabs(lh[0] - lj[0]) > 3) continue;
          const float dy = std::fabs(lh[1] - lj[1]);
          if (dy < 30 || dy > H / 2.0f) continue;
          if (skipped(h, dy) || skipped(j, dy)) continue;
          pairs.push_back(lh[1] < lj[1] ? VerticalPair{h, j, dy} : VerticalPair{j, h, dy});
        }
      }
    }
    const IntervalCandidate& c = interval_candidates[static_cast<size_t>(ci)];
    // Copied out of c because the push_back below may reallocate interval_candidates and leave c
    // dangling, while support is still read afterwards.
    const int support = c.support;
    const float interval = c.interval;
    std::vector<int> histogram(static_cast<size_t>(std::max(H, 0)), 0);
    for (const VerticalPair& p : pairs) {
      const int bin = static_cast<int>(std::floor(p.dy + 0.5));
      if (bin >= 0 && bin < H) ++histogram[static_cast<size_t>(bin)];
    }
    int best = -1, best_sum = 0;
    // 42 is the smallest height for which the loop has a bin to visit: 3 * 42 / 4 is 31, while 41
    // gives 30.
    if (H >= 42) {
      for (int j = 30; j < 3 * H / 4; ++j) {
        const int v = histogram[static_cast<size_t>(j)];
        // An empty bin is no peak, however flat its neighbourhood.
        if (v == 0 || v < histogram[static_cast<size_t>(j - 1)] || (j + 1 < H && v < histogram[static_cast<size_t>(j + 1)])) continue;
        // The window grows with the distance, about 4 percent each way: j = 100 sums bins 96 to
        // 104, and short distances use 3 bins each way.
        const int B = std::max(3, j / 25);
        int sum = 0;
        for (int e = j - B; e <= j + B; ++e) {
          if (e >= 0 && e < H) sum += histogram[static_cast<size_t>(e)];
        }
        // The votes needed rise with the horizontal support and with the floors that fit. For
        // support 40, hmax 300 and j = 100, three floors leave two steps, so max(10, 3 * 2)
        // demands more than 10 votes. The strict comparison below lets the shorter distance win a
        // tie.
        const int floor_count = std::max(support / 4, 3 * std::max(1, (hmax + j / 2) / j - 1));
        if (sum > best_sum && sum > floor_count) {
          best_sum = sum;
          best = j;
        }
      }
    }
    if (best >= 0 && 0.25f * interval < best) {
      IntervalCandidate record;
      record.kind = 1;
      const float w = std::max(3.0f, 0.04f * best);
      double sum = 0;
      int voters = 0;
      for (const VerticalPair& p : pairs) {
        if (std::fabs(p.dy - best) < w) {
          record.members.push_back(p.upper);
          record.members.push_back(p.under);
          sum += p.dy;
          ++voters;
        } else {
          leftovers.push_back(p);
        }
      }
      const float V = voters > 0 ? static_cast<float>(sum / voters) : 0.0f;
      record.vertical_interval = V;
      // Held to the end of the block, so the new record and the links to it change under one lock.
      ScopedGLMutex lock(gl_window);
      interval_candidates.push_back(std::move(record));
      const int index = static_cast<int>(interval_candidates.size()) - 1;
      // The record stays in the list either way, but the interval reaches the candidate and its
      // repetitions only with enough voters. The second test matters for support below 8, where
      // the quarter is 0 or 1.
      if (voters >= support / 4 && voters > 1) {
        interval_candidates[static_cast<size_t>(ci)].vertical_interval = V;
        for (size_t k : group) {
          repetitions[k].vertical_interval = V;
          repetitions[k].vertical_candidate_index = index;
        }
      }
      MarkChanged();
      LogPrintf("Strongest vertical interval : %.1f [%d/%d][H%d]\r\n", V, voters, static_cast<int>(pairs.size()), support);
    } else {
      leftovers.insert(leftovers.end(), pairs.begin(), pairs.end());
      LogPrintf("Vertical feature matches: %d \r\n", static_cast<int>(pairs.size()));
    }
  }
  // Pairs that backed no chosen distance, from all groups together, end in one record whose
  // vertical_interval is not set here.
  if (!leftovers.empty()) {
    IntervalCandidate record;
    record.kind = 1;
    for (const VerticalPair& p : leftovers) {
      record.members.push_back(p.upper);
      record.members.push_back(p.under);
    }
    ScopedGLMutex lock(gl_window);
    interval_candidates.push_back(std::move(record));
    MarkChanged();
  }
}

void RepetitionAnalyzer::ParseVerticalRepetition() {
  LogPrintf("\r\nParse vertical repetition ...\r\n");
  if (repetitions.empty()) return;
  const int W = rectified_image->PhotoINFO::width, Himg = rectified_image->PhotoINFO::height;
  for (Repetition& rep : repetitions) {
    const float V = rep.vertical_interval;
    if (rep.narrow_level != 0 || !(V > 0) || !(rep.bottom - rep.top >= 1.25f * V)) continue;
    // Largest period offset worth comparing: a height of 300 with V = 80 gives 3.75, hence 4.
    const int N = static_cast<int>(std::ceil((rep.bottom - rep.top) / V));
    const float h = V / 8;
    const float left = rep.GetLeftEdge(), right = rep.GetRightEdge();
    // Sizes stay in double until the limit is checked. With V = 80, h is 10, so a width of 200 and
    // a height of 300 give 20 by 35 samples.
    const double Cd = std::floor((right - left) / h + 0.5), Rd = std::floor((rep.bottom - rep.top) / h) + 5;
    if (!(Cd >= 1 && Rd >= 1 && Cd * Rd <= kMaxVerticalSamples)) continue;
    const int C = static_cast<int>(Cd), R = static_cast<int>(Rd);
    std::unique_ptr<RepetitionGrid> G(new RepetitionGrid);
    G->grid_kind = 0;
    // The grid is transposed: rows counts positions across the image and columns counts positions
    // down it. Sample (c, r) lies at c * R + r, so one vertical period is 8 consecutive samples.
    G->rows = C;
    G->columns = R;
    G->step_x = G->step_y = h;
    G->period = 8;
    G->element_count = 1;
    G->left = left;
    G->right = right;
    // Two samples of margin above the repetition, which is why first_column is 2: that sample lies
    // exactly on rep.top.
    G->grid_top = rep.top - 2 * h;
    G->grid_bottom = rep.top + h * (R - 2);
    G->first_row = G->initial_first_row = 0;
    G->last_row = G->initial_last_row = C;
    G->first_column = 2;
    G->last_column = R - 2;
    if (!G->Resize(C * R, 5, 128)) continue;
    for (int c = 0; c < C; ++c) {
      for (int r = 0; r < R; ++r) {
        float* l = (*G->locations)[c * R + r];
        l[0] = left + h * c;
        l[1] = G->grid_top + h * r;
        l[2] = 0;
        l[3] = h / 6;
        l[4] = 0;
      }
    }
    DescribeSamples(*G);
    for (int j = 1; j <= std::min(settings().max_rows.load(), N); ++j) {
      for (int c = 0; c < C; ++c) {
        const float x = left + h * c;
        if (!(x >= 0 && x <= W)) continue;
        // The bound keeps b in the same vertical line as a. For R = 35 and j = 1, r ends at 26 and
        // its partner at 34; one more would compare with the next line.
        for (int r = 0; r < R - 8 * j; ++r) {
          const float y = G->grid_top + h * r, y2 = G->grid_top + h * (r + 8 * j);
          if (!(y >= 0 && y2 <= Himg)) continue;
          const long a = static_cast<long>(c) * R + r, b = a + 8 * j;
          const float s = G->Similarity(a, b);
          G->RaiseValue(a, s);
          G->RaiseValue(b, s);
        }
      }
    }
    SetGridOccupancy(rep, *G, static_cast<float>(settings().ct_floor.load()));
    ScoreVerticalGrid(*G);
    CountVerticalRows(*G, N);
    ScopedGLMutex lock(gl_window);
    G->grid_index = static_cast<int>(grids.size());
    // The raw pointer is taken before the move; grids then owns the object, whose address does not
    // change.
    rep.second_grid = G.get();
    grids.push_back(std::move(G));
    MarkChanged();
  }
}

// Slides a window of k periods over row_profile and returns the largest number of strong entries
// in it; start receives the first strong one, shifted to centre the span when the window has room
// to spare. Later windows win ties.
int CountRepeatingRows(const RepetitionGrid& G, int k, int* start, int from, int to) {
  const std::vector<float>& q = G.row_profile;
  const int P = G.period, a = k * P, n = static_cast<int>(q.size());
  to = std::min(to, n);
  from = std::max(from, 0);
  // Windows may overhang the end by half a period: with P = 8, to = 30 and a = 16, the last start
  // is 18.
  const int length = to - from, last_start = P / 2 + to - a;
  auto strong = [&](long i) { return AtLeastAt(q, i, 1.0f); };
  int best = -1, first = from, last = from;
  for (int i = from; i <= last_start; ++i) {
    // The last start is tried unconditionally. Others must begin a strong run, or, inside a run of
    // a period or more, must not be followed directly by another strong entry.
    if (i != last_start) {
      int run = 0;
      while (strong(i + run)) ++run;
      if (run < P) {
        if (!(strong(i) && (i == 0 || !strong(i - 1)))) continue;
      } else if (std::min(to, i + a) < to && strong(std::min(to, i + a))) {
        continue;
      }
    }
    // A window that would cut through a strong run is shortened to the gap before that run; if
    // everything back to i is strong, the full length is restored.
    int l = std::min(to, i + a);
    if (l < to) {
      while (l > i && strong(l)) --l;
      if (l == i) l = std::min(to, i + a);
    }
    int count = 0, f = -1, e = -1;
    for (int r = i; r < l; ++r) {
      if (!strong(r)) continue;
      ++count;
      if (f < 0) f = r;
      e = r;
    }
    if (count >= best && count > 0) {
      best = count;
      first = f;
      last = e;
    }
  }
  if (best < 0) best = 0;
  if (a >= length) {
    first = from;
    last = to - 1;
  }
  // Spreads the spare length over both sides: a = 16 with strong entries from 10 to 21 moves first
  // from 10 to 8.
  if (a >= last - first + 2) first -= (first + a - last) / 2;
  *start = first;
  return best;
}

// Tries 2, 3, up to K periods and keeps the last count that still gained enough; below one
// period's worth of strong rows at x2, no edges are written.
void RepetitionAnalyzer::CountVerticalRows(RepetitionGrid& G, int K) {
  const int P = 8;
  int start = 0;
  int d = CountRepeatingRows(G, 2, &start, G.first_column - 1, G.last_column + 1);
  if (d < P) {
    LogPrintf("Vertical rows of x2 strongest: %d \r\n", d);
    return;
  }
  LogPrintf("Vertical rows of x%d :  %d\r\n", 2, d);
  int accepted = 2, tried = 0;
  for (int k = 3; K >= 3; ++k) {
    int s = 0;
    const int e = CountRepeatingRows(G, k, &s, G.first_column - 1, G.last_column + 1);
    tried = e;
    // Stops only if the gain is at most half a period and the total is low as well. For k = 3 and
    // d = 14 the limit is min(19, 21), so e = 17 ends the search and 19 is accepted.
    if (e - d <= P / 2 && e < std::min(P * (2 * k - 1) / 2 - 1, k * std::max(d / (k - 1), 5))) break;
    d = e;
    start = s;
    accepted = k;
    LogPrintf("Vertical rows of x%d :  %d\r\n", k, e);
    if (k >= K) break;
  }
  LogPrintf("Vertical rows of x%d :  %d[%d]\r\n", accepted, d, tried);
  // One edge more than periods: start 8 with 3 accepted gives 7, 15, 23 and 31.
  for (int i = 0; i <= accepted; ++i) G.row_edges_a.push_back(start - 1 + 8 * i);
}

}  // namespace marovane
