/*
 * Draws the markers of the current image as line pairs and applies the pending edit in the same
 * pass. The cursor is tested against each marker while it is drawn, and the hit then decides
 * whether a placement moves an old marker or appends a new one. The result goes back through the
 * workspace's picked fields and the edit mode, so the GL matrices must already map content pixels.
 */
#include "marovane/viewer/gcp_drawing.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace marovane {

namespace {

void Cross(double x, double y, double d) {
  glVertex3d(x - d, y, -10);
  glVertex3d(x + d, y, -10);
  glVertex3d(x, y - d, -10);
  glVertex3d(x, y + d, -10);
}

void Square(double x, double y, double d) {
  const double c[5][2] = {{-d, -d}, {-d, d}, {d, d}, {d, -d}, {-d, -d}};
  for (int k = 0; k < 4; ++k) {
    glVertex3d(x + c[k][0], y + c[k][1], -10);
    glVertex3d(x + c[k + 1][0], y + c[k + 1][1], -10);
  }
}

}  // namespace

// A 4000 x 3000 image gives 40; a 300 x 200 one would give 3 and is raised to 5.
int GcpMarkerHalfSize(int width, int height) { return std::max(5, std::max(width, height) / 100); }

bool DrawImageGcps(SfmWorkspace& workspace, int* editMode, const float cursor[2]) {
  // Cleared first, so an early return or a placement leaves no marker picked.
  workspace.pickedControlPoint = -1;
  std::vector<GroundControlPoint>& gcps = workspace.gcps;
  if (*editMode == 0 && gcps.empty()) return false;
  if (*editMode == -1) {
    // An empty list has nothing to remove.
    if (!gcps.empty()) gcps.pop_back();
    *editMode = 1;
  }
  workspace.pickedImagePosition[0] = cursor[0];
  workspace.pickedImagePosition[1] = cursor[1];
  const BasicImage* image = workspace.Image(workspace.currentImage);
  const PhotoINFO* photo = image;
  const double d = photo ? GcpMarkerHalfSize(photo->width, photo->height) : 5;
  const bool editing = *editMode != 0;
  // While editing the crosses show which markers the current model can use.
  if (editing) workspace.MarkSharedGcps(workspace.currentModel);
  int hovered = -1;
  glLineWidth(3);
  glBegin(GL_LINES);
  for (size_t i = 0; i < gcps.size(); ++i) {
    const GroundControlPoint& g = gcps[i];
    if (g.image != workspace.currentImage) continue;
    if (g.shared == 1) {
      glColor3f(1, 0, 0);
    } else {
      glColor3f(0, 0, 1);
    }
    Cross(g.x, g.y, d);
    if (editing && std::fabs(cursor[0] - g.x) <= d && std::fabs(cursor[1] - g.y) <= d) {
      Square(g.x, g.y, d);
      // Where markers overlap, the later one in the list wins.
      hovered = static_cast<int>(i);
    }
  }
  if (editing) {
    glColor3f(0, 1, 0);
    Cross(cursor[0], cursor[1], d);
  }
  glEnd();
  glLineWidth(1);
  if (*editMode != 2) {
    workspace.pickedControlPoint = hovered;
    return false;
  }
  if (hovered < 0) {
    gcps.emplace_back();
  } else if (hovered != static_cast<int>(gcps.size()) - 1) {
    // The hovered marker goes to the back and is overwritten below, so mode -1, which pops the
    // back, removes the marker placed last.
    std::swap(gcps[hovered], gcps.back());
  }
  GroundControlPoint& last = gcps.back();
  last.image = workspace.currentImage;
  last.x = cursor[0];
  last.y = cursor[1];
  *editMode = 1;
  return true;
}

}  // namespace marovane
