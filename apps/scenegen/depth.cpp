// glew.h only: Qt's GL headers stay in the context files.
#include "apps/scenegen/depth.h"

#include "apps/scenegen/glUtils/src/fbo.h"

#include <GL/glew.h>
#include <GL/glu.h>

#include <wrap/gl/camera.h>
#include <wrap/gl/gl_mesh_drawer.h>

#include <QDebug>

#include <vector>

namespace {

const int kSize = 256;
// The window is centred: 96 pixels lie on either side of the 64 from 96 to 159.
const int kWindowStart = 96;
const int kWindowEnd = 160;  // excluded
const float kNothing = 1000000000.0f;

}  // namespace

Depth::Depth() {
  // Every fifth element of a 4 x 4 matrix, 0, 5, 10 and 15, is on the diagonal, so both start as
  // the identity.
  for (double* m : {modelView_, projection_})
    for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0 : 0.0;
  for (int& v : viewport_) v = 0;
}

// Defined here because the header only declares GlMeshDrawer, and the unique_ptr needs the
// complete type to delete it.
Depth::~Depth() = default;

bool Depth::initializeGL() { return context_.makeCurrent(); }

void Depth::releaseGL() {
  // The drawer and the model own GL objects, which can be freed only while their context is
  // current; the context itself goes last.
  if (context_.makeCurrent()) {
    sharedDrawer_.reset();
    ownModel_.reset();
  }
  model_ = nullptr;
  context_.release();
}

bool Depth::loadModel(const QString& path) {
  if (!context_.makeCurrent()) return false;
  ownModel_.reset(new PolyModel3D);
  model_ = ownModel_.get();
  model_->attachWidget(nullptr);
  if (model_->load(path)) {
    modelLoaded_ = true;
    return true;
  }
  qDebug().noquote() << "file not found " + path;
  return false;
}

bool Depth::shareModel(Depth& owner) {
  // The owner must have loaded its model already. The drawer is built with this object's context
  // current, since it is used for drawing there.
  if (!owner.modelLoaded_ || !owner.model_ || !context_.makeCurrent()) return false;
  model_ = owner.model_;
  sharedDrawer_.reset(new qel::GlMeshDrawer);
  model_->prepareDrawer(sharedDrawer_.get());
  modelLoaded_ = true;
  return true;
}

void Depth::paintGL() {
  // Cleared first, so that each early return tells computeDepth there is nothing to read.
  projected_ = false;
  if (!modelLoaded_ || !model_) return;
  glClearColor(0, 0, 0, 1);
  glClearDepth(1);
  glClear(GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  const float r = model_->radius();
  // A camera that gives no projection sees nothing.
  if (!qel::GlCamera::SetProjection(shot_.intrinsics, 0.005f * r, 4.0f * r)) return;
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // OpenGL takes matrices by columns, hence the transposed copy.
  glMultMatrixf(shot_.WorldToCameraMatrix().transposed().data());
  // Kept for gluUnProject, which must use the very matrices and viewport of this rendering.
  glGetDoublev(GL_MODELVIEW_MATRIX, modelView_);
  glGetDoublev(GL_PROJECTION_MATRIX, projection_);
  glGetIntegerv(GL_VIEWPORT, viewport_);
  glEnable(GL_DEPTH_TEST);
  if (sharedDrawer_)
    model_->renderWith(sharedDrawer_.get());
  else
    model_->render();
  glFinish();
  projected_ = true;
}

float Depth::computeDepth(const qel::Shot& shot, int type) {
  if (!context_.makeCurrent()) return -1;
  shot_ = shot;
  Texture texture;
  texture.create(kSize, kSize, GL_FLOAT, GL_DEPTH_COMPONENT24, 0);
  Fbo fbo;
  fbo.attachDepthTexture(texture);
  fbo.bind();
  paintGL();
  // Filled with 1, the cleared depth, so a shot without a projection reads as one that sees
  // nothing.
  std::vector<float> depths(size_t(kSize) * kSize, 1.0f);
  if (projected_) texture.readPixels(GL_FLOAT, GL_DEPTH_COMPONENT, depths.data());

  float nearest = -kNothing;  // camera z: negative in front, so the max
  float farthest = kNothing;
  double sum = 0;
  int count = 0;
  const qel::Matrix44f toCamera = shot_.WorldToCameraMatrix();
  for (int r = kWindowStart; r < kWindowEnd; ++r)
    for (int c = kWindowStart; c < kWindowEnd; ++c) {
      const float d = depths[size_t(r) * kSize + c];
      // Exactly 1 is the cleared value: no surface was drawn at this pixel.
      if (d == 1.0f) continue;
      double x = 0, y = 0, z = 0;
      if (gluUnProject(c, r, d, modelView_, projection_, viewport_, &x, &y, &z) != GL_TRUE) continue;
      // The un-projected point is in world coordinates and is taken back to the camera's. For z
      // values of -2, -3 and -7 the nearest distance is 2, the farthest 7 and the average 4.
      const float cz = (toCamera * qel::Point3f(float(x), float(y), float(z)))[2];
      if (cz < farthest) farthest = cz;
      if (cz > nearest) nearest = cz;
      sum += cz;
      ++count;
    }
  fbo.release();
  texture.destroy();
  switch (type) {
    case 0:
      return -nearest;
    case 1:
      return -farthest;
    case 2:
      if (count == 0) {
        // Not a number would make the index reader drop the shot's camera.
        qDebug() << "depth: nothing of the model in the centre of the shot; the average is taken as"
                 << double(kNothing);
        return kNothing;
      }
      return float(-sum / count);
    default:
      return -1;
  }
}
