// The scene graph of the workspace's verified pairs and the spanning-forest
// layout that the thumbnail window shows: a grid of image indices and
// connector codes, one tree after another.
#include <algorithm>
#include <deque>
#include <vector>

#include "marovane/features/base/log.h"
#include "marovane/sfm/workspace/sfm_workspace.h"

namespace marovane {

namespace {

// The codes are negative so that a cell holds an image exactly when its value is >= 0; the passes
// below test for images that way.
constexpr int kEmpty = -1;
constexpr int kConnector = -2;
constexpr int kCorner = -3;
constexpr int kWrap = -4;

// Counts the leading columns in which two rows agree. For two root-to-leaf paths the last image
// they share is in column q - 1, where the branch leaves.
int CommonPrefix(const IntMatrix& grid, int a, int b) {
  int q = 0;
  while (q < grid.width && grid[a][q] == grid[b][q]) ++q;
  return q;
}

// Pastes source into grid at (column, row), clipped to the grid.
void Paste(IntMatrix& grid, const IntMatrix& source, int column, int row) {
  for (int r = 0; r < source.height && row + r < grid.height; ++r) {
    for (int c = 0; c < source.width && column + c < grid.width; ++c) grid[row + r][column + c] = source[r][c];
  }
}

// The work of one tree layout on its grid (d + 1 columns, one row per leaf).
class TreeLayout {
 public:
  TreeLayout(IntMatrix& grid, int d, int n) : g_(grid), d_(d), n_(n), rows_(grid.height) {}

  void MarkBranches();
  void LiftRows();
  void ClearReserved() {
    for (int r = 0; r < rows_; ++r) {
      for (int c = 0; c <= d_; ++c) {
        if (g_[r][c] == n_) g_[r][c] = kEmpty;
      }
    }
  }
  void WrapConnectors();
  void SlideCornerImages();
  void DropEmptyTrailingRows();

 private:
  int At(int r, int c) const { return r >= 0 && r < rows_ && c >= 0 && c <= d_ ? g_[r][c] : kEmpty; }
  bool Fits(int r, int t) const;
  void Fold(int t, int f, int e);
  // One column of the wrapping pass; false ends the pass.
  bool WrapColumn(int c, int& start);

  IntMatrix& g_;
  const int d_, n_, rows_;
};

// Leaves each shared image in the topmost row of its run and puts connectors below it. The paths 0
// 1 2 3 4, 0 1 2 5 6 and 0 1 7 become 0 1 2 3 4, then -1 -2 -2 5 6, then -1 -2 7 -1 -1. The marks
// (1 keep, 0 blank, -1 connector) stay apart from the grid until the end, because the prefix
// comparisons need the original indices.
void TreeLayout::MarkBranches() {
  IntMatrix mark;
  if (!mark.AllocateFilled(g_.width, rows_, 1)) return;
  for (int p = rows_ - 1; p >= 1; --p) {
    const int b = CommonPrefix(g_, p, p - 1) - 1;
    if (b < 0) continue;
    const int shared = g_[p][b];
    for (int r = p;; --r) {
      mark[r][b] = -1;
      for (int c = 0; c < b; ++c) {
        if (mark[r][c] == 1) mark[r][c] = 0;
      }
      // Row r - 1 still holds the shared image, so looking two rows up stops the run just below
      // its topmost row.
      if (r - 2 < 0 || g_[r - 2][b] != shared) break;
    }
  }
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c <= d_; ++c) {
      if (mark[r][c] == 0) g_[r][c] = kEmpty;
      if (mark[r][c] == -1) g_[r][c] = kConnector;
    }
  }
}

// Tells whether row r can be laid over row t: each column must agree or be empty in one of them.
// An image of r may also not land directly left of an image of t, where the two would look like
// neighbours on one path.
bool TreeLayout::Fits(int r, int t) const {
  for (int c = 0; c <= d_; ++c) {
    const int a = g_[r][c], b = g_[t][c];
    if (c > 0 && c < d_ && a >= 0 && g_[t][c + 1] >= 0) return false;
    if (a != b && a != kEmpty && b != kEmpty) return false;
  }
  return true;
}

// Turns the images of row t, columns f to e - 1, into a vertical run inside the connector column
// to their left. It climbs that column for g rows with no image at their right. With g = 2, bottom
// = 6 and top = 4 the images go to rows 5 and 6, and the connector in row 4 still joins them to
// the tree.
void TreeLayout::Fold(int t, int f, int e) {
  const int g = e - f, col = f - 1;
  if (At(t - 1, col) != kConnector) return;
  int top = t - 1;
  for (;;) {
    const int bottom = top;
    while (top >= 2 && At(top, col) == kConnector && At(top, f) < 0 && At(top - 1, col) == kConnector) --top;
    if (bottom - top >= g) {
      for (int k = 0; k < g; ++k) {
        g_[top + 1 + k][col] = g_[t][f + k];
        g_[t][f + k] = kEmpty;
      }
      for (int r = top + g + 1; r <= t; ++r) g_[r][col] = kEmpty;
      // The value n_ is no image index but counts as one in Fits, so later rows cannot rise into
      // the cell right under the folded images. ClearReserved must remove it before later passes
      // take it for an image.
      g_[top + g + 1][col] = n_;
      return;
    }
    if (At(top - 1, col) != kConnector) return;
    --top;
  }
}

// Moves each branch up over the rows above while they fit, closes its connector with a corner and
// then tries to fold it. Rows go from top to bottom, so a row rises against rows already in their
// final place or folded.
void TreeLayout::LiftRows() {
  for (int r = 1; r < rows_; ++r) {
    int f = 0;
    while (f <= d_ && g_[r][f] < 0) ++f;
    if (f > d_ || f == 0) continue;
    int e = f;
    while (e <= d_ && g_[r][e] >= 0) ++e;
    bool free = true;
    // A connector in the next row below this branch or its corner means that something further
    // down hangs there; folding would cut that line.
    if (r + 1 < rows_) {
      if (g_[r + 1][f - 1] == kConnector) free = false;
      for (int c = f; c < e; ++c) {
        if (g_[r + 1][c] == kConnector) free = false;
      }
    }
    int s = 0;
    while (r - s - 1 >= 0 && Fits(r, r - s - 1)) ++s;
    const int t = r - s;
    if (s > 0) {
      const bool last = r + 1 >= rows_;
      for (int c = 0; c <= d_; ++c) {
        if (g_[r][c] == kEmpty) continue;
        g_[t][c] = g_[r][c];
        // Where the next row continues a vertical line, the vacated cells become connectors so
        // that the line stays whole after the lift.
        const int fill = !last && g_[r + 1][c] == kConnector ? kConnector : kEmpty;
        for (int k = t + 1; k <= r; ++k) g_[k][c] = fill;
      }
    }
    g_[t][f - 1] = kCorner;
    if (r >= 2 && free) Fold(t, f, e);
  }
}

// Shortens the first run of more than two connectors in column c and moves the branch below it up
// and to the left edge. start carries the row reached from one column to the next and never moves
// up.
bool TreeLayout::WrapColumn(int c, int& start) {
  int imageRow = -1;
  for (int r = start; r < rows_ && g_[r][c] != kConnector; ++r) {
    if (g_[r][c] >= 0) imageRow = r;
  }
  if (imageRow >= 0) start = imageRow;
  int last = start;
  for (int r = start; r < rows_; ++r) {
    if (g_[r][c] != kEmpty) last = r;
  }
  if (c == 0) {
    start = last;
    return true;
  }
  if (start + 2 >= rows_) return false;
  int k = start + 2;
  while (k < rows_ && g_[k][c] != kConnector) ++k;
  if (k >= rows_) {
    start = last;
    return true;
  }
  int j = k;
  while (j < rows_ && g_[j][c] == kConnector) ++j;
  if (j - k <= 2) {
    start = last;
    return true;
  }
  for (int x = 0; x <= c; ++x) g_[k][x] = kWrap;
  for (int r = k + 1; r < j; ++r) g_[r][c] = kEmpty;
  // For connectors in rows 4 to 8, k = 4, j = 9 and gap = 4: row 4 becomes the wrap line and row 9
  // moves to row 5, with column c landing in column 0.
  int gap = j - k - 1, w = c;
  for (int m = j; m < rows_; ++m) {
    bool allEmpty = true, onlyConnectors = true;
    for (int x = c; x <= w; ++x) {
      const int v = g_[m][x];
      if (v != kEmpty) allEmpty = false;
      if (v != kEmpty && v != kConnector) onlyConnectors = false;
    }
    if (!allEmpty && !onlyConnectors) {
      while (w + 1 <= d_ && g_[m][w + 1] >= 0) ++w;
    }
    for (int x = c; x <= w; ++x) {
      const int v = g_[m][x];
      g_[m][x] = kEmpty;
      g_[m - gap][x - c] = v;
    }
    if (allEmpty) {
      start = std::max(start, m - gap - 1);
      return true;
    }
    // The row was just copied up, but the larger gap makes the next row overwrite it, so rows of
    // bare connectors vanish.
    if (onlyConnectors) ++gap;
  }
  return true;
}

void TreeLayout::WrapConnectors() {
  int start = 0;
  for (int c = 0; c <= d_; ++c) {
    if (!WrapColumn(c, start)) return;
  }
}

// Moves a lone image at a corner down along its connector. Since r ascends, the corner written in
// row r + 1 is examined next, and one image can slide several rows in one pass.
void TreeLayout::SlideCornerImages() {
  for (int c = 0; c + 2 <= d_; ++c) {
    for (int r = 0; r + 1 < rows_; ++r) {
      if (g_[r][c] == kCorner && g_[r][c + 1] >= 0 && g_[r][c + 2] < 0 && g_[r + 1][c] == kConnector &&
          g_[r + 1][c + 1] == kEmpty) {
        g_[r][c] = kConnector;
        g_[r + 1][c] = kCorner;
        g_[r + 1][c + 1] = g_[r][c + 1];
        g_[r][c + 1] = kEmpty;
      }
    }
  }
}

void TreeLayout::DropEmptyTrailingRows() {
  int h = rows_;
  while (h > 1 && std::none_of(g_[h - 1], g_[h - 1] + g_.width, [](int v) { return v >= 0; })) --h;
  g_.Shrink(g_.width, h);
}

}  // namespace

// Adds one edge for each qualifying pair i < j, with the code j * n + i. The score only decides
// whether the pair qualifies; its weight comes from F.
void SfmWorkspace::CollectPairEdges(std::vector<SceneGraphEdge>& edges) {
  const int n = ImageCount();
  const int e = params.pairInlierMin;
  for (int j = 1; j < n; ++j) {
    for (int i = 0; i < j; ++i) {
      const ImagePair* pair = pairMatrix.Get(i, j);
      if (!pair) continue;
      if (params.strongPairCount != 0 && pair->strongPair == 0) continue;
      const int F = pair->geometry.fInliers;
      const bool weakHomography = F >= e && F < 3 * e && pair->geometry.hInliers < e;
      const int score = weakHomography ? pair->geometry.nh - 5 : F;
      // With a minimum of 0 or less a pair without inliers could pass, and its weight of 0 would
      // rank as the strongest.
      if (score < e || F == 0) continue;
      // Counts beyond the 16-bit weight weigh as the largest it holds.
      const int weight = std::min(F, 65535);
      // Negated in 16 bits, a larger count gives a smaller weight: 100 becomes 65436 and 80
      // becomes 65456.
      edges.push_back({static_cast<uint16_t>(-weight), j * n + i});
    }
  }
}

void SfmWorkspace::UpdateSceneGraph(bool force) {
  const int v = CountImages();
  if (v == 0) return;
  if (!force && static_cast<uint32_t>(v) == sceneGraph.builtForCount) return;
  // Recorded before the build, so a refused or empty one is not repeated until the image count
  // changes or force is set. Changed pairs alone do not trigger a rebuild.
  sceneGraph.builtForCount = static_cast<uint32_t>(v);
  const int n = ImageCount();
  if (n > kMaxSceneGraphSlots) {
    LogPrintf("WARNING: %d image slots are too many for the scene graph\r\n", n);
    return;
  }
  std::vector<SceneGraphEdge> edges;
  CollectPairEdges(edges);
  sceneGraph.Build(n, std::move(edges));
}

// Writes one row for each path from root to a leaf, starting with the path to far, and then
// condenses the rows. d is the hop count from root to far and sets the width of d + 1.
void SfmWorkspace::LayoutSpanningTree(int root, int far, int d, IntMatrix& grid) {
  const int n = ImageCount();
  const ShortMatrix& hop = sceneGraph.hopDistance;
  const ByteMatrix& tree = sceneGraph.treeEdges;
  std::vector<int> parent(n, -1), children(n, 0);
  std::deque<int> queue{root};
  std::vector<char> seen(n, 0);
  seen[root] = 1;
  while (!queue.empty()) {
    const int u = queue.front();
    queue.pop_front();
    for (int t = 0; t < n; ++t) {
      if (!tree[u][t] || seen[t] || hop[root][t] != hop[root][u] + 1) continue;
      seen[t] = 1;
      parent[t] = u;
      ++children[u];
      queue.push_back(t);
    }
  }
  std::vector<int> leaves;
  for (int t = 0; t < n; ++t) {
    if (sceneGraph.componentOf[t] == sceneGraph.componentOf[root] && children[t] == 0) leaves.push_back(t);
  }
  const int L = static_cast<int>(leaves.size());
  if (L == 0 || !grid.AllocateFilled(d + 1, L, kEmpty)) return;
  std::vector<int> length(L, 0);
  int farRow = 0;
  for (int r = 0; r < L; ++r) {
    std::vector<int> path;
    for (int t = leaves[r]; t >= 0; t = parent[t]) path.push_back(t);
    const int k = std::min(static_cast<int>(path.size()), d + 1);
    for (int c = 0; c < k; ++c) grid[r][c] = path[path.size() - 1 - c];
    length[r] = k;
    if (leaves[r] == far) farRow = r;
  }
  // Each next row is the unused one that shares the longest prefix with the row before, which puts
  // branches next to each other for MarkBranches. On a tie a shorter path wins, unless it ends
  // right after the shared part.
  std::vector<int> order{farRow};
  std::vector<char> used(L, 0);
  used[farRow] = 1;
  for (int p = 1; p < L; ++p) {
    int best = -1, bestQ = -1;
    for (int r = 0; r < L; ++r) {
      if (used[r]) continue;
      const int q = CommonPrefix(grid, r, order[p - 1]);
      if (q > bestQ) {
        best = r;
        bestQ = q;
      } else if (q == bestQ && length[r] < length[best] && length[r] > q + 1) {
        best = r;
      }
    }
    used[best] = 1;
    order.push_back(best);
  }
  grid.PermuteRows(order.data());
  TreeLayout layout(grid, d, n);
  layout.MarkBranches();
  layout.LiftRows();
  layout.ClearReserved();
  layout.WrapConnectors();
  layout.SlideCornerImages();
  // This must come last: rows_ is fixed at construction, and the other passes would run past the
  // shrunken grid.
  layout.DropEmptyTrailingRows();
}

void SfmWorkspace::LayoutSpanningForest(std::vector<BasicImage*>& imageList, IntMatrix& grid) {
  UpdateSceneGraph(true);
  const int n = ImageCount();
  const ShortMatrix& hop = sceneGraph.hopDistance;
  // A graph that does not match the image slots returns here, before either output is touched.
  if (hop.width != n || hop.height != n || static_cast<int>(sceneGraph.componentOf.size()) != n) return;
  imageList = images;
  std::vector<char> placed(n, 0);
  IntMatrix stack;
  for (;;) {
    int bestI = -1, bestK = -1, d = 0;
    for (int i = 0; i < n; ++i) {
      if (placed[i]) continue;
      for (int k = i + 1; k < n; ++k) {
        if (!placed[k] && hop[i][k] < n && hop[i][k] > d) {
          d = hop[i][k];
          bestI = i;
          bestK = k;
        }
      }
    }
    if (d < 1) break;
    int m = 0;
    for (int t = 0; t < n; ++t) m += hop[t][bestI] < n;
    if (m <= 3 && stack.height > std::max(grid.width, grid.height)) break;
    IntMatrix tree;
    LayoutSpanningTree(bestI, bestK, d, tree);
    if (grid.Empty()) {
      grid.CopyFrom(tree);
    } else if (stack.Empty()) {
      stack.CopyFrom(tree);
    } else {
      const int oldHeight = stack.height;
      // The width can stay as it is: d never grows from one tree to the next, so no later tree is
      // wider than the first one in the stack.
      stack.Resize(stack.width, oldHeight + tree.height + 1, kEmpty);
      Paste(stack, tree, 0, oldHeight + 1);
    }
    for (int t = 0; t < n; ++t) {
      if (hop[bestI][t] < n) placed[t] = 1;
    }
  }
  if (!stack.Empty()) {
    const int oldWidth = grid.width;
    grid.Resize(oldWidth + stack.width + 2, std::max(grid.height, stack.height), kEmpty);
    Paste(grid, stack, oldWidth + 2, 0);
  }
}

}  // namespace marovane
