// The early displays of the repetition view: the entropy histograms of the
// vanishing-point refinement, the feature pairs of the interval candidates,
// the symmetry axes and their column tests, the strip pairs, the edges,
// segments and vanishing points, the feature clusters and the features
// that resemble their own mirror image.
#include <GL/gl.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "marovane/features/base/colour_map.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/view_settings.h"
#include "marovane/features/geometry/rotation_helpers.h"
#include "marovane/features/matching/descriptor_dot_products.h"
#include "marovane/rep/feature_clustering.h"
#include "marovane/rep/histogram_entropy.h"
#include "marovane/rep/repetition_view_rules.h"
#include "marovane/viewer/feature_drawing.h"
#include "marovane/viewer/gl_paint_win.h"
#include "marovane/viewer/repetition_view_drawing.h"

namespace marovane {

namespace {

// Null stands for any index without a location, and callers skip the feature on it. The index is
// held against both the feature count and the number of location rows, because either can be the
// smaller.
const float* PhotoLocation(const RepetitionAnalyzer& a, int i) {
  const BasicImage* photo = a.original_image.get();
  if (!photo || !photo->locations || i < 0 || i >= photo->count || i >= photo->locations->height) return nullptr;
  return (*photo->locations)[i];
}

// Taking the smaller of the count and the location rows keeps the loops that use it inside the
// matrix. A missing image or matrix gives 0, so those loops do not run.
int RectifiedCount(const RepetitionAnalyzer& a) {
  const BasicImage* r = a.rectified_image.get();
  return r && r->locations ? std::min<int>(r->count, r->locations->height) : 0;
}

// An index outside the list reads as -1, the same as an unlabelled feature, so a label list
// shorter than the feature list needs no check by the caller.
int LabelAt(const std::vector<int>& labels, int i) {
  return i >= 0 && i < static_cast<int>(labels.size()) ? labels[i] : -1;
}

// Without a rectified image the height is 0, and axis lines drawn with it shrink to a point
// instead of failing.
int RectifiedHeight(const RepetitionAnalyzer& a) {
  return a.rectified_image ? a.rectified_image->PhotoINFO::height : 0;
}

// A keypoint arrow at depth z; row of x, y, value, scale, orientation.
void ArrowAt(const float* row, float z) {
  // The arrow call takes only the row, so the depth has to come in through the matrix. The push
  // and pop keep it from adding up over many arrows.
  glPushMatrix();
  glTranslatef(0, 0, z);
  DrawFeatureArrow(row);
  glPopMatrix();
}

void VerticalLine(float x, float y0, float y1, float z) {
  glBegin(GL_LINES);
  glVertex3f(x, y0, z);
  glVertex3f(x, y1, z);
  glEnd();
}

void PairLine(const float* p, const float* q, float z) {
  glBegin(GL_LINES);
  glVertex3f(p[0], p[1], z);
  glVertex3f(q[0], q[1], z);
  glEnd();
}

// ---- Type 0 ----

void PlotHistogram(const std::vector<float>& bins, float s, float o, float c, float scale, float z) {
  // Each value is plotted at the middle of its bin. The shift c counts whole bins and o is in x
  // units: with s = 4, c = 0 and o = 10, bins 0 and 1 land at x = 12 and 16.
  glBegin(GL_LINE_STRIP);
  for (size_t i = 0; i < bins.size(); ++i) glVertex3f((i + c + 0.5f) * s + o, scale * bins[i], z);
  glEnd();
}

// The sum runs in double so that many small bins do not lose precision before the result is
// narrowed to float.
float Sum(const std::vector<float>& v) {
  double s = 0;
  for (float x : v) s += x;
  return static_cast<float>(s);
}

// Any item other than 0 and 1 selects the offsets. The reference points into the record, so it
// must not outlive it.
const std::vector<float>& RecordList(const EntropyRecord& r, int item) {
  return item == 0 ? r.spacings : item == 1 ? r.axis_positions : r.offsets;
}

}  // namespace

// Draws nothing until record 0 has spacings and there is a rectified image. The frame and its
// quarter lines come first for whichever item is chosen; an item above 2 stops there, as only
// items 0 to 2 have a list to plot.
void DrawEntropyHistograms(RepetitionAnalyzer& a, bool show_features) {
  if (a.entropy_records[0].spacings.empty() || !a.rectified_image) return;
  const int w = a.rectified_image->PhotoINFO::width, h = a.rectified_image->PhotoINFO::height;
  const PlotBand band = EntropyBand(w, h);
  const int item = WrapDisplayItem(a.display_item, 6);
  glColor3f(0.1f, 0.1f, 0.1f);
  glLineWidth(2);
  glBegin(GL_LINE_LOOP);
  glVertex3i(0, band.top, -10);
  glVertex3i(0, band.bottom, -10);
  glVertex3i(w, band.bottom, -10);
  glVertex3i(w, band.top, -10);
  glEnd();
  glLineWidth(1);
  glBegin(GL_LINES);
  for (int k = 1; k <= 3; ++k) {
    glVertex3i(k * w / 4, band.top, -10);
    glVertex3i(k * w / 4, band.bottom, -10);
  }
  glEnd();
  if (item > 2) return;
  glPushMatrix();
  // The origin moves to the bottom of the band and y is negated, so larger bin values rise from
  // that line towards smaller y.
  glTranslatef(0, static_cast<float>(band.bottom), -1);
  // Only items 0 and 1 are stretched along x by the vhs setting. Item 2 keeps its scale because
  // its plot is centred on the width below.
  glScalef(item == 2 ? 1.0f : static_cast<float>(a.settings().vhs.load()), -1, 1);
  const bool mirrored = item == 2;
  std::vector<float> R, B, G;
  // Record 2 has to be smoothed first: its bin count sets the bin width and offset for all curves,
  // and its sum is what the others are scaled to.
  SmoothedHistogramEntropy(mirrored, RecordList(a.entropy_records[2], item), R);
  SmoothedHistogramEntropy(mirrored, RecordList(a.entropy_records[0], item), B);
  const float d = static_cast<float>(band.height);
  const float s = static_cast<float>(HistogramBinWidth(w, static_cast<int>(R.size())));
  // The offset puts half of the unused width on each side: w = 1000, s = 4 and 200 bins leave 200,
  // so the curve starts at 100. The other items start at the left border.
  const float o = mirrored ? (w - s * R.size()) / 2 : 0;
  glColor3f(1, 0, 0);
  glLineWidth(1.5f);
  glEnable(GL_LINE_STIPPLE);
  glLineStipple(1, 0xFFF0);
  PlotHistogram(R, s, o, 0, 0.8f * d, -0.5f);
  glDisable(GL_LINE_STIPPLE);
  const float r_sum = Sum(R);
  auto centred = [&](const std::vector<float>& v) {
    // Shifts a shorter mirrored curve by whole bins so that its middle bin meets the middle of R.
    // With 201 bins in R and 151 in v the shift is 100 - 75 = 25.
    return mirrored ? static_cast<float>(static_cast<int>(R.size()) / 2 - static_cast<int>(v.size()) / 2) : 0.0f;
  };
  const float b_sum = Sum(B);
  glColor3f(0, 0, 1);
  // The factor r_sum / b_sum gives the curve the same total height as R, so shapes can be compared
  // although the record sizes differ. With sums of 200 and 50, each bin is drawn four times as
  // tall. An empty sum is skipped because it would be a divisor.
  if (b_sum > 0) PlotHistogram(B, s, o, centred(B), r_sum * 0.8f * d / b_sum, -0.5f);
  if (show_features) {
    SmoothedHistogramEntropy(mirrored, RecordList(a.entropy_records[1], item), G);
    const float g_sum = Sum(G);
    glColor3f(0, 1, 0);
    glLineWidth(1);
    if (g_sum > 0) PlotHistogram(G, s, o, centred(G), r_sum * 0.8f * d / g_sum, -0.75f);
  }
  glLineWidth(1);
  glPopMatrix();
}

// ---- Types 1, 2, 3 and 4 ----

void DrawRectifiedIntervalCandidate(RepetitionAnalyzer& a, bool show_features) {
  // The members are a flat list of index pairs. The bound m + 1 drops an odd last index, and a
  // pair with an unresolved location is skipped whole. The axes under show_features are drawn even
  // when no candidate is selected.
  const int item = WrapDisplayItem(a.display_item, static_cast<int>(a.interval_candidates.size()));
  glLineWidth(2);
  glPointSize(3);
  if (item >= 0) {
    const IntervalCandidate& c = a.interval_candidates[item];
    for (size_t m = 0; m + 1 < c.members.size(); m += 2) {
      const float* p = a.RectifiedLocation(c.members[m]);
      const float* q = a.RectifiedLocation(c.members[m + 1]);
      if (!p || !q) continue;
      SetIndexColour(LabelAt(a.merged_column_labels, c.members[m]));
      if (HeldKeys.tab) {
        const float f = FeatureScaleFactor.load();
        MarkerBatch batch(0);
        GLfloat colour[4];
        // The batch takes its colour as an argument, so the one that SetIndexColour has just made
        // current is read back from GL.
        glGetFloatv(GL_CURRENT_COLOR, colour);
        batch.Add(p, 20, 2 * p[3] * f, colour);
        batch.Add(q, 20, 2 * q[3] * f, colour);
        continue;
      }
      // Copies are changed instead of the image's own rows. For a nonzero kind the value and
      // orientation are cleared, leaving position and scale for the arrow.
      float rp[5], rq[5];
      std::copy(p, p + 5, rp);
      std::copy(q, q + 5, rq);
      if (c.kind != 0) rp[2] = rp[4] = rq[2] = rq[4] = 0;
      ArrowAt(rp, -20);
      ArrowAt(rq, -20);
      glColor3f(1, 0, 0);
      PairLine(p, q, -20);
    }
  }
  if (show_features) {
    glColor3f(0, 1, 0);
    glLineWidth(3);
    const float H = static_cast<float>(RectifiedHeight(a));
    for (const SymmetryAxis& axis : a.symmetry_axes) {
      // An axis at x = 0 has no line of its own to show; DrawSymmetryAxes marks the pairs of such
      // an axis by their midpoints instead.
      if (axis.x != 0) VerticalLine(axis.x, 0, H, -20);
    }
  }
  glLineWidth(1);
  glPointSize(1);
}

void DrawSymmetryAxes(RepetitionAnalyzer& a) {
  const int n = static_cast<int>(a.symmetry_axes.size());
  const int item = WrapDisplayItemOrAll(a.display_item, n);
  const float H = static_cast<float>(RectifiedHeight(a));
  glLineWidth(2);
  // A negative item means all axes: one coloured line each, without their pairs. The colour
  // follows the list index, so skipping an axis at 0 does not change the colours of the others.
  if (item < 0) {
    for (int i = 0; i < n; ++i) {
      if (a.symmetry_axes[i].x == 0) continue;
      SetIndexColour(i + 1);
      VerticalLine(a.symmetry_axes[i].x, 0, H, -20);
    }
    glLineWidth(1);
    return;
  }
  if (n == 0) return;
  const SymmetryAxis& axis = a.symmetry_axes[item];
  glPointSize(3);
  for (size_t m = 0; m + 1 < axis.pairs.size(); m += 2) {
    const float* p = a.RectifiedLocation(axis.pairs[m]);
    const float* q = a.RectifiedLocation(axis.pairs[m + 1]);
    if (!p || !q) continue;
    glColor3f(1, 0, 0);
    PairLine(p, q, -20);
    // With a position, the two arrows of a pair share a colour taken from the pair number: m = 4
    // is the third pair and gets index 3. Without one, a mark 20 units long stands at the
    // midpoint, blue where a feature is paired with itself and green where two different features
    // meet.
    if (axis.x != 0) {
      SetIndexColour(static_cast<int>(m / 2) + 1);
      ArrowAt(p, -20);
      ArrowAt(q, -20);
    } else {
      const float mx = (p[0] + q[0]) / 2, my = (p[1] + q[1]) / 2;
      if (axis.pairs[m] == axis.pairs[m + 1]) {
        glColor3f(0, 0, 1);
      } else {
        glColor3f(0, 1, 0);
      }
      VerticalLine(mx, my - 10, my + 10, -20);
    }
  }
  glColor3f(0, 1, 0);
  glLineWidth(3);
  VerticalLine(axis.x, 0, H, -20);
  glLineWidth(1);
  glPointSize(1);
}

void DrawColumnTest(RepetitionAnalyzer&, const ColumnSymmetryTest& test, bool show_features) {
  if (!test.locations || test.count <= 0) return;
  const int n = std::min<int>(test.count, test.locations->height);
  // The scale of the first sample sets how far the centre line runs past the column: a scale of 2
  // adds 24 units at each end. With no rows it is 0 and the line ends exactly at top and end.
  const float s = n > 0 ? (*test.locations)[0][3] : 0;
  glColor3f(0, 1, 0);
  glLineWidth(3);
  VerticalLine(test.centre_x, test.top - 12 * s, test.end + 12 * s, -2);
  glLineWidth(2);
  // The test keeps no per-sample flags, so show_features hides none.
  (void)show_features;
  MarkerBatch batch(FeatureDisplayStyle.load());
  glPushMatrix();
  glTranslatef(0, 0, -20);
  for (int i = 0; i < n; ++i) {
    const float* loc = (*test.locations)[i];
    float rgb[3];
    JetColour(loc[2], rgb);
    batch.Add(loc, loc[2], 0, rgb);
  }
  // The flush has to come before the pop, so that markers still held by the batch are drawn at
  // this depth.
  batch.Flush();
  glPopMatrix();
  glLineWidth(1);
}

void DrawColumnTests(RepetitionAnalyzer& a, bool show_features) {
  const int item = WrapDisplayItem(a.display_item, static_cast<int>(a.column_tests.size()));
  // The list holds pointers that may be null, so the entry is tested as well as the index.
  if (item < 0 || !a.column_tests[item]) return;
  DrawColumnTest(a, *a.column_tests[item], show_features);
}

// Row j of both strips is coloured, and under hide_weak filtered, by the value in row j of the
// right strip. The left strip is therefore cut to the rows the right one has: 50 left and 40 right
// rows give 40 markers each.
void DrawStripPair(RepetitionAnalyzer& a, const FeatureData* left, const FeatureData* right, bool hide_weak) {
  if (!left || !right || !left->locations || !right->locations) return;
  const int n = std::min<int>(right->count, right->locations->height);
  const float floor = static_cast<float>(a.settings().ct_floor.load());
  glLineWidth(3);
  glPushMatrix();
  glTranslatef(0, 0, -20);
  MarkerBatch batch(FeatureDisplayStyle.load());
  for (const FeatureData* strip : {left, right}) {
    const int m = std::min<int>(std::min<int>(strip->count, strip->locations->height), n);
    for (int j = 0; j < m; ++j) {
      const float v = (*right->locations)[j][2];
      if (hide_weak && v < floor) continue;
      float rgb[3];
      JetColour(v, rgb);
      batch.Add((*strip->locations)[j], v, 0, rgb);
    }
  }
  batch.Flush();
  glPopMatrix();
  glLineWidth(1);
}

void DrawStripPairs(RepetitionAnalyzer& a, int tab_level) {
  // Two neighbouring pointers form one pair, so item 3 uses entries 6 and 7. The halved size
  // leaves out an odd last entry.
  const int pairs = static_cast<int>(a.strip_pairs.size() / 2);
  const int item = WrapDisplayItem(a.display_item, pairs);
  if (item < 0) return;
  DrawStripPair(a, a.strip_pairs[2 * item], a.strip_pairs[2 * item + 1], tab_level != 0);
}

// ---- Type 10 ----

namespace {

void Cross(float x, float y, float r, float z) {
  glBegin(GL_LINES);
  glVertex3f(x - r, y - r, z);
  glVertex3f(x + r, y + r, z);
  glVertex3f(x - r, y + r, z);
  glVertex3f(x + r, y - r, z);
  glEnd();
}

// A homogeneous point with its distance from the centre (cx, cy); false
// for a point at infinity.
bool Dehomogenise(const Vec3f& p, float cx, float cy, float* x, float* y, float* distance) {
  // A zero third component would divide by zero. A tiny one can still overflow, which the finite
  // test at the end catches. The distance is formed before the division: p = (200, 100, 2) with
  // centre (70, 10) gives x = 100, y = 50 and hypot(60, 80) / 2 = 50.
  if (p[2] == 0) return false;
  *x = p[0] / p[2];
  *y = p[1] / p[2];
  *distance = std::hypot(p[0] - cx * p[2], p[1] - cy * p[2]) / std::fabs(p[2]);
  return std::isfinite(*x) && std::isfinite(*y);
}

void DrawEdgePixels(const RepetitionAnalyzer& a, bool show_features) {
  const IntMatrix& labels = a.edge_labels;
  std::vector<float> vertices;
  std::vector<float> colours;
  for (int r = 0; r < labels.height; ++r) {
    const int* row = labels[r];
    for (int c = 0; c < labels.width; ++c) {
      // Labels 0 and 1 are not drawn. The others get a point at the pixel centre, hence the added
      // 0.5, in black unless show_features asks for label colours.
      if (row[c] <= 1) continue;
      vertices.insert(vertices.end(), {c + 0.5f, r + 0.5f, -1.0f});
      float rgb[3] = {0, 0, 0};
      if (show_features) IndexColour(row[c], rgb);
      colours.insert(colours.end(), rgb, rgb + 3);
    }
  }
  if (vertices.empty()) return;
  // Saving the client state matters because the array pointers refer to local vectors. The pop
  // removes them before the vectors are freed, so a later draw cannot read from them.
  glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, vertices.data());
  glColorPointer(3, GL_FLOAT, 0, colours.data());
  glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(vertices.size() / 3));
  glPopClientAttrib();
}

void DrawEntropyRectangle(const RepetitionAnalyzer& a) {
  const std::vector<float>& v = a.entropy_rectangle_values;
  // The list holds a half width and a half height, then triples of x, y and value. Fewer than 5
  // entries means no full triple; 8 entries give two rectangles, read at i = 2 and i = 5.
  if (v.size() < 5) return;
  const float hw = v[0], hh = v[1];
  // The shift is not undone here, so the caller has to wrap the call in a matrix push and pop.
  glTranslatef(0, 0, -2);
  glBegin(GL_QUADS);
  for (size_t i = 2; i + 2 < v.size(); i += 3) {
    SetValueColour(v[i + 2]);
    glVertex2f(v[i] - hw, v[i + 1] - hh);
    glVertex2f(v[i] - hw, v[i + 1] + hh);
    glVertex2f(v[i] + hw, v[i + 1] + hh);
    glVertex2f(v[i] + hw, v[i + 1] - hh);
  }
  glEnd();
}

}  // namespace

void DrawSegments(RepetitionAnalyzer& a, bool with_photo_pairs) {
  glColor3f(0, 0, 0);
  glLineWidth(3);
  glBegin(GL_LINES);
  for (const auto* list : {&a.v_segments, &a.h_segments}) {
    for (const LineSegment& s : *list) {
      glVertex3f(s.x1, s.y1, -30);
      glVertex3f(s.x2, s.y2, -30);
    }
  }
  glEnd();
  glLineWidth(1);
  // The pairs are drawn last because DrawPhotoIntervalPairs sets its own line width and colours
  // and opens its own glBegin blocks.
  if (!with_photo_pairs) return;
  for (int i = 0; i < static_cast<int>(a.photo_intervals.size()); ++i) DrawPhotoIntervalPairs(a, i, false);
}

void DrawVPLines(RepetitionAnalyzer& a) {
  const float W = static_cast<float>(a.grey_image.width), H = static_cast<float>(a.grey_image.height);
  glBegin(GL_LINES);
  for (size_t i = 0; i < a.vp_lines.size(); ++i) {
    float points[4];
    // Lines rejected by the clipping are left out. Colours follow the position in vp_lines, so a
    // line keeps its colour when others are skipped.
    if (!ClipLineToRect(a.vp_lines[i].data(), W, H, points)) continue;
    SetIndexColour(static_cast<int>(i) + 1);
    glVertex3f(points[0], points[1], -20);
    glVertex3f(points[2], points[3], -20);
  }
  glEnd();
  DrawSegments(a, false);
}

void DrawVanishingPoints(RepetitionAnalyzer& a, int frame, bool show_features, int tab_level) {
  glPushMatrix();
  // Everything below is in photo coordinates; frame 1 adds the mapping to the rectified image for
  // the whole display.
  if (frame == 1) ApplyPhotoToRectified(a);
  glColor3f(0.1f, 0.1f, 0.1f);
  glPointSize(2);
  if (tab_level != 2) DrawEdgePixels(a, show_features);
  if (show_features) DrawSegments(a, false);
  const std::vector<Vec3f>& initial = a.initial_vanishing_points;
  if (!initial.empty() && a.original_image) {
    const float cx = a.original_image->PhotoINFO::width / 2.0f, cy = a.original_image->PhotoINFO::height / 2.0f;
    // In initial_vanishing_points the entries of the two directions alternate: k = 0 uses 0, 2, 4
    // and k = 1 uses 1, 3, 5. At most two vanishing points are shown.
    for (size_t k = 0; k < 2 && k < a.vanishing_points.size(); ++k) {
      float x, y, r;
      glLineWidth(2);
      if (Dehomogenise(a.vanishing_points[k], cx, cy, &x, &y, &r)) {
        glColor3f(0.8f, 0, 0);
        // The arms grow with the distance from the image centre, so a far point stays visible when
        // the view is zoomed out to reach it. At a distance of 1000 the half size is 30, and 25
        // for the blue cross.
        Cross(x, y, 0.03f * r, -20);
      }
      if (k + 2 < initial.size() && Dehomogenise(initial[k + 2], cx, cy, &x, &y, &r)) {
        glColor3f(0, 0, 0.8f);
        Cross(x, y, 0.025f * r, -20);
      }
      glColor3f(0, 0, 0);
      glPointSize(4);
      glBegin(GL_POINTS);
      for (size_t e : {k, k + 2}) {
        if (e < initial.size() && Dehomogenise(initial[e], cx, cy, &x, &y, &r)) glVertex3f(x, y, -10);
      }
      glEnd();
      glPointSize(2);
      // Style 0 joins the entries from k + 2 onwards into a path; other styles leave them as dots.
      // Seven entries give 2, 4, 6 for the first direction and 3, 5 for the second.
      glBegin(FeatureDisplayStyle.load() == 0 ? GL_LINE_STRIP : GL_POINTS);
      for (size_t e = k + 2; e < initial.size(); e += 2) {
        if (Dehomogenise(initial[e], cx, cy, &x, &y, &r)) glVertex3f(x, y, -10);
      }
      glEnd();
      glPushMatrix();
      DrawEntropyRectangle(a);
      glPopMatrix();
      glTranslatef(0, 0, -2);
    }
  }
  if (tab_level != 0) DrawVPLines(a);
  glPopMatrix();
  glLineWidth(1);
  glPointSize(1);
}

// ---- Types 13, 18, 20 and 21 ----

void DrawRectifiedFeatureLabels(RepetitionAnalyzer& a, int tab_level) {
  const int item = WrapDisplayItem(a.display_item, 3);
  // Items 0 and 1 show the row and column labels, any other the merged columns. The choice is by
  // reference, so no list is copied per frame.
  const std::vector<int>& labels = item == 0 ? a.row_labels : item == 1 ? a.column_labels : a.merged_column_labels;
  if (labels.empty()) return;
  const int n = RectifiedCount(a);
  const bool arrows = FeatureDisplayStyle.load() == 0;
  glPointSize(4);
  for (int i = 0; i < n; ++i) {
    if (tab_level != 0) {
      // FLT_MAX in both distance lists marks a feature without a neighbour in either direction,
      // and a nonzero tab_level hides it. A feature beyond the end of a list is kept.
      const bool lonely = i < static_cast<int>(a.row_neighbour_distance.size()) &&
                          i < static_cast<int>(a.column_neighbour_distance.size()) &&
                          a.row_neighbour_distance[i] == FLT_MAX && a.column_neighbour_distance[i] == FLT_MAX;
      if (lonely) continue;
    }
    const int label = LabelAt(labels, i);
    if (label < 0) {
      glColor3f(0, 0, 0);
    } else {
      SetIndexColour(label + 1);
    }
    const float* loc = a.RectifiedLocation(i);
    if (!loc) continue;
    if (arrows) {
      ArrowAt(loc, -15);
    } else {
      glBegin(GL_POINTS);
      glVertex3f(loc[0], loc[1], -15);
      glEnd();
    }
  }
  glPointSize(1);
}

void DrawMirrorFeatures(RepetitionAnalyzer& a) {
  const int item = WrapDisplayItem(a.display_item, 3);
  BasicImage* image = a.rectified_image.get();
  if (!image) return;
  const int n = RectifiedCount(a);
  ByteMatrix* descriptors = n > 0 ? image->GetDescriptors(0) : nullptr;
  // The tests below read 128 bytes per descriptor, so narrower rows cannot be used.
  if (!descriptors || descriptors->width < 128) return;
  const int rows = std::min(n, descriptors->height);
  std::vector<uint8_t> mirrored;
  // The mirrored copies are made only for item 0, the one test that reads them. They lie end to
  // end, with descriptor i starting at byte 128 * i.
  if (item == 0) {
    mirrored.resize(static_cast<size_t>(rows) * 128);
    for (int i = 0; i < rows; ++i) MirrorDescriptorsHorizontally(1, (*descriptors)[i], &mirrored[128 * i]);
  }
  static const float kColours[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  glColor3fv(kColours[item]);
  const double floor = a.settings().ct_floor.load();
  for (int i = 0; i < rows; ++i) {
    const uint8_t* d = (*descriptors)[i];
    bool shown;
    if (item == 0) {
      // The dot product is scaled and capped at 1 before the comparison: 196608 / 262144 = 0.75 is
      // shown for a ct_floor of 0.7 and hidden for 0.8.
      shown = std::min(DescriptorDotProduct(d, &mirrored[128 * i]) / 262144.0, 1.0) > floor;
    } else if (item == 1) {
      shown = DescriptorDominantBin26(d);
    } else {
      shown = DescriptorDominantBin04(d);
    }
    const float* loc = a.RectifiedLocation(i);
    if (shown && loc) ArrowAt(loc, -20);
  }
}

// Serves both DrawSegments, which runs through all candidates, and DrawPhotoIntervalCandidate,
// which picks one. With plain set, only the red connecting lines remain.
void DrawPhotoIntervalPairs(RepetitionAnalyzer& a, int index, bool plain) {
  if (index < 0 || index >= static_cast<int>(a.photo_intervals.size())) return;
  const IntervalCandidate& c = a.photo_intervals[index];
  glLineWidth(2);
  for (size_t m = 0; m + 1 < c.members.size(); m += 2) {
    const float* p = PhotoLocation(a, c.members[m]);
    const float* q = PhotoLocation(a, c.members[m + 1]);
    if (!p || !q) continue;
    if (!plain) {
      SetIndexColour(LabelAt(a.photo_labels, c.members[m]));
      ArrowAt(p, -20);
      ArrowAt(q, -20);
    }
    glColor3f(1, 0, 0);
    PairLine(p, q, -20);
  }
  glLineWidth(1);
}

void DrawPhotoIntervalCandidate(RepetitionAnalyzer& a, int tab_level) {
  const int item = WrapDisplayItem(a.display_item, static_cast<int>(a.photo_intervals.size()));
  if (item >= 0) DrawPhotoIntervalPairs(a, item, tab_level != 0);
}

namespace {

// A feature is the root of its cluster when its label is its own index. The label is read without
// a bounds check, so r must be below the size of photo_labels.
bool IsClusterRoot(const RepetitionAnalyzer& a, int r, int min_size) {
  return a.photo_labels[r] == r && r < static_cast<int>(a.photo_cluster_sizes.size()) &&
         a.photo_cluster_sizes[r] >= min_size;
}

// Relies on its caller: DrawPhotoCluster has already tested the photo, and IsClusterRoot has shown
// that the item has an entry in photo_cluster_sizes. Without a usable descriptor only the scale
// and the count are logged.
void LogCluster(RepetitionAnalyzer& a, int item) {
  const float* loc = PhotoLocation(a, item);
  std::string text = "\r\nsigma = ";
  char number[64];
  std::snprintf(number, sizeof number, "%.1f", loc ? loc[3] : 0.0f);
  text += number;
  text += ", descriptor:\r\n";
  ByteMatrix* descriptors = a.original_image->GetDescriptors(0);
  const uint8_t* d =
      descriptors && item < descriptors->height && descriptors->width >= 128 ? (*descriptors)[item] : nullptr;
  std::string line;
  for (int i = 0; d && i < 128; ++i) {
    std::snprintf(number, sizeof number, "%d,", d[i]);
    line += number;
    // Splits a row of 16 into two halves. Eight one-digit numbers take 16 characters and need a
    // second tab to line up with longer rows; eight two-digit ones take 24 and need one.
    if (i % 16 == 7) line += line.size() < 19 ? "\t\t" : "\t";
    if (i % 16 == 15) {
      text += line + "\r\n";
      line.clear();
    }
  }
  std::snprintf(number, sizeof number, "#%d, \trepetition count:\t%d\r\n", item, a.photo_cluster_sizes[item]);
  text += number;
  if (d && DescriptorDominantBin04(d)) text += "Strong edge respnose !!!!\r\n";
  LogPrintf("%s", text.c_str());
}

}  // namespace

void DrawPhotoCluster(RepetitionAnalyzer& a) {
  const BasicImage* photo = a.original_image.get();
  const int n = photo && photo->locations ? photo->count : 0;
  // The labels must match the features one to one, since the search and the drawing loop index
  // them by feature without further checks.
  if (n <= 0 || static_cast<int>(a.photo_labels.size()) != n) return;
  int item = WrapDisplayItem(a.display_item, n);
  // A root chosen directly needs only 2 members, while the search asks for 4. A found root is
  // stored in display_item, so the next frame accepts it here at once and the log is written once
  // per search, not once per frame.
  if (!IsClusterRoot(a, item, 2)) {
    // The next root of at least 4 members, one full pass at most.
    int found = -1;
    // The search starts behind the current item and wraps to 0. Entries whose label is larger than
    // their own index cannot be roots and are passed over, and they count as steps too, which
    // bounds the search.
    for (int step = 0, i = item; step < n && found < 0; ++step) {
      i = (i + 1) % n;
      while (i < n && a.photo_labels[i] > i && step < n) ++i, ++step;
      if (i >= n) i = 0;
      if (IsClusterRoot(a, i, 4)) found = i;
    }
    if (found < 0) return;
    item = found;
    a.display_item.store(item);
    LogCluster(a, item);
  }
  glLineWidth(1);
  glColor3f(1, 0.1f, 0.1f);
  for (int i = 0; i < n; ++i) {
    if (a.photo_labels[i] != item) continue;
    if (const float* loc = PhotoLocation(a, i)) ArrowAt(loc, -20);
  }
}

}  // namespace marovane
