// Test support: a repetition of n whole elements made by hand. Test code only.
#pragma once

#include "marovane/rep/repetition.h"

namespace marovane {

// n elements of width interval from x = left over the rows [top, bottom]:
// its REP rectangle is [left, left + n interval] x [top, bottom].
inline Repetition WholeRepetition(int n, float interval, float left, float top, float bottom) {
  Repetition r;
  r.interval = interval;
  r.top = top;
  r.bottom = bottom;
  r.first_index = 0;
  r.last_index = 2 * (n - 1);
  for (int i = 0; i < n; ++i) r.positions.push_back(left + interval * (i + 0.5f));
  return r;
}

}  // namespace marovane
