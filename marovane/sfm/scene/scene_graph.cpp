#include "marovane/sfm/scene/scene_graph.h"

#include <algorithm>
#include <deque>

#include "marovane/features/base/log.h"

namespace marovane {

void SceneGraph::Clear() {
  if (treeEdges.width != 0 || treeEdges.height != 0) treeEdges.Release();
  if (hopDistance.width != 0 || hopDistance.height != 0) hopDistance.Release();
  builtForCount = 0;
}

namespace {

void Renumber(std::vector<int32_t>& componentOf, int32_t from, int32_t to) {
  for (int32_t& c : componentOf) {
    if (c == from) c = to;
  }
}

}  // namespace

void SceneGraph::Build(int n, std::vector<SceneGraphEdge> edges) {
  if (edges.empty() || n <= 0) return;
  if (n > kMaxSceneGraphSlots) {
    LogPrintf("WARNING: %d image slots are too many for the scene graph\r\n", n);
    return;
  }
  if (!treeEdges.Reallocate(n, n) || !hopDistance.Reallocate(n, n)) {
    LogPrintf("ERROR: no memory for the scene graph of %d images\r\n", n);
    treeEdges.Release();
    hopDistance.Release();
    return;
  }
  std::fill(treeEdges.data, treeEdges.data + static_cast<size_t>(n) * n, 0);
  std::fill(hopDistance.data, hopDistance.data + static_cast<size_t>(n) * n, static_cast<uint16_t>(n));
  componentOf.assign(n, -1);
  std::sort(edges.begin(), edges.end(), [](const SceneGraphEdge& a, const SceneGraphEdge& b) {
    return a.weight != b.weight ? a.weight < b.weight : a.code < b.code;
  });
  int32_t trees = 0;
  for (const SceneGraphEdge& e : edges) {
    const int j = e.code / n, i = e.code % n;
    if (i >= n || j >= n || i == j) continue;
    const int32_t a = componentOf[i], b = componentOf[j];
    if (a == b && a >= 0) continue;
    if (a < 0 && b < 0) {
      componentOf[i] = componentOf[j] = trees++;
    } else if (a < 0) {
      componentOf[i] = b;
    } else if (b < 0) {
      componentOf[j] = a;
    } else {
      const int32_t low = std::min(a, b), high = std::max(a, b);
      Renumber(componentOf, high, low);
      Renumber(componentOf, trees - 1, high);
      --trees;
    }
    treeEdges[i][j] = treeEdges[j][i] = 1;
  }
  std::deque<int> queue;
  for (int s = 0; s < n; ++s) {
    uint16_t* dist = hopDistance[s];
    dist[s] = 0;
    queue.assign(1, s);
    while (!queue.empty()) {
      const int u = queue.front();
      queue.pop_front();
      const uint8_t* row = treeEdges[u];
      for (int t = 0; t < n; ++t) {
        if (!row[t] || dist[u] + 1 >= dist[t]) continue;
        dist[t] = static_cast<uint16_t>(dist[u] + 1);
        queue.push_back(t);
      }
    }
  }
  componentSize.assign(trees + 1, 0);
  for (int32_t c : componentOf) {
    if (c >= 0) ++componentSize[c];
  }
}

}  // namespace marovane
