#include <algorithm>

#include "marovane/features/base/scratch_buffer.h"
#include "marovane/features/matching/descriptor_dot_products.h"
#include "marovane/features/matching/internal/tracker_kernels.h"

namespace marovane {
namespace tracker_kernels {

namespace {

constexpr int kTileRows = 32;
constexpr int kTileColumns = 512;
constexpr int kLanes = 8;

// Scratch layout: the dot-product tile, per-row lane trackers of the
// current row block, column trackers.
struct Workspace {
  int32_t* tile;
  int32_t* rowBest;
  int32_t* rowSecond;
  int32_t* rowIndex;
  int32_t* columnBest;
  int32_t* columnSecond;
  int32_t* columnIndex;
};

Workspace TakeWorkspace(int b) {
  const size_t bPadded = (static_cast<size_t>(b) + kLanes - 1) / kLanes * kLanes;
  const size_t counts[7] = {static_cast<size_t>(kTileRows) * kTileColumns,
                            kTileRows * kLanes,
                            kTileRows * kLanes,
                            kTileRows * kLanes,
                            bPadded,
                            bPadded,
                            bPadded};
  size_t total = 0;
  for (size_t c : counts) total += (c + 15) / 16 * 16;
  auto* base = reinterpret_cast<int32_t*>(
      GetThreadScratchBuffer("match", total * sizeof(int32_t) + 64));
  // 64-byte alignment for the dot-product kernels' loads.
  base = reinterpret_cast<int32_t*>((reinterpret_cast<uintptr_t>(base) + 63) & ~uintptr_t{63});
  int32_t* parts[7];
  int32_t* p = base;
  for (int i = 0; i < 7; ++i) {
    parts[i] = p;
    p += (counts[i] + 15) / 16 * 16;
  }
  return Workspace{parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6]};
}

// One value of the tile at (row r, column c) into its row lane and column.
inline void UpdateOne(const Workspace& ws, int r, int c, int r0, int c0, int32_t v) {
  const int slot = r * kLanes + c % kLanes;
  Tracker row{ws.rowBest[slot], ws.rowSecond[slot], ws.rowIndex[slot]};
  Update(row, v, c0 + c);
  ws.rowBest[slot] = row.best;
  ws.rowSecond[slot] = row.second;
  ws.rowIndex[slot] = row.index;
  const int j = c0 + c;
  Tracker column{ws.columnBest[j], ws.columnSecond[j], ws.columnIndex[j]};
  Update(column, v, r0 + r);
  ws.columnBest[j] = column.best;
  ws.columnSecond[j] = column.second;
  ws.columnIndex[j] = column.index;
}

// One tile: rows r0.., columns c0.. of width w (its row stride; a multiple
// of 8 except at the right edge). Row trackers are per lane (column mod 8);
// column trackers see the rows in increasing order, as the table scan does.
void UpdateTile(const Workspace& ws, int rows, int r0, int c0, int w) {
  for (int r = 0; r < rows; ++r) {
    const int32_t* values = ws.tile + static_cast<size_t>(r) * w;
    for (int c = 0; c < w; ++c) UpdateOne(ws, r, c, r0, c0, values[c]);
  }
}

}  // namespace

// Cache-sized tiles of the dot-product table, each scanned once.
void TrackPortable(const ByteMatrix& first, const ByteMatrix& second, Tracker* rowTrackers,
                   Tracker* columnTrackers) {
  const int a = first.height, b = second.height;
  const Workspace ws = TakeWorkspace(b);
  std::fill(ws.columnBest, ws.columnBest + b, 0);
  std::fill(ws.columnSecond, ws.columnSecond + b, 0);
  std::fill(ws.columnIndex, ws.columnIndex + b, -1);
  for (int r0 = 0; r0 < a; r0 += kTileRows) {
    const int rows = std::min(kTileRows, a - r0);
    std::fill(ws.rowBest, ws.rowBest + kTileRows * kLanes, 0);
    std::fill(ws.rowSecond, ws.rowSecond + kTileRows * kLanes, 0);
    std::fill(ws.rowIndex, ws.rowIndex + kTileRows * kLanes, -1);
    for (int c0 = 0; c0 < b; c0 += kTileColumns) {
      const int w = std::min(kTileColumns, b - c0);
      // A rows x w tile, row stride w.
      ComputeDescriptorDotMatrix(rows, w, first.rows + r0, second.rows + c0, ws.tile);
      UpdateTile(ws, rows, r0, c0, w);
    }
    for (int r = 0; r < rows; ++r) {
      rowTrackers[r0 + r] =
          MergeLanes(ws.rowBest + r * kLanes, ws.rowSecond + r * kLanes, ws.rowIndex + r * kLanes, kLanes);
    }
  }
  for (int j = 0; j < b; ++j) columnTrackers[j] = Tracker{ws.columnBest[j], ws.columnSecond[j], ws.columnIndex[j]};
}

}  // namespace tracker_kernels
}  // namespace marovane
