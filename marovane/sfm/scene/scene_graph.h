// SceneGraph: the workspace's image graph, the maximum spanning forest of the
// verified image pairs with its hop distances and components. The workspace
// owns one by value; built and read on the thread that runs the command.
#pragma once

#include <cstdint>
#include <vector>

#include "marovane/features/geometry/matrix2d.h"

namespace marovane {

// One verified pair offered to the forest: weight is the negated F inlier
// count in 16 bits (the strongest pair sorts first), code j * n + i (i < j).
struct SceneGraphEdge {
  uint16_t weight;
  int32_t code;
};

// Slot counts whose pair codes j * n + i still fit in 32 bits.
constexpr int kMaxSceneGraphSlots = 46340;

struct SceneGraph {
  ByteMatrix treeEdges;                // n x n, 1 where the forest joins two images
  ShortMatrix hopDistance;             // forest edges between two images; n across trees
  std::vector<int32_t> componentOf;    // tree of each image, -1 on no edge
  std::vector<int32_t> componentSize;  // images per tree, then a trailing 0
  uint32_t builtForCount = 0;          // valid images at the last build; 0 never

  // Releases both tables and forgets the build; the two lists stay.
  void Clear();
  // Maximum spanning forest (Kruskal, tree numbers as the union-find), hop
  // distances and tree sizes over n slots; nothing without edges or beyond
  // kMaxSceneGraphSlots slots.
  void Build(int n, std::vector<SceneGraphEdge> edges);
};

}  // namespace marovane
