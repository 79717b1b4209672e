/*
 * Draws image pairs in immediate-mode OpenGL: two photos with their putative matches or inliers,
 * the two-view model, the match matrix and the GPS positions. For the flat pair views
 * MakePairLayout gives the second image an offset and a scale; the image is drawn under that
 * transform and its points go through SecondVertex, so lines meet the pixels they belong to. The
 * functions taking a workspace read the view options and the current pair, then hand over to the
 * ones taking an ImagePair. Those that draw need a current GL context and put back the matrix,
 * depth function, line width or point size they change. AnimateFocalScales draws nothing itself:
 * it re-verifies the pair step by step, asks for redraws and restores the saved result.
 */
#include "marovane/viewer/pair_drawing.h"

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "marovane/features/base/colour_map.h"
#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/view_settings.h"
#include "marovane/features/geometry/rotation_helpers.h"
#include "marovane/viewer/gl_paint_win.h"
#include "marovane/viewer/image_drawing.h"
#include "platform/random.h"

namespace marovane {

namespace {

const PhotoINFO& Photo(const BasicImage& image) { return image; }

// Dereferences both images, so callers check image1 and image2 for null first.
PairLayout LayoutOf(const ImagePair& pair, bool scaleSecond, bool sideBySide) {
  return MakePairLayout(Photo(*pair.image1).width, Photo(*pair.image1).height, Photo(*pair.image2).width,
                        Photo(*pair.image2).height, scaleSecond, sideBySide);
}

// A point of the second image at its drawn place.
void SecondVertex(const PairLayout& l, float x, float y) { glVertex2f(l.x + l.scale * x, l.y + l.scale * y); }

// Null stands for both keypoints that are not loaded and an index out of range. Callers must test
// the result before reading it, and skip the match or keep a default.
const float* Keypoint(const BasicImage& image, int f) {
  if (!image.locations || f < 0 || f >= image.locations->height) return nullptr;
  return image.locations->rows[f];
}

// The transform for the second image is the same mapping as SecondVertex and is popped before
// returning, so points added later must go through SecondVertex themselves.
void DrawBothImages(ImagePair& pair, const PairLayout& l) {
  DrawImage(*pair.image1);
  glPushMatrix();
  glTranslatef(l.x, l.y, 0);
  glScalef(l.scale, l.scale, 1);
  DrawImage(*pair.image2);
  glPopMatrix();
}

// The transfer lines of one match: each image shows its displacement after
// matching the image centres and areas.
void TransferLines(const ImagePair& pair, const PairLayout& l, const float* p, const float* q) {
  const double a1 = Photo(*pair.image1).width / 2.0, b1 = Photo(*pair.image1).height / 2.0;
  const double a2 = Photo(*pair.image2).width / 2.0, b2 = Photo(*pair.image2).height / 2.0;
  // Ratio of the image sizes as the square root of the area ratio. For 400 x 300 and 200 x 150 the
  // half sizes give sqrt(200 * 150 / (100 * 75)) = 2, so a keypoint 10 pixels right of the second
  // centre lands 20 pixels right of the first centre. A second image without area gets the ratio 1
  // instead of a division by zero.
  const double s = a2 * b2 > 0 ? std::sqrt(a1 * b1 / (a2 * b2)) : 1;
  // Four vertices make two GL_LINES segments: p to the transferred q in the first image, then q to
  // the transferred p in the second. The caller must already be inside glBegin(GL_LINES).
  glVertex2f(p[0], p[1]);
  glVertex2d(a1 + s * (q[0] - a2), b1 + s * (q[1] - b2));
  SecondVertex(l, q[0], q[1]);
  SecondVertex(l, static_cast<float>(a2 + (p[0] - a1) / s), static_cast<float>(b2 + (p[1] - b1) / s));
}

void Cross(float x, float y, float arm) {
  glVertex2f(x - arm, y);
  glVertex2f(x + arm, y);
  glVertex2f(x, y - arm);
  glVertex2f(x, y + arm);
}

void ColourOfKeypoint(const float* row, int width) {
  uint8_t rgb[4] = {0, 0, 0, 0};
  // The third column holds colour bytes packed into a float, not a number, so they are copied
  // bitwise rather than converted. Rows with fewer than three columns give black.
  if (width >= 3) std::memcpy(rgb, &row[2], 4);
  glColor3ub(rgb[0], rgb[1], rgb[2]);
}

}  // namespace

// Places the second image two units beyond the first, to its right or along y. Scaling matches the
// heights when side by side and the widths when stacked. For 400 x 300 and 200 x 100, side by side
// gives scale 3 and 1002 x 300; stacked gives scale 2 and 400 x 502. Fields not assigned here keep
// PairLayout's defaults, which is how an unscaled second image gets its scale.
PairLayout MakePairLayout(int w1, int h1, int w2, int h2, bool scaleSecond, bool sideBySide) {
  PairLayout l;
  if (sideBySide) {
    l.x = static_cast<float>(w1 + 2);
    if (scaleSecond && h2 > 0) {
      l.scale = static_cast<float>(h1) / h2;
      // Rounded from the integer sizes in double, not from the float scale, so the total does not
      // pick up the scale's rounding error.
      l.width = w1 + 2 + static_cast<int>(std::lround(static_cast<double>(w2) * h1 / h2));
    } else {
      l.width = w1 + w2 + 2;
    }
    l.height = scaleSecond && h1 > 0 ? h1 : std::max(h1, h2);
  } else {
    l.y = static_cast<float>(h1 + 2);
    if (scaleSecond && w2 > 0) {
      l.scale = static_cast<float>(w1) / w2;
      l.height = h1 + 2 + static_cast<int>(std::lround(static_cast<double>(h2) * w1 / w2));
      l.width = w1;
    } else {
      l.height = h1 + h2 + 2;
      l.width = std::max(w1, w2);
    }
  }
  return l;
}

// Zero means there is nothing to lay out: drawing is off, there is no current pair, or one of its
// images is absent. The flags must be those later used for drawing, or the content size and the
// picture disagree.
int PairLayoutWidth(SfmWorkspace& workspace, bool none, bool scaleSecond, bool sideBySide) {
  if (none) return 0;
  ImagePair* pair = workspace.GetCurrentPair();
  return pair && pair->image1 && pair->image2 ? LayoutOf(*pair, scaleSecond, sideBySide).width : 0;
}

int PairLayoutHeight(SfmWorkspace& workspace, bool none, bool scaleSecond, bool sideBySide) {
  if (none) return 0;
  ImagePair* pair = workspace.GetCurrentPair();
  return pair && pair->image1 && pair->image2 ? LayoutOf(*pair, scaleSecond, sideBySide).height : 0;
}

void DrawPutativeMatches(ImagePair& pair, int style, bool randomRun, bool scaleSecond, bool sideBySide) {
  if (!pair.image1 || !pair.image2) return;
  const PairLayout l = LayoutOf(pair, scaleSecond, sideBySide);
  DrawBothImages(pair, l);
  // Matches are fetched on demand: when the count exceeds the columns held in memory, or when it
  // is zero although the pair has a verification result. A negative fInliers, the mark for a
  // failed pair, also counts as a result.
  if (pair.putativeCount > pair.putative.width || (pair.putativeCount == 0 && pair.geometry.fInliers != 0)) {
    pair.LoadPutativeMatches();
  }
  // The count is limited again by what is really held after loading, and a matrix without exactly
  // two rows counts as empty.
  const int count = std::min(pair.putativeCount, pair.putative.height == 2 ? pair.putative.width : 0);
  if (count <= 0) return;
  GLint depthFunc = GL_LESS;
  glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
  // Lets line fragments pass where their depth equals what is already drawn; under GL_LESS they
  // would be rejected there.
  glDepthFunc(GL_LEQUAL);
  const int* first = pair.putative.rows[0];
  const int* second = pair.putative.rows[1];
  int begin = 0, end = count;
  // Picks one match at random and widens it to the neighbours that share its first keypoint. With
  // first indices 3 5 5 5 8 and k = 2 the range becomes [1, 4), three lines from keypoint 5. Only
  // adjacent equal indices are found, so this relies on matches being grouped by first keypoint.
  if (style == 0 && randomRun) {
    const int k = platform::Rand15() % count;
    begin = end = k;
    while (begin > 0 && first[begin - 1] == first[k]) --begin;
    while (end < count && first[end] == first[k]) ++end;
  }
  glLineWidth(2);
  glBegin(GL_LINES);
  if (style) {
    glColor3f(0, 1, 0);
  } else {
    glColor3f(0.1f, 0.9f, 0.1f);
  }
  for (int i = begin; i < end; ++i) {
    const float* p = Keypoint(*pair.image1, first[i]);
    const float* q = Keypoint(*pair.image2, second[i]);
    if (!p || !q) continue;
    if (style) {
      TransferLines(pair, l, p, q);
    } else {
      glVertex2f(p[0], p[1]);
      SecondVertex(l, q[0], q[1]);
    }
  }
  glEnd();
  glDepthFunc(depthFunc);
  glLineWidth(1);
}

// Style 1 draws transfer lines, style 2 epipolar lines, and other values a plain line between the
// two keypoints. A second pass adds crosses, at the reprojected 3-D points when a pose is known
// and at the keypoints otherwise.
void DrawInlierMatches(ImagePair& pair, int style, bool randomOne, bool scaleSecond, bool sideBySide) {
  if (!pair.image1 || !pair.image2) return;
  const PairLayout l = LayoutOf(pair, scaleSecond, sideBySide);
  glPushMatrix();
  // Only the images are shifted along z; the matrix is popped before the lines, which therefore
  // stay in the plane z = 0.
  glTranslatef(0, 0, 1);
  DrawBothImages(pair, l);
  glPopMatrix();
  const int count = pair.HeldInliers();
  if (count <= 0) return;
  GLint depthFunc = GL_LESS;
  glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
  glDepthFunc(GL_LEQUAL);
  int begin = 0, end = count;
  if (style == 0 && randomOne) {
    begin = platform::Rand15() % count;
    end = begin + 1;
  }
  const PairGeometry& g = pair.geometry;
  // Epipolar lines depend on F alone, so style 2 never asks for the triangulated points and its
  // crosses stay on the measured keypoints.
  const bool posed = g.poseInliers > 0 && style != 2;
  const DoubleMatrix* points = posed ? &pair.GetTriangulatedInliers() : nullptr;
  const BasicImage& i1 = *pair.image1;
  const BasicImage& i2 = *pair.image2;
  const float w1 = static_cast<float>(Photo(i1).width), h1 = static_cast<float>(Photo(i1).height);
  const float w2 = static_cast<float>(Photo(i2).width), h2 = static_cast<float>(Photo(i2).height);
  glLineWidth(2);
  glColor3f(0, 1, 0);
  glBegin(GL_LINES);
  for (int i = begin; i < end; ++i) {
    // Indices at or beyond the loaded keypoints are skipped.
    const float* p = Keypoint(i1, pair.inliers.rows[0][i]);
    const float* q = Keypoint(i2, pair.inliers.rows[1][i]);
    if (!p || !q) continue;
    if (style == 1) {
      TransferLines(pair, l, p, q);
    } else if (style == 2) {
      float line1[3], line2[3], ends[4];
      // F is stored row by row, so F^T q steps through column r (r, 3 + r, 6 + r) and F p through
      // row r. Each result (a, b, c) is the line ax + by + c = 0 in pixels of the image it is
      // drawn in, and is skipped when clipping finds no part of it inside that image.
      for (int r = 0; r < 3; ++r) {
        line1[r] = g.F[r] * q[0] + g.F[3 + r] * q[1] + g.F[6 + r];             // F^T q
        line2[r] = g.F[3 * r] * p[0] + g.F[3 * r + 1] * p[1] + g.F[3 * r + 2];  // F p
      }
      if (ClipLineToRect(line1, w1, h1, ends)) {
        glVertex2f(ends[0], ends[1]);
        glVertex2f(ends[2], ends[3]);
      }
      if (ClipLineToRect(line2, w2, h2, ends)) {
        SecondVertex(l, ends[0], ends[1]);
        SecondVertex(l, ends[2], ends[3]);
      }
    } else {
      glVertex2f(p[0], p[1]);
      SecondVertex(l, q[0], q[1]);
    }
  }
  glEnd();
  // The crosses need their own glBegin block because glLineWidth is not allowed between glBegin
  // and glEnd. Plain lines for all the inliers get no crosses.
  if (randomOne || style != 0) {
    glLineWidth(1);
    glBegin(GL_LINES);
    for (int i = begin; i < end; ++i) {
      const float* p = Keypoint(i1, pair.inliers.rows[0][i]);
      const float* q = Keypoint(i2, pair.inliers.rows[1][i]);
      if (!p || !q) continue;
      float px = p[0], py = p[1], qx = q[0], qy = q[1];
      // Row i of the points belongs to inlier i. Without such a row, or with a depth of exactly
      // zero, the cross stays at the measured keypoint.
      if (points && i < points->height && points->width >= 3) {
        const double* X = points->rows[i];
        if (X[2] != 0) {
          // Pinhole projection about the centre of the pixel grid. With a width of 641, a focal
          // length of 500 and X = (0.2, 0, 2), x is 500 * 0.2 / 2 + 320 = 370.
          px = static_cast<float>(g.focal1 * X[0] / X[2] + (w1 - 1) / 2);
          py = static_cast<float>(g.focal1 * X[1] / X[2] + (h1 - 1) / 2);
        }
        double Y[3];
        // The points are in the first camera's frame; R X + t takes them into the second's before
        // projecting there.
        for (int r = 0; r < 3; ++r) Y[r] = g.R[3 * r] * X[0] + g.R[3 * r + 1] * X[1] + g.R[3 * r + 2] * X[2] + g.t[r];
        if (Y[2] != 0) {
          qx = static_cast<float>(g.focal2 * Y[0] / Y[2] + (w2 - 1) / 2);
          qy = static_cast<float>(g.focal2 * Y[1] / Y[2] + (h2 - 1) / 2);
        }
      }
      glColor3f(1, 0, 0);
      Cross(px, py, 8);
      glColor3f(0, 0, 1);
      SecondVertex(l, qx - 8, qy);
      SecondVertex(l, qx + 8, qy);
      SecondVertex(l, qx, qy - 8);
      SecondVertex(l, qx, qy + 8);
    }
    glEnd();
  }
  glDepthFunc(depthFunc);
  glLineWidth(1);
}

// The first camera sits at the origin and the second at its pose relative to it, with the baseline
// and the points enlarged by scale. Camera size and point size come from the view when it supplies
// them, else 0.04 and 1. Both cameras are drawn even without a pose; the points need one.
void DrawTwoViewModel(ImagePair& pair, float scale, int cameraFlags, bool randomRay, const GLContext* view) {
  if (!pair.image1 || !pair.image2) return;
  const double c = view && view->camera_size ? *view->camera_size : 0.04;
  const double s = view && view->point_size ? *view->point_size : 1.0;
  const PairGeometry& g = pair.geometry;
  const double f1 = pair.image1->focalLength, f2 = pair.image2->focalLength;
  glColor3f(0.8f, 0, 0);
  glPushMatrix();
  // The camera is stretched along its axis by the ratio of the pair's focal length to the image's
  // own. With c = 0.04 and focal lengths of 1200 and 1000 the z factor is 0.048. An unknown (zero)
  // image focal length keeps the plain size.
  glScaled(c, c, f1 != 0 ? c * g.focal1 / f1 : c);
  DrawInCamera(*pair.image1, cameraFlags & 1, 1, false);
  glPopMatrix();
  glColor3f(0, 0.8f, 0);
  glPushMatrix();
  // Inverse of the pose X' = R X + t, so the second camera can be drawn in the first one's frame:
  // the rotation is R^T and the centre -R^T t, multiplied by scale. With R the identity, t = (-1,
  // 0, 0) and scale 2, the camera stands at (2, 0, 0).
  double m[16] = {};
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) m[4 * k + r] = g.R[3 * r + k];  // R^T, column-major
    double centre = 0;
    for (int k = 0; k < 3; ++k) centre += g.R[3 * k + r] * g.t[k];
    m[12 + r] = -scale * centre;
  }
  m[15] = 1;
  glMultMatrixd(m);
  glScaled(c, c, f2 != 0 ? c * g.focal2 / f2 : c);
  DrawInCamera(*pair.image2, cameraFlags & 1, -1, false);
  glPopMatrix();
  if (g.poseInliers <= 0) return;
  const DoubleMatrix& points = pair.GetTriangulatedInliers();
  const int n = std::min(points.height, pair.inliers.height == 2 ? pair.inliers.width : 0);
  if (n <= 0 || points.width < 3) return;
  const BasicImage& i1 = *pair.image1;
  const int width = i1.locations ? i1.locations->width : 0;
  glPushMatrix();
  glScalef(scale, scale, scale);
  glPointSize(static_cast<float>(3 * s));
  glBegin(GL_POINTS);
  for (int i = 0; i < n; ++i) {
    const float* p = Keypoint(i1, pair.inliers.rows[0][i]);
    // A point whose keypoint is not loaded keeps the colour last set.
    if (p) ColourOfKeypoint(p, width);
    glVertex3dv(points.rows[i]);
  }
  glEnd();
  glPointSize(1);
  if (randomRay) {
    const int k = platform::Rand15() % n;
    const float* p = Keypoint(i1, pair.inliers.rows[0][k]);
    if (p) ColourOfKeypoint(p, width);
    glBegin(GL_LINE_STRIP);
    glVertex3d(0, 0, 0);
    glVertex3dv(points.rows[k]);
    // m already contains scale and the current matrix applies it again, so it is divided out here.
    // The strip runs from the first centre through the point to the second centre.
    glVertex3d(m[12] / scale, m[13] / scale, m[14] / scale);
    glEnd();
  }
  glPopMatrix();
}

void DrawPairMatches(SfmWorkspace& workspace) {
  const ViewOptions& o = workspace.viewOptions;
  ImagePair* pair = workspace.GetCurrentPair();
  if (!pair) return;
  DrawPutativeMatches(*pair, o.twoViewTrackMode, o.showRandomMatches != 0, o.twoViewAlignment != 0,
                      o.horizontalLayout != 0);
  if (pair->image1) pair->image1->shown = 1;
  if (pair->image2) pair->image2->shown = 1;
}

void DrawPairInliers(SfmWorkspace& workspace) {
  const ViewOptions& o = workspace.viewOptions;
  ImagePair* pair = workspace.GetCurrentPair();
  if (!pair) return;
  DrawInlierMatches(*pair, o.twoViewTrackMode, o.showRandomMatches != 0, o.twoViewAlignment != 0,
                    o.horizontalLayout != 0);
  if (pair->image1) pair->image1->shown = 1;
  if (pair->image2) pair->image2->shown = 1;
}

void DrawPairModel(SfmWorkspace& workspace, const GLContext* view) {
  const IndexPair& c = workspace.currentPair;
  // The matrix is asked with the smaller index first, so the order in which the two images were
  // selected does not matter here.
  ImagePair* pair = workspace.pairMatrix.Get(std::min(c.first, c.second), std::max(c.first, c.second));
  if (pair && pair->geometry.poseInliers > 0) {
    DrawTwoViewModel(*pair, 1.0f, workspace.viewOptions.texturedCameras, workspace.viewOptions.showRandomMatches != 0,
                     view);
  }
}

// A pair with T to 3T - 1 fundamental inliers and fewer than T homography inliers is judged by nh
// - 5 instead of its count. With T = 15, fInliers = 20, hInliers = 10 and nh = 18 the score is 13,
// so DrawMatchMatrix leaves the cell empty; from 45 inliers on the count stands.
int MatchCellScore(const PairGeometry& g, int T) {
  const int N = g.fInliers;
  if (N >= T && N < 3 * T && g.hInliers < T) return g.nh - 5;
  return N;
}

// Logarithmic position of N between T (0) and the smaller of M and 512 (1). With T = 16 and M =
// 1000, N = 128 gives (7 - 4) / (9 - 4) = 0.6 in base-2 logarithms. Nothing clamps the lower end,
// so N is expected to be at least T.
double MatchCellLevel(int N, int M, int T) {
  // Computed before T is tested; a T of zero or less gives infinity or NaN here, but the result is
  // then discarded. Writing !(span > 0) also catches NaN.
  const double span = std::log(static_cast<double>(std::min(M, 512))) - std::log(static_cast<double>(T));
  if (T <= 0 || !(span > 0)) return 1;
  return std::min(1.0, (std::log(static_cast<double>(N)) - std::log(static_cast<double>(T))) / span);
}

void DrawMatchMatrix(SfmWorkspace& workspace, int variant, int windowWidth, int windowHeight) {
  const int M = workspace.MaxPairInliers();
  const int T = workspace.params.pairInlierMin;
  const int count = std::min(workspace.ImageCount(), workspace.pairMatrix.size());
  auto pairOf = [&](int a, int b) { return workspace.pairMatrix.Get(std::min(a, b), std::max(a, b)); };
  // Maps an image index to its row in the matrix, or -1 for an image with no verified pair, so
  // such images take no space. Rows and columns share this numbering.
  std::vector<int> row(workspace.ImageCount(), -1);
  int n = 0;
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < count; ++j) {
      const ImagePair* pair = j != i ? pairOf(i, j) : nullptr;
      if (pair && pair->geometry.fInliers > 0) {
        row[i] = n++;
        break;
      }
    }
  }
  glPushMatrix();
  glTranslatef(0, 0, -10);
  // The cell size is the largest power of two up to 512 that lets n + 1 cells fit the shorter
  // window side. For a 800 x 600 window and n = 9 the quotient is 60 and e ends at 32. A quotient
  // of 0 leaves 512 rather than halving e away to nothing.
  double e = 512;
  const int quotient = std::min(windowWidth, windowHeight) / (n + 1);
  while (quotient > 0 && quotient < e) e /= 2;
  glScaled(e, e, 1);
  // Half a unit of the scaled view expressed in cells, hence worked out after glScaled. Quads and
  // frame grow by it on each side, so that tiny cells keep some visible extent.
  const float g = 0.5f / GetModelViewScale();
  glTranslatef(-(n + 1) / 2.0f, -(n + 1) / 2.0f, 0);
  glDisable(GL_TEXTURE_2D);
  // Depth and colour depend on the count alone: worked out once per count
  // rather than per cell.
  struct Shade {
    float rgb[3], z;
    bool done = false;
  };
  std::vector<Shade> shades(static_cast<size_t>(std::max(M, 0)) + 1);
  // The reference points into a vector that a later call may resize, so it must be used before the
  // next call. Counts passed in must not be negative.
  auto shadeOf = [&](int N) -> const Shade& {
    if (static_cast<size_t>(N) >= shades.size()) shades.resize(static_cast<size_t>(N) + 1);
    Shade& shade = shades[N];
    if (!shade.done) {
      const double o = MatchCellLevel(N, M, T);
      // Variant 0 runs from 0.5 up to 1 and variant 1 from 0.5 down to 0, so a level of 0.6 gives
      // 0.8 or 0.2. Other variants are linear in N / M and stop at 0.5.
      const float value = variant == 0   ? static_cast<float>(0.5 + o / 2)
                          : variant == 1 ? static_cast<float>(0.5 - o / 2)
                                         : std::min(static_cast<float>(N) / std::max(M, 1), 0.5f);
      JetColour(value, shade.rgb);
      shade.z = static_cast<float>(-o);
      shade.done = true;
    }
    return shade;
  };
  glBegin(GL_QUADS);
  // Each pair is visited as (j, k) and as (k, j), and pairOf finds the same record for both, so
  // the matrix comes out symmetric.
  for (int j = 0; j < count; ++j) {
    if (row[j] < 0) continue;
    for (int k = 0; k < count; ++k) {
      if (k == j || row[k] < 0) continue;
      const ImagePair* pair = pairOf(j, k);
      if (!pair || pair->geometry.fInliers <= 0) continue;
      const int N = pair->geometry.fInliers;
      if (MatchCellScore(pair->geometry, T) < T) continue;
      const Shade& shade = shadeOf(N);
      glColor3fv(shade.rgb);
      const float x0 = row[j] - g, y0 = row[k] - g, x1 = row[j] + 1 + g, y1 = row[k] + 1 + g, z = shade.z;
      glVertex3f(x0, y0, z);
      glVertex3f(x0, y1, z);
      glVertex3f(x1, y1, z);
      glVertex3f(x1, y0, z);
    }
  }
  glEnd();
  for (int i = 0; i < count; ++i) {
    if (row[i] < 0) continue;
    // Each thumbnail is drawn twice, at (row, n) and at (n, row), to label both axes. This is the
    // extra cell in the n + 1 used for size and centring; the corner (n, n) stays empty.
    for (int copy = 0; copy < 2; ++copy) {
      glPushMatrix();
      glTranslatef(copy == 0 ? static_cast<float>(row[i]) : static_cast<float>(n),
                   copy == 0 ? static_cast<float>(n) : static_cast<float>(row[i]), 0);
      DrawThumbnailCropped(*workspace.images[i]);
      glPopMatrix();
    }
  }
  glColor3f(0.5f, 0.5f, 0.5f);
  glBegin(GL_LINE_LOOP);
  glVertex2f(-g, -g);
  glVertex2f(-g, n + 1 + g);
  glVertex2f(n + 1 + g, n + 1 + g);
  glVertex2f(n + 1 + g, -g);
  glEnd();
  glPopMatrix();
}

// Plots offsets in metres from the mean position, with altitude as z. A latitude or longitude of
// exactly zero means no position, and both loops apply the same test so the mean covers exactly
// the points drawn. An offset of 0.001 degrees becomes about 111 metres.
void DrawGpsPositions(SfmWorkspace& workspace) {
  double sumLat = 0, sumLon = 0;
  int n = 0;
  for (const BasicImage* image : workspace.images) {
    const float lat = static_cast<float>(image->latitude), lon = static_cast<float>(image->longitude);
    if (lat != 0 && lon != 0) {
      sumLat += lat;
      sumLon += lon;
      ++n;
    }
  }
  if (n == 0) return;
  const double meanLat = sumLat / n, meanLon = sumLon / n;
  const double kMetresPerDegree = 111194.92664455873;
  const double sx = meanLon < 0 ? -1 : 1, sy = meanLat < 0 ? -1 : 1;
  glPointSize(3);
  glBegin(GL_POINTS);
  for (const BasicImage* image : workspace.images) {
    const float lat = static_cast<float>(image->latitude), lon = static_cast<float>(image->longitude);
    if (lat == 0 || lon == 0) continue;
    glVertex3d((lon - meanLon) * kMetresPerDegree * sx, (lat - meanLat) * kMetresPerDegree * sy, image->altitude);
  }
  glEnd();
  glPointSize(1);
}

// Type 2 sweeps the second image's focal scale and other types but 3 the first's, from 0.25 to
// 2.25 in 21 steps; type 3 moves both together from 0.05 to 2.05 in 41. The pair pointer is kept
// throughout the sweep, so the pair must outlive the call.
void AnimateFocalScales(SfmWorkspace& workspace, GlPaintWin* window, int type, int stepMilliseconds) {
  ImagePair* pair;
  PairGeometry geometry;
  IntMatrix inliers;
  DoubleMatrix points;
  {
    ScopedGLMutex lock(window);
    pair = workspace.GetCurrentPair();
    if (!pair || !pair->image1 || !pair->image2) return;
    geometry = pair->geometry;
    // A failed copy returns before the pair has been touched, since the sweep could not be undone
    // without it.
    if (!inliers.CopyFrom(pair->inliers) || !points.CopyFrom(pair->points)) {
      LogPrintf("ERROR: no memory to keep the pair's geometry\r\n");
      return;
    }
    // An unverified pair would save its first sweep step to the match
    // file; marked failed meanwhile it saves nothing.
    if (pair->geometry.fInliers == 0) pair->geometry.fInliers = -1;
  }
  const int steps = type == 3 ? 40 : 20;
  // The lock from the block above is released by now, so it is not held through the pauses and the
  // window can draw between steps.
  for (int i = 0; i <= steps; ++i) {
    if (type == 2) {
      pair->VerifyWithFocalScales(1.0f, 0.25f + 0.1f * i);
    } else if (type == 3) {
      pair->VerifyWithFocalScales(0.05f + 0.05f * i, 0.05f + 0.05f * i);
    } else {
      pair->VerifyWithFocalScales(0.25f + 0.1f * i, 1.0f);
    }
    if (window) window->SignalRedraw();
    if (stepMilliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stepMilliseconds));
  }
  {
    // Geometry, inliers and points describe one result and go back under a single lock, so nothing
    // else holding it sees them mixed.
    ScopedGLMutex lock(window);
    pair->geometry = geometry;
    pair->inliers = std::move(inliers);
    pair->points = std::move(points);
  }
  if (window) window->SignalRedraw();
}

}  // namespace marovane
