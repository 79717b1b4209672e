#include "marovane/sfm/scene/scene_graph.h"

#include <gtest/gtest.h>

using namespace marovane;

namespace {

void ExpectCleared(const SceneGraph& graph) {
  EXPECT_TRUE(graph.treeEdges.Empty());
  EXPECT_TRUE(graph.hopDistance.Empty());
  EXPECT_EQ(graph.treeEdges.width, 0);
  EXPECT_EQ(graph.hopDistance.height, 0);
  EXPECT_EQ(graph.builtForCount, 0u);
}

TEST(SceneGraph, NewAndClearedGraphsAreEmpty) {
  SceneGraph graph;
  ExpectCleared(graph);
  graph.Clear();
  ExpectCleared(graph);

  ASSERT_TRUE(graph.treeEdges.AllocateFilled(3, 3, 0));
  ASSERT_TRUE(graph.hopDistance.AllocateFilled(3, 3, 3));
  graph.componentOf = {0, 0, -1};
  graph.componentSize = {2, 0};
  graph.builtForCount = 3;
  graph.Clear();
  ExpectCleared(graph);
  // The lists stay for the next build.
  EXPECT_EQ(graph.componentOf.size(), 3u);
  EXPECT_EQ(graph.componentSize.size(), 2u);
  graph.Clear();
  ExpectCleared(graph);
  EXPECT_EQ(graph.componentOf.size(), 3u);
}

}  // namespace
