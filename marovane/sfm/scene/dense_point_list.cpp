/*
 * Empties the dense point vectors and frees their storage.
 */
#include "marovane/sfm/scene/dense_point_list.h"

namespace marovane {

namespace {

template <typename T>
void Release(std::vector<T>& list) {
  // clear() alone would keep the capacity.
  std::vector<T>().swap(list);
}

}  // namespace

void DensePointList::Clear() {
  Release(positions);
  Release(normals);
  Release(colours);
  Release(sizes);
  Release(selection);
}

}  // namespace marovane
