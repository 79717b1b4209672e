// The aligner's views: both models under the similarity, the match lines,
// and the matched patches as a grid or one pair at a time.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include "marovane/features/base/view_settings.h"
#include "marovane/viewer/feature_drawing.h"
#include "marovane/viewer/image_drawing.h"
#include "marovane/viewer/research_drawing.h"
#include "marovane/viewer/vip_drawing.h"
#include "marovane/vip/model_aligner.h"

namespace marovane {

namespace {

void Square(float half) {
  glBegin(GL_QUADS);
  glVertex2f(-half, -half);
  glVertex2f(-half, half);
  glVertex2f(half, half);
  glVertex2f(half, -half);
  glEnd();
}

// The keypoint patch of a VIP cut from its group image, or a plain square.
void DrawKeypointPatch(PatchMatchList::Side& side, int k, bool rotated, float spread = 1) {
  BasicImage* group = side.group_images[k];
  const VIPRecord* vip = side.vips[k];
  const float* factors = TextureFactors(side, group);
  // Without texture factors or a record a grey square fills the cell. Texture 0 is bound first, or
  // the square would be drawn with the texture of an earlier patch.
  if (!factors || !vip) {
    BindDecalTexture(0);
    glColor3f(0.5f, 0.5f, 0.5f);
    Square(1);
    return;
  }
  BindDecalTexture(group->fullTexture);
  float row[5];
  std::copy(vip->keypoint, vip->keypoint + 5, row);
  row[3] *= spread;
  if (rotated) {
    DrawFeaturePatchRotated(row, factors);
  } else {
    DrawFeaturePatch(row, factors);
  }
}

int PairCount(const PatchMatchList& list) {
  return static_cast<int>(std::min(list.sides[0].vips.size(), list.sides[1].vips.size()));
}

bool Finite(const float* v, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

}  // namespace

void DrawVIPSquares(const VIPPair* pairs, int count, int side) {
  for (int i = 0; i < count; ++i) {
    const VIPRecord* vip = side == 0 ? pairs[i].a : pairs[i].b;
    if (!vip) continue;
    double m[16];
    GetVIPFrameMatrix(*vip, m);
    glPushMatrix();
    glMultMatrixd(m);
    glScalef(3 * vip->size, 3 * vip->size, 1);
    DrawUnitBox();
    glPopMatrix();
  }
}

void DrawVIPMatchLines(const AlignmentAnimation& animation, const VIPPair* pairs, const double* M, int count) {
  const double s = animation.scale;
  glBegin(GL_LINES);
  for (int i = 0; i < count; ++i) {
    if (!pairs[i].a || !pairs[i].b) continue;
    const float* b = pairs[i].b->position;
    double x[3];
    // M is column-major, and s multiplies the rotated point but not the translation: with no
    // rotation, s = 2, a translation of 1 and b at 3 on the x axis, the line ends at 7. The lines
    // are drawn in A's coordinates, so b is transformed by hand.
    for (int r = 0; r < 3; ++r) x[r] = (M[r] * b[0] + M[4 + r] * b[1] + M[8 + r] * b[2]) * s + M[12 + r];
    glVertex3fv(pairs[i].a->position);
    glVertex3dv(x);
  }
  glEnd();
  DrawVIPSquares(pairs, count, 0);
  glPushMatrix();
  // The same mapping as for the line ends, now left to OpenGL: the call made last acts on the
  // points first. With the two calls swapped, s would stretch the translation as well.
  glMultMatrixd(M);
  glScaled(s, s, s);
  DrawVIPSquares(pairs, count, 1);
  glPopMatrix();
}

// Multiplies the current matrix so that a point p lands at s * R * p + t. The change stays in
// force after the return, so the caller has to push and pop around it.
void ApplySimilarityGL(const Similarity3D& similarity) {
  glTranslated(similarity.t[0], similarity.t[1], similarity.t[2]);
  double m[16] = {};
  for (int r = 0; r < 3; ++r) {
    // R is stored row by row and OpenGL reads columns, so it is transposed on the way: R[1], row 0
    // and column 1, goes to m[4].
    for (int c = 0; c < 3; ++c) m[4 * c + r] = similarity.R[3 * r + c];
  }
  m[15] = 1;
  glMultMatrixd(m);
  glScaled(similarity.s, similarity.s, similarity.s);
}

void DrawAlignedModels(ModelAligner& aligner) {
  VIPModel& A = aligner.models[0];
  VIPModel& B = aligner.models[1];
  GLContext* window = A.window ? A.window : B.window;
  double* pointSize = window ? window->point_size : nullptr;
  // The point size lives in the window and both models are drawn with it, so its value is kept
  // here and put back at the end.
  const double keptPointSize = pointSize ? *pointSize : 1;
  const double s = aligner.similarity.s;
  const float scale = std::min(A.display_scale, B.display_scale);
  glPushMatrix();
  glScalef(scale, scale, scale);
  const int m = SelectedInlierMatch(aligner.flags, aligner.match_selection, static_cast<int>(aligner.inliers.size()));
  if (aligner.match_selection >= 0 && !aligner.inliers.empty()) {
    // m must fit both lists, as matches and image_pairs are read with the same index. If it does
    // not, or a record is missing, nothing is drawn; the whole models do not come back in its
    // place.
    if (m >= 0 && m < static_cast<int>(aligner.matches.size()) && m < static_cast<int>(aligner.image_pairs.size())) {
      const VIPPair& pair = aligner.matches[m];
      const int i = aligner.image_pairs[m].first, j = aligner.image_pairs[m].second;
      if (pair.a && pair.b && i >= 0 && i < static_cast<int>(A.images.size()) && j >= 0 &&
          j < static_cast<int>(B.images.size())) {
        Image3D& imageA = *A.images[i];
        Image3D& imageB = *B.images[j];
        DrawVIPPatch(imageA, *pair.a);
        auto width = [](const Image3D& image, int plane) {
          return plane >= 0 && plane < static_cast<int>(image.planes.size())
                     ? image.planes[plane].maxU - image.planes[plane].minU
                     : 0.0;
        };
        // B's patch is moved along A's plane axis u by both plane widths together, so that the two
        // lie side by side: widths 2 and 3 give a shift of 5. An invalid plane counts as width 0.
        // The move comes before the similarity, so it is measured in A's coordinates.
        const double shift = width(imageA, pair.a->plane) + width(imageB, pair.b->plane);
        if (pair.a->plane >= 0 && pair.a->plane < static_cast<int>(imageA.planes.size())) {
          const double* u = imageA.planes[pair.a->plane].u;
          glTranslated(shift * u[0], shift * u[1], shift * u[2]);
        }
        ApplySimilarityGL(aligner.similarity);
        // The similarity scales B by s, so the point size is divided by it: 4 becomes 2 at s = 2.
        // A scale of 0 or less leaves the size alone.
        if (pointSize && s > 0) *pointSize = keptPointSize / s;
        DrawVIPPatch(imageB, *pair.b);
      }
    }
  } else {
    for (Image3D* image : A.images) {
      DrawImage3DModel(*image, 0, 0);
      DrawImage3DVIPs(*image, -1);
    }
    ApplySimilarityGL(aligner.similarity);
    if (pointSize && s > 0) *pointSize = keptPointSize / s;
    for (Image3D* image : B.images) {
      DrawImage3DModel(*image, 0, 0);
      DrawImage3DVIPs(*image, -1);
    }
  }
  if (pointSize) *pointSize = keptPointSize;
  glPopMatrix();
}

// The table holds five floats per texture id, filled on first use, so id 3 starts at element 15.
// The returned pointer goes into texture_table and is valid until a call grows or clears the
// table; null means the image has no patch texture.
const float* TextureFactors(PatchMatchList::Side& side, BasicImage* image) {
  const unsigned id = PatchTextureOf(image);
  if (!id) return nullptr;
  const size_t at = 5 * static_cast<size_t>(id);
  if (side.texture_table.size() < at + 5) side.texture_table.resize(at + 5, 0.0f);
  float* entry = &side.texture_table[at];
  const PhotoINFO& photo = *image;
  const float tw = image->textureWidth, th = image->textureHeight;
  const float w = photo.width > 0 ? static_cast<float>(photo.width) : tw;
  const float h = photo.height > 0 ? static_cast<float>(photo.height) : th;
  // A new context hands out the same ids for other images: a stale entry
  // is made again.
  if (entry[0] == 0 || entry[0] != 1 / tw || entry[1] != 1 / th || entry[3] != 1 / w || entry[4] != 1 / h) {
    entry[0] = 1 / tw;
    entry[1] = 1 / th;
    entry[2] = h / th;
    entry[3] = 1 / w;
    entry[4] = 1 / h;
  }
  return entry;
}

void BuildTextureTable(PatchMatchList::Side& side) {
  side.texture_table.clear();
  // images and group_images are read with the index of vips, so they must be at least as long.
  for (size_t k = 0; k < side.vips.size(); ++k) {
    TextureFactors(side, side.images[k]);
    TextureFactors(side, side.group_images[k]);
  }
}

void PreparePatchTextures(PatchMatchList& list) {
  if (!list.prepare) return;
  glEnable(GL_TEXTURE_2D);
  for (PatchMatchList::Side& side : list.sides) BuildTextureTable(side);
  list.prepare = 0;
}

void DrawPatchOfSide(PatchMatchList& list, int sideIndex, int k) {
  PatchMatchList::Side& side = list.sides[sideIndex & 1];
  if (k < 0 || k >= static_cast<int>(side.vips.size()) || !side.vips[k]) return;
  const VIPRecord& vip = *side.vips[k];
  BasicImage* photo = side.images[k];
  const float* factors = TextureFactors(side, photo);
  if (!factors) {
    BindDecalTexture(0);
    glColor3f(0.5f, 0.5f, 0.5f);
    Square(1);
    return;
  }
  BindDecalTexture(photo->fullTexture);
  // When the photo is the group image itself, the keypoint already gives the patch's place in it.
  // The same path serves when there is no camera to project with.
  if (side.group_images[k] == photo || !side.cameras[k]) {
    DrawFeaturePatchRotated(vip.keypoint, factors);
    return;
  }
  // The VIP's square as the photo saw it, fitted into -1..1.
  const ModelCamera& camera = *side.cameras[k];
  const float d = FeatureScaleFactor.load() * vip.size;
  const float corner[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
  float pixels[4][2];
  for (int i = 0; i < 4; ++i) {
    double X[3], xy[2];
    for (int c = 0; c < 3; ++c) X[c] = vip.position[c] + d * (corner[i][0] * vip.axis[c] + corner[i][1] * vip.secondAxis[c]);
    camera.Project(X, xy);
    pixels[i][0] = static_cast<float>(xy[0]);
    pixels[i][1] = static_cast<float>(xy[1]);
  }
  if (!Finite(&pixels[0][0], 8)) return;
  float lo[2] = {pixels[0][0], pixels[0][1]}, hi[2] = {lo[0], lo[1]};
  for (const auto& p : pixels) {
    for (int a = 0; a < 2; ++a) {
      lo[a] = std::min(lo[a], p[a]);
      hi[a] = std::max(hi[a], p[a]);
    }
  }
  // Half the longer side scales both axes, which keeps the proportions. Corners spanning 100..140
  // by 200..220 give half = 20 and mid = (120, 210), so pixel (140, 220) lands at (1, 0.5).
  const float half = std::max(hi[0] - lo[0], hi[1] - lo[1]) / 2;
  if (!(half > 0)) return;
  const float mid[2] = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2};
  glBegin(GL_QUADS);
  for (const auto& p : pixels) {
    glTexCoord2f(p[0] * factors[0], p[1] * factors[1]);
    glVertex2f((p[0] - mid[0]) / half, (p[1] - mid[1]) / half);
  }
  glEnd();
}

void DrawSideGrid(PatchMatchList& list, int width, int height, float fraction) {
  PreparePatchTextures(list);
  PatchMatchList::Side& side = list.sides[0];
  const PatchGridLayout layout = SideGridLayout(static_cast<int>(side.vips.size()), fraction, width, height);
  if (layout.shown == 0) return;
  glPushMatrix();
  glScalef(layout.scale, layout.scale, 1);
  glTranslatef(1.3f - layout.width / 2, 1.2f - layout.height / 2, 0);
  for (int k = 0; k < layout.shown; ++k) {
    glPushMatrix();
    // A cell holds two patches with centres 2.1 apart, and the next cell starts 4.6 further on:
    // with 4 columns, k = 5 goes to (4.6, 2.2).
    glTranslatef(4.6f * (k % layout.columns), 2.2f * (k / layout.columns), 0);
    DrawPatchOfSide(list, 0, k);
    glTranslatef(2.1f, 0, 0);
    DrawKeypointPatch(side, k, false);
    glPopMatrix();
  }
  BindDecalTexture(0);
  glPopMatrix();
}

// Rows count upward from the bottom, as the hit test takes y (up, from the
// view's centre) from the mouse.
void DrawPairGrid(PatchMatchList& list, int width, int height, float fraction) {
  PreparePatchTextures(list);
  const int count = PairCount(list);
  if (count == 0) return;
  const PatchGridLayout layout = PairGridLayout(count, count, fraction, width, height);
  glPushMatrix();
  glScalef(layout.scale, layout.scale, 1);
  glTranslatef(1.2f - layout.width / 2, 1.2f - layout.height / 2, 0);
  for (int s = 0; s < 2; ++s) {
    for (int k = 0; k < layout.shown; ++k) {
      glPushMatrix();
      // Side A takes offsets 0 and 2.1, side B 4.3 and 6.4, so the two keypoint patches stand next
      // to each other in the middle with the photo patches outside. The next pair starts at 9.
      glTranslatef(4.3f * s + 9.0f * (k % layout.columns), 2.2f * (k / layout.columns), 0);
      if (s == 0) {
        DrawPatchOfSide(list, 0, k);
        glTranslatef(2.1f, 0, 0);
        DrawKeypointPatch(list.sides[0], k, false);
      } else {
        DrawKeypointPatch(list.sides[1], k, false);
        glTranslatef(2.1f, 0, 0);
        DrawPatchOfSide(list, 1, k);
      }
      glPopMatrix();
    }
  }
  BindDecalTexture(0);
  glPopMatrix();
}

// flag: only side A, as the detection animation lays it out.
void DrawPatchMatchGrid(PatchMatchList& list, int width, int height, bool flag) {
  if (flag) {
    DrawSideGrid(list, width, height, 1);
  } else {
    DrawPairGrid(list, width, height, 1);
  }
}

void DrawPatchMatch(PatchMatchList& list, int index) {
  const int count = PairCount(list);
  if (count == 0) return;
  PreparePatchTextures(list);
  // Wraps both ways, so stepping past either end goes round: with 5 pairs, -1 gives 4 and 5 gives
  // 0. The test for an empty list above keeps the remainder from dividing by zero.
  const int k = ((index % count) + count) % count;
  // Region of A, patch of A, patch of B, region of B; each quad 10 high.
  const float x[4] = {-16.5f, -5.5f, 5.5f, 16.5f};
  for (int q = 0; q < 4; ++q) {
    PatchMatchList::Side& side = list.sides[q < 2 ? 0 : 1];
    glPushMatrix();
    glTranslatef(x[q], 0, 0);
    glScalef(5, 5, 1);
    DrawKeypointPatch(side, k, true, q == 0 || q == 3 ? 4.0f : 1.0f);
    glPopMatrix();
  }
  BindDecalTexture(0);
}

}  // namespace marovane
