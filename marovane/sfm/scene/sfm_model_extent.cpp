// The display extent of SfmModel: a box around its points (optionally robust
// to outliers) and the cameras around it.
#include <algorithm>
#include <vector>

#include "marovane/sfm/scene/sfm_model.h"

namespace marovane {

namespace {

void SetDefaultExtent(SfmModel& m) {
  for (int a = 0; a < 3; ++a) {
    m.pointBox[2 * a] = m.viewBox[2 * a] = -1;
    m.pointBox[2 * a + 1] = m.viewBox[2 * a + 1] = 1;
    m.center[a] = 0;
  }
  m.extent = 2;
  m.displayScale = 1;
}

}  // namespace

void SfmModel::ComputeExtent(bool robust) {
  // Above 20 cameras a point needs three projections to count. Either limit also leaves out
  // removed points and those marked as conflicting.
  const int minProjections = cameraList.size() > 20 ? 3 : 2;
  std::vector<float> axis[3];
  double low[3] = {0, 0, 0}, high[3] = {0, 0, 0}, sum[3] = {0, 0, 0};
  size_t n = 0;
  const int slots = std::min<int>(pointSlots, static_cast<int>(points.size()));
  for (int p = 1; p < slots; ++p) {
    const ModelPoint& point = points[p];
    if (point.projections < minProjections) continue;
    const double xyz[3] = {point.x, point.y, point.z};
    for (int a = 0; a < 3; ++a) {
      if (robust) axis[a].push_back(static_cast<float>(xyz[a]));
      // The first point seeds both bounds; starting from zero would always pull the origin into
      // the box.
      low[a] = n == 0 ? xyz[a] : std::min(low[a], xyz[a]);
      high[a] = n == 0 ? xyz[a] : std::max(high[a], xyz[a]);
      sum[a] += xyz[a];
    }
    ++n;
  }
  // Without a qualifying point there is nothing to measure: the empty box.
  if (n == 0) {
    SetDefaultExtent(*this);
    std::copy(center, center + 3, referencePoint);
    return;
  }
  for (int a = 0; a < 3; ++a) {
    if (robust) {
      std::vector<float>& v = axis[a];
      auto rank = [&v](size_t k) {
        // Each call only reorders v, so later ranks stay correct without a full sort.
        std::nth_element(v.begin(), v.begin() + k, v.end());
        return static_cast<double>(v[k]);
      };
      center[a] = rank(n / 2);
      // For n = 200 the bounds are the values of rank 2 and 198, widened by a hundredth of their
      // distance. 99 * n / 100 stays below n, so a single point is valid too.
      const double lo = rank(n / 100);
      const double hi = rank(99 * n / 100);
      const double margin = (hi - lo) / 100;
      pointBox[2 * a] = lo - margin;
      pointBox[2 * a + 1] = hi + margin;
    } else {
      center[a] = sum[a] / static_cast<double>(n);
      pointBox[2 * a] = low[a];
      pointBox[2 * a + 1] = high[a];
    }
  }
  extent = std::max({pointBox[1] - pointBox[0], pointBox[3] - pointBox[2], pointBox[5] - pointBox[4]});
  displayScale = extent;
  // The view box starts from the finished point box and only grows with the cameras; extent and
  // displayScale still measure the points alone.
  std::copy(pointBox, pointBox + 6, viewBox);
  std::copy(center, center + 3, referencePoint);
  for (int image : cameraList) {
    if (image < 0 || image >= static_cast<int>(cameras.size())) continue;
    const ModelCamera& camera = cameras[image];
    // Cameras whose focal length has grown beyond five times its initial value, such as 2600 from
    // 500, don't stretch the view.
    if (camera.focal > 5 * camera.initialFocal) continue;
    for (int a = 0; a < 3; ++a) {
      viewBox[2 * a] = std::min(viewBox[2 * a], camera.C[a]);
      viewBox[2 * a + 1] = std::max(viewBox[2 * a + 1], camera.C[a]);
    }
  }
}

}  // namespace marovane
