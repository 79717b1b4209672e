/*
 * Draws a workspace's reconstructions in immediate-mode GL, and in GL select mode works out picks
 * on the CPU by projecting the points. DrawSparse and DrawDense choose the models and load a
 * modelview matrix that moves a model's centre to the origin and scales its extent to 10 units.
 * The functions they call read that matrix back for projection and for sizes, so they depend on
 * running between its push and pop. Markers are edited through a mode number that is copied out of
 * the view options, changed while drawing, and written back. The point loops stop when the model
 * turns busy, which leaves a partial frame or a partial pick.
 */
#include "marovane/viewer/model_drawing.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>
#include <utility>
#include <vector>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/viewer/gl_paint_win.h"
#include "marovane/viewer/image_drawing.h"

namespace marovane {

namespace {

double CameraSize(const GLContext* view) { return view && view->camera_size ? *view->camera_size : 0.04; }
double PointSize(const GLContext* view) { return view && view->point_size ? *view->point_size : 1.0; }

// The variable starts as GL_RENDER, so a query that sets nothing counts as ordinary drawing.
bool IsPicking() {
  GLint mode = GL_RENDER;
  glGetIntegerv(GL_RENDER_MODE, &mode);
  return mode == GL_SELECT;
}

// Null unless the index fits both the image list and the camera list and the photo has a name that
// is neither empty nor starts with '?'. Callers skip a camera without an image.
BasicImage* CameraImage(const SfmModel& model, int image) {
  if (!model.images || image < 0 || image >= static_cast<int>(model.images->size())) return nullptr;
  if (image >= static_cast<int>(model.cameras.size())) return nullptr;
  BasicImage* photo = (*model.images)[image];
  if (!photo) return nullptr;
  const char* name = photo->name();
  return name[0] == '\0' || name[0] == '?' ? nullptr : photo;
}

void DrawCameraGlyph(const SfmModel& model, BasicImage& image, int camera, double c, double extraScale,
                     bool thumbnail, int highlight, bool pick) {
  const ModelCamera& cam = model.cameras[camera];
  double d = CameraDepthFactor(cam.focal, cam.initialFocal);
  glPushMatrix();
  // GL applies the last call first: the glyph is sized in the camera's own frame, with the depth
  // factor on z only, and then placed by the pose. The push and pop keep the pose away from the
  // points drawn later.
  glMultMatrixd(cam.poseMatrix);
  glScaled(c * extraScale, c * extraScale, d * c * extraScale);
  DrawInCamera(image, thumbnail, highlight, pick);
  glPopMatrix();
}

// Takes the matrices as they stand at the call, so the caller's scaling and centring are included
// and model coordinates can be projected directly.
void ReadMatrices(double modelView[16], double projection[16], int viewport[4]) {
  glGetDoublev(GL_MODELVIEW_MATRIX, modelView);
  glGetDoublev(GL_PROJECTION_MATRIX, projection);
  glGetIntegerv(GL_VIEWPORT, viewport);
}

// Left and lower edges count as inside, right and upper ones don't: a viewport of width 200 at 0
// takes x from 0 up to, but not including, 200. Depth isn't tested, so hidden points count too.
bool InsideViewport(const double w[3], const int viewport[4]) {
  return w[0] >= viewport[0] && w[0] < viewport[0] + viewport[2] && w[1] >= viewport[1] &&
         w[1] < viewport[1] + viewport[3];
}

}  // namespace

void ProjectPoint(const double X[3], const double modelView[16], const double projection[16], const int viewport[4],
                  double out[3]) {
  double eye[4], clip[4];
  // GL matrices are stored by columns: the element of row r and column k is at 4k + r.
  for (int r = 0; r < 4; ++r) {
    eye[r] = modelView[r] * X[0] + modelView[4 + r] * X[1] + modelView[8 + r] * X[2] + modelView[12 + r];
  }
  for (int r = 0; r < 4; ++r) {
    clip[r] = projection[r] * eye[0] + projection[4 + r] * eye[1] + projection[8 + r] * eye[2] +
              projection[12 + r] * eye[3];
  }
  // Maps -1..1 to the viewport. A clip x of 0.5 in a viewport 200 wide at 0 gives 1.5 x 200 / 2 =
  // 150; depth goes to 0..1.
  out[0] = (clip[0] + 1) * viewport[2] / 2 + viewport[0];
  out[1] = (clip[1] + 1) * viewport[3] / 2 + viewport[1];
  out[2] = (clip[2] + 1) / 2;
}

double CameraDepthFactor(double focal, double initialFocal) {
  double d = initialFocal != 0 ? focal / initialFocal : 1;
  // Damps long lenses: a ratio of 12 gives sqrt(36) = 6. At 3 both forms give 3, so the glyph
  // doesn't jump. An initial focal of 0 counts as ratio 1.
  return d > 3 ? std::sqrt(3 * d) : d;
}

// Draws the camera glyphs, then either picks cameras, in a select frame, or draws points and box.
// displayType filters: 1 and 3 keep only the selected cameras, 2 and 3 only the points seen by the
// selection, 4 shows the model as built up to the selected image. Points in the new-point red are
// drawn before the displayType test and so escape it.
void DrawModel(SfmModel& model, const ModelDisplayState& state, int cameraFlags, bool hideWeak, int displayType,
               const GLContext* view) {
  const double c = CameraSize(view) * model.displayScale;
  const bool picking = IsPicking();
  glColor3f(1, 0, 0);
  // A copy, so that a change to the model's list during the loop can't invalidate the iteration.
  const std::vector<int32_t> cameraList = model.cameraList;
  for (int camera : cameraList) {
    BasicImage* image = CameraImage(model, camera);
    if (!image) continue;
    const bool selected = camera == state.selected || camera == state.secondSelected;
    double extra = 1;
    if ((displayType == 1 || displayType == 3) && !selected) continue;
    // Cameras after the selected one are left out and earlier ones shrink to a hundredth.
    // Selecting image 5 shows 5 at full size, 0 to 4 as specks, and nothing from 6 on.
    if (displayType == 4 && state.selected > 0) {
      if (camera > state.selected) continue;
      if (camera < state.selected) extra = 0.01;
    }
    DrawCameraGlyph(model, *image, camera, c, extra, cameraFlags & 1, selected ? 1 : 0, picking);
  }
  // A select frame ends here; the picked cameras come from projected points, and neither points
  // nor box are drawn.
  if (picking) {
    PickCamerasByProjection(model, hideWeak);
    return;
  }
  const double base = PointSize(view);
  // Small models, up to 10000 usable slots, get points of double size.
  glPointSize(static_cast<float>(model.pointSlots < 10001 ? base * 2 : base));
  // With one projection per camera, a pair can't reach the three that hideWeak asks for, and the
  // filter would empty the model. So both the filter and the new-point colour wait for a third
  // camera.
  const bool manyCameras = model.cameraList.size() > 2;
  glBegin(GL_POINTS);
  // Slot 0 is skipped in the sparse point loops here. Both bounds are tested because the slot
  // count and the array size are kept separately.
  for (int p = 1; p < model.pointSlots && p < static_cast<int>(model.points.size()); ++p) {
    // Leaves by break and not by return, because glEnd has to follow glBegin.
    if (model.stats.busy) break;
    const ModelPoint& point = model.points[p];
    if (point.projections == 0) continue;
    if (manyCameras) {
      if (point.state != 0 && state.highlightNew) {
        glColor3f(1, 0.1f, 0.1f);
        glVertex3d(point.x, point.y, point.z);
        continue;
      }
      if (hideWeak && point.projections < 3) continue;
    }
    // With two images selected a point must be seen by both to turn red. For images 3 and 5, a
    // point seen by 3 alone keeps its own colour or falls to the display filters.
    if (state.selected >= 0 && model.IsPointSeenBy(state.selected, p) &&
        (state.secondSelected == -1 || model.IsPointSeenBy(state.secondSelected, p))) {
      glColor3f(1, 0, 0);
    } else {
      if (displayType == 2 || displayType == 3) continue;
      if (displayType == 4 && state.selected > 0 && !model.HasTwoViewsUpTo(state.selected, p)) continue;
      glColor3ub(point.r, point.g, point.b);
    }
    glVertex3d(point.x, point.y, point.z);
  }
  glEnd();
  glPointSize(1);
  DrawModelBox(model, state.boxType);
}

// The glyphs for the dense view: thumbnails on, no selection, no display filter, and never as a
// picking pass.
void DrawModelCameras(SfmModel& model, const GLContext* view) {
  const double c = CameraSize(view) * model.displayScale;
  glColor3f(1, 0, 0);
  for (int camera : model.cameraList) {
    if (BasicImage* image = CameraImage(model, camera)) DrawCameraGlyph(model, *image, camera, c, 1, true, 0, false);
  }
}

void DrawDensePoints(SfmModel& model, const GLContext* view) {
  const DensePointList& dense = model.dense;
  const double b = PointSize(view);
  const size_t n = dense.Count();
  // Individual sizes count only when there is one for each point; otherwise all points share the
  // window's size.
  const bool sized = dense.sizes.size() == n && n > 0;
  double s = 1;
  if (sized) {
    double m[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, m);
    // The length of the matrix's first row is the view scale, whatever the rotation, so points
    // grow with the zoom.
    s = std::sqrt(m[0] * m[0] + m[4] * m[4] + m[8] * m[8]);
  }
  float current = sized ? 1.0f : static_cast<float>(b);
  glPointSize(current);
  glBegin(GL_POINTS);
  for (size_t i = 0; i < n; ++i) {
    if (model.stats.busy) break;
    if (sized) {
      // Rounds down to half pixels, which keeps distinct sizes few. Size 2 at scale 1 and base 1
      // gives floor((1 + 1.5) x 2) / 2 = 2.5; a size of 0 still gives 1.5.
      float size = static_cast<float>(std::floor((dense.sizes[i] * s * 0.5 + 1.5) * 2 * b) / 2);
      // glPointSize isn't allowed between glBegin and glEnd, so a new size closes the batch and
      // opens another. Neighbours of equal size share one.
      if (size != current) {
        glEnd();
        current = size;
        glPointSize(current);
        glBegin(GL_POINTS);
      }
    }
    if (dense.IsSelected(i)) {
      glColor3f(1, 0, 0);
    } else if (i < dense.colours.size()) {
      glColor3ub(dense.colours[i][0], dense.colours[i][1], dense.colours[i][2]);
    }
    glVertex3fv(dense.positions[i].data());
  }
  glEnd();
  glPointSize(1);
}

// The box holds the low and high ends of x, then y, then z. Type 3 draws the y1 face as a floor,
// with red edges along x, blue along z and one green edge along y; other types draw the wire box.
void DrawModelBox(const SfmModel& model, int type) {
  if (type == 0) return;
  const double* box = model.pointBox;
  const double x0 = box[0], x1 = box[1], y0 = box[2], y1 = box[3], z0 = box[4], z1 = box[5];
  if (type == 3) {
    glColor3f(0.95f, 0.95f, 0.95f);
    glBegin(GL_QUADS);
    glVertex3d(x0, y1, z0);
    glVertex3d(x1, y1, z0);
    glVertex3d(x1, y1, z1);
    glVertex3d(x0, y1, z1);
    glEnd();
    glLineWidth(2);
    glBegin(GL_LINES);
    glColor3f(1, 0, 0);
    glVertex3d(x0, y1, z0);
    glVertex3d(x1, y1, z0);
    glVertex3d(x0, y1, z1);
    glVertex3d(x1, y1, z1);
    glColor3f(0, 1, 0);
    glVertex3d(x0, y0, z0);
    glVertex3d(x0, y1, z0);
    glColor3f(0, 0, 1);
    glVertex3d(x0, y1, z0);
    glVertex3d(x0, y1, z1);
    glVertex3d(x1, y1, z0);
    glVertex3d(x1, y1, z1);
    glEnd();
    glLineWidth(1);
    return;
  }
  if (type == 1) {
    glColor3f(1, 0, 0);
  } else {
    glColor3f(0, 1, 0);
  }
  // One closed outline at each z end; the four lines after the loop join their corners. The first
  // corner is repeated because a line strip doesn't close itself.
  for (double z : {z0, z1}) {
    glBegin(GL_LINE_STRIP);
    glVertex3d(x0, y0, z);
    glVertex3d(x1, y0, z);
    glVertex3d(x1, y1, z);
    glVertex3d(x0, y1, z);
    glVertex3d(x0, y0, z);
    glEnd();
  }
  glBegin(GL_LINES);
  const double corner[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  for (const auto& k : corner) {
    glVertex3d(k[0], k[1], z0);
    glVertex3d(k[0], k[1], z1);
  }
  glEnd();
}

// Each point that projects into the viewport gives a vote to each camera that sees it, and the two
// cameras with the most votes are stored. In a select frame the rectangle is whatever the current
// projection maps onto the viewport.
void PickCamerasByProjection(SfmModel& model, bool hideWeak) {
  double modelView[16], projection[16];
  int viewport[4];
  ReadMatrices(modelView, projection, viewport);
  const int imageCount = model.images ? static_cast<int>(model.images->size()) : 0;
  std::vector<int> counts(imageCount, 0);
  for (int p = 1; p < model.pointSlots && p < static_cast<int>(model.points.size()); ++p) {
    if (model.stats.busy) break;
    const ModelPoint& point = model.points[p];
    if (point.projections == 0 || (hideWeak && point.projections <= 2)) continue;
    double X[3] = {point.x, point.y, point.z}, w[3];
    ProjectPoint(X, modelView, projection, viewport, w);
    if (!InsideViewport(w, viewport)) continue;
    for (int camera : model.cameraList) {
      if (camera >= 0 && camera < imageCount && model.IsPointSeenBy(camera, p)) ++counts[camera];
    }
  }
  int best = -1, second = -1;
  for (int i = 0; i < imageCount; ++i) {
    // The strict comparison gives ties to the lower index. Votes of 0, 4, 7, 7 make image 2 the
    // best and image 3 the second. Without votes both stay -1, which also clears the previous
    // pick.
    if (counts[i] > 0 && (best < 0 || counts[i] > counts[best])) best = i;
  }
  for (int i = 0; i < imageCount; ++i) {
    if (i != best && counts[i] > 0 && (second < 0 || counts[i] > counts[second])) second = i;
  }
  model.pickedCameras[0] = best;
  model.pickedCameras[1] = second;
}

void SelectDensePoints(SfmModel& model, bool ctrl, bool shift) {
  double modelView[16], projection[16];
  int viewport[4];
  ReadMatrices(modelView, projection, viewport);
  DensePointList& dense = model.dense;
  // Keeps existing marks and starts points that were added since as unselected.
  dense.selection.resize(dense.Count(), 0);
  int marked = 0;
  for (size_t i = 0; i < dense.Count(); ++i) {
    const auto& p = dense.positions[i];
    double X[3] = {p[0], p[1], p[2]}, w[3];
    ProjectPoint(X, modelView, projection, viewport, w);
    const bool inside = InsideViewport(w, viewport);
    uint8_t& flag = dense.selection[i];
    if (ctrl) {
      if (inside && !flag) {
        flag = 1;
        ++marked;
      }
    } else if (shift) {
      if (inside) flag = 0;
    } else {
      // Counted before the flag is overwritten, since only points not yet selected are new. Ten
      // points inside, four of them already marked, log 6. Removing with Shift logs 0.
      if (inside && !flag) ++marked;
      flag = inside ? 1 : 0;
    }
  }
  LogPrintf("# of selected points: %d\r\n", marked);
}

// editMode is both request and state: -1 drops the last marker, 2 places or deletes at the cursor,
// and both end as 1. Any positive mode searches under the cursor until the model is registered. A
// point found is appended to the pairs so that it's drawn with them, and stays only if it was
// placed.
bool DrawGcpMarkers(SfmModel& model, int* editMode, bool dense, bool cameraFallback, bool searchPoints,
                    const double cursor[2], bool keyC, double pointSize) {
  // Returns before touching editMode, so a pending request survives a select frame and is served
  // by the next drawn one.
  if (IsPicking()) return false;
  model.markedPoints.clear();
  std::vector<GeoPointPair>& pairs = model.geo.pairs;
  if (*editMode == -1) {
    if (!pairs.empty()) pairs.pop_back();
    *editMode = 1;
  }
  const bool registered = model.geo.state == 2;
  bool found = false;
  if ((*editMode > 0 && !registered) || keyC) {
    double modelView[16], projection[16], w[3];
    int viewport[4];
    ReadMatrices(modelView, projection, viewport);
    // Tests a box of 5 pixels either way about the cursor. The distance is dx + dy, at most 10
    // within the box, so the starting value of 100 below accepts any hit.
    auto near = [&](const double X[3], double* distance) {
      ProjectPoint(X, modelView, projection, viewport, w);
      const double dx = std::fabs(w[0] - cursor[0]), dy = std::fabs(w[1] - cursor[1]);
      if (distance) *distance = dx + dy;
      return dx <= 5 && dy <= 5;
    };
    if (*editMode == 2) {
      int nearest = -1;
      double best = 100;
      for (size_t i = 0; i < pairs.size(); ++i) {
        double distance;
        if (near(pairs[i].model, &distance) && distance < best) {
          best = distance;
          nearest = static_cast<int>(i);
        }
      }
      if (nearest >= 0) {
        // Swapping with the last marker avoids shifting the rest but changes their order: deleting
        // the first of four puts the fourth in its place. The mode then becomes 1, so nothing is
        // placed by the same request.
        std::swap(pairs[nearest], pairs.back());
        pairs.pop_back();
        *editMode = 1;
      }
    }
    // The marker is the mean of all points under the cursor. Hits at (0, 0, 0) and (2, 0, 0) put
    // it at (1, 0, 0). Depth plays no part, so points far behind pull on the mean as well.
    double sum[3] = {0, 0, 0};
    int count = 0;
    auto add = [&](const double X[3]) {
      if (!near(X, nullptr)) return;
      for (int k = 0; k < 3; ++k) sum[k] += X[k];
      ++count;
    };
    if (searchPoints && dense) {
      for (const auto& p : model.dense.positions) {
        const double X[3] = {p[0], p[1], p[2]};
        add(X);
      }
    } else if (searchPoints) {
      for (int p = 1; p < model.pointSlots && p < static_cast<int>(model.points.size()); ++p) {
        const ModelPoint& point = model.points[p];
        if (point.projections <= 2) continue;
        const double X[3] = {point.x, point.y, point.z};
        add(X);
      }
    }
    // Camera centres are tried only if no point was hit.
    if (count == 0 && cameraFallback) {
      for (int camera : model.cameraList) {
        if (camera >= 0 && camera < static_cast<int>(model.cameras.size())) add(model.cameras[camera].C);
      }
    }
    if (count > 0) {
      // Value-initialised: a new pair has a zero target until one is entered.
      GeoPointPair pair{};
      for (int k = 0; k < 3; ++k) pair.model[k] = sum[k] / count;
      pairs.push_back(pair);
      model.markedPoints.push_back({pair.model[0], pair.model[1], pair.model[2]});
      found = true;
    }
  }
  if (!pairs.empty()) {
    // The pair found in this frame is the last one and has no target yet, so it gets no line and
    // no target point.
    const size_t drawnTargets = found ? pairs.size() - 1 : pairs.size();
    if (registered) {
      const GeoRegistration& g = model.geo;
      // Brings a target back into model space: subtract the translation, apply the transposed
      // rotation, divide by the scale, where 0 counts as 1. With translation (10, 0, 0), no
      // rotation and scale 2, target (14, 0, 0) lands at (2, 0, 0).
      auto mapped = [&g](const double T[3], double out[3]) {
        const double d[3] = {T[0] - g.translation[0], T[1] - g.translation[1], T[2] - g.translation[2]};
        for (int r = 0; r < 3; ++r) {
          out[r] = (g.rotation[r] * d[0] + g.rotation[3 + r] * d[1] + g.rotation[6 + r] * d[2]) /
                   (g.scale != 0 ? g.scale : 1);
        }
      };
      glPointSize(3);
      glLineWidth(1);
      glColor3f(0.5f, 0.5f, 0.5f);
      glBegin(GL_LINES);
      for (size_t i = 0; i < drawnTargets; ++i) {
        double X[3];
        mapped(pairs[i].target, X);
        glVertex3dv(pairs[i].model);
        glVertex3dv(X);
      }
      glEnd();
      glBegin(GL_POINTS);
      glColor3f(1, 0, 0);
      for (const GeoPointPair& pair : pairs) glVertex3dv(pair.model);
      glColor3f(0, 0, 1);
      for (size_t i = 0; i < drawnTargets; ++i) {
        double X[3];
        mapped(pairs[i].target, X);
        glVertex3dv(X);
      }
      glEnd();
    } else {
      double size = 9;
      // In the dense view a marker takes a hundredth of the model's extent on screen and so grows
      // with the zoom; otherwise it's 9 pixels before the point size applies.
      if (dense) {
        double m[16];
        glGetDoublev(GL_MODELVIEW_MATRIX, m);
        size = std::sqrt(m[0] * m[0] + m[4] * m[4] + m[8] * m[8]) * model.extent / 100;
      }
      glPointSize(static_cast<float>(size * pointSize + 1));
      glBegin(GL_POINTS);
      for (size_t i = 0; i < pairs.size(); ++i) {
        // Blue marks the pair just found, whether preview or placed, and in mode 3 the last pair.
        const bool last = i + 1 == pairs.size() && (found || *editMode == 3);
        if (last) {
          glColor3f(0, 0, 1);
        } else {
          glColor3f(1, 0, 0);
        }
        glVertex3dv(pairs[i].model);
      }
      glEnd();
    }
    glPointSize(1);
    glLineWidth(1);
  }
  if (*editMode == 2) {
    *editMode = 1;
    return found;
  }
  // Not placing: what was found is a preview of this frame only.
  if (found) pairs.pop_back();
  return false;
}

namespace {

bool DrawMarkersOf(SfmWorkspace& workspace, SfmModel& model, bool dense, bool cameraFallback, GlPaintWin* view) {
  // Far outside any window, so that without a view nothing is near the cursor.
  double cursor[2] = {-1e9, -1e9};
  if (view) view->GetCursorGLPos(&cursor[0], &cursor[1]);
  int edit = workspace.viewOptions.viewSwitch13;
  const bool placed = DrawGcpMarkers(model, &edit, dense, cameraFallback, true, cursor, HeldKeys.key_c, PointSize(view));
  // Written back because drawing may have served a request; otherwise the same delete or place
  // would run again in the next frame.
  workspace.viewOptions.viewSwitch13 = edit;
  if (placed) workspace.viewOptions.viewSwitch14 = 1;
  return placed;
}

}  // namespace

void DrawSparse(SfmWorkspace& workspace, GlPaintWin* view) {
  // An index out of range falls back to the first model. This comes before the empty test, so an
  // empty workspace is left at 0.
  if (workspace.currentModel < 0 || workspace.currentModel >= static_cast<int>(workspace.models.size())) {
    workspace.currentModel = 0;
  }
  if (workspace.models.empty()) return;
  const ViewOptions& o = workspace.viewOptions;
  ModelDisplayState state;
  state.highlightNew = o.highlightMode == 0;
  state.selected = o.highlightMode == 1 || o.highlightMode == 2 ? workspace.currentImage : -1;
  // Takes the other half of the pair: for pair (3, 7), image 3 is joined by 7 and image 7 by 3.
  if (o.highlightMode == 2) {
    state.secondSelected =
        workspace.currentPair.first == workspace.currentImage ? workspace.currentPair.second : workspace.currentPair.first;
  }
  const int displayType = o.viewSwitch7;
  if (o.singleModelView) {
    SfmModel* model = workspace.CurrentModel();
    // An extent of 0 would divide by zero in the scaling below.
    if (!model || model->cameraList.size() < 2 || model->extent == 0) return;
    if (o.axisArrow) state.boxType = 3;
    glPushMatrix();
    glScaled(10 / model->extent, 10 / model->extent, 10 / model->extent);
    glTranslated(-model->center[0], -model->center[1], -model->center[2]);
    // While markers are edited no image counts as selected, so the red for points it sees is off.
    if (o.viewSwitch13 != 0) state.selected = state.secondSelected = -1;
    DrawMarkersOf(workspace, *model, false, displayType == 0 || displayType == 2, view);
    DrawModel(*model, state, o.texturedCameras, o.showTriplePoints != 0, displayType, view);
    glPopMatrix();
    return;
  }
  // All models in a row, scaled by the first of positive extent.
  int first = -1;
  for (size_t i = 0; i < workspace.models.size(); ++i) {
    if (workspace.models[i]->extent > 0) {
      first = static_cast<int>(i);
      break;
    }
  }
  // With no model of positive extent there is nothing to scale by.
  if (first < 0) return;
  const SfmModel& reference = *workspace.models[first];
  glPushMatrix();
  glScaled(10 / reference.extent, 10 / reference.extent, 10 / reference.extent);
  const SfmModel* previous = nullptr;
  double previousScale = 1;
  for (size_t i = first; i < workspace.models.size(); ++i) {
    SfmModel& model = *workspace.models[i];
    if (model.extent <= 0) continue;
    state.boxType = static_cast<int>(i) == workspace.currentModel ? 1 : 0;
    if (!previous) {
      glTranslated(-model.center[0], -model.center[1], -model.center[2]);
      DrawModel(model, state, o.texturedCameras, o.showTriplePoints != 0, displayType, view);
      previous = &model;
      continue;
    }
    const double c = reference.extent / model.extent;
    // Steps from the previous model's right edge to this one's left edge, a fifth further than
    // touching. A previous edge at 3 and a left edge at -2 with c = 2 give 1.2 x (3 + 4) = 8.4. It
    // stands outside the inner push, so the steps add up along the row.
    glTranslated(1.2 * (previousScale * previous->pointBox[1] - c * model.pointBox[0]), 0, 0);
    glPushMatrix();
    // Brings the scaled reference point level in y and z with that of the first model. Undone by
    // the pop, so the next model starts from the row's axis.
    glTranslated(0, reference.referencePoint[1] - c * model.referencePoint[1],
                 reference.referencePoint[2] - c * model.referencePoint[2]);
    glScaled(c, c, c);
    DrawModel(model, state, o.texturedCameras, o.showTriplePoints != 0, displayType, view);
    glPopMatrix();
    previous = &model;
    previousScale = c;
  }
  glPopMatrix();
}

void DrawDense(SfmWorkspace& workspace, bool cameras, GlPaintWin* view) {
  const bool picking = IsPicking();
  SfmModel* model = workspace.models.empty() ? nullptr : workspace.CurrentModel();
  if (!model || model->cameraList.size() < 2 || model->dense.Empty() || model->extent == 0) return;
  glPushMatrix();
  glScaled(10 / model->extent, 10 / model->extent, 10 / model->extent);
  glTranslated(-model->center[0], -model->center[1], -model->center[2]);
  // A select frame only updates the selection and draws nothing. The matrix has to be loaded
  // first, as the selection projects through it.
  if (picking) {
    SelectDensePoints(*model, HeldKeys.ctrl, HeldKeys.shift);
  } else {
    DrawMarkersOf(workspace, *model, true, cameras, view);
    if (cameras) DrawModelCameras(*model, view);
    if (workspace.viewOptions.axisArrow) DrawModelBox(*model, 3);
    DrawDensePoints(*model, view);
  }
  glPopMatrix();
}

}  // namespace marovane
