// CompressedTrack: the observations of one point in compressed indexing, where
// a model keeps no point-to-feature tables. The model owns one per point slot;
// only the reconstruction thread changes them. The first two entries are the
// point's image1 and image2.
#pragma once

#include <cstdint>
#include <memory>

namespace marovane {

struct TrackEntry {
  int32_t image;
  int32_t feature;
  float x, y;  // centred feature position
};

class CompressedTrack {
 public:
  std::unique_ptr<TrackEntry[]> entries;
  int32_t count = 0;
  int32_t capacity = 0;

  // Grows the capacity by doubling from max(capacity, 4) until it holds
  // needed entries; the doubling stops at limit (a track usually sees each
  // image once), but the capacity is always at least needed.
  void Reserve(int needed, int limit);
  // Appends, growing as Reserve (count + 1, limit) does; true.
  bool Append(int image, int feature, const float* position, int limit);
  // The removed entry's feature index, or -1 when the image is absent or the
  // track had at most two entries (it is then emptied).
  int RemoveImage(int image);
  int Find(int image) const;
  void Free();
};

}  // namespace marovane
