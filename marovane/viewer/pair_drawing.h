// Drawing of image pairs in the current GL frame: the two images of a pair
// stacked or side by side with their putative or verified matches (view
// mode 2), the pair's two-view reconstruction (mode 3), and the match matrix
// of all images or their GPS positions (mode 6). Content pixels, y down.
#pragma once

#include "marovane/sfm/workspace/sfm_workspace.h"

namespace marovane {

class GLContext;
class GlPaintWin;

// Where the second image of a pair goes and the content it makes.
struct PairLayout {
  float x = 0, y = 0, scale = 1;  // the second image's place and scale
  int width = 0, height = 0;      // content size
};
PairLayout MakePairLayout(int w1, int h1, int w2, int h2, bool scaleSecond, bool sideBySide);
// Content size of the workspace's current pair (0 x 0 with none).
int PairLayoutWidth(SfmWorkspace& workspace, bool none, bool scaleSecond, bool sideBySide);
int PairLayoutHeight(SfmWorkspace& workspace, bool none, bool scaleSecond, bool sideBySide);

void DrawPutativeMatches(ImagePair& pair, int style, bool randomRun, bool scaleSecond, bool sideBySide);
void DrawInlierMatches(ImagePair& pair, int style, bool randomOne, bool scaleSecond, bool sideBySide);
void DrawTwoViewModel(ImagePair& pair, float scale, int cameraFlags, bool randomRay, const GLContext* view);

// The workspace's modes 2, 3 and 6.
void DrawPairMatches(SfmWorkspace& workspace);
void DrawPairInliers(SfmWorkspace& workspace);
void DrawPairModel(SfmWorkspace& workspace, const GLContext* view);
// The score of a match-matrix cell: the F inlier count, or for a pair of
// few transfer inliers its homography count - 5. Cells below T are not drawn.
int MatchCellScore(const PairGeometry& geometry, int minInliers);
// The cell's colour fraction o in 0..1.
double MatchCellLevel(int fInliers, int maxInliers, int minInliers);
void DrawMatchMatrix(SfmWorkspace& workspace, int variant, int windowWidth, int windowHeight);
void DrawGpsPositions(SfmWorkspace& workspace);

// Console "ff", on the calling thread: the current pair verified again at a
// sweep of focal-length scales (type 2 the second image's, 3 both, else the
// first's), the window redrawn after each step and the step held for
// stepMilliseconds. The pair's own verified geometry comes back at the end,
// so nothing of the sweep is kept or saved.
void AnimateFocalScales(SfmWorkspace& workspace, GlPaintWin* window, int type, int stepMilliseconds = 500);

}  // namespace marovane
