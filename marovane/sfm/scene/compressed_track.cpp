/*
 * Holds a point's observations in an owned array whose first count entries are in use. Append
 * reserves room before it writes; removal lowers count and keeps the capacity.
 */
#include "marovane/sfm/scene/compressed_track.h"

#include <algorithm>
#include <cstring>

namespace marovane {

void CompressedTrack::Reserve(int needed, int limit) {
  if (capacity >= needed) return;
  // For needed = 9 and limit = 10 this goes 4, 8, then stops at 10; 64 bits keep the doubling from
  // overflowing.
  int64_t next = std::max(capacity, 4);
  for (;;) {
    if (next >= limit) {
      next = limit;
      break;
    }
    if (next >= needed) break;
    next *= 2;
  }
  // Model readers append more entries than a track has images (duplicate
  // measurements, Bundler tracks): the limit only caps the doubling.
  next = std::max<int64_t>(next, needed);
  if (next <= capacity) return;
  std::unique_ptr<TrackEntry[]> grown(new TrackEntry[next]);
  if (count > 0) std::memcpy(grown.get(), entries.get(), sizeof(TrackEntry) * count);
  entries = std::move(grown);
  capacity = static_cast<int32_t>(next);
}

bool CompressedTrack::Append(int image, int feature, const float* position, int limit) {
  Reserve(count + 1, limit);
  entries[count++] = TrackEntry{image, feature, position[0], position[1]};
  return true;
}

int CompressedTrack::RemoveImage(int image) {
  // Fewer than two entries would remain, so the track is emptied whether or not it holds the
  // image.
  if (count <= 2) {
    count = 0;
    return -1;
  }
  if (entries[count - 1].image == image) return entries[--count].feature;
  const int k = Find(image);
  if (k < 0) return -1;
  const int feature = entries[k].feature;
  // Order is lost here: the last entry fills the gap.
  entries[k] = entries[--count];
  return feature;
}

int CompressedTrack::Find(int image) const {
  for (int k = 0; k < count; ++k) {
    if (entries[k].image == image) return k;
  }
  return -1;
}

void CompressedTrack::Free() {
  entries.reset();
  count = capacity = 0;
}

}  // namespace marovane
