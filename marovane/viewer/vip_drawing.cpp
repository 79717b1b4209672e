// Depth-carrying images, their VIPs and the VIP models in the main view.
#include "marovane/viewer/vip_drawing.h"

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "marovane/features/base/view_settings.h"
#include "marovane/viewer/feature_drawing.h"
#include "marovane/viewer/image_drawing.h"
#include "marovane/viewer/research_drawing.h"
#include "marovane/vip/vip_model.h"

namespace marovane {

namespace {

// Draws a model's photos in the 3D view with fixed-function OpenGL: cameras, textured surfaces,
// planes and oriented square patches, and also the flat photo with its depth map beside it.
// DrawVIPModelImages applies the model's scale and runs DrawImage3DModel on its images before
// drawing the VIPs on top. DrawImage3DModel uploads the photo texture first, because the mesh is
// then compiled into a display list that records the texture binding. Texture and list names live
// in the image, where zero means not built yet. All of it needs the image's GL context to be
// current.
void SleepFor(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

const PhotoINFO& Photo(const BasicImage& image) { return image; }

// UploadTexture is reached through this test in PatchTextureOf, so a bitmap that is empty or has a
// depth other than 8 or 24 bits keeps whatever texture the image already has.
bool HasPixels(const BasicImage& image) {
  const BitmapRGBI& b = image;
  return b.pixels && b.width > 0 && b.height > 0 && (b.bits == 8 || b.bits == 24);
}

bool ContextCurrent(const BasicImage& image) {
  return image.glContext && image.glContext->window() && image.glContext->window()->IsCurrent();
}

// GL names belong to a context, so deleting them while another one is current could destroy
// unrelated objects with the same numbers. The fields are zeroed in either case, which makes the
// next draw build the list and depth texture again.
void ReleaseImage3DObjects(Image3D* image) {
  if (ContextCurrent(*image)) {
    if (image->displayList) glDeleteLists(image->displayList, 1);
    if (image->depthTexture) glDeleteTextures(1, &image->depthTexture);
  }
  image->displayList = 0;
  image->depthTexture = 0;
}

void ImageColour(const BasicImage& image) {
  const uint8_t* c = Photo(image).displayColour;
  glColor3ub(c[0], c[1], c[2]);
}

// The frustum scale of an image's camera: 5c, with the depth by focal ratio.
void CameraScale(const Image3D& image, double c, double* scale) {
  // A missing focal length becomes 1 to avoid dividing by zero. With c = 0.04, camera focal 1000
  // and photo focal 2000, the scale is 0.2, 0.2, 0.1.
  const double photoFocal = Photo(image).focalLength > 0 ? Photo(image).focalLength : 1;
  scale[0] = scale[1] = 5 * c;
  scale[2] = 5 * c * image.camera.focal / photoFocal;
}

void DrawOneVIP(const VIPRecord& vip, bool highlighted) {
  const float f = FeatureScaleFactor.load();
  double m[16];
  GetVIPFrameMatrix(vip, m);
  glPushMatrix();
  glMultMatrixd(m);
  // The shift comes before the scaling, so it does not depend on the feature scale factor. A size
  // of 0.5 moves the box by -0.1 along the VIP's normal.
  if (highlighted) glTranslatef(0, 0, -0.2f * vip.size);
  glScalef(f * vip.size, f * vip.size, 1);
  DrawUnitBox();
  glPopMatrix();
}

// Goes from plane to group to image, with a range check at both steps. A negative plane or group
// means there is no group image, and DrawVIPPatch then falls back to an outline.
BasicImage* GroupImageOf(Image3D& image, const VIPRecord& vip) {
  if (vip.plane < 0 || vip.plane >= static_cast<int>(image.planeGroup.size())) return nullptr;
  const int g = image.planeGroup[vip.plane];
  if (g < 0 || g >= static_cast<int>(image.groupImages.size())) return nullptr;
  return image.groupImages[g];
}

}  // namespace

LequalDepth::LequalDepth() {
  // Starts from GL's default depth function, so the destructor has a valid value to restore even
  // if the query writes nothing.
  GLint saved = GL_LESS;
  glGetIntegerv(GL_DEPTH_FUNC, &saved);
  saved_ = saved;
  // Squares lying in a surface have the same depth as that surface, and GL_LESS would reject them.
  // GL_LEQUAL lets the later drawing win.
  glDepthFunc(GL_LEQUAL);
}

LequalDepth::~LequalDepth() { glDepthFunc(static_cast<GLenum>(saved_)); }

void BindDecalTexture(unsigned texture) {
  if (texture) {
    glEnable(GL_TEXTURE_2D);
    // In decal mode an RGB texture replaces the current colour, so a colour set earlier for
    // outlines does not tint the picture.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    glBindTexture(GL_TEXTURE_2D, texture);
  } else {
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
  }
}

void (*AnimationSleepMs)(int ms) = &SleepFor;

void InstallVIPDrawingHooks() { ReleaseImage3DHook = &ReleaseImage3DObjects; }

// OpenGL reads the matrix by columns: elements 0 to 2 hold the axis and 12 to 14 the position. The
// fourth element is 0 for the three directions and 1 for the position, so translation affects
// points but not directions.
void GetVIPFrameMatrix(const VIPRecord& vip, double* m) {
  const float* columns[4] = {vip.axis, vip.secondAxis, vip.normal, vip.position};
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 3; ++r) m[4 * c + r] = columns[c][r];
    m[4 * c + 3] = c == 3;
  }
}

// The origin is a separate argument, so the plane's orientation can be placed at a point other
// than plane.origin.
void GetPlaneFrameMatrix(const Plane3D& plane, const float* origin, double* m) {
  const double* columns[3] = {plane.u, plane.v, plane.normal};
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) m[4 * c + r] = columns[c][r];
    m[4 * c + 3] = 0;
  }
  for (int r = 0; r < 3; ++r) m[12 + r] = origin[r];
  m[15] = 1;
}

double ViewCameraSize(const GLContext* context) {
  return context && context->camera_size ? *context->camera_size : 0.04;
}

// Changed pixels are uploaded again if they are still in memory; otherwise the existing texture
// stays in use. A nonzero result guarantees nonzero texture dimensions, which callers rely on when
// they divide by them.
unsigned PatchTextureOf(BasicImage* image) {
  if (!image) return 0;
  const BitmapRGBI& bitmap = *image;
  if ((!image->fullTexture || bitmap.pixelsChanged) && HasPixels(*image)) UploadTexture(*image);
  return image->textureWidth && image->textureHeight ? image->fullTexture : 0;
}

void DrawImage3DCamera(Image3D& image, int highlight) {
  double scale[3];
  CameraScale(image, ViewCameraSize(image.glContext), scale);
  // Keeps the scale last used for drawing in the image itself, so it follows changes of the
  // window's camera size.
  std::copy(scale, scale + 3, image.model_scale);
  glPushMatrix();
  glMultMatrixd(image.camera.poseMatrix);
  glScaled(scale[0], scale[1], scale[2]);
  glLineWidth(2);
  // Any nonzero planeGuided highlights the camera, including the -1 that DrawImage3DModel treats
  // as camera only.
  DrawInCamera(image, highlight || image.planeGuided, image.planeGuided, false);
  glLineWidth(1);
  glPopMatrix();
}

void DrawImage3DMesh(Image3D& image) {
  const unsigned texture = image.textureWidth && image.textureHeight ? image.fullTexture : 0;
  BindDecalTexture(texture);
  // Without a texture the divisors become 1, so the coordinates stay finite though they are not
  // used.
  const float Tw = texture ? image.textureWidth : 1, Th = texture ? image.textureHeight : 1;
  const float W = static_cast<float>(Photo(image).width), H = static_cast<float>(Photo(image).height);
  const float b = image.texBorder;
  const size_t vertices = image.meshVertices.size();
  glBegin(GL_TRIANGLES);
  // Testing i + 2 ignores an incomplete triangle at the end of the index list.
  for (size_t i = 0; i + 2 < image.meshIndices.size(); i += 3) {
    bool usable = true;
    // One index out of range drops the whole triangle, since emitting fewer than three vertices
    // would shift the grouping of all later triangles in this glBegin block.
    for (int k = 0; k < 3; ++k) usable = usable && image.meshIndices[i + k] >= 0 && image.meshIndices[i + k] < static_cast<int32_t>(vertices);
    if (!usable) continue;
    for (int k = 0; k < 3; ++k) {
      const int v = image.meshIndices[i + k];
      if (v < static_cast<int>(image.meshTexCoords.size())) {
        const auto& t = image.meshTexCoords[v];
        // Mesh coordinates 0 to 1 span the photo without its border, then are divided by the
        // padded texture size. With W = 1000, b = 16 and Tw = 1024, t = 0.5 gives pixel 500 and
        // coordinate 0.488.
        glTexCoord2f((b + (W - 2 * b) * t[0]) / Tw, (b + (H - 2 * b) * t[1]) / Th);
      }
      glVertex3fv(image.meshVertices[v].data());
    }
  }
  glEnd();
  const FloatMatrix& depth = image.depthGrid;
  const bool withPlanes = !image.planes.empty();
  // Points stand in for a missing mesh, or add to it when the image has planes. The point grid
  // packs x, y and z side by side, hence three columns for each depth column.
  if (depth.height > 0 && (withPlanes || image.meshIndices.empty()) && image.pointGrid.height == depth.height &&
      image.pointGrid.width >= 3 * depth.width) {
    const bool masked = withPlanes && image.maskGrid.height == depth.height && image.maskGrid.width == depth.width;
    glPointSize(2);
    glBegin(GL_POINTS);
    for (int i = 0; i < depth.height; ++i) {
      for (int j = 0; j < depth.width; ++j) {
        // A depth of 0 means no point. With planes, just the cells whose mask is 1 are drawn, and
        // a mask of the wrong size suppresses all points.
        if (depth[i][j] == 0 || (withPlanes && (!masked || image.maskGrid[i][j] != 1))) continue;
        glTexCoord2f((b + j * image.gridStep) / Tw, (b + i * image.gridStep) / Th);
        glVertex3fv(&image.pointGrid[i][3 * j]);
      }
    }
    glEnd();
    glPointSize(1);
  }
  BindDecalTexture(0);
}

// Compiling with execute also draws the mesh in the current frame. The list fixes the texture
// name, texture size and vertices as they are now; later changes show once geometryChanged is set
// or the list is released.
void BuildImage3DDisplayList(Image3D& image) {
  if (!image.displayList) image.displayList = glGenLists(1);
  glNewList(image.displayList, GL_COMPILE_AND_EXECUTE);
  DrawImage3DMesh(image);
  glEndList();
}

void DrawPlaneOutline(const Plane3D& plane) {
  double m[16];
  const float origin[3] = {static_cast<float>(plane.origin[0]), static_cast<float>(plane.origin[1]),
                           static_cast<float>(plane.origin[2])};
  GetPlaneFrameMatrix(plane, origin, m);
  glPushMatrix();
  glMultMatrixd(m);
  glLineWidth(2);
  glColor3fv(plane.colour);
  glBegin(GL_LINE_LOOP);
  glVertex2d(plane.minU, plane.minV);
  glVertex2d(plane.maxU, plane.minV);
  glVertex2d(plane.maxU, plane.maxV);
  glVertex2d(plane.minU, plane.maxV);
  glEnd();
  // The extra line from the plane's origin to maxU shows the direction of u, which the rectangle
  // alone would not reveal.
  glBegin(GL_LINES);
  glVertex2d(0, 0);
  glVertex2d(plane.maxU, 0);
  glEnd();
  glLineWidth(1);
  glPopMatrix();
}

void DrawVirtualCamera(const Plane3D& plane, double size) {
  const double w = plane.maxU - plane.minU;
  // Written as a negated test so that a NaN width is rejected along with zero and negative ones,
  // before the division.
  if (!(w > 0)) return;
  const double q = (plane.maxV - plane.minV) / w;
  double apex[3], corners[4][3];
  const double xy[4][2] = {{-size / 2, -size * q / 2}, {size / 2, -size * q / 2}, {size / 2, size * q / 2},
                           {-size / 2, size * q / 2}};
  // The apex lies one plane width behind the origin, and the small frame lies size in front of the
  // apex, so its rays open at the angle that spans the plane's width. For a 2 by 1 plane and size
  // 0.04, the apex is at -2 and a 0.04 by 0.02 frame at -1.96 along the normal.
  for (int k = 0; k < 3; ++k) apex[k] = plane.origin[k] - w * plane.normal[k];
  for (int c = 0; c < 4; ++c) {
    for (int k = 0; k < 3; ++k) {
      corners[c][k] = plane.origin[k] + xy[c][0] * plane.u[k] + xy[c][1] * plane.v[k] + (size - w) * plane.normal[k];
    }
  }
  glBegin(GL_LINES);
  for (const auto& corner : corners) {
    glVertex3dv(apex);
    glVertex3dv(corner);
  }
  glEnd();
  glBegin(GL_LINE_LOOP);
  for (const auto& corner : corners) glVertex3dv(corner);
  glEnd();
}

void DrawImage3DPlanes(Image3D& image) {
  const double c = ViewCameraSize(image.glContext);
  for (size_t k = 0; k < image.planes.size(); ++k) {
    // A negative group hides the plane, while a plane beyond the end of planeGroup is still drawn.
    if (k < image.planeGroup.size() && image.planeGroup[k] < 0) continue;
    DrawPlaneOutline(image.planes[k]);
    glColor3f(1, 0, 0);
    glLineWidth(2);
    DrawVirtualCamera(image.planes[k], c);
    glLineWidth(1);
  }
  glEnable(GL_LINE_STIPPLE);
  // The pattern gives dashes of eight pixels on and eight off, telling group frames apart from
  // single planes.
  glLineStipple(1, 0x00FF);
  for (const Plane3D& frame : image.groupFrames) DrawPlaneOutline(frame);
  glDisable(GL_LINE_STIPPLE);
}

void DrawImage3DModel(Image3D& image, int planeMode, int highlight) {
  // This state shows just the camera: nothing is loaded or uploaded, and no mesh or planes are
  // drawn.
  if (image.planeGuided == -1) {
    DrawImage3DCamera(image, 0);
    return;
  }
  if (image.modelLoaded && image.IsPhotoLoaded()) {
    const BitmapRGBI& bitmap = image;
    if (!image.fullTexture || bitmap.pixelsChanged) {
      // Pixels must be in memory before UploadTexture reads them. They may be freed afterwards
      // because the texture then serves the drawing.
      image.LoadPixels();
      UploadTexture(image);
      // Pixels supplied by the owner stay: a new context uploads them again.
      if (!image.vips.empty() && !image.keepPixels) image.FreePixels();
    }
    if (image.texturesEnabled) {
      if (!image.displayList || image.geometryChanged) {
        // Cleared before the rebuild, so following frames replay the list until the geometry
        // changes again.
        image.geometryChanged = 0;
        BuildImage3DDisplayList(image);
      } else {
        glCallList(image.displayList);
      }
    }
  }
  DrawImage3DCamera(image, highlight);
  // Mode 1 shows planes for each image that gets this far, mode 0 just for plane-guided ones, and
  // other values for none.
  if (planeMode == 1 || (planeMode == 0 && image.planeGuided)) DrawImage3DPlanes(image);
}

// Index -1 draws all VIPs in the image's colour, and a valid index draws that one alone in red
// with thicker lines. An index past the end draws nothing.
void DrawImage3DVIPs(Image3D& image, int index) {
  const int count = static_cast<int>(image.vips.size());
  if (count == 0 || index >= count) return;
  LequalDepth depth;
  if (index == -1) {
    ImageColour(image);
  } else {
    glColor3f(1, 0.1f, 0.1f);
  }
  if (index >= 0) {
    glLineWidth(2);
    DrawOneVIP(image.vips[index], true);
    glLineWidth(1);
    return;
  }
  for (const VIPRecord& vip : image.vips) DrawOneVIP(vip, false);
}

// The count applies to matching VIPs in list order, so raising it step by step reveals the plane's
// VIPs one after another. Zero or less draws none.
void DrawPlaneVIPs(Image3D& image, int plane, int count) {
  LequalDepth depth;
  int drawn = 0;
  for (const VIPRecord& vip : image.vips) {
    if (drawn >= count) break;
    if (vip.plane != plane) continue;
    DrawOneVIP(vip, false);
    ++drawn;
  }
}

void DrawVIPPatch(Image3D& image, const VIPRecord& vip) {
  const float f = FeatureScaleFactor.load();
  const double c = ViewCameraSize(image.glContext);
  BasicImage* group = GroupImageOf(image, vip);
  // Fetched before any glBegin, because the call may upload a texture and GL forbids that inside a
  // primitive.
  const unsigned groupTexture = PatchTextureOf(group);
  const float x = vip.keypoint[0], y = vip.keypoint[1], sigma = vip.keypoint[3], theta = vip.keypoint[4];
  const float d = f * vip.size, r = f * sigma;
  const float corner[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
  float tex[4][2] = {};
  if (groupTexture) {
    const float co = std::cos(theta), so = std::sin(theta);
    for (int i = 0; i < 4; ++i) {
      const float p = corner[i][0], q = corner[i][1];
      // Rotates the square by theta, scales it by r and centres it on the keypoint. With x = 100,
      // y = 50, sigma = 4, f = 2 and theta = 0, corner (-1, -1) samples pixel (92, 42), or (0.359,
      // 0.164) in a 256 by 256 texture.
      tex[i][0] = (x + r * (p * co - q * so)) / group->textureWidth;
      tex[i][1] = (y + r * (p * so + q * co)) / group->textureHeight;
    }
  }
  auto quad = [&](float half) {
    BindDecalTexture(groupTexture);
    glBegin(GL_QUADS);
    for (int i = 0; i < 4; ++i) {
      glTexCoord2fv(tex[i]);
      glVertex2f(half * corner[i][0], half * corner[i][1]);
    }
    glEnd();
    BindDecalTexture(0);
  };
  double m[16];
  GetVIPFrameMatrix(vip, m);
  glPushMatrix();
  glMultMatrixd(m);
  glScalef(d, d, d);
  ImageColour(image);
  if (groupTexture) {
    quad(1);
  } else {
    glBegin(GL_LINE_LOOP);
    // Without a texture the outline has twice the patch's half-width, and a line from its centre
    // marks the VIP's first axis.
    for (const auto& k : corner) glVertex3f(2 * k[0], 2 * k[1], 0);
    glEnd();
    glBegin(GL_LINES);
    glVertex3f(0, 0, 0);
    glVertex3f(2, 0, 0);
    glEnd();
  }
  // The patch's own small camera looking at it.
  glScaled(1, 1, d > 0 ? c * image.camera.focal / d / 1000 : 1);
  // The z scale cancels d, so one unit of depth here is c * focal / 1000, or 0.08 for c = 0.04 and
  // focal 2000. The small image plane sits one unit behind the patch, its apex two units behind,
  // and the last line runs from the apex to the patch centre.
  glTranslatef(0, 0, -1);
  if (groupTexture) quad(0.5f);
  glColor3f(1, 0, 0);
  glLineWidth(2);
  glBegin(GL_LINE_LOOP);
  for (const auto& k : corner) glVertex3f(k[0], k[1], 0);
  glEnd();
  glBegin(GL_LINES);
  for (const auto& k : corner) {
    glVertex3f(0, 0, -1);
    glVertex3f(k[0], k[1], 0);
  }
  glVertex3f(0, 0, -1);
  glVertex3f(0, 0, 1);
  glEnd();
  glLineWidth(1);
  glPopMatrix();

  // The photo's camera with the patch cut out of the photo on its image plane.
  double scale[3];
  CameraScale(image, c, scale);
  glPushMatrix();
  glMultMatrixd(image.camera.poseMatrix);
  glScaled(scale[0], scale[1], scale[2]);
  glLineWidth(2);
  DrawInCamera(image, false, 0, false);
  glLineWidth(1);
  const unsigned photoTexture = PatchTextureOf(&image);
  if (photoTexture) {
    const PhotoINFO& photo = image;
    float pixels[4][2];
    bool finite = true;
    for (int i = 0; i < 4; ++i) {
      double X[4] = {0, 0, 0, 1};
      for (int k = 0; k < 3; ++k) {
        // Builds the same world-space corners as the 3D square, in the same order, so the
        // projection below outlines that square in the photo.
        X[k] = vip.position[k] + d * (corner[i][0] * vip.axis[k] + corner[i][1] * vip.secondAxis[k]);
      }
      double h[3];
      for (int row = 0; row < 3; ++row) {
        h[row] = 0;
        for (int k = 0; k < 4; ++k) h[row] += image.camera.P[4 * row + k] * X[k];
      }
      // A corner in the camera's focal plane has h[2] = 0 and gives infinity or NaN. The finite
      // flag then drops the whole quad.
      pixels[i][0] = static_cast<float>(h[0] / h[2]);
      pixels[i][1] = static_cast<float>(h[1] / h[2]);
      finite = finite && std::isfinite(pixels[i][0]) && std::isfinite(pixels[i][1]);
    }
    if (finite) {
      // Moves the origin to the photo's corner on the image plane, at 4000 pixels per unit. For a
      // 4000 by 3000 photo with focal length 4000 that is (-0.5, -0.375, 1), and pixel (2000,
      // 1500) lands on the camera's axis.
      glTranslatef(-(photo.width / 4000.0f) / 2, -(photo.height / 4000.0f) / 2, photo.focalLength / 4000.0f);
      glScalef(0.00025f, 0.00025f, 0.00025f);
      BindDecalTexture(photoTexture);
      glBegin(GL_QUADS);
      for (const auto& p : pixels) {
        // The same pixel serves as vertex and texture position, so the cut-out appears where it
        // lies in the photo.
        glTexCoord2f(p[0] / image.textureWidth, p[1] / image.textureHeight);
        glVertex2fv(p);
      }
      glEnd();
      BindDecalTexture(0);
    }
  }
  glPopMatrix();
}

void UploadDepthTexture(Image3D& image) {
  const FloatMatrix& depth = image.depthGrid;
  if (depth.width <= 0 || depth.height <= 0) return;
  const int Tw = NextPowerOfTwo(depth.width), Th = NextPowerOfTwo(depth.height);
  std::vector<float> values(static_cast<size_t>(depth.width) * depth.height);
  // Packs the rows without gaps, since the upload below reads one contiguous block.
  for (int i = 0; i < depth.height; ++i) std::copy(depth[i], depth[i] + depth.width, &values[static_cast<size_t>(i) * depth.width]);
  if (!image.depthTexture) glGenTextures(1, &image.depthTexture);
  image.depthTextureWidth = Tw;
  image.depthTextureHeight = Th;
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, image.depthTexture);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // Nearest depth black, farthest white.
  const float range = image.maxDepth - image.minDepth;
  // Depth v becomes (v - min) / range. With min 2 and max 10, scale is 0.125 and bias -0.25, so 6
  // maps to 0.5 and an empty cell of 0 clamps to black. An empty range leaves values unscaled.
  const float scale = range > 0 ? 1 / range : 1, bias = range > 0 ? -image.minDepth / range : 0;
  for (GLenum s : {GL_RED_SCALE, GL_GREEN_SCALE, GL_BLUE_SCALE}) glPixelTransferf(s, scale);
  for (GLenum b : {GL_RED_BIAS, GL_GREEN_BIAS, GL_BLUE_BIAS}) glPixelTransferf(b, bias);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, Tw, Th, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, depth.width, depth.height, GL_LUMINANCE, GL_FLOAT, values.data());
  // Pixel transfer settings are context-wide, so leaving them would distort the colours of later
  // texture uploads.
  for (GLenum s : {GL_RED_SCALE, GL_GREEN_SCALE, GL_BLUE_SCALE}) glPixelTransferf(s, 1);
  for (GLenum b : {GL_RED_BIAS, GL_GREEN_BIAS, GL_BLUE_BIAS}) glPixelTransferf(b, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
}

void DrawDepthMap(Image3D& image) {
  if (!image.IsPhotoLoaded() || image.depthGrid.height <= 0 || !image.modelLoaded) return;
  // Built once and then reused; a changed depth grid shows after UploadDepthTexture is called
  // again or the texture is released.
  if (!image.depthTexture) UploadDepthTexture(image);
  const float cols = static_cast<float>(image.depthGrid.width), rows = static_cast<float>(image.depthGrid.height);
  glColor3f(0.1f, 0.1f, 0.1f);
  glBegin(GL_LINE_LOOP);
  glVertex2f(0, 0);
  glVertex2f(0, rows);
  glVertex2f(cols, rows);
  glVertex2f(cols, 0);
  glEnd();
  if (!image.depthTexture || !image.depthTextureWidth || !image.depthTextureHeight) return;
  // The map fills just a corner of the power-of-two texture: 300 columns in a 512-wide texture use
  // coordinates up to 0.586.
  const float tw = cols / image.depthTextureWidth, th = rows / image.depthTextureHeight;
  BindDecalTexture(image.depthTexture);
  glBegin(GL_QUADS);
  glTexCoord2f(0, th);
  glVertex2f(0, rows);
  glTexCoord2f(tw, th);
  glVertex2f(cols, rows);
  glTexCoord2f(tw, 0);
  glVertex2f(cols, 0);
  glTexCoord2f(0, 0);
  glVertex2f(0, 0);
  glEnd();
  BindDecalTexture(0);
}

void DrawVIPModelTexture(VIPModel& model, bool showFeatures) {
  if (model.hidden || model.images.empty()) return;
  if (model.current_image < 0 || model.current_image >= static_cast<int>(model.images.size())) return;
  Image3D* image = model.images[model.current_image];
  if (!image) return;
  glPushMatrix();
  DrawImage(*image);
  glPopMatrix();
  if (model.show_depth) {
    glPushMatrix();
    glTranslatef(static_cast<float>(Photo(*image).width + 1), 0, 0);
    // One depth cell covers gridStep photo pixels, so the map appears at the photo's scale, one
    // pixel to its right.
    glScalef(static_cast<float>(image->gridStep), static_cast<float>(image->gridStep), 1);
    DrawDepthMap(*image);
    glPopMatrix();
  }
  if (showFeatures) {
    glPushMatrix();
    DrawFeatures(*image);
    glPopMatrix();
  }
}

void DrawVIPModelImages(VIPModel& model, bool showVIPs, int planeMode, int vipIndex) {
  if (model.hidden) return;
  glPushMatrix();
  glScalef(model.display_scale, model.display_scale, model.display_scale);
  // Pushes filled surfaces back in depth so that lines lying on them stay visible. It is switched
  // off before the VIPs, which would otherwise be pushed back as well.
  glPolygonOffset(10, 10);
  glEnable(GL_POLYGON_OFFSET_FILL);
  glEnable(GL_POLYGON_OFFSET_POINT);
  for (Image3D* image : model.images) DrawImage3DModel(*image, planeMode, 0);
  glDisable(GL_POLYGON_OFFSET_FILL);
  glDisable(GL_POLYGON_OFFSET_POINT);
  if (showVIPs) {
    // A negative index shows the VIPs of all images; otherwise the index refers to the current
    // image alone, and nothing is drawn if that image is out of range.
    if (vipIndex < 0) {
      for (Image3D* image : model.images) DrawImage3DVIPs(*image, -1);
    } else if (model.current_image >= 0 && model.current_image < static_cast<int>(model.images.size())) {
      DrawImage3DVIPs(*model.images[model.current_image], vipIndex);
    }
  }
  glPopMatrix();
}

void DrawVIPModel(VIPModel& model, bool showVIPs, bool planes, int vipIndex) {
  // Passing false still shows the planes of plane-guided images, because it maps to mode 0 rather
  // than to none.
  DrawVIPModelImages(model, showVIPs, planes ? 1 : 0, vipIndex);
}

}  // namespace marovane
