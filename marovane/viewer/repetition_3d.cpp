// The facade in 3-D in the camera of its vanishing points: the photograph
// in its frustum and every repetition as a textured quad whose depth comes
// from the repetition itself (a point and the same point one interval on
// are two views of one point one unit apart), or the loaded dense surface.
#include <GL/gl.h>

#include <cmath>

#include "marovane/features/base/view_settings.h"
#include "marovane/rep/repetition_view_rules.h"
#include "marovane/sfm/scene/model_camera.h"
#include "marovane/viewer/image_drawing.h"
#include "marovane/viewer/repetition_view_drawing.h"

namespace marovane {

namespace {

// Draws the facade in 3-D in two layers: the photograph placed in the camera of the vanishing
// points, then either the repetitions as textured quads or the first dense region as a surface.
// The entry function chooses the layers from the keys, the feature switch and the dense data, and
// checks the sizes of the dense lists before the surface code indexes them. The photograph
// restores its own matrix, while the second layer is drawn under a scale that the entry function
// sets between the two.
void DrawPhotoInCamera(RepetitionAnalyzer& a) {
  BasicImage* photo = a.original_image.get();
  if (!photo) return;
  const double f_vp = a.vp_camera_k[0];
  const double f_photo = photo->focalLength > 0 ? photo->focalLength : f_vp;
  if (!(f_vp > 0) || !(f_photo > 0)) return;
  ModelCamera camera;
  camera.Reset();
  camera.initialFocal = camera.focal = f_vp;
  float R[9];
  const float t[3] = {0, 0, 0};
  for (int k = 0; k < 9; ++k) R[k] = static_cast<float>(a.vp_camera_r[k]);
  camera.SetRotationTranslation(R, t);
  const double s = a.gl_window && a.gl_window->camera_size ? *a.gl_window->camera_size : 1.0;
  glPushMatrix();
  glScalef(100, 100, 100);
  glMultMatrixd(camera.poseMatrix);
  // Only the depth takes the ratio of focal lengths: 1200 against 1000 stretches z by 1.2 and
  // leaves x and y at s. A photo with no focal length of its own falls back to f_vp, which makes
  // the ratio 1.
  glScaled(s, s, s * f_vp / f_photo);
  DrawInCamera(*photo, true, 1, false);
  glPopMatrix();
}

void DrawRepetitionQuads(RepetitionAnalyzer& a) {
  BasicImage* rectified = a.rectified_image.get();
  if (!rectified) return;
  const unsigned texture = GetFullTexture(*rectified);
  // The quad corners are in pixels and are divided by the texture's size, so x = 512 in a texture
  // 1024 wide becomes 0.5. An unset size gives the divisor 1 instead of a division by zero.
  const float tw = rectified->textureWidth > 0 ? static_cast<float>(rectified->textureWidth) : 1.0f;
  const float th = rectified->textureHeight > 0 ? static_cast<float>(rectified->textureHeight) : 1.0f;
  if (texture) {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
  }
  glColor3f(1, 1, 1);
  glBegin(GL_QUADS);
  for (const Quad3D& quad : SelectRepetitions3D(a.repetitions)) {
    double X[4][3], corners[4][2];
    // Skipped before any vertex is sent, so GL_QUADS still finds its vertices in groups of four.
    if (!RepetitionQuadCorners(a, quad, X, corners)) continue;  // a vertex at infinity
    for (int k = 0; k < 4; ++k) {
      glTexCoord2f(static_cast<float>(corners[k][0]) / tw, static_cast<float>(corners[k][1]) / th);
      glVertex3dv(X[k]);
    }
  }
  glEnd();
  glDisable(GL_TEXTURE_2D);
}

// Reads the first region and its points without checking the lists, so the caller must have
// matched their sizes to columns * rows.
void DrawDenseSurface(RepetitionAnalyzer& a) {
  const DenseRegion& region = a.dense_regions[0];
  const int C = region.columns, Rw = region.rows;
  const BasicImage* rectified = a.rectified_image.get();
  if (!rectified || C <= 0 || Rw <= 0) return;
  const double* p = a.dense_points.data();
  // Sends one cell, coloured by the rectified pixel under it, or black where the region reaches
  // outside the image. With 40 columns, column 5 of row 2 is cell 85 and its point starts at
  // double 255.
  auto vertex = [&](int column, int row) {
    uint8_t rgb[3] = {0, 0, 0};
    const int x = region.origin_column + column, y = region.origin_row + row;
    if (x >= 0 && y >= 0 && x < rectified->BitmapRGBI::width && y < rectified->BitmapRGBI::height && rectified->pixels.get()) {
      rectified->GetPixel(rgb, x, y);
    }
    glColor3ubv(rgb);
    glVertex3dv(p + 3 * (static_cast<long>(row) * C + column));
  };
  const int style = FeatureDisplayStyle.load();
  if (style > 1) {
    glBegin(GL_POINTS);
    for (int r = 0; r < Rw; ++r) {
      for (int c = 0; c < C; ++c) vertex(c, r);
    }
    glEnd();
    return;
  }
  auto label = [&](int c, int r) { return region.labels[static_cast<size_t>(r) * C + c]; };
  // Each strip spans a row and the one below it, so the last row starts none and index i + C stays
  // in range.
  for (int r = 0; r + 1 < Rw; ++r) {
    bool open = false;
    for (int c = 0; c < C; ++c) {
      const int i = r * C + c, below = i + C;
      bool joins = true;
      if (style == 1) {
        // In style 1 a column is left out when its label differs from the one below or to the
        // right. Labels 0 0 0 1 1 in both rows drop column 2 and give two strips, columns 0-1 and
        // 3-4, so no quad bridges the jump.
        joins = HasPeriodicNeighbour(region, i) && HasPeriodicNeighbour(region, below) &&
                label(c, r) == label(c, r + 1) && (c + 1 == C || label(c, r) == label(c + 1, r));
      }
      if (!joins) {
        if (open) glEnd();
        open = false;
        continue;
      }
      if (!open) glBegin(GL_QUAD_STRIP);
      open = true;
      vertex(c, r);
      vertex(c, r + 1);
    }
    if (open) glEnd();
  }
}

}  // namespace

void DrawRepetition3D(RepetitionAnalyzer& a, bool show_features, bool tab_held) {
  if (a.vp_camera_valid == 0) return;
  glLineWidth(3);
  if (!tab_held) DrawPhotoInCamera(a);
  // Comes after the photograph, which has its own factor of 100. No push surrounds it, so the
  // scale stays on the caller's matrix.
  glScalef(20, 20, 20);
  glPointSize(4);
  const bool dense = !a.dense_regions.empty() && !a.dense_points.empty();
  if (dense) {
    const DenseRegion& region = a.dense_regions[0];
    // Widened before multiplying. A region of 40 x 20 has 800 cells and needs exactly 2400 doubles
    // and at least 800 labels.
    const long cells = static_cast<long>(region.columns) * region.rows;
    // Points that do not fit the first region draw nothing, quads included.
    if (static_cast<long>(a.dense_points.size()) != 3 * cells ||
        static_cast<long>(region.labels.size()) < cells) {
      glPointSize(1);
      return;
    }
    // With features shown, valid dense data is passed over and the quads are drawn instead.
    if (!show_features) {
      DrawDenseSurface(a);
      glPointSize(1);
      return;
    }
  }
  DrawRepetitionQuads(a);
  glPointSize(1);
  glLineWidth(1);
}

}  // namespace marovane
