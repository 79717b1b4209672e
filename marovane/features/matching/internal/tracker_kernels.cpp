/*
 * Sets up the shared state of a blocked tracker kernel and turns it into final trackers.
 * TakeBlockedState comes first, the kernel then updates the state, and FinishBlocked merges the
 * lanes of each row and copies the columns.
 */
#include "marovane/features/matching/internal/tracker_kernels.h"

#include <algorithm>

#include "marovane/features/base/scratch_buffer.h"

namespace marovane {
namespace tracker_kernels {

// Equal bests go to the lower column, as in a scan from left to right. Lanes with 9 at column 12
// and 9 at column 3 give best 9, index 3 and second 9.
Tracker MergeLanes(const int32_t* best, const int32_t* second, const int32_t* index, int lanes) {
  Tracker t{0, 0, -1};
  int chosen = -1;
  for (int lane = 0; lane < lanes; ++lane) {
    if (index[lane] < 0) continue;
    if (best[lane] > t.best || (best[lane] == t.best && index[lane] < t.index)) {
      t.best = best[lane];
      t.index = index[lane];
      chosen = lane;
    }
  }
  for (int lane = 0; lane < lanes; ++lane) {
    const int32_t candidate = lane == chosen ? second[lane] : best[lane];
    t.second = std::max(t.second, candidate);
  }
  return t;
}

BlockedState TakeBlockedState(int a, int blocks, int lanes, int rows, size_t blockBytes) {
  const size_t stateInts = static_cast<size_t>(blocks) * lanes;
  // Rows are rounded up to whole groups because a kernel updates full groups: 10 rows in groups of
  // 8 take room for 16.
  const size_t rowStateInts = static_cast<size_t>((a + rows - 1) / rows) * rows * lanes;
  const size_t bytes = blocks * blockBytes + 3 * stateInts * 4 + 3 * rowStateInts * 4 + 64;
  uint8_t* base = GetThreadScratchBuffer("match", bytes);
  // Rounds up to a multiple of 64; the 64 extra bytes requested above cover the shift.
  base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(base) + 63) & ~uintptr_t{63});
  BlockedState state;
  state.interleaved = base;
  state.columnBest = reinterpret_cast<int32_t*>(base + blocks * blockBytes);
  state.columnSecond = state.columnBest + stateInts;
  state.columnIndex = state.columnSecond + stateInts;
  state.rowBest = state.columnIndex + stateInts;
  state.rowSecond = state.rowBest + rowStateInts;
  state.rowIndex = state.rowSecond + rowStateInts;
  // Best and second lie next to each other, so one fill clears both.
  std::fill(state.columnBest, state.columnBest + 2 * stateInts, 0);
  std::fill(state.columnIndex, state.columnIndex + stateInts, -1);
  std::fill(state.rowBest, state.rowBest + 2 * rowStateInts, 0);
  std::fill(state.rowIndex, state.rowIndex + rowStateInts, -1);
  return state;
}

void FinishBlocked(const BlockedState& state, int a, int b, int lanes, Tracker* rows, Tracker* columns) {
  for (int i = 0; i < a; ++i) {
    const size_t at = static_cast<size_t>(i) * lanes;
    rows[i] = MergeLanes(state.rowBest + at, state.rowSecond + at, state.rowIndex + at, lanes);
  }
  // Column trackers beyond b belong to padding and are dropped.
  for (int j = 0; j < b; ++j) columns[j] = Tracker{state.columnBest[j], state.columnSecond[j], state.columnIndex[j]};
}

}  // namespace tracker_kernels
}  // namespace marovane
