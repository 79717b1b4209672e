// The VIP animations: the detection over a whole model, the making of one
// VIP, and the alignment of two models step by step. Each frame is drawn
// with the window mutex held and the context current; both are released
// around the pause after it, so the GUI and the task thread go on.
#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include "marovane/features/base/log.h"
#include "marovane/features/base/task.h"
#include "marovane/features/geometry/rotation_helpers.h"
#include "marovane/viewer/gl_paint_win.h"
#include "marovane/viewer/research_drawing.h"
#include "marovane/viewer/vip_drawing.h"
#include "marovane/vip/model_aligner.h"

namespace marovane {

namespace {

// Draws frames into a window and paces them.
class FrameRunner {
 public:
  FrameRunner(GlPaintWin* window, std::atomic<int>* paused) : window_(window), paused_(paused) {}

  bool stopping() const { return !window_ || window_->redraw_state() == -1; }
  bool paused() const { return paused_ && *paused_ != 0; }
  void Pause() {
    if (paused_) *paused_ = 1;
  }

  // One frame: cleared, view transform applied; draw runs inside. False when
  // the window cannot draw or is closing.
  template <typename Draw>
  bool Frame(int ms, const char* title, const float* colour, Draw draw) {
    // On a false return here no drawing was begun, so there is no EndDraw. Once begun, the frame
    // is finished, swapped and slept on even if draw returns false; that result only reaches the
    // caller afterwards and ends its loop.
    if (stopping() || !window_->BeginDraw()) return false;
    const bool keep = draw();
    if (title) {
      glLoadIdentity();
      glColor3fv(colour);
      window_->DrawOverlayText(title, false, false);
    }
    glFlush();
    glFinish();
    if (window_->window()) window_->window()->SwapBuffers();
    window_->EndDraw();
    AnimationSleepMs(ms);
    return keep;
  }

  // Frames until the user resumes.
  template <typename Draw>
  bool WaitForResume(int ms, Draw draw) {
    while (paused()) {
      if (!Frame(ms, nullptr, nullptr, draw)) return false;
    }
    return !stopping();
  }

  GlPaintWin* window() const { return window_; }

 private:
  GlPaintWin* window_;
  std::atomic<int>* paused_;
};

const float kTitleGreen[3] = {0.1f, 1.0f, 0.1f};

void Sphere(const float* at, double radius, float r, float g, float b) {
  GLUquadric* quadric = gluNewQuadric();
  if (!quadric) return;
  glColor3f(r, g, b);
  glPushMatrix();
  glTranslatef(at[0], at[1], at[2]);
  gluSphere(quadric, radius, 32, 32);
  glPopMatrix();
  gluDeleteQuadric(quadric);
}

bool SameMatches(const std::vector<VIPPair>& a, const std::vector<VIPPair>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].a != b[i].a || a[i].b != b[i].b) return false;
  }
  return true;
}

void DrawModelB(VIPModel& model, const double* M, float s, GLContext* window, bool vips) {
  double* pointSize = window ? window->point_size : nullptr;
  const double kept = pointSize ? *pointSize : 1;
  // The point size is divided by s while this model is drawn, so 6 becomes 3 at s = 2, and is
  // restored at the end for whatever is drawn next. A scale of zero or less leaves it alone.
  if (pointSize && s > 0) *pointSize = kept / s;
  glPushMatrix();
  glMultMatrixd(M);
  glScalef(s, s, s);
  for (Image3D* image : model.images) {
    DrawImage3DModel(*image, 0, 0);
    if (vips) DrawImage3DVIPs(*image, -1);
  }
  glPopMatrix();
  if (pointSize) *pointSize = kept;
}

const unsigned char kLineColours[4][3] = {{20, 200, 20}, {200, 20, 20}, {200, 20, 200}, {200, 20, 20}};

void DrawLines(const AlignmentAnimation& animation, int list, int count, const double* M, bool highlighted) {
  // Lists are numbered from 1, and 0 means that the phase has none. The count is cut to the list's
  // length before lines.data() is read that far.
  if (list < 1 || list > 4 || count <= 0) return;
  const std::vector<VIPPair>& lines = animation.lines[list - 1];
  count = std::min<int>(count, static_cast<int>(lines.size()));
  glColor3ubv(kLineColours[list - 1]);
  if (!highlighted) {
    DrawVIPMatchLines(animation, lines.data(), M, count);
    return;
  }
  LequalDepth depth;
  glLineWidth(3);
  DrawVIPMatchLines(animation, lines.data(), M, count);
  glLineWidth(1);
}

// The current image of a model, or null.
Image3D* CurrentImage(VIPModel& model) {
  if (model.current_image < 0 || model.current_image >= static_cast<int>(model.images.size())) return nullptr;
  return model.images[model.current_image];
}

void ModelScale(const VIPModel& model) { glScalef(model.display_scale, model.display_scale, model.display_scale); }

}  // namespace

// Plays the phases that place the second model against the first, redrawing both in each frame for
// the current phase and progress. If no matches exist they are computed first; the line lists are
// then built once and used by all phases. It returns early when a model has no images, when
// matches are needed while a task holds the task mutex, or when a frame fails.
void AnimateModelMatching(ModelAligner& aligner, GlPaintWin* window, std::atomic<int>* paused, bool caption) {
  VIPModel& A = aligner.models[0];
  VIPModel& B = aligner.models[1];
  {
    ScopedGLMutex lock(window);
    if (A.images.empty() || B.images.empty()) return;
  }
  if (aligner.matches.empty()) {
    // Only tried, not waited for: a long task would otherwise block the render thread, and with it
    // the window.
    std::unique_lock<platform::RecursiveTimedMutex> task(TaskMutex, std::try_to_lock);
    if (!task.owns_lock()) {
      LogPrintf("WARNING: a task is running; the models are not matched for the animation\r\n");
      return;
    }
    aligner.MatchModels(0);
  }
  AlignmentAnimation animation(&A, &B, aligner.similarity.t, aligner.view_normal);
  std::vector<VIPPair> matches;
  {
    ScopedGLContext gl(window);
    animation.Setup(aligner.similarity);
    animation.BuildLineLists(aligner.matches, aligner.stages);
    // Taken in the same scope as the line lists, so this copy stands for the matches those lists
    // were built from. Each frame compares it with the aligner's list before using the lines.
    matches = aligner.matches;
  }
  FrameRunner frames(window, paused);
  const bool faster = aligner.faster_transform;
  for (const MatchingPhase& phase : MatchingPhaseSequence(faster)) {
    const std::vector<float> steps = PhaseProgress(phase.speed);
    for (size_t i = 0; i < steps.size();) {
      const float p = steps[i];
      const bool going = frames.Frame(100, caption ? phase.title : nullptr, phase.titleColour, [&] {
        // The matches may have been reset while the lock was free: their
        // VIPs may be gone.
        if (!SameMatches(matches, aligner.matches)) return false;
        // One scale for both models, the smaller of the two, since M and s place the second model
        // in the first one's units: 0.5 and 0.2 give 0.2.
        const float scale = std::min(A.display_scale, B.display_scale);
        glScalef(scale, scale, scale);
        for (Image3D* image : A.images) {
          DrawImage3DModel(*image, 0, 0);
          if (phase.showVIPs) DrawImage3DVIPs(*image, -1);
        }
        double M[16];
        float s;
        animation.Placement(phase.number, p, false, M, &s);
        // The line drawing receives M but not s; the scale reaches it through animation, so it has
        // to be set before DrawLines.
        animation.scale = s;
        DrawModelB(B, M, s, window, phase.showVIPs);
        if (phase.lines) {
          const int count = static_cast<int>(animation.lines[phase.lines - 1].size());
          DrawLines(animation, phase.lines, phase.growLines && p < 0.75f ? ShownLineCount(p, count) : count, M, false);
        }
        if (phase.highlight) {
          DrawLines(animation, phase.highlight,
                    ShownLineCount(p, static_cast<int>(animation.lines[phase.highlight - 1].size())), M, true);
        }
        if (faster && phase.number == 4) DrawLines(animation, 4, static_cast<int>(animation.lines[3].size()), M, true);
        // Here the second model is drawn once more under another placement, and animation.scale
        // has to follow it for the lines drawn with that matrix.
        if (faster && phase.number == 5) {
          double whole[16];
          float finalScale;
          animation.Placement(5, p, true, whole, &finalScale);
          animation.scale = finalScale;
          DrawModelB(B, whole, finalScale, window, false);
          DrawLines(animation, 4, static_cast<int>(animation.lines[3].size()), whole, false);
        }
        return true;
      });
      if (!going) return;
      if (!frames.paused()) ++i;
    }
  }
}

// Four stages: the plain model, then for each animated plane its virtual camera with the VIPs
// appearing one after another, then the model with its VIPs, and last a grid of them. Images and
// planes are reached by index and checked again after the lock has been free, as the model may
// have changed.
void AnimateVIPDetection(VIPModel& model, GlPaintWin* window, std::atomic<int>* paused, bool caption) {
  {
    ScopedGLMutex lock(window);
    if (model.images.empty()) return;
  }
  FrameRunner frames(window, paused);
  auto whole = [&](const char* title, bool vips) {
    for (int i = 0; i < 30;) {
      if (!frames.Frame(100, caption ? title : nullptr, kTitleGreen, [&] {
            DrawVIPModelImages(model, vips, 0, -1);
            return true;
          })) {
        return false;
      }
      if (!frames.paused()) ++i;
    }
    return true;
  };
  if (!whole("Textured 3D Models (with Original Cameras)", false)) return;
  const float red[3] = {1.0f, 0.2f, 0.2f};
  for (size_t m = 0;; ++m) {
    int planes;
    {
      ScopedGLMutex lock(window);
      if (m >= model.images.size()) break;
      planes = static_cast<int>(model.images[m]->planes.size());
    }
    for (int plane = 0; plane < planes; ++plane) {
      int count, frameCount;
      {
        ScopedGLMutex lock(window);
        if (m >= model.images.size() || !IsPlaneAnimated(*model.images[m], plane)) continue;
        count = CountPlaneVIPs(*model.images[m], plane);
      }
      frameCount = PlaneDetectionFrames(count);
      long long S = 0;
      for (int f = 0; f < frameCount;) {
        const bool going = frames.Frame(66, caption ? "VIP Detection with Virtual Cameras (Red)" : nullptr, red, [&] {
          DrawVIPModelImages(model, false, 0, -1);
          // The image or plane may have gone since the last frame; returning false ends the whole
          // animation and not just this plane.
          if (m >= model.images.size() || plane >= static_cast<int>(model.images[m]->planes.size())) return false;
          Image3D& image = *model.images[m];
          glPushMatrix();
          ModelScale(model);
          glColor3fv(red);
          glLineWidth(3);
          DrawVirtualCamera(image.planes[plane], ViewCameraSize(window));
          glLineWidth(1);
          glColor3f(1, 0, 0);
          // S is 4 * count for each frame passed, so the shown number is count * 4f / (3 *
          // frameCount), and all are out after three quarters of the frames. With 30 VIPs in 40
          // frames, frame 15 shows 1800 / 3 / 40 = 15 and frame 30 all 30.
          DrawPlaneVIPs(image, plane, static_cast<int>(std::min<long long>(S / 3 / frameCount, count)));
          glPopMatrix();
          return true;
        });
        if (!going) return;
        if (!frames.paused()) {
          ++f;
          S += 4LL * count;
        }
      }
    }
  }
  if (!whole("3D Model with VIPs", true)) return;
  for (int i = 0; i < 40;) {
    // The fraction rises with the square of i, slowly at first: 225 / 900 = 0.25 at frame 15 and 1
    // at frame 30, which leaves ten frames for the full grid.
    const float fraction = std::min(1.0f, static_cast<float>(i * i) / 900);
    const bool going = frames.Frame(100, caption ? "All Detected VIPs" : nullptr, kTitleGreen, [&] {
      // Made again each frame: the images may change while the lock is free.
      PatchMatchList all;
      for (Image3D* image : model.images) {
        for (const VIPRecord& vip : image->vips) {
          BasicImage* group = nullptr;
          // The plane leads to a group and the group to its image; if either index is out of range
          // the VIP is still added, with a null group.
          if (vip.plane >= 0 && vip.plane < static_cast<int>(image->planeGroup.size())) {
            const int g = image->planeGroup[vip.plane];
            if (g >= 0 && g < static_cast<int>(image->groupImages.size())) group = image->groupImages[g];
          }
          all.Add(0, group, image, &vip, &image->camera);
        }
      }
      all.prepare = 1;
      glLoadIdentity();
      glTranslatef(0, -40, 0);
      DrawSideGrid(all, window->width(), window->height() - 80, fraction);
      return true;
    });
    if (!going) return;
    if (!frames.paused()) ++i;
  }
}

// Shows how one VIP of the current image comes about: its sphere on the model, the plane and its
// normal, a flight to the virtual camera, the plane image fading in and turning, and finally the
// model with that VIP. It sets the pause flag itself at three points and waits there for the user;
// a null flag skips the waits.
void AnimateVIPImageDetection(VIPModel& model, int vipIndex, GlPaintWin* window, std::atomic<int>* paused,
                              bool caption) {
  (void)caption;
  {
    ScopedGLMutex lock(window);
    Image3D* image = CurrentImage(model);
    if (!image || vipIndex < 0 || vipIndex >= static_cast<int>(image->vips.size())) return;
  }
  FrameRunner frames(window, paused);
  // Everything is looked up again in each frame: the lock is free between them.
  auto current = [&](Image3D** image, const VIPRecord** vip, const Plane3D** plane) {
    *image = CurrentImage(model);
    // Only the upper bound is tested, since vipIndex does not change and a negative one was turned
    // away at the start.
    if (!*image || vipIndex >= static_cast<int>((*image)->vips.size())) return false;
    *vip = &(*image)->vips[vipIndex];
    const int k = (*vip)->plane;
    if (k < 0 || k >= static_cast<int>((*image)->planes.size())) return false;
    *plane = &(*image)->planes[k];
    return true;
  };
  auto run = [&](int count, auto draw, bool advanceWhilePaused = false) {
    for (int f = 0; f < count;) {
      if (!frames.Frame(100, nullptr, nullptr, [&] { return draw(f); })) return false;
      // With advanceWhilePaused the frames run on during a pause but stop at the last: of 20, f
      // climbs to 19 and is redrawn until the user resumes. Otherwise a pause holds f where it is.
      if (!frames.paused() || (advanceWhilePaused && f + 1 < count)) ++f;
    }
    return true;
  };
  auto modelWithSphere = [&](int f) {
    DrawVIPModelImages(model, false, 0, -1);
    Image3D* image;
    const VIPRecord* vip;
    const Plane3D* plane;
    if (!current(&image, &vip, &plane)) return false;
    if (f >= 16) {
      glPushMatrix();
      ModelScale(model);
      // The radius cycles through 1.5, 2 and 2.5 times the VIP's size as f % 3 goes through 0, 1
      // and 2, which makes the sphere pulse.
      Sphere(vip->position, (3 + f % 3) * vip->size * 0.5, 1.0f, 0.1f, 0.1f);
      glPopMatrix();
    }
    return true;
  };
  if (!run(50, modelWithSphere)) return;
  frames.Pause();
  if (!frames.WaitForResume(100, [&] { return modelWithSphere(49); })) return;

  // The plane's normal grows out to where the virtual camera will stand.
  auto planeFrame = [&](float k) {
    DrawVIPModelImages(model, false, 0, -1);
    Image3D* image;
    const VIPRecord* vip;
    const Plane3D* plane;
    if (!current(&image, &vip, &plane)) return false;
    glPushMatrix();
    ModelScale(model);
    Sphere(vip->position, vip->size, 1.0f, 0.1f, 0.1f);
    double m[16];
    GetPlaneFrameMatrix(*plane, vip->position, m);
    glMultMatrixd(m);
    const double w = plane->maxU - plane->minU;
    const float end[3] = {0, 0, static_cast<float>(-w * k)};
    glColor3f(1, 0, 0);
    glBegin(GL_LINES);
    glVertex3f(0, 0, 0);
    glVertex3fv(end);
    glEnd();
    float at[3] = {static_cast<float>(plane->origin[0] - vip->position[0]),
                   static_cast<float>(plane->origin[1] - vip->position[1]),
                   static_cast<float>(plane->origin[2] - vip->position[2])};
    // The offset of the plane's origin from the VIP, measured along the plane's two axes. The
    // matrix is centred on the VIP, so the outline needs it; with minU = -2, maxU = 2 and k = 0.5
    // the sides lie one unit either side of uv[0].
    double uv[2] = {plane->u[0] * at[0] + plane->u[1] * at[1] + plane->u[2] * at[2],
                    plane->v[0] * at[0] + plane->v[1] * at[1] + plane->v[2] * at[2]};
    glBegin(GL_LINE_LOOP);
    glVertex2d(uv[0] + k * plane->minU, uv[1] + k * plane->minV);
    glVertex2d(uv[0] + k * plane->maxU, uv[1] + k * plane->minV);
    glVertex2d(uv[0] + k * plane->maxU, uv[1] + k * plane->maxV);
    glVertex2d(uv[0] + k * plane->minU, uv[1] + k * plane->maxV);
    glEnd();
    Sphere(end, vip->size, 0.1f, 0.1f, 1.0f);
    glPopMatrix();
    return true;
  };
  if (!run(30, [&](int f) { return planeFrame((f + 1) / 30.0f); })) return;

  // From the photo's camera to the virtual camera of the plane.
  auto cameraView = [&](float x, auto inside) {
    Image3D* image;
    const VIPRecord* vip;
    const Plane3D* plane;
    if (!current(&image, &vip, &plane)) return false;
    double R1[9], C1[3];
    const double w = plane->maxU - plane->minU;
    // The rows of R1 are the plane's axes, so this camera looks along the normal, and it stands
    // one plane width w before the plane's origin.
    for (int k = 0; k < 3; ++k) {
      R1[k] = plane->u[k];
      R1[3 + k] = plane->v[k];
      R1[6 + k] = plane->normal[k];
      C1[k] = plane->origin[k] - w * plane->normal[k];
    }
    double w0[3], w1[3], q0[4], q1[4], q[4], wx[3], R[9], C[3];
    RotationToAxisAngle(image->camera.R, w0);
    RotationToAxisAngle(R1, w1);
    AxisAngleToQuaternion(w0, q0);
    AxisAngleToQuaternion(w1, q1);
    // A quaternion and its negative are the same rotation; flipping q1 on a negative dot product
    // makes the blend take the shorter turn.
    const double sign = q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3] < 0 ? -1 : 1;
    double length = 0;
    for (int k = 0; k < 4; ++k) {
      q[k] = (1 - x) * q0[k] + x * sign * q1[k];
      length += q[k] * q[k];
    }
    length = std::sqrt(length);
    for (int k = 0; k < 4 && length > 0; ++k) q[k] /= length;
    QuaternionToAxisAngle(q[0], q + 1, wx);
    AxisAngleToRotation(wx, R);
    for (int k = 0; k < 3; ++k) C[k] = (1 - x) * image->camera.C[k] + x * C1[k];
    // World to camera, the camera's z toward the viewer's -z.
    double m[16] = {};
    for (int r = 0; r < 3; ++r) {
      // Rows 1 and 2 change sign together, which keeps the matrix a rotation; a point 5 units
      // ahead of the camera lands at z = -5, in front of the GL viewer. m is column-major, hence 4
      // * c + r.
      const double flip = r == 0 ? 1 : -1;
      for (int c = 0; c < 3; ++c) m[4 * c + r] = flip * R[3 * r + c];
      m[12 + r] = -flip * (R[3 * r] * C[0] + R[3 * r + 1] * C[1] + R[3 * r + 2] * C[2]);
    }
    m[15] = 1;
    glLoadIdentity();
    ModelScale(model);
    glMultMatrixd(m);
    glPushMatrix();
    // The other stages call DrawVIPModelImages before ModelScale, so the scale is divided out
    // again around it here: after 0.5 comes 2.
    const float unscale = model.display_scale > 0 ? 1 / model.display_scale : 1;
    glScalef(unscale, unscale, unscale);
    DrawVIPModelImages(model, false, 0, -1);
    glPopMatrix();
    return inside(*image, *vip, *plane);
  };
  auto nothing = [](Image3D&, const VIPRecord&, const Plane3D&) { return true; };
  if (!run(31, [&](int f) { return cameraView(f / 30.0f, nothing); })) return;

  // The rectified plane image fades in over the plane.
  auto rectified = [&](float alpha, float turn) {
    return cameraView(1, [&](Image3D& image, const VIPRecord& vip, const Plane3D& plane) {
      (void)plane;
      const int g = vip.plane < static_cast<int>(image.planeGroup.size()) ? image.planeGroup[vip.plane] : -1;
      // Group 0 and out-of-range groups show no image here; returning true keeps the animation
      // going without it.
      if (g < 1 || g >= static_cast<int>(image.groupImages.size()) ||
          g >= static_cast<int>(image.groupFrames.size())) {
        return true;
      }
      BasicImage* group = image.groupImages[g];
      const unsigned texture = PatchTextureOf(group);
      if (!texture) return true;
      const Plane3D& frame = image.groupFrames[g];
      double m[16];
      const float origin[3] = {static_cast<float>(frame.origin[0]), static_cast<float>(frame.origin[1]),
                               static_cast<float>(frame.origin[2])};
      GetPlaneFrameMatrix(frame, origin, m);
      glRotatef(turn, 0, 0, 1);
      glMultMatrixd(m);
      const PhotoINFO& photo = *group;
      const float tw = static_cast<float>(photo.width) / group->textureWidth;
      const float th = static_cast<float>(photo.height) / group->textureHeight;
      glEnable(GL_BLEND);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      glEnable(GL_TEXTURE_2D);
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
      glBindTexture(GL_TEXTURE_2D, texture);
      glColor4f(1, 1, 1, alpha);
      glBegin(GL_QUADS);
      glTexCoord2f(0, 0);
      glVertex2d(frame.minU, frame.minV);
      glTexCoord2f(tw, 0);
      glVertex2d(frame.maxU, frame.minV);
      glTexCoord2f(tw, th);
      glVertex2d(frame.maxU, frame.maxV);
      glTexCoord2f(0, th);
      glVertex2d(frame.minU, frame.maxV);
      glEnd();
      glBindTexture(GL_TEXTURE_2D, 0);
      glDisable(GL_TEXTURE_2D);
      glDisable(GL_BLEND);
      return true;
    });
  };
  // Set before the fade rather than after it: the true argument lets the fade play through while
  // paused and then hold its last frame.
  frames.Pause();
  if (!run(20, [&](int f) { return rectified((f + 1) / 20.0f, 0); }, true)) return;
  if (!frames.WaitForResume(100, [&] { return rectified(1, 0); })) return;

  // Turning by the keypoint's orientation, complete at counter 0.
  float degrees;
  {
    ScopedGLMutex lock(window);
    Image3D* image;
    const VIPRecord* vip;
    const Plane3D* plane;
    if (!current(&image, &vip, &plane)) return;
    degrees = vip->keypoint[4] * 180.0f / 3.14159265f;
  }
  // The counter runs from 15 to -10: the turn takes frames 0 to 15, with a third done at f = 5,
  // and the last ten frames keep it complete.
  if (!run(26, [&](int f) {
        const int counter = 15 - f;
        const float done = counter <= 0 ? 1.0f : (15 - counter) / 15.0f;
        return rectified(1, done * degrees);
      })) {
    return;
  }
  frames.Pause();
  if (!frames.WaitForResume(100, [&] { return rectified(1, degrees); })) return;
  run(26, [&](int) {
    DrawVIPModelImages(model, true, 0, vipIndex);
    return true;
  });
}

}  // namespace marovane
