// Descriptor strips compared while a repetition grows, the support of its
// end elements, the element boundaries and the narrowing of two-element
// repetitions to the middle of their elements.
#include <algorithm>
#include <cmath>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/rep/repetition_analyzer.h"

namespace marovane {
namespace {

// Samples image descriptors on a nine-column grid around a position and counts how many samples of
// two such grids agree, which gives an end element its support. MakeDescriptorStrip builds a
// strip, CompareStrips scores two of them, and ScoreEndElement turns the column counts into
// support. Separately, NarrowElementBoundary sets narrow_level from grid occupancy and
// ComputeElementBoundaries reads it to choose its formula, so narrowing must run first to affect
// the boundaries. Strips and compared pairs are appended to shared lists under the GL window lock.
constexpr int kMaxStripRows = 20000;

const uint8_t* StripDescriptor(const FeatureData& f, int j) {
  if (!f.descriptors || j < 0 || j >= f.count || j >= f.descriptors->height) return nullptr;
  return (*f.descriptors)[j];
}

}  // namespace

// Nine columns an eighth of an interval apart reach half an interval to either side of x_c, stored
// column after column. An interval of 80 over rows 100 to 300 gives 21 rows, so 189 samples. The
// negated comparisons also reject NaN. Failure returns null; otherwise strips owns the result and
// the caller must not delete it.
FeatureData* RepetitionAnalyzer::MakeDescriptorStrip(float x_c, float y_top, float y_bottom, float interval) {
  const float s = interval / 8;
  if (!(s > 0) || !std::isfinite(s) || !(y_bottom >= y_top)) return nullptr;
  const double rows_d = std::ceil((y_bottom - y_top) / s) + 1;
  if (!(rows_d >= 1 && rows_d <= kMaxStripRows)) return nullptr;
  const int n = static_cast<int>(rows_d);
  std::unique_ptr<FeatureData> strip(new FeatureData);
  if (!strip->Resize(9 * n, 5, 128)) return nullptr;
  for (int t = 0; t < 9; ++t) {
    for (int i = 0; i < n; ++i) {
      float* l = (*strip->locations)[t * n + i];
      l[0] = x_c + s * (t - 4);
      l[1] = y_top + s * i;
      l[2] = 0;
      l[3] = s / 6;
      l[4] = 0;
    }
  }
  DescribeSamples(*strip);
  FeatureData* raw = strip.get();
  ScopedGLMutex lock(gl_window);
  strips.push_back(std::move(strip));
  MarkChanged();
  return raw;
}

// Both strips need the same number of rows, or index j would name different columns in A and B.
int RepetitionAnalyzer::CompareStrips(FeatureData& A, FeatureData& B, int counts[9]) {
  for (int c = 0; c < 9; ++c) counts[c] = 0;
  const float T = static_cast<float>(settings().ct_floor.load());
  const int total_samples = std::min(A.count, B.count);
  const int n = total_samples / 9;
  for (int j = 0; j < 9 * n; ++j) {
    float w = SampleSimilarity(StripDescriptor(A, j), StripDescriptor(B, j));
    if (w >= T) {
      // A sample closer to a neighbour column of its own strip, n indices away, than to its
      // partner is ambiguous. Its score drops to T, which the strict comparison below leaves
      // uncounted.
      auto beats = [&](const FeatureData& f, int k) {
        return k >= 0 && k < 9 * n && SampleSimilarity(StripDescriptor(f, j), StripDescriptor(f, k)) > w;
      };
      if ((j >= n && (beats(A, j - n) || beats(B, j - n))) || (j < 8 * n && (beats(A, j + n) || beats(B, j + n)))) {
        w = T;
      }
    }
    if (B.locations && j < B.locations->height) (*B.locations)[j][2] = w;
    if (w > T) ++counts[j / n];
  }
  {
    ScopedGLMutex lock(gl_window);
    strip_pairs.push_back(&A);
    strip_pairs.push_back(&B);
    MarkChanged();
  }
  int total = 0;
  for (int c = 0; c < 9; ++c) total += counts[c];
  return total;
}

const Repetition* RepetitionAnalyzer::HigherLevelOfParent(const Repetition& R) const {
  const IntervalCandidate* c = CandidateOf(R);
  if (!c || c->parent < 0) return nullptr;
  for (const Repetition& q : repetitions) {
    if (q.higher_level && q.candidate_index == c->parent) return &q;
  }
  return nullptr;
}

const IntervalCandidate* RepetitionAnalyzer::CandidateOf(const Repetition& R) const {
  const int i = R.candidate_index;
  if (i < 0 || i >= static_cast<int>(interval_candidates.size())) return nullptr;
  return &interval_candidates[static_cast<size_t>(i)];
}

void RepetitionAnalyzer::ScoreEndElement(Repetition& R, bool right) {
  if (R.positions.empty() || R.position_support.size() != R.positions.size()) return;
  const float I = right ? R.GetRightInterval() : R.GetLeftInterval();
  const float x = right ? R.positions.back() : R.positions.front();
  int& support = right ? R.position_support.back() : R.position_support.front();
  if (const Repetition* h = HigherLevelOfParent(R)) {
    const float centre = (h->GetLeftEdge() + h->GetRightEdge()) / 2;
    const double e = (x - centre) / I;
    // With centre 280 and interval 80, an end at 376 is 1.2 intervals out and passes; one at 384
    // is 1.3 out and loses even support it already had.
    if (std::fabs(std::fmod(e, 1.0)) > 0.25) {
      support = 0;
      return;
    }
  }
  if (support > 0) return;
  FeatureData* A = MakeDescriptorStrip(right ? x - I : x + I, R.top, R.bottom, I);
  FeatureData* B = MakeDescriptorStrip(x, R.top, R.bottom, I);
  if (!A || !B) return;
  int counts[9];
  CompareStrips(*A, *B, counts);
  int sum = 0;
  // Column 4 is the centre, so both ends count it together with the four columns on their outer
  // side.
  for (int c = right ? 4 : 0; c <= (right ? 8 : 4); ++c) sum += counts[c];
  support = sum;
}

void RepetitionAnalyzer::ScoreRightEndElement(Repetition& R) { ScoreEndElement(R, true); }
void RepetitionAnalyzer::ScoreLeftEndElement(Repetition& R) { ScoreEndElement(R, false); }

void RepetitionAnalyzer::ComputeElementBoundaries(const Repetition& R, std::vector<float>& out) {
  const float c = R.GetFittedInterval();
  const std::vector<float>& p = R.positions;
  if (p.empty() || !(c > 0)) return;
  const int k = R.narrow_level;
  if (k != 0) {
    if (p.size() < 3) return;
    // Half the narrowed width: level 2 at interval 80 gives 25, so centres 200 and 280 yield 175,
    // 225, 255 and 305.
    const float w = (4.5f - k) * c / 8;
    out.push_back(p[0] - w);
    out.push_back(p[0] + w);
    out.push_back(p[2] - w);
    out.push_back(p[2] + w);
    return;
  }
  // With an even first_index the first position is an element centre and the border lies half an
  // interval before it; with an odd one it is itself a border.
  float r = R.first_index % 2 == 0 ? p[0] - c / 2 : p[0];
  out.push_back(r);
  r += R.interval;
  float t = r;
  size_t i = 0;
  while (i < p.size()) {
    const float x = p[i];
    if (std::fabs(x - t) < c / 4) {
      r = x;
    } else if (x < t - c / 4) {
      if (x < t - 3 * c / 4) {
        ++i;
        continue;
      }
      // A centre half an interval before the expected border re-anchors that border. When x lies
      // beyond t instead, the predicted border is emitted without advancing i, which bridges gaps:
      // centres 100, 180, 340 give 60, 140, 220, 300, 380.
      if (std::fabs(x + c / 2 - t) < c / 4) {
        r = x + c / 2;
        t = r;
        if (++i >= p.size()) {
          out.push_back(r);
          break;
        }
        continue;
      }
    }
    out.push_back(r);
    r += c;
    t = r;
  }
}

void RepetitionAnalyzer::NarrowElementBoundary(Repetition& R, const RepetitionGrid* G) {
  const int span = R.last_index - R.first_index;
  if (!G || (span != 2 && span != 3) || R.narrow_level != 0 || R.group_state == 1 || R.group_state == 3) return;
  const int P = G->period;
  int occ[17] = {};
  for (int j = 0; j <= 2 * P && j < 17; ++j) {
    for (int r = G->first_row; r < G->last_row; ++r) occ[j] += G->Occupied(static_cast<long>(r) * G->columns + j);
  }
  const int b = (G->last_row - G->first_row + 1) / 4;
  if (occ[0] > b) return;
  int k = -1;
  for (int i = 1; i <= 3; ++i) {
    // Takes the smallest inset whose columns are filled on both sides. With 8 rows, b is 2;
    // columns 2 to 6 occupied fail at 1, as columns 1 and 7 are empty, and pass at 2.
    if (2 * b < occ[i] + occ[i + 1] && 2 * b < occ[8 - i] + occ[7 - i] && 2 * b < occ[i] + occ[8 - i]) {
      k = i;
      break;
    }
  }
  const IntervalCandidate* cand = CandidateOf(R);
  if (R.group_state == 0 || k == 0) {
    if (cand && cand->parent >= 0 && k > 0) {
      const float c = R.GetFittedInterval();
      // Widens the element again until it holds two parent intervals: for c = 340 and cp = 100,
      // level 3 spans 127.5 and falls to level 2, which spans 212.5.
      for (const Repetition& q : repetitions) {
        if (q.candidate_index != cand->parent) continue;
        const float cp = q.GetFittedInterval();
        while (k > 0 && 2 * cp > c * (4.5f - k) / 4) --k;
      }
    }
  } else if (k == 1) {
    k = 0;
  }
  // When no inset fits, -1 is stored; being nonzero, it also makes later calls return early.
  R.narrow_level = k;
  if (k != 0) LogPrintf("Set Element to Narrow Boundary [-%d]\r\n", k);
}

}  // namespace marovane
