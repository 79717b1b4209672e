// Drawing of reconstructions in the current GL frame: the sparse model(s)
// with their camera glyphs, points and boxes (view mode 4), the dense points
// of the current model (mode 5), and the picking frames of both (cameras
// seen in a rectangle, dense point selection). Render thread, window mutex
// held; the model's busy flag ends point loops early.
#pragma once

#include "marovane/sfm/workspace/sfm_workspace.h"

namespace marovane {

class GLContext;
class GlPaintWin;

// What SfmModel drawing is told per frame.
struct ModelDisplayState {
  int highlightNew = 0;
  int selected = -1;
  int secondSelected = -1;
  int boxType = 0;  // 0 none, 1 red box, 2 green box, 3 ground grid
};

// Window position and depth of X under the given matrices (orthographic: no
// division by w).
void ProjectPoint(const double X[3], const double modelView[16], const double projection[16], const int viewport[4],
                  double out[3]);

// The glyph depth factor of a camera: focal / initial focal, sqrt(3 d) above 3.
double CameraDepthFactor(double focal, double initialFocal);

// view: the window whose camera and point sizes apply (may be null: 0.04, 1).
void DrawModel(SfmModel& model, const ModelDisplayState& state, int cameraFlags, bool hideWeak, int displayType,
               const GLContext* view);
void DrawModelCameras(SfmModel& model, const GLContext* view);
void DrawDensePoints(SfmModel& model, const GLContext* view);
void DrawModelBox(const SfmModel& model, int type);
void PickCamerasByProjection(SfmModel& model, bool hideWeak);
// ctrl adds, shift (without ctrl) removes, neither replaces; logs the count
// newly marked.
void SelectDensePoints(SfmModel& model, bool ctrl, bool shift);

// The registration markers placed in 3-D: searching the points near the
// cursor (window pixels, GL coordinates) while editing or with C held,
// placing (mode 2) or deleting a marker, a hover preview otherwise. True
// when a marker was placed.
bool DrawGcpMarkers(SfmModel& model, int* editMode, bool dense, bool cameraFallback, bool searchPoints,
                    const double cursor[2], bool keyC, double pointSize);

// The workspace's modes 4 and 5 (view: the window, for its sizes and cursor).
void DrawSparse(SfmWorkspace& workspace, GlPaintWin* view);
// In a picking frame the dense selection by the held Ctrl and Shift.
void DrawDense(SfmWorkspace& workspace, bool cameras, GlPaintWin* view);

}  // namespace marovane
