/*
 * Draws image features with immediate-mode OpenGL, so a context must be current on the calling
 * thread. DrawLocations picks a shape from the column count of the matrix and hands each row, or
 * the whole set, to the matching helper. Oriented keypoints and patches are sized by
 * FeatureScaleFactor, while ellipses and rectangles use their row values as they are. Keypoint
 * colours come from one shared palette, filled on first use and indexed by scale.
 */
#include "marovane/viewer/feature_drawing.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "marovane/features/base/colour_map.h"
#include "marovane/features/base/view_settings.h"

namespace marovane {

namespace {

float Palette[100][3];
// Zero means the palette is unfilled; after that, odd values select palette colours and even
// values one fixed red.
int PaletteGeneration = 0;

struct KeypointFrame {
  float x, y, c, s;  // c, s: cosine and sine of the orientation times the scale
  // Rotates, scales and shifts a point from keypoint space. At (10, 20) with scale 2 and a quarter
  // turn, c is 0 and s is 2, so (1, 0) lands on (10, 22).
  void Vertex(float u, float v) const { glVertex2f(x + c * u - s * v, y + s * u + c * v); }
};

KeypointFrame FrameOf(const float* row) {
  float scale = row[3] * FeatureScaleFactor.load();
  return {row[0], row[1], std::cos(row[4]) * scale, std::sin(row[4]) * scale};
}

// Gives the same transform as FrameOf, but on the matrix stack: points are scaled, then rotated,
// then moved. The caller must pop the matrix.
void PushKeypointMatrix(const float* row) {
  glPushMatrix();
  glTranslatef(row[0], row[1], 0);
  glRotatef(row[4] * 180.0f / 3.14159265f, 0, 0, 1);
  float s = row[3] * FeatureScaleFactor.load();
  glScalef(s, s, 1);
}

// Arrows or boxes of every row, by primitive type: the frames and colours
// are worked out once, the vertices transformed here.
void DrawOrientedKeypoints(const float* const* data, int rows, bool boxes) {
  struct Keypoint {
    KeypointFrame frame;
    float colour[3];
  };
  std::vector<Keypoint> keys(rows);
  for (int i = 0; i < rows; ++i) {
    keys[i].frame = FrameOf(data[i]);
    FeatureColourOfScale(data[i][3], keys[i].colour);
  }
  glBegin(GL_LINES);
  for (const Keypoint& k : keys) {
    glColor3fv(k.colour);
    k.frame.Vertex(0, 0);
    k.frame.Vertex(1, 0);
    if (boxes) {
      // The closed loop as four separate edges.
      const float corner[5][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
      // The fifth corner repeats the first, so c + 1 stays in range and the last edge closes the
      // box.
      for (int c = 0; c < 4; ++c) {
        k.frame.Vertex(corner[c][0], corner[c][1]);
        k.frame.Vertex(corner[c + 1][0], corner[c + 1][1]);
      }
    }
  }
  glEnd();
  if (boxes) return;
  glBegin(GL_TRIANGLES);
  for (const Keypoint& k : keys) {
    glColor3fv(k.colour);
    k.frame.Vertex(1, 0);
    k.frame.Vertex(0.85f, 0.07f);
    k.frame.Vertex(0.85f, -0.07f);
  }
  glEnd();
  glBegin(GL_POINTS);
  for (const Keypoint& k : keys) {
    glColor3fv(k.colour);
    k.frame.Vertex(0.95f, 0);
  }
  glEnd();
}

void DrawAllPoints(const LocationMatrix& locations) {
  glBegin(GL_POINTS);
  for (int i = 0; i < locations.height; ++i) glVertex2f(locations.rows[i][0], locations.rows[i][1]);
  glEnd();
}

}  // namespace

// Mode 0 draws nothing. Mode 2 forces boxes for five-column rows; otherwise FeatureDisplayStyle
// chooses between boxes, points and arrows. A column count outside 2 to 6 draws nothing.
void DrawLocations(const LocationMatrix& locations, int mode) {
  if (mode == 0 || !locations.rows) return;
  GLint depthFunc = GL_LESS;
  glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
  // Shapes lie at z 0, and GL_LESS would reject them over anything already drawn at the same
  // depth. The caller's depth function is put back at the end, whereas the point size is set to 1.
  glDepthFunc(GL_LEQUAL);
  const int width = locations.width, rows = locations.height;
  const float* const* data = locations.rows;
  if (width == 6) {
    glColor3f(0.1f, 1, 0.1f);
    for (int i = 0; i < rows; ++i) DrawFeatureEllipse(data[i]);
  } else if (width == 5) {
    glColor3f(1, 0.1f, 0.1f);
    glPointSize(2);
    const int style = FeatureDisplayStyle;
    if (mode == 2 || style == 2) {
      DrawOrientedKeypoints(data, rows, true);
    } else if (style == 1) {
      DrawAllPoints(locations);
    } else {
      DrawOrientedKeypoints(data, rows, false);
    }
  } else if (width == 4) {
    glColor3f(0.1f, 1, 0.1f);
    for (int i = 0; i < rows; ++i) DrawFeatureRectangle(data[i]);
  } else if (width == 2 || width == 3) {
    glColor3f(1, 0.1f, 0.1f);
    glPointSize(2);
    DrawAllPoints(locations);
  }
  glPointSize(1);
  glDepthFunc(depthFunc);
}

// Uses the current colour, so the caller sets it first.
void DrawFeatureArrow(const float* row) {
  PushKeypointMatrix(row);
  glBegin(GL_LINES);
  glVertex2f(0, 0);
  glVertex2f(1, 0);
  glEnd();
  glBegin(GL_TRIANGLES);
  glVertex2f(1, 0);
  glVertex2f(0.85f, 0.07f);
  glVertex2f(0.85f, -0.07f);
  glEnd();
  glBegin(GL_POINTS);
  glVertex2f(0.95f, 0);
  glEnd();
  glPopMatrix();
}

void DrawUnitBox() {
  glBegin(GL_LINES);
  glVertex2f(0, 0);
  glVertex2f(1, 0);
  glEnd();
  glBegin(GL_LINE_LOOP);
  glVertex2f(-1, -1);
  glVertex2f(-1, 1);
  glVertex2f(1, 1);
  glVertex2f(1, -1);
  glEnd();
}

void DrawFeatureBox(const float* row) {
  PushKeypointMatrix(row);
  DrawUnitBox();
  glPopMatrix();
}

// Traces a x² + 2b xy + c y² = 1 around the centre. For each of 64 directions, q is the form's
// value on the unit vector and the outline lies at 1 / sqrt(q). With a = 0.25, b = 0 and c = 1 the
// radius is 2 along x and 1 along y.
void DrawFeatureEllipse(const float* row) {
  glPushMatrix();
  glTranslatef(row[0], row[1], 0);
  const double a = row[3], b = row[4], c = row[5];
  glBegin(GL_LINE_LOOP);
  for (int i = 0; i < 64; ++i) {
    double t = i * 3.14159265358979323846 / 32;
    double ct = std::cos(t), st = std::sin(t);
    double q = a * ct * ct + 2 * b * ct * st + c * st * st;
    // A direction where q isn't positive has no outline point and collapses to the centre.
    double r = q > 0 ? 1 / std::sqrt(q) : 0;
    glVertex2d(ct * r, st * r);
  }
  glEnd();
  glPopMatrix();
}

// The row holds a corner and a size: (10, 20, 4, 3) spans x 10 to 14 and y 20 to 23.
void DrawFeatureRectangle(const float* row) {
  const float x = row[0], y = row[1], w = row[2], h = row[3];
  glBegin(GL_LINE_LOOP);
  glVertex2f(x, y + h);
  glVertex2f(x + w, y + h);
  glVertex2f(x + w, y);
  glVertex2f(x, y);
  glEnd();
}

namespace {

// Samples the turned square around the keypoint from the bound texture. Unrotated, it fills the
// upright unit square, which undoes the keypoint's orientation; rotated, the quad keeps that
// orientation.
void DrawPatch(const float* row, const float texScale[2], bool rotated) {
  const float s = row[3] * FeatureScaleFactor.load(), o = row[4];
  const float co = std::cos(o), so = std::sin(o);
  // Shrinks the turned quad to stay within -1 to 1. At 45 degrees fit is about 0.707, which brings
  // corner (1, 1) from (0, 1.414) to (0, 1).
  const float fit = rotated ? 1 / (std::fabs(so) + std::fabs(co)) : 1;
  const float corner[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
  glBegin(GL_QUADS);
  for (const auto& uv : corner) {
    float ru = uv[0] * co - uv[1] * so, rv = uv[0] * so + uv[1] * co;
    // texScale turns pixels into texture coordinates: with s = 4, no turn, x = 100 and a factor of
    // 0.005, the right edge samples at 104 * 0.005 = 0.52.
    glTexCoord2f((s * ru + row[0]) * texScale[0], (s * rv + row[1]) * texScale[1]);
    if (rotated) {
      glVertex2f(ru * fit, rv * fit);
    } else {
      glVertex2f(uv[0], uv[1]);
    }
  }
  glEnd();
}

}  // namespace

void DrawFeaturePatch(const float* row, const float texScale[2]) { DrawPatch(row, texScale, false); }
void DrawFeaturePatchRotated(const float* row, const float texScale[2]) { DrawPatch(row, texScale, true); }

// Finds the smallest k, up to 31, with 2^k at least 64 * scale², cut to an integer. Scale 1 gives
// 64 and k = 6, scale 2 gives 256 and k = 8, so doubling the scale adds two.
int FeatureScaleIndex(float scale) {
  // Limited in double first: a huge scale must not overflow the int.
  double squared = static_cast<double>(scale) * scale * 64;
  int n = squared >= 2147483647.0 ? 2147483647 : static_cast<int>(squared);
  int k = 0;
  while (k < 31 && (1LL << k) < n) ++k;
  return k;
}

// A scale of 0 also acts as a command: it refills the palette and advances the generation,
// switching between palette colours and plain red.
void FeatureColourOfScale(float scale, float rgb[3]) {
  if (PaletteGeneration == 0 || scale == 0) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    for (int i = 0; i < 100; ++i) {
      float hsv[3];
      // Successive entries step through six hue bands, with a random place inside each: entry 2
      // falls between 0.333 and 0.5. Saturation and value stay within 0.6 to 0.9.
      hsv[0] = (std::rand() % 1025) / 1024.0f / 6 + (i % 6) / 6.0f;
      hsv[1] = (std::rand() % 1025) / 1024.0f * 0.3f + 0.6f;
      hsv[2] = (std::rand() % 1025) / 1024.0f * 0.3f + 0.6f;
      HsvToRgb(hsv, Palette[i]);
    }
    ++PaletteGeneration;
  }
  const int k = FeatureScaleIndex(scale);
  if (PaletteGeneration % 2 == 1) {
    // FeatureScaleIndex ends at 31, so only the first 32 entries are picked here.
    std::copy(Palette[k < 99 ? k : 99], Palette[k < 99 ? k : 99] + 3, rgb);
  } else {
    rgb[0] = 1, rgb[1] = 0.1f, rgb[2] = 0.1f;
  }
}

void SetFeatureColourByScale(float scale) {
  float rgb[3];
  FeatureColourOfScale(scale, rgb);
  glColor3fv(rgb);
}

int FeaturePaletteGeneration() { return PaletteGeneration; }
// Clamps the index to 0 to 99 and points into the live palette, so the colours behind the pointer
// change on a refill.
const float* FeaturePaletteEntry(int i) { return Palette[i < 0 ? 0 : i > 99 ? 99 : i]; }

}  // namespace marovane
