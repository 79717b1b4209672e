#include "marovane/sfm/scene/scene_graph.h"

namespace marovane {

void SceneGraph::Clear() {
  if (treeEdges.width != 0 || treeEdges.height != 0) treeEdges.Release();
  if (hopDistance.width != 0 || hopDistance.height != 0) hopDistance.Release();
  builtForCount = 0;
}

}  // namespace marovane
