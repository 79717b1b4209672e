// The repetition view: the dispatcher of the display types, the rules they
// share (markers, colours, the homography on the GL matrix, the
// background), and the entries the view modes call.
#include <GL/gl.h>

#include <cmath>

#include "marovane/features/base/colour_map.h"
#include "marovane/features/base/view_settings.h"
#include "marovane/rep/repetition_view_rules.h"
#include "marovane/viewer/gl_paint_win.h"
#include "marovane/viewer/image_drawing.h"
#include "marovane/viewer/research_drawing.h"
#include "marovane/viewer/repetition_view_drawing.h"

namespace marovane {

// Draws the repetition view by looking up the display type in a table whose rows pair a background
// with an overlay. A background may leave a homography on the GL matrix, so that an overlay in
// rectified coordinates lands on the photograph; the entry point saves and restores the matrix and
// attributes around the whole row. Markers are gathered in batches and sent with the matrix in
// force when the batch is flushed. The 3-D entry point chooses between the dense points and the
// textured facade by the Ctrl key.
std::string RepetitionExportFolder;

// Ctrl counts only together with Tab; held alone it gives 0.
int TabLevel() {
  if (!HeldKeys.tab) return 0;
  return HeldKeys.ctrl ? 2 : 1;
}

// The fraction wraps at 1: k = 12 gives 0.996 and k = 13 gives 0.079, close to the 0.083 of k = 1
// but not equal. A negative k gives a negative fraction, since fmod keeps the sign.
void IndexColour(int k, float rgb[3]) {
  const float step = 0.083f;
  JetColour(static_cast<float>(std::fmod(k * step, 1.0f)), rgb);
}

void SetIndexColour(int k) {
  float rgb[3];
  IndexColour(k, rgb);
  glColor3fv(rgb);
}

void SetValueColour(float v) {
  float rgb[3];
  JetColour(v, rgb);
  glColor3fv(rgb);
}

// ---- Markers ----

MarkerBatch::MarkerBatch(int style) : style_(style) {}

// Whatever is still gathered is drawn here, so a batch must end while its GL context is current
// and its matrix still applies.
MarkerBatch::~MarkerBatch() { Flush(); }

// Takes the centre from loc[0] and loc[1] and the scale from loc[3], and negates z_arg. Style 2
// makes a circle, style 0 a filled square and other styles an outline; style 2 with scale 0 falls
// through to the outline.
void MarkerBatch::Add(const float* loc, float z_arg, float size, const float rgb[3]) {
  const float x = loc[0], y = loc[1], scale = loc[3], z = -z_arg;
  auto put = [&](std::vector<float>& list, float px, float py) {
    // Six floats per vertex, position then colour; the stride and offset in Flush depend on this
    // layout.
    list.insert(list.end(), {px, py, z, rgb[0], rgb[1], rgb[2]});
  };
  if (style_ == 2 && scale != 0) {
    const float r = 6 * scale;
    for (int i = 0; i < 64; ++i) {
      const double a0 = i * M_PI / 32, a1 = (i + 1) * M_PI / 32;
      // Both ends of each of the 64 segments are stored, because GL_LINES takes separate pairs.
      // That lets many circles and outlines share one list without being joined.
      put(lines_, x + r * static_cast<float>(std::cos(a0)), y + r * static_cast<float>(std::sin(a0)));
      put(lines_, x + r * static_cast<float>(std::cos(a1)), y + r * static_cast<float>(std::sin(a1)));
    }
    return;
  }
  // A size of 0 means the side follows the scale: scale 2 gives side 12 and h = 6. The circle
  // above ignores size and uses 6 * scale as its radius, 12 for the same scale.
  const float h = (size != 0 ? size : 6 * scale) / 2;
  const float corner[4][2] = {{x - h, y - h}, {x - h, y + h}, {x + h, y + h}, {x + h, y - h}};
  if (style_ == 0) {
    for (const auto& c : corner) put(fill_, c[0], c[1]);
    return;
  }
  for (int i = 0; i < 4; ++i) {
    put(lines_, corner[i][0], corner[i][1]);
    put(lines_, corner[(i + 1) % 4][0], corner[(i + 1) % 4][1]);
  }
}

void MarkerBatch::Flush() {
  GLfloat colour[4];
  // Drawing with a colour array leaves the current colour undefined, so it is saved here and set
  // again after the draws.
  glGetFloatv(GL_CURRENT_COLOR, colour);
  glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  auto draw = [](const std::vector<float>& list, GLenum mode) {
    if (list.empty()) return;
    glVertexPointer(3, GL_FLOAT, 6 * sizeof(float), list.data());
    glColorPointer(3, GL_FLOAT, 6 * sizeof(float), list.data() + 3);
    glDrawArrays(mode, 0, static_cast<GLsizei>(list.size() / 6));
  };
  draw(fill_, GL_QUADS);
  draw(lines_, GL_LINES);
  glPopClientAttrib();
  glColor4fv(colour);
  // Emptied so that a later flush, the destructor's included, does not draw the same markers
  // twice.
  fill_.clear();
  lines_.clear();
}

// The batch lives for this call only, so the marker is drawn on return, at the cost of a flush per
// marker. It takes the current colour without its alpha.
void DrawFeatureMarker(const float* loc, float z_arg, float size) {
  GLfloat colour[4];
  glGetFloatv(GL_CURRENT_COLOR, colour);
  MarkerBatch batch(FeatureDisplayStyle.load());
  batch.Add(loc, z_arg, size, colour);
}

// ---- Frames ----

namespace {

void MultiplyHomography(const double h[9]) {
  double m[16];
  HomographyToGLMatrix(h, m);
  glMultMatrixd(m);
}

// Tests the width recorded in PhotoINFO, not whether a pixel buffer is present.
bool HasPixels(const BasicImage* image) { return image && image->PhotoINFO::width > 0; }

}  // namespace

// With fewer than two vanishing points the matrix is left as it is, and rectified coordinates are
// used as photo coordinates.
void ApplyRectifiedToPhoto(const RepetitionAnalyzer& a) {
  if (a.vanishing_points.size() >= 2) MultiplyHomography(a.rectify_h);
}

void ApplyPhotoToRectified(const RepetitionAnalyzer& a) {
  if (a.vanishing_points.size() >= 2) MultiplyHomography(a.rectify_h_inv);
}

void DrawRectifiedImage(RepetitionAnalyzer& a) {
  if (!HasPixels(a.rectified_image.get())) return;
  glColor3f(1, 1, 1);
  DrawImage(*a.rectified_image);
}

void DrawPhotograph(RepetitionAnalyzer& a) {
  if (!HasPixels(a.original_image.get())) return;
  glColor3f(1, 1, 1);
  DrawImage(*a.original_image);
}

// With the switch at 0 the matrix is untouched; otherwise it is left shifted and multiplied by the
// homography for the overlay that follows. Callers must therefore hold a pushed matrix.
void DrawBackground(RepetitionAnalyzer& a) {
  if (a.settings().display_switch.load() == 0) {
    DrawRectifiedImage(a);
    return;
  }
  DrawPhotograph(a);
  // Multiplied in before the homography, so it acts on the mapped point and moves z by exactly 1
  // whatever the perspective divisor is.
  glTranslatef(0, 0, -1);
  ApplyRectifiedToPhoto(a);
  // Without repetitions, the middle half of the rectified image is outlined through the
  // homography: 800 x 600 gives x 200 to 600 and y 150 to 450.
  if (!a.repetitions.empty() || !HasPixels(a.rectified_image.get())) return;
  const int w = a.rectified_image->PhotoINFO::width, h = a.rectified_image->PhotoINFO::height;
  GLfloat colour[4];
  glGetFloatv(GL_CURRENT_COLOR, colour);
  glColor3f(0, 1, 0);
  glLineWidth(3);
  glBegin(GL_LINE_LOOP);
  glVertex2i(w / 4, h / 4);
  glVertex2i(w / 4, 3 * h / 4);
  glVertex2i(3 * w / 4, 3 * h / 4);
  glVertex2i(3 * w / 4, h / 4);
  glEnd();
  glLineWidth(1);
  glColor4fv(colour);
}

namespace {

// Type 10 picks its frame the other way round from the rest.
void DrawVanishingPointDisplay(RepetitionAnalyzer& a, bool show_features, int tab_level) {
  if (a.settings().display_switch.load() != 0) {
    if (!HasPixels(a.rectified_image.get())) return;
    DrawRectifiedImage(a);
    DrawVanishingPoints(a, 1, show_features, tab_level);
  } else {
    DrawPhotograph(a);
    DrawVanishingPoints(a, 0, show_features, tab_level);
  }
}

void DrawDenseDisplay(RepetitionAnalyzer& a, bool show_features) {
  glPushMatrix();
  DrawBackground(a);
  DrawDenseMap(a, show_features, HeldKeys.tab || HeldKeys.ctrl);
  // Popped before the legend, which would otherwise be warped by the homography that
  // DrawBackground may leave.
  glPopMatrix();
  DrawDenseLegend(a);
}

using Display = void (*)(RepetitionAnalyzer&, bool show_features, int tab_level);

// One row per display type: its background and its drawing.
const Display kDisplays[23] = {
    /* 0 */ [](RepetitionAnalyzer& a, bool f, int) { DrawEntropyHistograms(a, f); },
    /* 1 */
    [](RepetitionAnalyzer& a, bool f, int) {
      DrawRectifiedImage(a);
      DrawRectifiedIntervalCandidate(a, f);
    },
    /* 2 */
    [](RepetitionAnalyzer& a, bool, int) {
      DrawRectifiedImage(a);
      DrawSymmetryAxes(a);
    },
    /* 3 */
    [](RepetitionAnalyzer& a, bool f, int) {
      DrawBackground(a);
      DrawColumnTests(a, f);
    },
    /* 4 */
    [](RepetitionAnalyzer& a, bool, int t) {
      DrawBackground(a);
      DrawStripPairs(a, t);
    },
    /* 5 */
    [](RepetitionAnalyzer& a, bool f, int t) {
      DrawBackground(a);
      DrawBothRepetitions(a, f, t);
    },
    /* 6 */
    [](RepetitionAnalyzer& a, bool f, int t) {
      DrawBackground(a);
      DrawGridFeatures(a, f, t);
    },
    /* 7 */
    [](RepetitionAnalyzer& a, bool f, int t) {
      DrawBackground(a);
      DrawGridScores(a, f, t);
    },
    /* 8 */
    [](RepetitionAnalyzer& a, bool f, int) {
      DrawBackground(a);
      DrawRepetitionScores(a, f ? 1 : 0);
    },
    /* 9 */
    [](RepetitionAnalyzer& a, bool f, int t) {
      DrawPhotograph(a);
      // Only the depth shift is applied, no homography, so this overlay draws in photo coordinates
      // whatever the display switch says.
      glTranslatef(0, 0, -1);
      DrawREPFeature(a, f, t);
    },
    /* 10 */ [](RepetitionAnalyzer& a, bool f, int t) { DrawVanishingPointDisplay(a, f, t); },
    /* 11 */ [](RepetitionAnalyzer& a, bool, int) { DrawBackground(a); },
    /* 12 */ [](RepetitionAnalyzer& a, bool f, int) { DrawDenseDisplay(a, f); },
    /* 13 */
    [](RepetitionAnalyzer& a, bool, int t) {
      DrawRectifiedImage(a);
      DrawRectifiedFeatureLabels(a, t);
    },
    /* 14 */ [](RepetitionAnalyzer&, bool, int) {},
    /* 15 */ [](RepetitionAnalyzer& a, bool f, int) { DrawMedianElement(a, f); },
    /* 16 */ [](RepetitionAnalyzer&, bool, int) {},
    /* 17 */ [](RepetitionAnalyzer&, bool, int) {},
    /* 18 */
    [](RepetitionAnalyzer& a, bool, int) {
      DrawRectifiedImage(a);
      DrawMirrorFeatures(a);
    },
    /* 19 */ [](RepetitionAnalyzer& a, bool f, int) { DrawElementFeatureGroups(a, f); },
    /* 20 */
    [](RepetitionAnalyzer& a, bool, int t) {
      DrawPhotograph(a);
      DrawPhotoIntervalCandidate(a, t);
    },
    /* 21 */
    [](RepetitionAnalyzer& a, bool, int) {
      DrawPhotograph(a);
      DrawPhotoCluster(a);
    },
    /* 22 */ [](RepetitionAnalyzer& a, bool, int t) { DrawDistanceProfile(a, t); },
};

}  // namespace

void DrawRepetition(RepetitionAnalyzer& a, bool show_features) {
  const int tab_level = TabLevel();
  const int type = a.display_type;
  // The bound must match the number of rows in kDisplays. Leaving before the pushes keeps both GL
  // stacks balanced.
  if (type < 0 || type >= 23) return;
  // The backgrounds leave the homography applied for their overlay; it
  // goes with the frame's matrix here.
  glPushMatrix();
  glPushAttrib(GL_CURRENT_BIT | GL_LINE_BIT | GL_POINT_BIT | GL_POLYGON_BIT | GL_ENABLE_BIT);
  glColor3f(1, 1, 1);
  kDisplays[type](a, show_features, tab_level);
  glPopAttrib();
  glPopMatrix();
}

// Ctrl selects the dense points, whatever Tab says. The other path saves attributes, including the
// texture binding that the quads change, but not the matrix, so the scaling done there remains for
// the caller.
void DrawRepetition3D(RepetitionAnalyzer& a, bool show_features) {
  if (HeldKeys.ctrl) {
    DrawDensePoints(a);
    return;
  }
  glPushAttrib(GL_CURRENT_BIT | GL_LINE_BIT | GL_POINT_BIT | GL_ENABLE_BIT | GL_TEXTURE_BIT);
  DrawRepetition3D(a, show_features, HeldKeys.tab.load());
  glPopAttrib();
}

}  // namespace marovane
