// The dense regions of a loaded analysis: a field of cells shaded by label
// with a legend left of the image, probed with the mouse cursor. The style
// the cells need goes to their own markers; the global display style is
// never written here (the user may change it while a frame draws).
#include <GL/gl.h>

#include <cmath>

#include "marovane/features/base/colour_map.h"
#include "marovane/features/base/view_settings.h"
#include "marovane/rep/repetition_view_rules.h"
#include "marovane/viewer/gl_paint_win.h"
#include "marovane/viewer/repetition_view_drawing.h"

namespace marovane {

namespace {

// Draws the dense region chosen by the analyzer's display item, wrapped to the list, and a legend
// of its labels. DrawDenseMap walks the cells row by row, finds a category and a colour and hands
// the visible ones to a marker batch; at the cell under the cursor it also draws a measuring cross
// and stores the label in selected_index. DrawDenseLegend outlines the stored label and then
// resets it to -1, so it has to run after the map for the outline to appear. Without a current
// region both return and draw nothing.
const DenseRegion* CurrentRegion(RepetitionAnalyzer& a) {
  const int item = WrapDisplayItem(a.display_item, static_cast<int>(a.dense_regions.size()));
  return item < 0 ? nullptr : &a.dense_regions[item];
}

// Snaps the cursor to the centre of its cell, (12.7, 3.2) to (12.5, 3.5), so that the map can
// compare centres with ==. floor, unlike a cast, stays right for negative coordinates. Returns
// false, with out unset, when there is no paint window or the position is not finite.
bool CursorCell(RepetitionAnalyzer& a, float out[2]) {
  GlPaintWin* window = dynamic_cast<GlPaintWin*>(a.gl_window);
  if (!window) return false;
  float p[2];
  window->GetCursorWorldXY(p);
  if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return false;
  out[0] = std::floor(p[0]) + 0.5f;
  out[1] = std::floor(p[1]) + 0.5f;
  return true;
}

}  // namespace

void DrawDenseMap(RepetitionAnalyzer& a, bool show_features, bool compare_mode) {
  const DenseRegion* region = CurrentRegion(a);
  if (!region) return;
  const DenseRegion& R = *region;
  const long cells = static_cast<long>(R.columns) * R.rows;
  // A label list shorter than the grid would be read past its end in the loop below.
  if (R.columns <= 0 || R.rows <= 0 || static_cast<long>(R.labels.size()) < cells) return;
  float cursor[2];
  const bool probe = R.min_interval < R.max_interval && CursorCell(a, cursor);
  const float zs = GetModelViewScale();
  const int S = FeatureDisplayStyle.load();
  const int style = zs > 3 ? 1 : 0;
  glLineWidth(zs > 8 ? 2.0f : 1.0f);
  // A limit of 0 would divide by zero in the shade.
  const float limit = R.label_limit != 0 ? static_cast<float>(R.label_limit) : 1.0f;
  MarkerBatch batch(style);
  for (long i = 0; i < cells; ++i) {
    const int j = static_cast<int>(i % R.columns), r = static_cast<int>(i / R.columns);
    const float P[4] = {R.origin_column + j + 0.5f, R.origin_row + r + 0.5f, 0, 0};
    const int v = R.labels[i];
    // Labels count up from the smallest interval: with min_interval 10, label 5 means 15, and the
    // cross reaches 15 to either side of the cell.
    const float d = static_cast<float>(static_cast<long>(R.min_interval) + v);
    const float g = (v + 0.5f) / limit;
    // This comes before the category test, so a cell that is itself left out can still be probed.
    // The current colour is saved first and put back after the cross.
    if (probe && P[0] == cursor[0] && P[1] == cursor[1]) {
      GLfloat colour[4];
      glGetFloatv(GL_CURRENT_COLOR, colour);
      glLineWidth(3);
      if (S != 1) {
        glColor3f(1, 0, 0);
      } else {
        glColor3f(0, 0, 0);
      }
      glBegin(GL_LINES);
      glVertex3f(P[0] - d, P[1], -20);
      glVertex3f(P[0] + d, P[1], -20);
      for (float x : {P[0], P[0] - d, P[0] + d}) {
        glVertex3f(x, P[1] - 4, -20);
        glVertex3f(x, P[1] + 4, -20);
      }
      glEnd();
      glLineWidth(zs > 8 ? 2.0f : 1.0f);
      glColor4fv(colour);
      a.manager->settings.selected_index.store(v);
    }
    const int k = DenseCellCategory(R, static_cast<int>(i), show_features, compare_mode);
    if (k < 0) continue;
    float rgb[3];
    if (S != 1) {
      // Entry 0 is not read, since category 0 takes its shade from the label.
      static const float kColours[3][3] = {{0, 0, 0}, {0.2f, 0.2f, 1}, {1, 0.2f, 0.2f}};
      if (k == 0) {
        rgb[0] = rgb[1] = rgb[2] = g;
      } else {
        std::copy(kColours[k], kColours[k] + 3, rgb);
      }
    } else if (k == 0) {
      JetColour(g, rgb);
    } else {
      const float grey = k == 1 ? 0.2f : 0.0f;
      rgb[0] = rgb[1] = rgb[2] = grey;
    }
    batch.Add(P, g + 1 + (k != 0 ? 2 : 0), 1, rgb);
  }
  batch.Flush();
  glLineWidth(1);
}

void DrawDenseLegend(RepetitionAnalyzer& a) {
  const DenseRegion* region = CurrentRegion(a);
  if (!region) return;
  const int m = DenseLegendEntries(*region);
  if (m <= 1) return;
  const BasicImage* image =
      a.settings().display_switch.load() != 0 ? a.original_image.get() : a.rectified_image.get();
  if (!image) return;
  const float h = static_cast<float>(image->PhotoINFO::height);
  const float x0 = -0.025f * h, x1 = -0.075f * h;
  const bool coloured = FeatureDisplayStyle.load() != 0;
  glBegin(GL_QUADS);
  for (int k = 0; k < m; ++k) {
    const float g = (k + 0.5f) / m;
    if (coloured) {
      SetValueColour(g);
    } else {
      glColor3f(g, g, g);
    }
    // Label 0 takes the band ending at y = h: with h = 400 and m = 4 it runs from 400 to 300, and
    // label 3 from 100 to 0.
    const float y0 = (m - k) * h / m, y1 = (m - k - 1) * h / m;
    glVertex2f(x0, y0);
    glVertex2f(x0, y1);
    glVertex2f(x1, y1);
    glVertex2f(x1, y0);
  }
  glEnd();
  const int selected = a.settings().selected_index.load();
  if (selected >= 0 && selected < m) {
    glColor3f(1, 0, 0);
    glLineWidth(3);
    const float y0 = (m - selected) * h / m, y1 = (m - selected - 1) * h / m;
    glBegin(GL_LINE_LOOP);
    glVertex3f(x0, y0, -1);
    glVertex3f(x0, y1, -1);
    glVertex3f(x1, y1, -1);
    glVertex3f(x1, y0, -1);
    glEnd();
    glLineWidth(1);
  }
  a.manager->settings.selected_index.store(-1);
  glColor3f(0, 0, 0);
  glBegin(GL_LINES);
  for (int j = 0; j <= m; ++j) {
    glVertex3f(x0, j * h / m, -1);
    glVertex3f(x1, j * h / m, -1);
  }
  glVertex3f(x0, 0, -1);
  glVertex3f(x0, h, -1);
  glVertex3f(x1, 0, -1);
  glVertex3f(x1, h, -1);
  glEnd();
}

void DrawDensePoints(RepetitionAnalyzer&) {}

}  // namespace marovane
