// glew.h only: Qt's GL headers stay in the context files.
#include "apps/scenegen/ImageUtils/src/gldownsampler.h"

#include <GL/glew.h>

#include <qel/contract.h>

#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <utility>

GLDownsampler::GLDownsampler() : ramL_(1), ramP_(1) {}

GLDownsampler::~GLDownsampler() = default;

bool GLDownsampler::initializeGL() {
  // A repeated call only makes the context current again; textures and framebuffers are created
  // once.
  if (initialised_) return context_.makeCurrent();
  if (!context_.makeCurrent()) return false;
  glEnable(GL_TEXTURE_2D);
  // One pixel is enough to attach; setOutputSize() gives the framebuffers their real size later.
  outL_.create(1, 1, GL_UNSIGNED_BYTE, GL_RGBA8, 0);
  outP_.create(1, 1, GL_UNSIGNED_BYTE, GL_RGBA8, 0);
  fboL_.attachColorTexture(outL_);
  fboP_.attachColorTexture(outP_);
  initialised_ = true;
  return true;
}

void GLDownsampler::releaseGL() {
  // GL objects can only be deleted while their context is current, so this comes before
  // context_.release().
  if (initialised_ && context_.makeCurrent()) {
    fboL_.release();
    fboP_.release();
    for (Texture* t : {&input_, &outL_, &outP_}) t->destroy();
  }
  initialised_ = false;
  context_.release();
}

bool GLDownsampler::loadImage(const QString& path) {
  if (!context_.makeCurrent()) return false;
  QImageReader reader(path);
  const QImage image = reader.read();
  if (image.isNull()) return false;
  return loadPreparedImage(Texture::prepareRgba(image, Texture::largestSize()), image.width(), image.height());
}

bool GLDownsampler::loadPreparedImage(const QImage& prepared, int photoWidth, int photoHeight) {
  if (prepared.isNull() || !context_.makeCurrent()) return false;
  photoWidth_ = photoWidth;
  photoHeight_ = photoHeight;
  input_.uploadPrepared(prepared, 1);
  // A square photo counts as portrait. setOutputSize() reads this flag, so the photo has to be
  // loaded first.
  landscape_ = photoHeight_ < photoWidth_;
  return true;
}

int GLDownsampler::largestTextureSize() { return context_.makeCurrent() ? Texture::largestSize() : 0; }

void GLDownsampler::setOutputSize(int w, int h) {
  if (!context_.makeCurrent()) return;
  if (w == 0) w = 1;
  if (h == 0) h = 1;
  const bool useL = landscape_ || !orientationAware_;
  Fbo& fbo = useL ? fboL_ : fboP_;
  std::vector<unsigned char>& ram = useL ? ramL_ : ramP_;
  // Photos of the same output size reuse the buffer and framebuffer.
  if (fbo.w != w || fbo.h != h) {
    ram.assign(size_t(w) * size_t(h) * 4, 0);
    fbo.resize(w, h);
  }
  // These three pointers must change together; save() checks that they belong to the same set.
  outCurr_ = useL ? &outL_ : &outP_;
  ramCurr_ = &ram;
  fboCurr_ = &fbo;
}

void GLDownsampler::setOutputSizeKeepingAspect(int w, int h) {
  // Sizes are given for landscape. With 160 x 0, a 4000 x 3000 photo gives 160 x 120; a 3000 x
  // 4000 one is swapped to 0 x 160 and gives 120 x 160. If both are 0 they stay 0, and
  // setOutputSize() makes them 1 x 1.
  if (orientationAware_ && !landscape_) std::swap(w, h);
  if (photoWidth_ > 0 && photoHeight_ > 0) {
    if (h == 0) h = int(int64_t(w) * photoHeight_ / photoWidth_);
    if (w == 0) w = int(int64_t(h) * photoWidth_ / photoHeight_);
  }
  setOutputSize(w, h);
}

void GLDownsampler::paintGL() {
  if (!fboCurr_ || !context_.makeCurrent()) return;
  fboCurr_->bind();
  input_.bind();
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glColor4f(1, 1, 1, 1);
  glBegin(GL_QUADS);
  // With identity matrices the quad fills the viewport. The texture's v = 1 edge lies at the
  // bottom; exchanging the v values would turn the thumbnails upside down.
  glTexCoord2f(0, 1);
  glVertex2f(-1, -1);
  glTexCoord2f(1, 1);
  glVertex2f(1, -1);
  glTexCoord2f(1, 0);
  glVertex2f(1, 1);
  glTexCoord2f(0, 0);
  glVertex2f(-1, 1);
  glEnd();
  glFinish();
}

bool GLDownsampler::save(const QString& path, float dpi) {
  QEL_CONTRACT((outCurr_ == &outL_ && ramCurr_ == &ramL_ && fboCurr_ == &fboL_) ||
                   (outCurr_ == &outP_ && ramCurr_ == &ramP_ && fboCurr_ == &fboP_),
               "((outCurr == outL) && (ramCurr == ramL) && (fboCurr == fboL)) || ((outCurr == outP) && (ramCurr == "
               "ramP) && (fboCurr == fboP))",
               "ImageUtils/src/gldownsampler", 113);
  if (!context_.makeCurrent()) return false;
  const int w = outCurr_->width, h = outCurr_->height;
  // Rows are padded to a multiple of 4 bytes, GL's default pack alignment: width 50 needs 150
  // bytes and takes 152.
  const int stride = (w * 3 + 3) & ~3;
  // Four bytes per pixel always cover the padded row, so this only matters while the buffer still
  // has its initial single byte.
  if (ramCurr_->size() < size_t(stride) * size_t(h)) ramCurr_->resize(size_t(stride) * size_t(h));
  outCurr_->readPixels(GL_UNSIGNED_BYTE, GL_RGB, ramCurr_->data());
  // The image borrows the buffer without copying, so the buffer must not change until the file is
  // written.
  QImage image(ramCurr_->data(), w, h, stride, QImage::Format_RGB888);
  // Dots per inch to dots per metre, truncated: 72 gives 2834.
  const int dotsPerMetre = int(dpi * 39.3700787);
  image.setDotsPerMeterX(dotsPerMetre);
  image.setDotsPerMeterY(dotsPerMetre);
  return QImageWriter(path).write(image);
}
