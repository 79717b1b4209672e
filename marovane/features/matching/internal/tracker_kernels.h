// The running best/second-best trackers of the putative matcher, one file
// per instruction set; only putative_matching.cpp calls them. Every kernel
// gives the same trackers bit for bit: the dot products are exact integers
// and each column sees the rows in increasing order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "marovane/features/geometry/matrix2d.h"

#if defined(__x86_64__) || defined(__i386__)
#define MV_X86 1
#endif

namespace marovane {
namespace tracker_kernels {

// Running best and second-best of one line: a value above the best pushes
// the best down to second; otherwise a value above the second replaces it.
// Starting at 0 with index -1, a line of values <= 0 has no best.
struct Tracker {
  int32_t best, second, index;
};

inline void Update(Tracker& t, int32_t value, int32_t index) {
  if (value > t.best) {
    t.second = t.best;
    t.best = value;
    t.index = index;
  } else if (value > t.second) {
    t.second = value;
  }
}

// Fills rows[0..first.height) and columns[0..second.height) with the
// trackers of every row and column of the dot-product table of the two sets
// (at least kDescriptorBytes wide, neither empty).
using TrackKernel = void (*)(const ByteMatrix& first, const ByteMatrix& second, Tracker* rows,
                             Tracker* columns);

void TrackPortable(const ByteMatrix& first, const ByteMatrix& second, Tracker* rows, Tracker* columns);
#ifdef MV_X86
void TrackAvx2(const ByteMatrix& first, const ByteMatrix& second, Tracker* rows, Tracker* columns);
void TrackAvx512Vnni(const ByteMatrix& first, const ByteMatrix& second, Tracker* rows, Tracker* columns);
#endif

// What the kernels share.

// The lanes of one row merged into the line's tracker: the best is the
// largest lane best at its first column; every other lane's best, and the
// chosen lane's second, compete for the second.
Tracker MergeLanes(const int32_t* best, const int32_t* second, const int32_t* index, int lanes);

// Scratch of a blocked kernel: the interleaved second set, the column
// trackers and the per-row lane trackers, all in the "match" buffer and
// initialised (best 0, second 0, index -1).
struct BlockedState {
  uint8_t* interleaved;
  int32_t* columnBest;
  int32_t* columnSecond;
  int32_t* columnIndex;
  int32_t* rowBest;
  int32_t* rowSecond;
  int32_t* rowIndex;
};

BlockedState TakeBlockedState(int a, int blocks, int lanes, int rows, size_t blockBytes);

// The trackers of every row (its lanes merged) and every column.
void FinishBlocked(const BlockedState& state, int a, int b, int lanes, Tracker* rows, Tracker* columns);

}  // namespace tracker_kernels
}  // namespace marovane
