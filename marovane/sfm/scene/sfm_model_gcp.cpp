// Registration pairs of a model from the workspace's ground control points:
// each world point marked in two or more of the model's images is
// triangulated and paired with its typed coordinates.
#include <vector>

#include "marovane/features/detection/basic_image.h"
#include "marovane/features/geometry/triangulation.h"
#include "marovane/sfm/config/sfm_params.h"
#include "marovane/sfm/scene/sfm_model.h"

namespace marovane {

// Groups marks by their world coordinates and triangulates each group that has two or more usable
// views. Old pairs are cleared even when there is too little to work with.
void SfmModel::CollectGcpPairs(const std::vector<GroundControlPoint>& gcps) {
  geo.Clear();
  // Counts marks, not distinct points: six marks may be three points in two images each.
  if (gcps.size() < 6) return;
  std::vector<char> taken(gcps.size(), 0);
  std::vector<double> P, f, x, distortion;
  for (size_t g = 0; g < gcps.size(); ++g) {
    if (taken[g] || gcps[g].shared != 1) continue;
    P.clear();
    f.clear();
    x.clear();
    distortion.clear();
    for (size_t k = g; k < gcps.size(); ++k) {
      const GroundControlPoint& c = gcps[k];
      if (taken[k] || c.shared == -1 || !HasCamera(c.image)) continue;
      // An exact comparison, so marks join a group only if their coordinates are identical.
      if (k != g && (c.X != gcps[g].X || c.Y != gcps[g].Y || c.Z != gcps[g].Z)) continue;
      const BasicImage* image = Image(c.image);
      if (!image) continue;
      // A mark used once cannot start or join a later group.
      taken[k] = 1;
      const ModelCamera& camera = cameras[c.image];
      P.insert(P.end(), camera.P, camera.P + 12);
      f.push_back(camera.focal);
      // Marks are measured from the image corner, the cameras from its centre: 300 in a 640 wide
      // image becomes -20.
      x.push_back(c.x - image->PhotoINFO::width / 2.0);
      x.push_back(c.y - image->PhotoINFO::height / 2.0);
      // Two values per view, the second one zero.
      distortion.push_back(camera.radial[0]);
      distortion.push_back(0);
    }
    const int views = static_cast<int>(f.size());
    if (views < 2) continue;
    GeoPointPair pair{};
    if (!TriangulateMultiViewPoint(views, P.data(), f.data(), x.data(), distortion.data(), pair.model,
                                   params ? params->projectionDistortion : 0)) {
      continue;
    }
    pair.target[0] = gcps[g].X;
    pair.target[1] = gcps[g].Y;
    pair.target[2] = gcps[g].Z;
    geo.pairs.push_back(pair);
  }
}

}  // namespace marovane
