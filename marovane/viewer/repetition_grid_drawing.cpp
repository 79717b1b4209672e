// The repetition view's results: repetitions with their element boxes and
// groups, the sample grids with their values, scores and profiles, the
// REP features, the median element, the element features and the distance
// histogram; the last two marks of the Pause key go to the export files.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "marovane/features/base/colour_map.h"
#include "marovane/features/base/view_settings.h"
#include "marovane/rep/repetition_view_rules.h"
#include "marovane/viewer/feature_drawing.h"
#include "marovane/viewer/gl_paint_win.h"
#include "marovane/viewer/image_drawing.h"
#include "marovane/viewer/repetition_view_drawing.h"

namespace marovane {

namespace {

// A position without a stored kind counts as kind 0, which KindColour paints green.
int KindOf(const Repetition& R, int i) {
  return i >= 0 && i < static_cast<int>(R.position_kinds.size()) ? R.position_kinds[i] : 0;
}

void KindColour(int kind) {
  if (kind < 3) {
    glColor3f(0, 1, 0);
  } else {
    glColor3f(0, 0, 1);
  }
}

// Whether this is a filled quad or an outline depends on the polygon mode. DrawRepetition and
// DrawElementRange set GL_LINE before they get here.
void Box(float x0, float x1, float y0, float y1, float z) {
  glBegin(GL_QUADS);
  glVertex3f(x0, y0, z);
  glVertex3f(x0, y1, z);
  glVertex3f(x1, y1, z);
  glVertex3f(x1, y0, z);
  glEnd();
}

void Line(float x0, float y0, float x1, float y1, float z) {
  glBegin(GL_LINES);
  glVertex3f(x0, y0, z);
  glVertex3f(x1, y1, z);
  glEnd();
}

// Edges as a strip of quads from top to bottom, each edge in its colour.
void DrawEdgeStrip(const std::vector<ElementEdge>& edges, float top, float bottom, float z, bool plain) {
  // Neighbouring edges share a quad, so n edges make n - 1 boxes whose common sides are drawn from
  // the same points. A negative kind keeps the colour of the edge before it.
  glBegin(GL_QUAD_STRIP);
  for (const ElementEdge& e : edges) {
    if (!plain && e.kind >= 0) KindColour(e.kind);
    glVertex3f(e.x, top, z);
    glVertex3f(e.x, bottom, z);
  }
  glEnd();
}

// Only the first and last positions get a box, each reaching w to both sides. The connector hangs
// below them by a fifth of the interval, 10 units for an interval of 50. The positions must not be
// empty, which DrawRepetition ensures.
void DrawNarrowPair(const Repetition& R, bool plain, bool with_groups) {
  const float p1 = R.positions.front(), p2 = R.positions.back();
  const float w = NarrowPairHalfWidth(R), t = 0.2f * R.interval;
  const bool groups = with_groups && !R.element_groups.empty();
  // With groups, the full boxes become dashed and move one unit back, so that the solid group
  // boxes can be told from them where their sides coincide.
  if (groups) {
    glEnable(GL_LINE_STIPPLE);
    glLineStipple(1, 0xFFF0);
    glLineWidth(2);
    glTranslatef(0, 0, -1);
  }
  Box(p1 - w, p1 + w, R.top, R.bottom, 0);
  Box(p2 - w, p2 + w, R.top, R.bottom, 0);
  // Without plain, each position has a tick in the colour of its kind, followed by a joining line.
  // With plain, a single bracket in the current colour links the two boxes.
  if (!plain) {
    for (size_t i = 0; i < R.positions.size(); ++i) {
      KindColour(KindOf(R, static_cast<int>(i)));
      Line(R.positions[i], R.bottom, R.positions[i], R.bottom + t, 0);
    }
    Line(p1, R.bottom + t, p2, R.bottom + t, -1);
  } else {
    glBegin(GL_LINE_STRIP);
    glVertex2f(p1, R.bottom);
    glVertex2f(p1, R.bottom + t);
    glVertex2f(p2, R.bottom + t);
    glVertex2f(p2, R.bottom);
    glEnd();
  }
  if (groups) {
    // The shift and the stipple have to be taken back here, otherwise the group boxes would be
    // dashed and lie at the same depth as the full ones.
    glTranslatef(0, 0, 1);
    glDisable(GL_LINE_STIPPLE);
    for (const ElementGroup& g : R.element_groups) {
      // Each box spans the first two row bounds of its group, so a group with fewer has nothing to
      // draw.
      if (g.row_bounds.size() < 2) continue;
      Box(p1 - w, p1 + w, g.row_bounds[0], g.row_bounds[1], 0);
      Box(p2 - w, p2 + w, g.row_bounds[0], g.row_bounds[1], 0);
    }
  }
}

void DrawGroupOutlines(const Repetition& R, float z) {
  const float h = R.interval / 2;
  // An even first or last index places the outer border half an interval beyond the position, an
  // odd one on the position itself. With a first position of 100 and an interval of 40, index 4
  // gives 80 and index 5 gives 100.
  const float left = R.first_index % 2 == 0 ? R.positions.front() - h : R.positions.front();
  const float right = R.last_index % 2 == 0 ? R.positions.back() + h : R.positions.back();
  // The dashed box around the whole repetition is left out when group_state is 1 and there is a
  // single group, whose own outline is drawn below.
  if (!(R.group_state == 1 && R.element_groups.size() == 1)) {
    glEnable(GL_LINE_STIPPLE);
    glLineStipple(1, 0xFFF0);
    glLineWidth(2);
    Box(left, right, R.top, R.bottom, z);
    glDisable(GL_LINE_STIPPLE);
  }
  GLfloat colour[4];
  // The caller's colour is read once, and each group gets the average of it and its own jet
  // colour. Mixing from the saved value keeps the groups from tinting one another, and it is put
  // back at the end for the next repetition.
  glGetFloatv(GL_CURRENT_COLOR, colour);
  glPushMatrix();
  glTranslatef(0, 0, z);
  for (size_t i = 0; i < R.element_groups.size(); ++i) {
    float v[3];
    JetColour(0.2f * i, v);
    glColor3f((colour[0] + v[0]) / 2, (colour[1] + v[1]) / 2, (colour[2] + v[2]) / 2);
    DrawElementGroupGrid(R.element_groups[i]);
  }
  glPopMatrix();
  glColor4fv(colour);
}

}  // namespace

void DrawElementGroupGrid(const ElementGroup& G) {
  if (G.boundaries.size() < 2 || G.row_bounds.size() < 2) return;
  // The outer lines move inwards by a twentieth of the first cell's width, which keeps the
  // outlines of adjoining groups apart. Boundaries 0, 40 and 80 give lines at 2, 40 and 78. Colour
  // and depth are left to the caller.
  const float m = 0.05f * (G.boundaries[1] - G.boundaries[0]);
  const float y0 = G.row_bounds.front(), y1 = G.row_bounds.back();
  const float x0 = G.boundaries.front(), x1 = G.boundaries.back();
  const size_t nb = G.boundaries.size(), nr = G.row_bounds.size();
  glBegin(GL_LINES);
  for (size_t i = 0; i < nb; ++i) {
    // A split group shows only its outer border, so the inner lines are skipped here and again in
    // the loop over the rows.
    if (G.split && i != 0 && i + 1 != nb) continue;
    const float x = G.boundaries[i] + (i == 0 ? m : i + 1 == nb ? -m : 0);
    glVertex2f(x, y0 + m);
    glVertex2f(x, y1 - m);
  }
  for (size_t i = 0; i < nr; ++i) {
    if (G.split && i != 0 && i + 1 != nr) continue;
    const float y = G.row_bounds[i] + (i == 0 ? m : i + 1 == nr ? -m : 0);
    glVertex2f(x0 + m, y);
    glVertex2f(x1 - m, y);
  }
  glEnd();
}

void DrawRepetition(RepetitionAnalyzer&, const Repetition& R, int layer, bool plain, bool with_groups) {
  if (R.narrow_level == -1 || R.positions.empty()) return;
  // Saves the polygon mode, line width and stipple, which the branches below change. The current
  // colour is not part of it, so a colour set for a kind stays in force after the call.
  glPushAttrib(GL_POLYGON_BIT | GL_LINE_BIT | GL_ENABLE_BIT);
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  glPushMatrix();
  glTranslatef(0, 0, -30);
  // The order of the cases matters: a narrow pair comes before the groups, and the groups are
  // outlined only in a plain drawing with with_groups set. Everything else is drawn as a strip of
  // element boxes.
  if (NarrowPairHalfWidth(R) > 0) {
    DrawNarrowPair(R, plain, with_groups);
  } else if (!R.element_groups.empty() && plain && with_groups) {
    DrawGroupOutlines(R, static_cast<float>(-layer));
  } else {
    if (!plain) KindColour(KindOf(R, 0));
    std::vector<ElementEdge> edges;
    WalkElementEdges(R, 0, static_cast<int>(R.positions.size()) - 1, ElementStart(R), edges);
    // The layer is the index in the list of repetitions, so each one lies a unit behind the one
    // before and overlapping strips do not share a depth.
    DrawEdgeStrip(edges, R.top, R.bottom, static_cast<float>(-layer), plain);
    if (!plain) {
      glBegin(GL_LINES);
      for (size_t i = 0; i < R.positions.size(); ++i) {
        KindColour(KindOf(R, static_cast<int>(i)));
        glVertex3f(R.positions[i], R.bottom, static_cast<float>(-layer));
        glVertex3f(R.positions[i], R.bottom + 15, static_cast<float>(-layer));
      }
      glEnd();
    }
  }
  glPopMatrix();
  glPopAttrib();
}

void DrawElementRange(RepetitionAnalyzer&, const Repetition& R, float y1, float y2, int lo, int hi, bool plain,
                      int mode) {
  if (R.narrow_level == -1 || R.positions.empty()) return;
  const int n = static_cast<int>(R.positions.size());
  // The range is clamped to the positions: with 5 of them, -2 to 9 becomes 0 to 4. An upper end
  // below the lower one is raised to it, so at least one element is drawn.
  lo = std::min(std::max(lo, 0), n - 1);
  hi = std::min(std::max(hi, lo), n - 1);
  glLineWidth(5);
  glPushAttrib(GL_POLYGON_BIT);
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  // For a narrow repetition, the range 0 to 2 stands for two separate boxes, one interval wide,
  // around positions 0 and 2, and position 1 is left out. Because hi has been clamped already, hi
  // == 2 proves that three positions exist.
  if (R.narrow_level != 0 && lo == 0 && hi == 2) {
    const float w = R.interval / 2;
    if (!plain) glColor3f(0, 1, 0);
    Box(R.positions[0] - w, R.positions[0] + w, y1, y2, -30);
    Box(R.positions[2] - w, R.positions[2] + w, y1, y2, -30);
  } else {
    float E = R.positions[lo];
    // The walk starts from a left edge. An even half-interval offset puts the position in the
    // middle of its element, so the start moves left by half an interval; an odd one starts at the
    // position.
    if (R.HalfIntervalOffset(lo, mode) % 2 == 0) E -= R.interval / 2;
    if (!plain) KindColour(KindOf(R, lo));
    std::vector<ElementEdge> edges;
    WalkElementEdges(R, lo, hi, E, edges);
    DrawEdgeStrip(edges, y1, y2, -30, plain);
  }
  glPopAttrib();
  // The kinds may have left another colour behind, so green is set again for whatever the caller
  // draws next.
  if (!plain) glColor3f(0, 1, 0);
}

void DrawRepetitions(RepetitionAnalyzer& a, bool show_features, int tab_level) {
  const int n = static_cast<int>(a.repetitions.size());
  const int item = WrapDisplayItemOrAll(a.display_item, n);
  if (n == 0) return;
  // The first symmetry axis is added only while all repetitions are shown and the X key is held.
  if (item < 0 && !a.symmetry_axes.empty() && HeldKeys.key_x) {
    glColor3f(0, 1, 0);
    const float H = a.rectified_image ? static_cast<float>(a.rectified_image->PhotoINFO::height) : 0;
    Line(a.symmetry_axes[0].x, 0, a.symmetry_axes[0].x, H, -20);
  }
  glColor3f(0, 1, 0);
  const int first = item < 0 ? 0 : item, last = item < 0 ? n - 1 : item;
  for (int i = first; i <= last; ++i) {
    const Repetition& R = a.repetitions[i];
    if (item < 0 && n > 1) {
      // Repetitions from the same candidate as the first one are green; the others take a colour
      // from their own candidate index, so those from one candidate look alike. A single or
      // selected repetition keeps the green set above.
      if (R.candidate_index == a.repetitions[0].candidate_index) {
        glColor3f(0, 1, 0);
      } else {
        SetIndexColour(R.candidate_index + 8);
      }
    }
    // Without show_features the boxes are plain, and a tab_level other than 0 turns the groups
    // off.
    DrawRepetition(a, R, i, !show_features, tab_level == 0);
  }
}

void DrawBothRepetitions(RepetitionAnalyzer& a, bool show_features, int tab_level) {
  glLineWidth(5);
  DrawRepetitions(a, show_features, tab_level);
  RepetitionAnalyzer* next = a.next_analyzer.get();
  // The second analyzer is added only in the view of all repetitions, since a selected index
  // refers to the first analyzer's list.
  if (next && a.display_item.load() == -1) {
    glPushMatrix();
    // The transform issued last acts on the vertices first: points of the next analyzer go from
    // its rectified image to the photo, and from there into the rectified image of a. Swapping the
    // two calls would break the overlay.
    ApplyPhotoToRectified(a);
    next->display_item.store(-1);
    ApplyRectifiedToPhoto(*next);
    DrawRepetitions(*next, show_features, tab_level);
    glPopMatrix();
  }
  glLineWidth(1);
}

// ---- Grids ----

void DrawGridFeatures(RepetitionAnalyzer& a, bool show_features, int tab_level) {
  const int item = WrapDisplayItemOrAll(a.display_item, static_cast<int>(a.grids.size()));
  const float vst = a.settings().vst.load();
  glLineWidth(2);
  glPushMatrix();
  glTranslatef(0, 0, -20);
  MarkerBatch batch(FeatureDisplayStyle.load());
  for (const RepetitionGrid* G : SelectGrids(a, item)) {
    const int samples = G->SampleCount();
    long from = 0, to = static_cast<long>(G->rows) * G->columns;
    // At tab_level 0 only a range of rows is shown, the current one under show_features and the
    // initial one otherwise. The last row is exclusive: 20 columns and rows 3 to 7 give samples 60
    // to 139.
    if (tab_level == 0) {
      const int r0 = show_features ? G->first_row : G->initial_first_row;
      const int r1 = show_features ? G->last_row : G->initial_last_row;
      from = static_cast<long>(G->columns) * r0;
      to = static_cast<long>(G->columns) * r1;
    }
    // Row limits outside the grid are cut to the samples that exist, so the accessors below get
    // valid indices.
    from = std::max(from, 0L);
    to = std::min(to, static_cast<long>(samples));
    for (long s = from; s < to; ++s) {
      if (show_features && G->Occupied(s) == 0) continue;
      const float* loc = G->Location(s);
      const float v = G->Value(s);
      // A value of 0 is hidden whatever the threshold is, because a vst of 0 or less would
      // otherwise let it through.
      if (!loc || v == 0 || v < vst) continue;
      float rgb[3];
      JetColour(v, rgb);
      batch.Add(loc, v, G->step_x, rgb);
    }
  }
  batch.Flush();
  glPopMatrix();
  glLineWidth(1);
}

void DrawGridScores(RepetitionAnalyzer& a, bool show_features, int profile_mode) {
  const int item = WrapDisplayItemOrAll(a.display_item, static_cast<int>(a.grids.size()));
  const RepetitionSettings& s = a.settings();
  const bool vrd = s.vrd.load() != 0;
  const float tol = s.tol_gain.load();
  glLineWidth(2);
  for (const RepetitionGrid* G : SelectGrids(a, item)) {
    if (G->sample_scores.empty()) continue;
    glPushMatrix();
    glTranslatef(0, 0, -20);
    {
      // The enclosing block ends the life of the batch before the profiles are drawn and the
      // matrix is popped.
      MarkerBatch batch(FeatureDisplayStyle.load());
      // The score list can be shorter than the grid, so the loop stops at the smaller of the two
      // sizes.
      const long samples = std::min<long>(G->SampleCount(), static_cast<long>(G->sample_scores.size()));
      for (long i = 0; i < samples; ++i) {
        const float* loc = G->Location(i);
        if (!loc || G->Value(i) == 0) continue;
        const float score = G->sample_scores[i];
        // Under show_features, unoccupied samples are dropped, and in a grid of kind 2 also those
        // with a score below 1.
        if (show_features && (G->Occupied(i) == 0 || (G->grid_kind == 2 && score < 1))) continue;
        const float v = std::min(std::fabs(score), 1.0f);
        float rgb[3];
        if (vrd) {
          // Three shades replace the jet colours when vrd is set. With a tolerance of 0.3, a score
          // of 0.2 is dark, 0.6 is medium, and 1 or more, capped to 1 above, is light.
          const float grey = v < tol ? 0.1f : v < 1 ? 0.5f : 0.9f;
          rgb[0] = rgb[1] = rgb[2] = grey;
        } else {
          JetColour(v, rgb);
        }
        batch.Add(loc, v, G->step_x, rgb);
      }
    }
    // Mode 0 draws no profiles and mode 3 only the row profile. Mode 2 draws both but lets values
    // rise to 100 instead of 1, which also selects the other list of row edges.
    if (profile_mode != 0) {
      DrawRowProfile(a, *G, true, profile_mode != 2);
      if (profile_mode != 3) DrawColumnProfile(a, *G, true, profile_mode != 2);
    }
    glPopMatrix();
  }
  glLineWidth(1);
}

// The curve lies above the image, at negative y, with a quarter of the image height for a value of
// 1: at H = 800, a value of 0.5 is drawn at y = -100. Only the upper side is clamped.
void DrawColumnProfile(RepetitionAnalyzer& a, const RepetitionGrid& G, bool with_edges, bool clamp_to_one) {
  const float H = a.rectified_image ? static_cast<float>(a.rectified_image->PhotoINFO::height) : 0;
  const float c = clamp_to_one ? 1.0f : 100.0f;
  glColor3f(0, 1, 0);
  glBegin(GL_LINE_STRIP);
  for (size_t i = 0; i < G.column_profile.size(); ++i) {
    glVertex2f(i * G.step_x + G.left, -(H / 4) * std::min(G.column_profile[i], c));
  }
  glEnd();
  if (!with_edges) return;
  glColor3f(0, 0, 1);
  glBegin(GL_LINES);
  for (int e : G.column_edges) {
    // Sample e sits at e * step_x + left, so the added half places an edge midway between samples
    // e and e + 1.
    const float x = (e + 0.5f) * G.step_x + G.left;
    glVertex3f(x, G.grid_bottom + G.step_x, -2);
    glVertex3f(x, -H / 4, -2);
  }
  glEnd();
}

// The curve runs down the right side of the image, with an eighth of its width for a value of 1:
// at W = 800, a value of 0.5 lies at x = 850. It shares the caller's matrix, which DrawGridScores
// has shifted back by 20.
void DrawRowProfile(RepetitionAnalyzer& a, const RepetitionGrid& G, bool with_edges, bool clamp_to_one) {
  if (!a.rectified_image) return;
  const float W = static_cast<float>(a.rectified_image->PhotoINFO::width);
  const float H = static_cast<float>(a.rectified_image->PhotoINFO::height);
  const float c = clamp_to_one ? 1.0f : 100.0f;
  glColor3f(0, 1, 0);
  glBegin(GL_LINE_STRIP);
  for (size_t i = 0; i < G.row_profile.size(); ++i) {
    glVertex2f(W + (W / 8) * std::min(G.row_profile[i], c), i * G.step_x + G.grid_top);
  }
  glEnd();
  const float tol = a.settings().tol_gain.load();
  const float top = H + 0.1f * W, right = W * 1.1875f;
  glColor3f(0, 0, 1);
  glBegin(GL_LINES);
  // The first six lines are the two axes with their arrowheads. Then come a tick where the curve
  // reaches 1 and a line at the tolerance, which for W = 800 and tol = 0.2 stands at x = 820.
  const float axes[][4] = {{W + 5, 0, W + 5, top},
                           {W + 5, top, W + 5 + 20, top - 20},
                           {W + 5, top, W + 5 - 20, top - 20},
                           {W + 5, 0, right, 0},
                           {right, 0, right - 20, 20},
                           {right, 0, right - 20, -20},
                           {W * 1.125f, 0, W * 1.125f, 20},
                           {W + W * tol / 8, 0, W + W * tol / 8, H}};
  for (const auto& l : axes) {
    glVertex3f(l[0], l[1], 1);
    glVertex3f(l[2], l[3], 1);
  }
  glEnd();
  if (!with_edges) return;
  glColor3f(0, 0, 0);
  glBegin(GL_LINES);
  // The edge list goes with the clamping, so the marks change together with the curve when the
  // caller switches modes.
  for (int e : clamp_to_one ? G.row_edges_a : G.row_edges_b) {
    const float y = (e + 0.5f) * G.step_y + G.grid_top;
    glVertex3f(G.left - G.step_x, y, -2);
    glVertex3f(1.125f * W, y, -2);
  }
  glEnd();
}

namespace {

// A row or gap outside the matrix scores 0, so the grid and the repetition need not agree in size.
// Otherwise the magnitude counts, capped at 1.
float CellScoreValue(const RepetitionGrid& G, int row, int gap) {
  const FloatMatrix& m = G.cell_scores_copy;
  if (row < 0 || row >= m.height || gap < 0 || gap >= m.width) return 0;
  return std::min(std::fabs(m[row][gap]), 1.0f);
}

// One quad per grid row stands on each inner boundary between n elements, so there are n - 1
// columns of them. With m = 80 and left = 100, boundary 1 lies at 180, its quads reach from 164 to
// 196, and each row is 10 high.
void ScoreQuads(const RepetitionGrid& G, float m, int n, const std::vector<float>* boundaries) {
  glBegin(GL_QUADS);
  for (int i = std::max(G.first_row, 0); i < G.last_row; ++i) {
    for (int j = 1; j < n; ++j) {
      float b;
      if (boundaries) {
        // A boundary list shorter than the element count ends the row early; the even spacing
        // without a list needs no such test.
        if (j >= static_cast<int>(boundaries->size())) break;
        b = (*boundaries)[j];
      } else {
        b = j * m + G.left;
      }
      SetValueColour(CellScoreValue(G, i, j - 1));
      const float y0 = G.grid_top + i * m / 8, y1 = G.grid_top + (i + 1) * m / 8;
      glVertex3f(b - 0.2f * m, y0, -20);
      glVertex3f(b - 0.2f * m, y1, -20);
      glVertex3f(b + 0.2f * m, y1, -20);
      glVertex3f(b + 0.2f * m, y0, -20);
    }
  }
  glEnd();
}

}  // namespace

void DrawRepetitionScores(RepetitionAnalyzer& a, int mode) {
  const int item = WrapDisplayItem(a.display_item, static_cast<int>(a.repetitions.size()));
  if (item < 0) return;
  const Repetition& R = a.repetitions[item];
  const RepetitionGrid* G = R.grid;
  const float m = R.GetFittedInterval();
  const int n = R.ElementCount();
  // In group state 3 the mode selects the parts: 0 draws the outlines, 2 the score quads, and 1 or
  // anything above 2 the quads with dark bars over the boundaries. Other states ignore the mode
  // and use evenly spaced quads.
  if (R.group_state == 3) {
    if (mode > 0 && G && !R.element_groups.empty()) ScoreQuads(*G, m, n, &R.element_groups[0].boundaries);
    if (mode == 1 || mode > 2) {
      glColor3f(0.1f, 0.1f, 0.1f);
      glBegin(GL_QUADS);
      // Starts at the third group, so the left borders of the first two get no bar. Each bar is a
      // tenth of the interval wide, centred on the group's first boundary.
      for (size_t g = 2; g < R.element_groups.size(); ++g) {
        const ElementGroup& e = R.element_groups[g];
        if (e.boundaries.empty() || e.row_bounds.empty()) continue;
        const float x = e.boundaries.front();
        glVertex3f(x - 0.05f * m, e.row_bounds.front(), -21);
        glVertex3f(x - 0.05f * m, e.row_bounds.back(), -21);
        glVertex3f(x + 0.05f * m, e.row_bounds.back(), -21);
        glVertex3f(x + 0.05f * m, e.row_bounds.front(), -21);
      }
      if (!R.element_groups.empty() && !R.element_groups[0].row_bounds.empty()) {
        const float y = R.element_groups[0].row_bounds.back();
        // The horizontal bar under the first group stops half an interval short of both outer
        // edges of the repetition.
        const float x0 = R.GetLeftEdge() + m / 2, x1 = R.GetRightEdge() - m / 2;
        glVertex3f(x0, y - 0.05f * m, -21);
        glVertex3f(x0, y + 0.05f * m, -21);
        glVertex3f(x1, y + 0.05f * m, -21);
        glVertex3f(x1, y - 0.05f * m, -21);
      }
      glEnd();
    }
    if (mode == 0) {
      glLineWidth(5);
      glColor3f(0, 1, 0);
      DrawRepetition(a, R, 0, true, true);
      glLineWidth(1);
    }
    return;
  }
  // The grid pointer may be null and the score copy empty; without this test the quads would all
  // be drawn with a score of 0.
  if (G && G->cell_scores_copy.width > 0 && G->cell_scores_copy.height > 0) ScoreQuads(*G, m, n, nullptr);
}

// ---- REP features ----

namespace {

void OutlineCell(const REPFeature& f) {
  // The white loop is wider than the red one and leaves a rim around it, so the cell stands out
  // against light and dark parts of the photo.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 0) {
      glColor3f(1, 1, 1);
      glLineWidth(5);
    } else {
      glColor3f(1, 0, 0);
      glLineWidth(2);
    }
    const float z = pass == 0 ? -40.0f : -41.0f;
    glBegin(GL_LINE_LOOP);
    glVertex3f(f.left, f.top, z);
    glVertex3f(f.left, f.bottom, z);
    glVertex3f(f.right, f.bottom, z);
    glVertex3f(f.right, f.top, z);
    glEnd();
  }
}

std::string WithoutExtension(const BasicImage& photo) { return photo.path; }

}  // namespace

void DrawREPFeature(RepetitionAnalyzer& a, bool show_features, int tab_level) {
  RepetitionAnalyzer* next = a.next_analyzer.get();
  const int na = static_cast<int>(a.rep_features.size());
  const int nb = next ? static_cast<int>(next->rep_features.size()) : 0;
  bool from_next = false;
  int index = 0, k = 0;
  // The display item runs over the features of both analyzers. The selection says whose feature it
  // is, its index there, and the item k that is stored again at the end.
  if (!SelectREPFeature(na, nb, a.display_item.load(), &from_next, &index, &k)) return;
  glPushMatrix();
  ApplyRectifiedToPhoto(a);
  // DrawRepetitions reads display_item itself, so it is set to -1 for a moment to get all
  // repetitions. Without the store of k further down, the selected feature would be lost after one
  // frame.
  a.display_item.store(-1);
  glLineWidth(2);
  glColor3f(0, 1, 0);
  DrawRepetitions(a, show_features, tab_level);
  // A feature listed in a with other_analyzer == 1 is outlined in the second block instead,
  // because its cell has to go through the transform of the next analyzer.
  if (!from_next && a.rep_features[index].other_analyzer != 1) OutlineCell(a.rep_features[index]);
  glPopMatrix();
  if (next) {
    glPushMatrix();
    ApplyRectifiedToPhoto(*next);
    next->display_item.store(-1);
    glLineWidth(2);
    glColor3f(0, 1, 0);
    DrawRepetitions(*next, show_features, tab_level);
    const REPFeature& f = from_next ? next->rep_features[index] : a.rep_features[index];
    if (from_next || f.other_analyzer == 1) OutlineCell(f);
    glPopMatrix();
  }
  glLineWidth(1);
  a.display_item.store(k);
  // The flag works as a one-time request: the path is appended in the frame that sees it, and
  // clearing it keeps the following frames from appending again.
  if (a.settings().clicked_state.load() != 0) {
    if (a.original_image) AppendClickedPath(RepetitionExportFolder, WithoutExtension(*a.original_image));
    a.manager->settings.clicked_state.store(0);
  }
}

void DrawMedianElement(RepetitionAnalyzer& a, bool show_features) {
  const int item = WrapDisplayItem(a.display_item, static_cast<int>(a.rep_rectangles.size()));
  if (item < 0 || !a.rectified_image || !a.original_image) return;
  int U, V;
  std::vector<uint8_t> rgb;
  if (!ComputeMedianElement(a.rep_rectangles[item], *a.rectified_image, show_features, &U, &V, rgb)) return;
  // One point per pixel, row by row, in step with the three colour bytes per pixel handed to GL
  // below. With U = 4, pixel (1, 2) is point 9 and fills entries 18 and 19.
  std::vector<int> vertices(static_cast<size_t>(U) * V * 2);
  for (int v = 0, i = 0; v < V; ++v) {
    for (int u = 0; u < U; ++u, i += 2) {
      vertices[i] = u;
      vertices[i + 1] = v;
    }
  }
  glPushMatrix();
  // Centres the element on the photo's area: a photo 1000 wide and an element 200 wide give a
  // shift of 400.
  glTranslatef((a.original_image->PhotoINFO::width - U) / 2.0f, (a.original_image->PhotoINFO::height - V) / 2.0f,
               0);
  // Restoring the client state drops the pointers into the local vectors before these are freed.
  glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glVertexPointer(2, GL_INT, 0, vertices.data());
  glColorPointer(3, GL_UNSIGNED_BYTE, 0, rgb.data());
  glDrawArrays(GL_POINTS, 0, U * V);
  glPopClientAttrib();
  glPopMatrix();
}

namespace {

const float* MemberLocation(const RepetitionAnalyzer& a, int member) {
  const FeatureData& d = a.rep_feature_data;
  if (!d.locations || member < 0 || member >= d.count || member >= d.locations->height) return nullptr;
  // The callers read columns up to index 4, the orientation, so a narrower matrix is treated as
  // having no locations.
  if (d.locations->width < 5) return nullptr;
  return (*d.locations)[member];
}

// Moves x by whole cells into the one that starts at x0. With x0 = 100 and cw = 40, both 190 and
// 70 become 110, and a point exactly on the right border stays there. The width must be positive,
// which the caller checks first.
float Fold(float x, float x0, float cw) {
  if (x < x0 || x > x0 + cw) x -= std::floor((x - x0) / cw) * cw;
  return x;
}

}  // namespace

void DrawElementFeatureGroups(RepetitionAnalyzer& a, bool show_features) {
  if (a.rep_rectangles.empty() || a.element_features.empty() || !a.rectified_image || !a.original_image) return;
  BasicImage& rectified = *a.rectified_image;
  RefreshFullTexture(rectified);
  const int k = WrapDisplayItem(a.display_item, static_cast<int>(a.element_features.size()));
  const ElementFeatureSet& E = a.element_features[k];
  // The members of group g end where group g + 1 starts, so there must be one more start than
  // groups; the smaller number is used.
  const int groups = std::min(E.group_count, static_cast<int>(E.group_starts.size()) - 1);
  auto range = [&](int g, int* from, int* to) {
    *from = std::max(E.group_starts[g], 0);
    *to = std::min(E.group_starts[g + 1], static_cast<int>(E.member_indices.size()));
  };
  // A set without a rectangle of its own has no cell to fold into, so its features are drawn where
  // they lie on the whole rectified image.
  if (k >= static_cast<int>(a.rep_rectangles.size())) {
    glLineWidth(2);
    DrawRectifiedImage(a);
    glTranslatef(0, 0, -10);
    for (int g = 0; g < groups; ++g) {
      SetIndexColour(g + 1);
      int from, to;
      range(g, &from, &to);
      for (int m = from; m < to; ++m) {
        if (const float* loc = MemberLocation(a, E.member_indices[m])) {
          float row[5] = {loc[0], loc[1], 0, loc[3], loc[4]};
          DrawFeatureArrow(row);
        }
      }
    }
    glLineWidth(1);
    return;
  }
  const RepRectangle& rect = a.rep_rectangles[k];
  // Counts below 1 are raised to 1 because they divide the rectangle's size.
  const int c = std::max(rect.element_count, 1), r = std::max(rect.row_count, 1);
  const float cw = (rect.right - rect.left) / c, ch = (rect.bottom - rect.top) / r;
  // Written as a negation so that a NaN size is rejected along with zero and negative ones.
  if (!(cw > 0 && ch > 0)) return;
  // Picks the middle cell by integer division: 5 elements and 4 elements both give the one
  // starting two cells from the left. The translation below brings its centre to the centre of the
  // photo's area.
  const float x0 = rect.left + (c / 2) * cw, y0 = rect.top + (r / 2) * ch;
  glPushMatrix();
  glTranslatef(a.original_image->PhotoINFO::width / 2.0f - (x0 + cw / 2),
               a.original_image->PhotoINFO::height / 2.0f - (y0 + ch / 2), 0);
  const float corners[8] = {x0, y0, x0, y0 + ch, x0 + cw, y0 + ch, x0 + cw, y0};
  glColor3f(1, 1, 1);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, GetFullTexture(rectified));
  DrawTexturedQuad(rectified, corners, corners, true);
  // Texturing has to be off again before the arrows, or they would be drawn with the image's
  // texture colours.
  glDisable(GL_TEXTURE_2D);
  glTranslatef(0, 0, -10);
  if (show_features) {
    for (int g = 0; g < groups; ++g) {
      SetIndexColour(g + 1);
      int from, to;
      range(g, &from, &to);
      for (int m = from; m < to; ++m) {
        if (const float* loc = MemberLocation(a, E.member_indices[m])) {
          // All members of a group are folded into the single cell shown, so repeats of one
          // feature fall close together.
          float row[5] = {Fold(loc[0], x0, cw), Fold(loc[1], y0, ch), 0, loc[3], loc[4]};
          DrawFeatureArrow(row);
        }
      }
    }
  } else {
    glLineWidth(2);
    for (int g = 0; g < groups; ++g) {
      int from, to;
      range(g, &from, &to);
      const float* first = from < to ? MemberLocation(a, E.member_indices[from]) : nullptr;
      if (!first) continue;
      // The first member is the anchor, and the others move by whole cells to the copy nearest to
      // it. With cells of 40 from x0 = 100, an anchor at 138 and a member at 181, the member
      // becomes 141 and the mean 139.5. Folding both would give 138 and 101, with a mean far from
      // either.
      const float fx = Fold(first[0], x0, cw), fy = Fold(first[1], y0, ch);
      double sum[4] = {0, 0, 0, 0};
      int count = 0;
      for (int m = from; m < to; ++m) {
        const float* loc = MemberLocation(a, E.member_indices[m]);
        if (!loc) continue;
        // Whole cells towards the first member.
        const float x = loc[0] - std::round((loc[0] - fx) / cw) * cw;
        const float y = loc[1] - std::round((loc[1] - fy) / ch) * ch;
        sum[0] += x, sum[1] += y, sum[2] += loc[3], sum[3] += loc[4];
        ++count;
      }
      // The count cannot be 0 here, because the first member was found above and is counted again
      // in the loop.
      const float row[5] = {static_cast<float>(sum[0] / count), static_cast<float>(sum[1] / count), 0,
                            static_cast<float>(sum[2] / count), static_cast<float>(sum[3] / count)};
      SetIndexColour(g + 1);
      DrawFeatureArrow(row);
    }
    glLineWidth(1);
  }
  glPopMatrix();
}

void DrawDistanceProfile(RepetitionAnalyzer& a, int tab_level) {
  if (!a.original_image) return;
  const int W = a.original_image->PhotoINFO::width, H = a.original_image->PhotoINFO::height;
  const PlotBand band = DistanceBand(W, H);
  glColor3f(0.1f, 0.1f, 0.1f);
  glLineWidth(2);
  glBegin(GL_LINE_LOOP);
  glVertex2i(0, band.top);
  glVertex2i(0, band.bottom);
  glVertex2i(W, band.bottom);
  glVertex2i(W, band.top);
  glEnd();
  glLineWidth(1);
  glBegin(GL_LINES);
  for (int k = 1; k <= 9; ++k) {
    glVertex2i(k * W / 10, band.top);
    glVertex2i(k * W / 10, band.bottom);
  }
  glEnd();
  const int item = WrapDisplayItem(a.display_item, static_cast<int>(a.grids.size()));
  // The frame and its lines stay visible without a grid. The export further down is then not
  // reached, so a pending click waits until there is a curve to write.
  if (item < 0 || !a.grids[item]) return;
  const RepetitionGrid& G = *a.grids[item];
  float histogram[151];
  AccumulateHistogram(G, histogram, true, 150, tab_level == 0);
  DistanceCurve curve;
  ComputeDistanceCurve(histogram, curve);
  // One bin is a hundredth of the width, so at W = 1000 bin 30 stands at x = 300, each grid line
  // spans 10 bins, and bins above 100 lie beyond the frame.
  const float e = static_cast<float>(band.height), M = curve.peak, step = W / 100.0f;
  glPushMatrix();
  glTranslatef(0, static_cast<float>(band.bottom), -1);
  glScalef(1, -1, 1);
  glColor3f(0.5f, 0.5f, 0.5f);
  glBegin(GL_LINE_STRIP);
  // Heights are relative to the peak, so a bin equal to it reaches four fifths of the band. The
  // curve below uses the same factor and can be compared with the grey histogram directly.
  for (int i = 0; i < 150; ++i) glVertex2f(i * step, curve.bins[i] * 0.8f * e / M);
  glEnd();
  glLineWidth(2);
  glBegin(GL_LINES);
  // Five short marks hang from the top edge of the band, each at one of the curve's first_bins.
  for (int p = 0; p < 5; ++p) {
    glVertex2f(curve.first_bins[p] * step, e);
    glVertex2f(curve.first_bins[p] * step, e - 20);
  }
  glEnd();
  if (a.settings().clicked_state.load() != 0) {
    // The flag is cleared in the same frame, so one click appends one curve.
    a.manager->settings.clicked_state.store(0);
    AppendDistanceCurve(RepetitionExportFolder, curve.curve);
  }
  // The colour tells the kinds of grid apart: red for 1, blue for 2 and green for the rest.
  if (G.grid_kind == 1) {
    glColor3f(1, 0.1f, 0.1f);
  } else if (G.grid_kind == 2) {
    glColor3f(0.1f, 0.1f, 1);
  } else {
    glColor3f(0.1f, 1, 0.1f);
  }
  glBegin(GL_LINE_STRIP);
  for (int i = 0; i < 150; ++i) glVertex2f(i * step, curve.curve[i] * 0.8f * e / M);
  glEnd();
  glLineWidth(1);
  glPopMatrix();
}

}  // namespace marovane
