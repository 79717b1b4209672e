/*
 * Sets inlier counts on image pairs by hand and checks which pairs become edges, how the trees are
 * numbered and which grid the layout gives. A case calls MakeImages for a workspace with fixed
 * limits, then Pair for the counts, and then builds the graph or asks for the layout. Graph reads
 * the workspace's current graph, while Layout forces a rebuild first, so it needs no
 * UpdateSceneGraph call before it. The expected grids hold image indices and the negative
 * connector codes as plain numbers.
 */
#include <gtest/gtest.h>

#include <vector>

#include "marovane/sfm/workspace/workspace_test_support.h"

namespace marovane {
namespace {

using workspacetest::WorkspaceTest;

class SceneGraphTest : public WorkspaceTest {
 protected:
  // count images im0 .. im<count-1> in slots 0 .. count-1.
  void MakeImages(int count) {
    Make();
    ws->params.pairInlierMin = 15;
    ws->params.strongPairCount = 0;
    for (int k = 0; k < count; ++k) ASSERT_EQ(Add("im" + std::to_string(k)), k);
  }
  // Without hInliers the homography count equals F, which keeps the pair out of the
  // weak-homography rule, so F alone decides.
  ImagePair* Pair(int i, int j, int F, int hInliers = -1, int nh = 0) {
    ImagePair* pair = ws->GetPair(i, j);
    pair->geometry.fInliers = F;
    pair->geometry.hInliers = hInliers < 0 ? F : hInliers;
    pair->geometry.nh = nh;
    return pair;
  }
  std::vector<std::vector<int>> Layout() {
    std::vector<BasicImage*> list;
    IntMatrix grid;
    ws->LayoutSpanningForest(list, grid);
    std::vector<std::vector<int>> rows;
    for (int r = 0; r < grid.height; ++r) rows.emplace_back(grid[r], grid[r] + grid.width);
    return rows;
  }
  const SceneGraph& Graph() const { return ws->sceneGraph; }
};

TEST_F(SceneGraphTest, ForestKeepsTheStrongestPairs) {
  MakeImages(3);
  Pair(0, 1, 100);
  Pair(1, 2, 80);
  Pair(0, 2, 50);
  ws->UpdateSceneGraph(true);
  EXPECT_EQ(Graph().treeEdges[0][1], 1);
  EXPECT_EQ(Graph().treeEdges[2][1], 1);
  // The pair with 50 inliers would close a loop between images that the two stronger pairs already
  // join.
  EXPECT_EQ(Graph().treeEdges[0][2], 0);
  EXPECT_EQ(Graph().componentOf, (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(Graph().hopDistance[0][2], 2);
  EXPECT_EQ(Graph().hopDistance[1][1], 0);
  EXPECT_EQ(Graph().componentSize, (std::vector<int32_t>{3, 0}));
  EXPECT_EQ(Graph().builtForCount, 3u);
}

TEST_F(SceneGraphTest, DisjointPairsAreTwoTreesAndMergesRenumber) {
  MakeImages(5);
  Pair(2, 3, 90);
  Pair(0, 1, 50);
  ws->UpdateSceneGraph(true);
  // The pair with 90 inliers is taken before the one with 50, so images 2 and 3 get tree 0
  // although their indices are higher. Image 4 has no edge and gets -1.
  EXPECT_EQ(Graph().componentOf, (std::vector<int32_t>{1, 1, 0, 0, -1}));
  // A distance equal to the image count, here 5, stands for no path.
  EXPECT_EQ(Graph().hopDistance[0][2], 5);
  EXPECT_EQ(Graph().hopDistance[4][0], 5);
  EXPECT_EQ(Graph().componentSize, (std::vector<int32_t>{2, 2, 0}));
  // A third tree, then a bridge that merges trees 0 and 1: numbers stay 0 .. c - 1.
  Pair(3, 4, 40);
  Pair(1, 2, 30);
  ws->UpdateSceneGraph(true);
  EXPECT_EQ(Graph().componentOf, (std::vector<int32_t>{0, 0, 0, 0, 0}));
  EXPECT_EQ(Graph().componentSize, (std::vector<int32_t>{5, 0}));
  EXPECT_EQ(Graph().hopDistance[0][4], 4);
}

TEST_F(SceneGraphTest, PairScores) {
  struct Case {
    int F, hInliers, nh, strongMark, strongCount;
    bool edge;
  } cases[] = {
      {20, 10, 30, 1, 0, true},   // weak homography: NH - 5 = 25
      {20, 10, 18, 1, 0, false},  // 13
      {20, 15, 0, 1, 0, true},    // H transfer inliers at the minimum: F
      {14, 14, 0, 1, 0, false},
      {45, 0, 0, 1, 0, true},     // 3e and above: F
      {100, 100, 0, 0, 15, false},  // not a strong pair while strong pairs count
      {100, 100, 0, 1, 15, true},
  };
  for (const Case& c : cases) {
    MakeImages(2);
    ws->params.strongPairCount = c.strongCount;
    Pair(0, 1, c.F, c.hInliers, c.nh)->strongPair = static_cast<int16_t>(c.strongMark);
    std::vector<SceneGraphEdge> edges;
    ws->CollectPairEdges(edges);
    EXPECT_EQ(edges.size(), c.edge ? 1u : 0u) << "F " << c.F << " NH " << c.nh;
    if (c.edge) {
      // Images i = 0 and j = 1 of n = 2 give j * n + i = 2.
      EXPECT_EQ(edges[0].code, 1 * 2 + 0);
      EXPECT_EQ(edges[0].weight, static_cast<uint16_t>(-c.F));
    }
  }
}

TEST_F(SceneGraphTest, CountsBeyondSixteenBitsWeighAsTheLargest) {
  MakeImages(3);
  // Cut to 16 bits, 65636 would become 100 and lose to both other pairs, so the tree would take
  // 0-2 in place of 0-1.
  Pair(0, 1, 65536 + 100);
  Pair(1, 2, 1000);
  Pair(0, 2, 900);
  ws->UpdateSceneGraph(true);
  EXPECT_EQ(Graph().treeEdges[0][1], 1);
  EXPECT_EQ(Graph().treeEdges[1][2], 1);
  EXPECT_EQ(Graph().treeEdges[0][2], 0);
}

TEST_F(SceneGraphTest, RebuildsOnlyWhenForcedOrTheImageCountChanged) {
  MakeImages(2);
  Pair(0, 1, 50);
  ws->UpdateSceneGraph(false);
  EXPECT_EQ(Graph().treeEdges[0][1], 1);
  // The pair no longer qualifies, but the image count is still 2, so the unforced call below
  // returns early.
  Pair(0, 1, 0);
  ws->UpdateSceneGraph(false);
  EXPECT_EQ(Graph().treeEdges[0][1], 1);
  // No edge: the earlier graph stays.
  ws->UpdateSceneGraph(true);
  EXPECT_EQ(Graph().treeEdges[0][1], 1);
}

TEST_F(SceneGraphTest, LayoutOfAPathAndAStar) {
  MakeImages(4);
  Pair(0, 1, 90);
  Pair(1, 2, 80);
  Pair(2, 3, 70);
  EXPECT_EQ(Layout(), (std::vector<std::vector<int>>{{0, 1, 2, 3}}));

  MakeImages(4);
  Pair(0, 1, 90);
  Pair(0, 2, 80);
  Pair(0, 3, 70);
  // The longest path is 1-0-2, which makes image 1 the root. Image 3 also hangs on image 0, so the
  // second row has a corner under 0 with 3 beside it.
  EXPECT_EQ(Layout(), (std::vector<std::vector<int>>{{1, 0, 2}, {-1, -3, 3}}));
}

TEST_F(SceneGraphTest, LayoutStacksSmallerTreesRightOfTheLargest) {
  MakeImages(8);
  Pair(0, 1, 90);
  Pair(1, 2, 80);
  Pair(2, 3, 70);
  Pair(4, 5, 60);
  Pair(5, 6, 50);
  // image 7 is on no edge
  const auto rows = Layout();
  ASSERT_EQ(rows.size(), 1u);
  // Four columns of the first tree, two blank ones and three of the second make nine.
  EXPECT_EQ(rows[0], (std::vector<int>{0, 1, 2, 3, -1, -1, 4, 5, 6}));
}

TEST_F(SceneGraphTest, LayoutOfABranchingTreeShowsEveryImageOnce) {
  // 0-1-2-3-4 with branches 2-5-6 and 1-7.
  MakeImages(8);
  Pair(0, 1, 90);
  Pair(1, 2, 89);
  Pair(2, 3, 88);
  Pair(3, 4, 87);
  Pair(2, 5, 86);
  Pair(5, 6, 85);
  Pair(1, 7, 84);
  const auto rows = Layout();
  std::vector<int> seen(8, 0);
  for (const auto& row : rows) {
    EXPECT_EQ(row.size(), 5u);
    for (int v : row) {
      EXPECT_GE(v, -4);
      if (v >= 0) ++seen[v];
    }
  }
  EXPECT_EQ(seen, std::vector<int>(8, 1));
  // The paths from 0 to 4 and from 0 to 6 both have four hops. The search replaces its best only
  // with a longer one, so the path to 4 is the first row.
  EXPECT_EQ(rows[0], (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(SceneGraphTest, LayoutWithoutQualifyingPairsLeavesTheOutputsEmpty) {
  MakeImages(3);
  // Ten inliers are below the minimum of 15, so no edge exists and the layout returns before it
  // fills the image list.
  Pair(0, 1, 10);
  std::vector<BasicImage*> list;
  IntMatrix grid;
  ws->LayoutSpanningForest(list, grid);
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(grid.Empty());
}

}  // namespace
}  // namespace marovane
