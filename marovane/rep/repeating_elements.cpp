// Repetitions from the interval candidates and the symmetry axes: axes are
// rated by a mirrored column test, seeds picked one after another, each
// seed grown, checked against its candidate and on a dense grid.
#include <algorithm>
#include <cmath>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/features/matching/descriptor_dot_products.h"
#include "marovane/rep/repetition_analyzer.h"

namespace marovane {
namespace {

// Tested on a double before the cast to int, so an extreme height can neither overflow the row
// count nor ask for an unreasonable number of samples.
constexpr int kMaxColumnRows = 20000;

// Spans that only touch don't overlap: 0 to 10 and 10 to 20 gives false.
bool Overlap(float t0, float b0, float t1, float b1) { return t0 < b1 && t1 < b0; }

}  // namespace

// Takes the candidates in order. For each usable one it collects the supporting axes, grows
// repetitions from them, removes duplicates and then looks further down the list.
// FindNewRepetition may switch on a later candidate through `flags`; since its index is above i,
// this same loop reaches it.
void RepetitionAnalyzer::ComputeRepeatingElements() {
  if (symmetry_axes.empty() || interval_candidates.empty()) return;
  LogPrintf("\r\nCompute repeating elements...\r\n");
  std::vector<int> flags;
  MarkMultipleCandidates(flags);
  // One label per axis, -1 at the start. The vector is a member because EvaluateIntervalCandidate
  // reads it too.
  axis_labels.assign(symmetry_axes.size(), -1);
  std::vector<int>& labels = axis_labels;
  std::vector<int> list;
  for (int i = 0; i < static_cast<int>(interval_candidates.size()); ++i) {
    const IntervalCandidate& c = interval_candidates[static_cast<size_t>(i)];
    if (c.kind != 0 || !(c.interval > 0) || flags[static_cast<size_t>(i)] == 0 || c.multiple_of >= 0) continue;
    if (CollectSymmetrySupport(i, labels, list) <= 0) continue;
    EvaluateIntervalCandidate(i, list);
    {
      ScopedGLMutex lock(gl_window);
      RemoveDuplicateRepetitions(repetitions, i);
      MarkChanged();
    }
    FindHigherLevelRepetition(i, flags);
    FindNewRepetition(i, flags);
    // With no repetition left, the labels go back to their starting value before the next
    // candidate collects its support.
    if (repetitions.empty()) std::fill(labels.begin(), labels.end(), -1);
  }
}

// Sorts L by x in place. Every vector below shares its index with L, so L must not be reordered
// after this point.
void RepetitionAnalyzer::EvaluateIntervalCandidate(int c, std::vector<int>& L) {
  if (c < 0 || c >= static_cast<int>(interval_candidates.size())) return;
  const float U = interval_candidates[static_cast<size_t>(c)].interval;
  SortAxesByX(L);
  std::vector<float> tops, bottoms;
  ComputeAxisExtents(c, L, tops, bottoms);
  const size_t n = L.size();
  std::vector<int> states(n, -1), ratings(n, 0), reps(n, 0);
  std::vector<float> medians(n, 0.0f);
  // With end_test this marks the half-open range of column_tests that rating this candidate
  // appends, so nothing else may add tests in between.
  interval_candidates[static_cast<size_t>(c)].first_test = static_cast<int>(column_tests.size());
  RateSymmetryAxes(c, L, tops, bottoms, ratings, medians, reps);
  interval_candidates[static_cast<size_t>(c)].end_test = static_cast<int>(column_tests.size());
  auto xof = [&](size_t i) { return AxisAt(L[i]) ? AxisAt(L[i])->x : 0.0f; };
  std::vector<float> midpoints;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) {
      const float d = xof(i) - xof(i - 1);
      const float off = std::fabs(d - U);
      // Neighbours about one interval apart also offer the point halfway between them. For U = 160
      // the distance must lie between 150 and 170. As L is sorted, the points come out in
      // ascending x.
      if (U > 16 * off) midpoints.push_back((xof(i) + xof(i - 1)) / 2);
    }
    midpoints.push_back(xof(i));
  }
  if (axis_labels.size() != symmetry_axes.size()) axis_labels.assign(symmetry_axes.size(), -1);
  const std::vector<int>& labels = axis_labels;
  // At most one round per axis, which bounds the loop even if seeds keep being found.
  for (size_t round = 0; round < n; ++round) {
    int best = 0;
    const int seed = ChooseSeedAxis(U, L, states, ratings, medians, &best);
    if (seed < 0) break;
    const float x = xof(static_cast<size_t>(seed));
    LogPrintf("-----------------------------------------------------\r\n");
    if (best == 0) LogPrintf("Non-symmetric element at %.1f\r\n", x);
    const size_t rep = static_cast<size_t>(reps[static_cast<size_t>(seed)]);
    Repetition fresh;
    fresh.candidate_index = c;
    fresh.interval = U;
    fresh.start_x = fresh.seed_x = x;
    fresh.top = fresh.seed_top = tops[rep];
    fresh.bottom = fresh.seed_bottom = bottoms[rep];
    fresh.AppendElement(x, 0, 0);
    {
      ScopedGLMutex lock(gl_window);
      repetitions.push_back(std::move(fresh));
      MarkChanged();
    }
    // Kept as an index because a later append to the list may move its elements.
    const size_t index = repetitions.size() - 1;
    // The order matters: growth supplies the positions whose span RefineInterval searches for
    // pairs, and the refined interval is in place before PropagateRepetition runs.
    GrowFromHalfAxes(repetitions[index], seed, L, ratings, labels, states);
    RefineInterval(repetitions[index]);
    PropagateRepetition(repetitions[index], midpoints);
    Repetition& R = repetitions[index];
    const float first = R.positions.front(), last = R.positions.back();
    for (size_t j = 0; j < n; ++j) {
      // Marks the axes this repetition accounts for. With U = 100 and positions from 200 to 500,
      // axes between 150 and 550 get state 1, and those still at -1 between 45 and 655 get 3. This
      // happens before the verdict, so the marks stay even when the repetition is deleted.
      if (states[j] == 1 || states[j] == 2 || !Overlap(tops[j], bottoms[j], R.seed_top, R.seed_bottom)) continue;
      const float xj = xof(j);
      if (xj > first - U / 2 && xj < last + U / 2) {
        states[j] = 1;
      } else if (states[j] == -1 && xj > first - 1.55f * U && xj < last + 1.55f * U) {
        states[j] = 3;
      }
    }
    const float F = R.GetFittedInterval();
    // The fitted interval may differ from the candidate's by a sixteenth, but by no less than 3: F
    // = 160 allows 10, F = 40 allows 3.
    const float P = std::max(3.0f, F / 16);
    const char* verdict = nullptr;
    if (R.narrow_level == -1) {
      verdict = "NOTE: Degenerate repetition deleted!\r\n";
    } else if (std::fabs(F - U) > P) {
      // VerifyRepetition comes last in the chain, so it runs only on repetitions that passed the
      // two cheaper tests.
      verdict = "NOTE: Incompatible repetition deleted!\r\n";
    } else if (!VerifyRepetition(R)) {
      verdict = "NOTE: poor repetition deleted!\r\n";
    }
    if (verdict) {
      LogPrintf("%s", verdict);
      ScopedGLMutex lock(gl_window);
      // `R` refers to the erased element and must not be used after this.
      repetitions.erase(repetitions.begin() + static_cast<long>(index));
      MarkChanged();
    }
    // A candidate with a parent gets one seed only, whether or not its repetition was kept.
    if (interval_candidates[static_cast<size_t>(c)].parent >= 0) break;
  }
}

// Groups axes that fit the same half-interval raster, gives each group a common vertical span and
// rates every axis over that span. `tops` and `bottoms` are changed in place; on return reps[i] is
// the index of the axis that stands for i's group.
void RepetitionAnalyzer::RateSymmetryAxes(int c, const std::vector<int>& L, std::vector<float>& tops,
                                          std::vector<float>& bottoms, std::vector<int>& ratings,
                                          std::vector<float>& medians, std::vector<int>& reps) {
  const float U = interval_candidates[static_cast<size_t>(c)].interval;
  const size_t n = L.size();
  auto xof = [&](size_t i) { return AxisAt(L[i]) ? AxisAt(L[i])->x : 0.0f; };
  reps.resize(n);
  for (size_t i = 0; i < n; ++i) reps[i] = static_cast<int>(i);
  for (size_t l = 0; l < n; ++l) {
    for (size_t m = 0; m < l; ++m) {
      if (reps[m] == reps[l] || !Overlap(tops[l], bottoms[l], tops[m], bottoms[m])) continue;
      // The distance to the nearest multiple of U / 2. With U = 100, axes 148 apart leave 48,
      // which is 2 short of 50, so they join.
      const double t = std::fabs(std::fmod(xof(l) - xof(m), U / 2));
      if (!(std::min(t, U / 2 - t) < 3)) continue;
      const int from = reps[m], to = reps[l];
      // Every member is relabelled at once, so equal entries in `reps` always mean the same group
      // and no links have to be followed.
      for (int& r : reps) {
        if (r == from) r = to;
      }
    }
  }
  std::vector<float> gt(n), gb(n);
  for (size_t i = 0; i < n; ++i) {
    gt[i] = tops[i];
    gb[i] = bottoms[i];
  }
  for (size_t i = 0; i < n; ++i) {
    const size_t r = static_cast<size_t>(reps[i]);
    gt[r] = std::min(gt[r], tops[i]);
    gb[r] = std::max(gb[r], bottoms[i]);
  }
  if (settings().vcb.load()) {
    // Widened spans go into copies, so one widening doesn't feed the next: of 0 to 100, 90 to 200
    // and 190 to 300, the first grows to 200 and not to 300.
    std::vector<float> t2 = gt, b2 = gb;
    for (size_t a = 0; a < n; ++a) {
      if (reps[a] != static_cast<int>(a)) continue;
      for (size_t b = 0; b < n; ++b) {
        if (b == a || reps[b] != static_cast<int>(b) || !Overlap(gt[a], gb[a], gt[b], gb[b])) continue;
        t2[a] = std::min(t2[a], gt[b]);
        b2[a] = std::max(b2[a], gb[b]);
      }
    }
    gt = t2;
    gb = b2;
  }
  for (size_t i = 0; i < n; ++i) {
    tops[i] = gt[static_cast<size_t>(reps[i])];
    bottoms[i] = gb[static_cast<size_t>(reps[i])];
  }
  for (size_t i = 0; i < n; ++i) {
    if (bottoms[i] - tops[i] < 10) {
      ratings[i] = -1;
      continue;
    }
    const ColumnSymmetryTest* t = TestColumnSymmetry(xof(i), U, tops[i], bottoms[i], 0);
    // A test that can't be made leaves the rating and the median at 0.
    if (!t) continue;
    // A row adds 2 to side_matches for its sides and 1 for its centre, so the centres must number
    // fewer than four times the side rows. Ten centre rows with two side rows give 30 < 28, rating
    // 0; with three they give 30 < 32, rating 16.
    ratings[i] = 3 * t->centre_matches < 2 * t->side_matches ? t->side_matches : 0;
    medians[i] = t->quartile_similarity;
  }
}

// Compares three strips a quarter of the width apart with their mirror images, row by row down the
// column. T = 0 means the threshold from the settings. Returns null for an unusable width or span,
// for too many rows or when the buffers can't be had.
ColumnSymmetryTest* RepetitionAnalyzer::TestColumnSymmetry(float x, float width, float top, float bottom, float T) {
  const double ct_floor = settings().ct_floor.load();
  if (T == 0) T = static_cast<float>(ct_floor);
  const float w = width / 4;
  if (!(w > 0) || !std::isfinite(w) || !(bottom >= top)) return nullptr;
  // A span of 100 and a width of 80 give w = 20 and five rows; an empty span still gets one.
  const double rows_d = std::max(1.0, std::ceil(static_cast<double>(bottom - top) / w));
  if (rows_d > kMaxColumnRows) return nullptr;
  const int n = static_cast<int>(rows_d);
  std::unique_ptr<ColumnSymmetryTest> test(new ColumnSymmetryTest);
  test->centre_x = x;
  test->top = top;
  test->end = bottom;
  test->strip_width = width;
  if (!test->Resize(3 * n, 5, 128)) return nullptr;
  for (int k = 0; k < n; ++k) {
    for (int j = 0; j < 3; ++j) {
      float* l = (*test->locations)[3 * k + j];
      l[0] = x + (j - 1) * w + 0.5f;
      l[1] = top + w / 2 + k * w + 0.5f;
      // Later holds the sample's similarity. Rows skipped below keep this 0 and so pull the
      // quartile down.
      l[2] = 0;
      l[3] = w / 6;
      l[4] = 0;
    }
  }
  // Fills all descriptors in one call, so every location has to be set before it.
  DescribeSamples(*test);
  const bool ofix = settings().ofix.load() != 0;
  for (int k = 0; k < n; ++k) {
    const uint8_t* d[3] = {(*test->descriptors)[3 * k], (*test->descriptors)[3 * k + 1], (*test->descriptors)[3 * k + 2]};
    // Drops rows whose neighbouring strips already look alike unmirrored, since a match with the
    // mirror image would say little there.
    if (ofix && (SampleSimilarity(d[0], d[1]) > ct_floor || SampleSimilarity(d[1], d[2]) > ct_floor)) continue;
    uint8_t mirrored[3 * 128];
    for (int j = 0; j < 3; ++j) MirrorDescriptorsHorizontally(1, d[j], mirrored + 128 * j);
    // The left strip is compared with the mirrored right one, at offset 256, and below the centre
    // strip with its own mirror image.
    const float side = SampleSimilarity(d[0], mirrored + 256);
    const float centre = SampleSimilarity(d[1], mirrored + 128);
    (*test->locations)[3 * k][2] = (*test->locations)[3 * k + 2][2] = side;
    (*test->locations)[3 * k + 1][2] = centre;
    // Counts 2 because the match stands for both side strips, which makes 3 the most a row can
    // add.
    if (side > T) test->side_matches += 2;
    if (centre > T) {
      test->side_matches += 1;
      test->centre_matches += 1;
    }
  }
  std::vector<float> values(static_cast<size_t>(3 * n));
  for (int i = 0; i < 3 * n; ++i) values[static_cast<size_t>(i)] = (*test->locations)[i][2];
  std::sort(values.begin(), values.end());
  // Two neighbouring places about three quarters up the sorted values, which are then averaged: 4
  // rows give 12 values and places 8 and 9.
  const size_t a = static_cast<size_t>((9 * n - 3) / 4), b = static_cast<size_t>(9 * n / 4);
  test->quartile_similarity = (values[std::min(a, values.size() - 1)] + values[std::min(b, values.size() - 1)]) / 2;
  // The list takes ownership. The object stays where it is on the heap when the list grows, so the
  // returned pointer outlives later appends.
  ColumnSymmetryTest* raw = test.get();
  ScopedGLMutex lock(gl_window);
  column_tests.push_back(std::move(test));
  MarkChanged();
  return raw;
}

// Switches on at most one candidate after c that the repetitions found so far don't explain, and
// returns 1 if it did.
int RepetitionAnalyzer::FindNewRepetition(int c, std::vector<int>& flags) {
  const int count = static_cast<int>(std::min(interval_candidates.size(), flags.size()));
  if (c < 0 || c >= count) return 0;
  const float ic = interval_candidates[static_cast<size_t>(c)].interval, i0 = interval_candidates[0].interval;
  for (int k = c + 1; k < count; ++k) {
    IntervalCandidate& ck = interval_candidates[static_cast<size_t>(k)];
    if (ck.interval == 0) continue;
    if (flags[static_cast<size_t>(k)] == 2) break;
    if (!(flags[static_cast<size_t>(k)] == 0 || ck.multiple_of != -1)) continue;
    // Short intervals are passed over: with 100 for c and 120 for the first candidate, at least 66
    // is needed.
    if (!(ck.interval >= 0.55f * ic && ck.interval >= 0.55f * i0)) continue;
    bool explained = false;
    for (const Repetition& R : repetitions) {
      if (R.positions.empty()) continue;
      int P = 0, e = 0;
      for (size_t m = 0; m + 1 < ck.members.size(); m += 2) {
        ++P;
        for (int j = 0; j < 2; ++j) {
          const float* l = RectifiedLocation(ck.members[m + j]);
          // One end of a pair inside the repetition's box is enough, and the break keeps a pair
          // from counting twice.
          if (l && l[0] >= R.positions.front() && l[0] <= R.positions.back() && l[1] >= R.top && l[1] <= R.bottom) {
            ++e;
            break;
          }
        }
      }
      // Explained means more than half the pairs touch the box and fewer than 15 don't: 30 of 40
      // is enough, 80 of 100 is not, as 20 remain.
      if (P < 2 * e && P - e < 15) {
        explained = true;
        break;
      }
    }
    if (!repetitions.empty() && explained) continue;
    flags[static_cast<size_t>(k)] = 1;
    // Both links are cleared because ComputeRepeatingElements skips a candidate with multiple_of
    // set, and a parent would stop its evaluation after one seed.
    ck.multiple_of = -1;
    ck.parent = -1;
    LogPrintf("NOTE: New repetition found [%.1f]\r\n", ck.interval);
    return 1;
  }
  return 0;
}

// Replaces the interval by the mean horizontal distance of the candidate's point pairs around the
// repetition, and sets the gap from the same pairs.
void RepetitionAnalyzer::RefineInterval(Repetition& R) {
  const IntervalCandidate* c = CandidateOf(R);
  if (!settings().element_extend.load() || !c || c->members.size() < 2 || R.positions.empty()) return;
  // A single element has no span of its own, so it looks further: at 300 with interval 100 it
  // takes pairs between 150 and 450.
  const float margin = R.positions.size() < 2 ? 1.5f * R.interval : R.interval;
  const float lo = R.positions.front() - margin, hi = R.positions.back() + margin;
  int t = 0;
  double sum = 0;
  float m = -1e30f, r = 1e30f;
  for (size_t k = 0; k + 1 < c->members.size(); k += 2) {
    const float* a = RectifiedLocation(c->members[k]);
    const float* b = RectifiedLocation(c->members[k + 1]);
    if (!a || !b || !(a[0] >= lo && a[0] <= hi && b[0] >= lo && b[0] <= hi)) continue;
    if (!(a[1] >= R.top && a[1] <= R.bottom)) continue;
    ++t;
    sum += std::fabs(b[0] - a[0]);
    m = std::max(m, a[0]);
    r = std::min(r, b[0]);
  }
  // One pair is too little to go by; interval and gap then stay as they were.
  if (t < 2) return;
  // The gap runs from the rightmost first point to the leftmost second point. Pairs 110 to 210 and
  // 140 to 240 give 210 - 140 = 70, with a mean interval of 100. When the two sets overlap the old
  // gap is kept.
  if (r > m) R.gap = r - m;
  const float mean = static_cast<float>(sum / t);
  LogPrintf("[Interval =  %.1f -> %.1f][%.0f]; [Gap = %.0f]\r\n", R.interval, mean, static_cast<float>(t), R.gap);
  R.interval = mean;
}

}  // namespace marovane
