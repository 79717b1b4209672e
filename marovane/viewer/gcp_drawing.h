// The ground-control markers of the single-image view: crosses on the
// current image, the hovered marker's square, the cursor cross while
// editing, and the placing and removing of markers by the edit mode
// (0 off, 1 on, 2 place at this frame, 3 dialog open, -1 remove the last).
#pragma once

#include "marovane/sfm/workspace/sfm_workspace.h"

namespace marovane {

// Half the arm of a marker: the larger image side / 100, at least 5.
int GcpMarkerHalfSize(int width, int height);

// cursor: the cursor in content pixels. True when a marker was placed.
bool DrawImageGcps(SfmWorkspace& workspace, int* editMode, const float cursor[2]);

}  // namespace marovane
