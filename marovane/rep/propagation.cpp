// Growth of a repetition from its seed: strips one interval (or half of one)
// further are compared with the strip at the last accepted position, element
// by element to the left and to the right.
#include <algorithm>
#include <cmath>

#include "marovane/features/base/log.h"
#include "marovane/rep/repetition_analyzer.h"

namespace marovane {

// Opens a single seed to both sides, then grows each side by whole intervals. Indices count half
// intervals, so an odd span means the two ends are half an interval out of step, and the later
// steps try to settle that. The vector argument is not used.
void RepetitionAnalyzer::PropagateRepetition(Repetition& R, const std::vector<float>&) {
  PropagateBothSides(R);
  PropagateLeft(R, 0);
  PropagateRight(R, 0);
  if (R.narrow_level == 0) {
    bool left_on = true, right_on = true;
    // Each turn tries one half step on the left and, if the span is still odd, one on the right. A
    // side that fails is dropped for good, so the loop ends when the span is even or both sides
    // have failed.
    while ((R.last_index - R.first_index) % 2 != 0 && (left_on || right_on)) {
      bool added = false;
      if (left_on) added |= (left_on = PropagateLeft(R, 1) != 0);
      if ((R.last_index - R.first_index) % 2 == 0) break;
      if (right_on) added |= (right_on = PropagateRight(R, 1) != 0);
      if (!added) break;
    }
  }
  const size_t n = R.positions.size();
  // One element, or two only half an interval apart, do not show a whole interval: the level
  // becomes -1 and the end steps below are skipped.
  if (n == 1 || (n == 2 && R.last_index == R.first_index + 1) || n == 0) {
    R.narrow_level = -1;
    return;
  }
  if ((R.last_index - R.first_index) % 2 != 0) ScoreLeftEndElement(R);
  if ((R.last_index - R.first_index) % 2 != 0) ScoreRightEndElement(R);
  R.DropWeakEndAxis();
  R.ShiftByHalfInterval();
  LogPrintf("Propagation: interval = %.1f, support = %d\r\n", R.GetFittedInterval(), static_cast<int>(R.positions.size()));
}

// Compares the strips half an interval to either side of a lone seed, which are one interval
// apart. It returns 0 when no comparison could be made and 1 once one was made, even if no element
// was added, so the result does not tell growth.
int RepetitionAnalyzer::PropagateBothSides(Repetition& R) {
  if (R.positions.size() != 1) return 0;
  const float p0 = R.positions[0];
  const float d = R.GetFittedInterval();
  const float W = static_cast<float>(rectified_image->PhotoINFO::width);
  // Half an interval plus an eighth must fit on each side. With d = 80 the seed must be at least
  // 50 from either border, which keeps the strip positions 10 or more inside.
  if (!(d > 0) || p0 < 0.625f * d || p0 > W - 0.625f * d) return 0;
  const float x0 = p0 - d / 2, x1 = p0 + d / 2;
  FeatureData* A = MakeDescriptorStrip(x0, R.top, R.bottom, d);
  FeatureData* B = MakeDescriptorStrip(x1, R.top, R.bottom, d);
  if (!A || !B) return 0;
  const int rows = A->count / 9, Bm = std::min(10, rows);
  int c[9];
  const int l = CompareStrips(*A, *B, c);
  const int Ls = c[0] + c[1] + c[2] + c[3], Rs = c[5] + c[6] + c[7] + c[8];
  // Both outer groups of four columns must each hold over a third of the matches. With rows = 30
  // and l = 90, l passes 60 and each group needs at least 31.
  if (2 * rows < l && l / 3 < Ls && l / 3 < Rs) {
    LogPrintf("propagate to the both sides [%.3f, %.3f]\r\n", x0, x1);
    R.PrependElement(x0, l, 3);
    R.AppendElement(x1, l, 3);
    R.AddStripPair(0, A, B);
    R.start_x = x0;
    R.first_index = 0;
    R.last_index = 2;
    return 1;
  }
  // The five middle columns must hold more than four fifths of the matches: with l = 100, at least
  // 81. The total must also exceed rows or 30, whichever is smaller.
  if (4 * l < 5 * (c[2] + c[3] + c[4] + c[5] + c[6]) && l > std::min(rows, 3 * Bm)) {
    R.PrependElement(x0, l, 3);
    R.AppendElement(x1, l, 3);
    R.AddStripPair(0, A, B);
    R.first_index -= 1;
    R.last_index += 1;
    // Columns at equal distance from the centre column 4 are added up, and the first test that
    // holds picks the level. E = 40, C = 10 and D = 20 give level 3. A level other than 0 stops
    // PropagateSide unless prop_enable is set, and also skips the half steps in
    // PropagateRepetition.
    const int C = c[3] + c[5], D = c[2] + c[6], F = c[1] + c[7], E = c[4];
    struct Scale {
      int level;
      const char* text;
    };
    Scale scale = {0, "1/2-1"};
    if (C <= 0) {
      scale = {4, "1/8"};
    } else if (D < E) {
      scale = {3, "1/4"};
    } else if (F < E) {
      scale = {2, "3/8"};
    }
    R.narrow_level = scale.level;
    LogPrintf("Repetition at %s scale [%d][%d,%d,%d,%d]\r\n", scale.text, l, E, C, D, F);
    return 1;
  }
  LogPrintf("Failed to propagate to both sides [%d, L%d R%d]\r\n", l, Ls, Rs);
  R.narrow_level = 0;
  return 1;
}

// Walks outwards from one end, comparing a reference strip at r with a candidate at c. An accepted
// candidate becomes an element and the next reference. Returns 1 if at least one element was
// added. Both directions share this body, so a change to one branch on right usually needs its
// mirror image in the other.
int RepetitionAnalyzer::PropagateSide(Repetition& R, int half_step, bool right) {
  if (R.narrow_level != 0 && settings().prop_enable.load() == 0) return 0;
  const size_t n0 = R.positions.size();
  if (n0 == 0) return 0;
  const float d = right ? R.GetRightInterval() : R.GetLeftInterval();
  if (!(d > 0) || !std::isfinite(d)) return 0;
  const float margin = d / 8;
  const float W = static_cast<float>(rectified_image->PhotoINFO::width);
  const float dir = right ? 1.0f : -1.0f;
  const float end = right ? R.positions.back() : R.positions.front();
  const float other = right ? R.positions.front() : R.positions.back();
  auto inside = [&](float x) { return right ? x < W - margin : x > margin; };
  float r, c;
  bool half = false;
  // Whichever case applies, r and c start one interval apart, as the comparison needs. For growth
  // to the right with d = 80, elements at 100 and 140 give r = 100 and c = 180. In the last case
  // an end at 200 gives r = 160 and c = 240, so the new element lies only half an interval past
  // the end.
  if (n0 == 1) {
    r = end;
    c = end + dir * d;
  } else if (n0 == 2 && R.last_index == R.first_index + 1 && half_step) {
    r = other;
    c = end + dir * d / 2;
    half = true;
  } else if (inside(end + dir * d) && !half_step) {
    r = end;
    c = end + dir * d;
  } else {
    r = end - dir * d / 2;
    c = end + dir * d / 2;
    half = true;
  }
  const char* side = right ? "right" : "left";
  FeatureData* ref = nullptr;
  while (inside(c)) {
    if (!ref) ref = MakeDescriptorStrip(r, R.top, R.bottom, d);
    FeatureData* cand = MakeDescriptorStrip(c, R.top, R.bottom, d);
    if (!ref || !cand) break;
    int k[9];
    if (right) {
      CompareStrips(*ref, *cand, k);
    } else {
      // The strip further left goes first in both directions, so the columns of k keep their
      // left-to-right meaning.
      CompareStrips(*cand, *ref, k);
    }
    const int m = ref->count, rows = m / 9;
    // L the left four columns, Q the right four (the centre on the far side).
    const int L = right ? k[1] + k[2] + k[3] + k[4] : k[0] + k[1] + k[2] + k[3];
    const int Q = right ? k[5] + k[6] + k[7] + k[8] : k[4] + k[5] + k[6] + k[7];
    const int U = L + Q;
    // The matches needed grow with the strip up to a cap: 30 rows need 60, and 40 or more need 80.
    const int limit = rows < 40 ? 2 * rows : 80;
    const int side_count = right ? Q : L;
    const int other_count = right ? L : Q;
    if (U < limit || side_count < U / 4) {
      if (2 * rows >= other_count || half || settings().prop_half.load() == 0) {
        LogPrintf("Failed to prop %s x=%.1f, [%d L%d R%d]\r\n", side, c, U, L, Q);
        break;
      }
      LogPrintf("propagate %s by half [%.1f] [%d L%d R%d]\r\n", side, c, U, L, Q);
      // The far side is too weak but the near side is strong, so only the midpoint is accepted.
      // From r = 200 and c = 280 the element goes to 240 and the next candidate is 320. The
      // reference is cleared because it must be rebuilt at the new position.
      const float v = (c + r) / 2;
      if (right) {
        R.AppendElement(v, L + k[0], 5);
        R.AddStripPair(1, ref, cand);
        R.last_index += 1;
      } else {
        R.PrependElement(v, Q + k[8], 5);
        R.AddStripPair(-1, cand, ref);
        R.first_index -= 1;
      }
      r = v;
      ref = nullptr;
      c = v + dir * d;
      continue;
    }
    LogPrintf("propagate %s %s[%.1f] [%d L%d R%d]\r\n", side, half ? "[H] " : "", c, U, L, Q);
    const int support = right ? Q + k[4] : L + k[4];
    const int code = half ? 1 : 2;
    if (right) {
      R.AppendElement(c, support, half ? 4 : 3);
      R.AddStripPair(code, ref, cand);
      R.last_index += half ? 1 : 2;
    } else {
      R.PrependElement(c, support, half ? 4 : 3);
      R.AddStripPair(-code, cand, ref);
      R.first_index -= half ? 1 : 2;
    }
    r = c;
    // The accepted strip serves as the next reference, which saves building it again.
    ref = cand;
    c = r + dir * d;
    if (half) break;
  }
  return R.positions.size() > n0 ? 1 : 0;
}

int RepetitionAnalyzer::PropagateLeft(Repetition& R, int half_step) { return PropagateSide(R, half_step, false); }
int RepetitionAnalyzer::PropagateRight(Repetition& R, int half_step) { return PropagateSide(R, half_step, true); }

}  // namespace marovane
