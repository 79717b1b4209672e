/*
 * Keeps two sides of matched entries in parallel vectors, one element per Add call in each, and
 * maps a point of the drawn grid back to a pair index through the layout PairGridLayout gives for
 * that many pairs.
 */
#include "marovane/vip/patch_match_list.h"

#include <algorithm>
#include <cmath>

#include "marovane/vip/alignment_animation.h"

namespace marovane {

void PatchMatchList::Clear() {
  for (Side& side : sides) {
    // texture_table is left alone: it goes by GL texture id, not by pair.
    side.group_images.clear();
    side.images.clear();
    side.vips.clear();
    side.cameras.clear();
  }
}

void PatchMatchList::Add(int side, BasicImage* groupImage, Image3D* image, const VIPRecord* vip,
                         const ModelCamera* camera) {
  Side& s = sides[side & 1];
  s.group_images.push_back(groupImage);
  s.images.push_back(image);
  s.vips.push_back(vip);
  s.cameras.push_back(camera);
}

int PatchMatchList::HitTest(int width, int height, int x, int y) const {
  const int pairs = static_cast<int>(std::min(sides[0].vips.size(), sides[1].vips.size()));
  if (pairs <= 0) return -1;
  const PatchGridLayout layout = PairGridLayout(pairs, pairs, 1.0f, width, height);
  const double m = layout.scale;
  const double o = x / m / 9 + layout.columns / 2.0;
  const double q = y / m / 2.2 + layout.rows / 2.0;
  if (!(o >= 0) || !(q >= 0) || o > layout.columns || q > layout.rows) return -1;
  // Row-major cell number: with 3 columns, o = 1.4 and q = 2.2 give 1 + 2 * 3 = 7, which is a hit
  // only if there are at least 8 pairs.
  const long long index = static_cast<long long>(std::floor(o)) + static_cast<long long>(std::floor(q)) * layout.columns;
  return index < pairs ? static_cast<int>(index) : -1;
}

void PatchMatchList::ResetTextureTables() {
  for (Side& side : sides) side.texture_table.clear();
  prepare = 1;
}

}  // namespace marovane
